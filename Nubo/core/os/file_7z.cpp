/*
 * Reads 7z archives with liblzma: Open fills _db with the archive's directory, and ExtractFile
 * decodes one file into a caller buffer and checks its CRC. The parser receives _ReadAt and
 * _DecodeFolder as callbacks with this object as their context, and extraction goes through
 * _DecodeFolder again. Files in a folder share one packed stream, so reaching a later file means
 * decoding what precedes it; _cache keeps the decoded start of one folder for that. Extraction
 * moves the position of _file and may refill _cache, so calls on one object must not overlap.
 */
#include "Nubo/core/os/file_7z.h"

#include "Nubo/core/ext/ipp/crc32.h"
#include "Nubo/core/os/utf8.h"

#include <cstring>
#include <lzma.h>
#include <vector>

namespace os
{
using _details::SevenZipDatabase;
using _details::SevenZipFile;
using _details::SevenZipFolder;

namespace
{
constexpr uint64_t SIGNATURE_HEADER_SIZE = 32;
constexpr uint64_t READ_CHUNK = 1 << 16;
// Seconds from the start of 1601, where FILETIME counts from, to the start of 1970.
constexpr int64_t FILETIME_TO_UNIX_SECONDS = 11644473600ll;
const std::vector<uint8_t> METHOD_COPY = {0x00};
const std::vector<uint8_t> METHOD_LZMA = {0x03, 0x01, 0x01};
const std::vector<uint8_t> METHOD_LZMA2 = {0x21};

// The raw xz filter for a coder; false when the method is not one we decode.
bool RawFilter(const _details::SevenZipCoder& coder, lzma_filter& filter)
{
    if(coder.method == METHOD_LZMA)
        filter.id = LZMA_FILTER_LZMA1;
    else if(coder.method == METHOD_LZMA2)
        filter.id = LZMA_FILTER_LZMA2;
    else
        return false;
    // lzma_properties_decode allocates the options, and on success the caller owns them;
    // DecodeLzma frees them.
    filter.options = nullptr;
    return lzma_properties_decode(&filter, nullptr, coder.properties.data(), coder.properties.size()) ==
           LZMA_OK;
}

// Feeds the pack stream through the decoder until want bytes came out; the decoder's result is
// consulted at every step, so damaged data fails instead of giving short output.
bool DecodeLzma(File& file, uint64_t offset, uint64_t packed, lzma_filter filter, uint8_t* out, uint64_t want)
{
    // liblzma reads filters up to the LZMA_VLI_UNKNOWN entry. A raw stream has no header of its
    // own, so the filter must come from the coder's properties.
    lzma_filter chain[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&z, chain);
    // Freed before ret is tested, so that both outcomes release the options.
    free(filter.options);
    if(ret != LZMA_OK)
        return false;
    std::vector<uint8_t> chunk(READ_CHUNK);
    z.next_out = out;
    z.avail_out = want;
    while(z.avail_out && ret == LZMA_OK)
    {
        if(z.avail_in == 0 && packed)
        {
            uint64_t n = packed < chunk.size() ? packed : chunk.size();
            // Seeks for each chunk instead of relying on the stream's position. A failed read
            // leaves output missing, which the final test reports as false.
            if(uint64_t(file.Seek(int64_t(offset))) != offset || file.Read(chunk.data(), n) != n)
                break;
            offset += n, packed -= n;
            z.next_in = chunk.data();
            z.avail_in = n;
        }
        // LZMA_FINISH says that no input will follow. If the stream stops early, lzma_code can
        // make no progress and soon answers LZMA_BUF_ERROR, which ends the loop.
        ret = lzma_code(&z, packed || z.avail_in ? LZMA_RUN : LZMA_FINISH);
    }
    // LZMA_OK is accepted too, because want may be only the first part of a folder and the output
    // is then full before the stream ends.
    bool complete = z.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
    lzma_end(&z);
    return complete;
}
} // namespace

bool File7z::Open(const char* path)
{
    Close();
    uint8_t start[SIGNATURE_HEADER_SIZE];
    // Each step needs the one before it, and a failure in any of them leaves the object closed and
    // empty.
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
    _cached_folder = INVALID_INDEX;
    _cache.SetLength(0);
}

bool File7z::_ReadAt(void* self, uint64_t offset, void* buffer, uint64_t size)
{
    File& file = static_cast<File7z*>(self)->_file;
    return uint64_t(file.Seek(int64_t(offset))) == offset && file.Read(buffer, size) == size;
}

bool File7z::_DecodeFolder(void* self, const SevenZipDatabase& db, uint32_t index, uint8_t* out,
                           uint64_t want)
{
    const SevenZipFolder& folder = db.folders[index];
    if(folder.coders.size() != 1 || folder.pack_streams != 1 || want > folder.unpack_size)
        return false; // coder chains (filters such as BCJ) are not supported
    File& file = static_cast<File7z*>(self)->_file;
    uint64_t offset = db.pack_offsets[folder.first_pack_stream],
             packed = db.pack_sizes[folder.first_pack_stream];
    const _details::SevenZipCoder& coder = folder.coders[0];
    // Stored data needs no decoder: the first want bytes of the pack stream are the output.
    if(coder.method == METHOD_COPY)
        return want <= packed && _ReadAt(self, offset, out, want);
    lzma_filter filter;
    return RawFilter(coder, filter) && DecodeLzma(file, offset, packed, filter, out, want);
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
    // The copy supplies the terminating NUL that a String_Ref need not have; a name with a NUL
    // inside is cut there.
    return FindFileRecursive(std::string(name.Begin(), name.GetLength()).c_str(), 0);
}

// A linear scan for an exact, case-sensitive match of the whole stored name in UTF-16. To find a
// further entry of the same name, pass the last result plus 1 as start.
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
    // mtime counts steps of 100 ns, hence the division by 10000000. An undefined time answers 0,
    // which File::SetFileTime takes as unchanged.
    return f.mtime_defined ? int64_t(f.mtime / 10000000) - FILETIME_TO_UNIX_SECONDS : 0;
}

bool File7z::ExtractFile(uint32_t i, void* buffer)
{
    const SevenZipFile& f = _db.files[i];
    if(!_opened || f.is_directory)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // An empty file has nothing to decode and goes straight to the checksum.
    if(f.size && !_Extract(f, out))
        return false;
    // On a mismatch the answer is false, but buffer has already been filled.
    return !f.crc_defined || ext::ipp::Crc32(out, f.size, 0) == f.crc;
}

bool File7z::_Extract(const SevenZipFile& f, uint8_t* out)
{
    // With files of 100, 50 and 30 bytes in a folder, the third starts at 150 and needs 180
    // decoded bytes. The second can then be copied from the cache; asked for first, it would cache
    // only 150 bytes, and the third would decode the folder again.
    uint64_t end = f.offset_in_folder + f.size;
    if(f.folder == _cached_folder && _cache.GetLength() >= end)
    {
        std::memcpy(out, _cache.Begin() + f.offset_in_folder, f.size);
        return true;
    }
    // The first file of a folder has nothing before it, so it is decoded straight into the
    // caller's buffer and the cache keeps what it holds.
    if(f.offset_in_folder == 0)
        return _DecodeFolder(this, _db, f.folder, out, f.size);
    // Cleared before _cache is overwritten, so that a failed decode cannot leave the old index
    // pointing at damaged content.
    _cached_folder = INVALID_INDEX;
    if(!_cache.SetLength(end) ||
       !_DecodeFolder(this, _db, f.folder, reinterpret_cast<uint8_t*>(_cache.Begin()), end))
    {
        _cache.SetLength(0);
        return false;
    }
    _cached_folder = f.folder;
    std::memcpy(out, _cache.Begin() + f.offset_in_folder, f.size);
    return true;
}
} // namespace os
