#pragma once
// osn::FileRecord: a shared file's record as the file service stores it: a 32-byte header (byte 25
// flags, 26 u16 peer count, 28 u16 first text's length, 30 u16 second text's length, the file's
// metadata), the two texts, then one i32 per peer: a contact handle, -3 for every contact of the
// social view, or a group's negated handle. The record is read over the stored bytes, which it
// does not own; entries past the end of the bytes count as absent.
//
// Who may fetch the file: the user (handle 0) always; anyone else only through an entry that names
// them or every contact (-3), or through a group entry, and then only a user contact whom that
// group, keeping its member list, lists.
//
// Threads: a view; as the bytes it reads.
// On failure: IsPeerAllowed answers false, RemovePeer false with the output unchanged.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace osn
{
class Contacts;

class FileRecord
{
public:
    static constexpr uint32_t HEADER_SIZE = 32;

    FileRecord(const void* bytes, size_t size) : _bytes(static_cast<const uint8_t*>(bytes)), _size(size) {}

    uint8_t GetFlags() const { return _size > 25 ? _bytes[25] : 0; }
    uint16_t GetPeerCount() const { return _U16(26); }
    bool IsPeerAllowed(osn_contact contact, const Contacts& book) const;
    // The record without the peer's first entry (handle 0: the first entry); its size is 28, the
    // texts and 4 bytes per peer before the removal (24 while flag bit 0 is clear), zero-filled.
    bool RemovePeer(osn_contact contact, std::string& out) const;

private:
    const uint8_t* _bytes;
    size_t _size;

    uint16_t _U16(size_t at) const;
    size_t _PeersAt() const { return HEADER_SIZE + size_t(_U16(28)) + _U16(30); }
    // The peers that lie inside the bytes.
    uint32_t _PeersPresent() const;
    int32_t _Peer(uint32_t i) const;
};
} // namespace osn
