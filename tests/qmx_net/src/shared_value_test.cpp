/*
 * Checks that a value shared between threads is loaded whole: three readers compare each load with
 * the only two values ever stored, while the main thread stores them in turn.
 */
#include "qmx_net/src/shared_value.h"

#include "qmx_net/src/net_address.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// A reader never sees a mix of two writes of an 18-byte endpoint.
TEST(SharedValue, ReadersSeeWholeWrites)
{
    jxq::IPv6 ones, twos;
    // The two patterns differ in every byte, so a load mixing parts of both equals neither and
    // counts as torn.
    std::memset(&ones, 0x11, sizeof(ones));
    std::memset(&twos, 0x22, sizeof(twos));
    jxq::_details::SharedValue<jxq::IPv6> value(ones);
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for(int t = 0; t < 3; t++)
        readers.emplace_back(
            [&]
            {
                while(writing)
                {
                    jxq::IPv6 seen = value.Load();
                    if(seen != ones && seen != twos)
                        torn++;
                }
            });
    for(int i = 0; i < 100000; i++)
        value.Store(i % 2 ? ones : twos);
    writing = false;
    for(auto& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
}
} // namespace
