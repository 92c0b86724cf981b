// The readers of received contents over hand-written records: the nesting, each media kind, and
// lengths, counts and indexes that point outside what holds them.
#include "qmx_vyra/src/base/compound_helper.h"

#include "tests/qmx_vyra/support/message_bytes.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace vyra_testing;
namespace ch = osn::compound_helper;

// The first payload byte is the length of the countdown header, counted from that byte, and so
// tells where the inner record starts. One length byte and a 4-byte value make the smallest header
// of 5; with 9, four zero bytes follow the value before the inner record.
Bytes Countdown(int32_t value, const Bytes& inner, uint8_t header = 5)
{
    Bytes payload{header};
    AppendU32(payload, uint32_t(value));
    // A header below 5 still keeps the 5 bytes already written, so only the claimed length is too
    // small and the value is not cut.
    payload.resize(header < 5 ? 5 : header, 0);
    Append(payload, inner);
    return Record(31, payload);
}

Bytes Quote(const Bytes& inner)
{
    const osn_media_quote quote = TestQuote();
    // The struct is copied as it lies in memory, so the record follows the layout of
    // osn_media_quote, and the inner record begins right after its last byte.
    const auto* at = reinterpret_cast<const uint8_t*>(&quote);
    Bytes payload(at, at + sizeof(quote));
    Append(payload, inner);
    return Record(27, payload);
}

Bytes Complex(const std::string& text, const Bytes& binary)
{
    Bytes payload = Record(13, text);
    // An empty binary adds no record at all, which is how the tests get a message whose binary
    // comes back as null with length 0.
    if(!binary.empty())
        Append(payload, Record(1, binary));
    return Record(30, payload);
}

// A file record: flags, 8-byte size, hash index, name length, name, then the thumbnail block.
Bytes FileRecord(bool thumbnail, uint8_t file_index, const std::string& name, uint8_t thumbnail_index)
{
    // The fixed part is 1 + 8 + 1 + 4 = 14 bytes: flags, size, hash index and name length. The
    // thumbnail block is 6 bytes with its hash index last, so its place depends on the name
    // length.
    Bytes r{uint8_t(thumbnail)};
    r.insert(r.end(), 8, 0x11);
    r.push_back(file_index);
    AppendU32(r, uint32_t(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    if(thumbnail)
        r.insert(r.end(), {7, 16, 0, 9, 0, thumbnail_index});
    return Record(24, r);
}

Bytes IndexList(const Bytes& indexes, int count_adjust = 0)
{
    // A count_adjust other than 0 makes the count byte disagree with the indexes that follow: one
    // index with an adjustment of 1 claims two.
    Bytes payload{uint8_t(indexes.size() + count_adjust)};
    Append(payload, indexes);
    return Record(22, payload);
}

// Image metadata with the flagged parts, a thumbnail of m bytes and 5 bytes per part.
Bytes ImageMetadata(uint8_t flags, uint16_t m, int parts)
{
    // The payload is 3 + m + 5 * parts bytes. The caller must pass parts equal to the number of
    // part bits set in flags (0x02, 0x04, 0x08) for the metadata to be valid: flags 0x0E, m 4 and
    // 3 parts give 3 + 4 + 15 = 22.
    Bytes r{flags};
    AppendU16(r, m);
    r.insert(r.end(), m + 5 * parts, 0x33);
    return Record(18, r);
}

// The metadata record comes first and gives the compound its kind; the index list follows it
// directly.
Bytes Compound(const Bytes& metadata, const Bytes& list)
{
    Bytes payload = metadata;
    Append(payload, list);
    return Record(20, payload);
}

TEST(CompoundHelperNesting, CountdownThenQuoteThenBody)
{
    const Bytes text = Complex("hi", {});
    struct Case
    {
        // When ok is false, the kind, countdown and quoted values of a case are not looked at.
        const char* name;
        Bytes content;
        bool ok;
        uint8_t kind;
        int32_t countdown;
        bool quoted;
    } cases[] = {
        {"bare body", text, true, 30, 0, false},
        {"countdown around quote around body", Countdown(77, Quote(text)), true, 30, 77, true},
        {"countdown with a longer header", Countdown(-1, text, 9), true, 30, -1, false},
        // A quote holds the body itself: a header inside it is not unwrapped.
        {"quote around countdown", Quote(Countdown(5, text)), true, 31, 0, true},
        {"compound gives its metadata kind", Compound(Record(17, Bytes(6, 0)), IndexList({0})), true, 17, 0,
         false},
        {"kind 32", Record(32, Bytes{1, 2}), false, 0, 0, false},
        {"inner kind 40", Countdown(1, Record(40, Bytes{})), false, 0, 0, false},
        {"countdown header past the record",
         [&]
         {
             Bytes c = Countdown(1, text);
             // A record starts with a kind byte and a 4-byte length, so byte 5 is the first
             // payload byte, here the countdown's header length. With 200 the inner record would
             // start far outside the record.
             c[5] = 200;
             return c;
         }(),
         false, 0, 0, false},
        {"countdown payload too short", Record(31, Bytes{5, 0}), false, 0, 0, false},
        {"quote shorter than 44 bytes", Record(27, Bytes(40, 0)), false, 0, 0, false},
        {"quote whose inner record claims more",
         [&]
         {
             Bytes q = Quote(text);
             // Removing the last byte and lowering the outer length by one keeps the quote record
             // whole. Only the inner record is now wrong, as it claims one byte more than is left.
             q.pop_back();
             q[1]--;
             return q;
         }(),
         false, 0, 0, false},
        {"empty compound", Record(20, Bytes{}), false, 0, 0, false},
    };
    for(const Case& c : cases)
    {
        ch::message_info info;
        ASSERT_EQ(ch::detect_content_info(AsContent(c.content), info), c.ok) << c.name;
        if(!c.ok)
            continue;
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.countdown, c.countdown) << c.name;
        EXPECT_EQ(info.quote != nullptr, c.quoted) << c.name;
    }
}

TEST(CompoundHelperHashes, IndexesNameTheFirstOrSecondList)
{
    // Five hashes, of which the first three form the first list and the other two the second. Bit
    // 7 of an index picks the second list and the low bits count within it, so 0x81 is 3 + 1 =
    // entry 4, while 3 and 0x82 are each one past their list.
    const TestMessage message(Record(13, std::string("x")), 5, 3);
    struct Case
    {
        uint8_t index;
        int entry; // -1: none
    } cases[] = {{0, 0}, {2, 2}, {3, -1}, {0x80, 3}, {0x81, 4}, {0x82, -1}, {0xFF, -1}};
    for(const Case& c : cases)
        EXPECT_EQ(ch::hash_at(message, c.index), c.entry < 0 ? nullptr : message.Hash(c.entry))
            << int(c.index);

    // One list only: bit 7 names nothing.
    const TestMessage single(Record(13, std::string("x")), 3, 3);
    EXPECT_EQ(ch::hash_at(single, 0x80), nullptr);
    // A message without hashes gives null even for index 0.
    EXPECT_EQ(ch::hash_at(TestMessage(Record(13, std::string("x"))), 0), nullptr);
}

TEST(CompoundHelperComplex, TextBinaryAndTheFirstHashList)
{
    const Bytes blob{1, 2, 3};
    // Both wrappers are present, so the parser has to pass the countdown and then the quote to
    // reach the text. Of the four hashes only the two in the first list are expected back.
    const TestMessage message(Countdown(3, Quote(Complex("caption", blob))), 4, 2);
    osn_cstr text;
    osn_cdata binary;
    osn_hashes hashes;
    const osn_media_quote* quote = nullptr;
    ASSERT_TRUE(ch::parse_complex_message(message, text, binary, hashes, quote));
    EXPECT_EQ(std::string(text.text, text.length), "caption");
    EXPECT_EQ(Bytes(binary.data, binary.data + binary.length), blob);
    ASSERT_EQ(uint32_t(hashes.count), 2u);
    EXPECT_EQ(0, std::memcmp(hashes.hashes, message.Hash(0), 64));
    EXPECT_NE(quote, nullptr);

    // The next call on the thread replaces the array; another thread's calls leave it alone.
    const TestMessage other(Complex("t", {}));
    // This message has no hashes, so an array shared between threads would be emptied or replaced
    // by the call. The check after the join reads the old array again to show that it was not.
    std::thread(
        [&]
        {
            osn_cstr t;
            osn_cdata b;
            osn_hashes h;
            const osn_media_quote* q;
            EXPECT_TRUE(ch::parse_complex_message(other, t, b, h, q));
        })
        .join();
    EXPECT_EQ(hashes.hashes[1].bytes[0], 2);
    // The outputs still hold the values of the first message, so this also shows that each one is
    // reset when its part is absent: count 0, null pointers and no quote.
    ASSERT_TRUE(ch::parse_complex_message(other, text, binary, hashes, quote));
    EXPECT_EQ(uint32_t(hashes.count), 0u);
    EXPECT_EQ(static_cast<const osn_hash*>(hashes.hashes), nullptr);
    EXPECT_EQ(uint32_t(binary.length), 0u);
    EXPECT_EQ(static_cast<const uint8_t*>(binary.data), nullptr);
    EXPECT_EQ(quote, nullptr);
}

TEST(CompoundHelperComplex, RecordsThatDoNotFitEndTheWalk)
{
    Bytes payload = Record(13, std::string("kept"));
    Bytes binary = Record(1, Bytes{1, 2, 3});
    // Byte 1 is the low byte of the record's length. The enclosing record gets its length later
    // from the real size and stays valid, so only the inner claim is wrong: the walk stops there,
    // the text already read is kept and the call still succeeds.
    binary[1] = 9; // claims 9 bytes, holds 3
    Append(payload, binary);
    osn_cstr text;
    osn_cdata data;
    osn_hashes hashes;
    const osn_media_quote* quote;
    const TestMessage cut(Record(30, payload));
    ASSERT_TRUE(ch::parse_complex_message(cut, text, data, hashes, quote));
    EXPECT_EQ(std::string(text.text, text.length), "kept");
    EXPECT_EQ(uint32_t(data.length), 0u);

    // A third record is ignored; an empty payload parses to nothing.
    Bytes three = Record(13, std::string("a"));
    Append(three, Record(1, Bytes{5}));
    Append(three, Record(1, Bytes{6, 6}));
    const TestMessage third(Record(30, three));
    ASSERT_TRUE(ch::parse_complex_message(third, text, data, hashes, quote));
    EXPECT_EQ(Bytes(data.data, data.data + data.length), Bytes{5});
    // The message is a temporary that ends with this statement, so afterwards only the length is
    // read and not the text.
    ASSERT_TRUE(ch::parse_complex_message(TestMessage(Record(30, Bytes{})), text, data, hashes, quote));
    EXPECT_EQ(uint32_t(text.length), 0u);

    // Another kind fails, with the quote already set.
    quote = nullptr;
    EXPECT_FALSE(ch::parse_complex_message(TestMessage(Quote(Record(13, std::string("no")))), text, data,
                                           hashes, quote));
    // The message was a temporary and is gone by now, so the pointer may be compared but not
    // followed.
    EXPECT_NE(quote, nullptr);
}

TEST(CompoundHelperFiles, FileLargeFileAndLocationHashes)
{
    const osn_media_file* file;
    const osn_hash *file_hash, *thumb;
    const osn_media_quote* quote;
    // Three hashes, two of them in the first list: file index 1 is entry 1, and thumbnail index
    // 0x80 is the first of the second list, entry 2.
    const TestMessage with_thumb(FileRecord(true, 1, "a.txt", 0x80), 3, 2);
    ASSERT_TRUE(ch::parse_hvs_file_message(with_thumb, file, file_hash, thumb, quote));
    EXPECT_EQ(file_hash, with_thumb.Hash(1));
    EXPECT_EQ(thumb, with_thumb.Hash(2));

    const TestMessage no_thumb(FileRecord(false, 7, "b", 0), 3, 3);
    ASSERT_TRUE(ch::parse_hvs_file_message(no_thumb, file, file_hash, thumb, quote));
    EXPECT_EQ(file_hash, nullptr); // index 7 is past the list
    EXPECT_EQ(thumb, nullptr);

    // A name length that puts the thumbnail's index outside gives no hash; a cut fixed part fails.
    Bytes long_name = FileRecord(true, 0, "abc", 0);
    // Skips the 5-byte record header and the 10 bytes of flags, size and hash index to reach the
    // low byte of the name length. Raised from 3 to 200, it moves the place of the thumbnail index
    // past the end; the file itself still parses.
    long_name[5 + 10] = 200;
    ASSERT_TRUE(ch::parse_hvs_file_message(TestMessage(long_name, 1, 1), file, file_hash, thumb, quote));
    EXPECT_EQ(thumb, nullptr);
    // Thirteen bytes are one short of the 14-byte fixed part.
    EXPECT_FALSE(
        ch::parse_hvs_file_message(TestMessage(Record(24, Bytes(13, 0))), file, file_hash, thumb, quote));

    // Large file: flags, 72 bytes of metadata ending in the description length, the description,
    // then the preview block whose last byte is the index.
    Bytes large{1};
    // Flags, 68 filler bytes and the 4-byte description length make the fixed part 73 bytes, which
    // is why the 72-byte record below is refused. The description "de" then puts the index at the
    // last byte.
    large.insert(large.end(), 68, 0x22);
    AppendU32(large, 2);
    large.insert(large.end(), {'d', 'e', 7, 1, 0, 1, 0, 0x81});
    const TestMessage large_message(Record(26, large), 2, 1);
    const osn_media_largefile* large_file;
    const osn_hash* hash;
    ASSERT_TRUE(ch::parse_mlt_file_message(large_message, large_file, hash, quote));
    EXPECT_EQ(hash, nullptr); // 0x81 names entry 2 of 2
    large.back() = 0x80;
    // Built anew from the changed bytes. Index 0x80 is now the first hash of the second list,
    // entry 1.
    const TestMessage large_again(Record(26, large), 2, 1);
    ASSERT_TRUE(ch::parse_mlt_file_message(large_again, large_file, hash, quote));
    EXPECT_EQ(hash, large_again.Hash(1));
    EXPECT_FALSE(ch::parse_mlt_file_message(TestMessage(Record(26, Bytes(72, 1))), large_file, hash, quote));

    Bytes location(33, 0);
    // The hash index is at byte 28 of the 33; a record one byte shorter is refused, even though it
    // would still hold that byte.
    location[28] = 1;
    const TestMessage place(Record(23, location), 2, 2);
    const osn_media_location* where;
    ASSERT_TRUE(ch::parse_location_message(place, where, hash, quote));
    EXPECT_EQ(hash, place.Hash(1));
    EXPECT_FALSE(ch::parse_location_message(TestMessage(Record(23, Bytes(32, 0))), where, hash, quote));
    EXPECT_FALSE(ch::parse_location_message(TestMessage(FileRecord(false, 0, "", 0)), where, hash, quote));
}

TEST(CompoundHelperImages, OneIndexPerFlaggedPart)
{
    // Flag bits 0x02, 0x04 and 0x08 stand for the three result slots in order. The list has one
    // index per set bit, handed out from the lowest bit up: flags 0x0C with indexes 0 and 1 leave
    // slot 0 null, then fill slots 1 and 2.
    struct Case
    {
        const char* name;
        Bytes content;
        bool ok;
        int hashes[3]; // list entries, -1 for none
    } cases[] = {
        {"three parts", Compound(ImageMetadata(0x0E, 4, 3), IndexList({2, 0, 1})), true, {2, 0, 1}},
        {"two parts, third null", Compound(ImageMetadata(0x06, 0, 2), IndexList({1, 0})), true, {1, 0, -1}},
        {"second and third", Compound(ImageMetadata(0x0C, 2, 2), IndexList({0, 1})), true, {-1, 0, 1}},
        {"two parts, three indexes", Compound(ImageMetadata(0x06, 0, 2), IndexList({1, 0, 2})), false, {}},
        {"three parts, two indexes", Compound(ImageMetadata(0x0E, 0, 3), IndexList({1, 0})), false, {}},
        {"metadata length off by one",
         [&]
         {
             Bytes m = ImageMetadata(0x02, 1, 1);
             // Raises the record's own length along with the added byte, so the record stays well
             // formed and only the sum fails: 3 + 1 + 5 = 9 bytes are due and 10 are there.
             m[1]++, m.push_back(0);
             return Compound(m, IndexList({0}));
         }(),
         false,
         {}},
        {"list count not its length", Compound(ImageMetadata(0x02, 0, 1), IndexList({0}, 1)), false, {}},
        {"list of another kind", Compound(ImageMetadata(0x02, 0, 1), Record(21, Bytes{1, 0})), false, {}},
        {"audio metadata", Compound(Record(17, Bytes(6, 0)), IndexList({0})), false, {}},
        {"no list", Record(20, ImageMetadata(0x02, 0, 1)), false, {}},
    };
    for(const Case& c : cases)
    {
        const TestMessage message(c.content, 3, 3);
        const osn_media_photo_metadata* metadata;
        const osn_hash* hashes[3];
        const osn_media_quote* quote;
        ASSERT_EQ(ch::parse_image_message(message, metadata, hashes, quote), c.ok) << c.name;
        // The hashes array starts uninitialized and is read only for cases that must succeed, so
        // nothing is assumed about it after a refusal.
        for(int i = 0; c.ok && i < 3; i++)
            EXPECT_EQ(hashes[i], c.hashes[i] < 0 ? nullptr : message.Hash(c.hashes[i])) << c.name << " " << i;
    }
}

TEST(CompoundHelperAudio, SixBytesAndAnIndexBelowTheCount)
{
    // The message has two hashes, so index 1 does name one. The case with index 1 is refused all
    // the same, because the list's own count is 1 and the index has to be below it.
    struct Case
    {
        const char* name;
        Bytes content;
        bool ok;
    } cases[] = {
        {"one index", Compound(Record(17, Bytes(6, 1)), IndexList({0})), true},
        {"index equals the count", Compound(Record(17, Bytes(6, 1)), IndexList({1})), false},
        {"empty list", Compound(Record(17, Bytes(6, 1)), IndexList({})), false},
        {"metadata of 5 bytes", Compound(Record(17, Bytes(5, 1)), IndexList({0})), false},
        {"list cut short",
         [&]
         {
             Bytes c = Compound(Record(17, Bytes(6, 1)), IndexList({0}));
             c.pop_back();
             // Keeps the compound's length in step with the removed byte, so the index list alone
             // is cut: it claims two bytes and has one.
             c[1]--;
             return c;
         }(),
         false},
        {"image metadata", Compound(ImageMetadata(0x02, 0, 1), IndexList({0})), false},
    };
    for(const Case& c : cases)
    {
        const TestMessage message(Quote(c.content), 2, 2);
        const osn_media_audio_metadata* metadata;
        const osn_hash* hash = nullptr;
        const osn_media_quote* quote = nullptr;
        ASSERT_EQ(ch::parse_audio_message(message, metadata, hash, quote), c.ok) << c.name;
        // Each content is wrapped in a quote, so this checks that the quote is reported even when
        // the audio part is refused.
        EXPECT_NE(quote, nullptr) << c.name;
        if(c.ok)
        {
            EXPECT_EQ(hash, message.Hash(0));
        }
    }
}
} // namespace
