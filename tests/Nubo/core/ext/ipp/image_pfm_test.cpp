/*
 * Writes PFM files, opens them again and compares the floats, going through a header step and then
 * a read step. _Open_PFM fills the header, which _Read_PFM then needs to fetch the samples in the
 * channel count and row step the caller asks for. Hand-written files cover comments, bad headers
 * and missing data.
 */
#include "Nubo/core/ext/ipp/image_pfm.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <vector>

using namespace ipp::image_codec;

namespace
{
// Each test gets its own folder. WriteRaw uses the same relative name as path, so opening path
// reads what it put there.
class PfmFile : public testing::Test
{
protected:
    testing_support::TempFolder tmp;
    std::string path = tmp / "sub/image.pfm";
    void WriteRaw(const std::string& bytes) { tmp.Put("sub/image.pfm", bytes); }
};
} // namespace

TEST_F(PfmFile, ColourRoundTripKeepsFloatsAndRowOrder)
{
    // 2 x 3 pixels, rows 10 floats apart (40 bytes) of which 6 are used.
    std::vector<float> pixels(30);
    // Quarters are exact in binary, so the floats can be compared with ==. Floats 6 to 9 of each
    // row are padding and hold -99, which must not turn up in the result.
    for(int i = 0; i < 30; i++)
        pixels[i] = i % 10 < 6 ? float(i) * 0.25f - 2 : -99;
    ASSERT_TRUE(_Write_PFM(path.c_str(), pixels.data(), 3, 2, 3, 40));

    _PFM_Header header;
    ASSERT_TRUE(_Open_PFM(path.c_str(), header));
    EXPECT_EQ(header.width, 2);
    EXPECT_EQ(header.height, 3);
    EXPECT_EQ(header.channels, 3);
    std::vector<float> back(18);
    ASSERT_TRUE(_Read_PFM(header, back.data(), 3, 24));
    for(int y = 0; y < 3; y++)
        for(int x = 0; x < 6; x++)
            EXPECT_EQ(back[y * 6 + x], pixels[y * 10 + x]);
}

TEST_F(PfmFile, ConvertsBetweenGreyAndColour)
{
    std::vector<float> rgb = {3, 6, 9, 1, 1, 1};
    ASSERT_TRUE(_Write_PFM(path.c_str(), rgb.data(), 3, 2, 1, 24));
    _PFM_Header header;
    ASSERT_TRUE(_Open_PFM(path.c_str(), header));
    std::vector<float> grey(2);
    ASSERT_TRUE(_Read_PFM(header, grey.data(), 1, 8));
    // Colour becomes grey as the mean of the three samples: (3 + 6 + 9) / 3 = 6.
    EXPECT_EQ(grey, (std::vector<float>{6, 1}));

    ASSERT_TRUE(_Write_PFM(path.c_str(), grey.data(), 1, 2, 1, 8));
    ASSERT_TRUE(_Open_PFM(path.c_str(), header));
    EXPECT_EQ(header.channels, 1);
    std::vector<float> colour(6);
    ASSERT_TRUE(_Read_PFM(header, colour.data(), 3, 24));
    EXPECT_EQ(colour, (std::vector<float>{6, 6, 6, 1, 1, 1}));
    EXPECT_FALSE(_Read_PFM(header, colour.data(), 2, 24));
}

TEST_F(PfmFile, SkipsCommentsAndRefusesBadHeadersAndShortData)
{
    float sample = 1.5f;
    // The float's bytes are taken as they lie in memory. The negative scale in the header
    // announces little-endian data, so the value matches on a little-endian host.
    std::string one(reinterpret_cast<const char*>(&sample), 4);
    WriteRaw("Pf\n1 1\n# made by hand\n# twice\n-1.0\n" + one);
    _PFM_Header header;
    ASSERT_TRUE(_Open_PFM(path.c_str(), header));
    float read = 0;
    ASSERT_TRUE(_Read_PFM(header, &read, 1, 4));
    EXPECT_EQ(read, 1.5f);

    const char* bad[] = {
        "", "PF", "P6\n1 1\n-1\n....", "PF\n1\n-1\n....", "PF\n0 4\n-1\n....", "PF\n1 1\n-1.0 no line feed"};
    for(const char* text : bad)
    {
        WriteRaw(text);
        EXPECT_FALSE(_Open_PFM(path.c_str(), header)) << text;
    }
    EXPECT_FALSE(_Open_PFM((tmp / "missing.pfm").c_str(), header));

    WriteRaw("PF\n2 2\n-1\n" + one);
    // The header is valid, so opening succeeds. Only the read finds 4 bytes where 2 * 2 * 3 * 4 =
    // 48 are needed.
    ASSERT_TRUE(_Open_PFM(path.c_str(), header));
    std::vector<float> rows(12);
    EXPECT_FALSE(_Read_PFM(header, rows.data(), 3, 24));
}
