// Proof of work: the difficulty's threshold and window for a work value, the digest test, and the
// nonce of a message, which every byte but the nonce field binds.
#include "qmx_net/src/mrc/mrc_pow.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "tests/qmx_net/src/mrc/envelope_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using jxq::MrcPowDifficulty;
namespace pow = jxq::MrcMessageProofOfWork;

TEST(MrcPowDifficulty, SetGivesTheThresholdAndWindowOfTheWorkValue)
{
    struct Case
    {
        uint64_t v;
        uint32_t threshold;
        int32_t end;
    };
    const Case cases[] = {
        {10240, 0x6666666, 31},
        {2, 0x80000000, 32},
        {0, 0x80000000, 32}, // below 2 counts as 2
        {3, 0x55555555, 32},
        {uint64_t(1) << 40, 0x1000000, 28},
        {0xFFFFFFFFull, 0x1000000, 29}, // the last value without a shift
        {uint64_t(1) << 32, 0x1000000, 29},
    };
    for(const Case& c : cases)
    {
        MrcPowDifficulty d;
        d.Set(c.v);
        EXPECT_EQ(d.Threshold, c.threshold) << c.v;
        EXPECT_EQ(d.WindowEnd, c.end) << c.v;
    }
}

// The chance that a digest meets the target is 1 / v, at every bit length and either side of it.
TEST(MrcPowDifficulty, TheChanceOfATrialIsOneInTheWorkValue)
{
    for(uint32_t bits = 2; bits < 64; bits++)
        for(int64_t delta : {-1, 0, 1})
        {
            const uint64_t v = (uint64_t(1) << bits) + uint64_t(delta);
            MrcPowDifficulty d;
            d.Set(v);
            ASSERT_LE(d.WindowEnd, 32) << v;
            ASSERT_GE(d.WindowEnd, 4) << v;
            const double chance = std::ldexp(double(d.Threshold), -32 - 8 * (32 - d.WindowEnd));
            EXPECT_NEAR(chance * double(v), 1.0, 1e-6) << v;
        }
}

TEST(MrcPowDifficulty, ADigestMeetsItBelowTheThresholdWithZerosAfterTheWindow)
{
    MrcPowDifficulty d;
    d.Set(10240); // H[27..30] below 0x6666666, H[31] zero
    struct Case
    {
        uint32_t window;
        uint8_t last;
        bool met;
    };
    const Case cases[] = {
        {0, 0, true}, {0x6666665, 0, true}, {0x6666666, 0, false}, {0, 1, false}, {0xFFFFFFFF, 0, false},
    };
    for(const Case& c : cases)
    {
        uint8_t digest[32];
        std::memset(digest, 0xAB, sizeof(digest)); // bytes before the window do not count
        std::memcpy(digest + 27, &c.window, 4);
        digest[31] = c.last;
        EXPECT_EQ(d.IsFulfilled(digest), c.met) << std::hex << c.window << " " << int(c.last);
    }
    // A window of 32 needs no zero bytes.
    d.Set(2);
    uint8_t digest[32] = {};
    digest[31] = 0x7F;
    EXPECT_TRUE(d.IsFulfilled(digest));
    digest[31] = 0x80;
    EXPECT_FALSE(d.IsFulfilled(digest));
}

TEST(MrcPowDifficulty, TheSearchFindsTheFirstNonceThatMeetsItFromTheStart)
{
    MrcPowDifficulty d;
    d.Set(64);
    uint8_t buffer[64];
    for(uint32_t i = 0; i < 64; i++)
        buffer[i] = uint8_t(i * 7);
    const uint64_t start = ~uint64_t(0) - 20; // wraps past the top
    const uint64_t nonce = d.SearchNonce(buffer, start);
    uint64_t held;
    std::memcpy(&held, buffer, 8);
    EXPECT_EQ(held, nonce);
    for(uint64_t n = start; n != nonce; n++)
        EXPECT_FALSE(d.IsFulfilled(buffer, n)) << n;
    EXPECT_TRUE(d.IsFulfilled(buffer, nonce));
    // The trial is SHA-256 over the 64 bytes with the nonce in front.
    uint8_t digest[32];
    ASSERT_TRUE(ext::ipp::Sha256(buffer, 64, digest));
    EXPECT_TRUE(d.IsFulfilled(digest));
}

class MrcMessagePow : public ::testing::Test
{
protected:
    // A 503-byte envelope under two parents.
    std::vector<uint8_t> bytes =
        mrc_test::MessageBytes({0x1111, 0x2222}, mrc_test::EnvelopeBytes(0, 0x1, 1, {{0, true, 25, 0}}));
    jxq::MrcMessage& Message() { return *reinterpret_cast<jxq::MrcMessage*>(bytes.data()); }
};

TEST_F(MrcMessagePow, TheWorkValueGrowsWithEnvelopeSizeAndDaysToLive)
{
    ASSERT_EQ(Message().GetEnvelope()->GetSize(), 503u);
    Message().DaysToLive = 2;
    EXPECT_EQ(pow::WorkValue(Message()), 10u * 503 * 2 + 10240);
    Message().DaysToLive = 7;
    EXPECT_EQ(pow::WorkValue(Message()), 10u * 503 * 7 + 10240);
}

TEST_F(MrcMessagePow, EveryByteButTheNonceBindsIt)
{
    Message().CalcPow(12345);
    ASSERT_TRUE(Message().IsValidPow());
    for(size_t at = 0; at < bytes.size(); at++)
    {
        if(at >= 4 && at < 12)
            continue;
        std::vector<uint8_t> changed = bytes;
        changed[at] ^= at == 1 ? 0x40 : 0x01; // byte 1 keeps its parent count: a sender flag
        const auto* m = reinterpret_cast<const jxq::MrcMessage*>(changed.data());
        // A change that breaks the size is dropped before the work is looked at.
        EXPECT_FALSE(m->IsValidSize(int(changed.size())) && m->IsValidPow()) << at;
    }
}

TEST_F(MrcMessagePow, TheNonceFieldAloneOnlyChangesTheTrial)
{
    Message().CalcPow(0);
    std::vector<uint8_t> reduced(pow::CalcSha512(Message()) + 8, pow::CalcSha512(Message()) + 64);
    MrcPowDifficulty d;
    d.Set(pow::WorkValue(Message()));
    for(uint64_t nonce : {uint64_t(0), uint64_t(1), Message().PowNonce, ~uint64_t(0)})
    {
        Message().PowNonce = nonce;
        const uint8_t* work = pow::CalcSha512(Message());
        EXPECT_EQ(std::vector<uint8_t>(work + 8, work + 64), reduced) << nonce;
        uint8_t trial[64];
        std::memcpy(trial, work, 64);
        EXPECT_EQ(Message().IsValidPow(), d.IsFulfilled(trial, nonce)) << nonce;
    }
}
} // namespace
