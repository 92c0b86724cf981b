// Rejects of file requests: at most one a second, and one held back still goes later.
#include "qmx_net/src/mlt/mlt_file_reject_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using jxq::MLT_FileRejectQueue;

struct Sent
{
    uint64_t at;
    uint32_t id, block;
    bool operator==(const Sent&) const = default;
};

TEST(MltFileRejectQueue, OneASecondAndAHeldBackRejectGoesOnceTheLimitAllows)
{
    MLT_FileRejectQueue q;
    std::vector<Sent> sent;
    uint64_t now = 0; // the limit holds from the first send, not from the clock's start
    auto step = [&]
    {
        q.SendDue(now,
                  [&](uint32_t id, uint32_t block)
                  {
                      sent.push_back({now, id, block});
                      return true;
                  });
    };
    q.Add(256, 0);
    q.Add(257, 3);
    q.Add(257, 4); // the same request again: one reject, for its latest block
    step();
    for(now = 100; now <= 2500; now += 100)
        step();
    EXPECT_EQ(sent, (std::vector<Sent>{{0, 256, 0}, {1000, 257, 4}}));
    EXPECT_FALSE(q.HasWork());
}

TEST(MltFileRejectQueue, AFailedSendStaysQueuedAndDoesNotStartTheInterval)
{
    MLT_FileRejectQueue q;
    q.Add(300, 1);
    q.SendDue(10, [](uint32_t, uint32_t) { return false; });
    EXPECT_TRUE(q.HasWork());
    int sends = 0;
    q.SendDue(20,
              [&](uint32_t, uint32_t)
              {
                  ++sends;
                  return true;
              });
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(q.HasWork());
}
} // namespace
