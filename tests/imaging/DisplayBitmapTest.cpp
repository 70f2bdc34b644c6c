// The display bitmap made from a page image shows the colours the library reads.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "platform/graphics.h"

using fixtures::Dib;
using fixtures::TempDir;

namespace {

unsigned Rgb(TColor c) { return (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c); }

// Holds the display bitmap made from the image in file, read back as one image.
struct Shown {
    TBitmap bitmap;
    bool converted = false;
};

void ShowFile(const std::string& file, Shown& shown)
{
    TFreeWinBitmap page;
    ASSERT_TRUE(page.Load(file, 0));
    shown.converted = imagelib::PrepareDisplay(page.Handle()).Converted();
    HBITMAP handle = page.ToDeviceBitmap();
    ASSERT_NE(handle, nullptr);
    shown.bitmap.SetHandle(handle);
}

TEST(DisplayBitmap, EmptyPageImageGivesNoBitmap)
{
    TFreeWinBitmap page;
    EXPECT_EQ(page.ToDeviceBitmap(), nullptr);
}

// Standard depths go straight through; every pixel must show the library's own colour.
class DirectDepthTest : public ::testing::TestWithParam<int> {};

TEST_P(DirectDepthTest, ShowsEveryPixelAsTheLibraryReadsIt)
{
    const int bpp = GetParam();
    TempDir dir;
    const std::string file = dir.File("image.bmp");
    Dib source;
    if (bpp == 16) {
        source.reset(FreeImage_Allocate(13, 7, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK));
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 13; ++x) {
                RGBQUAD c{static_cast<BYTE>(x * 19), static_cast<BYTE>(y * 36), static_cast<BYTE>(x * y * 3), 0};
                FreeImage_SetPixelColor(source.get(), x, y, &c);
            }
    } else {
        source = fixtures::MakeBitmap(13, 7, bpp, 5);
    }
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, source.get(), file.c_str(), 0));
    Dib oracle(FreeImage_Load(FIF_BMP, file.c_str(), 0));
    ASSERT_TRUE(oracle);
    ASSERT_EQ(FreeImage_GetBPP(oracle.get()), static_cast<unsigned>(bpp));

    Shown shown;
    ShowFile(file, shown);
    EXPECT_FALSE(shown.converted);
    ASSERT_EQ(shown.bitmap.Width(), 13);
    ASSERT_EQ(shown.bitmap.Height(), 7);
    // 5- and 6-bit channels may widen to 8 bits with either rounding.
    const int tolerance = bpp == 16 ? 1 : 0;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const unsigned want = fixtures::TopDownRgb(oracle.get(), x, y);
            const TColor got = shown.bitmap.PixelColor(x, y);
            ASSERT_NEAR(GetRValue(got), (want >> 16) & 0xFF, tolerance) << "pixel " << x << "," << y;
            ASSERT_NEAR(GetGValue(got), (want >> 8) & 0xFF, tolerance) << "pixel " << x << "," << y;
            ASSERT_NEAR(GetBValue(got), want & 0xFF, tolerance) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Depths, DirectDepthTest, ::testing::Values(1, 4, 8, 16, 24, 32));

TEST(DisplayBitmap, KeepsPaletteDepthsAsTheyAre)
{
    TempDir dir;
    const std::string file = dir.File("bilevel.tif");
    fixtures::WriteImage(FIF_TIFF, file, {40, 3, 1});
    Shown shown;
    ShowFile(file, shown);
    EXPECT_EQ(shown.bitmap.BitsPerPixel(), 1);
}

// Sample layouts a display bitmap would misread are converted; the expected colours come
// from the sample values, not from the library's conversion.
TEST(DisplayBitmap, ShowsSixteenBitGreyByItsHighByte)
{
    TempDir dir;
    const std::string file = dir.File("grey16.tif");
    Dib grey(FreeImage_AllocateT(FIT_UINT16, 4, 2, 16));
    const WORD values[2][4] = {{0x0000, 0x12FF, 0x8000, 0xFFFF}, {0x0100, 0x7F00, 0xA0A0, 0xFE01}};
    for (int row = 0; row < 2; ++row) {
        auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey.get(), 1 - row));  // top row first
        for (int x = 0; x < 4; ++x) line[x] = values[row][x];
    }
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, grey.get(), file.c_str(), 0));

    Shown shown;
    ShowFile(file, shown);
    EXPECT_TRUE(shown.converted);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) {
            const unsigned v = values[row][x] >> 8;
            EXPECT_EQ(Rgb(shown.bitmap.PixelColor(x, row)), (v << 16) | (v << 8) | v) << x << "," << row;
        }
}

// Writes one row of samples of the library's type as a TIFF and shows it.
template <class Sample>
void ShowRow(FREE_IMAGE_TYPE type, int bpp, const std::vector<Sample>& samples, Shown& shown)
{
    TempDir dir;
    const std::string file = dir.File("row.tif");
    Dib image(FreeImage_AllocateT(type, static_cast<int>(samples.size()), 1, bpp));
    ASSERT_TRUE(image);
    std::memcpy(FreeImage_GetScanLine(image.get(), 0), samples.data(), samples.size() * sizeof(Sample));
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), file.c_str(), 0));
    ShowFile(file, shown);
}

TEST(DisplayBitmap, ShowsFortyEightBitColourByItsHighBytes)
{
    Shown shown;
    ShowRow<FIRGB16>(FIT_RGB16, 48, {{0xFF00, 0x0000, 0x0000}, {0x1234, 0xABCD, 0x5678}, {0xFFFF, 0xFFFF, 0xFFFF}},
                     shown);
    EXPECT_TRUE(shown.converted);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0xFF0000u);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(1, 0)), 0x12AB56u);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(2, 0)), 0xFFFFFFu);
}

TEST(DisplayBitmap, ShowsFloatGreyScaledToItsRange)
{
    Shown shown;
    ShowRow<float>(FIT_FLOAT, 32, {0.0f, 0.5f, 1.0f}, shown);
    EXPECT_TRUE(shown.converted);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0x000000u);
    const unsigned mid = GetRValue(shown.bitmap.PixelColor(1, 0));
    EXPECT_NEAR(static_cast<int>(mid), 128, 1);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(1, 0)), (mid << 16) | (mid << 8) | mid);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(2, 0)), 0xFFFFFFu);
}

TEST(DisplayBitmap, ShowsFloatColourToneMappedInOrder)
{
    Shown shown;
    ShowRow<FIRGBF>(FIT_RGBF, 96, {{0.0f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.2f}, {0.8f, 0.8f, 0.8f}, {4.0f, 0.0f, 0.0f}},
                    shown);
    EXPECT_TRUE(shown.converted);
    const TColor black = shown.bitmap.PixelColor(0, 0), dark = shown.bitmap.PixelColor(1, 0),
                 light = shown.bitmap.PixelColor(2, 0), red = shown.bitmap.PixelColor(3, 0);
    EXPECT_EQ(Rgb(black), 0u);
    // Greys stay grey and keep their order; a red stays red.
    EXPECT_EQ(GetRValue(dark), GetGValue(dark));
    EXPECT_EQ(GetGValue(dark), GetBValue(dark));
    EXPECT_LT(GetRValue(dark), GetRValue(light));
    EXPECT_GT(GetRValue(red), 100);
    EXPECT_LT(GetGValue(red), 10);
    EXPECT_LT(GetBValue(red), 10);
}

TEST(DisplayBitmap, ShowsTheCorpusSixteenBitGreyPageLikeItsHighBytes)
{
    const std::string file = "tests/data/tiff/libtiff-minisblack-1c-16b.tiff";
    Dib oracle(FreeImage_Load(FIF_TIFF, file.c_str(), 0));
    ASSERT_TRUE(oracle) << "corpus file not reachable from " << std::filesystem::current_path();
    ASSERT_EQ(FreeImage_GetImageType(oracle.get()), FIT_UINT16);
    Shown shown;
    ShowFile(file, shown);
    const int w = static_cast<int>(FreeImage_GetWidth(oracle.get())), h = static_cast<int>(FreeImage_GetHeight(oracle.get()));
    ASSERT_EQ(shown.bitmap.Width(), w);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            const auto* line = reinterpret_cast<const WORD*>(FreeImage_GetScanLine(oracle.get(), h - 1 - y));
            const unsigned v = line[x] >> 8;
            ASSERT_EQ(Rgb(shown.bitmap.PixelColor(x, y)), (v << 16) | (v << 8) | v) << x << "," << y;
        }
}

}  // namespace
