#pragma once
// The records of the classic ZIP format (one disk, no ZIP64), little-endian and unaligned, and the
// DOS form of entry times.
//
// Threads: plain records and pure conversions; any thread at once.
// On failure: nothing is checked here; the readers check every size and offset against the file
// before they trust a record. A time outside the DOS years 1980 to 2107 cannot be kept.
#include <cstdint>

namespace os::_details
{
#pragma pack(push, 1)
struct ZipEndRecord
{
    static constexpr uint32_t SIGNATURE = 0x06054B50;
    uint32_t signature;
    uint16_t this_disk;
    uint16_t directory_disk;
    uint16_t entries_on_disk;
    uint16_t entries_total;
    uint32_t directory_size;
    uint32_t directory_offset;
    uint16_t comment_length;
};

struct ZipDirectoryRecord
{
    static constexpr uint32_t SIGNATURE = 0x02014B50;
    uint32_t signature; // 0 marks a removed entry, whose offset and compressed size describe its hole
    uint16_t version_made_by;
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
    uint16_t comment_length;
    uint16_t disk_start;
    uint16_t internal_attributes;
    uint32_t external_attributes;
    uint32_t local_header_offset;

    char* Name() { return reinterpret_cast<char*>(this + 1); }
    uint64_t TotalSize() const
    {
        return sizeof(*this) + uint64_t(name_length) + extra_length + comment_length;
    }
};

struct ZipLocalHeader
{
    static constexpr uint32_t SIGNATURE = 0x04034B50;
    uint32_t signature;
    uint16_t version_needed;
    uint16_t flags;
    uint16_t method;
    uint16_t mod_time;
    uint16_t mod_date;
    uint32_t crc32;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint16_t name_length;
    uint16_t extra_length;
};
#pragma pack(pop)
static_assert(sizeof(ZipEndRecord) == 22 && sizeof(ZipDirectoryRecord) == 46 && sizeof(ZipLocalHeader) == 30);

// Milliseconds since 1970 taken as local time; the seconds are rounded to the nearest second and
// then halved, as DOS keeps them.
void ZipTimeFromTimestamp(int64_t msec, uint16_t& dos_time, uint16_t& dos_date);
int64_t ZipTimeToTimestamp(uint16_t dos_time, uint16_t dos_date);
} // namespace os::_details
