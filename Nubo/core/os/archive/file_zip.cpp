// Opening, closing, saving and looking up entries of a ZIP archive.
#include "Nubo/core/os/archive/file_zip.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <algorithm>
#include <cstring>

namespace os
{
uint32_t _StreamBlockSize = 64 * 1024;

using _details::ZipDirectoryRecord;
using _details::ZipEndRecord;

namespace
{
constexpr uint64_t MIN_ARCHIVE = sizeof(ZipEndRecord) + 1;
constexpr uint64_t MAX_TAIL = sizeof(ZipEndRecord) + 0xFFFF + 21; // the end record with the longest comment
} // namespace

bool FileZip::Open(const char* path, const char* mode, bool sort)
{
    // Saves and drops an archive still open here, before its stream is replaced.
    Close();
    if(!_own_file.Open(path, mode))
        return false;
    return _OpenStream(&_own_file, mode, sort);
}

bool FileZip::Open(rt::_File* stream, const char* mode, bool sort)
{
    Close();
    return _OpenStream(stream, mode, sort);
}

bool FileZip::_OpenStream(rt::_File* stream, const char* mode, bool sort)
{
    _stream = stream;
    uint64_t length = stream->GetLength();
    // An empty file has no directory to read; the entries and the write position stay as Close
    // left them, none and 0.
    if(mode[0] == 'w' && length == 0)
        return true;

    std::vector<uint8_t> tail(std::min(length, MAX_TAIL));
    // The length is tested first, so that the tail holds at least one whole end record and the
    // search below starts at 0 or later.
    if(length < MIN_ARCHIVE || !_ReadAt(length - tail.size(), tail.data(), tail.size()))
        return Close(), false;
    ZipEndRecord end = {};
    int64_t at = int64_t(tail.size() - sizeof(end));
    // Searches backwards from the last place where a whole record fits, so the one nearest the end
    // wins. The offset test passes over signature bytes that name an impossible directory; at ends
    // as -1 when nothing matches.
    for(; at >= 0; at--)
    {
        std::memcpy(&end, &tail[size_t(at)], sizeof(end));
        if(end.signature == ZipEndRecord::SIGNATURE && end.directory_offset < length)
            break;
    }
    if(at < 0 || end.this_disk || end.directory_disk || end.entries_on_disk != end.entries_total ||
       uint64_t(end.directory_offset) + end.directory_size >= length) // in 64 bits: a wrapped sum would pass
        return Close(), false;

    // The record may claim a longer comment than the file holds: with a tail of 100 bytes and the
    // 22-byte record at 70, only 8 remain, and a length of 20 is cut to 8.
    uint64_t comment_available = tail.size() - uint64_t(at) - sizeof(end);
    _comment = rt::String_Ref(reinterpret_cast<const char*>(&tail[size_t(at) + sizeof(end)]),
                              std::min<uint64_t>(end.comment_length, comment_available));
    // Writing starts over the old directory, whose bytes _ReadDirectory keeps in memory.
    _write_position = end.directory_offset;
    if(!_ReadDirectory(end.directory_offset, end.directory_size, end.entries_total) || _EntriesOverlap())
        return Close(), false;
    // Must come before the sort, which does nothing while _indexed is set.
    _indexed = _changed = false;
    if(sort)
        ReindexAllEntries();
    return true;
}

bool FileZip::_ReadDirectory(uint64_t offset, uint32_t size, uint32_t count)
{
    // Entries point into this buffer for their records, so it must not be resized while they live.
    _directory.resize(size);
    if(size && !_ReadAt(offset, _directory.data(), size))
        return false;
    _entries.reserve(count);
    uint64_t pos = 0;
    for(uint32_t i = 0; i < count; i++)
    {
        // The fixed part must lie inside the buffer before TotalSize may read its length fields.
        if(pos + sizeof(ZipDirectoryRecord) + 1 > size)
            return false;
        auto* record = reinterpret_cast<ZipDirectoryRecord*>(&_directory[pos]);
        if(record->signature != ZipDirectoryRecord::SIGNATURE || pos + record->TotalSize() > size)
            return false;
        _entries.push_back({rt::String_Ref(record->Name(), record->name_length), record, false});
        pos += record->TotalSize();
    }
    return true;
}

// Entries whose data overlaps would let a small archive extract to many times its size. Each entry
// with data takes at least its local header, its name and its compressed bytes from its offset on.
bool FileZip::_EntriesOverlap() const
{
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for(const FileEntryPtr& e : _entries)
    {
        uint64_t at = e.record->local_header_offset, size = e.record->compressed_size;
        // With a 30-byte local header, a name of 5 and 100 compressed bytes at offset 0, the span
        // ends at 135; a next entry at 134 overlaps, one at 135 does not.
        if(size)
            spans.emplace_back(at, at + sizeof(_details::ZipLocalHeader) + e.record->name_length + size);
    }
    // Once sorted by start, neighbours suffice: when each begins at or after the end of the one
    // before, no pair further apart can meet.
    std::sort(spans.begin(), spans.end());
    for(size_t k = 1; k < spans.size(); k++)
        if(spans[k].first < spans[k - 1].second)
            return true;
    return false;
}

void FileZip::Close()
{
    if(_stream)
    {
        if(_pending.record)
            _AddNonZeroFileEntry_End(false);
        if(_changed)
            (void)Save(); // Close cannot answer; a caller who must know calls Save first
    }
    _read_zlib.End();
    _write_zlib.End();
    _own_file.Close();
    // Only owned records are freed one by one; the ones read from the file lie in _directory.
    for(auto& entry : _entries)
        if(entry.owned)
            rt::_details::Free32AL(entry.record);
    _entries.clear();
    _directory.clear();
    _comment.SetLength(0);
    _write_position = 0;
    _stream = nullptr;
    _changed = _indexed = false;
}

bool FileZip::Save()
{
    if(!_changed)
        return true;
    if(uint64_t(_stream->Seek(_write_position)) != _write_position)
        return false;
    uint64_t size = 0;
    uint16_t live = 0;
    for(auto& entry : _entries)
    {
        // A zero signature marks a dead entry: it stays in the list but is neither written nor
        // counted.
        if(entry.record->signature == 0)
            continue;
        uint64_t n = entry.record->TotalSize();
        if(_stream->Write(entry.record, n) != n)
            return false;
        size += n, live++;
    }
    ZipEndRecord end = {ZipEndRecord::SIGNATURE,       0, 0, live, live, uint32_t(size), _write_position,
                        uint16_t(_comment.GetLength())};
    if(_stream->Write(&end, sizeof(end)) != sizeof(end) ||
       (_comment.NotEmpty() &&
        _stream->Write(_comment.Begin(), _comment.GetLength()) != _comment.GetLength()))
        return false;
    // A shorter directory than before would leave the old end record behind, which the next open
    // finds first; an archive that is our own file ends right after the new one.
    if(_stream == &_own_file &&
       !_own_file.Truncate(_write_position + size + sizeof(end) + _comment.GetLength()))
        return false;
    // Reached only when all was written, so after a failure another Save, or Close, tries again.
    _changed = false;
    return true;
}

uint32_t FileZip::FindFile(const rt::String_Ref& name) const
{
    if(name.GetLength() > 0x10000)
        return INVALID_INDEX;
    size_t i = 0;
    if(_indexed)
        i = size_t(std::lower_bound(_entries.begin(), _entries.end(), name,
                                    [](const FileEntryPtr& e, const rt::String_Ref& n)
                                    { return e.name < n; }) -
                   _entries.begin());
    // Sorted a, b, b, c with the first b dead: the search for b starts at 1, passes the dead one
    // and answers 2; at c it would stop.
    for(; i < _entries.size(); i++)
    {
        const FileEntryPtr& e = _entries[i];
        bool same = e.name == name;
        if(same && e.record->signature)
            return uint32_t(i);
        if(_indexed && !same)
            break;
    }
    return INVALID_INDEX;
}

uint32_t FileZip::FindFileRecursive(const char* name_suffix, uint32_t start) const
{
    size_t len = std::strlen(name_suffix);
    for(size_t i = start; i < _entries.size(); i++)
    {
        const FileEntryPtr& e = _entries[i];
        // Any text ending counts, not only a whole path part: a.txt also finds data.txt.
        if(e.record->signature && e.name.EndsWith(rt::String_Ref(name_suffix, len)))
            return uint32_t(i);
    }
    return INVALID_INDEX;
}

void FileZip::ReindexAllEntries()
{
    if(_indexed)
        return;
    // Stable, so entries with equal names keep their order and FindFile still answers the same
    // one. Indexes obtained before the sort may no longer fit.
    std::stable_sort(_entries.begin(), _entries.end(),
                     [](const FileEntryPtr& a, const FileEntryPtr& b) { return a.name < b.name; });
    _indexed = true;
}

Timestamp FileZip::GetFileTime(uint32_t i) const
{
    return _details::ZipTimeToTimestamp(_entries[i].record->mod_time, _entries[i].record->mod_date);
}

bool FileZip::IsFileExtractable(uint32_t i) const
{
    auto* r = _entries[i].record;
    return r->signature && (r->method == 0 || r->method == 8);
}

bool FileZip::_ReadAt(uint64_t offset, void* buffer, uint64_t size)
{
    return uint64_t(_stream->Seek(int64_t(offset))) == offset && _stream->Read(buffer, size) == size;
}

bool FileZip::_WriteAt(uint64_t offset, const void* data, uint64_t size)
{
    return uint64_t(_stream->Seek(int64_t(offset))) == offset && _stream->Write(data, size) == size;
}

void FileZip::_crc_checksum(const void* data, uint32_t size, uint32_t& crc)
{
    // Takes the running value in and gives it back, so data can be summed piece by piece.
    crc = ext::ipp::Crc32(data, size, crc);
}
} // namespace os
