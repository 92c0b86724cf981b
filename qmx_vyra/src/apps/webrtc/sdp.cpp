#include "qmx_vyra/src/apps/webrtc/sdp.h"

#include "Nubo/core/rt/character_set.h"
#include "Nubo/core/rt/string_split.h"

#include <string>

namespace osn
{
namespace
{
constexpr unsigned MAX_TOKENS = 32;

// The line's numbers, split at the separators; 0 for a token that is none.
unsigned Numbers(const rt::String_Ref& line, int (&values)[MAX_TOKENS], const char* separators)
{
    return line.SplitNumbers<false, '"', '\''>(values, MAX_TOKENS, rt::CharacterSet(separators), 0);
}

bool Contains(const rt::String_Ref& line, const std::string& part)
{
    return line.FindString(rt::String_Ref(part.data(), part.size())) >= 0;
}

rt::String Text(const std::string& s) { return rt::String(rt::String_Ref(s.data(), s.size())); }

// How a fmtp line names the payload type it repeats: " 111/111" for audio's redundancy,
// " apt=96" for video's retransmission. Appended in steps: GCC 12 at -O3 warns falsely of an
// overlap in the sum of a literal and a temporary string.
std::string RepeatedTypeNeedle(int type, bool audio)
{
    std::string needle(audio ? " " : " apt=");
    needle += std::to_string(type);
    if(audio)
        needle.append("/").append(std::to_string(type));
    return needle;
}
} // namespace

rt::String_Ref SDP::_LineAt(int64_t at) const
{
    const char* begin = _text.Begin() + at;
    const char* end = begin;
    while(end < _text.End() && *end != '\r' && *end != '\n')
        end++;
    return rt::String_Ref(begin, end);
}

int64_t SDP::_FindIn(const Section& section, const rt::String& pattern) const
{
    const int64_t at = _text.FindString(pattern, uint64_t(section.begin));
    return at >= section.begin && at < section.end ? at : -1;
}

std::set<int> SDP::_KeptTypes(const Section& section, const char* codec, const char* repeater,
                              bool audio) const
{
    std::set<int> kept;
    int tokens[MAX_TOKENS];
    const unsigned n = Numbers(_LineAt(section.begin), tokens, " ");
    for(unsigned i = 3; i < n; i++)
    {
        const int p = tokens[i];
        const int64_t map = _FindIn(section, Text("a=rtpmap:" + std::to_string(p) + " "));
        if(map < 0)
            continue;
        const rt::String_Ref line = _LineAt(map);
        if(line.FindString(rt::String_Ref(codec)) > 0)
        {
            kept.insert(p);
            continue;
        }
        if(line.FindString(rt::String_Ref(repeater)) < 0)
            continue;
        const int64_t fmtp = _FindIn(section, Text("a=fmtp:" + std::to_string(p) + " "));
        if(fmtp < 0)
            continue;
        const rt::String_Ref parameters = _LineAt(fmtp);
        for(int q : kept)
            if(Contains(parameters, RepeatedTypeNeedle(q, audio)))
            {
                kept.insert(p);
                break;
            }
    }
    return kept;
}

bool SDP::KeepOpusH264(rt::String& out) const
{
    const int64_t a = _text.FindString(rt::String_Ref("m=audio"));
    const int64_t v = _text.FindString(rt::String_Ref("m=video"));
    if(a <= 0)
        return false;
    const int64_t size = int64_t(_text.GetLength());
    Section audio{a, size}, video{-1, -1};
    if(a < v)
        audio.end = v, video = {v, size};
    else if(v > 0)
        video = {v, a};
    const std::set<int> audio_kept = _KeptTypes(audio, " opus/", " red/", true);
    const std::set<int> video_kept =
        video.begin > 0 ? _KeptTypes(video, " H264/", " rtx/", false) : std::set<int>();

    std::string filtered;
    rt::String_Ref line;
    while(_text.GetNextLine(line, true))
    {
        bool drop = false;
        for(const char* prefix : {"a=rtpmap:", "a=rtcp-fb:", "a=fmtp:"})
        {
            if(line.FindString(rt::String_Ref(prefix)) < 0)
                continue;
            int tokens[MAX_TOKENS];
            drop = Numbers(line, tokens, " :") >= 2 && !audio_kept.count(tokens[1]) &&
                   !video_kept.count(tokens[1]);
            break;
        }
        if(!drop && line.StartsWith(rt::String_Ref("a=candidate:")))
            for(const char* range : {"192.0.", "100.64.", "169.254."})
                drop = drop || line.FindString(rt::String_Ref(range)) >= 0;
        if(!drop)
            filtered.append(line.Begin(), size_t(line.GetLength())).push_back('\n');
    }
    out = rt::String_Ref(filtered.data(), filtered.size());
    return true;
}
} // namespace osn
