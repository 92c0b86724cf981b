#include "qmx_net/src/video_streaming/evss_rates.h"

#include <gtest/gtest.h>

namespace
{
using jxq::EvssCoreRates;
using jxq::EvssSendRate;

TEST(EvssCoreRates, AQuietFirstSecondChangesNothingTheFirstTrafficSetsAndLaterSecondsSmooth)
{
    EvssCoreRates rates;
    rates.Update(0, 0, 1);
    EXPECT_TRUE(rates.first);
    EXPECT_EQ(rates.total, 0u);
    rates.Update(1000, 3000, 2); // 4000 and 12000 bits over 2 s
    EXPECT_FALSE(rates.first);
    EXPECT_EQ(rates.cdn, 4000u);
    EXPECT_EQ(rates.gdp, 12000u);
    EXPECT_EQ(rates.total, 16000u);
    EXPECT_EQ(rates.last_active, 16000u);
    rates.Update(0, 0, 1); // quiet: the rates decay, last_active stays
    EXPECT_EQ(rates.total, jxq::EvssSmooth(EvssCoreRates::FACTOR, 0, 16000));
    EXPECT_LT(rates.total, 16000u);
    EXPECT_EQ(rates.last_active, 16000u);
}

TEST(EvssSendRate, TheFirstSampleIsTakenAsItIsAndLaterOnesSmooth)
{
    EvssSendRate rate;
    rate.Update(10'000);
    rate.Update(10'500); // under a second: nothing
    rate.AddBytes(125'000);
    rate.Update(11'000);
    EXPECT_EQ(rate.Rate(), 1'000'000u);
    rate.AddBytes(1'000'000);
    rate.Update(12'000);
    EXPECT_EQ(rate.Rate(), 1'469'000u);
    EXPECT_EQ(rate.MaxRate(), 8'000'000u);
}

TEST(EvssSendRate, AQuietStartKeepsTheFirstSamplePending)
{
    EvssSendRate rate;
    rate.Update(1'000);
    rate.Update(3'000);
    rate.AddBytes(250'000);
    rate.Update(4'000);
    EXPECT_EQ(rate.Rate(), 2'000'000u);
}

// After Clear the counter restarts below the last sample's count; the next sample must count
// the new bytes instead of wrapping around to an absurd rate.
TEST(EvssSendRate, AClearBetweenSamplesGivesNoWrappedRate)
{
    EvssSendRate rate;
    rate.Update(1'000);
    rate.AddBytes(1'000'000);
    rate.Update(2'000);
    rate.Clear();
    rate.AddBytes(1'000);
    rate.Update(3'000);
    EXPECT_EQ(rate.Rate(), 8'000u);
    EXPECT_EQ(rate.MaxRate(), 8'000u);
}
} // namespace
