#pragma once
// SubRip subtitles to WebVTT: the "WEBVTT" header, cue numbers dropped, the commas of the cue
// times made dots, and the style appended to every cue time line as its settings.
//
// Threads: a plain function. On failure: none; any text gives some WebVTT text.
#include <string>

namespace jxq
{
std::string EvssSrtToWebVtt(const std::string& srt, const std::string& style);
}
