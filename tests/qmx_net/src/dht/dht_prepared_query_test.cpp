#include "qmx_net/src/dht/dht_prepared_query.h"

#include "qmx_net/src/dht/dht_message_compose.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST(DhtPreparedQuery, PatchRewritesTheTransactionInPlace)
{
    jxq::DhtMessageCompose composer(dht_test::Id(3));
    composer.ChangeToken();
    uint8_t message[256];
    uint32_t len = composer.ComposeQueryFindNode(message, composer.node_id, 0, 0);
    jxq::DhtPreparedQuery<152> q;
    ASSERT_TRUE(q.Set(message, len, jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT + 1));

    composer.tick = 0x01020304;
    composer.ChangeToken();
    uint8_t tail[8];
    composer.CurrentTransactionTail(tail);
    q.Patch(tail);
    uint8_t out[152];
    ASSERT_EQ(q.CopyTo(out), len);
    // The same bytes a fresh compose gives now.
    uint8_t fresh[256];
    ASSERT_EQ(composer.ComposeQueryFindNode(fresh, composer.node_id, 0, 0), len);
    EXPECT_EQ(std::memcmp(out, fresh, len), 0);

    EXPECT_FALSE(q.Set(message, 153, 84)); // longer than the capacity
    EXPECT_FALSE(q.Set(message, 90, 84));  // the patch would pass the end
}

// Senders copying while the tick thread patches never see a half-written identifier (each patch
// writes 8 equal bytes), at an offset that spans two words.
TEST(DhtPreparedQuery, CopiesAreNeverHalfPatched)
{
    jxq::DhtPreparedQuery<152> q;
    uint8_t message[119] = {};
    ASSERT_TRUE(q.Set(message, sizeof(message), 84));
    std::atomic<bool> done{false};
    std::atomic<uint32_t> torn{0}, copies{0};
    std::vector<std::thread> senders;
    for(int i = 0; i < 3; i++)
        senders.emplace_back(
            [&]
            {
                uint8_t out[152];
                while(!done.load())
                {
                    q.CopyTo(out);
                    for(int b = 1; b < 8; b++)
                        if(out[84 + b] != out[84])
                            torn++;
                    copies++;
                }
            });
    for(uint32_t k = 0; k < 20000 || copies.load() < 1000; k++)
    {
        uint8_t tail[8];
        std::memset(tail, int(k & 0xFF), 8);
        q.Patch(tail);
    }
    done = true;
    for(auto& t : senders)
        t.join();
    EXPECT_EQ(torn.load(), 0u);
}
} // namespace
