#pragma once
// os::FileZip: ZIP archives (stored and raw-deflate entries, one disk, no ZIP64, no encryption)
// read and written over any rt::_File. The central directory is read once and searched in memory;
// changes reach the stream as entry data when added and as the central directory at Save/Close.
// Removed entries leave holes that later additions reuse.
//
// Threads: not locked; callers that share an archive serialise their calls.
// On failure: false, null or INVALID_INDEX, and nothing is logged; an entry that fails to extract
// leaves the file it would have replaced as it was.
#include "Nubo/core/os/archive/zip_records.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/timestamp.h"
#include "Nubo/core/rt/string.h"

#include <vector>
#include <zlib.h>

namespace os
{
class FolderHandle;

// Block size of the deflate and inflate streams.
extern uint32_t _StreamBlockSize;

class FileZip
{
public:
    static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFF;
    enum : uint32_t
    {
        ATTRIBUTE_DIRECTORY = 0x10,
        ATTRIBUTE_FILE = 0x20,
    };

    class stream_readonly
    {
    public:
        virtual uint32_t Read(void* buffer, uint32_t size) = 0;

    protected:
        ~stream_readonly() = default;
    };
    class stream_writeonly
    {
    public:
        // 0xFFFFFFFF when the data would pass the size reserved for the entry.
        virtual uint32_t Write(const void* data, uint32_t size) = 0;
        // With commit the entry joins the archive; without, it is cancelled.
        virtual bool Finalize(bool commit) = 0;

    protected:
        ~stream_writeonly() = default;
    };

    FileZip() = default;
    ~FileZip() { Close(); }
    FileZip(const FileZip&) = delete;
    FileZip& operator=(const FileZip&) = delete;

    // A mode beginning with 'w' makes a new archive; File::Normal_Read reads one and
    // File::Normal_ReadWrite changes one. With sort the entries are ordered by name.
    [[nodiscard]] bool Open(const char* path, const char* mode = File::Normal_Read, bool sort = false);
    // The caller keeps owning the stream, which must outlive the archive's use of it.
    [[nodiscard]] bool Open(rt::_File* stream, const char* mode, bool sort = false);
    bool IsOpen() const { return _stream != nullptr; }
    void Close();
    [[nodiscard]] bool Save();

    // New entries are stored (0, the default) or deflated (8).
    void SetCompressionMethod(uint16_t method) { _method = method; }

    uint32_t GetFileCount() const { return uint32_t(_entries.size()); }
    uint32_t FindFile(const rt::String_Ref& name) const;
    // The first entry from start on whose name ends with the text.
    uint32_t FindFileRecursive(const char* name_suffix, uint32_t start = 0) const;
    void ReindexAllEntries();

    rt::String_Ref GetFileName(uint32_t i) const { return _entries[i].name; }
    uint32_t GetFileSize(uint32_t i) const { return _entries[i].record->uncompressed_size; }
    uint32_t GetFileArchivedSize(uint32_t i) const { return _entries[i].record->compressed_size; }
    uint32_t GetFileAttribute(uint32_t i) const { return _entries[i].record->external_attributes; }
    uint32_t GetFileLocalHeaderOffset(uint32_t i) const { return _entries[i].record->local_header_offset; }
    // Kept: callers know this getter by both names.
    uint32_t GetLocalFileHeaderOffset(uint32_t i) const { return GetFileLocalHeaderOffset(i); }
    os::Timestamp GetFileTime(uint32_t i) const;
    bool IsFileExtractable(uint32_t i) const;
    bool IsFileRemoved(uint32_t i) const { return _entries[i].record->signature == 0; }

    // The buffer holds at least GetFileSize(i) bytes; true when the data's CRC-32 matches.
    [[nodiscard]] bool ExtractFile(uint32_t i, void* buffer);
    // A stream positioned at the entry's data; a new call ends the previous stream of its kind.
    stream_readonly* ExtractFile(uint32_t i);
    // The entry's data is streamed into a temporary file beside the path, which replaces the path
    // only when the whole entry checks out; a failed entry leaves an existing file as it was.
    [[nodiscard]] bool ExtractEntryTo(uint32_t i, const char* path, bool skip_unchanged = false);
    // Entries below prefix/ (all without prefix) into folder (made when missing), with the folders
    // their names hold. Names that would leave the folder (absolute, "..", NUL) fail like any
    // entry that can't be extracted, and so does a name leading through a symbolic link that is
    // already in the folder.
    [[nodiscard]] bool ExtractAllEntriesTo(const char* prefix, const char* folder, bool recursive = true,
                                           bool skip_unchanged = false);

    [[nodiscard]] bool AddFile(const rt::String_Ref& name, const void* data, uint32_t size,
                               os::Timestamp time);
    [[nodiscard]] bool AddFile(const char* name, const void* data, uint32_t size, os::Timestamp time)
    {
        return AddFile(rt::String_Ref(name), data, size, time);
    }
    // An entry of at most size bytes written through the stream; null when it can't be started.
    stream_writeonly* AddFile(const rt::String_Ref& name, uint32_t size, os::Timestamp time);
    [[nodiscard]] bool AddZeroSizedEntry(const rt::String_Ref& name, os::Timestamp time, uint32_t attributes);
    [[nodiscard]] bool AddZeroSizedEntry(const char* name, os::Timestamp time, uint32_t attributes)
    {
        return AddZeroSizedEntry(rt::String_Ref(name), time, attributes);
    }
    [[nodiscard]] bool AddEntryFrom(const char* path, const rt::String_Ref& name);
    [[nodiscard]] bool RemoveFile(uint32_t i);

    _details::ZipDirectoryRecord* _AddNonZeroFileEntry_Begin(const rt::String_Ref& name, uint32_t reserve,
                                                             os::Timestamp time);
    bool _AddNonZeroFileEntry_End(bool commit);
    static void _crc_checksum(const void* data, uint32_t size, uint32_t& crc);

private:
    struct FileEntryPtr
    {
        rt::String_Ref name; // ordered by the framework's text order
        _details::ZipDirectoryRecord* record;
        bool owned; // an added entry's record is a block of its own
    };
    struct PendingAddition
    {
        _details::ZipDirectoryRecord* record = nullptr;
        _details::ZipDirectoryRecord* hole = nullptr; // the removed entry whose space it uses
        uint32_t taken = 0;
        uint32_t write_position_before = 0;
        uint32_t reserved = 0;
    };

    class decompress_stream : public stream_readonly
    {
    protected:
        FileZip* _zip;
        uint32_t _size = 0, _delivered = 0, _offset = 0, _expected_crc = 0, _crc = 0;
        explicit decompress_stream(FileZip* zip) : _zip(zip) {}
        void Start(uint32_t offset, const _details::ZipDirectoryRecord& record);
        // Runs the CRC over what was produced; false when the entry ended with the wrong CRC.
        bool Account(const void* data, uint32_t size);
        friend class FileZip;
    };
    class decompress_store : public decompress_stream
    {
    public:
        explicit decompress_store(FileZip* zip) : decompress_stream(zip) {}
        uint32_t Read(void* buffer, uint32_t size) override;
    };
    class decompress_zlib : public decompress_stream
    {
    public:
        explicit decompress_zlib(FileZip* zip) : decompress_stream(zip) {}
        ~decompress_zlib() { End(); }
        uint32_t Read(void* buffer, uint32_t size) override;
        void Start(uint32_t offset, const _details::ZipDirectoryRecord& record);
        void End();

    private:
        uint32_t _compressed_size = 0, _consumed = 0;
        z_stream _z = {};
        bool _started = false;
        std::vector<uint8_t> _block;
    };
    class compress_stream : public stream_writeonly
    {
    public:
        bool Finalize(bool commit) override;

    protected:
        FileZip* _zip;
        uint32_t _written = 0, _input = 0, _offset = 0, _crc = 0;
        bool _failed = false;
        explicit compress_stream(FileZip* zip) : _zip(zip) {}
        void Start(uint32_t offset) { _written = 0, _input = 0, _offset = offset, _crc = 0, _failed = false; }
        // Writes stream output after what was written; false past the reserve or on a short write.
        bool Put(const void* data, uint32_t size);
        friend class FileZip;
    };
    class compress_store : public compress_stream
    {
    public:
        explicit compress_store(FileZip* zip) : compress_stream(zip) {}
        uint32_t Write(const void* data, uint32_t size) override;
    };
    class compress_zlib : public compress_stream
    {
    public:
        explicit compress_zlib(FileZip* zip) : compress_stream(zip) {}
        ~compress_zlib() { End(); }
        uint32_t Write(const void* data, uint32_t size) override;
        bool Finalize(bool commit) override;
        void End();

    private:
        // Deflates what the stream holds with the flush mode and writes the output.
        bool Pump(int flush);
        z_stream _z = {};
        bool _started = false;
        std::vector<uint8_t> _block;
    };

    bool _OpenStream(rt::_File* stream, const char* mode, bool sort);
    bool _ReadDirectory(uint64_t offset, uint32_t size, uint32_t count);
    bool _EntriesOverlap() const;
    bool _ReadAt(uint64_t offset, void* buffer, uint64_t size);
    bool _WriteAt(uint64_t offset, const void* data, uint64_t size);
    // Offset of the entry's data after its local header, or 0 when the header is unreadable.
    uint32_t _DataOffset(uint32_t i, _details::ZipLocalHeader& header);
    bool _NameAndCountFit(const rt::String_Ref& name) const;
    _details::ZipDirectoryRecord* _NewRecord(const rt::String_Ref& name, bool directory_slash);
    void _Append(_details::ZipDirectoryRecord* record);
    void _ReleasePending(bool give_back_all);
    bool _IsSameFileContent(uint32_t i, const FolderHandle& folder, const std::string& name);
    // Streams the entry into a file that replaces `name` in the folder once the data checks out.
    bool _ExtractEntryInto(uint32_t i, const FolderHandle& folder, const std::string& name,
                           bool skip_unchanged);
    bool _ExtractBelow(uint32_t i, const FolderHandle& root, const rt::String_Ref& name, bool skip_unchanged);
    bool _AddStored(const rt::String_Ref& name, const void* data, uint32_t size, uint32_t crc,
                    uint16_t method, uint32_t uncompressed_size, os::Timestamp time);

    rt::String _scratch;
    rt::String _scratch_compressed; // deflate data on its way into or out of the scratch buffer
    File _own_file;
    std::vector<uint8_t> _directory;
    rt::_File* _stream = nullptr;
    uint16_t _method = 0;
    bool _indexed = false;
    rt::String _comment;
    uint32_t _write_position = 0;
    bool _changed = false;
    std::vector<FileEntryPtr> _entries;
    PendingAddition _pending;
    decompress_store _read_store{this};
    decompress_zlib _read_zlib{this};
    compress_store _write_store{this};
    compress_zlib _write_zlib{this};
};
} // namespace os
