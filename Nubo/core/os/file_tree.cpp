// Whole-tree removal and copy.
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_list.h"

#include <algorithm>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace os
{
namespace
{
// MIRROR and UPDATE both replace a file whose size or time differs; MIRROR also deletes what the
// source lacks. OVERWRITE replaces without comparing. CopyTree adds NESTED to its own CopyPath
// calls, so that the buffer lasts for the whole tree.
enum : uint32_t
{
    COPY_MIRROR = 0x01,
    COPY_UPDATE = 0x02,
    COPY_SKIP_HIDDEN = 0x04,
    COPY_OVERWRITE = 0x08,
    COPY_NESTED = 0x80000000,
};
constexpr uint64_t COPY_BUFFER_MAX = 64ull * 1024 * 1024;

// One reused buffer per thread, sized to the file and released after each top-level copy.
std::vector<char>& CopyBuffer()
{
    thread_local std::vector<char> buffer;
    return buffer;
}

void ReleaseCopyBuffer()
{
    // clear() alone keeps the capacity, and a thread_local buffer would then hold up to 64 MiB for
    // as long as the thread lives.
    CopyBuffer().clear();
    CopyBuffer().shrink_to_fit();
}

std::string WithoutTrailingSeparator(const rt::String_Ref& path)
{
    // A null Begin() must not reach the std::string constructor. One separator is cut, so "/"
    // becomes empty, which RemovePath takes as nothing to do and CopyPath refuses as a source.
    std::string p(path.Begin() ? path.Begin() : "", path.GetLength());
    if(!p.empty() && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    return p;
}

int64_t ModificationTime(const char* path)
{
    int64_t modified = 0;
    File::GetPathTime(path, nullptr, nullptr, &modified);
    return modified;
}

// An existing destination stays as it is unless the flags ask for it to be replaced; a directory
// in the way is replaced whenever they do.
bool KeepExisting(const std::string& dest, const File& src, int64_t modified, uint32_t flags)
{
    if(!(flags & (COPY_MIRROR | COPY_UPDATE | COPY_OVERWRITE)))
        return true;
    if((flags & COPY_OVERWRITE) || File::IsDirectory(dest.c_str()))
        return false;
    // Equal size and time count as unchanged, without reading the contents. This relies on
    // CopyFile stamping each copy with its source's time.
    return File::GetFileSize(dest.c_str()) == src.GetLength() && ModificationTime(dest.c_str()) == modified;
}

bool CopyFile(const std::string& dest, const std::string& source, int64_t modified, uint32_t flags)
{
    File src;
    // The source is opened first, so one that cannot be read leaves the destination untouched.
    if(!src.Open(source.c_str(), File::Normal_Read))
        return false;
    if(File::IsExist(dest.c_str()))
    {
        if(KeepExisting(dest, src, modified, flags))
            return true;
        if(File::IsDirectory(dest.c_str()) && !File::RemovePath(rt::String_Ref(dest)))
            return false;
    }
    File dst;
    if(!dst.Open(dest.c_str(), File::Normal_Write, false))
        return false;
    uint64_t size = src.GetLength();
    std::vector<char>& buf = CopyBuffer();
    // The buffer grows up to the cap and does not shrink between files: 10 MiB are copied in one
    // pass, 200 MiB in four (64, 64, 64 and 8). The minimum of 1 covers an empty file.
    if(buf.size() < std::min(std::max<uint64_t>(size, 1), COPY_BUFFER_MAX))
        buf.resize(size_t(std::min(std::max<uint64_t>(size, 1), COPY_BUFFER_MAX)));
    for(uint64_t left = size; left;)
    {
        uint64_t n = std::min<uint64_t>(left, buf.size());
        if(src.Read(buf.data(), n) != n || dst.Write(buf.data(), n) != n)
        {
            // A partial copy is deleted, so that it does not pass for a finished one.
            dst.Close();
            File::Remove(dest.c_str());
            return false;
        }
        left -= n;
    }
    src.Close();
    dst.Flush();
    // Set after the flush, since a later write would change the time again.
    dst.SetFileTime(modified, modified);
    return true;
}

bool MakeDirectory(const std::string& dir)
{
    // A file standing where the directory belongs is removed first; an existing directory is kept
    // with its contents.
    if(File::IsFile(dir.c_str()) && !File::Remove(dir.c_str()))
        return false;
    return File::IsDirectory(dir.c_str()) || File::CreateDirectories(dir.c_str(), false);
}

// Removes, last listed first, every destination entry whose relative name the source lacks.
void RemoveExtraEntries(const std::string& dest, const FileList& source, uint32_t list_flags)
{
    std::set<std::string> names;
    for(uint32_t i = 0; i < source.GetCount(); i++)
        names.insert(source.GetFilename(i).Begin());
    FileList existing;
    // Listed with the same flags as the source, so with COPY_SKIP_HIDDEN the hidden entries of the
    // destination are not seen here and not deleted for being absent from the source.
    existing.Populate(dest.c_str(), nullptr, list_flags);
    // The list is breadth-first, parents before their contents. Going backwards empties a
    // directory before its own turn comes.
    for(uint32_t i = existing.GetCount(); i-- > 0;)
    {
        if(names.count(existing.GetFilename(i).Begin()))
            continue;
        std::string full = dest + existing.GetFilename(i).Begin();
        if(existing.IsDirectory(i))
            File::RemoveDirectory(full.c_str());
        else
            File::Remove(full.c_str());
    }
}

// Creates directories first, then removes extras if mirroring, then copies files, so each file
// finds its folder in place. The first failure ends the copy and leaves what was already done.
bool CopyTree(const std::string& dest, const std::string& source, uint32_t flags)
{
    if(!MakeDirectory(dest))
        return false;
    uint32_t list_flags =
        FileList::FLAG_RECURSIVE | ((flags & COPY_SKIP_HIDDEN) ? uint32_t(FileList::FLAG_SKIPHIDDEN) : 0u);
    FileList list;
    list.Populate(source.c_str(), nullptr, list_flags);
    for(uint32_t i = 0; i < list.GetCount(); i++)
    {
        if(!list.IsDirectory(i))
            continue;
        // Listed names begin with '/', so "/out" and "/a/b.txt" join to "/out/a/b.txt".
        // Breadth-first order makes "/a" before "/a/b".
        std::string target = dest + list.GetFilename(i).Begin();
        if(!MakeDirectory(target))
            return false;
        int64_t modified = ModificationTime((source + list.GetFilename(i).Begin()).c_str());
        File::SetPathTime(target.c_str(), modified, modified);
    }
    if(flags & COPY_MIRROR)
        RemoveExtraEntries(dest, list, list_flags);
    for(uint32_t i = 0; i < list.GetCount(); i++)
    {
        if(list.IsDirectory(i))
            continue;
        std::string name = list.GetFilename(i).Begin();
        if(!File::CopyPath(rt::String_Ref(dest + name), rt::String_Ref(source + name), flags | COPY_NESTED))
            return false;
    }
    return true;
}
} // namespace

bool File::RemovePath(const rt::String_Ref& path)
{
    std::string p = WithoutTrailingSeparator(path);
    // A path that does not exist counts as removed.
    if(p.empty() || !IsExist(p.c_str()))
        return true;
    if(!IsDirectory(p.c_str()))
        return Remove(p.c_str());
    FileList list;
    list.Populate(p.c_str(), nullptr, FileList::FLAG_RECURSIVE);
    // The first pass removes files and links, the second the directories, deepest first. Single
    // results are ignored because the closing rmdir succeeds only if everything inside is gone.
    for(bool directories : {false, true})
        for(uint32_t i = list.GetCount(); i-- > 0;)
            if(list.IsDirectory(i) == directories)
            {
                std::string full = p + list.GetFilename(i).Begin();
                directories ? (void)rmdir(full.c_str()) : (void)std::remove(full.c_str());
            }
    return rmdir(p.c_str()) == 0;
}

bool File::CopyPath(const rt::String_Ref& dest, const rt::String_Ref& src, uint32_t flags)
{
    std::string to = WithoutTrailingSeparator(dest), from = WithoutTrailingSeparator(src);
    if(from.empty() || !IsExist(from.c_str()))
        return false;
    bool done = IsDirectory(from.c_str()) ? CopyTree(to, from, flags)
                                          : CopyFile(to, from, ModificationTime(from.c_str()), flags);
    if(!(flags & COPY_NESTED))
        ReleaseCopyBuffer();
    return done;
}
} // namespace os
