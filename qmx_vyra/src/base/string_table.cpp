/*
 * Finds short texts by number in a packed image, or numbers by text. Init picks the table and
 * mode; the first load reads the image through _ReadImage and has _IndexImage turn it into n + 1
 * offsets, the last one marking the end. In memory mode the offsets point into _text, which Get,
 * Find and Lowerbound read; in file mode they are positions in the runtime copy, which
 * _LoadFromFile opens for each text. A non-empty _offsets is the sign that the table is loaded.
 */
#include "qmx_vyra/src/base/string_table.h"

#include "Nubo/core/os/codec/utf8.h"
#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/resource_dirs.h"
#include "qmx_vyra/src/base/runtime_copy.h"

namespace osn
{
namespace
{
constexpr size_t IMAGE_HEADER = 5;

// Appends UTF-16 little-endian bytes (an odd last byte dropped) as UTF-8.
void AppendUtf16(const char* bytes, size_t len, std::string& out)
{
    std::vector<uint16_t> units(len / 2);
    for(size_t i = 0; i < units.size(); i++)
        units[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    size_t at = out.size();
    // Room is made for the computed length first; the second resize trims to what the encoder
    // really wrote.
    out.resize(at + os::UTF8EncodeLength(units.data(), units.size()));
    out.resize(at + os::UTF8Encode(units.data(), units.size(), out.data() + at));
}
} // namespace

bool StringTable::Init(const rt::String_Ref& name, bool in_memory)
{
    std::lock_guard<std::mutex> hold(_lock);
    // After a file-mode load _name holds the runtime path, so giving the plain name again differs
    // from it and starts afresh.
    if(rt::String_Ref(_name) != name)
    {
        _name = name;
        _offsets.clear();
        _text.clear();
    }
    _in_memory = in_memory;
    if(in_memory)
        return _LoadStringData();
    rt::String runtime = _details::resource_runtime_dir + name + ".runtime";
    return os::File::IsExist(runtime.Begin());
}

bool StringTable::Load(uint32_t index, rt::String& out)
{
    std::lock_guard<std::mutex> hold(_lock);
    // The last offset is only an end mark: with 3 entries there are 4 offsets, and index 3 is
    // refused. The 64-bit sum keeps index 0xFFFFFFFF from wrapping to 0.
    if(_name.IsEmpty() || !_LoadStringData() || uint64_t(index) + 1 >= _offsets.size())
        return false;
    if(!_in_memory)
        return _LoadFromFile(index, out);
    out = Get(index);
    return true;
}

rt::String_Ref StringTable::Get(uint32_t index) const
{
    // An empty entry at the table's end starts at _text.size() and leaves here too, with the same
    // empty answer.
    if(!_in_memory || index >= _Count() || _offsets[index] >= _text.size())
        return {};
    uint32_t end = std::min<uint32_t>(_offsets[index + 1], uint32_t(_text.size()));
    return rt::String_Ref(_text.data() + _offsets[index], end - _offsets[index]);
}

uint32_t StringTable::Find(const rt::String_Ref& text) const
{
    for(uint32_t i = 0; i < _Count(); i++)
        if(Get(i) == text)
            return i;
    return NOT_FOUND;
}

uint32_t StringTable::Lowerbound(const rt::String_Ref& text) const
{
    // Entries from hi on are greater than the text. In {"a", "c", "e"}, looking for "c" moves lo
    // to 1, then hi to 2, and answers 1; "b" moves hi to 1 and answers 1, the place where it would
    // go. Of equal entries the last is found.
    uint32_t lo = 0, hi = _Count();
    while(hi - lo > 1)
    {
        uint32_t mid = lo + (hi - lo) / 2;
        if(text < Get(mid))
            hi = mid;
        else
            lo = mid;
    }
    return Get(lo) == text ? lo : hi;
}

bool StringTable::_LoadStringData()
{
    if(!_offsets.empty())
        return true;
    std::string image;
    rt::String source;
    if(!_ReadImage(image, source))
        return false;
    if(_IndexImage(image))
    {
        if(!_in_memory)
        {
            rt::String runtime = _details::resource_runtime_dir + _name + ".runtime";
            // From here on _name is the full path that _LoadFromFile opens, so it changes only
            // once the index stands.
            _name = runtime;
        }
        return true;
    }
    _details::LogResourceLine(rt::String_Ref("[OSN]: String table is corrupted ") + source);
    _name.SetLength(0);
    return false;
}

// The image from the runtime copy, or unpacked from the compact file (and kept as the runtime copy
// in file mode); source names the file it came from.
bool StringTable::_ReadImage(std::string& image, rt::String& source)
{
    rt::String compact = _details::resource_compact_dir + _name + ".compact";
    rt::String runtime = _details::resource_runtime_dir + _name + ".runtime";
    // This has to come before the load below, which prefers whatever runtime copy is present to
    // the compact file.
    _details::DropStaleRuntimeCopy(compact.Begin(), runtime.Begin(),
                                   "[OSN]: Runtime String table with invalid FileTime ");
    rt::String bytes;
    if(os::File::LoadBinary(runtime.Begin(), bytes))
    {
        image.assign(bytes.Begin(), bytes.GetLength());
        source = runtime;
        return true;
    }
    if(!os::File::LoadBinary(compact.Begin(), bytes))
    {
        _details::LogResourceLine(rt::String_Ref("[OSN]: String table is missing ") + compact);
        _name.SetLength(0);
        return false;
    }
    source = compact;
    if(!lzma::decode_compact(bytes.Begin(), bytes.GetLength(), image))
        return true; // an empty image, which indexing reports as corrupted
    // File mode later reads single texts from this copy, at offsets taken from the same unpacked
    // image.
    if(!_in_memory)
        _details::WriteRuntimeCopy(compact.Begin(), runtime.Begin(),
                                   rt::String_Ref(image.data(), image.size()));
    return true;
}

bool StringTable::_IndexImage(const std::string& image)
{
    _offsets.clear();
    _text.clear();
    if(image.size() < IMAGE_HEADER)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    const uint32_t n =
        uint32_t(bytes[1]) | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 24;
    // Bounds the count before memory is taken for the offsets: a 100-byte image may claim at most
    // 50 entries.
    if(image.size() < 2 * uint64_t(n))
        return false;
    _utf16 = bytes[0] != 0;
    _offsets.resize(uint64_t(n) + 1);
    size_t pos = IMAGE_HEADER;
    for(uint32_t i = 0; i < n; i++)
    {
        // The order matters: the length byte must lie inside the image before it is read, and the
        // text it announces must end inside it too. One bad entry discards the whole index.
        if(pos >= image.size() || bytes[pos] >= 128 || pos + 1 + bytes[pos] > image.size())
            return _offsets.clear(), _text.clear(), false;
        const size_t len = bytes[pos++];
        // For UTF-8 entries "ab" and "c" the length bytes lie at 5 and 8, so file mode keeps 6, 9
        // and the image size 10, while memory mode keeps 0, 2 and 3.
        if(!_in_memory)
            _offsets[i] = uint32_t(pos);
        else
        {
            _offsets[i] = uint32_t(_text.size());
            if(_utf16)
                AppendUtf16(image.data() + pos, len, _text);
            else
                _text.append(image.data() + pos, len);
        }
        pos += len;
    }
    _offsets[n] = uint32_t(_in_memory ? _text.size() : image.size());
    return true;
}

bool StringTable::_LoadFromFile(uint32_t index, rt::String& out)
{
    os::File file(_name.Begin());
    uint8_t len = 0;
    if(!file.IsOpen() || _offsets[index] == 0)
        return false;
    // The offset names the text's first byte, so its length byte lies one before; the zero check
    // above keeps this from going below the file's start.
    file.Seek(_offsets[index] - 1);
    if(file.Read(&len, 1) != 1)
        return false;
    std::string stored(len, '\0');
    if(file.Read(stored.data(), len) != len)
        return false;
    if(!_utf16)
    {
        out = rt::String_Ref(stored.data(), stored.size());
        return true;
    }
    std::string text;
    AppendUtf16(stored.data(), stored.size(), text);
    out = rt::String_Ref(text.data(), text.size());
    // An odd byte count cannot be whole UTF-16 units: out still receives the units before it, but
    // the answer is false.
    return len % 2 == 0;
}
} // namespace osn
