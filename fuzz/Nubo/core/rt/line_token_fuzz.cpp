// The line, quoted-record and token readers over file and header text: every call must move on and
// stay inside the text.
#include "fuzz/fuzz_check.h"

namespace
{
template <typename NEXT> void Walk(const rt::String_Ref& text, NEXT next)
{
    rt::String_Ref item;
    const char* last_end = nullptr;
    uint64_t steps = 0;
    while(next(item))
    {
        fuzz::CheckInside(item, text);
        fuzz::Check(!last_end || item.End() > last_end || (item.GetLength() == 0 && item.End() >= last_end));
        fuzz::Check(++steps <= text.GetLength() + 1);
        last_end = item.End();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text = fuzz::Text(data, size);
    static constexpr rt::CharacterSet separators(" \t,;:=");
    for(bool skip : {false, true})
    {
        Walk(text, [&](rt::String_Ref& line) { return text.GetNextLine(line, skip); });
        Walk(text, [&](rt::String_Ref& line) { return text.GetNextLineWithQuote(line, skip, '"'); });
    }
    Walk(text, [&](rt::String_Ref& token) { return text.GetNextToken(token, separators); });
    return 0;
}
