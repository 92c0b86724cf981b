/*
 * Checks the exact bytes DhtMessageCompose writes for DHT queries and replies, and reads many of
 * them back with DhtMessageParse. The fixture holds one composer, with a drawn token and a fixed
 * tick, and one buffer that every compose call on it overwrites, so a result has to be examined
 * before the next call. Expected messages are bencoded by hand, each string preceded by its
 * length. The version tags belong to the whole process, so the test that changes them has to
 * restore them for the others.
 */
#include "qmx_net/src/dht/dht_message_compose.h"

#include "qmx_net/src/dht/dht_message_parse.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
using namespace std::string_literals;
using dht_test::S;
using dht_test::Wire;

class DhtMessageComposeTest : public ::testing::Test
{
protected:
    jxq::DhtAddress own = dht_test::Id(11);
    jxq::DhtAddress target = dht_test::Id(22);
    // Built from own, so own must stay declared above it: members are initialised in declaration
    // order.
    jxq::DhtMessageCompose composer{own};
    uint8_t buf[jxq::DhtMessageCompose::MAX_REPLY_SIZE];

    void SetUp() override
    {
        // Draws the token that T() reads. With the tick fixed as well, the nine transaction bytes
        // can be predicted.
        composer.ChangeToken();
        composer.tick = 0x64;
    }

    // The transaction identifier of a query from this composer now.
    std::string T(uint8_t kind_byte, uint16_t index) const
    {
        // Layout: kind byte, token, index and tick, the numbers low byte first. Index 0x0102
        // becomes 02 01 and tick 0x64 becomes 64 00 00 00. The current token is read here, so an
        // expectation built before a ChangeToken() no longer matches a query composed after it.
        uint16_t token = composer.token();
        const char t[9] = {char(kind_byte),
                           char(token & 0xFF),
                           char(token >> 8),
                           char(index & 0xFF),
                           char(index >> 8),
                           0x64,
                           0,
                           0,
                           0};
        // The explicit length keeps the zero bytes, at which a plain C string would end.
        return std::string(t, 9);
    }
    std::string Text(uint32_t len) const { return std::string(reinterpret_cast<const char*>(buf), len); }
};

TEST_F(DhtMessageComposeTest, QueriesByteForByte)
{
    jxq::NetworkNodeDesc nd;
    // The values are chosen to be readable in the output: 0x4241 is written low byte first as "AB"
    // and 0x4C4B4A49 as "IJKL". With six zero bytes between them they make the 12 bytes of the nd
    // value.
    nd.SetModuleBits(0x4241);
    nd.SetNetworkTime(0x4C4B4A49);
    // The lengths run into the preceding text: "UT003:app" is the four-byte value UT00 followed by
    // the three-byte key app.
    const std::string tail = "1:v4:UT003:app4:DHT0";
    const std::string a = "d1:ad2:id20:" + Wire(own);
    const std::string hash = "9:info_hash20:" + Wire(target);
    const std::string nd_key = "2:nd12:AB\0\0\0\0\0\0IJKL"s;
    const auto v4 = dht_test::V4("10.1.2.3", 6881), v6 = dht_test::V6("2001:db8::7", 6882);

    // The caller's high four bits of the kind byte are kept and the query type is added in the low
    // ones: 0 for ping, 2 for find_node, 4 for get_peers, 6 for announce_peer. So 0x10 passed to
    // find_node appears as 0x12. Each query is a callable because all of them write to the same
    // buffer and have to run one at a time.
    struct Case
    {
        const char* what;
        std::function<uint32_t()> compose;
        std::string expected;
    } cases[] = {
        {"ping", [&] { return composer.ComposeQueryPing(buf, 0x30, 0x0102); },
         a + "e1:q4:ping1:t9:" + T(0x30, 0x0102) + tail + "1:y1:qe"},
        {"find_node", [&] { return composer.ComposeQueryFindNode(buf, target, 0x10, 7); },
         a + "6:target20:" + Wire(target) + "e1:q9:find_node1:t9:" + T(0x12, 7) + tail + "1:y1:qe"},
        {"get_peers", [&] { return composer.ComposeQueryGetPeer(buf, target, 0x40, 0xBEEF, false); },
         a + hash + "e1:q9:get_peers1:t9:" + T(0x44, 0xBEEF) + tail + "1:y1:qe"},
        {"get_peers of a swarm member",
         [&] { return composer.ComposeQueryGetPeer(buf, target, 0x30, 1, true); },
         a + hash + "4:swmb1:1e1:q9:get_peers1:t9:" + T(0x34, 1) + tail + "1:y1:qe"},
        {"get_peers, IPv4 altip",
         [&] { return composer.ComposeQueryGetPeer(buf, target, nd, v4, 0x30, 2, false); },
         a + hash + "e1:q9:get_peers1:t9:" + T(0x34, 2) + tail + nd_key + "5:altip6:" + Wire(v4) + "1:y1:qe"},
        {"get_peers, IPv6 altip",
         [&] { return composer.ComposeQueryGetPeer(buf, target, nd, v6, 0x30, 3, true); },
         a + hash + "4:swmb1:1e1:q9:get_peers1:t9:" + T(0x34, 3) + tail + nd_key + "5:altip18:" + Wire(v6) +
             "1:y1:qe"},
        {"get_peers, no altip",
         [&] { return composer.ComposeQueryGetPeer(buf, target, nd, jxq::NetworkAddress(), 0, 4, false); },
         a + hash + "e1:q9:get_peers1:t9:" + T(0x04, 4) + tail + nd_key + "1:y1:qe"},
        {"announce_peer",
         [&] {
             return composer.ComposeQueryAnnouncePeer(buf, target, 6881, nd, (const uint8_t*)"tok", 3, 0x30,
                                                      5);
         },
         a + hash + "5:token3:tok4:porti6881e12:implied_porti1ee1:q13:announce_peer1:t9:" + T(0x36, 5) +
             tail + nd_key + "1:y1:qe"},
    };
    for(const Case& c : cases)
    {
        uint32_t len = c.compose();
        EXPECT_EQ(Text(len), c.expected) << c.what;
        // Every form is a message our own parser takes, with the fields it carries.
        jxq::DhtMessageParse m;
        // Must succeed before the fields below mean anything, hence ASSERT here and EXPECT for the
        // rest.
        ASSERT_TRUE(m.ParsePacket(buf, len, true)) << c.what;
        EXPECT_TRUE(m.Has(jxq::DhtMessageParse::FOUND_ID_IN_A | jxq::DhtMessageParse::FOUND_Q |
                          jxq::DhtMessageParse::FOUND_APP | jxq::DhtMessageParse::FOUND_V));
        EXPECT_EQ(m.id, own);
        EXPECT_EQ(m.y, 'q');
    }
    // These two queries have a constant size, which is what lets the target and the transaction
    // sit at constant offsets.
    EXPECT_EQ(cases[0].compose(), jxq::DhtMessageCompose::PING_SIZE);
    EXPECT_EQ(cases[1].compose(), jxq::DhtMessageCompose::FIND_NODE_SIZE);
    EXPECT_EQ(std::memcmp(buf + jxq::DhtMessageCompose::FIND_NODE_TARGET_AT, target.Bytes, 20), 0);
    EXPECT_EQ(buf[jxq::DhtMessageCompose::FIND_NODE_TRANSACTION_AT], 0x12);
    // Composed again because find_node has overwritten the buffer since the first ping.
    EXPECT_EQ(cases[0].compose(), jxq::DhtMessageCompose::PING_SIZE);
    EXPECT_EQ(buf[jxq::DhtMessageCompose::PING_TRANSACTION_AT], 0x30);
}

TEST_F(DhtMessageComposeTest, ParsedQueriesCarryTheirArguments)
{
    jxq::NetworkNodeDesc nd;
    nd.SetModuleBits(0x8002);
    nd.SetNetworkTime(77);
    jxq::DhtMessageParse m;
    ASSERT_TRUE(m.ParsePacket(buf, composer.ComposeQueryFindNode(buf, target, 0x10, 7), true));
    EXPECT_TRUE(m.Has(jxq::DhtMessageParse::FOUND_TARGET));
    EXPECT_EQ(std::memcmp(m.target, target.Bytes, 20), 0);
    EXPECT_EQ(std::memcmp(m.q, "find", 4), 0);

    const auto v6 = dht_test::V6("2001:db8::7", 6882);
    ASSERT_TRUE(m.ParsePacket(buf, composer.ComposeQueryGetPeer(buf, target, nd, v6, 0x30, 3, true), true));
    EXPECT_TRUE(m.Has(jxq::DhtMessageParse::FOUND_INFO_HASH | jxq::DhtMessageParse::FOUND_ND |
                      jxq::DhtMessageParse::FOUND_ALTIP6));
    EXPECT_TRUE(m.swmb);
    EXPECT_EQ(m.altip, v6);
    EXPECT_EQ(m.nd.ModuleBits, 0x8002);
    EXPECT_EQ(m.nd.NetworkTime, 77u);

    // implied_port 1 tells the receiver to take the port from the datagram instead.
    ASSERT_TRUE(m.ParsePacket(
        buf, composer.ComposeQueryAnnouncePeer(buf, target, 6881, nd, (const uint8_t*)"tok", 3, 0x30, 5),
        true));
    // The message does contain port 6881, but with implied_port set the parser must not report it.
    EXPECT_FALSE(m.Has(jxq::DhtMessageParse::FOUND_PORT));
    ASSERT_TRUE(m.Has(jxq::DhtMessageParse::FOUND_TOKEN));
    EXPECT_EQ(std::string((const char*)m.token, m.token_length), "tok");
}

TEST_F(DhtMessageComposeTest, RepliesEchoTheTransactionAndReportTheRequester)
{
    // Four arbitrary bytes, unlike the nine of our own queries: a reply has to copy the
    // requester's transaction at whatever length it was given.
    const std::string t = "\x01\x02zz";
    const auto v4 = dht_test::V4("10.1.2.3", 6881), v6 = dht_test::V6("2001:db8::7", 6882);
    const std::string tail = "e1:t4:" + t + "1:v4:UT003:app4:DHT01:y1:re";
    const auto* tb = reinterpret_cast<const uint8_t*>(t.data());
    // The ip value is the requester's address and port in compact form: 4 + 2 bytes for IPv4, 16 +
    // 2 for IPv6.
    EXPECT_EQ(Text(composer.ComposeReplyPing(buf, tb, 4, v4)),
              "d2:ip6:" + Wire(v4) + "1:rd2:id20:" + Wire(own) + tail);
    EXPECT_EQ(Text(composer.ComposeReplyPing(buf, tb, 4, v6)),
              "d2:ip18:" + Wire(v6) + "1:rd2:id20:" + Wire(own) + tail);

    // The requester's address family selects the key, nodes or nodes6, and an empty table still
    // yields that key with a zero-length value.
    jxq::DhtSpace empty;
    EXPECT_EQ(Text(composer.ComposeReplyFindNode(buf, tb, 4, empty, target, v4)),
              "d2:ip6:" + Wire(v4) + "1:rd2:id20:" + Wire(own) + "5:nodes0:" + tail);
    EXPECT_EQ(Text(composer.ComposeReplyFindNode(buf, tb, 4, empty, target, v6)),
              "d2:ip18:" + Wire(v6) + "1:rd2:id20:" + Wire(own) + "6:nodes60:" + tail);
}

TEST_F(DhtMessageComposeTest, FindNodeReplyListsTheClosestNodes)
{
    dht_test::RecordingHost host(own);
    jxq::DhtDiscoveredQueue queue;
    // The twelve nodes differ in port and identifier but are all made at distance 150, so they
    // compete for the same bucket and four of them find no room.
    for(uint32_t i = 0; i < 12; i++)
        queue.Push(
            {dht_test::V4("10.0.0.1", uint16_t(1000 + i)), dht_test::IdAt(own, 150, i), -1, 0, 0, true});
    jxq::DhtSpace table;
    table.DiscoverNewNodes(host, queue, 0);
    ASSERT_EQ(table.GetSize(), 8u); // one bucket of 8

    const std::string t(9, 'r');
    const auto v4 = dht_test::V4("10.1.2.3", 6881);
    uint32_t len = composer.ComposeReplyFindNode(buf, (const uint8_t*)t.data(), 9, table, target, v4);
    jxq::DhtMessageParse m;
    ASSERT_TRUE(m.ParsePacket(buf, len, true));
    ASSERT_TRUE(m.Has(jxq::DhtMessageParse::FOUND_NODES | jxq::DhtMessageParse::FOUND_ID_IN_R |
                      jxq::DhtMessageParse::FOUND_IP | jxq::DhtMessageParse::FOUND_REPLY_T));
    EXPECT_EQ(m.ip, v4);
    // The loop below reads eight compact entries, so a shorter list must end the test here.
    ASSERT_EQ(m.nodes_count, 8u);
    jxq::_CollectedNode expected[8];
    // Asked with 0x64, the composer's tick, so that the table is queried for the same moment as
    // the reply. The loop then compares position by position, which checks the order as well as
    // the set.
    ASSERT_EQ(table.GetClosestNodes(target, 0x64, expected, 8), 8u);
    for(uint32_t i = 0; i < 8; i++)
    {
        jxq::Peer p = jxq::DhtMessageParse::CompactNode(m.nodes, i, false);
        EXPECT_EQ(p.id, expected[i].id);
        EXPECT_EQ(p.address, expected[i].address);
    }
}

TEST_F(DhtMessageComposeTest, TokensRollAndOnlyTheLastTwoAreAccepted)
{
    auto t_with = [](uint16_t token)
    {
        // Static so that the returned pointer outlives the call; the next call overwrites it. Only
        // bytes 1 and 2 are filled, where T() places the token.
        static uint8_t t[9];
        t[1] = uint8_t(token), t[2] = uint8_t(token >> 8);
        return t;
    };
    uint16_t first = composer.token();
    composer.ChangeToken();
    uint16_t second = composer.token();
    EXPECT_EQ(composer.prev_token(), first);
    EXPECT_TRUE(composer.IsOwnToken(t_with(first)));
    EXPECT_TRUE(composer.IsOwnToken(t_with(second)));
    composer.ChangeToken();
    // Tokens have 16 bits, so the third draw may happen to repeat the first, which would then
    // rightly be accepted as the current one.
    if(composer.token() != first)
    {
        EXPECT_FALSE(composer.IsOwnToken(t_with(first)));
    }
    EXPECT_TRUE(composer.IsOwnToken(t_with(second)));
}

TEST_F(DhtMessageComposeTest, TwoComposersDrawDifferentTokens)
{
    // Seeded from the system's random source: the sequences of two nodes are not the same.
    jxq::DhtMessageCompose other(own);
    // Four draws are compared because a single 16-bit token could coincide by chance. The commas
    // keep sequences such as 1,23 and 12,3 distinct.
    std::string a, b;
    for(int i = 0; i < 4; i++)
    {
        composer.ChangeToken(), other.ChangeToken();
        a += std::to_string(composer.token()) + ",", b += std::to_string(other.token()) + ",";
    }
    EXPECT_NE(a, b);
}

TEST_F(DhtMessageComposeTest, VersionTagsAreSetForTheWholeProcess)
{
    // A null argument leaves that tag as it was: the app tag is still DHT0 after this call, and
    // QV12 survives the next one.
    jxq::DhtMessageCompose::SetVersionTags("QV12", nullptr);
    std::string text = Text(composer.ComposeQueryPing(buf, 0, 0));
    EXPECT_NE(text.find("1:v4:QV123:app4:DHT0"), std::string::npos);
    jxq::DhtMessageCompose::SetVersionTags(nullptr, "APPX");
    text = Text(composer.ComposeQueryPing(buf, 0, 0));
    EXPECT_NE(text.find("1:v4:QV123:app4:APPX"), std::string::npos);
    // Restores the tags that the byte-for-byte tests expect. The checks above are EXPECTs, so a
    // failed one does not return before this line.
    jxq::DhtMessageCompose::SetVersionTags(jxq::DHT_VERSION_DEFAULT, "DHT0");
}
} // namespace
