// The line reader over any file content, with and without quote joining: every line lies inside
// the file and the reader comes to an end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_read_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char path[] = "/tmp/quorvel-line-fuzz-XXXXXX";
    int fd = mkstemp(path);
    if(fd < 0)
        return 0;
    bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    std::string content(reinterpret_cast<const char*>(data), size);
    for(char quote : {'\0', '"'})
    {
        os::FileReadLine reader;
        if(!written || !reader.Open(path))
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
    unlink(path);
    return 0;
}
