// Reading entries of a ZIP archive: into memory, into files and folders.
#include "Nubo/core/os/file_zip.h"

#include "Nubo/core/ext/ipp/crc32.h"
#include "Nubo/core/os/raw_deflate.h"

#include <string>

namespace os
{
using _details::ZipDirectoryRecord;
using _details::ZipLocalHeader;

namespace
{
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// A name that stays below the folder it is extracted into: not absolute, no drive, no NUL and no
// ".." segment ('\' counts as '/').
bool StaysInsideFolder(const rt::String_Ref& name)
{
    // Looks at each piece between separators: "a/../b" is refused for its middle piece, while
    // "a/..b" passes because that piece has three characters.
    uint64_t len = name.GetLength();
    if(!len || IsSeparator(name[0]) || (len >= 2 && name[1] == ':'))
        return false;
    uint64_t segment = 0;
    // Runs to i == len so that the last piece is checked as well, as in "a/..".
    for(uint64_t i = 0; i <= len; i++)
    {
        // A NUL would cut the path short when it is later passed on as a C string.
        if(i < len && name[i] == '\0')
            return false;
        if(i == len || IsSeparator(name[i]))
        {
            if(i - segment == 2 && name[segment] == '.' && name[segment + 1] == '.')
                return false;
            segment = i + 1;
        }
    }
    return true;
}

} // namespace

uint32_t FileZip::_DataOffset(uint32_t i, ZipLocalHeader& header)
{
    // Name and extra lengths come from the local header, since they may differ from those in the
    // directory. 0 means failure; it cannot be a real offset, because the header lies before the
    // data.
    uint32_t at = _entries[i].record->local_header_offset;
    if(!_ReadAt(at, &header, sizeof(header)) || header.signature != ZipLocalHeader::SIGNATURE)
        return 0;
    uint64_t data = uint64_t(at) + sizeof(header) + header.name_length + header.extra_length;
    return data > 0xFFFFFFFFu ? 0 : uint32_t(data);
}

// Unpacks a whole entry into buffer, which must hold uncompressed_size bytes, and compares the
// checksum at the end. After false the buffer may hold partial or wrong data. For an entry without
// data the recorded checksum must be 0, the CRC-32 of no bytes.
bool FileZip::ExtractFile(uint32_t i, void* buffer)
{
    const ZipDirectoryRecord& record = *_entries[i].record;
    if(!record.signature)
        return false;
    // An entry without data has no local header to read.
    if(record.uncompressed_size == 0)
        return record.crc32 == 0;
    ZipLocalHeader header;
    uint32_t data = _DataOffset(i, header);
    if(!data)
        return false;
    if(header.method == 0)
    {
        // Method 0 is stored data, so both sizes must agree.
        if(record.compressed_size != record.uncompressed_size ||
           !_ReadAt(data, buffer, record.uncompressed_size))
            return false;
    }
    else
    {
        // Method 8 is deflate. A compressed size larger than the archive is refused before memory
        // is set aside for it.
        if(header.method != 8 || record.compressed_size > _stream->GetLength() ||
           !_scratch_compressed.SetLength(record.compressed_size) ||
           !_ReadAt(data, _scratch_compressed.Begin(), record.compressed_size))
            return false;
        // Fewer bytes than the directory promises is a damaged entry, not a shorter file.
        if(_details::InflateRaw(_scratch_compressed.Begin(), record.compressed_size, buffer,
                                record.uncompressed_size) != int64_t(record.uncompressed_size))
            return false;
    }
    return ext::ipp::Crc32(buffer, record.uncompressed_size, 0) == record.crc32;
}

FileZip::stream_readonly* FileZip::ExtractFile(uint32_t i)
{
    const ZipDirectoryRecord& record = *_entries[i].record;
    if(!record.signature)
        return nullptr;
    ZipLocalHeader header;
    uint32_t data = record.uncompressed_size ? _DataOffset(i, header) : 0;
    if(record.uncompressed_size && !data)
        return nullptr;
    // The size is tested first because header is not filled in for an empty entry.
    if(!record.uncompressed_size || header.method == 0)
    {
        // The stream is a member of this object: the caller does not own it, and a later call may
        // start it again for another entry. No checksum is compared in this method.
        _read_store.Start(data, record);
        return &_read_store;
    }
    if(header.method != 8)
        return nullptr;
    _read_zlib.Start(data, record);
    return &_read_zlib;
}

bool FileZip::_IsSameFileContent(uint32_t i, const char* path)
{
    File existing;
    // A different length settles the matter without reading the file.
    if(!existing.Open(path, File::Normal_Read) || existing.GetLength() != GetFileSize(i))
        return false;
    char block[8192];
    uint32_t crc = 0;
    // The checksum is carried from block to block: 20000 bytes are read as 8192, 8192 and 3616.
    for(uint64_t left = existing.GetLength(); left;)
    {
        uint64_t n = std::min<uint64_t>(left, sizeof(block));
        if(existing.Read(block, n) != n)
            return false;
        _crc_checksum(block, uint32_t(n), crc);
        left -= n;
    }
    return crc == _entries[i].record->crc32;
}

bool FileZip::ExtractEntryTo(uint32_t i, const char* path, bool skip_unchanged)
{
    const ZipDirectoryRecord& record = *_entries[i].record;
    if(!record.signature)
        return false;
    if(record.external_attributes & ATTRIBUTE_DIRECTORY)
        return File::CreateDirectories(path, true);
    if(skip_unchanged && _IsSameFileContent(i, path))
        return true;
    File out;
    if(!out.Open(path, File::Normal_Write))
        return false;
    uint32_t size = record.uncompressed_size;
    if(size == 0)
        return true;
    // The entry is unpacked and its checksum confirmed in memory before any of its bytes are
    // written.
    return _scratch.SetLength(size) && ExtractFile(i, _scratch.Begin()) &&
           out.Write(_scratch.Begin(), size) == size;
}

bool FileZip::ExtractAllEntriesTo(const char* prefix, const char* folder, bool recursive, bool skip_unchanged)
{
    std::string dest = folder ? folder : "";
    if(dest.empty() || !IsSeparator(dest.back()))
        dest += '/';
    // The added '/' makes "docs" match "docs/a.txt" but not "docs2/a.txt". The folder's own entry
    // "docs/" is no longer than this prefix and is passed over.
    std::string below = prefix && *prefix ? std::string(prefix) + "/" : std::string();
    for(uint32_t i = 0; i < _entries.size(); i++)
    {
        const FileEntryPtr& e = _entries[i];
        const rt::String_Ref& name = e.name;
        if(!e.record->signature || name.GetLength() <= below.size() || !name.StartsWith(below))
            continue;
        rt::String_Ref rest = name.SubStr(below.size());
        bool nested = false;
        // A trailing separator counts too, so the folder entry "sub/" is left out when not
        // recursive.
        for(uint64_t k = 0; k < rest.GetLength() && !nested; k++)
            nested = IsSeparator(rest[k]);
        if(nested && !recursive)
            continue;
        // Checks the part that is appended to dest. One refused name ends the whole extraction,
        // and entries already written stay.
        if(!StaysInsideFolder(rest))
            return false;
        if(!ExtractEntryTo(i, (dest + std::string(rest.Begin(), rest.GetLength())).c_str(), skip_unchanged))
            return false;
    }
    return true;
}
} // namespace os
