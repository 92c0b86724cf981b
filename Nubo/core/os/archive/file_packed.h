#pragma once
// A container of numbered blobs: "CKDP", then records of a 16-byte header (the 64-bit id, the
// header's own file offset and the data length, little-endian) followed by the data. A damaged
// tail is ignored: the reader lists the records before it.
//
// Threads: a reader or a writer is used by one thread at a time; the reader's search keeps its
// place in the object.
// On failure: Open answers false for a file that cannot be opened or does not start with "CKDP";
// Read, Load, Write and Copy answer false when the file cannot be read or written whole, and a
// writer's file may then end in a partial record, which a reader ignores.
#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/string.h"

#include <vector>

namespace os
{
namespace _details
{
struct FilePackedEntry
{
    uint64_t id;
    uint32_t offset; // of the data
    uint32_t length;
};
} // namespace _details

class FilePacked_Reader
{
public:
    static constexpr uint32_t INVALID_INDEX = 0xFFFFFFFF;

    [[nodiscard]] bool Open(const char* path);
    void Close();
    uint32_t GetFileCount() const { return uint32_t(_entries.size()); }
    uint64_t GetFileName(uint32_t i) const { return _entries[i].id; }
    uint32_t GetFileSize(uint32_t i) const { return _entries[i].length; }
    // True when the whole data was read into the buffer.
    [[nodiscard]] bool Read(uint32_t i, void* buffer);
    // Records whose id & mask equals value & mask, one after another.
    uint32_t FindFirstFile(uint64_t value, uint64_t mask);
    uint32_t FindNextFile();
    uint32_t _FindFile(uint64_t id) const;
    [[nodiscard]] bool Load(uint64_t id, rt::String& out);

private:
    uint64_t _search_value = 0;
    uint64_t _search_mask = 0;
    uint32_t _last_match = INVALID_INDEX;
    File _file;
    std::vector<_details::FilePackedEntry> _entries;
};

class FilePacked_Writer : public File
{
public:
    [[nodiscard]] bool Open(const char* path);
    [[nodiscard]] bool Write(uint64_t id, const void* data, uint32_t length);
    // Appends every record of the reader whose id & mask equals value.
    [[nodiscard]] bool Copy(FilePacked_Reader& reader, uint64_t value, uint64_t mask);
};
} // namespace os
