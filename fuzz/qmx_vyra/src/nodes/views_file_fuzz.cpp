// The bytes of a views file. The chunk list read from it is a prefix of the file's records, and
// each chunk opens under a passcode hash either to a record within the chunk's bounds or to nothing.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/heavy_cipher.h"
#include "qmx_vyra/src/nodes/local_user_files.h"
#include "qmx_vyra/src/nodes/sec_chunked_file.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    osn::SecChunkedFile file;
    file.LoadBytes(data, size);
    size_t at = 0;
    for(uint32_t i = 0; i < file.GetCount(); i++)
    {
        const auto& chunk = file.GetChunk(i);
        fuzz::Check(at + 4 + chunk.size() <= size);
        fuzz::Check(chunk.empty() || std::memcmp(chunk.data(), data + at + 4, chunk.size()) == 0);
        at += 4 + chunk.size();
    }
    // What follows the last chunk is no whole record.
    if(size - at >= 4)
    {
        uint64_t next = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint64_t(data[at + 3]) << 24;
        fuzz::Check(next > size - at - 4);
    }
    osn::HashValue hash;
    fuzz::Check(osn::HashPasscode(rt::String_Ref("1234"), hash));
    for(uint32_t i = 0; i < file.GetCount() && i < 4; i++)
    {
        const auto& chunk = file.GetChunk(i);
        std::vector<uint8_t> out;
        if(osn::HeavyDecrypt(hash.Bytes, 32, out, chunk.data(), uint32_t(chunk.size()),
                             osn::VIEW_CHUNK_ROUNDS))
            fuzz::Check(2 * out.size() + osn::HEAVY_HEADER_SIZE <= chunk.size());
    }
    return 0;
}
