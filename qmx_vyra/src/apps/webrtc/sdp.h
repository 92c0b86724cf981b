#pragma once
// osn::SDP: a call's session description as the pages' WebRTC stack wrote it. KeepOpusH264 cuts it
// down before it is sent: of the audio codecs only Opus (and RED over Opus), of the video codecs
// only H.264 (and its RTX streams) keep their attribute lines, and ICE candidates in 192.0.x,
// 100.64.x and 169.254.x are dropped. Lines come out ending in LF; empty lines go; the m= lines are
// copied as they are, still naming the dropped payload types.
//
// A RED or RTX type is kept only when the type it repeats comes earlier in its m= line.
//
// Threads: a plain value.
// On failure: KeepOpusH264 answers false, leaving the output alone, when the text has no audio
// section (no "m=audio", or one at its very start); the caller then sends the text unfiltered.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <set>

namespace osn
{
class SDP
{
public:
    explicit SDP(const rt::String& text) : _text(text) {}
    bool KeepOpusH264(rt::String& out) const;

private:
    rt::String _text;

    struct Section
    {
        int64_t begin, end; // [begin, end) of the text
    };
    // The payload types of the m= line at the section's start that the rule keeps.
    std::set<int> _KeptTypes(const Section& section, const char* codec, const char* repeater,
                             bool audio) const;
    rt::String_Ref _LineAt(int64_t at) const;
    // The position of the pattern when found from the section's start inside it, else -1.
    int64_t _FindIn(const Section& section, const rt::String& pattern) const;
};
} // namespace osn
