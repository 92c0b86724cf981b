// Unsealing reads the attachments' parts only where the sender's sizes keep them inside their
// record: a greeting's size byte must lie inside and be 66 or 69 to 133, access points need 23
// bytes before their counts, a tiny-group description 27 before its flags. The envelopes here are
// follower casts written byte by byte and signed with A's key, so any attachments can be tried.
#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/mrc/contact_point.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "tests/qmx_net/src/mrc/relay_users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace jxq;
using mrc_test::RelayUsers;

// Builds signed broadcasts from A with attachments of the test's choice and reports whether B's
// relay unseals them. The constructor makes B a follower of A and updates B's contact points
// before any cast is opened. Cast fills the head and contact point, appends a text record and the
// attachments through _Record, and signs last, because the hash needs the finished head and
// records. Opens runs the bytes through MrcMessageDisassembler, and the tests move each part's
// size across the limits of what it accepts.
struct FollowerCasts
{
    RelayUsers u;
    MrcKeyPair a_identity;
    FollowerCasts()
    {
        mrc_test::SeedOf(1).DeriveSocialIdKeypair(a_identity);
        MrcContactProfile p = u.a->Profile();
        p.SocialPreference = 1; // B follows A
        u.b->Repo().SetProfile(u.a_in_b, p, NetTimestamp{});
        u.b->relay.UpdateContactPoints(true);
    }

    // An encrypted record of the data, under A's public key.
    void _Record(std::vector<uint8_t>& e, uint8_t type, std::vector<uint8_t> data)
    {
        // The first header byte carries the pad count in its high four bits, the second the number
        // of 16-byte blocks. The text's 3 bytes get pad 13 and one block, so its header is 0xD0
        // 0x81. The outer remainder makes the pad 0 when the data already fills its blocks.
        const uint32_t pad = (16 - data.size() % 16) % 16;
        const uint8_t header[2] = {uint8_t(type | pad << 4), uint8_t(0x80 | (data.size() + 15) / 16)};
        data.resize(data.size() + pad, 0);
        sec::_details::CipherInitVec<16> iv;
        // The IV is made from both header bytes, so the header must be final before encryption.
        iv.Init(header[0] | uint32_t(header[1]) << 8);
        ASSERT_TRUE(ext::ipp::Aes256CbcEncrypt(u.a->key.Bytes, reinterpret_cast<const uint8_t*>(iv.DWords),
                                               data.data(), data.data(), uint32_t(data.size())));
        e.insert(e.end(), header, header + 2);
        e.insert(e.end(), data.begin(), data.end());
    }

    std::vector<uint8_t> Cast(const std::vector<uint8_t>& attachments)
    {
        std::vector<uint8_t> e(14 + 75, 0);
        auto* h = reinterpret_cast<MrcEnvelope*>(e.data());
        h->Time = NetTimestamp::FromMs(u.a->relay.GetTime());
        h->TypeAndBitmap = uint16_t(MRC_ENVELOPE_BROADCAST << MrcEnvelope::TYPE_SHIFT | 0x5);
        h->App = 1, h->Action = 2;
        // The epoch comes from h->Time, which must therefore be set first.
        const uint64_t point = GetContactPointByEpochWithSubband(u.a->key.Bytes, 32, h->Time.GetEpoch(), 2);
        std::memcpy(e.data() + 14, &point, 8);
        // Appending can move the vector's storage, so h must not be used from here on; later steps
        // start from e.data() again.
        _Record(e, 0, {13, 'h', 'i'});
        _Record(e, 2, attachments);
        ext::ipp::Sha256Stream sha;
        // The hash takes the first 6 bytes, each record's stored data, then the whole 14-byte
        // head. Bytes 14 to 88 stay out, so the signature can be written at 25 afterwards.
        sha.Update(e.data(), 6);
        for(size_t at = 89; at < e.size();)
        {
            const auto* r = reinterpret_cast<const MrcCipherPayload*>(e.data() + at);
            sha.Update(r->GetData(), r->GetStoredSize());
            at += r->GetSize();
        }
        sha.Update(e.data(), 14);
        uint8_t hash[32];
        EXPECT_TRUE(sha.Finalize(hash));
        a_identity.Sign(hash, 32, e.data() + 25);
        return e;
    }

    bool Opens(const std::vector<uint8_t>& attachments)
    {
        const std::vector<uint8_t> e = Cast(attachments);
        // Even casts that must not open have to pass this, so a refusal is not caused by the
        // envelope's size.
        EXPECT_TRUE(reinterpret_cast<const MrcEnvelope*>(e.data())->VerifySize(uint32_t(e.size())));
        MrcMessageDisassembler d(u.b->relay);
        MrcRecvContext context(0, MrcRecvContext::SOURCE_PEER, nullptr);
        return d.Unseal(reinterpret_cast<const MrcEnvelope*>(e.data()), context);
    }
};

std::vector<uint8_t> Part(uint16_t flags, std::vector<uint8_t> bytes)
{
    std::vector<uint8_t> a = {uint8_t(flags), uint8_t(flags >> 8)};
    a.insert(a.end(), bytes.begin(), bytes.end());
    return a;
}

std::vector<uint8_t> Greeting(uint8_t size, size_t bytes)
{
    std::vector<uint8_t> g(bytes, 0);
    if(bytes > 32)
        g[32] = size;
    return g;
}

// The control for the tests below: with no parts the cast opens, so its contact point, encryption
// and signature are accepted and a refusal there points at the part.
TEST(MrcUnsealingBounds, TheForgedCastsOpenWithSoundParts)
{
    FollowerCasts f;
    EXPECT_TRUE(f.Opens(Part(0, {})));
    EXPECT_FALSE(f.Opens({0x02})) << "no whole flags word";
}

TEST(MrcUnsealingBounds, AGreetingMustLieInsideWithASizeSendersWrite)
{
    FollowerCasts f;
    struct Case
    {
        uint8_t size;
        size_t bytes;
        bool ok;
    } cases[] = {
        {66, 66, true},
        {69, 69, true},
        {133, 133, true},
        {100, 140, true}, // readers take what the size
                          // says
        {66, 32, false},
        {66, 33, false},
        {66, 65, false},
        {0, 66, false},
        {1, 66, false},
        {65, 66, false},
        {67, 70, false},
        {68, 70, false},
        {134, 140, false},
        {255, 255, false},
        {100, 99, false},
    };
    // A size of 66 with 65 bytes makes 67 with the flags, padded to 80 in the record. The padding
    // would have room for the missing byte, so the refusal shows that padding does not count as
    // room.
    for(const Case& c : cases)
        EXPECT_EQ(f.Opens(Part(MRC_ATTACHMENT_GREETING, Greeting(c.size, c.bytes))), c.ok)
            << int(c.size) << " in " << c.bytes;
}

TEST(MrcUnsealingBounds, AccessPointsNeedTheirCountsAndTheirSizeInside)
{
    FollowerCasts f;
    auto points = [](uint8_t public_counts, size_t bytes)
    {
        std::vector<uint8_t> p(bytes, 0);
        if(bytes > 20)
            p[20] = public_counts;
        return p;
    };
    // The byte at 20 holds two counts: one in the low half raises the needed size from 23 to 29,
    // one in the high half to 41.
    struct Case
    {
        uint8_t counts;
        size_t bytes;
        bool ok;
    } cases[] = {
        {0x00, 23, true},  {0x01, 29, true},  {0x10, 41, true},  {0x00, 22, false},
        {0x00, 20, false}, {0x01, 28, false}, {0xFF, 23, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(f.Opens(Part(MRC_ATTACHMENT_ACCESS_POINTS, points(c.counts, c.bytes))), c.ok)
            << int(c.counts) << " in " << c.bytes;
    // After a greeting, the access points' room is what the greeting leaves.
    std::vector<uint8_t> both = Greeting(66, 66);
    std::vector<uint8_t> ap = points(0, 23);
    both.insert(both.end(), ap.begin(), ap.end());
    EXPECT_TRUE(f.Opens(Part(MRC_ATTACHMENT_GREETING | MRC_ATTACHMENT_ACCESS_POINTS, both)));
    // Leaves 88 bytes, 66 for the greeting and 22 for the access points, one short of their 23.
    both.pop_back();
    EXPECT_FALSE(f.Opens(Part(MRC_ATTACHMENT_GREETING | MRC_ATTACHMENT_ACCESS_POINTS, both)));
}

TEST(MrcUnsealingBounds, ATinyGroupDescriptionAndAHashListMustLieInside)
{
    FollowerCasts f;
    auto group = [](uint16_t fields, uint8_t members, size_t bytes)
    {
        std::vector<uint8_t> g(bytes, 0);
        if(bytes >= 27)
            g[25] = uint8_t(fields), g[26] = uint8_t(fields >> 8);
        if(bytes >= 63)
            g[62] = members;
        return g;
    };
    // The member count at 62 ends the list's head, so 62 bytes stop just before it, and one member
    // needs 27 + 36 + 70 = 133. A names block needs its 2 length bytes even when empty, hence 29.
    // A hash list starts with its count: 2 hashes of 32 bytes need 65, so 64 fail.
    struct Case
    {
        std::vector<uint8_t> part;
        uint16_t flag;
        bool ok;
    } cases[] = {
        {group(0, 0, 27), MRC_ATTACHMENT_TINY_GROUP_INFO, true},
        {group(0, 0, 26), MRC_ATTACHMENT_TINY_GROUP_INFO, false},
        {group(1, 1, 133), MRC_ATTACHMENT_TINY_GROUP_INFO, true},
        {group(1, 1, 132), MRC_ATTACHMENT_TINY_GROUP_INFO, false},
        {group(1, 0, 62), MRC_ATTACHMENT_TINY_GROUP_INFO, false},
        {group(4, 0, 29), MRC_ATTACHMENT_TINY_GROUP_INFO, true}, // names of length 0
        {group(4, 0, 28), MRC_ATTACHMENT_TINY_GROUP_INFO, false},
        {{2,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
          44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64},
         MRC_ATTACHMENT_MEDIA_HASHES,
         true},
        {std::vector<uint8_t>(64, 2), MRC_ATTACHMENT_MEDIA_HASHES, false},
        {{}, MRC_ATTACHMENT_MEDIA_HASHES, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(f.Opens(Part(c.flag, c.part)), c.ok) << c.flag << " " << c.part.size();
}
} // namespace
