// Gzip files from outside: the header fields, the trailer and inflating the content.
#include "Nubo/core/os/archive/file_gzip.h"

#include "Nubo/core/os/memory_file.h"

#include <vector>

namespace
{
// Deflate expands by at most this much: a trailer claiming more cannot be met by the input, and
// the fuzzer would only spend its time clearing the buffer.
constexpr uint64_t DEFLATE_MAX_RATIO = 1032;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os::MemoryFileRef input;
    input.SetMemoryBuffer(const_cast<uint8_t*>(data), size);
    os::FileGzip gz;
    if(!gz.Open(&input) || gz.GetFileSize() > uint64_t(size) * DEFLATE_MAX_RATIO)
        return 0;
    std::vector<char> buffer(gz.GetFileSize() + 1);
    gz.ExtractFile(buffer.data());
    return 0;
}
