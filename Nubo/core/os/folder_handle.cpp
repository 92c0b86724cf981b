/*
 * Works through directory descriptors with openat, mkdirat and renameat, so each name is looked up
 * in the folder already held open and not along a full path. A ReplacingFile goes through Create,
 * Write and Commit; Cancel undoes an unfinished one, also from the destructor. It borrows the
 * folder's descriptor without owning it.
 */
#include "Nubo/core/os/folder_handle.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os
{
namespace
{
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int TEMP_ATTEMPTS = 100;

std::atomic<uint32_t> g_temp_counter{0};
} // namespace

bool FolderHandle::Open(const char* path)
{
    Close();
    _fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return _fd >= 0;
}

bool FolderHandle::OpenChild(const std::string& name, bool create, FolderHandle& child) const
{
    child.Close();
    child._fd = openat(_fd, name.c_str(), FOLDER_FLAGS);
    if(child._fd < 0 && errno == ENOENT && create)
    {
        // EEXIST is accepted because another process may have made the name meanwhile; the second
        // openat decides whether it is a real folder.
        if(mkdirat(_fd, name.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        child._fd = openat(_fd, name.c_str(), FOLDER_FLAGS);
    }
    return child._fd >= 0;
}

void FolderHandle::Close()
{
    if(_fd >= 0)
        close(_fd);
    _fd = -1;
}

bool ReplacingFile::Create(const FolderHandle& folder, const std::string& name)
{
    Cancel();
    char temp[64];
    // O_EXCL fails on a name already taken, and the next counter value is tried, as in
    // ".partial-1234-0" and then "-1".
    for(int attempt = 0; attempt < TEMP_ATTEMPTS && _fd < 0; attempt++)
    {
        std::snprintf(temp, sizeof(temp), ".partial-%d-%u", int(getpid()), g_temp_counter++);
        _fd =
            openat(folder.GetDescriptor(), temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if(_fd < 0 && errno != EEXIST)
            return false;
    }
    if(_fd < 0)
        return false;
    _folder = folder.GetDescriptor();
    // Recorded only after success, so Cancel does not unlink a file that this object did not
    // create.
    _temp = temp;
    _name = name;
    return true;
}

bool ReplacingFile::Write(const void* data, uint64_t size)
{
    const char* p = static_cast<const char*>(data);
    while(size)
    {
        ssize_t n = write(_fd, p, size);
        if(n < 0 && errno == EINTR)
            continue;
        if(n <= 0)
            return false;
        p += n;
        size -= uint64_t(n);
    }
    return true;
}

bool ReplacingFile::Commit()
{
    if(_fd < 0)
        return false;
    // close can report a late write error, so it comes before the rename.
    bool written = close(_fd) == 0;
    _fd = -1;
    if(!written || renameat(_folder, _temp.c_str(), _folder, _name.c_str()) != 0)
        return Cancel(), false;
    _temp.clear();
    return true;
}

void ReplacingFile::Cancel()
{
    if(_fd >= 0)
        close(_fd);
    _fd = -1;
    if(!_temp.empty())
        unlinkat(_folder, _temp.c_str(), 0);
    _temp.clear();
}
} // namespace os
