/*
 * Wraps a stdio stream as a File object and adds path helpers that go straight to POSIX calls.
 * Open sets _fp and the absolute name; reading, writing, seeking and locking then work on _fp
 * until Close clears it, and a short transfer sets _error until the next Open. The static helpers
 * build on each other: loading and saving use a temporary File, moving falls back from a rename to
 * a chunked copy, and path resolution asks the file system before it falls back to cutting text.
 * The current directory they read and change belongs to the whole process.
 */
#include "Nubo/core/os/file.h"

#include "Nubo/core/os/codec/utf8.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace os
{
namespace
{
constexpr uint8_t UTF8_SIGNATURE[3] = {0xEF, 0xBB, 0xBF};
constexpr uint64_t MOVE_CHUNK = 2 * 1024 * 1024;
constexpr uint64_t WIPE_CHUNK = 65536;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }
bool IsEmptyPath(const char* path) { return !path || !*path; }

// Index of the last '/' or '\', npos when there is none.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Empty when getcwd fails, which includes a directory whose path does not fit the buffer with its
// NUL.
std::string RawCurrentDirectory()
{
    char buf[1024];
    return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

// Drops ".", empty parts and what ".." cancels; parts are cut at '/' and '\' only, so quotes in
// names are ordinary characters.
std::string NormalisePath(const std::string& absolute)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    // The bound is inclusive because begin may equal the size after a trailing separator; that
    // last part is empty and gets dropped. "/a/./b/../c/" leaves the parts a and c and becomes
    // "/a/c/".
    while(begin <= absolute.size())
    {
        size_t end = absolute.find_first_of("/\\", begin);
        if(end == std::string::npos)
            end = absolute.size();
        std::string part = absolute.substr(begin, end - begin);
        if(part == "..")
        {
            // At the root ".." has nothing to cancel and is ignored, so "/../a" becomes "/a".
            if(!parts.empty())
                parts.pop_back();
        }
        else if(!part.empty() && part != "." && parts.size() < 1024)
            parts.push_back(std::move(part));
        begin = end + 1;
    }
    std::string out;
    for(const std::string& part : parts)
        out += "/" + part;
    // A trailing separator survives, and a path with no parts left becomes "/".
    if(out.empty() || (!absolute.empty() && IsSeparator(absolute.back())))
        out += '/';
    return out;
}

void Assign(rt::String& out, const std::string& text) { out = rt::String_Ref(text); }

// Writes all bytes; false on the first short write.
bool WriteWhole(File& file, const void* data, uint64_t size) { return file.Write(data, size) == size; }

// Copies from into to (already open) in chunks through one buffer.
bool CopyContent(File& from, File& to, uint64_t chunk)
{
    // The buffer is no larger than the file and at least one byte: a 5 MiB file moved with
    // MOVE_CHUNK goes as 2, 2 and 1 MiB through a 2 MiB buffer, an empty one skips the loop.
    std::vector<char> buf(size_t(std::min<uint64_t>(chunk, std::max<uint64_t>(from.GetLength(), 1))));
    for(uint64_t left = from.GetLength(); left;)
    {
        uint64_t n = std::min<uint64_t>(left, buf.size());
        if(from.Read(buf.data(), n) != n || to.Write(buf.data(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// A path that names nothing, in a folder that exists.
bool IsMissingInExistingFolder(const char* path)
{
    // lstat does not follow links, so a dangling symbolic link counts as present. ENOENT is also
    // the answer for a missing folder, which is why the folder is looked at separately.
    struct stat st;
    if(lstat(path, &st) == 0 || errno != ENOENT)
        return false;
    std::string folder = path;
    size_t slash = LastSeparator(folder);
    // "a/b" gives "a", "b" gives "." and "/b" keeps its slash and gives "/".
    folder = slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1);
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One pass of zeros over a regular file, never through a symbolic link; a short write ends it.
void WipeRegularFile(const char* path)
{
    struct stat st;
    // Tested before opening, because opening a pipe for writing could block until a reader turns
    // up.
    if(lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if(fd < 0)
        return;
    // The path may name something else by the time it is opened, so type and size are taken again
    // from the descriptor.
    if(fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        uint64_t size = uint64_t(st.st_size);
        std::vector<char> zeros(size_t(std::min(size, WIPE_CHUNK)), 0);
        for(uint64_t written = 0; written < size;)
        {
            size_t n = size_t(std::min<uint64_t>(size - written, zeros.size()));
            ssize_t done = write(fd, zeros.data(), n);
            if(done <= 0 || size_t(done) != n)
                break;
            written += n;
        }
        // Forces the zeros out to the device while the file still has a name; once it is removed,
        // the system may drop pages it has not written yet.
        fsync(fd);
    }
    close(fd);
}
} // namespace

// Answers true only with a usable stream. Closing comes first, so a failed Open leaves the object
// closed even if another file was open before.
bool File::Open(const char* path, const char* mode, bool create_parents)
{
    Close();
    _error = false;
    if(IsEmptyPath(path))
        return false;
    // The result is not needed: if the folder is still missing, fopen fails below.
    if(create_parents)
        CreateDirectories(path, true);
    _fp = std::fopen(path, mode);
    // "rb+" does not create files, so a missing one is made with Normal_Write and then opened
    // again in the mode asked for. The inner Open has a different mode and cannot recurse further.
    if(!_fp && std::strcmp(mode, Normal_ReadWrite) == 0)
    {
        File creator;
        if(creator.Open(path, Normal_Write, create_parents))
        {
            creator.Close();
            _fp = std::fopen(path, mode);
        }
    }
    if(!_fp)
        return false;
    // Resolved after opening, when the file exists and realpath can follow its links. Being
    // absolute, the name stays right when the current directory changes later.
    ResolveRelativePath(path, _path);
    return true;
}

// May be called repeatedly. _error and _path keep their values, so both can still be asked after
// closing.
void File::Close()
{
    if(!_fp)
        return;
    if(_locked)
        Unlock();
    std::fclose(_fp);
    _fp = nullptr;
}

uint64_t File::Read(void* buffer, uint64_t size)
{
    if(size == 0) // an empty text's buffer may be null, which fread must not see
        return 0;
    uint64_t n = std::fread(buffer, 1, size, _fp);
    // Reaching the end counts as well: asking for 100 bytes with 40 left answers 40 and sets
    // _error.
    if(n < size)
        _error = true;
    return n;
}

uint64_t File::Write(const void* data, uint64_t size)
{
    if(size == 0) // an empty text's buffer may be null, which fwrite must not see
        return 0;
    uint64_t n = std::fwrite(data, 1, size, _fp);
    if(n < size)
        _error = true;
    return n;
}

// Answers the position reached, which is how a caller notices a failed seek. On a stream open for
// both directions, C also requires a seek or a flush between writing and reading.
int64_t File::Seek(int64_t offset, uint32_t origin)
{
    // An origin that is neither Seek_End nor Seek_Current counts from the beginning.
    int whence = origin == Seek_End ? SEEK_END : (origin == Seek_Current ? SEEK_CUR : SEEK_SET);
    fseeko(_fp, off_t(offset), whence);
    return GetCurrentPosition();
}

uint64_t File::GetLength() const
{
    _stat64 st;
    return _GetFileStat(st) ? uint64_t(st.st_size) : 0;
}

// Needs an open file, as do the other stream calls here that pass _fp on without testing it.
int64_t File::GetCurrentPosition() const { return int64_t(ftello(_fp)); }
// Turns true only after a read has tried to go past the end; reading exactly the remaining bytes
// leaves it false.
bool File::IsEOF() const { return std::feof(_fp) != 0; }
void File::Flush() { std::fflush(_fp); }
int File::GetFileDescriptor() const { return _fp ? fileno(_fp) : -1; }

bool File::Truncate(uint64_t length)
{
    // Bytes still in the stream buffer would otherwise be written after the cut and could make the
    // file longer again. A length beyond the present end extends the file, which Preallocate
    // relies on.
    std::fflush(_fp);
    return ftruncate(fileno(_fp), off_t(length)) == 0;
}

bool File::Lock(bool no_wait)
{
    // Without no_wait this blocks until the other holder lets go; with it, a lock held elsewhere
    // answers false at once.
    if(flock(fileno(_fp), LOCK_EX | (no_wait ? LOCK_NB : 0)) != 0)
        return false;
    _locked = true;
    return true;
}

void File::Unlock()
{
    flock(fileno(_fp), LOCK_UN);
    _locked = false;
}

bool File::_GetFileStat(_stat64& st) const { return _fp && fstat(fileno(_fp), &st) == 0; }

namespace
{
// Null pointers are skipped, and fractions of a second are dropped.
void ReportTimes(const _stat64& st, int64_t* changed, int64_t* accessed, int64_t* modified)
{
    if(changed)
        *changed = int64_t(st.st_ctime);
    if(accessed)
        *accessed = int64_t(st.st_atime);
    if(modified)
        *modified = int64_t(st.st_mtime);
}

void ToTimespecs(int64_t accessed, int64_t modified, timespec times[2])
{
    // futimens and utimensat expect the access time first and the modification time second.
    // UTIME_OMIT in the nanoseconds makes the system leave that time alone, whatever the seconds
    // say.
    times[0] = accessed ? timespec{time_t(accessed), 0} : timespec{0, UTIME_OMIT};
    times[1] = modified ? timespec{time_t(modified), 0} : timespec{0, UTIME_OMIT};
}
} // namespace

bool File::GetFileTime(int64_t* changed, int64_t* accessed, int64_t* modified) const
{
    _stat64 st;
    if(!_GetFileStat(st))
        return false;
    ReportTimes(st, changed, accessed, modified);
    return true;
}

bool File::SetFileTime(int64_t accessed, int64_t modified) const
{
    timespec times[2];
    ToTimespecs(accessed, modified, times);
    return _fp && futimens(fileno(_fp), times) == 0;
}

// stat follows symbolic links, so the path queries built on this describe the target, and a
// dangling link does not exist for them.
bool File::_GetFileStat(const char* path, _stat64& st) { return !IsEmptyPath(path) && stat(path, &st) == 0; }

bool File::IsExist(const char* path)
{
    _stat64 st;
    return _GetFileStat(path, st);
}

bool File::IsDirectory(const char* path)
{
    _stat64 st;
    return _GetFileStat(path, st) && S_ISDIR(st.st_mode);
}

bool File::IsFile(const char* path)
{
    _stat64 st;
    // Whatever exists and is no directory passes, devices and pipes included.
    return _GetFileStat(path, st) && !S_ISDIR(st.st_mode);
}

uint64_t File::GetFileSize(const char* path)
{
    _stat64 st;
    return _GetFileStat(path, st) ? uint64_t(st.st_size) : 0;
}

bool File::GetFileTime(const char* path, int64_t* changed, int64_t* accessed, int64_t* modified)
{
    _stat64 st;
    if(!_GetFileStat(path, st))
        return false;
    ReportTimes(st, changed, accessed, modified);
    return true;
}

bool File::SetPathTime(const char* path, int64_t accessed, int64_t modified)
{
    if(IsEmptyPath(path))
        return false;
    timespec times[2];
    ToTimespecs(accessed, modified, times);
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool File::Rename(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool File::MoveFile(const char* from, const char* to, bool overwrite)
{
    CreateDirectories(to, true);
    // RENAME_NOREPLACE lets the kernel test for the target and rename in one step, so a target
    // created in between is not replaced.
    if(overwrite ? std::rename(from, to) == 0
                 : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // errno is read first, before IsExist can change it. The second test covers renames that
    // failed for another reason, such as EXDEV across volumes, while the target exists.
    if(!overwrite && (errno == EEXIST || IsExist(to)))
        return false;

    // Across volumes: copy, carry the times over, then remove the source.
    File src, dst;
    if(!src.Open(from, Normal_Read))
        return false;
    // The "x" makes fopen refuse an existing file, so a target that appeared since the test above
    // is still not overwritten.
    if(!dst.Open(to, overwrite ? Normal_Write : "wb+x", true))
        return false;
    if(!CopyContent(src, dst, MOVE_CHUNK))
    {
        dst.Close();
        Remove(to);
        return false;
    }
    // If the times cannot be read they stay 0, which SetFileTime leaves unchanged.
    int64_t accessed = 0, modified = 0;
    src.GetFileTime(nullptr, &accessed, &modified);
    // Buffered bytes go out before the times are set, because a later write would stamp the
    // modification time anew.
    dst.Flush();
    dst.SetFileTime(accessed, modified);
    dst.Close();
    src.Close();
    Remove(from);
    return true;
}

bool File::Remove(const char* path, bool wipe)
{
    if(IsEmptyPath(path))
        return false;
    // Wiping used to create a missing file before removing it, so that answers true.
    if(wipe && IsMissingInExistingFolder(path))
        return true;
    if(wipe)
        WipeRegularFile(path);
    // Takes an empty directory as well as a file. For a symbolic link the link itself goes, and
    // its target keeps its content.
    return std::remove(path) == 0;
}

bool File::RemoveDirectory(const char* path) { return !IsEmptyPath(path) && rmdir(path) == 0; }

bool File::CreateDirectory(const char* path)
{
    if(IsEmptyPath(path))
        return false;
    // The result is ignored because an existing directory is a success too; IsDirectory decides.
    // The process umask narrows the mode.
    mkdir(path, 0775);
    return IsDirectory(path);
}

bool File::CreateDirectories(const char* path, bool parents_only)
{
    if(!path)
        return false;
    std::string dir = path;
    if(parents_only)
    {
        size_t sep = LastSeparator(dir);
        // "a/b/c.txt" gives "a/b" and "c.txt" gives ".". "/c.txt" gives an empty text and so
        // answers false, as the root needs no creating.
        dir = sep == std::string::npos ? std::string(".") : dir.substr(0, sep);
    }
    if(dir.empty())
        return false;
    // Enough when the directory exists or lacks only its last level.
    if(CreateDirectory(dir.c_str()))
        return true;
    for(char& c : dir)
        if(c == '\\')
            c = '/';
    // Starts at 1 to pass over a leading slash: "/a/b/c" makes "/a" and "/a/b" here and "/a/b/c"
    // in the last call. Levels that exist already just fail, and only the last call's answer
    // counts.
    for(size_t sep = dir.find('/', 1); sep != std::string::npos; sep = dir.find('/', sep + 1))
        mkdir(dir.substr(0, sep).c_str(), 0775);
    return CreateDirectory(dir.c_str());
}

// Loads only files younger than max_age seconds: with a limit of 10, a file aged 9 loads and one
// aged 10 is refused. A refusal for age leaves out untouched.
bool File::LoadBinary(const char* path, rt::String& out, uint32_t max_age)
{
    File file;
    if(!file.Open(path, Normal_Read))
        return false;
    int64_t modified = 0;
    file.GetFileTime(nullptr, nullptr, &modified);
    // The file system stamps with a finer clock than time() reads, so a file written just now can
    // seem a second younger than the present: such a file is of age 0, which no limit of 0 admits.
    if(std::max<int64_t>(int64_t(std::time(nullptr)) - modified, 0) >= int64_t(max_age))
        return false;
    // An empty file loads as an empty text and answers true, since a read of 0 bytes succeeds.
    uint64_t size = file.GetLength();
    if(!out.SetLength(size))
        return false;
    return file.Read(out.Begin(), size) == size;
}

bool File::LoadText(const char* path, rt::String& out, uint32_t max_age)
{
    if(!LoadBinary(path, out, max_age))
        return false;
    uint64_t len = out.GetLength();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.Begin());
    if(len > 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    {
        // An odd last byte is dropped: 7 bytes are the signature, two units and one byte left
        // over.
        std::vector<uint16_t> units((len - 2) / 2);
        for(size_t i = 0; i < units.size(); i++)
            units[i] = uint16_t(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
        // bytes points into out, so the text is built separately and moved in only after the
        // conversion.
        rt::String text;
        if(!text.SetLength(UTF8EncodeLength(units.data(), units.size())))
            return false;
        UTF8Encode(units.data(), units.size(), text.Begin());
        out = std::move(text);
    }
    else if(len > 2 && std::memcmp(bytes, UTF8_SIGNATURE, 3) == 0)
        out = out.SubStr(3);
    return true;
}

bool File::SaveBinary(const char* path, const rt::String_Ref& data)
{
    File file;
    return file.Open(path, Normal_Write, true) && WriteWhole(file, data.Begin(), data.GetLength());
}

bool File::SaveText(const char* path, const rt::String_Ref& text, bool signature, bool append)
{
    File file;
    if(!file.Open(path, append ? Normal_Append : Normal_Write, true))
        return false;
    // When appending, only a file that is still empty gets the signature; otherwise it would land
    // in the middle of the text.
    if(signature && (!append || file.GetLength() == 0) && !WriteWhole(file, UTF8_SIGNATURE, 3))
        return false;
    return WriteWhole(file, text.Begin(), text.GetLength());
}

void File::ResolveRelativePath(const char* path, rt::String& out)
{
    // Copied first, because out may own the characters of path. A null or empty path ends up as
    // the current directory with a trailing slash.
    std::string p = path ? path : "";
    if(!p.empty() && p[0] == '~')
    {
        const char* home = std::getenv("HOME");
        if(!home)
        {
            Assign(out, p);
            return;
        }
        p = home + p.substr(1);
    }
    char real[PATH_MAX];
    // An existing path gets its links resolved by the system. Others are resolved as text only: in
    // /home/u, a missing "x/../y/" becomes "/home/u/y/".
    if(!p.empty() && IsExist(p.c_str()) && realpath(p.c_str(), real))
        return Assign(out, real);
    if(p.empty() || p[0] != '/')
        p = RawCurrentDirectory() + "/" + p;
    Assign(out, NormalisePath(p));
}

bool File::ProbeAvailableFilename(const char* path, rt::String& out)
{
    if(IsEmptyPath(path) || !IsExist(path))
    {
        out = path;
        return false;
    }
    std::string p = path;
    size_t dot = p.rfind('.');
    size_t sep = LastSeparator(p);
    // A dot before the last separator belongs to a folder: "a.b/c" has no extension and gives
    // "a.b/c_(1)", while "x.tar.gz" gives "x.tar_(1).gz".
    if(dot == std::string::npos || (sep != std::string::npos && dot < sep))
        dot = p.size();
    std::string stem = p.substr(0, dot), ext = p.substr(dot);
    auto candidate = [&](uint64_t n) { return stem + "_(" + std::to_string(n) + ")" + ext; };
    auto taken = [&](uint64_t n) { return IsExist(candidate(n).c_str()); };

    // Doubles until a number is free, then halves the gap, so long runs need few probes. With 1 to
    // 5 taken it finds 8 free, then 6 free and 5 taken, and answers 6.
    uint64_t high = 1;
    while(taken(high))
        high *= 2;
    // Throughout the loop low is taken (or 0) and high is free. With gaps the result is free but
    // perhaps not the lowest: if 1, 2 and 4 are taken, it answers 5.
    uint64_t low = high / 2;
    while(high - low > 1)
    {
        uint64_t mid = (low + high) / 2;
        (taken(mid) ? low : high) = mid;
    }
    // Nothing is created, so the name is known to be free only at the moment of the probe.
    Assign(out, candidate(high));
    return true;
}

void File::GetCurrentDirectory(rt::String& out)
{
    std::string cwd = RawCurrentDirectory();
    // realpath has a larger buffer and can succeed where the path was too long for getcwd.
    if(cwd.empty())
        return ResolveRelativePath(".", out);
    Assign(out, cwd);
}

bool File::SetCurrentDirectory(const char* path) { return !IsEmptyPath(path) && chdir(path) == 0; }

CurrentDirectoryScope::CurrentDirectoryScope(const char* path)
{
    // Must come before the change of directory. The absolute path lets the destructor return from
    // anywhere; since the directory is shared by all threads, scopes have to end in reverse order.
    File::ResolveRelativePath("./", _previous);
    File::CreateDirectories(path, false);
    File::SetCurrentDirectory(path);
}

CurrentDirectoryScope::~CurrentDirectoryScope() { File::SetCurrentDirectory(_previous.Begin()); }

void GetAppSandbox(rt::String& out, const char* name)
{
    const char* home = std::getenv("HOME");
    std::string dir = std::string(home ? home : "") + "/Library/" + (name ? name : "");
    File::CreateDirectories(dir.c_str(), false);
    Assign(out, dir);
}

bool SetAppSandboxAsCurrentDirectory(const char* name)
{
    rt::String dir;
    GetAppSandbox(dir, name);
    return File::SetCurrentDirectory(dir.Begin());
}

uint64_t GetFreeDiskSpace(const char* path, uint64_t* total)
{
    rt::String resolved;
    File::ResolveRelativePath(path, resolved);
    std::string dir(resolved.Begin(), resolved.GetLength());
    // For anything but an existing directory the containing folder is asked: "/data/new.bin"
    // becomes "/data/". If that is missing too, the answer is 0 and total stays untouched.
    if(!File::IsDirectory(dir.c_str()))
    {
        size_t sep = LastSeparator(dir);
        dir = sep == std::string::npos ? std::string("./") : dir.substr(0, sep + 1);
    }
    struct statvfs vfs;
    if(statvfs(dir.c_str(), &vfs) != 0)
        return 0;
    if(total)
        *total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    // Both counts are in units of f_frsize. f_bavail leaves out blocks reserved for privileged
    // users, so this can be less than all the free space.
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}
} // namespace os
