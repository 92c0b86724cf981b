/*
 * Reads and writes a fixed block of memory through a moving position. Read and Write both let
 * _Movable cut the request to what is left, then advance by that count; MemoryFile adds allocating
 * and freeing the block.
 */
#include "Nubo/core/os/memory_file.h"

#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>

namespace os
{
void MemoryFileRef::SetMemoryBuffer(void* block, uint64_t len)
{
    _block = static_cast<uint8_t*>(block);
    _len = int64_t(len);
    _pos = 0;
}

uint64_t MemoryFileRef::_Movable(uint64_t size) const
{
    // Seek does not clamp, so the position may be negative or past the end. At position 7 of 10, a
    // request for 5 gives 3.
    if(_pos < 0 || _pos >= _len)
        return 0;
    uint64_t left = uint64_t(_len - _pos);
    return size < left ? size : left;
}

uint64_t MemoryFileRef::Read(void* buffer, uint64_t size)
{
    uint64_t n = _Movable(size);
    if(n)
        std::memcpy(buffer, _block + _pos, n);
    _pos += int64_t(n);
    return n;
}

uint64_t MemoryFileRef::Write(const void* data, uint64_t size)
{
    uint64_t n = _Movable(size);
    if(n)
        std::memcpy(_block + _pos, data, n);
    _pos += int64_t(n);
    return n;
}

int64_t MemoryFileRef::Seek(int64_t offset, uint32_t origin)
{
    if(origin == Seek_Current)
        _pos += offset;
    else if(origin == Seek_End)
        _pos = _len + offset;
    else
        _pos = offset;
    return _pos;
}

MemoryFile::~MemoryFile() { rt::_details::Free32AL(_block); }

bool MemoryFile::SetBufferSize(uint64_t size)
{
    _pos = 0;
    // An unchanged size keeps the block and its bytes and only rewinds.
    if(size == uint64_t(_len) && (_block || !size))
        return true;
    rt::_details::Free32AL(_block);
    _block = size ? static_cast<uint8_t*>(rt::_details::Malloc32AL(size)) : nullptr;
    // After a failed allocation the length is 0, so later transfers move nothing.
    _len = _block ? int64_t(size) : 0;
    return _block || !size;
}
} // namespace os
