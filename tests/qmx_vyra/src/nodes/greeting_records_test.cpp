// Greeting records from the texts a user pastes: open addresses, community and feed links, and
// greeting links of every size byte, and the profile a greeting stands for.
#include "qmx_vyra/src/nodes/greeting_records.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/qr_links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

namespace
{
using osn::GreetingFromText;

// Turns pasted texts into greeting records and checks them byte by byte, then checks the profile
// text made from a record. Key, GreetingLink and CommunityLink compose the inputs from fixed fill
// bytes, so each field can be recognised where it lands in the record. Untouched fills a record
// with this value before the call, which tells bytes that were written, even with zero, from bytes
// left alone.
constexpr uint8_t UNTOUCHED = 0xEE;

osn_greeting Untouched()
{
    osn_greeting g;
    std::memset(g.bytes, UNTOUCHED, sizeof(g.bytes));
    return g;
}

std::string Key(uint8_t fill)
{
    const std::string bytes(32, char(fill));
    char text[52];
    // 32 bytes are 256 bits, which at five bits a character take 52 characters; an open address is
    // two such keys, 104 characters.
    os::Base32CrockfordEncodeLowercase(text, bytes.data(), 32);
    return std::string(text, 52);
}

std::string GreetingLink(uint8_t size, uint32_t expiry = 1000)
{
    osn::QRLinks::Greeting record = {};
    std::memset(record.Secret, 3, 32);
    record.Expiry = expiry;
    std::memset(&record.Attachment, 0x41, sizeof(record.Attachment));
    // Set after the fill, which would otherwise leave 0x41 here, and before Compose, which is
    // given the record's own GetSize().
    record.Attachment.Size = size;
    rt::String link;
    osn::QRLinks::Compose(osne_qrlink_anonymous_greeting, &record, record.GetSize(), link);
    return std::string(link.Begin(), link.GetLength());
}

std::string CommunityLink(osn_qrlink_type kind, uint16_t flags)
{
    osn::QRLinks::Community record;
    std::memset(record.Address, 1, 32), std::memset(record.DataKey, 2, 32), std::memset(record.Secret, 3, 32);
    record.Flags = flags;
    rt::String link;
    osn::QRLinks::Compose(kind, &record, sizeof(record), link);
    // Words ahead of the link show that it is found inside a longer text.
    return "join us: " + std::string(link.Begin(), link.GetLength());
}

TEST(GreetingRecords, AnOpenAddressGivesBothKeysAndNothingElse)
{
    osn_greeting g = Untouched();
    ASSERT_TRUE(GreetingFromText(rt::String_Ref(Key(7) + Key(8)), g, nullptr));
    const jxq::MrcAttachmentGreeting& a = osn::AsAttachment(g);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.PublicKey), 32), std::string(32, '\x07'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.DataKey), 32), std::string(32, '\x08'));
    // The size byte lies between the keys: 32 + 1 + 32 + 1 = 66.
    EXPECT_EQ(g.bytes[32], 66);
    EXPECT_EQ(g.bytes[65], 0x20);
    // The rest is cleared here, unlike with a greeting link, which leaves the bytes past its size
    // alone.
    for(size_t i = 66; i < sizeof(g.bytes); i++)
        ASSERT_EQ(g.bytes[i], 0) << i;

    // 104 characters that are no Base32 are tried as a link, and are none.
    osn_greeting left = Untouched();
    EXPECT_FALSE(GreetingFromText(rt::String_Ref(std::string(104, '*')), left, nullptr));
    EXPECT_EQ(left.bytes[0], UNTOUCHED);
    // One character more than two keys is refused, not cut to length.
    EXPECT_FALSE(GreetingFromText(rt::String_Ref(Key(7) + Key(8) + "x"), left, nullptr));
}

TEST(GreetingRecords, CommunityAndFeedLinksAreMarkedByTheFeedFlag)
{
    // Bit 0x10 of the flags decides the marker, not the kind of link: a feed link with 0x06 gets
    // 253, and a community entry with 0x10 gets 252.
    struct Case
    {
        osn_qrlink_type kind;
        uint16_t flags;
        uint8_t marker;
    } cases[] = {{osne_qrlink_community_entry, 0x00, 253},
                 {osne_qrlink_community_entry, 0x10, 252},
                 {osne_qrlink_community_feed, 0x16, 252},
                 {osne_qrlink_community_feed, 0x06, 253}};
    for(const Case& c : cases)
    {
        osn_greeting g = Untouched();
        ASSERT_TRUE(GreetingFromText(rt::String_Ref(CommunityLink(c.kind, c.flags)), g, nullptr)) << c.flags;
        EXPECT_EQ(g.bytes[0], 1);
        // One byte more than an open address, for the marker at 66.
        EXPECT_EQ(g.bytes[32], 67);
        EXPECT_EQ(g.bytes[33], 2);
        EXPECT_EQ(g.bytes[66], c.marker) << c.flags;
        EXPECT_EQ(g.bytes[65], 0);
        EXPECT_EQ(g.bytes[132], 0);
    }
}

TEST(GreetingRecords, AGreetingLinkCopiesItsOwnSizeOnlyWhenThatIsAGreetingSize)
{
    // 66, 67 and 69 upwards are taken; 68 lies between them and is refused.
    struct Case
    {
        uint8_t size;
        bool taken;
    } cases[] = {{33, false}, {65, false}, {66, true},  {67, true},
                 {68, false}, {69, true},  {100, true}, {133, true}};
    for(const Case& c : cases)
    {
        osn_greeting g = Untouched();
        int64_t expiry = -1;
        EXPECT_EQ(GreetingFromText(rt::String_Ref(GreetingLink(c.size, 1234)), g, &expiry), c.taken)
            << int(c.size);
        // The link's expiry is multiplied by 1000, 1234 giving 1234000; a refused link leaves the
        // caller's value as it was.
        EXPECT_EQ(expiry, c.taken ? 1234000 : -1) << int(c.size);
        if(!c.taken)
        {
            EXPECT_EQ(g.bytes[0], UNTOUCHED);
            continue;
        }
        EXPECT_EQ(g.bytes[32], c.size);
        EXPECT_EQ(g.bytes[c.size - 1], 0x41) << int(c.size);
        // A greeting that fills the whole record has no byte after it to look at.
        if(c.size < sizeof(g.bytes))
        {
            EXPECT_EQ(g.bytes[c.size], UNTOUCHED) << "bytes from g on stay as they were";
        }
    }
    osn_greeting g = Untouched();
    EXPECT_TRUE(GreetingFromText(rt::String_Ref(GreetingLink(69)), g, nullptr));
    EXPECT_FALSE(GreetingFromText(rt::String_Ref("[[quor.greeting:!!!!!!!!!!!!]]"), g, nullptr));
    EXPECT_FALSE(GreetingFromText(rt::String_Ref("[[quor.mg:AAAAAAAAAAAAAAAA]]"), g, nullptr));
}

TEST(GreetingRecords, TheProfileOfAGreeting)
{
    osn_greeting named = {};
    jxq::MrcAttachmentGreeting& a = osn::AsAttachment(named);
    // The name has no terminator; its length is the size less 69, here 3.
    a.Size = 69 + 3, a.Gender = 2, a.Geolocation = 300;
    std::memcpy(a.Name, "bob", 3);
    EXPECT_EQ(osn::GreetingProfile(named, nullptr), R"({"name":"bob","gender":2,"location":300})");
    osn_greeting bare = {};
    bare.bytes[32] = 66;
    // Size 66 ends before the profile fields, so the text is empty, not an empty JSON object.
    EXPECT_EQ(osn::GreetingProfile(bare, nullptr), "");

    const std::string stored = R"({"name":"robert","peer":"secret peer","flag":1})";
    // A stored profile replaces the greeting's own values: gender and location are not merged in,
    // and "peer" is dropped. Both sides are parsed so that the order of keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(osn::GreetingProfile(named, &stored)),
              nlohmann::json::parse(R"({"name":"robert","flag":1})"));
    const std::string broken = "not json {";
    // A stored text that is no JSON comes back unchanged.
    EXPECT_EQ(osn::GreetingProfile(named, &broken), broken);
}
} // namespace
