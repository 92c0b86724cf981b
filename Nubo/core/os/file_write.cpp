/*
 * Collects output in memory and appends it to the file once 256 KiB have gathered, or on Flush or
 * Close. Open finishes any previous file, provides the header area when the file is too short for
 * it and moves to the end. WriteHeader goes straight to the start of the file and leaves the
 * buffered bytes waiting.
 */
#include "Nubo/core/os/file_write.h"

#include "Nubo/core/os/log.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace os
{
namespace
{
constexpr uint32_t BUFFER_SIZE = 262144;
// Kept: the line refusing asynchronous writes carries this fixed origin of the log format.
constexpr LogOrigin ASYNC_REFUSED_ORIGIN = {"Nubo/./core/os/file_dir", 2083, "Open"};

bool WriteAllAt(int fd, const char* data, uint64_t size, off_t* at)
{
    // The system may take fewer bytes than offered: if 600 of 1000 are written, the loop goes on
    // with the other 400. A null `at` writes at the descriptor's own position.
    while(size)
    {
        ssize_t done = at ? pwrite(fd, data, size, *at) : write(fd, data, size);
        if(done <= 0)
            return false;
        data += done, size -= uint64_t(done);
        if(at)
            *at += done;
    }
    return true;
}
} // namespace

FileWrite::FileWrite() { _buffer.reserve(BUFFER_SIZE); }

bool FileWrite::Open(const char* path, uint32_t flags, uint32_t header_size)
{
    Close();
    if(flags & FW_ASYNC)
    {
        LogWrite("os::FileWrite don't support asynchronous I/O, fallback to blocking I/O.",
                 ASYNC_REFUSED_ORIGIN, LOG_CONSOLE | LOG_WARNING);
        flags &= ~FW_ASYNC;
    }
    _header_size = (flags & FW_UTF8SIGN) ? 3 : header_size;
    if(!_file.Open(path, (flags & FW_TRUNCATE) ? File::Normal_Write : File::Normal_Append, true))
    {
        Close();
        return false;
    }
    // Appending to a file that is long enough leaves its start alone: a 100-byte file gets no
    // signature.
    if(_file.GetLength() < _header_size)
    {
        _file.Truncate(_header_size);
        if(flags & FW_UTF8SIGN)
            WriteHeader("\xEF\xBB\xBF", 3);
    }
    _file.SeekToEnd();
    return true;
}

void FileWrite::Close()
{
    if(!_file.IsOpen())
        return;
    // The result is dropped here, so a caller who must know that the last bytes were written calls
    // Flush before Close.
    Flush();
    _file.Close();
}

bool FileWrite::Write(const void* data, uint32_t size)
{
    _buffer.insert(_buffer.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
    // True may mean only that the bytes are buffered. With 262000 waiting, 200 more pass the limit
    // of 262144 and all 262200 are written.
    return _buffer.size() < BUFFER_SIZE || _FileWriteBuf();
}

// An appending descriptor writes only at the end, so the header goes through a descriptor of its own.
bool FileWrite::WriteHeader(const void* data, uint32_t size)
{
    if(!_file.IsOpen())
        return false;
    _file.Flush();
    int fd = open(_file.GetFilename().Begin(), O_WRONLY | O_CLOEXEC);
    if(fd < 0)
        return false;
    off_t at = 0;
    bool whole = WriteAllAt(fd, static_cast<const char*>(data), size, &at);
    close(fd);
    _file.SeekToEnd();
    return whole;
}

bool FileWrite::_FileWriteBuf()
{
    int fd = _file.GetFileDescriptor();
    bool whole = lseek(fd, 0, SEEK_END) >= 0 && WriteAllAt(fd, _buffer.data(), _buffer.size(), nullptr);
    // Emptied after a failure too, so bytes that did get written are not sent twice.
    _buffer.clear();
    return whole;
}

bool FileWrite::Flush()
{
    if(!_FileWriteBuf())
        return false;
    _file.Flush();
    return true;
}
} // namespace os
