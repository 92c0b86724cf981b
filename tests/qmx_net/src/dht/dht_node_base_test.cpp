#include "qmx_net/src/dht/dht_node_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
TEST(DhtNodeBase, UpdateLatencyRulesAndInvalidSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float before, sample, after;
    } cases[] = {
        {10, -1, 10},         // no sample
        {10, -0.001f, 10},    // negative beyond the tolerance
        {10, nan, 10},        // not a number
        {-1, 4, 4},           // unknown: taken as is
        {-1, -1e-7f, -1e-7f}, // within the tolerance counts as a sample
        {nan, 2, 2},
        {10, 100, 12},    // rise held to 20 %
        {10, 18, 11},     // rise smoothed by 1/8
        {10, 5, 9.375f},  // fall smoothed by 1/8
        {10, 3, 6.5f},    // at most a third: halfway
        {9, 3, 6},        // exactly a third
        {0.1f, 1, 0.15f}, // the 0.05 floor of the rise limit
        {0, 1, 0.05f},    // from zero only the floor allows a rise
        {10, 10, 10},
    };
    for(const Case& c : cases)
    {
        jxq::DhtNodeBase n{};
        n.latency = c.before;
        n.UpdateLatency(c.sample);
        EXPECT_NEAR(n.latency, c.after, 1e-6) << c.before << " + " << c.sample;
    }
}
} // namespace
