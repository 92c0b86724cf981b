#pragma once
// os::FileWrite: a truncating or appending writer with a 256 KiB buffer and an optional header
// area at the start of the file that can be rewritten in place.
#include "Nubo/core/os/file.h"

#include <vector>

namespace os
{
class FileWrite
{
    std::vector<char> _buffer;
    uint32_t _header_size = 0;
    File _file;

public:
    enum : uint32_t
    {
        FW_TRUNCATE = 0x1,
        FW_ASYNC = 0x2,    // not supported: falls back to blocking writes
        FW_UTF8SIGN = 0x4, // a 3-byte UTF-8 signature as the header
    };

    FileWrite();
    ~FileWrite() { Close(); }

    bool Open(const char* path, uint32_t flags = 0, uint32_t header_size = 0);
    bool IsOpen() const { return _file.IsOpen(); }
    void Close();
    // Buffers the bytes; a full buffer goes to the file first.
    bool Write(const void* data, uint32_t size);
    // Rewrites the start of the file, bypassing the buffer.
    bool WriteHeader(const void* data, uint32_t size);
    bool _FileWriteBuf();
    bool Flush();
    uint32_t GetHeaderSize() const { return _header_size; }
};
} // namespace os
