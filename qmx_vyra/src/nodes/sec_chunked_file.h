#pragma once
// osn::SecChunkedFile: a list of byte chunks kept in one file as records of a u32 length
// (little-endian) followed by that many bytes, with no header and no padding: the form of a user's
// views file. Reading stops at the first record whose length runs past the end of the file, so a
// file cut short keeps the complete records before the cut. Saving replaces the file durably
// (durable_file.h), through the path + "_temp".
//
// The chunks are zero-filled when emptied and when the list goes.
//
// Threads: one owner.
// On failure: Load of a missing or unreadable file leaves the list as it was; Save answers false
// and leaves the old file in place.
#include <cstdint>
#include <string>
#include <vector>

namespace osn
{
class SecChunkedFile
{
public:
    SecChunkedFile() = default;
    SecChunkedFile(const SecChunkedFile&) = delete;
    SecChunkedFile& operator=(const SecChunkedFile&) = delete;
    ~SecChunkedFile() { Empty(); }

    void Load(const std::string& path);
    // The same over the bytes of a file.
    void LoadBytes(const uint8_t* bytes, uint64_t len);
    // The whole file at path into out; false when it is missing or unreadable.
    static bool ReadFile(const std::string& path, std::vector<uint8_t>& out);
    // Calls visit(bytes, len) for each complete record of a file's bytes, in order, in place,
    // until it answers true; answers whether one did.
    template <typename Visit> static bool FindChunk(const uint8_t* bytes, uint64_t len, Visit&& visit)
    {
        for(uint64_t at = 0; len - at >= 4;)
        {
            uint64_t size = uint64_t(bytes[at]) | uint64_t(bytes[at + 1]) << 8 |
                            uint64_t(bytes[at + 2]) << 16 | uint64_t(bytes[at + 3]) << 24;
            at += 4;
            if(size > len - at)
                return false;
            if(visit(bytes + at, size))
                return true;
            at += size;
        }
        return false;
    }
    bool Save(const std::string& path) const;

    // Grows the list to index + 1 chunks first when it is shorter.
    void SetChunk(uint32_t index, std::vector<uint8_t> bytes);
    void Append(std::vector<uint8_t> bytes) { _chunks.push_back(std::move(bytes)); }
    uint32_t GetCount() const { return uint32_t(_chunks.size()); }
    const std::vector<uint8_t>& GetChunk(uint32_t index) const { return _chunks[index]; }
    void Empty();

private:
    std::vector<std::vector<uint8_t>> _chunks;
};
} // namespace osn
