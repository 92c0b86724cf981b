// ZIP archives from outside: the central directory, entry lookup, extraction into memory and
// through the read streams.
#include "Nubo/core/os/archive/file_zip.h"

#include "Nubo/core/os/memory_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os::MemoryFileRef input;
    input.SetMemoryBuffer(const_cast<uint8_t*>(data), size);
    os::FileZip zip;
    if(!zip.Open(&input, os::File::Normal_Read, size % 2))
        return 0;
    std::vector<char> buffer;
    for(uint32_t i = 0; i < zip.GetFileCount() && i < 64; i++)
    {
        zip.FindFile(zip.GetFileName(i));
        zip.GetFileTime(i);
        uint32_t n = zip.GetFileSize(i);
        if(n > (1u << 24))
            continue;
        buffer.resize(n + 1);
        (void)zip.ExtractFile(i, buffer.data()); // damaged entries are expected
        if(os::FileZip::stream_readonly* s = zip.ExtractFile(i))
        {
            char piece[4096];
            for(int reads = 0; reads < 4096 && s->Read(piece, sizeof(piece)); reads++)
            {
            }
        }
    }
    return 0;
}
