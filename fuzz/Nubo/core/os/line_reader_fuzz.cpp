// The line reader over any file content, with and without quote joining: every line lies inside
// the file and the reader comes to an end.
#include "Nubo/core/os/file_read_line.h"

#include "fuzz/fuzz_input_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::InputFile input(data, size);
    if(!input.IsOpen())
        return 0;
    std::string content(reinterpret_cast<const char*>(data), size);
    // One window for every run: making it afresh (its pages faulted in anew) is most of a run's time.
    static os::FileReadLine reader;
    for(char quote : {'\0', '"'})
    {
        if(!reader.Open(input.path.c_str()))
            break;
        rt::String_Ref line;
        size_t at = 0, lines = 0;
        while(reader.GetNextLineWithQuote(line, quote))
        {
            size_t found = content.find(std::string(line.Begin(), line.GetLength()), at);
            if(line.IsEmpty() || found == std::string::npos || ++lines > size)
                std::abort();
            at = found + line.GetLength();
        }
    }
    return 0;
}
