#pragma once
// Group avatars: a tiny group's picture is a 320 x 320 mosaic of up to nine member pictures (each
// member's published avatar, or its identicon when it has none) over the identicon background,
// as lossless WebP. The last mosaic of each group is kept in the user store's "group_avatar"
// family under the group id, beside the group's info word and a checksum of its members' records,
// and drawn again only when one of them changed.
//
//   std::string webp = osn::LoadGroupAvatar(group, host, cache);
//
// Threads: any; the host's lookups and the cache family must allow it.
// On failure: an empty answer for a record that is no tiny group or lists a member that is a
// contact other than a person; a picture that does not decode leaves its tile empty; a failed
// cache read counts as a miss, a failed cache write is not reported.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_vyra/src/base/contact_group.h"

#include <cstdint>
#include <string>
#include <vector>

namespace osn
{
// What the avatars read of the book and the replicated store.
class GroupAvatarHost
{
public:
    // The contact the address names; null when none.
    virtual const Contact* FindContact(const ContactAddress& address) const = 0;
    // The person's published avatar (public slot 2); empty when none.
    virtual std::string LoadAvatar(const Contact& person) const = 0;

protected:
    ~GroupAvatarHost() = default;
};

struct MosaicTile
{
    uint32_t x, y, size; // in pixels of the 320 x 320 canvas
    bool operator==(const MosaicTile&) const = default;
};

inline constexpr uint32_t GROUP_AVATAR_SIDE = 320;
inline constexpr uint32_t GROUP_AVATAR_PICTURES_MAX = 9;
inline constexpr uint32_t GROUP_AVATAR_HEADER = 10; // info word, member checksum

// The tiles of n pictures (1 to 9) on the canvas.
std::vector<MosaicTile> MosaicLayout(uint32_t n);
// The mosaic of the pictures (encoded images), as lossless WebP; empty when it cannot be encoded.
std::string DrawMosaic(const std::vector<std::string>& pictures);
// CRC-64 over the last-modified times of the members that name a contact, in record order.
uint64_t GroupMemberChecksum(const ContactGroup& group, const GroupAvatarHost& host);
// The mosaic of the group's members, or the identicon of the group's own address when it has none.
std::string GenerateGroupAvatar(const ContactGroup& group, const GroupAvatarHost& host);
// The cached mosaic while the info word and the checksum match, else a new one, cached.
std::string LoadGroupAvatar(const ContactGroup& group, const GroupAvatarHost& host, ext::RocksDB& cache);
} // namespace osn
