#pragma once
// Resource files as the tests make them: compact containers written with liblzma's raw LZMA1
// encoder (so they do not rest on our own encoder), string-table and IPv4 range images, and a
// resource folder pair set as the process's resource directories.
#include "qmx_vyra/src/base/resource_dirs.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support
{
inline std::string Le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The 5 property bytes and raw LZMA1 stream (with its end code) of data, at level 9 with a
// 512 KiB dictionary.
inline std::string LiblzmaRaw(const std::string& data)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 9);
    opt.dict_size = 0x80000;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string props(5, '\0');
    EXPECT_EQ(lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(props.data())), LZMA_OK);
    lzma_stream strm = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
    std::string stream(data.size() + 1024, '\0');
    strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
    strm.avail_in = data.size();
    strm.next_out = reinterpret_cast<uint8_t*>(stream.data());
    strm.avail_out = stream.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    stream.resize(strm.total_out);
    lzma_end(&strm);
    return props + stream;
}

// The compact container (or LZMA block) of data: its length, then LiblzmaRaw.
inline std::string Compact(const std::string& data) { return Le32(uint32_t(data.size())) + LiblzmaRaw(data); }

// A string-table image: encoding byte, count, then each text behind its length byte.
inline std::string StringTableImage(const std::vector<std::string>& texts, bool utf16 = false)
{
    std::string image = std::string(1, utf16 ? '\1' : '\0') + Le32(uint32_t(texts.size()));
    for(const std::string& text : texts)
        image += char(text.size()) + text;
    return image;
}

// One IPv4 range entry: place (0x7FFF a gap), size exponent e, extra exponent k.
inline std::string IpEntry(uint16_t place, unsigned e, unsigned k = 0)
{
    uint16_t h = uint16_t((place >> 8) << 9 | e << 4 | k);
    return std::string{char(h), char(h >> 8), char(place & 0xFF)};
}

inline std::string IpImage(uint32_t first, const std::vector<std::string>& entries)
{
    std::string image = Le32(first) + Le32(uint32_t(entries.size()));
    for(const std::string& entry : entries)
        image += entry;
    return image;
}

// A compact and a runtime folder, set as the resource directories while the fixture lives.
class ResourceFolders
{
public:
    ResourceFolders() { osn::SetResourceDirectories((folder / "runtime").c_str(), folder.path.c_str()); }
    ~ResourceFolders()
    {
        osn::_details::resource_runtime_dir = rt::String();
        osn::_details::resource_compact_dir = rt::String();
    }

    std::string PutCompact(const std::string& name, const std::string& bytes)
    {
        return folder.Put(name, bytes);
    }
    std::string Runtime(const std::string& name) const { return folder / ("runtime/" + name); }

    TempFolder folder;
};
} // namespace testing_support
