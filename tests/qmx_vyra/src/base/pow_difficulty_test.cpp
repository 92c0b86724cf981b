// The social library's proof-of-work difficulty answers as the relay's does, and a search from 0
// starts somewhere no other sender or thread is likely to.
#include "qmx_vyra/src/base/pow_difficulty.h"

#include "Nubo/core/ext/ipp/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace
{
using osn::PowDifficulty;

TEST(PowDifficulty, EachSetterGivesTheThresholdAndWindow)
{
    struct Case
    {
        const char* what;
        std::function<void(PowDifficulty&)> set;
        uint32_t threshold;
        int32_t end;
    };
    const Case cases[] = {
        {"the message floor", [](PowDifficulty& d) { d.Set(uint64_t(10240)); }, 0x6666666, 31},
        {"a 500-byte envelope for 2 days", [](PowDifficulty& d) { d.Set(uint64_t(20240)); }, 0x33CE9F1, 31},
        {"the least work", [](PowDifficulty& d) { d.Set(uint64_t(2)); }, 0x80000000, 32},
        {"below the least", [](PowDifficulty& d) { d.Set(uint64_t(1)); }, 0x80000000, 32},
        {"past 32 bits", [](PowDifficulty& d) { d.Set(uint64_t(1) << 40); }, 0x1000000, 28},
        {"a mantissa alone", [](PowDifficulty& d) { d.Set(10240u, 0u); }, 0x6666666, 31},
        {"a mantissa a byte up", [](PowDifficulty& d) { d.Set(10240u, 8u); }, 0x6666666, 32},
    };
    for(const Case& c : cases)
    {
        PowDifficulty d;
        c.set(d);
        EXPECT_EQ(d.Threshold, c.threshold) << c.what;
        EXPECT_EQ(d.WindowEnd, c.end) << c.what;
    }
}

TEST(PowDifficulty, BothTestsReadTheWindowOfTheDigest)
{
    PowDifficulty d;
    d.Set(uint64_t(10240)); // H[27..30] below 0x6666666 and H[31] zero
    struct Case
    {
        uint32_t window;
        uint8_t last;
        bool met;
    };
    const Case cases[] = {{0x6666665, 0, true}, {0x6666666, 0, false}, {0, 1, false}};
    for(const Case& c : cases)
    {
        uint8_t digest[32];
        std::memset(digest, 0xAB, sizeof(digest));
        std::memcpy(digest + 27, &c.window, 4);
        digest[31] = c.last;
        EXPECT_EQ(d.IsFulfilled(digest), c.met) << std::hex << c.window << " " << int(c.last);
    }
    // The buffer form: the nonce goes into bytes 0 to 7, then SHA-256 over all 64.
    uint8_t buffer[64] = {};
    for(uint64_t nonce = 1; nonce < 200; nonce++)
    {
        const bool met = d.IsFulfilled(buffer, nonce);
        uint64_t held;
        std::memcpy(&held, buffer, 8);
        uint8_t digest[32];
        ASSERT_TRUE(ext::ipp::Sha256(buffer, 64, digest));
        EXPECT_EQ(held, nonce);
        EXPECT_EQ(met, d.IsFulfilled(digest)) << nonce;
    }
}

// Any start but 0 is the relay's search itself, wrapping past the top included.
TEST(PowDifficulty, ASearchFromAStartIsTheRelays)
{
    PowDifficulty d;
    d.Set(uint64_t(64));
    jxq::MrcPowDifficulty relay = d;
    for(uint64_t start : {uint64_t(1), uint64_t(1000), ~uint64_t(0) - 20})
    {
        uint8_t ours[64], theirs[64];
        for(uint32_t i = 0; i < 64; i++)
            ours[i] = theirs[i] = uint8_t(i * 5);
        const uint64_t nonce = d.SearchNonce(ours, start);
        EXPECT_EQ(nonce, relay.SearchNonce(theirs, start)) << start;
        EXPECT_EQ(std::memcmp(ours, theirs, 64), 0) << start;
        EXPECT_TRUE(d.IsFulfilled(ours, nonce)) << start;
    }
}

// With the least work nearly every start is at most a few trials from its nonce, so the nonces
// show where the searches began: far from 0, and apart on one thread and across threads.
TEST(PowDifficulty, ASearchFromZeroStartsAtRandom)
{
    PowDifficulty d;
    d.Set(uint64_t(2));
    auto search = [&d](std::set<uint64_t>& found)
    {
        for(int i = 0; i < 8; i++)
        {
            uint8_t buffer[64] = {};
            const uint64_t nonce = d.SearchNonce(buffer, 0);
            EXPECT_TRUE(d.IsFulfilled(buffer, nonce));
            EXPECT_GT(nonce, uint64_t(1) << 20);
            found.insert(nonce);
        }
    };
    std::set<uint64_t> here, there;
    search(here);
    std::thread other([&] { search(there); });
    other.join();
    EXPECT_EQ(here.size(), 8u);
    EXPECT_EQ(there.size(), 8u);
    for(uint64_t nonce : there)
        EXPECT_EQ(here.count(nonce), 0u) << nonce;
}
} // namespace
