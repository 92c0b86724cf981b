#include "qmx_vyra/src/base/durable_file.h"

#include "qmx_vyra/src/base/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace osn
{
namespace
{
// Flushes the folder that holds path, so a rename in it survives a power cut.
bool SyncFolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
} // namespace

bool ReplaceFileDurably(const std::string& path, const void* data, uint64_t len, const char* temp_suffix)
{
    std::string temp = path + temp_suffix;
    // What an interrupted run left is dropped, be it a file or a link planted in its place.
    if(unlink(temp.c_str()) != 0 && errno != ENOENT)
        return false;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if(fd < 0)
        return false;
    bool written = WriteAllBytes(fd, data, len) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if(!written || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        unlink(temp.c_str());
        return false;
    }
    // The new file is in place; a folder that cannot be flushed only weakens what a power cut keeps.
    (void)SyncFolderOf(path);
    return true;
}
} // namespace osn
