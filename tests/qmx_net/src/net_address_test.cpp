// Address hashes spread a subnet's peers over a table's buckets: the peers differ only in their
// last octets and ports, which a word-wise hash alone leaves out of the low bits that pick one.
#include "qmx_net/src/net_address.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace
{
template <typename T, typename MAKE> size_t BucketsUsed(MAKE&& make)
{
    std::set<size_t> buckets;
    for(uint32_t i = 0; i < 256; i++)
        buckets.insert(std::hash<T>()(make(i)) & 0xFF);
    return buckets.size();
}

TEST(AddressHash, ASubnetsPeersSpreadOverTheLowBits)
{
    auto host = [](uint32_t i)
    { return fabric::Endpoint("10.0." + std::to_string(i / 16) + "." + std::to_string(i % 16), 5000); };
    auto port = [](uint32_t i) { return fabric::Endpoint("192.168.1.7", uint16_t(6000 + i)); };
    // 256 keys in 256 buckets at random fill some 162 of them; one bucket is the fault.
    EXPECT_GT(BucketsUsed<jxq::NetworkAddress>(host), 128u);
    EXPECT_GT(BucketsUsed<jxq::NetworkAddress>(port), 128u);
    EXPECT_GT(BucketsUsed<jxq::IPv4>([&](uint32_t i) { return host(i).v4; }), 128u);
    EXPECT_GT(BucketsUsed<jxq::IPv6>([](uint32_t i)
                                     { return fabric::Endpoint("fd00::" + std::to_string(i + 1), 5000).v6; }),
              128u);
}
} // namespace
