#pragma once
// os::File7z: 7z archives, read. Headers (plain or packed) are parsed into tables; entry data is
// decoded per folder with xz's raw decoders (LZMA, LZMA2) or copied (stored), and every entry that
// carries a CRC-32 is checked. Names are answered as UTF-8, times as seconds since 1970.
//
// Threads: not locked, and extraction moves a shared decoder; callers that share an archive
// serialise their calls.
// On failure: Open and ExtractFile answer false, lookups INVALID_INDEX; nothing is logged. Sizes
// and dictionaries the archive names are checked before anything is allocated for them.
#include "Nubo/core/os/archive/sevenzip_database.h"
#include "Nubo/core/os/archive/sevenzip_folder_reader.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/string.h"

namespace os
{
class File7z
{
public:
    static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFF;
    static constexpr uint64_t DEFAULT_DICTIONARY_LIMIT = 256ull << 20;

    File7z() = default;
    ~File7z() { Close(); }
    File7z(const File7z&) = delete;
    File7z& operator=(const File7z&) = delete;

    // Folders whose LZMA dictionary, cut to what they unpack to, is larger are refused: the
    // dictionary size comes from the archive. Set before Open (packed headers are folders too).
    void SetDictionaryLimit(uint64_t bytes) { _dictionary_limit = bytes; }
    [[nodiscard]] bool Open(const char* path);
    void Close();

    uint32_t GetFileCount() const { return uint32_t(_db.files.size()); }
    void GetFilename(uint32_t i, rt::String& name) const;
    uint32_t FindFile(const rt::String_Ref& name) const;
    uint32_t FindFileRecursive(const char* name, uint32_t start = 0) const;
    uint32_t GetFileAttribute(uint32_t i) const
    {
        return _db.files[i].attributes_defined ? _db.files[i].attributes : 0;
    }
    bool IsDirectory(uint32_t i) const { return _db.files[i].is_directory; }
    bool IsFileExtractable(uint32_t i) const { return !IsDirectory(i); }
    uint64_t GetFileSize(uint32_t i) const { return _db.files[i].size; }
    uint64_t GetFileArchivedSize(uint32_t) const { return 0; }
    int64_t GetFileTime(uint32_t i) const;
    // The buffer holds at least GetFileSize(i) bytes; false when the entry does not decode or its
    // CRC-32 differs.
    [[nodiscard]] bool ExtractFile(uint32_t i, void* buffer);

private:
    static bool _ReadAt(void* self, uint64_t offset, void* buffer, uint64_t size);
    static bool _DecodeFolder(void* self, const _details::SevenZipDatabase& db, uint32_t folder, uint8_t* out,
                              uint64_t want);
    bool _Extract(const _details::SevenZipFile& f, uint8_t* out);

    File _file;
    _details::SevenZipDatabase _db;
    bool _opened = false;
    uint64_t _dictionary_limit = DEFAULT_DICTIONARY_LIMIT;
    _details::SevenZipFolderReader _reader;
};
} // namespace os
