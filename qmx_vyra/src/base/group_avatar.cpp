/*
 * Builds a group's picture by laying up to nine member pictures on a square canvas and encoding
 * the result, and keeps it in a key-value store. LoadGroupAvatar first computes the member
 * checksum, a pass that also refuses unsuitable groups, then compares it with the header of the
 * stored value and falls back to GenerateGroupAvatar. That function orders the members, picks one
 * picture for each and hands them to DrawMosaic, which asks MosaicLayout for the places. The i-th
 * picture goes to the i-th tile, so the member order decides who is shown where.
 */
#include "qmx_vyra/src/base/group_avatar.h"

#include "Nubo/core/ext/ipp/image.h"
#include "Nubo/core/ext/ipp/image_encoder.h"
#include "Nubo/core/os/crc.h"
#include "qmx_vyra/src/base/identicon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace osn
{
namespace
{
struct DesignLayout
{
    uint32_t gap;
    std::vector<MosaicTile> tiles; // in the 320-unit design square
};

// Sizes here still include the gap, which MosaicLayout takes off. An n of 0 yields no tiles, and
// an n above nine yields nine.
DesignLayout Design(uint32_t n)
{
    switch(n)
    {
    case 1: return {0, {{80, 80, 160}}};
    case 2: return {6, {{0, 80, 160}, {160, 80, 160}}};
    case 3: return {6, {{80, 0, 160}, {0, 160, 160}, {160, 160, 160}}};
    case 4: return {4, {{0, 0, 160}, {160, 0, 160}, {0, 160, 160}, {160, 160, 160}}};
    case 5: return {2, {{0, 26, 160}, {160, 26, 160}, {0, 186, 106}, {106, 186, 106}, {213, 186, 106}}};
    case 6:
        return {
            2,
            {{0, 53, 106}, {106, 53, 106}, {213, 53, 106}, {0, 160, 106}, {106, 160, 106}, {213, 160, 106}}};
    }
    // Seven to nine: the first n tiles of a 3 x 3 grid, row by row.
    constexpr uint32_t GRID[3] = {0, 106, 213};
    DesignLayout grid{2, {}};
    for(uint32_t i = 0; i < n && i < GROUP_AVATAR_PICTURES_MAX; i++)
        grid.tiles.push_back({GRID[i % 3], GRID[i / 3], 106});
    return grid;
}

// Rounds to the nearest integer with an exact half going down: 81.53 gives 82, 106.5 gives 106.
uint32_t Scaled(double units, double f) { return uint32_t(std::floor(units * f + 0.4999)); }

const rt::Vec<uint8_t, 3> Background()
{
    const uint8_t level = uint8_t(GetIdenticonBackground());
    return {level, level, level};
}

// Decodes the picture, draws it at twice the tile's size, halves it and copies it in.
void DrawTile(ipp::Image<uint8_t, 3>& canvas, const std::string& picture, const MosaicTile& tile)
{
    ipp::Image<uint8_t, 3> decoded, doubled;
    if(tile.size == 0 || !decoded.Load(picture.data(), uint32_t(picture.size()), Background()) ||
       !doubled.SetSize(2 * tile.size, 2 * tile.size))
        return;
    decoded.ResizeTo_Bilinear(doubled);
    doubled.DownSize();
    // Clips the copy to the canvas, so that no row runs past the right or bottom edge. The inner
    // min keeps the unsigned subtraction from wrapping when a tile starts beyond 320.
    const uint32_t width = std::min(tile.size, GROUP_AVATAR_SIDE - std::min(tile.x, GROUP_AVATAR_SIDE));
    const uint32_t height = std::min(tile.size, GROUP_AVATAR_SIDE - std::min(tile.y, GROUP_AVATAR_SIDE));
    for(uint32_t row = 0; row < height; row++)
        std::memcpy(canvas.GetPixel(tile.x, tile.y + row), doubled.GetPixel(0, row), size_t(width) * 3);
}

// The members owner first, then by join time (earliest first).
std::vector<const ContactGroupMember*> MembersInOrder(const ContactGroup& group)
{
    // The pointers refer into the group's own record, so the group must outlive the list.
    std::vector<const ContactGroupMember*> members;
    for(uint32_t i = 0; i < group.MemberCount; i++)
        members.push_back(group.GetMembers() + i);
    auto joined = [](const ContactGroupMember* m)
    { return uint64_t(m->JoinTimeHigh) << 32 | m->JoinTimeLow; };
    // An owner index out of range leaves owner null, which no member equals, so the order is then
    // by join time alone.
    const ContactGroupMember* owner =
        group.OwnerIndex < group.MemberCount ? group.GetMembers() + group.OwnerIndex : nullptr;
    // Stable, so that members with equal join times stay in record order.
    std::stable_sort(members.begin(), members.end(),
                     [&](const ContactGroupMember* a, const ContactGroupMember* b)
                     {
                         // The owner compared with itself must give false, since the sort needs a
                         // strict ordering.
                         if(a == owner || b == owner)
                             return a == owner && b != owner;
                         return joined(a) < joined(b);
                     });
    return members;
}

ContactAddress AddressOf(const ContactGroupMember& member)
{
    ContactAddress address;
    std::memcpy(address.Bytes, member.Address, 32);
    return address;
}

std::string IdenticonOf(const ContactAddress& address)
{
    rt::String png;
    Identicon(address, png);
    // The length is passed because image bytes can contain zeros.
    return std::string(png.Begin(), png.GetLength());
}
} // namespace

// Stretches the design so that the mosaic still fills the canvas once the gap is cut from every
// tile. For two pictures the gap is 6 and f is 320/314: the second tile's x goes from 160 to 163
// and its size from 160 to 157, so it ends at 320, while the first ends at 157, six pixels before
// it.
std::vector<MosaicTile> MosaicLayout(uint32_t n)
{
    const DesignLayout design = Design(n);
    const double f = double(GROUP_AVATAR_SIDE) / double(GROUP_AVATAR_SIDE - design.gap);
    std::vector<MosaicTile> tiles;
    for(const MosaicTile& t : design.tiles)
        tiles.push_back({Scaled(t.x, f), Scaled(t.y, f), Scaled(double(t.size) - design.gap, f)});
    return tiles;
}

std::string DrawMosaic(const std::vector<std::string>& pictures)
{
    ipp::Image<uint8_t, 3> canvas;
    if(pictures.empty() || !canvas.SetSize(GROUP_AVATAR_SIDE, GROUP_AVATAR_SIDE))
        return {};
    const uint8_t level = Background()[0];
    // Filled row by row because the image has its own row step; a plain memset will do since the
    // three channels are equal.
    for(uint32_t row = 0; row < GROUP_AVATAR_SIDE; row++)
        std::memset(canvas.GetPixel(0, row), level, GROUP_AVATAR_SIDE * 3);
    const uint32_t n = std::min<uint32_t>(uint32_t(pictures.size()), GROUP_AVATAR_PICTURES_MAX);
    const std::vector<MosaicTile> tiles = MosaicLayout(n);
    // For n from 1 to 9 the layout has exactly n tiles, so the index is valid.
    for(uint32_t i = 0; i < n; i++)
        DrawTile(canvas, pictures[i], tiles[i]);
    ipp::ImageEncoder encoder;
    if(!encoder.Encode(canvas.GetPixels(), 3, int(GROUP_AVATAR_SIDE), int(GROUP_AVATAR_SIDE),
                       int(canvas.GetStep()), ipp::IMAGE_CODEC_WEBP_LOSSLESS))
        return {};
    return std::string(reinterpret_cast<const char*>(encoder.GetOutput()), encoder.GetOutputSize());
}

namespace
{
// The members' checksum, in one pass with the check that every member found is a person (false
// at the first that is not, when asked).
bool ChecksumMembers(const ContactGroup& group, const GroupAvatarHost& host, bool people_only, uint64_t& crc)
{
    crc = 0;
    for(uint32_t i = 0; i < group.MemberCount; i++)
        if(const Contact* contact = host.FindContact(AddressOf(group.GetMembers()[i])))
        {
            if(people_only && contact->GetKind() != CONTACT_USER)
                return false;
            // Only the modification time goes in, chained through crc, so the result depends on
            // the record order. A member without a contact adds nothing.
            const int64_t modified = contact->GetModified();
            crc = os::crc64(&modified, sizeof(modified), crc);
        }
    return true;
}
} // namespace

uint64_t GroupMemberChecksum(const ContactGroup& group, const GroupAvatarHost& host)
{
    // With people_only false the check cannot fail, so its result can be ignored.
    uint64_t crc;
    (void)ChecksumMembers(group, host, false, crc);
    return crc;
}

std::string GenerateGroupAvatar(const ContactGroup& group, const GroupAvatarHost& host)
{
    if(group.MemberCount == 0)
        return IdenticonOf(group.GetAddress());
    std::vector<std::string> pictures;
    for(const ContactGroupMember* member : MembersInOrder(group))
    {
        if(pictures.size() == GROUP_AVATAR_PICTURES_MAX)
            break;
        const ContactAddress address = AddressOf(*member);
        const Contact* contact = host.FindContact(address);
        // A contact that is not a person gets an identicon here; LoadGroupAvatar turns such groups
        // away before it calls this function.
        std::string avatar = contact && contact->GetKind() == CONTACT_USER ? host.LoadAvatar(*contact) : "";
        pictures.push_back(avatar.empty() ? IdenticonOf(address) : std::move(avatar));
    }
    return DrawMosaic(pictures);
}

std::string LoadGroupAvatar(const ContactGroup& group, const GroupAvatarHost& host, ext::RocksDB& cache)
{
    uint64_t checksum;
    if(!group.IsTinyGroup() || !ChecksumMembers(group, host, true, checksum))
        return {};
    const ext::SliceValue key(group.GroupId, GROUP_ID_SIZE);
    // The value is read pinned in the store's cache, so the picture is copied once, into the answer.
    rocksdb::PinnableSlice cached;
    // The value must be longer than its 10-byte header: an image that could not be encoded is
    // stored as the bare header, counts as a miss and is drawn again on the next call.
    if(!cache.IsEmpty() &&
       cache.GetDB()->Get(*ext::RocksDB::ReadOptionsDefault, cache.GetCF(), key, &cached).ok() &&
       cached.size() > GROUP_AVATAR_HEADER)
    {
        uint16_t info;
        uint64_t crc;
        // Copied out because the checksum sits at offset 2, which is not aligned for a 64-bit
        // read. The write below uses the same layout.
        std::memcpy(&info, cached.data(), 2);
        std::memcpy(&crc, cached.data() + 2, 8);
        if(info == group.InfoWord && crc == checksum)
            return std::string(cached.data() + GROUP_AVATAR_HEADER, cached.size() - GROUP_AVATAR_HEADER);
    }
    const std::string image = GenerateGroupAvatar(group, host);
    std::string value(GROUP_AVATAR_HEADER, '\0');
    const uint16_t info = group.InfoWord;
    std::memcpy(value.data(), &info, 2);
    std::memcpy(value.data() + 2, &checksum, 8);
    value += image;
    if(!cache.IsEmpty())
        (void)cache.Set(key, value);
    return image;
}
} // namespace osn
