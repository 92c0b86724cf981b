#pragma once
// osn::StringTable: a table of short texts shipped as "<compact dir><name>.compact" and unpacked
// once into "<runtime dir><name>.runtime". The image is an encoding byte (0 UTF-8, else UTF-16
// little-endian), a 32-bit count n and n entries of a length byte (0 to 127) and that many bytes.
//
// In memory mode the table holds every text as UTF-8; in file mode it holds only the offsets and
// reads each text from the runtime copy when asked.
//
// Threads: Init and Load take the table's lock; Get, Find and Lowerbound read the in-memory texts
// without it, so call them only while no Init runs.
// On failure: a table that cannot be read or is corrupted is logged, empties its name and answers
// false until it is initialised again.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace osn
{
class StringTable
{
public:
    static constexpr uint32_t NOT_FOUND = 0xFFFFFFFF;

    // name is a path fragment beginning with "/". Memory mode loads at once and answers the load;
    // file mode answers whether the runtime copy exists and loads at the first Load.
    bool Init(const rt::String_Ref& name, bool in_memory);
    bool Load(uint32_t index, rt::String& out);

    // In memory mode: the text of an entry (empty outside the table), the first entry equal to a
    // text, and the position of a text in a table sorted by byte order.
    rt::String_Ref Get(uint32_t index) const;
    uint32_t Find(const rt::String_Ref& text) const;
    uint32_t Lowerbound(const rt::String_Ref& text) const;

    // Indexes an image as the given mode keeps it; false when it is corrupted. For the fuzz
    // targets and Load.
    bool _IndexImage(const std::string& image);

private:
    std::mutex _lock;
    rt::String _name;
    bool _in_memory = false;
    bool _utf16 = false;
    std::vector<uint32_t> _offsets;
    std::string _text;

    bool _LoadStringData();
    bool _ReadImage(std::string& image, rt::String& source);
    bool _LoadFromFile(uint32_t index, rt::String& out);
    uint32_t _Count() const { return _offsets.empty() ? 0 : uint32_t(_offsets.size() - 1); }
};
} // namespace osn
