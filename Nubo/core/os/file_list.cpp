/*
 * Lists a directory's entries into a flat vector, working through a queue of paths instead of
 * recursing. Populate empties the previous result, fixes the base path without one trailing
 * separator and hands over to _Populate, which reads each queued directory and appends what passes
 * the flags and the filter. Names are stored relative to the base, so GetFullpath only has to put
 * the two together. Entries keep the order in which readdir gives them until Sort is called.
 */
#include "Nubo/core/os/file_list.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace os
{
namespace
{
constexpr size_t MAX_ENDINGS = 64;
constexpr size_t MATCHED_TAIL = 16;

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string Lower(std::string s)
{
    for(char& c : s)
        if(c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::vector<std::string> SplitEndings(const char* filter)
{
    std::vector<std::string> endings;
    if(!filter || !*filter)
        return endings;
    std::string all = Lower(filter);
    // With <=, a trailing '|' yields one more, empty ending: ".TXT|" gives ".txt" and "". An empty
    // ending matches every name.
    for(size_t begin = 0; begin <= all.size() && endings.size() < MAX_ENDINGS;)
    {
        size_t end = std::min(all.find('|', begin), all.size());
        endings.push_back(all.substr(begin, end - begin));
        begin = end + 1;
    }
    return endings;
}

// Only the last 16 characters of a name are compared, so a longer ending never matches.
bool MatchesEnding(const char* name, const std::vector<std::string>& endings)
{
    size_t len = std::strlen(name);
    std::string tail = Lower(std::string(name + (len > MATCHED_TAIL ? len - MATCHED_TAIL : 0)));
    for(const std::string& e : endings)
        if(tail.size() >= e.size() && tail.compare(tail.size() - e.size(), e.size(), e) == 0)
            return true;
    return false;
}

// Symbolic links and other types count as files; an unknown type is asked of the file system.
bool IsDirectoryEntry(const std::string& dir, const dirent* entry)
{
    // The type from readdir saves a call per entry. Since lstat does not follow links either, a
    // link to a directory is not descended into, and links cannot lead the walk in circles.
    if(entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st;
    return lstat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

bool FileList::_File::operator<(const _File& other) const
{
    if(Name == other.Name)
        return !IsDirectory && other.IsDirectory;
    return Name < other.Name;
}

uint32_t FileList::Populate(const char* directory, const char* filter, uint32_t flags)
{
    // Cleared before the check, so that a null or empty directory leaves an empty list and not the
    // previous one.
    _entries.clear();
    if(!directory || !*directory)
        return 0;
    rt::String_Ref dir(directory);
    if(dir.Last() == '/' || dir.Last() == '\\')
        dir = dir.SubStr(0, dir.GetLength() - 1);
    _base = dir;
    return _Populate(_base, filter, flags);
}

uint32_t FileList::_Populate(const rt::String_Ref& directory, const char* filter, uint32_t flags)
{
    std::vector<std::string> endings = SplitEndings(filter);
    std::string base(_base.Begin(), _base.GetLength()), given(directory.Begin(), directory.GetLength());
    // The queue holds paths relative to the base. Populate passes the base itself, which leaves ""
    // as the first item; for base "/data" a file there is then named "/x.txt".
    std::deque<std::string> queue{given.compare(0, base.size(), base) == 0 ? given.substr(base.size())
                                                                           : given};

    while(!queue.empty())
    {
        std::string relative = std::move(queue.front());
        queue.pop_front();
        std::string dir = base + relative;
        DIR* d = opendir(dir.c_str());
        // A directory that cannot be opened is passed over without notice; the walk goes on with
        // the rest.
        if(!d)
            continue;
        while(const dirent* entry = readdir(d))
        {
            const char* name = entry->d_name;
            if(!*name || !std::strcmp(name, ".") || !std::strcmp(name, "..") ||
               ((flags & FLAG_SKIPHIDDEN) && name[0] == '.'))
                continue;
            bool is_dir = IsDirectoryEntry(dir, entry);
            std::string entry_name = relative + "/" + name;
            // Queued before the filters below, so FLAG_SKIPDIR still reaches files in
            // sub-directories. A hidden directory dropped above is not entered.
            if(is_dir && (flags & FLAG_RECURSIVE))
                queue.push_back(entry_name);
            if((is_dir && (flags & FLAG_SKIPDIR)) || (!is_dir && (flags & FLAG_DIRONLY)))
                continue;
            if(!is_dir && !endings.empty() && !MatchesEnding(name, endings))
                continue;
            AddFile(rt::String_Ref(entry_name), is_dir);
            // Ends this directory only. Sub-directories queued so far are still read, each giving
            // its own first entry.
            if(flags & FLAG_ONLY_FIRST)
                break;
        }
        closedir(d);
    }
    return GetCount();
}

void FileList::GetFullpath(uint32_t i, rt::String& out) const
{
    // The index is not checked: i must be below GetCount().
    std::string full = std::string(_base.Begin(), _base.GetLength()) + _entries[i].Name.Begin();
    out = rt::String_Ref(full);
}

void FileList::Sort() { std::sort(_entries.begin(), _entries.end()); }
} // namespace os
