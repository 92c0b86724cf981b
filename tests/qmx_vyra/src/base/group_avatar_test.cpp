/*
 * Checks how a group's picture is laid out, drawn and cached. Solid makes flat pictures whose
 * pixels can be predicted after scaling, Decoded unpacks the drawn WebP, and FakeHost answers
 * contact and avatar questions from two maps. FakeHost also counts avatar loads, and that count is
 * how the cache test tells a redraw from a hit. The identicon background is set by a free function
 * and outlasts a test, so the test that changes it sets it to 255 at its end.
 */
#include "qmx_vyra/src/base/contact_community.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/group_avatar.h"
#include "qmx_vyra/src/base/identicon.h"
#include "tests/qmx_vyra/src/base/webp_test_converter.h"
#include "tests/qmx_vyra/support/record_ptr.h"
#include "tests/support/temp_folder.h"

#include "Nubo/core/os/crc.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <map>

namespace
{
using osn::ContactAddress;
using osn::MosaicTile;
using vyra_testing::RecordPtr;

ContactAddress Address(uint8_t n)
{
    ContactAddress a;
    std::memset(a.Bytes, n, 32);
    return a;
}

// A solid picture of one colour.
std::string Solid(uint8_t r, uint8_t g, uint8_t b, int side = 40)
{
    std::string pixels;
    // Rows are packed without padding, which is why the stride passed below is side * 3. PNG loses
    // nothing, so the colour reaches the mosaic exactly.
    for(int i = 0; i < side * side; i++)
        pixels += {char(r), char(g), char(b)};
    ipp::ImageEncoder encoder;
    EXPECT_TRUE(encoder.Encode(pixels.data(), 3, side, side, side * 3, ipp::IMAGE_CODEC_PNG));
    return std::string(reinterpret_cast<const char*>(encoder.GetOutput()), encoder.GetOutputSize());
}

// A decoded 320 x 320 mosaic; pixel(x, y) is its RGB.
struct Decoded
{
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    explicit Decoded(const std::string& webp)
    {
        // Gives null when the bytes do not decode; rgb then stays empty, and At checks no bounds.
        uint8_t* out =
            WebPDecodeRGB(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &width, &height);
        if(out)
            rgb.assign(out, out + size_t(width) * height * 3);
        WebPFree(out);
    }
    std::array<uint8_t, 3> At(uint32_t x, uint32_t y) const
    {
        // Three bytes a pixel, row after row: in a 320 wide picture At(2, 1) starts at (320 + 2) *
        // 3 = 966.
        const size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Members and their published avatars, as the book and the store would answer.
class FakeHost final : public osn::GroupAvatarHost
{
public:
    std::map<ContactAddress, RecordPtr<osn::Contact>> contacts;
    std::map<ContactAddress, std::string> avatars;
    // Counts every request, also for people without an avatar, and is mutable because LoadAvatar
    // is const.
    mutable int loads = 0;

    // The map owns the record and the returned pointer is borrowed; adding the same n again frees
    // the earlier one.
    osn::Contact* AddPerson(uint8_t n, int64_t modified = 100)
    {
        osn::ContactUser* person = osn::ContactUser::Allocate("p", "", 1);
        std::memcpy(person->Address, Address(n).Bytes, 32);
        person->SetModified(modified);
        contacts[Address(n)].reset(person);
        return person;
    }
    const osn::Contact* FindContact(const ContactAddress& a) const override
    {
        auto found = contacts.find(a);
        return found == contacts.end() ? nullptr : found->second.get();
    }
    std::string LoadAvatar(const osn::Contact& person) const override
    {
        loads++;
        auto found = avatars.find(person.GetAddress());
        return found == avatars.end() ? "" : found->second;
    }
};

// Members stand in list order with join times 1, 2, 3 and so on, in a record allocated for exactly
// that many.
RecordPtr<osn::ContactGroup> Group(std::initializer_list<uint8_t> members, uint8_t own = 0xAA)
{
    RecordPtr<osn::ContactGroup> group(
        osn::ContactGroup::AllocateTinyGroup("g", uint32_t(members.size()), false, "", 1));
    std::memcpy(group->Address, Address(own).Bytes, 32);
    std::memset(group->GroupId, own, sizeof(group->GroupId));
    // Without this flag LoadGroupAvatar answers with an empty string.
    group->GroupFlags = osn::GROUP_FLAG_TINY;
    int i = 0;
    for(uint8_t m : members)
    {
        std::memcpy(group->GetMembers()[i].Address, Address(m).Bytes, 32);
        group->GetMembers()[i].JoinTimeLow = uint32_t(i + 1);
        i++;
    }
    return group;
}

// Nine different colours, none of them the grey 77 used as background, so a swapped tile or an
// uncovered pixel shows.
const std::array<std::array<uint8_t, 3>, 9> COLOURS = {{{200, 0, 0},
                                                        {0, 200, 0},
                                                        {0, 0, 200},
                                                        {200, 200, 0},
                                                        {0, 200, 200},
                                                        {200, 0, 200},
                                                        {100, 50, 0},
                                                        {0, 100, 50},
                                                        {50, 0, 100}}};
} // namespace

TEST(GroupAvatar, LayoutsInPixels)
{
    EXPECT_EQ(osn::MosaicLayout(1), (std::vector<MosaicTile>{{80, 80, 160}}));
    // A gap of 6: f = 320 / 314, tiles of 157 at x 0 and 163.
    EXPECT_EQ(osn::MosaicLayout(2), (std::vector<MosaicTile>{{0, 82, 157}, {163, 82, 157}}));
    // Two tiles of 158 and a gap of 4 fill the 320, so the second starts at 162.
    EXPECT_EQ(osn::MosaicLayout(4),
              (std::vector<MosaicTile>{{0, 0, 158}, {162, 0, 158}, {0, 162, 158}, {162, 162, 158}}));
    const auto nine = osn::MosaicLayout(9);
    ASSERT_EQ(nine.size(), 9u);
    // Nine tiles step by 107, that is 105 and a gap of 2, and the last ends at 214 + 105 = 319.
    EXPECT_EQ(nine[0], (MosaicTile{0, 0, 105}));
    EXPECT_EQ(nine[4], (MosaicTile{107, 107, 105}));
    EXPECT_EQ(nine[8], (MosaicTile{214, 214, 105}));
    EXPECT_EQ(osn::MosaicLayout(7).size(), 7u);
    for(uint32_t n = 1; n <= 9; n++)
        for(const MosaicTile& t : osn::MosaicLayout(n))
        {
            EXPECT_LE(t.x + t.size, 320u) << n;
            EXPECT_LE(t.y + t.size, 320u) << n;
        }
}

TEST(GroupAvatar, EachLayoutsTilesOnTheDecodedWebp)
{
    osn::SetIdenticonBackground(77);
    for(uint32_t n = 1; n <= 9; n++)
    {
        std::vector<std::string> pictures;
        for(uint32_t i = 0; i < n; i++)
            pictures.push_back(Solid(COLOURS[i][0], COLOURS[i][1], COLOURS[i][2]));
        const Decoded mosaic(osn::DrawMosaic(pictures));
        ASSERT_EQ(mosaic.width, 320) << n;
        ASSERT_EQ(mosaic.height, 320) << n;
        std::vector<bool> covered(320 * 320, false);
        const auto tiles = osn::MosaicLayout(n);
        for(uint32_t i = 0; i < n; i++)
        {
            const MosaicTile& t = tiles[i];
            for(uint32_t y = t.y; y < t.y + t.size; y++)
                for(uint32_t x = t.x; x < t.x + t.size; x++)
                {
                    covered[y * 320 + x] = true;
                    // Exact equality asks for lossless WebP and for scaling that keeps a flat
                    // colour flat up to the tile's edge.
                    ASSERT_EQ(mosaic.At(x, y), COLOURS[i]) << n << " tile " << i << " at " << x << "," << y;
                }
        }
        for(uint32_t p = 0; p < 320 * 320; p++)
        {
            if(covered[p])
                continue;
            // Turns the running index back into a position: p = 650 is x 10, y 2.
            ASSERT_EQ(mosaic.At(p % 320, p / 320), (std::array<uint8_t, 3>{77, 77, 77})) << n << " at " << p;
        }
    }
    // Ten pictures draw only the first nine; one that does not decode leaves its tile empty.
    std::vector<std::string> ten(10, Solid(10, 20, 30));
    ten[4] = "not a picture";
    const Decoded mosaic(osn::DrawMosaic(ten));
    const auto nine = osn::MosaicLayout(9);
    EXPECT_EQ(mosaic.At(nine[0].x + 5, nine[0].y + 5), (std::array<uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(mosaic.At(nine[4].x + 5, nine[4].y + 5), (std::array<uint8_t, 3>{77, 77, 77}));
    osn::SetIdenticonBackground(255);
}

TEST(GroupAvatar, MembersWithoutAvatarAreTheirIdenticonsOwnerFirst)
{
    FakeHost host;
    host.AddPerson(1);
    host.AddPerson(2);
    host.avatars[Address(2)] = Solid(0, 0, 250);
    auto group = Group({1, 2, 3});
    // The owner moves to the front and the others keep their order, so 1, 2, 3 is drawn as 3, 1,
    // 2.
    group->OwnerIndex = 2; // member 3, who is no contact
    // An identicon is made from the address, so member 3 has one without being a contact, and
    // member 1 gets one for want of an avatar.
    rt::String identicon1, identicon3;
    osn::Identicon(Address(1), identicon1);
    osn::Identicon(Address(3), identicon3);
    const std::string expected =
        osn::DrawMosaic({std::string(identicon3.Begin(), identicon3.GetLength()),
                         std::string(identicon1.Begin(), identicon1.GetLength()), Solid(0, 0, 250)});
    EXPECT_EQ(osn::GenerateGroupAvatar(*group, host), expected);
    // No members: the group's own identicon.
    auto empty = Group({});
    rt::String own;
    osn::Identicon(Address(0xAA), own);
    EXPECT_EQ(osn::GenerateGroupAvatar(*empty, host), std::string(own.Begin(), own.GetLength()));
}

TEST(GroupAvatar, TheCacheIsRedrawnWhenTheInfoWordOrAMembersRecordChanges)
{
    // Folder, storage and cache are declared in this order so that they are destroyed in reverse,
    // the folder last.
    testing_support::TempFolder folder;
    ext::RocksStorage storage;
    ASSERT_TRUE(storage.Open((folder / "db").c_str()));
    ext::RocksDB cache;
    cache = storage.Get("group_avatar", true);
    FakeHost host;
    osn::Contact* first = host.AddPerson(1);
    host.AddPerson(2, 500);
    auto group = Group({1, 2, 9});
    const std::string drawn = osn::LoadGroupAvatar(*group, host, cache);
    ASSERT_FALSE(drawn.empty());
    // Members 1 and 2 are contacts and are asked once each; 9 is not found, so no load is made for
    // it.
    EXPECT_EQ(host.loads, 2);
    std::string stored;
    ASSERT_TRUE(cache.Get(ext::SliceValue(group->GroupId, 16), stored));
    // The cached value has ten bytes ahead of the picture.
    EXPECT_EQ(stored.substr(10), drawn);
    const int64_t times[2] = {100, 500}; // members 1 and 2; 9 names no contact
    // The checksum chains: the first member's time is hashed from 0 and the result seeds the
    // second, so order matters and a missing contact adds nothing.
    EXPECT_EQ(osn::GroupMemberChecksum(*group, host), os::crc64(&times[1], 8, os::crc64(&times[0], 8, 0)));

    EXPECT_EQ(osn::LoadGroupAvatar(*group, host, cache), drawn);
    EXPECT_EQ(host.loads, 2) << "unchanged: from the cache";
    // The avatar bytes stay as they were, so the drawing is equal and only the load count shows
    // that it was redone.
    first->SetModified(101);
    EXPECT_EQ(osn::LoadGroupAvatar(*group, host, cache), drawn);
    EXPECT_EQ(host.loads, 4) << "a member's record changed";
    group->InfoWord++;
    osn::LoadGroupAvatar(*group, host, cache);
    EXPECT_EQ(host.loads, 6) << "the info word changed";
    osn::LoadGroupAvatar(*group, host, cache);
    EXPECT_EQ(host.loads, 6);
    // A damaged or short cache value is a miss.
    ASSERT_TRUE(cache.Set(ext::SliceValue(group->GroupId, 16), std::string(10, '\0')));
    // Ten bytes alone carry no picture, so both avatars are loaded again: 6 + 2 = 8.
    osn::LoadGroupAvatar(*group, host, cache);
    EXPECT_EQ(host.loads, 8);
}

TEST(GroupAvatar, AnswersNothingForACommunityMemberOrARecordThatIsNoTinyGroup)
{
    FakeHost host;
    host.AddPerson(1);
    RecordPtr<osn::ContactCommunity> community(osn::ContactCommunity::Allocate("c", false, false, "", 1));
    std::memcpy(community->Address, Address(5).Bytes, 32);
    host.contacts[Address(5)].reset(community.release());
    ext::RocksDB no_cache;
    // One community among the members empties the whole answer, though member 1 could have been
    // drawn.
    EXPECT_TRUE(osn::LoadGroupAvatar(*Group({1, 5}), host, no_cache).empty());
    auto plain = Group({1});
    plain->GroupFlags = 0;
    EXPECT_TRUE(osn::LoadGroupAvatar(*plain, host, no_cache).empty());
    // Without a cache the mosaic is drawn all the same.
    EXPECT_FALSE(osn::LoadGroupAvatar(*Group({1}), host, no_cache).empty());
}
