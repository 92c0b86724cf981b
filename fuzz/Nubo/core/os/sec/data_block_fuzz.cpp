// Keys, hashes and signatures as text from peers and pages: DataBlock::FromString of every size in
// use, and the URL-safe form.
#include "Nubo/core/os/sec/data_block.h"

#include <cstdint>
#include <cstdlib>

namespace
{
template <uint32_t N> void Parse(const rt::String_Ref& text)
{
    sec::DataBlock<N> v;
    if(v.FromString(text))
    {
        rt::String back;
        v.ToBase16(back);
        sec::DataBlock<N> again;
        if(!again.FromString(back) || again != v)
            std::abort();
    }
    else if(!v.IsZero())
        std::abort();
    (void)v.FromUrlSafeBase64(text); // any answer will do; only a crash is a finding
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text(reinterpret_cast<const char*>(data), size);
    Parse<20>(text);
    Parse<28>(text);
    Parse<32>(text);
    Parse<64>(text);
    Parse<160>(text);
    return 0;
}
