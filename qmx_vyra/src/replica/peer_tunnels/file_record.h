#pragma once
// osn::FileRecord: the stored record of a served file ("file_serving") or of a download
// ("file_download"), keyed by the file's 32-byte hash. All integers little-endian:
//   0 size (u64), 8 record time (i64, network ms), 16 modification time (i64, seconds), 24 state,
//   25 flags, 26 entry count (u16), 28 path length P (u16), 30 hint length H (u16), 32 the path
//   (UTF-8, '/' separators), then the hint, then the entries: 4-byte contact handles when flags
//   bit 0 is set (served records), else 24-byte sources (contact handle, device address).
// A record is valid only when its length is exactly what its fields give; any other length is
// no record at all.
//
// Also the permission test of a requester against a served record's allowed contacts.
//
// Threads: plain values; IsPeerAllowed reads the book, which is safe from any thread.
// On failure: Parse answers false and leaves the record in an unspecified state.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <string>
#include <vector>

namespace osn
{
class Contacts;

enum FileRecordFlag : uint8_t
{
    FILE_RECORD_CONTACT_ENTRIES = 0x01, // served record: 4-byte allowed contacts
    FILE_RECORD_ABSOLUTE_PATH = 0x02,   // else relative to the base directory
};

// The download states; bit values, so that a set of them is a mask.
enum DownloadState : uint8_t
{
    DOWNLOAD_PAUSED = 0x01,
    DOWNLOAD_PENDING = 0x02, // reported only
    DOWNLOAD_REQUESTED = 0x04,
    DOWNLOAD_DOWNLOADING = 0x08, // reported only
    DOWNLOAD_COMPLETED = 0x10,   // also every served record
    DOWNLOAD_REJECTED = 0x20,
    DOWNLOAD_MISSING = 0x40, // reported only
    DOWNLOAD_RUNNING = DOWNLOAD_REQUESTED | DOWNLOAD_DOWNLOADING,
};

// A served record's entry that lets anyone fetch the file.
constexpr osn_contact ANY_REQUESTER = -3;

struct FileSource
{
    osn_contact contact = 0;
    jxq::DhtAddress device{};

    bool operator==(const FileSource& other) const
    {
        return contact == other.contact && device == other.device;
    }
};

struct FileRecord
{
    static constexpr uint32_t HEADER_SIZE = 32;
    static constexpr uint32_t SOURCE_SIZE = 24;

    uint64_t size = 0;
    int64_t time = 0;
    int64_t modified = 0;
    uint8_t state = 0;
    uint8_t flags = 0;
    std::string path, hint;
    std::vector<osn_contact> contacts; // with FILE_RECORD_CONTACT_ENTRIES
    std::vector<FileSource> sources;   // without it

    bool IsServed() const { return flags & FILE_RECORD_CONTACT_ENTRIES; }
    uint32_t GetEntryCount() const { return uint32_t(IsServed() ? contacts.size() : sources.size()); }
    // The part of the path after its last '/' or '\'.
    std::string GetFileName() const;

    bool Parse(const void* data, size_t length);
    // False when a length does not fit its 16-bit field.
    bool Compose(std::string& out) const;

    // The local user (0) always; else, reading the entries in order, one of the requester's
    // handle or -3, or the negated handle (below -16) of a group that keeps its member list and
    // has the requester among its members. A group's entry met by a requester that is no user
    // answers false at once.
    bool IsPeerAllowed(const Contacts& book, osn_contact requester) const;
    // Removes the entry of the contact: entry 0 for contact 0, else the first whose absolute
    // value is the contact (a group matches its negated entry). False when none.
    bool RemovePeer(osn_contact contact);
    int FindPeer(osn_contact contact) const;
};
} // namespace osn
