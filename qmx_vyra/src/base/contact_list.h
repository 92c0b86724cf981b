#pragma once
// osn::ContactList: one immutable snapshot of the contact book: its modified time and four maps of
// record pointers: by handle (every listed record, null once expired), by address (persons, groups,
// communities and, until they expire, deletion records), by group id (tiny groups) and by swarm
// address (communities). Copying a snapshot copies the maps' shard pointers, not the records, which
// every snapshot that lists them shares; a change then copies only the shards it touches.
//
// A record leaves for good through DeferRelease: it is freed 1000 ms later, so that readers holding
// an older snapshot, or a pointer they just looked up, stay valid.
//
// Threads: a published snapshot is read by any number of threads; changes are made on a private
// copy under the book's writer lock.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/contact_shard_map.h"

namespace osn
{
using GroupId = sec::DataBlock<GROUP_ID_SIZE>;

// Deletion records stay findable by address this long.
constexpr int64_t DELETION_RECORD_LIFETIME_MS = 172800000;
// Greeting anchors are kept this long past their expiry.
constexpr int64_t ANCHOR_GRACE_MS = 0x2000000;
constexpr uint32_t RECORD_RELEASE_DELAY_MS = 1000;

// Frees the record once no reader can still be looking at it.
void DeferRelease(const ContactBase* record);

struct ContactList
{
    // Network time of the last saved change: written in place under the writer lock while readers
    // may read it.
    int64_t Modified = 0;
    ShardedCopyMap<osn_contact, ContactBase> ByHandle;
    ShardedCopyMap<ContactAddress, Contact, ContactAddress::hash_compare> ByAddress;
    ShardedCopyMap<GroupId, ContactGroup, GroupId::hash_compare> ByGroupId;
    ShardedCopyMap<jxq::DhtAddress, ContactCommunity> BySwarm;

    // No record listed by handle expires before this moment, so an insertion before it skips the
    // scan for expired records. INT64_MIN: not known, the next RemoveExpiratedItems scans. Only
    // the writer reads or writes it.
    int64_t NextExpiry = INT64_MIN;

    // Deletion records dated more than 48 hours before now leave the address map, anchors
    // 0x2000000 ms past their expiry go; both are freed and their handles stay, holding null.
    void RemoveExpiratedItems(int64_t now);
    // Keeps NextExpiry true for a record just listed by handle.
    void NoteListed(const ContactBase* record);
    // Whoever changes the kind or the date of a listed record in place calls this.
    void ForgetNextExpiry() const { const_cast<int64_t&>(NextExpiry) = INT64_MIN; }
    int64_t GetModified() const { return OSN_LOAD_IN_PLACE(Modified); }
    void SetModified(int64_t time) const { OSN_STORE_IN_PLACE(const_cast<int64_t&>(Modified), time); }
    // The record takes the place of the listed one with its handle, which is freed.
    void ReplaceContact(Contact* record);
    // Takes a record out of the address, group-id and swarm maps where they hold it.
    void UnlistSecondary(const ContactBase* record);
    // Lists a record in the address, group-id and swarm maps its kind belongs to.
    void ListSecondary(Contact* record);
    // Some tiny group lists the address; unless any_state, only groups the user belongs to
    // (relationship exactly 0x0100 or 0x0200) count.
    bool HasCojoinGroup(const ContactAddress& address, bool any_state) const;
};

inline GroupId GetGroupId(const ContactGroup& group)
{
    GroupId id;
    std::memcpy(id.Bytes, group.GroupId, GROUP_ID_SIZE);
    return id;
}
} // namespace osn
