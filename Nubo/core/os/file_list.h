#pragma once
// os::FileList: the entries of a directory, optionally of its whole tree (breadth-first), with a
// filter on name endings. Entry names are relative to the listed directory and begin with '/'.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <vector>

namespace os
{
class FileList
{
public:
    enum : uint32_t
    {
        FLAG_ONLY_FIRST = 0x01, // stop reading a directory after its first listed entry
        FLAG_SKIPDIR = 0x02,    // leave directories out
        FLAG_DIRONLY = 0x04,    // leave everything but directories out
        FLAG_SKIPHIDDEN = 0x08, // skip names beginning with '.'
        FLAG_RECURSIVE = 0x10,  // descend into sub-directories
    };

    struct _File
    {
        rt::String Name;
        bool IsDirectory = false;
        // By name in the framework's byte order; of equal names the non-directory first.
        bool operator<(const _File& other) const;
    };

    // filter: name endings separated by '|', compared without case (may be null).
    uint32_t Populate(const char* directory, const char* filter = nullptr, uint32_t flags = 0);
    uint32_t _Populate(const rt::String_Ref& directory, const char* filter, uint32_t flags);

    uint32_t GetCount() const { return uint32_t(_entries.size()); }
    const rt::String& GetFilename(uint32_t i) const { return _entries[i].Name; }
    bool IsDirectory(uint32_t i) const { return _entries[i].IsDirectory; }
    void GetFullpath(uint32_t i, rt::String& out) const;
    void AddFile(const rt::String_Ref& name, bool is_directory)
    {
        _entries.push_back({rt::String(name), is_directory});
    }
    void Sort();

private:
    std::vector<_File> _entries;
    rt::String _base;
};
} // namespace os
