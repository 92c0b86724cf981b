// Bytes received for a blob id, checked and opened as a store does: they are their id's blob
// exactly when their size field agrees with their length, and whatever the header says a blob is
// opened only within its own bytes, giving a value no longer than its ciphertext.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const osn::HashValue id = osn::DkvsValueBlob::ComputeId(data, size);
    uint32_t padded = 0;
    if(size >= 48)
        std::memcpy(&padded, data + 32, 4);
    const bool whole = size >= 48 && 48 + uint64_t(padded) == size;
    fuzz::Check(osn::DkvsValueBlob::IsBlobOf(id, data, size) == whole);
    fuzz::Check(!osn::DkvsValueBlob::GetHeader(data, size) || whole);
    uint8_t secret[32] = {};
    if(size)
        std::memcpy(secret, data, size < 32 ? size : 32);
    std::vector<uint8_t> out(size > 48 ? size - 48 : 1);
    uint32_t n = 0;
    if(osn::DkvsValueBlob::Open(data, size, secret, int64_t(size), out.data(), n))
        fuzz::Check(n <= size - 48);
    return 0;
}
