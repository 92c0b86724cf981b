/*
 * Hands out lines or blocks as pointers into a sliding window of the file. There is no separate
 * cursor: the line or block the caller passes back marks the position, and one outside the window
 * restarts at the top. _Shift drops consumed bytes from the front and _Fill reads new ones in
 * behind the rest, so the two usually go together.
 */
#include "Nubo/core/os/file_read_line.h"

#include <algorithm>
#include <cstring>

namespace os
{
namespace
{
constexpr uint32_t WINDOW_SIZE = 262144;
constexpr uint32_t SHIFT_AFTER = 131072;
} // namespace

FileReadLine::FileReadLine() : _window(WINDOW_SIZE) {}

bool FileReadLine::Open(const char* path)
{
    _path = path;
    _valid = 0, _shifted = 0, _eof = false;
    _file.Close();
    return _file.Open(path, File::Normal_Read);
}

void FileReadLine::_Fill()
{
    uint64_t room = _window.size() - _valid;
    // A full window reads nothing and leaves _eof alone, because 0 is not less than 0.
    uint64_t got = room ? _file.Read(_window.data() + _valid, room) : 0;
    _valid += uint32_t(got);
    if(got < room)
        _eof = true;
}

bool FileReadLine::_Restart()
{
    if(!_file.IsOpen())
        return false;
    _file.SeekToBegin();
    _valid = 0, _shifted = 0, _eof = false;
    _Fill();
    return _valid > 0;
}

uint32_t FileReadLine::_Shift(const char* from)
{
    uint32_t distance = uint32_t(from - _window.data());
    std::memmove(_window.data(), from, _valid - distance);
    _valid -= distance;
    _shifted += distance;
    return distance;
}

bool FileReadLine::GetNextLineWithQuote(rt::String_Ref& line, char quote)
{
    rt::String_Ref previous = line;
    if(!_InWindow(line.Begin(), line.End()))
    {
        if(!_Restart())
            return false;
        // A UTF-8 signature is passed over: the search starts after it.
        bool signed_utf8 = _valid >= 3 && std::memcmp(_window.data(), "\xEF\xBB\xBF", 3) == 0;
        previous = rt::String_Ref(_window.data() + (signed_utf8 ? 3 : 0), 0);
    }
    else if(previous.Begin() - _window.data() > SHIFT_AFTER)
    {
        // Moving only once the last line starts beyond 131072 bytes spares a memmove for each
        // short line.
        uint32_t moved = _Shift(previous.Begin());
        previous = rt::String_Ref(previous.Begin() - moved, previous.GetLength());
        _Fill();
    }

    for(;;)
    {
        rt::String_Ref data(_window.data(), _valid), found = previous;
        bool ok = quote ? data.GetNextLineWithQuote(found, true, quote) : data.GetNextLine(found, true);
        if(!ok && _eof)
            return false;
        // A line that runs to the end of the data may go on in the file: read more and look again.
        if(ok && (found.End() < _ValidEnd() || _eof))
        {
            line = found;
            return true;
        }
        // Keeps the unfinished line, or what follows the last one if nothing was found. If the
        // window is still full after that, only doubling it, say from 262144 to 524288, makes
        // room.
        _Shift(ok ? found.Begin() : previous.End());
        if(_valid == _window.size())
            _window.resize(_window.size() * 2);
        // Set after the resize, which may have moved the storage.
        previous = rt::String_Ref(_window.data(), 0);
        _Fill();
    }
}

bool FileReadLine::ReadBlock(const char*& block, uint32_t size)
{
    bool first = !_InWindow(block, block);
    // Taken as an offset because the resize below may leave block pointing at freed memory.
    size_t offset = first ? 0 : size_t(block - _window.data());
    if(size > _window.size())
        _window.resize(size);
    if(first)
    {
        if(!_Restart() || _valid < size)
            return false;
        block = _window.data();
        return true;
    }
    size_t next = offset + size;
    if(next + size <= _valid)
    {
        block = _window.data() + next;
        return true;
    }
    // The next block is not wholly in memory: its first bytes move to the front and the file
    // supplies the rest. A remainder shorter than size gives false.
    _Shift(_window.data() + std::min<size_t>(next, _valid));
    _Fill();
    block = _window.data();
    return _valid >= size;
}
} // namespace os
