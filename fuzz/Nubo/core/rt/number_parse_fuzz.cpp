// Number parsing of outside text (options, headers, JSON values) in every instance.
#include "fuzz/fuzz_check.h"

namespace
{
template <typename T> void Parse(const rt::String_Ref& text)
{
    T value;
    int end = text.ToNumber(value);
    // The result is either -1 or an end between 1 and the text's length: for three characters, 1
    // to 3 pass while 0 and 4 fail. Empty text can only give -1.
    fuzz::Check(end == -1 || (end >= 1 && uint64_t(end) <= text.GetLength()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text = fuzz::Text(data, size);
    Parse<int>(text);
    Parse<unsigned int>(text);
    Parse<unsigned short>(text);
    Parse<unsigned char>(text);
    Parse<long long>(text);
    Parse<unsigned long long>(text);
    Parse<float>(text);
    Parse<double>(text);
    int strict;
    int end = text.ToNumber<int, 10, false, '\0', '\0'>(strict);
    fuzz::Check(end == -1 || (end >= 1 && uint64_t(end) <= text.GetLength()));
    bool flag = false;
    int recognised = text.ToNumber(flag);
    // Unlike the numeric types, bool must not answer -1 here: 0 is accepted instead, and it is the
    // one result that passes for empty text.
    fuzz::Check(recognised >= 0 && uint64_t(recognised) <= text.GetLength());
    return 0;
}
