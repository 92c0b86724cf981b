#pragma once
// os::File: a buffered file with 64-bit offsets behind the rt::_File stream, plus the static helpers
// every module uses on paths. Paths are UTF-8; where a path is cut into parts both '/' and '\' are
// separators. Nothing here logs or throws: failures answer false, 0 or an empty result.
#include "Nubo/core/rt/file_stream.h"
#include "Nubo/core/rt/string.h"

#include <cstdio>
#include <sys/stat.h>

namespace os
{
using _stat64 = struct ::stat;

class File : public rt::_File
{
    bool _locked = false;
    bool _error = false;
    rt::String _path;
    FILE* _fp = nullptr;

public:
    static constexpr const char* Normal_Read = "rb";
    static constexpr const char* Normal_Write = "wb+";
    // Read and write an existing file; a missing one is created first.
    static constexpr const char* Normal_ReadWrite = "rb+";
    static constexpr const char* Normal_Append = "ab+";

    File() = default;
    File(const char* path, const char* mode = Normal_Read, bool create_parents = false)
    {
        Open(path, mode, create_parents);
    }
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An open file is closed first.
    bool Open(const char* path, const char* mode = Normal_Read, bool create_parents = false);
    bool IsOpen() const { return _fp != nullptr; }
    void Close();

    uint64_t Read(void* buffer, uint64_t size) override;
    uint64_t Write(const void* data, uint64_t size) override;
    int64_t Seek(int64_t offset, uint32_t origin = Seek_Begin) override;
    // The size the file system reports; bytes still buffered count only after Flush.
    uint64_t GetLength() const override;
    uint64_t GetFileSize() const { return GetLength(); }
    void SeekToBegin() { Seek(0, Seek_Begin); }
    void SeekToEnd() { Seek(0, Seek_End); }
    int64_t GetCurrentPosition() const;
    bool IsEOF() const;
    void Flush();
    bool Truncate(uint64_t length);
    bool Preallocate(uint64_t length) { return Truncate(length); }
    // An exclusive advisory lock on the whole file, between processes and separate opens.
    bool Lock(bool no_wait = false);
    void Unlock();
    // Status-change, access and modification times in seconds since 1970.
    bool GetFileTime(int64_t* changed, int64_t* accessed = nullptr, int64_t* modified = nullptr) const;
    // A time of 0 stays unchanged.
    bool SetFileTime(int64_t accessed, int64_t modified) const;
    bool _GetFileStat(_stat64& st) const;

    bool HasError() const { return _error; }
    void SetError() { _error = true; }
    const rt::String& GetFilename() const { return _path; }
    int GetFileDescriptor() const;

    static bool IsExist(const char* path);
    static bool IsDirectory(const char* path);
    static bool IsFile(const char* path);
    static uint64_t GetFileSize(const char* path);
    static bool _GetFileStat(const char* path, _stat64& st);
    static bool GetFileTime(const char* path, int64_t* changed, int64_t* accessed, int64_t* modified);
    static bool GetPathTime(const char* path, int64_t* changed, int64_t* accessed, int64_t* modified)
    {
        return GetFileTime(path, changed, accessed, modified);
    }
    static bool SetPathTime(const char* path, int64_t accessed, int64_t modified);

    static bool Rename(const char* from, const char* to);
    // Without overwrite an existing target is refused.
    static bool MoveFile(const char* from, const char* to, bool overwrite = true);
    // With wipe, a regular file's content is overwritten with one pass of zeros first.
    static bool Remove(const char* path, bool wipe = false);
    static bool RemoveDirectory(const char* path);
    static bool CreateDirectory(const char* path);
    static bool CreateDirectories(const char* path, bool parents_only = true);
    static bool RemovePath(const rt::String_Ref& path);
    static bool CopyPath(const rt::String_Ref& dest, const rt::String_Ref& src, uint32_t flags = 0);

    static bool LoadBinary(const char* path, rt::String& out, uint32_t max_age = 0xFFFFFFFF);
    // Decodes a UTF-16LE signature to UTF-8 and drops a UTF-8 signature.
    static bool LoadText(const char* path, rt::String& out, uint32_t max_age = 0xFFFFFFFF);
    static bool SaveBinary(const char* path, const rt::String_Ref& data);
    static bool SaveText(const char* path, const rt::String_Ref& text, bool signature = false,
                         bool append = false);

    // out may be the string holding path.
    static void ResolveRelativePath(const char* path, rt::String& out);
    // A numbered name photo_(N).jpg beside an existing path; false when the path is free.
    static bool ProbeAvailableFilename(const char* path, rt::String& out);
    static void GetCurrentDirectory(rt::String& out);
    static bool SetCurrentDirectory(const char* path);
};

// Makes a directory (created when missing) the current one while the scope lives.
class CurrentDirectoryScope
{
    rt::String _previous;

public:
    explicit CurrentDirectoryScope(const char* path);
    ~CurrentDirectoryScope();
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;
};

// The home directory + "/Library/" + name, created when missing.
void GetAppSandbox(rt::String& out, const char* name);
bool SetAppSandboxAsCurrentDirectory(const char* name);
// Free bytes on the volume holding path; total, when asked, receives the volume's size.
uint64_t GetFreeDiskSpace(const char* path, uint64_t* total = nullptr);
} // namespace os
