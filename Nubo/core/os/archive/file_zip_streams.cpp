// The read and write streams of ZIP entries, stored or raw deflate, checked with CRC-32 as they go.
#include "Nubo/core/os/archive/file_zip.h"

#include "Nubo/core/os/archive/checksum_check.h"

#include <algorithm>

namespace os
{
using _details::ZipDirectoryRecord;

// Moves the bytes of one ZIP entry between a caller's buffer and the archive's stream, stored or
// through raw deflate, with a running CRC-32 over the uncompressed side. A read begins with Start;
// Read then clamps the request to what the entry still has and passes the result through Account.
// A write goes through Put, which keeps within the space reserved for the pending entry, and
// Finalize fills in the directory record and ends that entry. The archive's stream is shared, so
// both sides seek to their own position before a transfer.
void FileZip::decompress_stream::Start(uint32_t offset, const ZipDirectoryRecord& record)
{
    _size = record.uncompressed_size;
    _delivered = 0;
    _offset = offset;
    _expected_crc = record.crc32;
    _crc = 0;
}

// The CRC is compared once _delivered reaches _size, so a mismatch shows at the last read, after
// earlier blocks were handed out; that read then answers 0.
bool FileZip::decompress_stream::Account(const void* data, uint32_t size)
{
    _crc_checksum(data, size, _crc);
    _delivered += size;
    return _delivered < _size || _details::ChecksumMatches(_crc, _expected_crc);
}

uint32_t FileZip::decompress_store::Read(void* buffer, uint32_t size)
{
    uint32_t n = std::min(size, _size - _delivered);
    if(n == 0 ||
       uint64_t(_zip->_stream->Seek(int64_t(_offset) + _delivered)) != uint64_t(_offset) + _delivered)
        return 0;
    n = uint32_t(_zip->_stream->Read(buffer, n));
    return Account(buffer, n) ? n : 0;
}

void FileZip::decompress_zlib::Start(uint32_t offset, const ZipDirectoryRecord& record)
{
    // Frees the inflate state of an earlier entry; the new one is set up at the first Read.
    End();
    decompress_stream::Start(offset, record);
    _compressed_size = record.compressed_size;
    _consumed = 0;
}

void FileZip::decompress_zlib::End()
{
    if(_started)
        inflateEnd(&_z);
    _started = false;
}

uint32_t FileZip::decompress_zlib::Read(void* buffer, uint32_t size)
{
    if(!_started)
    {
        _z = {};
        _block.resize(std::max<uint32_t>(_StreamBlockSize, 1));
        if(inflateInit2(&_z, -MAX_WBITS) != Z_OK)
            return 0;
        _started = true;
    }
    _z.next_out = static_cast<Bytef*>(buffer);
    // Capped at what the entry still owes: with 90 of 100 bytes delivered, a request for 64 leaves
    // room for 10.
    _z.avail_out = std::min(size, _size - _delivered);
    while(_z.avail_out)
    {
        if(_z.avail_in == 0 && _consumed < _compressed_size)
        {
            uint32_t n = std::min<uint32_t>(uint32_t(_block.size()), _compressed_size - _consumed);
            if(uint64_t(_zip->_stream->Seek(int64_t(_offset) + _consumed)) != uint64_t(_offset) + _consumed ||
               _zip->_stream->Read(_block.data(), n) != n)
                break;
            _consumed += n;
            _z.next_in = _block.data();
            _z.avail_in = n;
        }
        uInt before = _z.avail_out;
        int result = inflate(&_z, Z_NO_FLUSH);
        if(result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR) || _z.avail_out == before)
            break;
    }
    uint32_t produced = uint32_t(static_cast<Bytef*>(_z.next_out) - static_cast<Bytef*>(buffer));
    return Account(buffer, produced) ? produced : 0;
}

bool FileZip::compress_stream::Put(const void* data, uint32_t size)
{
    // Summed in 64 bits so a large size can't wrap below the reserve: 10 written plus 0xFFFFFFFF
    // asked is 4294967305.
    if(uint64_t(_written) + size > _zip->_pending.reserved)
        return false;
    uint64_t at = uint64_t(_offset) + _written;
    if(uint64_t(_zip->_stream->Seek(int64_t(at))) != at || _zip->_stream->Write(data, size) != size)
        return _failed = true, false;
    _written += size;
    return true;
}

bool FileZip::compress_stream::Finalize(bool commit)
{
    ZipDirectoryRecord* record = _zip->_pending.record;
    if(!record)
        return false;
    // The pending entry is ended even after a failure; _failed then turns the answer to false.
    if(!commit || _failed)
        return _zip->_AddNonZeroFileEntry_End(false) && !_failed;
    record->crc32 = _crc;
    record->compressed_size = _written;
    record->uncompressed_size = _input;
    return _zip->_AddNonZeroFileEntry_End(true);
}

uint32_t FileZip::compress_store::Write(const void* data, uint32_t size)
{
    if(!Put(data, size))
        return 0xFFFFFFFF;
    // Counted after Put succeeded, so a refused block changes neither the CRC nor the size.
    _crc_checksum(data, size, _crc);
    _input += size;
    return size;
}

void FileZip::compress_zlib::End()
{
    if(_started)
        deflateEnd(&_z);
    _started = false;
}

bool FileZip::compress_zlib::Pump(int flush)
{
    int result;
    // A full block means deflate may hold more, so it runs again; finishing goes on until
    // Z_STREAM_END. Z_BUF_ERROR is let through, as it just means no progress was possible.
    do
    {
        _z.next_out = _block.data();
        _z.avail_out = uInt(_block.size());
        result = deflate(&_z, flush);
        if(result == Z_STREAM_ERROR || !Put(_block.data(), uint32_t(_block.size() - _z.avail_out)))
            return false;
    } while(_z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}

uint32_t FileZip::compress_zlib::Write(const void* data, uint32_t size)
{
    if(!_started)
    {
        _z = {};
        _block.resize(std::max<uint32_t>(_StreamBlockSize, 1));
        if(deflateInit2(&_z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return 0xFFFFFFFF;
        _started = true;
    }
    _z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    _z.avail_in = size;
    if(!Pump(Z_SYNC_FLUSH))
        return 0xFFFFFFFF;
    _crc_checksum(data, size, _crc);
    _input += size;
    return size;
}

bool FileZip::compress_zlib::Finalize(bool commit)
{
    if(commit && !_failed)
    {
        if(!_started)
            Write(nullptr, 0); // an empty entry still needs its (empty) deflate stream
        _z.next_in = nullptr;
        _z.avail_in = 0;
        // Without a complete deflate stream the entry must not be kept: _failed makes the base
        // Finalize end it as not committed.
        if(!_started || !Pump(Z_FINISH))
            _failed = true;
    }
    End();
    return compress_stream::Finalize(commit);
}
} // namespace os
