/*
 * Checks the fixed header and takes the CRC-32 and the size from the last eight bytes of the file,
 * then walks the optional header fields to find where the deflate data starts. ExtractFile later
 * reads all compressed bytes into memory and inflates them in one call. Opening by path ends in
 * the stream overload with the object's own file; a caller's stream must stay alive until the last
 * extraction.
 */
#include "Nubo/core/os/archive/file_gzip.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/os/archive/checksum_check.h"
#include "Nubo/core/os/archive/raw_deflate.h"

#include <algorithm>
#include <cstring>

namespace os
{
namespace
{
// A stored name or comment must end within this many bytes, or Open fails.
constexpr uint64_t HEADER_WINDOW = 512;
constexpr uint64_t TRAILER = 8;
enum : uint8_t
{
    FLAG_HEADER_CRC = 0x02,
    FLAG_EXTRA = 0x04,
    FLAG_NAME = 0x08,
    FLAG_COMMENT = 0x10,
};

// Moves past a zero-terminated text that starts at offset; false when its end is not in the window.
bool SkipText(const uint8_t* window, uint64_t window_size, uint64_t& offset)
{
    // An extra field can move the offset past the window, where the subtraction below would wrap.
    if(offset >= window_size)
        return false;
    auto* zero = static_cast<const uint8_t*>(std::memchr(window + offset, 0, window_size - offset));
    if(!zero)
        return false;
    offset = uint64_t(zero - window) + 1;
    return true;
}
} // namespace

bool FileGzip::Open(const char* path)
{
    Close();
    return _file.Open(path, File::Normal_Read) && Open(&_file);
}

void FileGzip::Close()
{
    _file.Close();
    _stream = nullptr;
    _name.SetLength(0);
    _data_offset = _size = _archived_size = _crc = 0;
}

// Does not close first: that would shut the file which the path overload has just opened.
bool FileGzip::Open(rt::_File* stream)
{
    uint64_t length = stream->GetLength();
    uint8_t window[HEADER_WINDOW];
    uint64_t got = std::min(length, HEADER_WINDOW);
    uint8_t trailer[TRAILER];
    if(got < 10 || stream->Seek(0) != 0 || stream->Read(window, got) != got || window[0] != 0x1F ||
       window[1] != 0x8B || window[2] != 8 || length <= TRAILER ||
       uint64_t(stream->Seek(int64_t(length - TRAILER))) != length - TRAILER ||
       stream->Read(trailer, TRAILER) != TRAILER)
        return Close(), false;

    uint8_t flags = window[3];
    uint64_t offset = 10;
    _name.SetLength(0);
    if(flags & FLAG_EXTRA)
    {
        if(offset + 2 > got)
            return Close(), false;
        // Length bytes 05 01 mean 5 + 256 = 261, so the offset goes from 10 to 273.
        offset += 2 + (window[offset] | uint64_t(window[offset + 1]) << 8);
    }
    if(flags & FLAG_NAME)
    {
        uint64_t start = offset;
        if(!SkipText(window, got, offset))
            return Close(), false;
        _name = rt::String_Ref(reinterpret_cast<const char*>(window + start), offset - 1 - start);
    }
    if((flags & FLAG_COMMENT) && !SkipText(window, got, offset))
        return Close(), false;
    if(flags & FLAG_HEADER_CRC)
        offset += 2;
    // The deflate data must lie between the header and the trailer.
    if(offset + TRAILER > length || length - offset - TRAILER > 0xFFFFFFFFu)
        return Close(), false;

    _stream = stream;
    // At most 65549: 10 + 2 + 65535 with the longest extra field, and 2 for the header CRC.
    _data_offset = uint32_t(offset);
    _archived_size = uint32_t(length - offset - TRAILER);
    std::memcpy(&_crc, trailer, 4);
    std::memcpy(&_size, trailer + 4, 4);
    return true;
}

bool FileGzip::ExtractFile(void* buffer)
{
    rt::String compressed;
    if(!_stream || !compressed.SetLength(_archived_size) ||
       uint64_t(_stream->Seek(_data_offset)) != _data_offset ||
       _stream->Read(compressed.Begin(), _archived_size) != _archived_size)
        return false;
    // The size is compared first, so the CRC-32 runs only over a filled buffer.
    return _details::InflateRaw(compressed.Begin(), _archived_size, buffer, _size) == int64_t(_size) &&
           _details::ChecksumMatches(ext::ipp::Crc32(buffer, _size, 0), _crc);
}
} // namespace os
