// Identicons decode (libpng) to the fixed grid, and two ids differ only in the palette.
#include "qmx_net/src/mrc/mrc_identicon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// What libpng reads from the file. The pixels stay palette indices and are not turned into
// colours, so grid and palette can be checked apart.
struct Decoded
{
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> indices; // row by row
};

// A read position in bytes owned by someone else; they must outlive the decoding.
struct Reader
{
    const uint8_t* p;
    size_t left;
};

void _Read(png_structp png, png_bytep out, png_size_t n)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in Decode, so the copy below never
    // runs past the end.
    if(n > r->left)
        png_error(png, "past the end");
    std::memcpy(out, r->p, n);
    r->p += n, r->left -= n;
}

bool Decode(const rt::String& file, Decoded& d)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{reinterpret_cast<const uint8_t*>(file.Begin()), size_t(file.GetLength())};
    // An error in a libpng call below lands here, and Decode returns false after freeing both
    // structures. What was already written to `d` stays.
    if(setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, _Read);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info), d.height = png_get_image_height(png, info);
    d.bit_depth = png_get_bit_depth(png, info), d.colour_type = png_get_color_type(png, info);
    d.interlace = png_get_interlace_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    // The colours belong to libpng's structures and are copied before those are destroyed.
    d.palette.assign(colours, colours + count);
    // One byte per pixel, which fits because an 8-bit palette image is read without any
    // conversion.
    d.indices.resize(size_t(d.width) * d.height);
    for(uint32_t y = 0; y < d.height; y++)
        png_read_row(png, d.indices.data() + size_t(y) * d.width, nullptr);
    // Reads on to the end of the file, so damage behind the pixels fails the decoding too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

uint8_t Expected(uint32_t x, uint32_t y)
{
    // Each row reads the same from both sides, so 15 palette entries cover the 25 cells and every
    // pattern comes out symmetric.
    static const uint8_t grid[5][5] = {
        {6, 1, 15, 1, 6}, {10, 2, 13, 2, 10}, {5, 8, 12, 8, 5}, {7, 9, 11, 9, 7}, {3, 4, 14, 4, 3}};
    // Five cells of 43 pixels start at 52 and end before 267, leaving 52 pixels of margin at the
    // left and top and 53 at the right and bottom, all in entry 0. Pixel (95, 52) is the first of
    // column 1 and has entry 1.
    if(x < 52 || y < 52 || x >= 52 + 5 * 43 || y >= 52 + 5 * 43)
        return 0;
    return grid[(y - 52) / 43][(x - 52) / 43];
}

std::string Colour(const png_color& c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

TEST(MrcIdenticon, DecodesToTheGridWithItsPalette)
{
    // The first two cases use one id on two greys: the pattern stays and all three colours change.
    // 0x1234 has bits 2, 4, 5, 9 and 12 set, so entries 3, 5, 6, 10 and 13 are foreground and the
    // rest faded.
    struct Case
    {
        uint32_t id;
        int grey;
        const char *background, *fore, *faded;
        uint32_t pattern; // bit i - 1: entry i is the foreground
    } cases[] = {
        {0x00030005, 255, "255,255,255", "100,60,60", "243,240,240", 0x3},
        {0x00030005, 100, "100,100,100", "160,120,120", "110,103,103", 0x3},
        {0x12345678, 200, "200,200,200", "124,136,140", "194,195,195", 0x1234},
        {0x00000001, 64, "64,64,64", "128,120,120", "75,73,73", 0x1},
    };
    for(const Case& c : cases)
    {
        rt::String png;
        jxq::MrcIdenticon(c.id, png, c.grey);
        // The length is the same for every id and grey, as only palette bytes vary.
        ASSERT_EQ(png.GetLength(), 553u);
        Decoded d;
        ASSERT_TRUE(Decode(png, d)) << c.id;
        EXPECT_EQ(d.width, 320u);
        EXPECT_EQ(d.height, 320u);
        EXPECT_EQ(d.bit_depth, 8);
        EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
        ASSERT_EQ(d.palette.size(), 16u);
        EXPECT_EQ(Colour(d.palette[0]), c.background);
        for(uint32_t i = 1; i < 16; i++)
            EXPECT_EQ(Colour(d.palette[i]), (c.pattern >> (i - 1) & 1) ? c.fore : c.faded)
                << c.id << " entry " << i;
        // Mismatches are counted and checked once, since a shifted grid could otherwise report up
        // to 102400 failures.
        uint32_t wrong = 0;
        for(uint32_t y = 0; y < 320; y++)
            for(uint32_t x = 0; x < 320; x++)
                wrong += d.indices[size_t(y) * 320 + x] != Expected(x, y);
        EXPECT_EQ(wrong, 0u) << c.id;
    }
}

TEST(MrcIdenticon, OnlyThePaletteDiffersFromOneIdToAnother)
{
    rt::String a, b, c;
    jxq::MrcIdenticon(65536, a, 240);
    jxq::MrcIdenticon(1, b, 240);
    jxq::MrcIdenticon(0xDEADBEEF, c, 30);
    const size_t head = jxq::IDENTICON_HEAD_SIZE, tail = jxq::IDENTICON_TAIL_SIZE;
    for(const rt::String* other : {&b, &c})
    {
        EXPECT_EQ(std::memcmp(a.Begin(), other->Begin(), head), 0);
        // Measured from the end of the file. PNG stores a checksum with each chunk, so the
        // palette's changes along with the colours and the equal tail has to begin behind it.
        EXPECT_EQ(std::memcmp(a.End() - tail, other->End() - tail, tail), 0);
        EXPECT_NE(std::memcmp(a.Begin() + head, other->Begin() + head, jxq::IDENTICON_PALETTE_SIZE), 0);
    }
    // 65536 and 1 share their pattern (65536 >> 16 is 1) in different colours.
    Decoded da, db;
    ASSERT_TRUE(Decode(a, da) && Decode(b, db));
    for(uint32_t i = 1; i < 16; i++)
    {
        // Comparing with entry 1, a foreground entry in both images, reduces each palette to its
        // pattern, whatever the colours are.
        const bool fore_a = Colour(da.palette[i]) == Colour(da.palette[1]);
        const bool fore_b = Colour(db.palette[i]) == Colour(db.palette[1]);
        EXPECT_EQ(fore_a, fore_b) << i;
    }
    EXPECT_NE(Colour(da.palette[1]), Colour(db.palette[1]));
}
} // namespace
