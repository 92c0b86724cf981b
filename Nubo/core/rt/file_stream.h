#pragma once
// rt::_File: the byte stream through which archives and codecs read files and memory blocks alike.
// Streams are never deleted through this base, so it has no virtual destructor.
#include <cstdint>

namespace rt
{
class _File
{
public:
    enum : uint32_t
    {
        Seek_Begin = 0,
        Seek_Current = 1,
        Seek_End = 2,
    };

    virtual uint64_t Read(void* buffer, uint64_t size) = 0;
    virtual uint64_t Write(const void* data, uint64_t size) = 0;
    // Answers the new position from the start.
    virtual int64_t Seek(int64_t offset, uint32_t origin = Seek_Begin) = 0;
    virtual uint64_t GetLength() const = 0;

protected:
    ~_File() = default;
};
} // namespace rt
