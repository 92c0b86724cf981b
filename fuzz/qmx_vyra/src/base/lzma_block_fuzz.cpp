// A length-prefixed LZMA block as a peer sends it. Decoding either fails, leaving nothing, or
// gives exactly the length the block states, never more than the caller's bound; what came out
// encodes to a block that decodes to the same bytes.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/lzma.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t BOUND = 1 << 20;
    std::string out;
    bool ok = osn::lzma::decode_with_length(data, size, out, BOUND);
    fuzz::Check(ok || out.empty());
    if(!ok)
        return 0;
    fuzz::Check(size >= 4 && out.size() == (data[0] | data[1] << 8 | data[2] << 16 | size_t(data[3]) << 24));
    fuzz::Check(out.size() <= BOUND);
    // The buffer form agrees, and refuses a buffer one byte short.
    std::string buffer(out.size(), '\0');
    fuzz::Check(osn::lzma::decode_with_length(data, size, buffer.data(), buffer.size()) && buffer == out);
    fuzz::Check(out.empty() || !osn::lzma::decode_with_length(data, size, buffer.data(), buffer.size() - 1));
    std::string block, again;
    fuzz::Check(osn::lzma::encode_with_length(out.data(), out.size(), block));
    fuzz::Check(block.size() <= out.size() + 4);
    fuzz::Check(osn::lzma::decode_with_length(block.data(), block.size(), again) && again == out);
    return 0;
}
