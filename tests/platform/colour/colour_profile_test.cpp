// Transforms to sRGB from embedded profiles: which profiles give one, that one is kept per
// profile, and that the lookup path agrees with Little CMS's own conversion at 16 bits.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "../../support/icc_profiles.h"
#include "platform/colour/colour_profile.h"

using colour::Layout;
using colour::SRGBTransform;

namespace {

using Bytes = std::vector<std::uint8_t>;

using testprofiles::Grey;
using testprofiles::Saved;

Bytes Rgb(double gamma) { return testprofiles::ProPhotoWithGamma(gamma); }

class ColourProfileTest : public ::testing::Test {
protected:
    void SetUp() override { SRGBTransform::ForgetCached(); }
    void TearDown() override { SRGBTransform::ForgetCached(); }
};

TEST_F(ColourProfileTest, KeepsOneTransformPerProfileUntilForgotten)
{
    const Bytes profile = Rgb(1.8);
    const auto first = SRGBTransform::Cached(profile, Layout::Bgr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SRGBTransform::Cached(Bytes(profile), Layout::Bgr), first);  // equal bytes, not the same memory
    const auto alpha = SRGBTransform::Cached(profile, Layout::Bgra);
    ASSERT_NE(alpha, nullptr);
    EXPECT_NE(alpha, first);
    EXPECT_NE(SRGBTransform::Cached(Rgb(2.0), Layout::Bgr), first);
    SRGBTransform::ForgetCached();
    EXPECT_NE(SRGBTransform::Cached(profile, Layout::Bgr), first);
}

TEST_F(ColourProfileTest, GivesNoTransformForProfilesThatCannotDescribeThePixels)
{
    const Bytes rgb = Rgb(1.8), grey = Grey();
    Bytes truncated = rgb;
    truncated.resize(150);
    Bytes garbage(600, 0x5A);
    EXPECT_EQ(SRGBTransform::Cached(Bytes(), Layout::Bgr), nullptr);
    EXPECT_EQ(SRGBTransform::Cached(truncated, Layout::Bgr), nullptr);
    EXPECT_EQ(SRGBTransform::Cached(garbage, Layout::Bgr), nullptr);
    EXPECT_EQ(SRGBTransform::Cached(rgb, Layout::Grey), nullptr);
    EXPECT_EQ(SRGBTransform::Cached(rgb, Layout::Cmyk), nullptr);
    EXPECT_EQ(SRGBTransform::Cached(grey, Layout::Bgr), nullptr);
    EXPECT_NE(SRGBTransform::Cached(grey, Layout::Grey), nullptr);
    // Asked again, an unreadable profile still gives none (the answer is kept too).
    EXPECT_EQ(SRGBTransform::Cached(truncated, Layout::Bgr), nullptr);
}

TEST_F(ColourProfileTest, AnSrgbProfileChangesNothing)
{
    const auto transform = SRGBTransform::Cached(Saved(cmsCreate_sRGBProfile()), Layout::Bgr);
    ASSERT_NE(transform, nullptr);
    EXPECT_TRUE(transform->Identity());
    EXPECT_FALSE(SRGBTransform::Cached(Rgb(1.8), Layout::Bgr)->Identity());
}

// Every pixel of a sweep through the cube, within a level of Little CMS at 16 bits, in full; alpha
// passes through; conversion in place gives the same.
TEST_F(ColourProfileTest, ConvertsWithinALevelOfLittleCmsAtSixteenBits)
{
    for (double gamma : {1.0, 1.8, 2.2}) {
        const Bytes profile = Rgb(gamma);
        cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // Unoptimised: the whole pipeline worked out for each pixel (an optimised 16-bit
        // transform samples it on a grid, which strays at the edge of the sRGB gamut).
        cmsHTRANSFORM reference =
            cmsCreateTransform(in, TYPE_BGR_16, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
        ASSERT_NE(reference, nullptr);
        const auto transform = SRGBTransform::Cached(profile, Layout::Bgra);
        ASSERT_NE(transform, nullptr);

        Bytes pixels;
        std::vector<std::uint16_t> wide;
        for (int b = 0; b < 256; b += 5)
            for (int g = 0; g < 256; g += 7)
                for (int r = 0; r < 256; r += 3) {
                    pixels.insert(pixels.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), std::uint8_t(b ^ r)});
                    wide.insert(wide.end(), {std::uint16_t(b * 257), std::uint16_t(g * 257), std::uint16_t(r * 257)});
                }
        const std::size_t count = pixels.size() / 4;
        std::vector<std::uint16_t> expected(wide.size());
        cmsDoTransform(reference, wide.data(), expected.data(), static_cast<cmsUInt32Number>(count));
        Bytes shown(pixels.size());
        transform->Convert(pixels.data(), shown.data(), count);
        int largest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int{shown[4 * i + c]} - (expected[3 * i + c] + 128) / 257));
            ASSERT_EQ(shown[4 * i + 3], pixels[4 * i + 3]) << "alpha of pixel " << i;
        }
        EXPECT_LE(largest, 1) << "gamma " << gamma;
        Bytes inPlace = pixels;
        transform->Convert(inPlace.data(), inPlace.data(), count);
        EXPECT_EQ(inPlace, shown);
        cmsDeleteTransform(reference);
        cmsCloseProfile(in);
        cmsCloseProfile(srgb);
    }
}

// Inks through a CMYK profile (a table from inks to Lab), within two levels of Little CMS's
// exact pipeline: the table Little CMS samples for speed costs no more.
TEST_F(ColourProfileTest, ConvertsInksWithinTwoLevelsOfLittleCmsInFull)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE cmyk = testprofiles::NewCmyk();
    cmsHTRANSFORM exact =
        cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    const Bytes profile = Saved(cmyk);
    ASSERT_NE(exact, nullptr);
    const auto transform = SRGBTransform::Cached(profile, Layout::Cmyk);
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->Output(), Layout::Bgr);

    Bytes inks(20000 * 4);
    for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    const std::size_t count = inks.size() / 4;
    std::vector<std::uint16_t> expected(count * 3);
    cmsDoTransform(exact, inks.data(), expected.data(), static_cast<cmsUInt32Number>(count));
    Bytes shown(count * 3);
    transform->Convert(inks.data(), shown.data(), count);
    int largest = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        largest = std::max(largest, std::abs(int{shown[i]} - (expected[i] + 128) / 257));
    EXPECT_LE(largest, 2);
    cmsDeleteTransform(exact);
    cmsCloseProfile(srgb);
}

}  // namespace
