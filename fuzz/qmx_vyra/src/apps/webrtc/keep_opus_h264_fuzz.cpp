// The call description filter over arbitrary text. A filtered text has LF line ends only, no empty
// line, and every line of it is a line of the input, in the input's order.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/webrtc/sdp.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const rt::String text(fuzz::Text(data, size));
    rt::String out("unchanged");
    if(!osn::SDP(text).KeepOpusH264(out))
    {
        fuzz::Check(out == rt::String_Ref("unchanged"));
        return 0;
    }
    const std::string input(text.Begin(), text.GetLength()), filtered(out.Begin(), out.GetLength());
    fuzz::Check(filtered.find('\r') == std::string::npos);
    fuzz::Check(filtered.empty() || (filtered.back() == '\n' && filtered.find("\n\n") == std::string::npos &&
                                     filtered[0] != '\n'));
    size_t from = 0;
    for(size_t at = 0; at < filtered.size();)
    {
        const size_t end = filtered.find('\n', at);
        const std::string line = filtered.substr(at, end - at);
        const size_t found = input.find(line, from);
        fuzz::Check(found != std::string::npos);
        from = found + line.size();
        at = end + 1;
    }
    return 0;
}
