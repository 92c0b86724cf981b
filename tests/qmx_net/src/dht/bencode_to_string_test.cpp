/*
 * Checks how bencoded DHT messages are turned into readable text, and which of them are refused.
 * Both tests go through one helper, which calls the renderer with a buffer of a chosen size and
 * gives back either the text or a marker for refusal. The first covers the kinds of value and the
 * keys with a form of their own, the second malformed input, nesting depth and the buffer's limit.
 */
#include "qmx_net/src/dht/bencode_to_string.h"

#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace std::string_literals;
using dht_test::S;

std::string Render(const std::string& message, uint32_t size = 4096)
{
    // Filled with 0xff so that the closing zero checked below must have been written by the
    // renderer.
    std::string out(size, '\xff');
    // Goes in as the capacity, including the zero, and comes back as the length without it.
    uint32_t len = size;
    // Rendered text begins with a brace, so this marker cannot be mistaken for it.
    if(!jxq::BencodeToString(message.data(), uint32_t(message.size()), out.data(), &len))
        return "<refused>";
    EXPECT_EQ(out[len], '\0');
    return out.substr(0, len);
}

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    while(n--)
        r += s;
    return r;
}

TEST(BencodeToString, RendersEveryKind)
{
    // 26 bytes: a 20-byte id, four of address and two of port, high byte first, so 00 50 is 80.
    // The s suffix keeps the zero bytes, at which a plain literal would be cut short.
    const std::string node = std::string(20, '\x01') + "\x0a\x00\x00\x02\x00\x50"s;
    // Some literals are split before an "e" because a hex escape would otherwise swallow it as
    // another digit. Strings print in full up to 511 bytes; from 512 on only their length is
    // given.
    struct Case
    {
        std::string message, text;
    } cases[] = {
        {"d1:ai-42e1:bli1e1:xee", "{a:-42, b:[1, \"x\"]}"},
        {"d1:k0:e", "{k:null}"},
        {"d1:k2:\x01\xff"
         "e",
         "{k:<01FF>}"},
        {"d1:k" + S(std::string(512, 'z')) + "e", "{k:(Too Long) 512}"},
        {"d1:k" + S(std::string(511, 'z')) + "e", "{k:\"" + std::string(511, 'z') + "\"}"},
        {"d2:ip6:\x0a\x00\x00\x01\x1a\xe1"s
         "1:t2:aae",
         "{ip:10.0.0.1:6881, t:\"aa\"}"},
        {"d1:rd2:ip6:\x0a\x00\x00\x01\x1a\xe1"s
         "ee",
         "{r:{ip:<0A0000011AE1>}}"}, // only at the top
        {"d1:rd5:nodes" + S(node) + "ee", "{r:{nodes:[<" + Repeat("01", 20) + ">@10.0.0.2:80]}}"},
        {"d1:rd6:valuesl6:\x0a\x00\x00\x03\x00\x51"s
         "3:abcee"
         "e",
         "{r:{values:[10.0.0.3:81, \"abc\"]}}"},
        {"d1:ad1:bd1:cdeeee", "{a:{b:{c:{}}}}"},
        {"d2:\x01\x02i1ee", "{<0102>:1}"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Render(c.message), c.text) << c.message;
}

TEST(BencodeToString, RefusesMalformedMessagesAndOverflow)
{
    // In order: nothing at all, a list at the top, a key without a value, a number without its
    // end, a string shorter than its stated length, an unknown type, a second key without a value,
    // and a minus without digits.
    for(const std::string& bad : {std::string(""), std::string("l1:ae"), std::string("d1:a"),
                                  std::string("d1:ai12"), std::string("d1:a5:abe"), std::string("d1:ax1e"),
                                  std::string("d1:ai1ee1:b"), std::string("d1:ai-ee")})
        EXPECT_EQ(Render(bad), "<refused>") << bad;
    std::string deep = "d";
    // Gives 41 opened dictionaries, and the 41 closing letters match them, so only the depth can
    // be the reason for refusal.
    for(int i = 0; i < 40; i++)
        deep += "1:ad";
    EXPECT_EQ(Render(deep + std::string(41, 'e')), "<refused>");

    // {k:"value"} is 11 characters: it needs 12 bytes with the zero.
    EXPECT_EQ(Render("d1:k5:valuee", 12), "{k:\"value\"}");
    EXPECT_EQ(Render("d1:k5:valuee", 11), "<refused>");
    EXPECT_EQ(Render("d1:k5:valuee", 1), "<refused>");
}
} // namespace
