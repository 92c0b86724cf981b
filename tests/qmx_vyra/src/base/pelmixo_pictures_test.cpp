// The partner chat's two pictures, read back by libpng itself.
#include "qmx_vyra/src/base/pelmixo_pictures.h"

#include <png.h>

#include <gtest/gtest.h>

namespace
{
TEST(PartnerPictures, TwoDifferent512PngsWithTransparentCornersAndOpaqueCentres)
{
    const auto& images = osn::_details::Blobs::Pelmixo();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_NE(images[0], images[1]);
    for(const std::vector<uint8_t>& png : images)
    {
        png_image image = {};
        // libpng refuses the image unless the version is set before the first call.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
        EXPECT_EQ(image.width, 512u);
        EXPECT_EQ(image.height, 512u);
        // Set after the header is read, since that call fills in the file's own format. RGBA gives
        // four bytes a pixel with alpha last, so the centre's alpha is at (256 * 512 + 256) * 4 +
        // 3 = 525315.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        EXPECT_EQ(pixels[3], 0);                           // a corner
        EXPECT_EQ(pixels[(256 * 512 + 256) * 4 + 3], 255); // the centre
    }
    EXPECT_EQ(&osn::_details::Blobs::Pelmixo(), &images); // made once
}
} // namespace
