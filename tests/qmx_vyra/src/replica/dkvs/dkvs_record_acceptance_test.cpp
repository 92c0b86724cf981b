// Acceptance of received records at every boundary (an hour ahead and a millisecond more for both
// times, timestamp 0, the expiry's overflow, the proof's days, a flipped signature bit), and the
// newer-than order field by field.
#include "qmx_vyra/src/replica/dkvs/dkvs_record_acceptance.h"

#include "tests/qmx_vyra/src/replica/dkvs/dkvs_test_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

namespace
{
using dkvs_test::RecordFields;
using osn::DkvsRecordAcceptance;
using osn::KVPairMetadataNet;
// All three are milliseconds. The verification time is handed to Verify as an argument, so the
// cases depend on no real clock.
constexpr int64_t NOW = 1700000000000;
constexpr int64_t HOUR = 3600000;
constexpr int64_t DAY = 86400000;

TEST(DkvsRecordAcceptance, EveryBoundary)
{
    const jxq::MrcKeyPair owner = dkvs_test::OwnerKeyPair(1);
    auto worked = [&](RecordFields fields) { return dkvs_test::WorkedRecord(owner, fields); };
    // Far in the future, where a work time can reach the expiry's limit.
    constexpr int64_t LATE = INT64_MAX - DAY;
    struct Case
    {
        const char* what;
        // A function rather than a finished record, so each record is signed and worked only when
        // its case runs. The lambdas capture by reference, which holds because owner and worked
        // outlive the loop below.
        std::function<KVPairMetadataNet()> make;
        int64_t now;
        bool accepted;
    };
    // Limits come in pairs, the last accepted value and the first refused one. The expiry is the
    // work time plus the days: INT64_MAX - DAY with one day gives exactly INT64_MAX, and one
    // millisecond more would overflow. Those two cases are verified at LATE instead of NOW, so
    // that the work time is at most a millisecond ahead and the one-hour limit cannot be what
    // refuses it.
    const Case cases[] = {
        {"a fresh record", [&] { return worked({}); }, NOW, true},
        {"stamped an hour ahead", [&] { return worked({.timestamp = NOW + HOUR}); }, NOW, true},
        {"a millisecond more", [&] { return worked({.timestamp = NOW + HOUR + 1}); }, NOW, false},
        {"worked an hour ahead", [&] { return worked({.work_time = NOW + HOUR}); }, NOW, true},
        {"worked a millisecond more", [&] { return worked({.work_time = NOW + HOUR + 1}); }, NOW, false},
        {"timestamp 0", [&] { return worked({.timestamp = 0}); }, NOW, false},
        {"a negative timestamp, unsigned", [&] { return worked({.timestamp = -1}); }, NOW, false},
        {"an old record", [&] { return worked({.timestamp = 1, .work_time = 2}); }, NOW, true},
        {"an expiry at 2^63 - 1",
         [&] { return worked({.timestamp = LATE, .work_time = INT64_MAX - DAY, .ttl_in_days = 1}); }, LATE,
         true},
        {"an expiry a millisecond past it",
         [&] { return worked({.timestamp = LATE, .work_time = INT64_MAX - DAY + 1, .ttl_in_days = 1}); },
         LATE, false},
        {"a proof short of its days",
         [&]
         {
             // The days are raised until the proof fails instead of by a fixed step, because a
             // nonce found for the default days may happen to satisfy a few more.
             KVPairMetadataNet r = worked({});
             while(osn::DkvsWork::IsProofValid(r))
                 r.ttl_in_days = r.ttl_in_days + 1;
             return r;
         },
         NOW, false},
        {"a flipped signature bit",
         [&]
         {
             KVPairMetadataNet r = worked({});
             // An exclusive or changes exactly this one bit whatever the byte holds, so the
             // signature is certain to differ.
             r.signature[17] ^= 0x04;
             return r;
         },
         NOW, false},
        {"signed by another key",
         [&]
         {
             KVPairMetadataNet r = worked({});
             // A genuine signature, but made with key 2, while the record still names key 1 as its
             // owner.
             KVPairMetadataNet other = dkvs_test::SignedRecord(dkvs_test::OwnerKeyPair(2), {});
             std::memcpy(r.signature, other.signature, sizeof(r.signature));
             return r;
         },
         NOW, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(DkvsRecordAcceptance::Verify(c.make(), c.now), c.accepted) << c.what;
}

TEST(DkvsRecordAcceptance, TheOrderFieldByField)
{
    KVPairMetadataNet base;
    // Zeroing the whole struct first gives the bytes not set below a known value; the order
    // compares them too, as the last case shows.
    std::memset(&base, 0, sizeof(base));
    base.timestamp = 1000, base.blob_size = 64, base.work_time = 5000, base.ttl_in_days = 2, base.nonce = 7;
    std::memset(base.blob_id.Bytes, 0x10, 32);
    struct Case
    {
        const char* what;
        // Gets two copies of the same base. It raises the field under test in the newer and, where
        // precedence is tested, a lower-ranking field in the older, which would win if the fields
        // were compared in another order.
        std::function<void(KVPairMetadataNet& newer, KVPairMetadataNet& older)> make;
    };
    const Case cases[] = {
        {"timestamp", [](auto& n, auto&) { n.timestamp = 1001; }},
        {"timestamp, unsigned", [](auto& n, auto&) { n.timestamp = -1; }},
        {"timestamp before blob id",
         [](auto& n, auto& o)
         {
             // The older has the larger blob id here, so only a comparison that starts with the
             // timestamp calls the other one newer.
             n.timestamp = 1001;
             o.blob_id.Bytes[0] = 0xFF;
         }},
        // Word 0 of the newer is 0x11101010, of the older 0x10101011: bytewise the other way.
        {"blob id by words",
         [](auto& n, auto& o)
         {
             n.blob_id.Bytes[3] = 0x11;
             o.blob_id.Bytes[0] = 0x11;
         }},
        {"blob id before expiry",
         [](auto& n, auto& o)
         {
             // Byte 31 is the last of the id, so a difference at its very end still outranks the
             // older's expiry, which is 4000 ms later.
             n.blob_id.Bytes[31] = 0x11;
             o.work_time = 9000;
         }},
        {"expiry", [](auto& n, auto&) { n.work_time = 5001; }},
        {"ttl when the expiries agree",
         [](auto& n, auto& o)
         {
             // One day more and a work time one day earlier leave the expiry at 5000 ms plus two
             // days, as in the base. The ttl then decides, ahead of the older's larger nonce.
             n.ttl_in_days = 3;
             n.work_time = 5000 - DAY;
             o.nonce = 99;
         }},
        {"nonce", [](auto& n, auto&) { n.nonce = 8; }},
        {"nonce before blob size",
         [](auto& n, auto& o)
         {
             n.nonce = 8;
             o.blob_size = 80;
         }},
        {"blob size", [](auto& n, auto&) { n.blob_size = 80; }},
        {"the remaining bytes", [](auto& n, auto&) { n.signature[0] = 1; }},
    };
    for(const Case& c : cases)
    {
        KVPairMetadataNet newer = base, older = base;
        c.make(newer, older);
        EXPECT_TRUE(DkvsRecordAcceptance::IsNewer(newer, older)) << c.what;
        // Asked both ways, since an order that called each record newer than the other would pass
        // the first check alone.
        EXPECT_FALSE(DkvsRecordAcceptance::IsNewer(older, newer)) << c.what;
    }
    EXPECT_FALSE(DkvsRecordAcceptance::IsNewer(base, base));

    // The version alone: a new proof of the same version is no later version.
    KVPairMetadataNet renewed = base;
    // By the full order this record is newer than the base, because its expiry is later; the
    // version order must ignore that.
    renewed.work_time = 9000, renewed.nonce = 1;
    EXPECT_FALSE(DkvsRecordAcceptance::IsLaterVersion(renewed, base));
    EXPECT_FALSE(DkvsRecordAcceptance::IsLaterVersion(base, renewed));
    renewed.timestamp = 1001;
    EXPECT_TRUE(DkvsRecordAcceptance::IsLaterVersion(renewed, base));
}
} // namespace
