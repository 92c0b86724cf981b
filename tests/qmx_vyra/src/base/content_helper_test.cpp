/*
 * Builds message texts and content records in memory and checks which addresses osn::ContentHelper
 * finds mentioned in them, and whether it sees a mention of everyone. Address derives distinct
 * keys from a small number, Mention writes one in its at-sign form and Text joins the pieces into
 * a phrase. The tests move from single phrases, through long lists whose order counts, to one
 * phrase carried by several kinds of content.
 */
#include "qmx_vyra/src/base/content_helper.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_vyra/src/base/smart_content.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// Byte 0 equals fill, so different fills give different addresses. The steps of 7 wrap at 256:
// fill 40 ends with 40 + 217 = 257, stored as 1.
osn::ContactAddress Address(uint8_t fill)
{
    osn::ContactAddress a;
    for(int i = 0; i < 32; i++)
        a.Bytes[i] = uint8_t(fill + i * 7);
    return a;
}

// The pieces one after another, appended in steps: GCC 12 at -O3 sees a false overlap in a sum
// of a literal and a temporary string.
std::string Text(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for(std::string_view piece : pieces)
        text += piece;
    return text;
}

std::string Mention(const osn::ContactAddress& a, bool upper = false)
{
    // 32 bytes are 256 bits, and at 5 bits a character that takes 52 characters. The string has
    // its full size before the encoder writes into it, and with the at sign a mention is 53
    // characters long.
    std::string text(52, '\0');
    (upper ? os::Base32CrockfordEncode : os::Base32CrockfordEncodeLowercase)(text.data(), a.Bytes, 32);
    return Text({"@", text});
}

// A file record: flags, 8 bytes, the hash index, the name's length, the name, 5 more bytes.
std::string FileRecord(const std::string& name)
{
    // The name's length sits at offset 10, after 1 + 8 + 1 bytes, and the name starts at 14. That
    // offset is not aligned for a uint32_t, hence the memcpy.
    std::string r(14, '\0');
    const uint32_t n = uint32_t(name.size());
    std::memcpy(r.data() + 10, &n, 4);
    return r + name + std::string(5, '\0');
}
} // namespace

TEST(ContentMentions, AddressesNeedThreeCharactersAfterThemAndEveryoneIsAtAndEnSpace)
{
    const osn::ContactAddress a = Address(1), b = Address(2);
    struct Case
    {
        const char* name;
        std::string text;
        // The expected answers for address a, address b and the mention of everyone. The latter
        // needs nothing after it, unlike an address.
        bool a, b, everyone;
    } cases[] = {
        {"one mention", Text({"hi ", Mention(a), " you"}), true, false, false},
        {"upper-case text", Text({Mention(a, true), "   "}), true, false, false},
        {"two", Text({Mention(a), " , ", Mention(b), " ok"}), true, true, false},
        {"two characters after", Text({"x", Mention(a), "  "}), false, false, false},
        {"at the very end", Mention(a), false, false, false},
        {"not Base32", Text({"@", std::string(52, '!'), "   "}), false, false, false},
        {"everyone", "\x40\xE2\x80\x82 look", false, false, true},
        {"everyone at the end", "look \x40\xE2\x80\x82", false, false, true},
        {"an at sign alone", "mail me @ home", false, false, false},
    };
    for(const Case& c : cases)
    {
        const osn::SmartContent text{rt::String_Ref(c.text.data(), c.text.size())};
        const osn::ContentHelper mentions(text.Get());
        EXPECT_EQ(mentions.ContainReminder(a), c.a) << c.name;
        EXPECT_EQ(mentions.ContainReminder(b), c.b) << c.name;
        EXPECT_EQ(mentions.MentionsEveryone(), c.everyone) << c.name;
    }
    // A null content is accepted and mentions nobody.
    EXPECT_FALSE(osn::ContentHelper(nullptr).MentionsEveryone());
}

// A long list of mentions, past the few kept in place, keeps every address in the text's order.
TEST(ContentMentions, EveryMentionIsKeptInOrderHoweverMany)
{
    for(uint8_t count : {1, 4, 5, 9})
    {
        std::string said = "to ";
        std::vector<osn::ContactAddress> named;
        for(uint8_t i = 0; i < count; i++)
        {
            named.push_back(Address(uint8_t(40 + i)));
            said += Text({Mention(named.back()), ", "});
        }
        // The at sign here is also the third character after the last address, following the comma
        // and the space, so that address still counts.
        said += "@\xE2\x80\x82 too";
        const osn::SmartContent text{rt::String_Ref(said.data(), said.size())};
        const osn::ContentHelper mentions(text.Get());
        const std::span<const osn::ContactAddress> seen = mentions.GetMentioned();
        // Comparing whole vectors catches a lost, repeated or reordered address at once.
        EXPECT_EQ(std::vector<osn::ContactAddress>(seen.begin(), seen.end()), named) << int(count);
        EXPECT_TRUE(mentions.MentionsEveryone()) << int(count);
        EXPECT_TRUE(mentions.ContainReminder(named.back())) << int(count);
    }
}

TEST(ContentMentions, FileNamesAndComplexTextsAreReadThroughHeadersAndQuotesAndOtherKindsAreNot)
{
    const osn::ContactAddress a = Address(9);
    // Four characters follow the address, enough for it to count, so a refusal below comes from
    // the content's kind or lengths.
    const std::string said = Text({Mention(a), " see"});
    const osn::SmartContent text{rt::String_Ref(said.data(), said.size())};
    const osn::SmartContent complex(osn_cstr{uint32_t(said.size()), said.data()},
                                    osn_cdata{3, reinterpret_cast<const uint8_t*>("bin")});
    const osn::SmartContent counted(text.Get(), 30, nullptr);
    osn_media_quote quote;
    std::memset(&quote, 0, sizeof(quote));
    const osn::SmartContent quoted(quote, text.Get());
    const std::string file = FileRecord(said);
    const osn::SmartContent binary(file.data(), uint32_t(file.size())); // kind 1: bytes, not a text
    for(const osn::SmartContent* c : {&text, &complex, &counted, &quoted})
        EXPECT_TRUE(osn::ContentHelper(c->Get()).ContainReminder(a));
    EXPECT_FALSE(osn::ContentHelper(binary.Get()).ContainReminder(a));

    // A file record is kind 24: make one from the bytes.
    std::vector<uint8_t> record(sizeof(osn_content) + file.size());
    // The vector starts zeroed, so the header fields not set here are 0.
    auto* content = reinterpret_cast<osn_content*>(record.data());
    content->kind = osne_mime_file, content->length = uint32_t(file.size());
    std::memcpy(content->Payload(), file.data(), file.size());
    EXPECT_TRUE(osn::ContentHelper(*content).ContainReminder(a));
    // A name length past the record reads nothing.
    const uint32_t long_name = uint32_t(file.size());
    // The phrase has 53 + 4 = 57 characters and the record 14 + 57 + 5 = 76 bytes. Claiming a
    // 76-byte name from offset 14 would end at 90, past the payload.
    std::memcpy(content->Payload() + 10, &long_name, 4);
    EXPECT_FALSE(osn::ContentHelper(*content).ContainReminder(a));
}
