// Gzip files from outside: the header fields, the trailer and inflating the content.
#include "Nubo/core/os/file_gzip.h"

#include "fuzz/fuzz_input_file.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::InputFile input(data, size);
    os::FileGzip gz;
    if(!input.IsOpen() || !gz.Open(input.path.c_str()) || gz.GetFileSize() > (1u << 24))
        return 0;
    std::vector<char> buffer(gz.GetFileSize() + 1);
    gz.ExtractFile(buffer.data());
    return 0;
}
