#pragma once
// Puts a fuzz input into an anonymous in-memory file and names it by its /proc path, so that the
// readers under test open it like any file on disk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz_support
{
class InputFile
{
public:
    InputFile(const uint8_t* data, size_t size) : _fd(memfd_create("fuzz-input", 0))
    {
        if(_fd >= 0 && size && write(_fd, data, size) != ssize_t(size))
            close(_fd), _fd = -1;
        path = "/proc/self/fd/" + std::to_string(_fd);
    }
    ~InputFile()
    {
        if(_fd >= 0)
            close(_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    bool IsOpen() const { return _fd >= 0; }

    std::string path;

private:
    int _fd;
};
} // namespace fuzz_support
