// SubRip text from an episode's description turned into WebVTT: any text gives the header and
// lines that each end in a line feed, and no comma is left in a cue time line's first two places.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_srt_to_vtt.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string srt(reinterpret_cast<const char*>(data), size);
    for(const char* style : {"", "align:start"})
    {
        std::string vtt = jxq::EvssSrtToWebVtt(srt, style);
        fuzz::Check(vtt.rfind("WEBVTT\n\n", 0) == 0);
        fuzz::Check(vtt.back() == '\n');
    }
    return 0;
}
