/*
 * Keeps blobs in a flat file without an index: the writer adds record after record, and the
 * reader's Open walks them header by header to build the table that lookups and reads use. Each
 * header repeats its own offset, which is how the walk tells a real record from damage. Offsets
 * are 32 bits wide, so no record starts past 4 GB.
 */
#include "Nubo/core/os/archive/file_packed.h"

#include <cstring>

namespace os
{
namespace
{
constexpr char MAGIC[4] = {'C', 'K', 'D', 'P'};

#pragma pack(push, 1)
// Written and read as raw memory, so its layout is the file format.
struct RecordHeader
{
    uint64_t id;
    uint32_t header_offset;
    uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(RecordHeader) == 16);
} // namespace

bool FilePacked_Writer::Open(const char* path)
{
    if(!File::Open(path, File::Normal_Write))
        return false;
    if(File::Write(MAGIC, sizeof(MAGIC)) == sizeof(MAGIC))
        return true;
    Close();
    return false;
}

bool FilePacked_Writer::Write(uint64_t id, const void* data, uint32_t length)
{
    // The header can name only a 32-bit start; a record beyond that is refused before anything is
    // written.
    int64_t start = GetCurrentPosition();
    if(start < 0 || uint64_t(start) > 0xFFFFFFFFu)
        return false;
    RecordHeader header = {id, uint32_t(start), length};
    if(File::Write(&header, sizeof(header)) == sizeof(header) &&
       (!length || File::Write(data, length) == length))
        return true;
    SetError();
    Seek(start); // the next record overwrites the broken one
    return false;
}

bool FilePacked_Writer::Copy(FilePacked_Reader& reader, uint64_t value, uint64_t mask)
{
    rt::String data;
    for(uint32_t i = 0; i < reader.GetFileCount(); i++)
    {
        // The value is not masked here: value 0x1234 with mask 0xFF00 matches nothing, while
        // FindFirstFile would search for 0x1200.
        if((reader.GetFileName(i) & mask) != value)
            continue;
        if(!data.SetLength(reader.GetFileSize(i)) || !reader.Read(i, data.Begin()) ||
           !Write(reader.GetFileName(i), data.Begin(), reader.GetFileSize(i)))
            return false;
    }
    return true;
}

bool FilePacked_Reader::Open(const char* path)
{
    Close();
    char magic[4];
    if(!_file.Open(path, File::Normal_Read) || _file.Read(magic, 4) != 4 || std::memcmp(magic, MAGIC, 4) != 0)
        return Close(), false;
    for(uint64_t at = sizeof(MAGIC);;)
    {
        RecordHeader header;
        if(uint64_t(_file.Seek(int64_t(at))) != at || _file.Read(&header, sizeof(header)) != sizeof(header) ||
           header.header_offset != at)
            break;
        // A first record of 10 bytes has its header at 4, its data at 20 and its end at 30, where
        // the next header must name 30.
        uint64_t end = at + sizeof(header) + header.length;
        if(end > 0xFFFFFFFFu || uint64_t(_file.Seek(int64_t(end))) != end)
            break;
        _entries.push_back({header.id, uint32_t(at + sizeof(header)), header.length});
        at = end;
    }
    return true;
}

void FilePacked_Reader::Close()
{
    _file.Close();
    _entries.clear();
    _last_match = INVALID_INDEX;
}

bool FilePacked_Reader::Read(uint32_t i, void* buffer)
{
    const _details::FilePackedEntry& e = _entries[i];
    return _file.Seek(e.offset) == e.offset && _file.Read(buffer, e.length) == e.length;
}

uint32_t FilePacked_Reader::FindFirstFile(uint64_t value, uint64_t mask)
{
    _search_value = value & mask;
    _search_mask = mask;
    _last_match = INVALID_INDEX;
    return FindNextFile();
}

uint32_t FilePacked_Reader::FindNextFile()
{
    // With 3 entries a finished search leaves 3, so the next call starts at 4 and finds nothing.
    for(uint32_t i = _last_match == INVALID_INDEX ? 0 : _last_match + 1; i < _entries.size(); i++)
        if((_entries[i].id & _search_mask) == _search_value)
            return _last_match = i;
    // Stays past the end, so that further calls keep answering none.
    _last_match = uint32_t(_entries.size());
    return INVALID_INDEX;
}

// Of several records with the same id the first wins.
uint32_t FilePacked_Reader::_FindFile(uint64_t id) const
{
    for(uint32_t i = 0; i < _entries.size(); i++)
        if(_entries[i].id == id)
            return i;
    return INVALID_INDEX;
}

bool FilePacked_Reader::Load(uint64_t id, rt::String& out)
{
    uint32_t i = _FindFile(id);
    return i != INVALID_INDEX && out.SetLength(_entries[i].length) && Read(i, out.Begin());
}
} // namespace os
