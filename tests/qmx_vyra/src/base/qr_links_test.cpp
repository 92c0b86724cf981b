// Link texts: composed and parsed back, raw and packed, found among other words, and the blocks
// and records each parser refuses.
#include "qmx_vyra/src/base/qr_links.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_vyra/src/base/lzma.h"
#include "tests/support/pattern_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using osn::QRLinks;
using testing_support::RandomBytes;

std::string Str(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }
// The result only points into s. Passing a temporary works within one full expression, as in the
// calls below, but such a view must not be stored.
rt::String_Ref Ref(const std::string& s) { return rt::String_Ref(s.data(), s.size()); }

// The encoder writes into a buffer that already has its final size, so the length is worked out
// first.
std::string Base64(const std::string& bytes)
{
    std::string out(os::Base64EncodeLength(bytes.size()), '\0');
    os::Base64Encode(out.data(), bytes.data(), bytes.size());
    return out;
}

// A link written by hand around a block.
std::string Link(const char* prefix, char separator, const std::string& block)
{
    // The separator tells the parser how to read the block: ':' stands for the raw record, '=' for
    // a packed one.
    return std::string(prefix) + separator + Base64(block) + "]]";
}

std::string Compose(osn_qrlink_type kind, const std::string& record)
{
    rt::String out;
    QRLinks::Compose(kind, record.data(), uint32_t(record.size()), out);
    return Str(out);
}

// A greeting record of 36 + size bytes whose attachment's size byte says size.
std::string GreetingRecord(uint8_t size, uint32_t seed = 1)
{
    std::string record = RandomBytes(QRLinks::Greeting::HEAD + size, seed);
    // Has to come after the random fill, which would otherwise leave an arbitrary size in this
    // byte.
    record[QRLinks::Greeting::SIZE_BYTE] = char(size);
    return record;
}

// The packed block of a record, as the link codec writes it.
std::string PackedBlock(const std::string& record)
{
    // Layout: two bytes of record length, low byte first, five bytes of LZMA properties, then the
    // stream. The buffer is sized for a stream as long as the record.
    std::string block(2 + 5 + record.size(), '\0');
    block[0] = char(record.size()), block[1] = char(record.size() >> 8);
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    const size_t n =
        osn::lzma::encode_stream(record.data(), record.size(), bytes + 2, bytes + 7, record.size());
    // n counts the stream alone, so the 7 bytes in front of it are added back.
    block.resize(n + 7);
    return block;
}

TEST(QRLinksCompose, RawWhenPackingDoesNotPay)
{
    // Five bytes or less are never packed; random bytes do not shrink.
    EXPECT_EQ(Compose(osne_qrlink_anonymous_greeting, std::string(5, '\0')),
              Link("[[quor.greeting:", ':', std::string(5, '\0')));
    const std::string noise = RandomBytes(98, 7);
    const std::string link = Compose(osne_qrlink_community_feed, noise);
    EXPECT_EQ(link, Link("[[quor.cmmt.feed:", ':', noise));
    // 17 characters of prefix, 1 separator, 4 * 33 = 132 of Base64 and 2 for the closing brackets:
    // 152.
    EXPECT_EQ(link.size(), 17 + 1 + 4 * ((98 + 2) / 3) + 2);
    // A kind without a prefix writes none.
    EXPECT_EQ(Compose(osne_qrlink_unknown, "ab"), ":YWI=]]");
}

TEST(QRLinksCompose, PackedWhenShorterAndBothFormsParse)
{
    std::string community(98, 'z');
    // The flags are the last two bytes of the 98, low byte first, so 0x34 and 0x12 read back as
    // 0x1234.
    community[96] = 0x34, community[97] = 0x12;
    const std::string link = Compose(osne_qrlink_community_entry, community);
    ASSERT_EQ(link.substr(0, 18), "[[quor.community:=");
    rt::String block;
    // Skips the 17 prefix characters and the '='; the 20 taken off are those 18 and the closing
    // "]]".
    ASSERT_TRUE(os::Base64Decode(rt::String_Ref(link.data() + 18, link.size() - 20), block));
    EXPECT_EQ(uint8_t(block.Begin()[0]) | uint8_t(block.Begin()[1]) << 8, 98);
    // The packed block has to beat the raw record with its 7 extra bytes included, or packing
    // would not pay.
    EXPECT_LT(block.GetLength(), 98u);

    QRLinks::Community parsed;
    ASSERT_TRUE(QRLinks::ParseCommunity(Ref(link), parsed));
    EXPECT_EQ(0, std::memcmp(&parsed, community.data(), 98));
    EXPECT_EQ(parsed.Flags, 0x1234);
    EXPECT_EQ(QRLinks::Recognize(Ref(link)), osne_qrlink_community_entry);
}

TEST(QRLinksCommunity, FlagsOnlyInTheLongFormWhateverThePrefix)
{
    const std::string short_record = RandomBytes(96, 3), long_record = RandomBytes(98, 4), zeros(96, '\0');
    struct Case
    {
        std::string link;
        // A reference, so the records it names have to be locals that outlive the table.
        const std::string& record;
        uint16_t flags;
    } cases[] = {
        {Compose(osne_qrlink_community_entry, short_record), short_record, 0},
        {Compose(osne_qrlink_community_feed, long_record), long_record,
         uint16_t(uint8_t(long_record[96]) | uint8_t(long_record[97]) << 8)},
        {Link("[[quor.cmmt.space:", ':', short_record), short_record, 0},
        {Link("[[quor.community:", ':', long_record), long_record,
         uint16_t(uint8_t(long_record[96]) | uint8_t(long_record[97]) << 8)},
        {Link("[[quor.cmmt.feed:", '=', PackedBlock(zeros)), zeros, 0},
    };
    for(const Case& c : cases)
    {
        QRLinks::Community parsed;
        // The junk fill shows that the parser sets Flags itself for a 96-byte record; left alone
        // they would read 0xEEEE and not 0.
        memset(&parsed, 0xEE, sizeof(parsed));
        ASSERT_TRUE(QRLinks::ParseCommunity(Ref(c.link), parsed)) << c.link;
        EXPECT_EQ(0, std::memcmp(&parsed, c.record.data(), 96));
        EXPECT_EQ(parsed.Flags, c.flags) << c.link;
    }
    // Only 96 and 98 bytes are valid, so the lengths just around them have to fail.
    for(size_t size : {95, 97, 99})
    {
        QRLinks::Community parsed;
        EXPECT_FALSE(
            QRLinks::ParseCommunity(Ref(Link("[[quor.community:", ':', RandomBytes(size, 1))), parsed))
            << size;
    }
    EXPECT_EQ(QRLinks::Recognize(Ref(cases[2].link)), osne_qrlink_community_entry);
}

TEST(QRLinksGreeting, LengthFollowsTheAttachmentsSizeByte)
{
    struct Case
    {
        std::string record;
        bool ok;
    } cases[] = {
        {GreetingRecord(66), true},
        {GreetingRecord(69 + 64), true}, // 169 bytes: the longest any composer writes
        {GreetingRecord(33), true},      // 69 bytes, the shortest
        {GreetingRecord(134), false},    // 170 bytes would overflow the attachment it is copied into
        {GreetingRecord(136), false},
        {GreetingRecord(137), false}, // 173 bytes
        {GreetingRecord(70) + "x", false},
        {GreetingRecord(70).substr(0, 105), false},
        {std::string(68, 'a'), false},
    };
    for(const Case& c : cases)
    {
        QRLinks::Greeting parsed;
        const std::string link = Compose(osne_qrlink_anonymous_greeting, c.record);
        // A record is accepted only if its length is exactly 36 plus its size byte. The attachment
        // may be 33 to 133 bytes: 36 + 33 = 69 and 36 + 133 = 169 pass, 36 + 134 = 170 doesn't.
        // With a size byte of 70 the record must have 106 bytes, so 107 and 105 both fail.
        ASSERT_EQ(QRLinks::ParseGreeting(Ref(link), parsed), c.ok) << c.record.size();
        if(c.ok)
        {
            EXPECT_EQ(parsed.GetSize(), c.record.size());
            EXPECT_EQ(0, std::memcmp(&parsed, c.record.data(), c.record.size()));
        }
    }
}

TEST(QRLinksGreeting, LinkAmongOtherWords)
{
    // The attachment is 69 fixed bytes followed by the name, so the size byte says 74 and "alice"
    // starts at 36 + 69 = 105.
    std::string record = GreetingRecord(69 + 5);
    std::memcpy(&record[36 + 69], "alice", 5);
    std::memset(&record[36 + 33], 0, 36); // a compressible attachment
    const std::string link = Compose(osne_qrlink_anonymous_greeting, record);
    // A second "]]" follows later in the text; the link has to end at the first one after its
    // prefix.
    const std::string text = "add me: " + link + " thanks]] bye";
    QRLinks::Greeting bare, inside;
    ASSERT_TRUE(QRLinks::ParseGreeting(Ref(link), bare));
    ASSERT_TRUE(QRLinks::ParseGreeting(Ref(text), inside));
    // Compares the whole structure, though the record fills only 110 bytes, so the part past its
    // end has to come out the same both times.
    EXPECT_EQ(0, std::memcmp(&bare, &inside, sizeof(bare)));
    // The name has no terminator; its length comes from the size byte, 74 - 69 = 5.
    EXPECT_EQ(std::string(inside.Attachment.Name, inside.Attachment.GetNameLength()), "alice");
}

TEST(QRLinksMigrate, AccessPointsGiveTheLength)
{
    // One public IPv4 and one local IPv6 endpoint: 3 + 6 + 18 bytes.
    std::string record(13 + 27, '\0');
    // Byte 0 is the tag and bytes 1 to 12 are the token. Bytes 13 to 15 count the endpoints and
    // decide the length: 13 + 3 + 6 + 18 = 40.
    record[0] = 0x10;
    std::memcpy(&record[1], "token-123456", 12);
    record[13] = 0x01, record[14] = 0x10;
    const std::string link = Compose(osne_qrlink_account_migrate, record);
    EXPECT_EQ(QRLinks::Recognize(Ref(link)), osne_qrlink_account_migrate);
    QRLinks::Migrate parsed;
    ASSERT_TRUE(QRLinks::ParseMigrate(Ref(link), parsed));
    EXPECT_EQ(parsed.GetSize(), record.size());
    EXPECT_EQ(0, std::memcmp(parsed.Token, "token-123456", 12));

    record[0] = 0x77; // the tag is not checked
    EXPECT_TRUE(QRLinks::ParseMigrate(Ref(Compose(osne_qrlink_account_migrate, record)), parsed));
    struct Case
    {
        const char* name;
        std::string record;
    } refused[] = {
        {"one byte more", record + "x"},
        {"counts claim more",
         [&]
         {
             std::string r = record;
             // Announces another endpoint without adding its bytes, so the computed length is more
             // than the 40 present.
             r[15] = 0x01;
             return r;
         }()},
        {"no count bytes", record.substr(0, 15)},
        {"past 608 bytes",
         [&]
         {
             // One byte over the limit, with all three count bytes at their highest value.
             std::string r(609, '\0');
             r[13] = char(0xFF), r[14] = char(0xFF), r[15] = char(0xFF);
             return r;
         }()},
    };
    for(const Case& c : refused)
        EXPECT_FALSE(QRLinks::ParseMigrate(Ref(Compose(osne_qrlink_account_migrate, c.record)), parsed))
            << c.name;
}

TEST(QRLinksRecognize, FirstPrefixInOrderDecides)
{
    const std::string greeting = Compose(osne_qrlink_anonymous_greeting, GreetingRecord(66));
    const std::string community = Compose(osne_qrlink_community_entry, RandomBytes(96, 9));
    struct Case
    {
        std::string text;
        osn_qrlink_type kind;
    } cases[] = {
        {community + " " + greeting, osne_qrlink_anonymous_greeting},
        {greeting + " " + community, osne_qrlink_anonymous_greeting},
        {"x [[quor.mg:abc]] y", osne_qrlink_account_migrate},
        {"[[quor.cmmt.space:" + Base64(RandomBytes(96, 2)) + "]]", osne_qrlink_community_entry},
        {"[[quor.cmmt.feed:AAAA]]", osne_qrlink_community_feed},
        // The greeting's prefix decides: with no "]]" after it, the closed community link counts
        // for nothing.
        {community + " [[quor.greeting:AAAA", osne_qrlink_unknown},
        {"[[quor.greeting:AAAA " + community, osne_qrlink_anonymous_greeting},
        {"[[quor.mg:]]", osne_qrlink_account_migrate},
        {"[[quor.greeting]]", osne_qrlink_unknown},
        {"[[quor.m]]g:", osne_qrlink_unknown},
        {"plain words", osne_qrlink_unknown},
        {"", osne_qrlink_unknown},
    };
    // Recognize looks for the prefixes in a fixed order, not by their place in the text, so a
    // greeting wins even after a community link. It needs a "]]" somewhere after the prefix but
    // doesn't decode the block: "[[quor.mg:]]" still counts, and an open greeting prefix may
    // borrow the "]]" of the link behind it.
    for(const Case& c : cases)
        EXPECT_EQ(QRLinks::Recognize(Ref(c.text)), c.kind) << c.text;
}

TEST(QRLinksRecover, DamagedBlocksAreRefused)
{
    const std::string record = RandomBytes(96, 5);
    std::string packed = PackedBlock(std::string(96, 'q'));
    std::string damaged = packed;
    // Byte 9 is the third byte of the stream, after the 2 length and 5 property bytes, so the
    // header stays intact and only the data is damaged.
    damaged[9] ^= 0x5A;
    std::string longer = packed;
    // Changes just the low length byte: the block announces 200 bytes, but its stream unpacks to
    // 96.
    longer[0] = char(200); // announces more than the stream holds
    struct Case
    {
        const char* name;
        std::string link;
        bool ok;
    } cases[] = {
        {"packed", Link("[[quor.community:", '=', packed), true},
        {"raw without final padding", "[[quor.community::" + Base64(record).substr(0, 128) + "]]", true},
        {"bad Base64", "[[quor.community::" + Base64(record).replace(10, 1, "*") + "]]", false},
        {"packed block under 7 bytes", Link("[[quor.community:", '=', packed.substr(0, 6)), false},
        {"damaged stream", Link("[[quor.community:", '=', damaged), false},
        {"stream shorter than announced", Link("[[quor.community:", '=', longer), false},
        {"empty block", "[[quor.community:]]", false},
        {"no end", "[[quor.community::" + Base64(record), false},
    };
    for(const Case& c : cases)
    {
        QRLinks::Community parsed;
        EXPECT_EQ(QRLinks::ParseCommunity(Ref(c.link), parsed), c.ok) << c.name;
    }
    // A packed block's rest is the LZMA stream of exactly the announced length.
    std::string out;
    // _RecoverData takes the block with its separator but without the prefix and the closing
    // brackets; the '=' is what makes it unpack.
    ASSERT_TRUE(QRLinks::_RecoverData(Ref("=" + Base64(packed)), out));
    EXPECT_EQ(out, std::string(96, 'q'));
}
} // namespace
