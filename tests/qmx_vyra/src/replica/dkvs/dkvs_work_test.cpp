// The proof of work's targets over blob sizes and days (with the 32-bit wrap and zero days), the
// hashed message's order, validity at the target, and the halving of achieved days.
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using osn::DkvsWork;
constexpr uint64_t MAX = ~uint64_t(0);

TEST(DkvsWork, TargetsOverSizesAndDays)
{
    struct Case
    {
        const char* what;
        uint32_t blob_size, days;
        uint64_t target;
    };
    const Case cases[] = {
        {"zero days", 48, 0, MAX / 104857},
        {"one KiB for a month", 48, 31, MAX / 144537},
        {"exactly 1024 bytes is one KiB", 1024, 31, MAX / 144537},
        {"a byte more is two", 1025, 31, MAX / (62 * 1280 + 104857)},
        {"an empty blob is no KiB", 0, 31, MAX / 104857},
        {"the largest blob for a month", 48 + 1048576, 31, MAX / (1025ull * 31 * 1280 + 104857)},
        // 4096 KiB for 2^20 days is 2^32, which wraps to 0; one day more wraps to 4096.
        {"k x d wraps to 0", 4096 * 1024, 1u << 20, MAX / 104857},
        {"k x d wraps past 0", 4096 * 1024, (1u << 20) + 1, MAX / (4096ull * 1280 + 104857)},
    };
    for(const Case& c : cases)
        EXPECT_EQ(DkvsWork::GetTarget(c.blob_size, c.days), c.target) << c.what;
}

TEST(DkvsWork, TheWorkValueHashesTheFieldsInOrder)
{
    osn::HashValue id;
    for(uint32_t i = 0; i < 32; i++)
        id.Bytes[i] = uint8_t(0xA0 + i);
    const uint64_t nonce = 0x0102030405060708;
    const int64_t timestamp = 1700000000000, work_time = 1700000000555;
    const uint32_t size = 1056;
    uint8_t message[60];
    std::memcpy(message, &nonce, 8);
    std::memcpy(message + 8, &timestamp, 8);
    std::memcpy(message + 16, &size, 4);
    std::memcpy(message + 20, id.Bytes, 32);
    std::memcpy(message + 52, &work_time, 8);
    uint8_t digest[32];
    ASSERT_TRUE(ext::ipp::Sha256(message, 60, digest));
    uint64_t expected;
    std::memcpy(&expected, digest, 8);
    EXPECT_EQ(DkvsWork::GetWorkValue(nonce, timestamp, size, id, work_time), expected);
}

// A record holds for the most days its work value is below the target of, and not for one more.
TEST(DkvsWork, AProofHoldsBelowItsOwnTarget)
{
    osn::KVPairMetadataNet r;
    std::memset(&r, 0, sizeof(r));
    r.timestamp = 5, r.blob_size = 64, r.work_time = 6, r.ttl_in_days = 0;
    // Search a nonce that meets zero days, then find the largest day count it pays for.
    const uint64_t zero_days = DkvsWork::GetTarget(64, 0);
    uint64_t value = MAX;
    for(r.nonce = 0; (value = DkvsWork::GetWorkValue(r.nonce, 5, 64, r.blob_id, 6)) >= zero_days; r.nonce++)
    {
    }
    EXPECT_TRUE(DkvsWork::IsProofValid(r));
    uint32_t days = 0;
    while(DkvsWork::GetTarget(64, days + 1) > value)
        days++;
    r.ttl_in_days = days;
    EXPECT_TRUE(DkvsWork::IsProofValid(r));
    r.ttl_in_days = days + 1;
    EXPECT_FALSE(DkvsWork::IsProofValid(r));
}

TEST(DkvsWork, AchievedDaysHalveFromTheTarget)
{
    auto target = [](uint32_t days) { return DkvsWork::GetTarget(48, days); };
    struct Case
    {
        const char* what;
        uint64_t best;
        uint32_t target_days, achieved;
    };
    const Case cases[] = {
        {"the target reached", target(31) - 1, 31, 31},
        {"at the target is not below it", target(31), 31, 15},
        {"between 7 and 15", target(15), 31, 7},
        {"one day", target(1) - 1, 31, 1},
        {"nothing", target(0), 31, 0},
        {"a target of 0 achieves 0", 0, 0, 0},
        {"halving from 10", target(5) - 1, 10, 5},
    };
    for(const Case& c : cases)
        EXPECT_EQ(DkvsWork::GetAchievedDays(c.best, 48, c.target_days), c.achieved) << c.what;
}
} // namespace
