// The content records the senders build, against bytes written by hand, and the nesting of the
// general form read back by the readers.
#include "qmx_vyra/src/base/smart_content.h"

#include "qmx_vyra/src/base/compound_helper.h"
#include "tests/qmx_vyra/support/message_bytes.h"

#include <gtest/gtest.h>

namespace
{
using namespace vyra_testing;

// Copies the record, header included, so the bytes outlive the content. The tables below rely on
// that, as they pass temporaries.
Bytes Of(const osn::SmartContent& content)
{
    const auto* at = reinterpret_cast<const uint8_t*>(&content.Get());
    return Bytes(at, at + content.GetSize());
}

// The struct's memory image, which is the form the quote wrapper is expected to store.
Bytes QuoteBytes(const osn_media_quote& quote)
{
    const auto* at = reinterpret_cast<const uint8_t*>(&quote);
    return Bytes(at, at + sizeof(quote));
}

TEST(SmartContent, EachFormWritesItsRecord)
{
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    const std::string text = "h\xC3\xA9llo", link = "https://x.test/a";
    const uint8_t blob[] = {9, 8, 7};
    // Both lengths come first, then both texts with nothing between them. Lengths count bytes, not
    // characters: the text has 5 characters but 6 bytes, the link 16, so the payload is 4 + 4 + 6
    // + 16 = 30 bytes.
    Bytes text_and_link;
    AppendU32(text_and_link, uint32_t(text.size()));
    AppendU32(text_and_link, uint32_t(link.size()));
    Append(text_and_link, Bytes(text.begin(), text.end()));
    Append(text_and_link, Bytes(link.begin(), link.end()));

    const osn_cstr ctext{uint32_t(text.size()), text.data()};
    // In the complex form data counts only with both a length and a pointer: {0, blob} and {3,
    // nullptr} each give the text record alone.
    struct Case
    {
        const char* name;
        Bytes built, expected;
    } cases[] = {
        {"raw bytes", Of(osn::SmartContent(raw, sizeof(raw))), Record(1, Bytes(raw, raw + 4))},
        {"empty raw bytes", Of(osn::SmartContent(raw, 0)), Record(1, Bytes{})},
        {"text", Of(osn::SmartContent(rt::String_Ref(text.data(), text.size()))), Record(13, text)},
        {"text and link",
         Of(osn::SmartContent(rt::String_Ref(text.data(), text.size()),
                              rt::String_Ref(link.data(), link.size()))),
         Record(29, text_and_link)},
        {"complex text only", Of(osn::SmartContent(ctext, osn_cdata{0, blob})), Record(30, Record(13, text))},
        {"complex without a data pointer", Of(osn::SmartContent(ctext, osn_cdata{3, nullptr})),
         Record(30, Record(13, text))},
        {"complex with data", Of(osn::SmartContent(ctext, osn_cdata{3, blob})),
         [&]
         {
             // Inner records keep their own headers and follow each other directly, text before
             // data.
             Bytes both = Record(13, text);
             Append(both, Record(1, Bytes(blob, blob + 3)));
             return Record(30, both);
         }()},
        {"compound of two items",
         [&]
         {
             // The item list points at the records of a and b, so both must live until Of has
             // copied the compound.
             const osn::SmartContent a(rt::String_Ref(text.data(), text.size())), b(raw, sizeof(raw));
             const osn_content* items[] = {&a.Get(), &b.Get()};
             return Of(osn::SmartContent(items, 2));
         }(),
         [&]
         {
             Bytes both = Record(13, text);
             Append(both, Record(1, Bytes(raw, raw + 4)));
             return Record(20, both);
         }()},
        {"compound of nothing", Of(osn::SmartContent(static_cast<const osn_content* const*>(nullptr), 0)),
         Record(20, Bytes{})},
    };
    for(const Case& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;
    // The complex text alone: text length + 5.
    EXPECT_EQ(uint32_t(osn::SmartContent(ctext, osn_cdata{}).Get().length), text.size() + 5);
}

TEST(SmartContent, WrappersCopyTheWholeInnerRecord)
{
    const Bytes inner = Record(13, std::string("answer"));
    const osn_media_quote quote = TestQuote();

    // The inner record goes in with its header. With the payload alone a reader could not tell
    // what kind of content was wrapped.
    Bytes quoted = QuoteBytes(quote);
    Append(quoted, inner);
    EXPECT_EQ(Of(osn::SmartContent(quote, AsContent(inner))), Record(27, quoted));

    Bytes countdown{5};
    // A negative countdown is stored as its 32-bit two's complement pattern, so -7 becomes
    // 0xFFFFFFF9.
    AppendU32(countdown, uint32_t(-7));
    Append(countdown, inner);
    const osn::SmartContent header(-7, AsContent(inner));
    EXPECT_EQ(Of(header), Record(31, countdown));
    // The 10 is one leading byte, four bytes of countdown and the inner record's 5-byte header.
    // For the 6 bytes of "answer" that makes 16.
    EXPECT_EQ(uint32_t(header.Get().length), uint32_t(AsContent(inner).length) + 10);
}

TEST(SmartContent, GeneralFormNestsCountdownOutsideQuote)
{
    const Bytes inner = Record(13, std::string("body text"));
    const osn_content& body = AsContent(inner);
    const osn_media_quote quote = TestQuote();

    // With no countdown and no quote nothing is built: Get returns the caller's own record, so
    // body must outlive plain.
    const osn::SmartContent plain(body, 0, nullptr);
    EXPECT_TRUE(plain.IsBorrowed());
    EXPECT_EQ(&plain.Get(), &body);

    EXPECT_EQ(Of(osn::SmartContent(body, 9, nullptr)), Of(osn::SmartContent(9, body)));
    EXPECT_EQ(Of(osn::SmartContent(body, 0, &quote)), Of(osn::SmartContent(quote, body)));

    // From the outside in, the kinds are 31 for the countdown, 27 for the quote and 13 for the
    // text. Readers have to peel them in that order.
    const osn::SmartContent both(body, 9, &quote);
    EXPECT_EQ(Of(both), Of(osn::SmartContent(9, osn::SmartContent(quote, body))));
    osn::compound_helper::message_info info;
    ASSERT_TRUE(osn::compound_helper::detect_content_info(both, info));
    EXPECT_EQ(info.countdown, 9);
    ASSERT_NE(info.quote, nullptr);
    EXPECT_EQ(QuoteBytes(*info.quote), QuoteBytes(quote));
    EXPECT_EQ(info.kind, 13);
    // The body found is the innermost record, so its payload equals inner without the 5 header
    // bytes.
    EXPECT_EQ(Bytes(info.body->Payload(), info.body->Payload() + info.body->length),
              Bytes(inner.begin() + 5, inner.end()));
}
} // namespace
