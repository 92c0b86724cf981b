// Adding and removing entries of a ZIP archive.
#include "Nubo/core/os/archive/file_zip.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/os/archive/raw_deflate.h"
#include "Nubo/core/rt/mem_alloc.h"

#include <cstring>

namespace os
{
using _details::ZipDirectoryRecord;
using _details::ZipLocalHeader;

namespace
{
// Adds entries to an open archive and removes them. Data goes in through a begin and end pair that
// share _pending: begin reserves space and writes the name, the data follows, and end writes the
// local header and hands the record to _entries, or gives the space back. In-memory additions run
// the pair in one call, streamed ones leave it open between calls. Entries without data never
// touch the stream and exist as directory records.
constexpr uint64_t WRITE_POSITION_LIMIT = 0xFFFEFFE9; // leaves room below 4 GiB for the end record
constexpr uint32_t MAX_ENTRIES = 65534;

} // namespace

// Removed entries stay in _entries and still count here. With 65534 entries one more is accepted,
// giving 65535, the largest count 16 bits hold.
bool FileZip::_NameAndCountFit(const rt::String_Ref& name) const
{
    return name.GetLength() <= 0xFFFF && _entries.size() <= MAX_ENTRIES && _stream;
}

ZipDirectoryRecord* FileZip::_NewRecord(const rt::String_Ref& name, bool directory_slash)
{
    // Checked again because the slash can push a name past the limit: 65535 bytes plus a slash is
    // 65536, which would become 0 in the 16-bit name_length.
    uint64_t name_length = name.GetLength() + directory_slash;
    if(name_length > 0xFFFF)
        return nullptr;
    auto* record =
        static_cast<ZipDirectoryRecord*>(rt::_details::Malloc32AL(sizeof(ZipDirectoryRecord) + name_length));
    if(!record)
        return nullptr;
    std::memset(record, 0, sizeof(*record));
    record->signature = ZipDirectoryRecord::SIGNATURE;
    record->version_made_by = 20;
    record->version_needed = 10;
    record->name_length = uint16_t(name_length);
    char* out = record->Name();
    for(uint64_t i = 0; i < name.GetLength(); i++)
        out[i] = name[i] == '\\' ? '/' : name[i];
    if(directory_slash)
        out[name_length - 1] = '/';
    return record;
}

void FileZip::_Append(ZipDirectoryRecord* record)
{
    // The entry's name points into the record's own block, so the record has to live as long as
    // the entry.
    _entries.push_back({rt::String_Ref(record->Name(), record->name_length), record, true});
    _changed = true;
    _indexed = false;
}

bool FileZip::AddZeroSizedEntry(const rt::String_Ref& name, os::Timestamp time, uint32_t attributes)
{
    if(!_NameAndCountFit(name))
        return false;
    bool slash =
        attributes == ATTRIBUTE_DIRECTORY && name.GetLength() && name.Last() != '/' && name.Last() != '\\';
    ZipDirectoryRecord* record = _NewRecord(name, slash);
    if(!record)
        return false;
    _details::ZipTimeFromTimestamp(time, record->mod_time, record->mod_date);
    record->external_attributes = attributes;
    // Sizes and local_header_offset are still 0 from _NewRecord: nothing was written to the
    // stream, and extraction goes by the zero size instead of looking for a header.
    _Append(record);
    return true;
}

ZipDirectoryRecord* FileZip::_AddNonZeroFileEntry_Begin(const rt::String_Ref& name, uint32_t reserve,
                                                        os::Timestamp time)
{
    if(_pending.record || !_NameAndCountFit(name))
        return nullptr;
    // Summed in 64 bits so a large reserve can't wrap. With a 30-byte header, a 5-byte name and
    // 100 bytes of data it is 135.
    uint64_t room = sizeof(ZipLocalHeader) + name.GetLength() + reserve;
    _pending = {};
    _pending.write_position_before = _write_position;
    _pending.reserved = reserve;
    uint64_t start = _write_position;
    for(auto& entry : _entries)
        if(entry.record->signature == 0 && entry.record->compressed_size >= room)
        {
            _pending.hole = entry.record;
            break;
        }
    if(_pending.hole)
    {
        // The addition takes the front of the hole and the rest stays reusable: 135 bytes out of a
        // 300-byte hole at 500 leave 165 bytes at 635.
        start = _pending.hole->local_header_offset;
        _pending.hole->local_header_offset += uint32_t(room);
        _pending.hole->compressed_size -= uint32_t(room);
    }
    else if(start + room > WRITE_POSITION_LIMIT)
        return nullptr;
    else
        _write_position = uint32_t(start + room);
    _pending.taken = uint32_t(room);

    _pending.record = _NewRecord(name, false);
    if(!_pending.record)
        return _ReleasePending(true), nullptr;
    ZipDirectoryRecord& r = *_pending.record;
    r.compressed_size = r.uncompressed_size = reserve;
    r.external_attributes = ATTRIBUTE_FILE;
    r.local_header_offset = uint32_t(start);
    _details::ZipTimeFromTimestamp(time, r.mod_time, r.mod_date);
    // The space for the header is skipped for now; it is written by the end call, once CRC and
    // sizes are known.
    if(!_WriteAt(start + sizeof(ZipLocalHeader), r.Name(), r.name_length))
        return _ReleasePending(true), nullptr;
    return _pending.record;
}

void FileZip::_ReleasePending(bool give_back_all)
{
    // Giving back all returns header, name and reserve; otherwise only the unused tail goes back,
    // so 1000 reserved and 400 used returns 600. The record can be null in the first case, which
    // therefore reads just taken.
    uint32_t unused = give_back_all ? _pending.taken : _pending.reserved - _pending.record->compressed_size;
    // Plain subtraction works because no second addition can move the write position or this hole
    // while one is pending.
    if(_pending.hole)
        _pending.hole->local_header_offset -= unused, _pending.hole->compressed_size += unused;
    else
        _write_position -= unused;
    if(give_back_all)
        rt::_details::Free32AL(_pending.record);
    _pending = {};
}

bool FileZip::_AddNonZeroFileEntry_End(bool commit)
{
    if(!_pending.record)
        return false;
    ZipDirectoryRecord& r = *_pending.record;
    if(commit && r.compressed_size <= _pending.reserved)
    {
        ZipLocalHeader header = {ZipLocalHeader::SIGNATURE,
                                 r.version_needed,
                                 r.flags,
                                 r.method,
                                 r.mod_time,
                                 r.mod_date,
                                 r.crc32,
                                 r.compressed_size,
                                 r.uncompressed_size,
                                 r.name_length,
                                 0};
        if(_WriteAt(r.local_header_offset, &header, sizeof(header)))
        {
            // Ownership passes to _entries here; the release that follows reads the final size and
            // clears _pending without freeing the record.
            _Append(_pending.record);
            _ReleasePending(false);
            return true;
        }
        _ReleasePending(true);
        return false;
    }
    _ReleasePending(true);
    // A requested cancel succeeds, while a commit whose data outgrew the reserve fails.
    return !commit;
}

bool FileZip::_AddStored(const rt::String_Ref& name, const void* data, uint32_t size, uint32_t crc,
                         uint16_t method, uint32_t uncompressed_size, os::Timestamp time)
{
    ZipDirectoryRecord* record = _AddNonZeroFileEntry_Begin(name, size, time);
    if(!record)
        return false;
    if(!_WriteAt(uint64_t(record->local_header_offset) + sizeof(ZipLocalHeader) + record->name_length, data,
                 size))
        return _AddNonZeroFileEntry_End(false), false;
    record->crc32 = crc;
    record->method = method;
    record->uncompressed_size = uncompressed_size;
    return _AddNonZeroFileEntry_End(true);
}

bool FileZip::AddFile(const rt::String_Ref& name, const void* data, uint32_t size, os::Timestamp time)
{
    if(size == 0)
        return AddZeroSizedEntry(name, time, ATTRIBUTE_FILE);
    uint32_t crc = ext::ipp::Crc32(data, size, 0);
    if(_method == 8)
    {
        uint64_t room = std::max<uint64_t>(1024, uint64_t(size) * 6 / 5);
        if(_scratch_compressed.SetLength(room))
        {
            uint32_t packed = _details::DeflateRaw(data, size, _scratch_compressed.Begin(), uint32_t(room));
            // Deflated data is kept only when it is smaller; otherwise, or when the buffer can't
            // be had, the data is stored as it is.
            if(packed && packed < size)
                return _AddStored(name, _scratch_compressed.Begin(), packed, crc, 8, size, time);
        }
    }
    return _AddStored(name, data, size, crc, 0, size, time);
}

FileZip::stream_writeonly* FileZip::AddFile(const rt::String_Ref& name, uint32_t size, os::Timestamp time)
{
    // The reservation stays open after the return, so other additions with data fail until
    // _AddNonZeroFileEntry_End closes it. The stream returned is a member of the archive, not the
    // caller's to delete.
    ZipDirectoryRecord* record = _AddNonZeroFileEntry_Begin(name, size, time);
    if(!record)
        return nullptr;
    uint32_t data = record->local_header_offset + uint32_t(sizeof(ZipLocalHeader)) + record->name_length;
    compress_stream* stream = _method == 8 ? static_cast<compress_stream*>(&_write_zlib) : &_write_store;
    stream->Start(data);
    record->method = _method == 8 ? 8 : 0;
    return stream;
}

bool FileZip::AddEntryFrom(const char* path, const rt::String_Ref& name)
{
    int64_t modified = 0;
    if(File::IsDirectory(path))
    {
        File::GetPathTime(path, nullptr, nullptr, &modified);
        return AddZeroSizedEntry(name, modified * 1000, ATTRIBUTE_DIRECTORY);
    }
    File in;
    if(!in.Open(path, File::Normal_Read))
        return false;
    uint64_t size = in.GetLength();
    if(size > 0xFFFFFFFFu)
        return false;
    in.GetFileTime(nullptr, nullptr, &modified);
    if(size == 0)
        return AddZeroSizedEntry(name, modified * 1000, ATTRIBUTE_FILE);
    // A short read fails instead of adding a truncated entry. AddFile packs into the separate
    // _scratch_compressed, so its input in _scratch isn't overwritten.
    return _scratch.SetLength(size) && in.Read(_scratch.Begin(), size) == size &&
           AddFile(name, _scratch.Begin(), uint32_t(size), modified * 1000);
}

bool FileZip::RemoveFile(uint32_t i)
{
    ZipDirectoryRecord& r = *_entries[i].record;
    if(!r.signature)
        return false;
    // Zero marks the entry as removed while it keeps its index. compressed_size then becomes the
    // hole's length: 100 bytes of data with a 5-byte name leave 135.
    r.signature = 0;
    // An entry without data has no local header (offset 0 points at another entry's), so it leaves
    // no hole to reuse.
    if(r.compressed_size)
        r.compressed_size += uint32_t(sizeof(ZipLocalHeader)) + r.name_length;
    _changed = true;
    return true;
}
} // namespace os
