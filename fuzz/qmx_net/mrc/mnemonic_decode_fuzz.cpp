// Recovery words typed by a person: the first byte picks the byte count, the rest is the text.
// Whatever decodes encodes back to words that decode to the same bytes, and a failed decode
// leaves the output untouched.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mnemonic.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    const uint32_t count = data[0] % 40;
    const rt::String_Ref text = fuzz::Text(data + 1, size - 1);
    uint8_t bytes[40], again[40];
    std::memset(bytes, 0xA5, sizeof(bytes));
    if(!jxq::MnemonicDecode(text, bytes, count))
    {
        for(uint8_t b : bytes)
            fuzz::Check(b == 0xA5);
        return 0;
    }
    rt::String words;
    jxq::MnemonicEncode(bytes, count, words);
    fuzz::Check(jxq::MnemonicDecode(words, again, count) && std::memcmp(bytes, again, count) == 0);
    return 0;
}
