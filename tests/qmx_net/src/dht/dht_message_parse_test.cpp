/*
 * Runs one table of hand-written bencoded messages through the parser and checks for each whether
 * it is accepted and, where that matters, which fields come out. Small builders assemble the
 * messages, so a case spells out only the part it varies: arguments inside the inner dictionary,
 * or keys at the top level. The table separates three outcomes that are easy to mix up: a message
 * refused as a whole, a field ignored while the message is still accepted, and a field taken. The
 * final loop gives every case its own parser object, so no case depends on another or on their
 * order.
 */
#include "qmx_net/src/dht/dht_message_parse.h"

#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
using namespace std::string_literals;
using dht_test::S;
using Parse = jxq::DhtMessageParse;

const std::string ID(20, 'I');
// The s suffix keeps the zero bytes: built from a plain literal, the string would end after 0x64
// with 6 bytes instead of 9. The decoded parts are checked in the case of the 9-byte t.
const std::string T9 = "\x12\x34\x56\x02\x01\x64\x00\x00\x00"s;

// Text in args lands inside the a dictionary after the id, while top lands in the outer dictionary
// between t and y. A case picks the level a key is seen at by the parameter it uses. The pieces
// are pasted in unsorted, so accepted cases such as ip after t also show that the parser does not
// insist on sorted keys.
std::string Query(const std::string& args, const std::string& top = "")
{
    return "d1:ad2:id" + S(ID) + args + "e1:q4:ping1:t4:abcd" + top + "1:y1:qe";
}
// Here top comes first, ahead of r, and r holds the keys that follow the id. The default t is the
// 9-byte form, because a reply with a 4-byte t is refused, unlike a query.
std::string Reply(const std::string& r, const std::string& top = "", const std::string& t = T9)
{
    return "d" + top + "1:rd2:id" + S(ID) + r + "e1:t" + S(t) + "1:y1:re";
}
// Nested(2) yields 1:xd1:xd1:k1:vee at the top level. The message's own dictionary comes on top of
// these, so the accepted 15 levels make 16 open dictionaries and the refused 16 make 17.
std::string Nested(int levels)
{
    std::string open, close;
    for(int i = 0; i < levels; i++)
        open += "1:xd", close += "e";
    return Query("", open + "1:k1:v" + close);
}
// The fill letter runs from a to z and starts over, so neighbouring entries differ. An entry of
// size 6 takes 8 bytes with its length prefix; the case with a bad value beyond 128 relies on this
// when it cuts the list at 128 * 8 + 1, the l plus 128 whole entries.
std::string List(int count, int size)
{
    std::string l = "l";
    for(int i = 0; i < count; i++)
        l += S(std::string(size_t(size), char('a' + i % 26)));
    return l + "e";
}

TEST(DhtMessageParse, AcceptAndRejectRules)
{
    struct Case
    {
        const char* what;
        std::string message;
        // The family the datagram is said to have arrived over. The same bytes can pass for one
        // family and fail for the other, as altvals with 6-byte entries do.
        bool ipv4;
        bool accepted;
        // Null where acceptance or refusal is the whole expectation; refused cases have no fields
        // to look at.
        std::function<void(const Parse&)> check;
    } cases[] = {
        {"13 bytes", "d1:y1:q1:t0:e", true, false, nullptr},
        {"14 bytes", "d1:y1:q1:t1:xe", true, true, nullptr},
        {"no final e", Query("").substr(0, Query("").size() - 1) + "x", true, false, nullptr},
        {"not a dictionary", "l" + Query("").substr(1), true, false, nullptr},
        {"no y", "d1:ad2:id" + S(ID) + "e1:t2:aae", true, false, nullptr},
        {"no t", "d1:ad2:id" + S(ID) + "e1:y1:qe", true, false, nullptr},
        {"query, 4-byte t kept as is", Query(""), true, true,
         [](const Parse& m)
         {
             // A query's t belongs to the sender, so its length is kept and it is not decoded as
             // one of the node's own.
             EXPECT_EQ(m.t_length, 4u);
             EXPECT_FALSE(m.Has(Parse::FOUND_REPLY_T));
             EXPECT_TRUE(m.Has(Parse::FOUND_ID_IN_A | Parse::FOUND_Q | Parse::FOUND_Y | Parse::FOUND_T));
         }},
        {"reply, 4-byte t", Reply("", "", "abcd"), true, false, nullptr},
        {"reply, 9-byte t decoded", Reply(""), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_REPLY_T | Parse::FOUND_ID_IN_R));
             EXPECT_EQ(m.kind, 2u);
             // The first byte of T9, 0x12, holds two values: the low four bits give the kind, 2,
             // and the high four give the table, left in place as 0x10 and not shifted down to 1.
             EXPECT_EQ(m.table, 0x10u);
             // Bytes 3 and 4 are 02 01, read with the low byte first.
             EXPECT_EQ(m.index, 0x0102u);
             // The last four bytes, 64 00 00 00, also read with the low byte first.
             EXPECT_EQ(m.stamp, 0x64u);
         }},
        {"ip in a query ignored", Query("", "2:ip6:abcdef"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.flags & (Parse::FOUND_IP | Parse::FOUND_IP6)); }},
        {"ip of 6 in a reply", Reply("", "2:ip6:\x0a\x00\x00\x01\x1a\xe1"s), true, true,
         [](const Parse& m) { EXPECT_EQ(m.ip, dht_test::V4("10.0.0.1", 6881)); }},
        {"ip of 4 has port 0", Reply("", "2:ip4:\x0a\x00\x00\x01"s), true, true,
         [](const Parse& m) { EXPECT_EQ(m.ip, dht_test::V4("10.0.0.1", 0)); }},
        {"ip of 18 in a reply", Reply("", "2:ip" + S(dht_test::Wire(dht_test::V6("2001:db8::1", 80)))), true,
         true,
         [](const Parse& m)
         {
             // 18 bytes are a 16-byte address and a 2-byte port; the length alone tells the two
             // families apart.
             EXPECT_TRUE(m.Has(Parse::FOUND_IP6));
             EXPECT_EQ(m.ip, dht_test::V6("2001:db8::1", 80));
         }},
        {"ip of 5 ignored", Reply("", "2:ip5:abcde"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.flags & (Parse::FOUND_IP | Parse::FOUND_IP6)); }},
        {"nodes of 52", Reply("5:nodes" + S(std::string(52, 'n'))), true, true,
         [](const Parse& m) { EXPECT_EQ(m.nodes_count, 2u); }},
        {"nodes of 53", Reply("5:nodes" + S(std::string(53, 'n'))), true, false, nullptr},
        {"nodes6 of 76", Reply("6:nodes6" + S(std::string(76, 'n'))), true, true,
         [](const Parse& m) { EXPECT_EQ(m.nodes6_count, 2u); }},
        {"nodes6 of 77", Reply("6:nodes6" + S(std::string(77, 'n'))), true, false, nullptr},
        {"130 values keep 128", Reply("6:values" + List(130, 6)), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_VALUES));
             // Entries past the 128th are dropped without failing the message, but they are still
             // checked: two cases below, a 7-byte entry in place 129 gets the message refused.
             EXPECT_EQ(m.values_count, 128u);
         }},
        {"a 7-byte value", Reply("6:values" + List(3, 7)), true, false, nullptr},
        {"a 7-byte value beyond 128", Reply("6:values" + List(128, 6).substr(0, 128 * 8 + 1) + "7:abcdefge"),
         true, false, nullptr},
        {"values over IPv4 take 6 bytes of 18", Reply("6:values" + List(2, 18)), true, true,
         [](const Parse& m)
         {
             EXPECT_EQ(m.values_count, 2u);
             // Over IPv4 an 18-byte entry is neither skipped nor taken as IPv6; it counts as an
             // IPv4 endpoint.
             EXPECT_TRUE(m.values[0].IsIPv4());
         }},
        {"values over IPv6 skip 6-byte ones", Reply("6:valuesl6:abcdef18:abcdefghijklmnopqre"), false, true,
         [](const Parse& m)
         {
             // The 6-byte entry comes first and is skipped without using up a slot, so the 18-byte
             // one lands at index 0.
             EXPECT_EQ(m.values_count, 1u);
             EXPECT_TRUE(m.values[0].IsIPv6());
         }},
        {"altvals over IPv4 take 18", Reply("7:altvals" + List(2, 18)), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_ALTVALS));
             EXPECT_EQ(m.altvals_count, 2u);
             // altvals carries endpoints of the family the message did not arrive over. An entry
             // of the wrong size refuses the message here, where values over IPv6 merely skips it.
             EXPECT_TRUE(m.altvals[1].IsIPv6());
         }},
        {"altvals over IPv4 refuse 6", Reply("7:altvals" + List(2, 6)), true, false, nullptr},
        {"altvals over IPv6 take 6", Reply("7:altvals" + List(2, 6)), false, true,
         [](const Parse& m) { EXPECT_TRUE(m.altvals[0].IsIPv4()); }},
        {"implied_port 2", Query("4:porti80e12:implied_porti2e"), true, false, nullptr},
        {"implied_port 1 drops the port", Query("4:porti80e12:implied_porti1e"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_PORT)); }},
        {"implied_port 0 keeps it", Query("4:porti80e12:implied_porti0e"), true, true,
         [](const Parse& m)
         {
             // implied_port has three outcomes: 0 keeps the port, 1 drops it, and 2 refuses the
             // message.
             EXPECT_TRUE(m.Has(Parse::FOUND_PORT));
             EXPECT_EQ(m.port, 80u);
         }},
        {"cip4 without swmb", Query("", "4:cip48:abcdefgh"), true, true,
         [](const Parse& m)
         {
             EXPECT_FALSE(m.Has(Parse::FOUND_CIP4));
             // The pointer must stay null too, so that code testing cip instead of the flag sees
             // the same answer.
             EXPECT_EQ(m.cip, nullptr);
         }},
        {"cip4 with swmb '1'", Query("4:swmb1:1", "4:cip48:abcdefgh"), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_CIP4));
             // swmb sits in the arguments and is therefore read before the top-level cip4 it
             // unlocks. The character 1 and the byte 0x01 both count as set, and once cip4 is
             // taken a later cip6 is left out.
             EXPECT_NE(m.cip, nullptr);
         }},
        {"cip4 with swmb 0x01, then cip6",
         Query(std::string("4:swmb1:\x01", 9), "4:cip48:abcdefgh4:cip624:" + std::string(24, 'c')), true,
         true, [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_CIP6)); }},
        {"15 levels", Nested(15), true, true, nullptr},
        {"16 levels", Nested(16), true, false, nullptr},
        {"an extra e at the top", "d1:ad2:id" + S(ID) + "ee1:t2:aa1:y1:qe", true, false, nullptr},
        {"zero-length key", "d0:1:x1:t2:aa1:y1:qe", true, false, nullptr},
        {"key without colon", "d1x1:t2:aa1:y1:qe", true, false, nullptr},
        {"key reaching the end", "d1:t2:aa1:y1:q5:abcde", true, false, nullptr},
        {"string past the end", "d1:t2:aa1:y1:q1:k9:abce", true, false, nullptr},
        {"huge string length", "d1:t2:aa1:y1:q1:k99999999999999999999:ae", true, false, nullptr},
        {"integer without e", Query("", "1:ki12x"), true, false, nullptr},
        {"integer with e", Query("", "1:ki-12e"), true, true, nullptr},
        {"list of strings and integers", Query("", "1:kl1:ai3ee"), true, true, nullptr},
        {"list within a list", Query("", "1:kll1:aee"), true, false, nullptr},
        {"dictionary within a list", Query("", "1:kld1:a1:bee"), true, false, nullptr},
        {"unknown value type", Query("", "1:kx"), true, false, nullptr},
        {"y of 2 bytes", "d1:t2:aa1:y2:qqe", true, false, nullptr},
        {"q of 3 bytes", "d1:q3:pin1:t2:aa1:y1:qe", true, false, nullptr},
        {"t of 257 bytes", "d1:t" + S(std::string(257, 't')) + "1:y1:qe", true, false, nullptr},
        {"token of 257 bytes", Query("5:token" + S(std::string(257, 'k'))), true, false, nullptr},
        {"token of 256 bytes", Query("5:token" + S(std::string(256, 'k'))), true, true,
         [](const Parse& m) { EXPECT_EQ(m.token_length, 256u); }},
        {"id running up to the end", "d1:t2:aa1:y1:q1:ad2:id" + S(ID) + "e", true, false, nullptr},
        {"id of 19 bytes ignored", "d1:ad2:id" + S(std::string(19, 'i')) + "e1:t2:aa1:y1:qe", true, true,
         [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_ID_IN_A)); }},
        {"target and info_hash", Query("6:target" + S(std::string(20, 'T'))), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_TARGET));
             EXPECT_EQ(m.target[0], 'T');
         }},
        {"target in r ignored", Reply("6:target" + S(std::string(20, 'T'))), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_TARGET)); }},
        {"keys deeper than the arguments ignored", Query("1:xd2:id" + S(std::string(20, 'z')) + "e"), true,
         true, [](const Parse& m) { EXPECT_EQ(m.id.Bytes[0], 'I'); }},
        {"nd of 12", Query("", "2:nd12:ABCDEFGHIJKL"), true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_ND));
             // The time is the last four of the 12 bytes, IJKL or 49 4A 4B 4C, low byte first.
             // With only 8 bytes given, that part reads as zero.
             EXPECT_EQ(m.nd.NetworkTime, 0x4C4B4A49u);
         }},
        {"nd of 8, zero padded", Query("", "2:nd8:ABCDEFGH"), true, true,
         [](const Parse& m) { EXPECT_EQ(m.nd.NetworkTime, 0u); }},
        {"nd of 7 ignored", Query("", "2:nd7:ABCDEFG"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_ND)); }},
        {"nd running up to the end", "d1:t2:aa1:y1:q2:nd12:ABCDEFGHIJKLe", true, false, nullptr},
        {"altip 6 over IPv6", Query("", "5:altip6:abcdef"), false, true,
         [](const Parse& m) { EXPECT_TRUE(m.Has(Parse::FOUND_ALTIP)); }},
        {"altip 6 over IPv4 ignored", Query("", "5:altip6:abcdef"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.flags & (Parse::FOUND_ALTIP | Parse::FOUND_ALTIP6)); }},
        {"app, pspn, leave, v",
         Query("", "3:app4:QVRL4:pspn8:12345678"
                   "5:leave1:11:v2:UT"),
         true, true,
         [](const Parse& m)
         {
             EXPECT_TRUE(m.Has(Parse::FOUND_APP | Parse::FOUND_PSPN | Parse::FOUND_V));
             EXPECT_TRUE(m.leave);
             EXPECT_EQ(m.app[3], 'L');
         }},
        {"v of 1 byte ignored", Query("", "1:v1:U"), true, true,
         [](const Parse& m) { EXPECT_FALSE(m.Has(Parse::FOUND_V)); }},
    };
    for(const Case& c : cases)
    {
        // A fresh object per case keeps flags and counts of one message from showing up in the
        // next.
        Parse m;
        bool accepted = m.ParsePacket(c.message.data(), uint32_t(c.message.size()), c.ipv4);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        // The check runs only when the message was accepted as expected; otherwise its failures
        // would just bury the real one.
        if(accepted && c.accepted && c.check)
        {
            // Expectations inside the lambda do not print the case name, so the trace adds it to
            // their failures.
            SCOPED_TRACE(c.what);
            c.check(m);
        }
    }
}
} // namespace
