// Reading entries of a ZIP archive: into memory, into files and folders.
#include "Nubo/core/os/archive/file_zip.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/os/archive/checksum_check.h"
#include "Nubo/core/os/archive/raw_deflate.h"
#include "Nubo/core/os/folder_handle.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os
{
using _details::ZipDirectoryRecord;
using _details::ZipLocalHeader;

namespace
{
// Extracts entries into a caller's buffer, through a reader stream, or into files that are filled
// from such a stream piece by piece. Sizes and CRC-32 come from the central directory record,
// while the data's position and method come from the local header read by _DataOffset. Extracting
// a whole folder checks each name, walks its folders handle by handle and ends in
// _ExtractEntryInto, as a single entry does. The scratch buffers and reader streams belong to the
// archive, so extractions must not overlap.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name that stays below the folder it is extracted into: not absolute, no drive, no NUL and no
// ".." segment ('\' counts as '/').
bool StaysInsideFolder(const rt::String_Ref& name)
{
    uint64_t len = name.GetLength();
    if(!len || IsSeparator(name[0]) || (len >= 2 && name[1] == ':'))
        return false;
    uint64_t segment = 0;
    // Runs one step past the last character so the final segment is tested too: in "a/.." the
    // segment from 2 to 4 is refused, while "..a" is 3 long and passes.
    for(uint64_t i = 0; i <= len; i++)
    {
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
    uint32_t at = _entries[i].record->local_header_offset;
    if(!_ReadAt(at, &header, sizeof(header)) || header.signature != ZipLocalHeader::SIGNATURE)
        return 0;
    // The lengths are the local header's own, as its extra field can differ from the directory's.
    // 0 is free to mean failure because data always starts after a header.
    uint64_t data = uint64_t(at) + sizeof(header) + header.name_length + header.extra_length;
    return data > 0xFFFFFFFFu ? 0 : uint32_t(data);
}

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
        if(record.compressed_size != record.uncompressed_size ||
           !_ReadAt(data, buffer, record.uncompressed_size))
            return false;
    }
    else
    {
        // Comparing with the stream's length before sizing the buffer keeps a damaged size from
        // causing a huge allocation.
        if(header.method != 8 || record.compressed_size > _stream->GetLength() ||
           !_scratch_compressed.SetLength(record.compressed_size) ||
           !_ReadAt(data, _scratch_compressed.Begin(), record.compressed_size))
            return false;
        // Fewer bytes than the directory promises is a damaged entry, not a shorter file.
        if(_details::InflateRaw(_scratch_compressed.Begin(), record.compressed_size, buffer,
                                record.uncompressed_size) != int64_t(record.uncompressed_size))
            return false;
    }
    // On a mismatch the buffer has already been filled, so its content must be discarded when this
    // returns false.
    return _details::ChecksumMatches(ext::ipp::Crc32(buffer, record.uncompressed_size, 0), record.crc32);
}

FileZip::stream_readonly* FileZip::ExtractFile(uint32_t i)
{
    const ZipDirectoryRecord& record = *_entries[i].record;
    if(!record.signature)
        return nullptr;
    ZipLocalHeader header;
    // The header stays unset for an entry without data, which is why the test below looks at the
    // size before header.method.
    uint32_t data = record.uncompressed_size ? _DataOffset(i, header) : 0;
    if(record.uncompressed_size && !data)
        return nullptr;
    if(!record.uncompressed_size || header.method == 0)
    {
        _read_store.Start(data, record);
        return &_read_store;
    }
    if(header.method != 8)
        return nullptr;
    _read_zlib.Start(data, record);
    return &_read_zlib;
}

namespace
{
// Data is written to files in pieces of at most this size, whatever the entry's size.
constexpr uint32_t EXTRACT_PIECE = 256 * 1024;

// The folder part of a path ("." when it has none) and its last name.
void SplitPath(const std::string& path, std::string& folder, std::string& name)
{
    // "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c"; "a/" leaves an empty name, which
    // ExtractEntryTo refuses.
    size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

bool FileZip::_IsSameFileContent(uint32_t i, const FolderHandle& folder, const std::string& name)
{
    // With O_NOFOLLOW a symbolic link under this name can't be opened and counts as different.
    int fd = openat(folder.GetDescriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if(fd < 0)
        return false;
    struct stat st;
    // Size is compared first, so a file of another length is never read. A failed or early-ending
    // read also gives false, which just leads to a fresh extraction.
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == GetFileSize(i);
    char block[8192];
    uint32_t crc = 0;
    for(uint64_t left = same ? uint64_t(st.st_size) : 0; left && same;)
    {
        ssize_t n = read(fd, block, std::min<uint64_t>(left, sizeof(block)));
        same = n > 0;
        if(same)
            _crc_checksum(block, uint32_t(n), crc), left -= uint64_t(n);
    }
    close(fd);
    return same && crc == _entries[i].record->crc32;
}

bool FileZip::_ExtractEntryInto(uint32_t i, const FolderHandle& folder, const std::string& name,
                                bool skip_unchanged)
{
    uint32_t size = _entries[i].record->uncompressed_size;
    if(skip_unchanged && _IsSameFileContent(i, folder, name))
        return true;
    ReplacingFile out;
    if(!out.Create(folder, name))
        return false;
    if(size)
    {
        stream_readonly* in = ExtractFile(i);
        uint32_t piece = std::min(size, EXTRACT_PIECE);
        if(!in || !_scratch.SetLength(piece))
            return false;
        // The stream answers 0 at the end, and early when the data or its CRC-32 is wrong.
        uint64_t total = 0;
        for(uint32_t n; (n = in->Read(_scratch.Begin(), piece)) > 0; total += n)
            if(!out.Write(_scratch.Begin(), n))
                return false;
        // Read gives 0 both at the end and on an error, so only the total tells them apart;
        // without this a damaged entry would be committed short.
        if(total != size)
            return false;
    }
    return out.Commit();
}

bool FileZip::ExtractEntryTo(uint32_t i, const char* path, bool skip_unchanged)
{
    const ZipDirectoryRecord& record = *_entries[i].record;
    if(!record.signature)
        return false;
    if(record.external_attributes & ATTRIBUTE_DIRECTORY)
        return File::CreateDirectories(path, true);
    // The target comes from the caller's path alone; the entry's own name isn't used and so isn't
    // checked.
    std::string folder_path, name;
    SplitPath(path, folder_path, name);
    FolderHandle folder;
    return !name.empty() && folder.Open(folder_path.c_str()) &&
           _ExtractEntryInto(i, folder, name, skip_unchanged);
}

bool FileZip::_ExtractBelow(uint32_t i, const FolderHandle& root, const rt::String_Ref& name,
                            bool skip_unchanged)
{
    // Every folder on the way is opened without following links and made when missing; a
    // directory entry is all folders.
    bool directory = (_entries[i].record->external_attributes & ATTRIBUTE_DIRECTORY) || name.Last() == '/';
    std::vector<std::string> parts;
    for(uint64_t start = 0, k = 0; k <= name.GetLength(); k++)
        if(k == name.GetLength() || name[k] == '/')
        {
            if(k > start)
                parts.emplace_back(name.Begin() + start, k - start);
            start = k + 1;
        }
    if(parts.empty())
        return directory;
    // The last part of a file entry is the file itself: "a/b.txt" opens one folder, the directory
    // entry "a/b/" opens two.
    size_t folders = directory ? parts.size() : parts.size() - 1;
    FolderHandle levels[2];
    const FolderHandle* at = &root;
    for(size_t k = 0; k < folders; k++)
    {
        // Two handles are enough because each folder is opened from the one before it: a/b/c uses
        // slots 0, 1, 0, so the slot being filled is never the one opened from.
        FolderHandle& next = levels[k % 2];
        if(!at->OpenChild(parts[k], true, next))
            return false;
        at = &next;
    }
    return directory || _ExtractEntryInto(i, *at, parts.back(), skip_unchanged);
}

bool FileZip::ExtractAllEntriesTo(const char* prefix, const char* folder, bool recursive, bool skip_unchanged)
{
    std::string dest = folder && *folder ? folder : ".";
    FolderHandle root;
    if(!File::CreateDirectories(dest.c_str(), false) || !root.Open(dest.c_str()))
        return false;
    // The slash keeps "docs" from matching "docs2/x". An entry named exactly "docs/" is no longer
    // than the prefix and is skipped below.
    std::string below = prefix && *prefix ? std::string(prefix) + "/" : std::string();
    for(uint32_t i = 0; i < _entries.size(); i++)
    {
        const FileEntryPtr& e = _entries[i];
        const rt::String_Ref& name = e.name;
        if(!e.record->signature || name.GetLength() <= below.size() || !name.StartsWith(below))
            continue;
        rt::String_Ref rest = name.SubStr(below.size());
        bool nested = false;
        // A folder entry such as "sub/" holds a separator too, so a non-recursive run leaves it
        // out.
        for(uint64_t k = 0; k < rest.GetLength() && !nested; k++)
            nested = IsSeparator(rest[k]);
        if(nested && !recursive)
            continue;
        // The first failure ends the run and leaves entries already extracted in place. The name
        // check comes first, so a refused name creates none of its folders.
        if(!StaysInsideFolder(rest) || !_ExtractBelow(i, root, rest, skip_unchanged))
            return false;
    }
    return true;
}
} // namespace os
