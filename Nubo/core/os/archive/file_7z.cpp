/*
 * Opens a 7z file by letting the parser fill _db through two static callbacks that receive this
 * object as their context: one reads bytes of the file, the other unpacks a folder. Extraction
 * pulls an entry out of its folder through _reader, which keeps its place between calls, and then
 * checks the CRC-32 where one is given. All reading shares the position of _file, so each read
 * seeks first.
 */
#include "Nubo/core/os/archive/file_7z.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/os/archive/checksum_check.h"
#include "Nubo/core/os/codec/utf8.h"

#include <cstring>
#include <vector>

namespace os
{
using _details::SevenZipDatabase;
using _details::SevenZipFile;
using _details::SevenZipFolder;

namespace
{
constexpr uint64_t SIGNATURE_HEADER_SIZE = 32;
// 134774 days of 86400 seconds, from 1601 to 1970.
constexpr int64_t FILETIME_TO_UNIX_SECONDS = 11644473600ll;
} // namespace

bool File7z::Open(const char* path)
{
    Close();
    uint8_t start[SIGNATURE_HEADER_SIZE];
    if(!_file.Open(path, File::Normal_Read) || !_ReadAt(this, 0, start, sizeof(start)) ||
       !_details::ParseSevenZipArchive(start, _file.GetLength(), &_ReadAt, &_DecodeFolder, this, _db))
        return Close(), false;
    _opened = true;
    return true;
}

void File7z::Close()
{
    _db = {};
    _file.Close();
    _opened = false;
    _reader.Close();
}

bool File7z::_ReadAt(void* self, uint64_t offset, void* buffer, uint64_t size)
{
    File& file = static_cast<File7z*>(self)->_file;
    return uint64_t(file.Seek(int64_t(offset))) == offset && file.Read(buffer, size) == size;
}

bool File7z::_DecodeFolder(void* self, const SevenZipDatabase& db, uint32_t index, uint8_t* out,
                           uint64_t want)
{
    // A reader of its own leaves the place of _reader alone.
    _details::SevenZipFolderReader reader;
    return reader.Start(db, index, &_ReadAt, self, static_cast<File7z*>(self)->_dictionary_limit) &&
           reader.Read(out, want);
}

void File7z::GetFilename(uint32_t i, rt::String& name) const
{
    const std::vector<uint16_t>& units = _db.files[i].name;
    uint64_t len = UTF8EncodeLength(units.data(), units.size());
    if(name.SetLength(len))
        UTF8Encode(units.data(), units.size(), name.Begin());
}

uint32_t File7z::FindFile(const rt::String_Ref& name) const
{
    // The copy supplies the closing zero that strlen needs.
    return FindFileRecursive(std::string(name.Begin(), name.GetLength()).c_str(), 0);
}

uint32_t File7z::FindFileRecursive(const char* name, uint32_t start) const
{
    uint64_t len = std::strlen(name);
    std::vector<uint16_t> units(UTF8DecodeLength(name, len));
    UTF8Decode(name, len, units.data());
    for(uint32_t i = start; i < _db.files.size(); i++)
        if(_db.files[i].name == units)
            return i;
    return INVALID_INDEX;
}

int64_t File7z::GetFileTime(uint32_t i) const
{
    const SevenZipFile& f = _db.files[i];
    // Ticks of 100 ns: 116444736010000000 gives 11644473601 seconds, and less the offset 1.
    return f.mtime_defined ? int64_t(f.mtime / 10000000) - FILETIME_TO_UNIX_SECONDS : 0;
}

bool File7z::ExtractFile(uint32_t i, void* buffer)
{
    const SevenZipFile& f = _db.files[i];
    if(!_opened || f.is_directory)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // An empty entry needs no decoder and leaves the buffer untouched.
    if(f.size && !_Extract(f, out))
        return false;
    return !f.crc_defined || _details::ChecksumMatches(ext::ipp::Crc32(out, f.size, 0), f.crc);
}

// The folder is decoded front to back and the reader stays where the entry ended, so entries taken
// in their order cost one pass over the folder; an earlier entry starts the folder again.
bool File7z::_Extract(const SevenZipFile& f, uint8_t* out)
{
    // After an entry of 100 bytes at offset 0 the position is 100: an entry at 100 goes straight
    // on, while asking for the first again finds 100 > 0 and restarts.
    if(_reader.GetFolder() != f.folder || _reader.GetPosition() > f.offset_in_folder)
        if(!_reader.Start(_db, f.folder, &_ReadAt, this, _dictionary_limit))
            return false;
    if(_reader.Skip(f.offset_in_folder - _reader.GetPosition()) && _reader.Read(out, f.size))
        return true;
    // A failed decode leaves no place to go on from.
    _reader.Close();
    return false;
}
} // namespace os
