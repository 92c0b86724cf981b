// Contents built part by part: the kinds' names, the compound the composer grows into, the text's
// UTF-8 or UTF-16 form, the place in space and time, and the C calls over them.
#include "qmx_vyra/src/nodes/media_composer.h"

#include "qmx_vyra/src/nodes/lib_api_media.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Joins header and payload into one string, so a single comparison checks the kind, the length and
// every payload byte. A null content becomes an empty string, which stays distinct from a content
// without payload, since that one still has its header bytes.
std::string Bytes(const osn_content* content)
{
    return content
               ? std::string(reinterpret_cast<const char*>(content), sizeof(osn_content) + content->length)
               : std::string();
}

// The five bytes expected in front of every payload: the kind, then the length in the host's byte
// order. Nested calls spell out a compound by hand, without help from the composer under test.
std::string Header(uint8_t kind, uint32_t length)
{
    std::string h(1, char(kind));
    h.append(reinterpret_cast<const char*>(&length), 4);
    return h;
}

TEST(MediaComposer, TheKindsAreNamedUpTo21AndEverythingElseIsRawBytes)
{
    // The rows straddle the last kind with a name of its own: 21 has one, 22 falls back to raw
    // bytes. So does 27, the kind the quote test below finds on a quoted text.
    const std::pair<uint8_t, const char*> cases[] = {{0, "application/null"},
                                                     {1, "application/octet-stream"},
                                                     {7, "image/webp"},
                                                     {13, "text/plain;charset=UTF-8"},
                                                     {14, "text/plain;charset=UTF-16"},
                                                     {16, "application/osn-spacetime"},
                                                     {21, "application/osn-hash-value"},
                                                     {22, "application/octet-stream"},
                                                     {27, "application/octet-stream"},
                                                     {31, "application/octet-stream"},
                                                     {200, "application/octet-stream"}};
    for(const auto& [kind, name] : cases)
    {
        // Built from pointer and length, so the check doesn't depend on a closing zero. The kind
        // is printed as an int because a uint8_t would come out as a character.
        EXPECT_EQ(std::string(osn::GetMimeName(kind).Begin(), osn::GetMimeName(kind).GetLength()), name)
            << int(kind);
        const osn_cstr c = osn_media_mime_name(kind);
        EXPECT_EQ(std::string(c.text, c.length), name) << int(kind);
    }
}

TEST(MediaComposer, OnePartIsTheContentAndASecondMakesACompoundThatGrows)
{
    osn::MediaComposer composer;
    EXPECT_EQ(composer.Get(), nullptr);
    EXPECT_EQ(composer.Release(), nullptr);
    composer.AppendContent(1, "abc", 3);
    EXPECT_EQ(composer.GetKind(), 1);
    EXPECT_EQ(Bytes(composer.Get()), Header(1, 3) + "abc");
    composer.AppendContent(13, "defg", 4);
    EXPECT_EQ(composer.GetKind(), osne_mime_compound);
    // A compound's length counts its parts with their headers: (5 + 3) + (5 + 4) = 17. The first
    // part, until now the whole content, must keep its own header when it is wrapped.
    EXPECT_EQ(Bytes(composer.Get()), Header(20, 17) + Header(1, 3) + "abc" + Header(13, 4) + "defg");
    composer.AppendContent(9, nullptr, 0);
    // A part without payload still adds its five header bytes, taking the length from 17 to 22.
    EXPECT_EQ(Bytes(composer.Get()),
              Header(20, 22) + Header(1, 3) + "abc" + Header(13, 4) + "defg" + Header(9, 0));
    osn_content* released = composer.Release();
    // Releasing doesn't empty the composer: it still shows the same bytes, and the caller frees
    // the released block on its own. Only Empty() below brings back the null state.
    EXPECT_EQ(Bytes(released), Bytes(composer.Get()));
    osn_free(released);
    composer.Empty();
    EXPECT_EQ(composer.GetKind(), osne_mime_null);
    EXPECT_EQ(composer.Get(), nullptr);
}

TEST(MediaComposer, ATextGoesAsUtf16OnlyWhenThatIsShorter)
{
    // The three Chinese characters take 9 bytes in UTF-8 but 6 in UTF-16, low byte first, so kind
    // 14 wins. "abc" would grow from 3 bytes to 6 and stays kind 13.
    struct Case
    {
        const char* text;
        uint8_t kind;
        std::string payload;
    } cases[] = {{"abc", 13, "abc"},
                 {"", 13, ""},
                 {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 14, std::string("\x2D\x4E\x87\x65\x57\x5B", 6)},
                 // Two-byte letters are as long in both forms: UTF-8 stays.
                 {"\xC3\xA9\xC3\xA9", 13, "\xC3\xA9\xC3\xA9"}};
    for(const Case& c : cases)
    {
        osn::MediaComposer composer;
        composer.AppendString(rt::String_Ref(c.text));
        EXPECT_EQ(Bytes(composer.Get()), Header(c.kind, uint32_t(c.payload.size())) + c.payload) << c.text;
    }
}

TEST(MediaComposer, APlaceInSpaceAndTimeIsScaledAndNamed)
{
    osn::MediaComposer composer;
    composer.AppendSpacetime(48.8583701, -2.2944813, 35.004, 0x0102030405060708ull, rt::String_Ref("Tour"));
    const osn_content* content = composer.Get();
    ASSERT_NE(content, nullptr);
    ASSERT_EQ(int(content->kind), int(osne_mime_spacetime));
    // Three 4-byte numbers, the 8-byte time, one byte for the name's length and the name: 12 + 8 +
    // 1 + 4 = 25.
    ASSERT_EQ(uint32_t(content->length), 25u);
    int32_t fixed[3];
    uint64_t time;
    // Copied out rather than read through a cast pointer, because a payload behind a five-byte
    // header need not be aligned for these types.
    std::memcpy(fixed, content->Payload(), sizeof(fixed));
    std::memcpy(&time, content->Payload() + 12, sizeof(time));
    // Degrees are scaled by 1,000,000 and the height by 100. The longitude becomes -2294481.3,
    // plus 0.5 is -2294480.8, and cutting towards zero leaves -2294480; a symmetric rounding would
    // give -2294481.
    EXPECT_EQ(fixed[0], 48858370);
    EXPECT_EQ(fixed[1], -2294480) << "plus 0.5, then toward zero";
    EXPECT_EQ(fixed[2], 3500);
    EXPECT_EQ(time, 0x0102030405060708ull);
    EXPECT_EQ(content->Payload()[20], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(content->Payload()) + 21, 4), "Tour");

    osn::MediaComposer unnamed;
    unnamed.AppendSpacetime(0, 0, 0, 0, rt::String_Ref());
    // The length byte stays even without a name: 12 + 8 + 1 = 21.
    EXPECT_EQ(uint32_t(unnamed.Get()->length), 21u);
}

TEST(MediaComposer, TheCCallsBuildCompoundsTextsBehindQuotesAndZeroedBlocks)
{
    EXPECT_EQ(osn_media_create_compound(nullptr, 0), nullptr);
    const osn_media_part none[1] = {};
    // A count of zero gives null with a valid array too, so the count alone decides.
    EXPECT_EQ(osn_media_create_compound(none, 0), nullptr);
    const uint8_t abc[] = {'a', 'b', 'c'};
    const osn_media_part one[] = {{1, {3, abc}}};
    osn_content* single = osn_media_create_compound(one, 1);
    EXPECT_EQ(Bytes(single), Header(1, 3) + "abc");
    osn_free(single);
    const osn_media_part two[] = {{1, {3, abc}}, {7, {3, abc}}};
    osn_content* compound = osn_media_create_compound(two, 2);
    EXPECT_EQ(Bytes(compound), Header(20, 16) + Header(1, 3) + "abc" + Header(7, 3) + "abc");
    osn_free(compound);

    const osn_cstr hello{5, "hello"};
    osn_content* plain = osn_media_create_text(&hello, nullptr);
    EXPECT_EQ(Bytes(plain), Header(13, 5) + "hello");
    osn_free(plain);
    osn_media_quote quote;
    // One value in every byte lets the expected block below be written as a plain run; it checks
    // how many quote bytes are stored, not the order of the fields.
    std::memset(&quote, 0x33, sizeof(quote));
    osn_content* quoted = osn_media_create_text(&hello, &quote);
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(int(quoted->kind), int(osne_mime_quote));
    // The text goes in as a complete content behind the quote's 44 bytes, so its own five-byte
    // header counts too: 44 + 5 + 5 = 54.
    EXPECT_EQ(uint32_t(quoted->length), 5u + 49u);
    EXPECT_EQ(Bytes(quoted), Header(27, 54) + std::string(44, '\x33') + Header(13, 5) + "hello");
    osn_free(quoted);

    osn_content* zeroed = osn_media_allocate(6);
    EXPECT_EQ(Bytes(zeroed), Header(1, 6) + std::string(6, '\0'));
    osn_free(zeroed);
}

// 1024 bytes are 8192 bits, and at 5 bits a character that takes 1639 characters, the last one
// partly filled and without padding. The longest accepted input therefore encodes to the longest
// text the decoder accepts.
TEST(MediaComposer, Base32TakesUpTo1024BytesAndFewerThan1640Characters)
{
    std::string bytes(1024, '\0');
    // 7 shares no factor with 256, so the pattern runs through all byte values before it repeats.
    for(size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char(i * 7);
    const osn_cstr text = osn_media_encode_base32(bytes.data(), 1024);
    ASSERT_EQ(text.length, 1639u);
    const std::string kept(text.text, text.length);
    EXPECT_EQ(kept.find_first_of("ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << "lowercase";
    const osn_cdata back = osn_media_decode_base32(kept.data(), uint32_t(kept.size()));
    ASSERT_EQ(back.length, 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data), back.length), bytes);

    EXPECT_EQ(osn_media_encode_base32(bytes.data(), 1025).length, 0u);
    EXPECT_TRUE(osn_media_encode_base32(bytes.data(), 1025).text == nullptr);
    const std::string long_text(1640, '0');
    EXPECT_EQ(osn_media_decode_base32(long_text.data(), 1640).length, 0u);
    // Two characters are the length one encoded byte has, so it is the characters that get this
    // text refused.
    EXPECT_TRUE(osn_media_decode_base32("u!", 2).data == nullptr) << "not in the alphabet";
    const osn_cstr five = osn_media_encode_base32("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(five.length, 8u);
}
} // namespace
