#pragma once
// Memory blocks behind the rt::_File stream. A memory file never grows, and a position outside
// the block moves no bytes.
#include "Nubo/core/rt/file_stream.h"

#include <cstdint>

namespace os
{
class MemoryFileRef : public rt::_File
{
protected:
    uint8_t* _block = nullptr; // not owned
    int64_t _pos = 0;
    int64_t _len = 0;

    uint64_t _Movable(uint64_t size) const;

public:
    void SetMemoryBuffer(void* block, uint64_t len);
    uint64_t Read(void* buffer, uint64_t size) override;
    uint64_t Write(const void* data, uint64_t size) override;
    int64_t Seek(int64_t offset, uint32_t origin = Seek_Begin) override;
    uint64_t GetLength() const override { return uint64_t(_len); }
    const uint8_t* GetBuffer() const { return _block; }
};

// Owns its block, a guarded one.
class MemoryFile : public MemoryFileRef
{
public:
    explicit MemoryFile(uint64_t size = 0) { SetBufferSize(size); }
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // A new block of that size (content not kept, not cleared); false when it can't be had.
    bool SetBufferSize(uint64_t size);
};
} // namespace os
