/*
 * Pins down the block format of osn::lzma: four bytes of length L, then either the data itself or
 * five property bytes and a raw LZMA1 stream. The block's size decides which: exactly L + 4 bytes
 * is raw, anything else is read as compressed. Encode and Decode wrap the string forms for the
 * tests below, and liblzma reads blocks independently, so that a mistake shared by encoder and
 * decoder would still show.
 */
#include "qmx_vyra/src/base/lzma.h"
#include "tests/qmx_vyra/src/base/compact_fixture.h"
#include "tests/support/pattern_bytes.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>

namespace
{
using testing_support::Pattern;
using testing_support::RandomBytes;

std::string Header(uint32_t len) { return testing_support::Le32(len); }

std::string Encode(const std::string& data)
{
    std::string block;
    EXPECT_TRUE(osn::lzma::encode_with_length(data.data(), data.size(), block));
    return block;
}

bool Decode(const std::string& block, std::string& out)
{
    return osn::lzma::decode_with_length(block.data(), block.size(), out);
}

// liblzma's raw LZMA1 decoder over a block's properties and stream, stopping after len bytes.
bool LiblzmaDecode(const std::string& block, size_t len, std::string& out)
{
    // The LZMA_VLI_UNKNOWN entry ends the filter list. The block must be in the compressed form
    // with at least 9 bytes, since the stream's size is the block's size less 9.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if(lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(block.data()) + 4, 5) !=
       LZMA_OK)
        return false;
    lzma_stream strm = LZMA_STREAM_INIT;
    bool ok = lzma_raw_decoder(&strm, filters) == LZMA_OK;
    out.assign(len, '\0');
    strm.next_in = reinterpret_cast<const uint8_t*>(block.data()) + 9;
    strm.avail_in = block.size() - 9;
    strm.next_out = reinterpret_cast<uint8_t*>(out.data());
    strm.avail_out = len;
    if(ok)
    {
        // The stream may have no end mark, so LZMA_OK counts as well; a full output buffer is what
        // proves that len bytes came out.
        lzma_ret r = lzma_code(&strm, LZMA_RUN);
        ok = r == LZMA_OK || r == LZMA_STREAM_END;
    }
    ok = ok && strm.avail_out == 0;
    lzma_end(&strm);
    free(filters[0].options);
    return ok;
}

} // namespace

TEST(LzmaBlock, EmptyDataIsTheBareHeader)
{
    std::string block = Encode("");
    EXPECT_EQ(block, std::string(4, '\0'));
    std::string out = "stale";
    EXPECT_TRUE(Decode(block, out));
    EXPECT_TRUE(out.empty());
}

TEST(LzmaBlock, CompressibleDataTakesTheCompressedFormAtTheFixedSettings)
{
    for(size_t n : {size_t(64), size_t(4000), size_t(300000)})
    {
        std::string data = Pattern(n);
        std::string block = Encode(data);
        // n + 4 is the raw size, and a compressed block must differ from it to be recognised.
        ASSERT_LT(block.size(), n + 4) << n;
        // The length comes first, then the properties: 0x5d is 93 = (2 * 5 + 0) * 9 + 3, and 00 00
        // 08 00 read little-endian is 524288.
        EXPECT_EQ(block.substr(0, 4), Header(uint32_t(n)));
        // lc 3, lp 0, pb 2 and the 512 KiB dictionary.
        EXPECT_EQ(block.substr(4, 5), std::string("\x5d\x00\x00\x08\x00", 5)) << n;
        std::string out;
        EXPECT_TRUE(Decode(block, out)) << n;
        EXPECT_EQ(out, data) << n;
    }
}

TEST(LzmaBlock, DataThatDoesNotShrinkIsStoredRawAndReadBackBySize)
{
    for(size_t n : {size_t(1), size_t(5), size_t(16), size_t(5000)})
    {
        std::string data = RandomBytes(n, unsigned(n));
        std::string block = Encode(data);
        EXPECT_EQ(block, Header(uint32_t(n)) + data) << n;
        std::string out;
        EXPECT_TRUE(Decode(block, out)) << n;
        EXPECT_EQ(out, data) << n;
    }
    // Any block of exactly L + 4 bytes is raw, even one whose bytes look like properties.
    std::string raw = Header(9) + std::string("\x5d\x00\x00\x08\x00\x01\x02\x03\x04", 9);
    std::string out;
    EXPECT_TRUE(Decode(raw, out));
    EXPECT_EQ(out, raw.substr(4));
}

TEST(LzmaBlock, ShortAndTruncatedBlocksAreRefused)
{
    std::string block = Encode(Pattern(4000));
    struct Case
    {
        // A block that is not L + 4 bytes long needs nine bytes of length and properties. Eight
        // bytes claiming one fail both ways: raw would be 5 bytes, and compressed lacks a property
        // byte.
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no bytes", ""},
        {"three bytes", std::string("\0\0\0", 3)},
        {"header and four property bytes", Header(100) + "\x5d\0\0\x08"},
        {"header and five property bytes", Header(100) + std::string("\x5d\0\0\x08\0", 5)},
        {"eight bytes claiming one", Header(1) + std::string("\x5d\0\0\x08", 4)},
        {"stream cut in half", block.substr(0, block.size() / 2)},
        {"stream missing its last byte", block.substr(0, block.size() - 1)},
    };
    for(auto& c : cases)
    {
        // A refusal must also clear what the caller's string held.
        std::string out = "stale";
        EXPECT_FALSE(Decode(c.bytes, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(LzmaBlock, DamagedBlocksFailOrStayInsideTheirLength)
{
    std::string block = Encode(Pattern(4000));
    std::string bad_props = block, bad_coder = block;
    // The largest valid value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one out of range.
    bad_props[4] = char(225); // lc, lp and pb past their ranges
    bad_coder[9] = 1;         // a range coder's first byte is always 0
    std::string out;
    EXPECT_FALSE(Decode(bad_props, out));
    EXPECT_FALSE(Decode(bad_coder, out));
    // A byte flipped anywhere in the stream gives a failure or exactly L bytes, never more.
    for(size_t i = 10; i < block.size(); i += 7)
    {
        std::string damaged = block;
        // The XOR always changes the byte. The format has no checksum, so wrong bytes of the right
        // length can be accepted, and just the size is compared.
        damaged[i] = char(damaged[i] ^ 0x5A);
        if(Decode(damaged, out))
            EXPECT_EQ(out.size(), 4000u) << i;
        else
            EXPECT_TRUE(out.empty()) << i;
    }
}

TEST(LzmaBlock, LengthsAboveTheCallersBoundAreRefusedBeforeAllocating)
{
    std::string block = Encode(Pattern(4000));
    std::string out;
    // Nine bytes that ask for 4 GiB.
    EXPECT_FALSE(Decode(Header(0xFFFFFFFF) + std::string("\x5d\0\0\x08\0", 5), out));
    EXPECT_FALSE(Decode(Header((1u << 28) + 1) + std::string("\x5d\0\0\x08\0", 5), out));
    // The bound is inclusive: 4000 bytes are refused at 3999 and taken at 4000.
    EXPECT_FALSE(osn::lzma::decode_with_length(block.data(), block.size(), out, 3999));
    EXPECT_TRUE(osn::lzma::decode_with_length(block.data(), block.size(), out, 4000));

    // The buffer form's bound is its capacity; the buffer is left untouched.
    std::string buffer(3999, 'x');
    EXPECT_FALSE(osn::lzma::decode_with_length(block.data(), block.size(), buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, std::string(3999, 'x'));
    std::string raw = Header(8) + "12345678";
    // The raw form is held to the capacity as well: 8 bytes do not go into 7.
    EXPECT_FALSE(osn::lzma::decode_with_length(raw.data(), raw.size(), buffer.data(), 7));
    EXPECT_EQ(buffer, std::string(3999, 'x'));
}

TEST(LzmaBlock, CallerBufferTakesWhicheverFormFits)
{
    std::string text = Pattern(4000), noise = RandomBytes(6, 1);
    // Below the 4004 bytes of the raw form, so a buffer of this size has room for one form alone.
    size_t compressed = Encode(text).size();
    struct Case
    {
        const char* what;
        const std::string& data;
        size_t capacity;
        bool ok;
        size_t size;
    } cases[] = {
        {"small capacity, raw fits", noise, 10, true, 10},
        {"small capacity, raw does not fit", noise, 9, false, 0},
        {"header alone", noise, 3, false, 0},
        {"room for the compressed form only", text, compressed, true, compressed},
        {"one byte short of the compressed form", text, compressed - 1, false, 0},
        {"room for both", text, 5000, true, compressed},
    };
    for(auto& c : cases)
    {
        std::string buffer(c.capacity, '\0');
        // Goes in as the capacity and comes back as the bytes written.
        size_t size = c.capacity;
        EXPECT_EQ(osn::lzma::encode_with_length(c.data.data(), c.data.size(), buffer.data(), size), c.ok)
            << c.what;
        if(!c.ok)
            continue;
        EXPECT_EQ(size, c.size) << c.what;
        std::string out;
        // The unused tail is cut off, because the decoder tells the forms apart by the block's
        // size.
        EXPECT_TRUE(Decode(buffer.substr(0, size), out)) << c.what;
        EXPECT_EQ(out, c.data) << c.what;
    }
}

TEST(LzmaBlock, ByteVectorFormMatchesTheStringForm)
{
    std::string data = Pattern(2000);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(osn::lzma::encode_with_length(data, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Encode(data));
}

TEST(LzmaBlock, ReadByLiblzmaRawLzma1AndBack)
{
    for(size_t n : {size_t(100), size_t(70000)})
    {
        std::string data = Pattern(n) + RandomBytes(n / 10, 7);
        std::string ours = Encode(data), theirs;
        // LiblzmaDecode reads just the compressed form, so a raw block must not reach it.
        ASSERT_LT(ours.size(), data.size() + 4);
        EXPECT_TRUE(LiblzmaDecode(ours, data.size(), theirs)) << n;
        EXPECT_EQ(theirs, data) << n;

        std::string back;
        EXPECT_TRUE(Decode(testing_support::Compact(data), back)) << n;
        EXPECT_EQ(back, data) << n;
    }
}
