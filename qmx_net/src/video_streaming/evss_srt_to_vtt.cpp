/*
 * Converts the text in one pass over its lines, with expect_number as the state carried between
 * them. It is true at the start and after a blank line, so a line of digits is dropped as a cue
 * number only there, and a spoken "42" below the time line is kept.
 */
#include "qmx_net/src/video_streaming/evss_srt_to_vtt.h"

#include "Nubo/core/rt/string.h"

namespace jxq
{
namespace
{
bool AllDigits(const rt::String_Ref& line)
{
    for(char c : std::string_view(line.Begin(), line.GetLength()))
        if(c < '0' || c > '9')
            return false;
    return !line.IsEmpty();
}
} // namespace

std::string EvssSrtToWebVtt(const std::string& srt, const std::string& style)
{
    std::string out = "WEBVTT\n\n";
    bool expect_number = true;
    rt::String_Ref text(srt.data(), srt.size());
    rt::String_Ref line;
    while(text.GetNextLine(line, false))
    {
        if(line.IsEmpty())
        {
            out += '\n';
            expect_number = true;
            continue;
        }
        if(expect_number && AllDigits(line))
        {
            expect_number = false;
            continue;
        }
        std::string cue(line.Begin(), line.GetLength());
        if(cue.find("-->") != std::string::npos)
        {
            // Stops after the commas of the start and end times: "00:00:01,500 --> 00:00:02,000"
            // becomes "00:00:01.500 --> 00:00:02.000".
            for(int commas = 0, i = 0; commas < 2 && i < int(cue.size()); i++)
                if(cue[size_t(i)] == ',')
                {
                    cue[size_t(i)] = '.';
                    commas++;
                }
            if(!style.empty())
                cue += " " + style;
        }
        out += cue + "\n";
        expect_number = false;
    }
    return out;
}
} // namespace jxq
