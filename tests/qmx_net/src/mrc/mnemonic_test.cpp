// Recovery words: the list's every property, the encoding's bit order, round trips and the
// decoder's refusals, and completion at both ends of the list.
#include "qmx_net/src/mrc/mnemonic.h"

#include "qmx_net/src/mrc/mnemonic_word_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
using jxq::_details::g_MnemonicDict;
using jxq::_details::MNEMONIC_DICT_SIZE;

// Builds the string from pointer and length, so nothing here depends on a terminator after the
// word.
std::string Word(uint32_t i) { return std::string(g_MnemonicDict[i].Begin(), g_MnemonicDict[i].GetLength()); }

// The output starts out non-empty, so each expected string in these tests also shows that the
// encoder replaces what was there and does not append to it.
std::string Encode(const std::vector<uint8_t>& bytes)
{
    rt::String out = "left over";
    EXPECT_TRUE(jxq::MnemonicEncode(bytes.data(), uint32_t(bytes.size()), out));
    return std::string(out.Begin(), out.GetLength());
}

// Leaves a space after each word, the last included, which is the exact form the encoder writes;
// callers can compare it directly or append one more word.
std::string Repeat(const std::string& word, int n)
{
    std::string s;
    for(int i = 0; i < n; i++)
        s += word + " ";
    return s;
}

TEST(MnemonicList, HoldsEveryPropertyTheDecoderReliesOn)
{
    // The program text holds exactly the list: every word followed by one space, nothing after.
    std::string text = jxq::_details::MNEMONIC_WORD_TEXT;
    // Rebuilding the text from the table ties the two together: a word changed in one but not in
    // the other breaks the equality.
    std::string joined;
    for(uint32_t i = 0; i < MNEMONIC_DICT_SIZE; i++)
        joined += Word(i) + " ";
    EXPECT_EQ(text, joined);

    std::set<std::string> prefixes;
    std::set<char> initials;
    std::map<size_t, int> lengths;
    for(uint32_t i = 0; i < MNEMONIC_DICT_SIZE; i++)
    {
        const std::string w = Word(i);
        ASSERT_GE(w.size(), 4u) << i;
        ASSERT_LE(w.size(), 9u) << w;
        for(char c : w)
            ASSERT_TRUE(c >= 'a' && c <= 'z') << w;
        if(i > 0)
        {
            ASSERT_LT(Word(i - 1), w) << "sorted and distinct at " << i; // std::string compares bytes
        }
        // Two words sharing their first four letters would collapse into one set entry and leave
        // the set smaller than the list. The length check above makes substr(0, 4) a full four
        // letters.
        prefixes.insert(w.substr(0, 4));
        initials.insert(w[0]);
        lengths[w.size()]++;
    }
    EXPECT_EQ(prefixes.size(), MNEMONIC_DICT_SIZE) << "four letters name one word";
    EXPECT_EQ(initials.size(), 26u);
    // The counts add up to 4096, which is 2 to the 12th, so a word's index fills exactly 12 bits
    // and any 12-bit value names a word.
    EXPECT_EQ(lengths, (std::map<size_t, int>{{4, 1420}, {5, 1031}, {6, 861}, {7, 475}, {8, 207}, {9, 102}}));

    const char* first[] = {"abandon", "abbey", "abdomen",  "aber",   "abide",
                           "ability", "able",  "abnormal", "aboard", "abort"};
    for(uint32_t i = 0; i < 10; i++)
        EXPECT_EQ(Word(i), first[i]);
    // 564 is 0x234, the index the encoding test gets from the bytes 0x34 0x12; 4095 is 0xFFF, the
    // highest 12-bit value.
    EXPECT_EQ(Word(564), "butler");
    EXPECT_EQ(Word(4095), "zurich");
}

TEST(Mnemonic, EncodesTheBytesAsOneLittleEndianBitStream)
{
    // Bits are taken 12 at a time from the low end. Bytes 0x34 0x12 form 0x1234: the low 12 bits
    // are 0x234, "butler", and the 4 left over are 0x1, "abbey". With 0xFF as a third byte the
    // value is 0xFF1234, whose second word is 0xFF1. 27 bytes are 216 bits, exactly 18 words.
    struct Case
    {
        std::vector<uint8_t> bytes;
        std::string words;
    } cases[] = {
        {{}, ""},
        {{0x01}, "abbey "},
        {{0x34, 0x12}, "butler abbey "},                     // 0x234 = 564, then 0x1
        {{0x34, 0x12, 0xFF}, "butler " + Word(0xFF1) + " "}, // two whole words, no filling
        {std::vector<uint8_t>(27, 0), Repeat("abandon", 18)},
        {std::vector<uint8_t>(27, 0xFF), Repeat("zurich", 18)},
        {{0xFF}, Word(0xFF) + " "}, // the last word's missing bits are zero
    };
    for(const Case& c : cases)
        EXPECT_EQ(Encode(c.bytes), c.words) << c.bytes.size();
}

TEST(Mnemonic, RoundTripsEveryCountUpTo32)
{
    // A fixed seed makes the same byte strings on each run, so a failure can be repeated.
    std::mt19937 random(41);
    for(uint32_t n = 0; n <= 32; n++)
        for(int trial = 0; trial < 20; trial++)
        {
            std::vector<uint8_t> bytes(n);
            for(uint8_t& b : bytes)
                b = uint8_t(random());
            const std::string words = Encode(bytes);
            // No bytes give no words at all, while a single byte already needs one.
            EXPECT_EQ(words.size() == 0, n == 0);
            std::vector<uint8_t> back(n + 1, 0xA5); // one byte more, which must stay untouched
            ASSERT_TRUE(jxq::MnemonicDecode(words, back.data(), n)) << words;
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), bytes) << words;
            EXPECT_EQ(back[n], 0xA5);
        }
}

TEST(Mnemonic, DecodingAcceptsAnySeparatorsAndIgnoresWhatFollows)
{
    // Multiplying by the odd 37 gives 27 different bytes, so a byte lost, doubled or moved shows
    // up in the comparison.
    std::vector<uint8_t> seed(27);
    for(uint32_t i = 0; i < seed.size(); i++)
        seed[i] = uint8_t(i * 37 + 11);
    std::string words = Encode(seed);
    std::string mixed;
    int n = 0;
    for(char c : words)
        mixed += c != ' ' ? std::string(1, c) : std::string(n++ % 3 == 0 ? "  " : n % 3 == 1 ? "\t" : "\r\n");
    // In the 17-word case, rfind starts before the trailing space and finds the one in front of
    // the last word; keeping the text up to there drops exactly that word.
    struct Case
    {
        std::string text;
        bool ok;
    } cases[] = {
        {words, true},
        {" \n\t" + mixed + " \t", true},
        {words + "zurich nonsense Capital", true}, // a 19th word, even an unknown one, is not read
        {words.substr(0, words.rfind(' ', words.size() - 2) + 1), false}, // 17 words
        {"", false},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> out(27, 0xA5);
        EXPECT_EQ(jxq::MnemonicDecode(c.text, out.data(), 27), c.ok) << c.text;
        // A refusal must leave the whole buffer at 0xA5, even when the 17 words before the gap
        // were good.
        EXPECT_EQ(out, c.ok ? seed : std::vector<uint8_t>(27, 0xA5)) << c.text;
    }
}

TEST(Mnemonic, DecodingRefusesTokensThatAreNoWordOfTheList)
{
    // 17 good words plus one bad token make the 18 that 27 bytes need, so the refusal comes from
    // the token and not from a short text.
    const std::string tail = Repeat("abbey", 17);
    // "aban" would single out one word by its four letters, yet the decoder wants the word in
    // full; "abandon," shows that a comma does not separate words.
    for(const std::string& bad : {std::string("Abandon"), std::string("ABANDON"), std::string("abando"),
                                  std::string("abandons"), std::string("aban"), std::string("abx"),
                                  std::string("zzzz"), std::string("zurichs"), std::string("abandon,")})
    {
        std::vector<uint8_t> out(27, 0xA5);
        EXPECT_FALSE(jxq::MnemonicDecode(bad + " " + tail, out.data(), 27)) << bad;
        // Here the bad token comes last, so 17 words have already been accepted when it is met,
        // and still no byte may be written.
        EXPECT_FALSE(jxq::MnemonicDecode(tail + bad, out.data(), 27)) << bad;
        EXPECT_EQ(out, std::vector<uint8_t>(27, 0xA5)) << bad;
    }
    // Count 0 reads nothing, whatever the text.
    uint8_t untouched = 0xA5;
    EXPECT_TRUE(jxq::MnemonicDecode("Not Words", &untouched, 0));
    EXPECT_EQ(untouched, 0xA5);
}

TEST(Mnemonic, TheLastWordsBitsPastTheBytesAreIgnored)
{
    uint8_t one = 0;
    ASSERT_TRUE(jxq::MnemonicDecode("zurich", &one, 1)); // 0xFFF: 4 bits spare
    EXPECT_EQ(one, 0xFF);
    // The two words join to 0xFFF001, read from the low end as 0x01, 0xF0 and a spare 0xFF.
    uint8_t two[2] = {};
    ASSERT_TRUE(jxq::MnemonicDecode("abbey zurich", two, 2)); // 0x001, 0xFFF: 8 bits spare
    EXPECT_EQ(two[0], 0x01);
    EXPECT_EQ(two[1], 0xF0);
}

TEST(Mnemonic, CompletionTakesTheWordsThatBeginWithThePrefix)
{
    auto complete = [](const char* prefix, uint32_t capacity)
    {
        // The extra element keeps out[n] readable when the answer fills the capacity, and keeps
        // data() pointing at a real element when the capacity is 0.
        std::vector<rt::String_Ref> out(capacity + 1);
        uint32_t n = jxq::MnemonicAutoComplete(prefix, out.data(), capacity);
        std::vector<std::string> words;
        for(uint32_t i = 0; i < n; i++)
            words.emplace_back(out[i].Begin(), out[i].GetLength());
        EXPECT_TRUE(out[n].IsEmpty()) << "nothing written past the answer";
        return words;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(complete("ab", 5), (V{"abandon", "abbey", "abdomen", "aber", "abide"}));
    EXPECT_EQ(complete("", 3), (V{"abandon", "abbey", "abdomen"}));
    EXPECT_EQ(complete("abandon", 5), (V{"abandon"}));
    EXPECT_EQ(complete("zurich", 5), (V{"zurich"}));
    EXPECT_EQ(complete("zz", 5), V{});
    // A prefix longer than the word it starts with matches nothing, and the next line shows that
    // case counts.
    EXPECT_EQ(complete("zurichs", 5), V{});
    EXPECT_EQ(complete("Ab", 5), V{});
    EXPECT_EQ(complete("ab", 0), V{});
    // Fewer matches than room: all of them, in list order, up to the list's last word.
    V z;
    // A plain scan of the table gives the expected answer without using the completion's own
    // search.
    for(uint32_t i = 0; i < MNEMONIC_DICT_SIZE; i++)
        if(Word(i)[0] == 'z')
            z.push_back(Word(i));
    // With several words expected, the call below has to run on from the first match up to index
    // 4095 and stop there.
    ASSERT_GT(z.size(), 1u);
    EXPECT_EQ(complete("z", 100), z);
    EXPECT_EQ(z.back(), "zurich");
}
} // namespace
