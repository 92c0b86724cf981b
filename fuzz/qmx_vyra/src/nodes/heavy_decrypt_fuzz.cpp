// A sealed block from a views file: byte 0 picks the number of passes (0 to 2), the rest is the
// block. Opening either fails, leaving nothing, or gives a record that fits the block's bounds;
// sealing that record again opens to the same bytes.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/heavy_cipher.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 1 || size > (1u << 20))
        return 0;
    static const char KEY[] = "fuzz passcode key";
    const uint32_t rounds = data[0] % 3, len = uint32_t(size - 1);
    std::vector<uint8_t> out = {1};
    bool ok = osn::HeavyDecrypt(KEY, sizeof(KEY) - 1, out, data + 1, len, rounds);
    fuzz::Check(ok || out.empty());
    if(!ok)
        return 0;
    fuzz::Check(len % 16 == 0 && !out.empty() && 2 * out.size() + osn::HEAVY_HEADER_SIZE <= len);
    std::vector<uint8_t> block, again;
    if(osn::HeavyEncrypt(KEY, sizeof(KEY) - 1, block, out.data(), uint32_t(out.size()), rounds, len))
        fuzz::Check(osn::HeavyDecrypt(KEY, sizeof(KEY) - 1, again, block.data(), len, rounds) &&
                    again == out);
    return 0;
}
