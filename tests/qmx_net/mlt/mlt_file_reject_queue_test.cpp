// Rejects of file requests: at most one a second, and one held back or lost still goes later.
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

// A queue and what it sent, at the times the test steps it to.
struct Stepped
{
    MLT_FileRejectQueue q;
    std::vector<Sent> sent;
    void Step(uint64_t now)
    {
        q.SendDue(now,
                  [&](uint32_t id, uint32_t block)
                  {
                      sent.push_back({now, id, block});
                      return true;
                  });
    }
};

TEST(MltFileRejectQueue, OneASecondAndAHeldBackRejectGoesOnceTheLimitAllows)
{
    Stepped s;
    MLT_FileRejectQueue& q = s.q;
    std::vector<Sent>& sent = s.sent;
    uint64_t now = 0; // the limit holds from the first send, not from the clock's start
    auto step = [&] { s.Step(now); };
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

// A lost reject waits again ahead of those not yet sent, still a second after the last send; an
// acknowledged one, or one whose id a newer reject already waits for, is not sent again.
TEST(MltFileRejectQueue, ALostRejectGoesAgainFirstAndAnAcknowledgedOneDoesNot)
{
    Stepped s;
    s.q.Add(256, 0);
    s.Step(0);
    s.q.Add(257, 1);
    s.q.OnSettled(256, false);
    s.q.OnSettled(256, false); // settles once: nothing more in flight for it
    s.Step(999);
    s.Step(1000);
    s.Step(2000);
    s.q.OnSettled(257, true);
    s.q.OnSettled(256, true);
    s.q.OnSettled(300, false); // never sent
    s.Step(3000);
    EXPECT_EQ(s.sent, (std::vector<Sent>{{0, 256, 0}, {1000, 256, 0}, {2000, 257, 1}}));
    EXPECT_FALSE(s.q.HasWork());

    s.q.Add(258, 2);
    s.Step(3000);
    s.q.Add(258, 5); // the peer asked again meanwhile, for another block
    s.q.OnSettled(258, false);
    s.Step(4000);
    s.Step(5000);
    EXPECT_EQ(s.sent.back(), (Sent{4000, 258, 5}));
    EXPECT_EQ(s.sent.size(), 5u);
}

TEST(MltFileRejectQueue, ClearForgetsTheRejectsInFlight)
{
    Stepped s;
    s.q.Add(256, 0);
    s.Step(0);
    s.q.Clear();
    s.q.OnSettled(256, false); // the close settles every record as lost
    EXPECT_FALSE(s.q.HasWork());
}
} // namespace
