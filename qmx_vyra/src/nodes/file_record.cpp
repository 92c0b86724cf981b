/*
 * Decides who may fetch a shared file and rewrites its record when a peer is dropped, reading the
 * fields straight from the stored bytes. Both jobs walk the peer list, whose start depends on the
 * two text lengths and whose length is cut to what the bytes really hold. The contact book is
 * asked only for entries that stand for a group.
 */
#include "qmx_vyra/src/nodes/file_record.h"

#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contacts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace osn
{
namespace
{
constexpr int32_t EVERY_CONTACT = -3;
constexpr int32_t GROUP_ENTRY_BELOW = -16;
constexpr size_t REMOVED_BASE = 28;
constexpr size_t ENTRY = 4, ENTRY_FLAG_CLEAR = 24;
constexpr uint8_t FLAG_COMPACT_ENTRIES = 0x01;

bool GroupListsUser(const Contacts& book, osn_contact group_handle, const Contact& user)
{
    const ContactBase* record = book.GetContact(group_handle);
    if(!record || record->GetKind() != CONTACT_GROUP)
        return false;
    const auto* group = static_cast<const ContactGroup*>(record);
    return (group->GroupFlags & GROUP_FLAG_TINY) && group->FindMember(user.GetAddress()) >= 0;
}
} // namespace

uint16_t FileRecord::_U16(size_t at) const
{
    uint16_t value = 0;
    if(at + 2 <= _size)
        std::memcpy(&value, _bytes + at, 2);
    return value;
}

uint32_t FileRecord::_PeersPresent() const
{
    // The stated count is capped by the whole entries that fit: 41 bytes without texts and a count
    // of 3 give (41 - 32) / 4 = 2.
    const size_t at = _PeersAt();
    const size_t room = _size > at ? (_size - at) / ENTRY : 0;
    return uint32_t(std::min<size_t>(GetPeerCount(), room));
}

int32_t FileRecord::_Peer(uint32_t i) const
{
    int32_t value;
    // Copied rather than cast, because the texts may leave the entries unaligned. No bound is
    // checked here: i must be below _PeersPresent().
    std::memcpy(&value, _bytes + _PeersAt() + size_t(i) * ENTRY, ENTRY);
    return value;
}

bool FileRecord::IsPeerAllowed(osn_contact contact, const Contacts& book) const
{
    if(contact == CONTACT_MYSELF)
        return true;
    const uint32_t peers = _PeersPresent();
    for(uint32_t i = 0; i < peers; i++)
    {
        const int32_t entry = _Peer(i);
        if(entry == contact || entry == EVERY_CONTACT)
            return true;
        if(entry >= GROUP_ENTRY_BELOW)
            continue;
        const ContactBase* asking = book.GetContact(contact);
        if(!asking || asking->GetKind() != CONTACT_USER)
            return false;
        if(GroupListsUser(book, -entry, *static_cast<const Contact*>(asking)))
            return true;
    }
    return false;
}

bool FileRecord::RemovePeer(osn_contact contact, std::string& out) const
{
    const uint32_t peers = _PeersPresent();
    if(_size < _PeersAt())
        return false;
    uint32_t removed = peers;
    // Handles match by magnitude, so group 20 finds its entry -20; widening first keeps the
    // absolute value of the lowest i32 defined.
    for(uint32_t i = 0; i < peers && removed == peers; i++)
        if(contact == CONTACT_MYSELF || std::abs(int64_t(_Peer(i))) == contact)
            removed = i;
    if(removed == peers)
        return false;
    const uint16_t count = GetPeerCount();
    const size_t per_peer = (GetFlags() & FLAG_COMPACT_ENTRIES) ? ENTRY : ENTRY_FLAG_CLEAR;
    // With the flag set, three peers and no texts give 28 + 0 + 12 = 40 bytes, exactly the header
    // and the two entries kept.
    std::string record(REMOVED_BASE + (_PeersAt() - HEADER_SIZE) + per_peer * count, '\0');
    record.resize(std::max(record.size(), _PeersAt() + ENTRY * (peers - 1)), '\0');
    std::memcpy(record.data(), _bytes, _PeersAt());
    const uint16_t kept = count < 2 ? 0 : uint16_t(count - 1);
    std::memcpy(record.data() + 26, &kept, 2);
    size_t at = _PeersAt();
    for(uint32_t i = 0; i < peers && kept; i++)
    {
        if(i == removed)
            continue;
        const int32_t entry = _Peer(i);
        std::memcpy(record.data() + at, &entry, ENTRY);
        at += ENTRY;
    }
    out = std::move(record);
    return true;
}
} // namespace osn
