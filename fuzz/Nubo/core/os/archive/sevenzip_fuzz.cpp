// 7z archives from outside: signature header, plain and packed headers, and entry decoding.
#include "Nubo/core/os/archive/file_7z.h"

#include "fuzz/fuzz_input_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::InputFile input(data, size);
    os::File7z archive;
    if(!input.IsOpen() || !archive.Open(input.path.c_str()))
        return 0;
    std::vector<char> buffer;
    rt::String name;
    for(uint32_t i = 0; i < archive.GetFileCount() && i < 64; i++)
    {
        archive.GetFilename(i, name);
        archive.FindFile(name);
        archive.GetFileTime(i);
        if(archive.GetFileSize(i) > (1u << 24))
            continue;
        buffer.resize(archive.GetFileSize(i) + 1);
        (void)archive.ExtractFile(i, buffer.data()); // damaged entries are expected
    }
    return 0;
}
