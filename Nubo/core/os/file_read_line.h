#pragma once
// os::FileReadLine: reads a text file forward, line by line, through a window of the file. A line
// handed out stays valid until the next call, which may move or grow the window.
#include "Nubo/core/os/file.h"

#include <vector>

namespace os
{
class FileReadLine
{
    std::vector<char> _window;
    uint32_t _valid = 0;   // bytes of the window that hold file data
    uint64_t _shifted = 0; // file offset of the window's first byte
    bool _eof = false;
    File _file;
    rt::String _path;

    // Whether [begin, end) lies in the valid data, so that reading may go on from there.
    bool _InWindow(const char* begin, const char* end) const
    {
        return _valid && begin >= _window.data() && end <= _window.data() + _valid;
    }
    const char* _ValidEnd() const { return _window.data() + _valid; }
    void _Fill();
    bool _Restart();
    // Moves the bytes from `from` on to the window's front; answers how far they moved.
    uint32_t _Shift(const char* from);

public:
    FileReadLine();
    ~FileReadLine() { Close(); }

    bool Open(const char* path);
    void Close() { _file.Close(); }
    uint64_t GetSize() const { return _file.IsOpen() ? _file.GetLength() : 0; }
    // The next non-empty line. With a quote character, lines are joined while the quotes read are
    // odd in number. A line longer than the window makes the window grow, so it comes whole.
    // Start with an empty line to read from the top.
    bool GetNextLineWithQuote(rt::String_Ref& line, char quote = 0);
    // Moves block to the next block of size bytes; the first call gives the first block.
    bool ReadBlock(const char*& block, uint32_t size);
    uint64_t GetWindowOffset() const { return _shifted; }
};
} // namespace os
