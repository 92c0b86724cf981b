// The envelope's layout: sizes by type and recipient count, the accept/reject table of VerifySize
// and both walks, and the contact points each type carries.
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "tests/qmx_net/src/mrc/envelope_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using jxq::MrcCipherPayload;
using jxq::MrcEnvelope;
using mrc_test::AsEnvelope;
using mrc_test::EnvelopeBytes;
using mrc_test::Record;

// A type 0 envelope grows by 62 bytes for each recipient from a base of 39: three recipients give
// 39 + 3 * 62 = 225 and 72 give 4503. The other three types have one fixed size. The size computed
// from type and count must agree with the one read back from written bytes, since the place of the
// first record follows from it.
TEST(MrcEnvelope, HeaderAndCredentialSizesByTypeAndRecipients)
{
    struct Case
    {
        uint32_t type, recipients, header_and_credential;
    } cases[] = {
        {0, 0, 39}, {0, 1, 101}, {0, 3, 225}, {0, 72, 4503}, {1, 0, 255}, {2, 0, 89}, {3, 0, 78},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(MrcEnvelope::HEADER_SIZE + MrcEnvelope::CredentialSizeOf(c.type, c.recipients),
                  c.header_and_credential);
        std::vector<uint8_t> e = EnvelopeBytes(c.type, 1, c.recipients, {{0, true, 1, 0}});
        EXPECT_EQ(AsEnvelope(e)->GetCredentialSize() + MrcEnvelope::HEADER_SIZE, c.header_and_credential);
        // The single encrypted record takes 18 bytes: a 2-byte record header and one 16-byte
        // block.
        EXPECT_EQ(AsEnvelope(e)->GetSize(), c.header_and_credential + 18);
        EXPECT_TRUE(AsEnvelope(e)->VerifySize(uint32_t(e.size())));
    }
    // Types from 4 up have no layout. Their credential size is the largest signed 32-bit value,
    // far beyond any envelope built here, so a size check against it fails.
    for(uint32_t type = 4; type < 16; type++)
        EXPECT_EQ(MrcEnvelope::CredentialSizeOf(type, 0), 2147483647u);
}

// The bitmap, the records and the size have to agree. Bit n of the bitmap announces a record of
// type n, and an envelope passes when each announced record is found once and the last one ends
// exactly at the size.
TEST(MrcEnvelope, VerifySizeAcceptsOnlyWholeEnvelopes)
{
    // With their 2-byte headers these take 2 + 2 * 16 = 34, 2 + 3 * 16 + 5 = 55, 18 and 11 bytes.
    // The 3 of the encrypted content record is padding inside its blocks and adds nothing to its
    // size.
    const Record content{0, true, 2, 3}, media{1, false, 3, 5}, attachments{2, true, 1, 0},
        observatory{3, false, 0, 9};
    struct Case
    {
        const char* what;
        uint32_t type, bitmap;
        std::vector<Record> records;
        int size_change; // from the bytes written
        bool ok;
    } cases[] = {
        {"one content record", 0, 0x1, {content}, 0, true},
        {"one byte more", 0, 0x1, {content}, +1, false},
        {"one byte less", 0, 0x1, {content}, -1, false},
        {"all four types in order", 0, 0xF, {content, media, attachments, observatory}, 0, true},
        {"any order that was written", 2, 0xF, {observatory, attachments, content, media}, 0, true},
        {"a record of type 4", 3, 0x11, {content, {4, false, 0, 1}}, 0, true},
        {"type 5 is no bounded record", 3, 0x21, {content, {5, false, 0, 1}}, 0, false},
        {"type 5 first", 1, 0x20, {{5, false, 0, 1}}, 0, false},
        {"bitmap 0", 0, 0x0, {content}, 0, false},
        {"the first record's bit not set", 0, 0x2, {content}, 0, false},
        {"a repeated type", 0, 0x3, {content, media, content}, 0, false},
        {"a second record whose bit is not set", 0, 0x1, {content, media}, 0, false},
        // The trusting walk would read on past the last record for the bit left over.
        {"a bitmap announcing a record that is not there", 0, 0x3, {content}, 0, false},
        {"a bitmap announcing one more after two", 2, 0xB, {content, media}, 0, false},
        {"no record at all", 0, 0x1, {}, 0, false},
        {"an empty plain record", 2, 0x8, {{3, false, 0, 0}}, 0, true},
        {"the largest plain record", 2, 0x8, {{3, false, 127, 15}}, 0, true},
        {"a record's end past the size", 1, 0x1, {content}, -20, false},
        {"envelope type 4", 4, 0x1, {content}, 0, false},
        {"envelope type 15", 15, 0x1, {content}, 0, false},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> e = EnvelopeBytes(c.type, c.bitmap, 1, c.records);
        // In the row with -20 the type 1 envelope has 255 + 34 = 289 bytes and is checked as 269:
        // the record's own header still fits, but its end does not.
        uint32_t size = uint32_t(int(e.size()) + c.size_change);
        e.resize(e.size() + 16, 0xEE); // readable bytes past the size, which must not count
        EXPECT_EQ(AsEnvelope(e)->VerifySize(size), c.ok) << c.what;
    }
    // Sizes that hold no header and credential.
    std::vector<uint8_t> e = EnvelopeBytes(0, 1, 1, {content});
    // With one recipient the header and credential take 101 bytes, so 101 leaves no room for the
    // announced record and the smaller sizes cut into what comes before it.
    for(uint32_t size : {0u, 14u, 15u, 39u, 101u})
        EXPECT_FALSE(AsEnvelope(e)->VerifySize(size)) << size;
    // A list whose count byte itself lies past the size: nothing behind the size is read.
    std::vector<uint8_t> shortlist(39, 0);
    reinterpret_cast<MrcEnvelope*>(shortlist.data())->TypeAndBitmap = 0x0001;
    EXPECT_FALSE(AsEnvelope(shortlist)->VerifySize(39));
}

// GetSize trusts the bitmap and is given no length, while VerifySize holds the same records
// against a size. Reading a record uses up its bit, so a repeated type stops the walk just as an
// unannounced one does.
TEST(MrcEnvelope, WalksEndAtAMissingBitOrASecondRecordOfOneType)
{
    // A record whose bit is not in the bitmap ends the walk: the size counts the records before it.
    std::vector<uint8_t> e = EnvelopeBytes(0, 0x1, 0, {{0, true, 2, 0}, {1, false, 0, 4}});
    const MrcEnvelope* env = AsEnvelope(e);
    // The 6 bytes of the plain record stay uncounted: 73 passes below and the full 79 do not.
    EXPECT_EQ(env->GetSize(), 39u + 34);
    EXPECT_TRUE(env->VerifySize(39 + 34));
    EXPECT_FALSE(env->VerifySize(uint32_t(e.size())));

    // A second record of a type already read ends it too (its bit is gone).
    e = EnvelopeBytes(0, 0x3, 0, {{0, true, 1, 0}, {1, false, 0, 3}, {0, true, 1, 0}});
    EXPECT_EQ(AsEnvelope(e)->GetSize(), 39u + 18 + 5);

    // Type 5 with its bit set: the trusting walk reads it, the bounded one stops before it.
    e = EnvelopeBytes(2, 0x21, 0, {{0, true, 1, 0}, {5, false, 1, 0}});
    env = AsEnvelope(e);
    EXPECT_EQ(env->GetSize(), uint32_t(e.size()));
    EXPECT_NE(env->GetPayload(5), nullptr);
    // The bounded walk keeps its state in these two variables. The first call fills the bitmap;
    // the remaining length starts as what follows the 89 bytes of a type 2 header and credential,
    // here two records of 18 bytes.
    uint32_t bitmap, remaining = uint32_t(e.size()) - 89;
    const MrcCipherPayload* first = env->GetFirstPayloadSafe(bitmap, remaining);
    ASSERT_NE(first, nullptr);
    // Bit 0 went with the first record and bit 5 is left, so the null that follows comes from the
    // record's type and not from a missing bit or missing bytes.
    EXPECT_EQ(bitmap, 0x20u);
    EXPECT_EQ(env->GetNextPayloadSafe(first, bitmap, remaining), nullptr);
}

// A plain record holds its blocks of 16 bytes plus the odd bytes: 127 * 16 + 15 = 2047. An
// encrypted one holds its blocks less the padding: 3 * 16 - 5 = 43, while its size stays 2 + 48 =
// 50.
TEST(MrcEnvelope, RecordsHoldTheirDataLengths)
{
    struct Case
    {
        Record r;
        uint32_t data, size;
    } cases[] = {
        {{0, false, 127, 15}, 2047, 2049}, {{0, false, 0, 0}, 0, 2},        {{0, false, 1, 3}, 19, 21},
        {{0, true, 3, 5}, 43, 50},         {{0, true, 127, 0}, 2032, 2034}, {{0, true, 1, 15}, 1, 18},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> e = EnvelopeBytes(3, 1, 0, {c.r});
        const MrcCipherPayload* p = AsEnvelope(e)->GetPayload(0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetDataLength(), c.data);
        EXPECT_EQ(p->GetSize(), c.size);
        EXPECT_EQ(p->IsEncrypted(), c.r.encrypted);
        EXPECT_EQ(p->GetData(), e.data() + 78 + 2);
    }
    // Written with type 2 first, so finding type 0 means stepping over 18 bytes. Type 1 has no bit
    // and gives null.
    std::vector<uint8_t> e = EnvelopeBytes(3, 0x5, 0, {{2, true, 1, 0}, {0, true, 1, 0}});
    EXPECT_EQ(AsEnvelope(e)->GetPayload(1), nullptr);
    EXPECT_EQ(AsEnvelope(e)->GetPayload(0)->GetData(), e.data() + 78 + 18 + 2);
}

// Which offsets count depends on the type, so a point is written straight into the bytes at a
// chosen offset and the same set is asked again.
TEST(MrcEnvelope, MatchContactPointReadsThePointsOfEachType)
{
    auto write = [](std::vector<uint8_t>& e, uint32_t offset, uint64_t point)
    { std::memcpy(e.data() + offset, &point, sizeof(point)); };
    ext::fast_set<uint64_t> mine;
    mine.insert(0xABCDEF);

    std::vector<uint8_t> list = EnvelopeBytes(0, 1, 3, {{0, true, 1, 0}});
    // Entries of 62 bytes start at offset 39, each with its point in front; the third is at 39 +
    // 124 = 163. A match there shows that the search does not stop at the first entry.
    write(list, 39 + 62 * 0, 1), write(list, 39 + 62 * 1, 2), write(list, 39 + 62 * 2, 3);
    EXPECT_FALSE(AsEnvelope(list)->MatchContactPoint(mine));
    write(list, 39 + 62 * 2, 0xABCDEF);
    EXPECT_TRUE(AsEnvelope(list)->MatchContactPoint(mine)) << "the last recipient's point";

    std::vector<uint8_t> first = EnvelopeBytes(1, 1, 0, {{0, true, 1, 0}});
    write(first, 38, 0xABCDEF);
    EXPECT_FALSE(AsEnvelope(first)->MatchContactPoint(mine)) << "the pair's point is not matched";
    write(first, 100, 0xABCDEF);
    EXPECT_TRUE(AsEnvelope(first)->MatchContactPoint(mine)) << "the greeting secret's point";

    std::vector<uint8_t> cast = EnvelopeBytes(2, 1, 0, {{0, true, 1, 0}});
    EXPECT_FALSE(AsEnvelope(cast)->MatchContactPoint(mine));
    write(cast, 14, 0xABCDEF);
    EXPECT_TRUE(AsEnvelope(cast)->MatchContactPoint(mine));

    std::vector<uint8_t> community = EnvelopeBytes(3, 1, 0, {{0, true, 1, 0}});
    write(community, 14, 0xABCDEF);
    EXPECT_FALSE(AsEnvelope(community)->MatchContactPoint(mine)) << "never for a community envelope";
}
} // namespace
