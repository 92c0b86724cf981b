// Gzip files from outside: the header fields, the trailer and inflating the content.
#include "Nubo/core/os/file_gzip.h"

#include "Nubo/core/os/memory_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os::MemoryFileRef input;
    input.SetMemoryBuffer(const_cast<uint8_t*>(data), size);
    os::FileGzip gz;
    if(!gz.Open(&input) || gz.GetFileSize() > (1u << 24))
        return 0;
    std::vector<char> buffer(gz.GetFileSize() + 1);
    gz.ExtractFile(buffer.data());
    return 0;
}
