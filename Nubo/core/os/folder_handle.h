#pragma once
// Writing below a folder that may hold names planted by someone else (an archive being unpacked
// into it): os::FolderHandle opens sub-folders one level at a time and never follows a symbolic
// link, and os::ReplacingFile writes a temporary file beside its target and puts it in place only
// when committed, so a failed write leaves the old file as it was.
//
// Threads: one object per thread. On failure: false; nothing is left half written.
#include <cstdint>
#include <string>

namespace os
{
class FolderHandle
{
public:
    FolderHandle() = default;
    ~FolderHandle() { Close(); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The caller's own folder: links on the way to it are followed.
    bool Open(const char* path);
    // The sub-folder `name` of this one, made when missing with create; false for a symbolic link
    // or anything else that is not a folder.
    bool OpenChild(const std::string& name, bool create, FolderHandle& child) const;
    void Close();
    int GetDescriptor() const { return _fd; }

private:
    int _fd = -1;
};

class ReplacingFile
{
public:
    ReplacingFile() = default;
    ~ReplacingFile() { Cancel(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Starts a temporary file in the folder that will take `name`'s place; the folder stays open
    // until Commit or Cancel.
    bool Create(const FolderHandle& folder, const std::string& name);
    bool Write(const void* data, uint64_t size);
    // Puts the file in place of `name` (a symbolic link there is replaced, not followed).
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Cancel();

private:
    int _folder = -1, _fd = -1;
    std::string _temp, _name;
};
} // namespace os
