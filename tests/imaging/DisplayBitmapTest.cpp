// The display bitmap made from a page image shows the colours the library reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "platform/graphics/graphics.h"

using fixtures::Dib;
using fixtures::TempDir;

namespace {

// Packs a colour as 0xRRGGBB so a pixel can be compared with one hex literal; red 0xFE, green 0
// and blue 0 give 0xFE0000.
unsigned Rgb(TColor c) { return (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c); }

// Holds the display bitmap made from the image in file, read back as one image.
struct Shown {
    // The display bitmap, which takes ownership of the handle made from the page.
    TBitmap bitmap;
    // Whether PrepareDisplay reported that the page's samples had to be converted before display.
    bool converted = false;
};

// Loads the file, asks PrepareDisplay whether the page needs converting, then hands the device
// bitmap to shown. A failed ASSERT here leaves only this helper, so the calling test goes on
// running.
void ShowFile(const std::string& file, Shown& shown)
{
    TFreeWinBitmap page;
    ASSERT_TRUE(page.Load(file, 0));
    shown.converted = imagelib::PrepareDisplay(page.Handle()).Converted();
    HBITMAP handle = page.ToDeviceBitmap();
    ASSERT_NE(handle, nullptr);
    shown.bitmap.SetHandle(handle);
}

// A page that was never loaded has nothing to show and yields a null handle.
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
        // The 16-bit case is built by hand with 5-6-5 masks. RGBQUAD is blue, green, red, so blue
        // is x*19 (at most 228), green is y*36 (at most 216) and red is x*y*3 (at most 216). All
        // of them fit in a byte.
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
    // The expected colours come from reading the saved file back with the library, not from the
    // values written, so any BMP rounding is part of the oracle.
    Dib oracle(FreeImage_Load(FIF_BMP, file.c_str(), 0));
    ASSERT_TRUE(oracle);
    // Guards that BMP kept the depth under test; otherwise the test would check some other depth.
    ASSERT_EQ(FreeImage_GetBPP(oracle.get()), static_cast<unsigned>(bpp));

    Shown shown;
    ShowFile(file, shown);
    // Every depth in this suite is shown without conversion.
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

// Runs once for each depth 1, 4, 8, 16, 24 and 32.
INSTANTIATE_TEST_SUITE_P(Depths, DirectDepthTest, ::testing::Values(1, 4, 8, 16, 24, 32));

TEST(DisplayBitmap, KeepsPaletteDepthsAsTheyAre)
{
    TempDir dir;
    const std::string file = dir.File("bilevel.tif");
    fixtures::WriteImage(FIF_TIFF, file, {40, 3, 1});
    Shown shown;
    ShowFile(file, shown);
    // The bilevel page keeps its 1-bit depth in the display bitmap rather than being widened.
    EXPECT_EQ(shown.bitmap.BitsPerPixel(), 1);
}

// Writes one row of samples of the library's type as a TIFF and shows it.
template <class Sample>
void ShowRow(FREE_IMAGE_TYPE type, int bpp, const std::vector<Sample>& samples, Shown& shown)
{
    TempDir dir;
    const std::string file = dir.File("row.tif");
    // One row whose width is the sample count; its only scan line is 0.
    Dib image(FreeImage_AllocateT(type, static_cast<int>(samples.size()), 1, bpp));
    ASSERT_TRUE(image);
    // Copies the raw sample bytes, so Sample must match the layout of type and bpp.
    std::memcpy(FreeImage_GetScanLine(image.get(), 0), samples.data(), samples.size() * sizeof(Sample));
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), file.c_str(), 0));
    ShowFile(file, shown);
}

// Sample layouts a display bitmap would misread are converted; the expected colours come
// from the sample values, not from the library's conversion. 16-bit samples are scaled by
// the range of the precision their largest sample needs.
struct WordRow {
    const char* name;
    std::vector<WORD> samples;
    // The sample value that maps to 255.
    unsigned range;
};

// Rounds v*255/range to the nearest integer. For v=2048 and range=4095: (522240+2047)/4095 = 128.
// With range 1 an all-zero row gives 0 and does not divide by zero.
unsigned ByteOf(unsigned v, unsigned range) { return (v * 255 + range / 2) / range; }

class SixteenBitGreyTest : public ::testing::TestWithParam<WordRow> {};

TEST_P(SixteenBitGreyTest, ScalesByTheRangeTheSamplesUse)
{
    const WordRow& row = GetParam();
    Shown shown;
    ShowRow<WORD>(FIT_UINT16, 16, row.samples, shown);
    EXPECT_TRUE(shown.converted);
    for (std::size_t x = 0; x < row.samples.size(); ++x) {
        const TColor c = shown.bitmap.PixelColor(static_cast<int>(x), 0);
        EXPECT_EQ(GetRValue(c), GetGValue(c));
        EXPECT_EQ(GetGValue(c), GetBValue(c));
        // Grey stays grey, and each level may differ by one from the rounded scale because the
        // conversion may round otherwise.
        EXPECT_NEAR(GetRValue(c), ByteOf(row.samples[x], row.range), 1) << "sample " << row.samples[x];
    }
}

// "full" holds 0xFFFF, so it needs all 16 bits. "twelve_bits_below_the_top" peaks at 3000, which
// still needs 12 bits, so its range stays 4095 and is not 3000. "eight_bits" peaks at 200, giving
// 255. "black" uses range 1 only to keep ByteOf from dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SixteenBitGreyTest,
    ::testing::Values(WordRow{"full", {0x0000, 0x12FF, 0x8000, 0xFFFF, 0x0100}, 0xFFFF},
                      WordRow{"twelve_bits", {0, 1, 2048, 4095, 100}, 4095},
                      WordRow{"twelve_bits_below_the_top", {0, 1000, 2100, 3000}, 4095},
                      WordRow{"eight_bits", {0, 17, 200}, 255}, WordRow{"black", {0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayBitmap, ShowsFortyEightBitColourByTheRangeItUses)
{
    Shown shown;
    ShowRow<FIRGB16>(FIT_RGB16, 48, {{0xFF00, 0x0000, 0x0000}, {0x1234, 0xABCD, 0x5678}, {0xFFFF, 0xFFFF, 0xFFFF}},
                     shown);
    EXPECT_TRUE(shown.converted);
    // The 0xFFFF in pixel 2 makes the range full. 0xFF00 then scales to (65280*255+32767)/65535 =
    // 254, and each channel of pixel 1 keeps its high byte.
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0xFE0000u);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(1, 0)), 0x12AB56u);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(2, 0)), 0xFFFFFFu);

    // Twelve bits in sixteen, as JPEG-2000 pages of that precision arrive.
    ShowRow<FIRGB16>(FIT_RGB16, 48, {{4095, 0, 2048}, {0, 4095, 1}}, shown);
    // With 4095 as the largest sample the range is 4095: 2048 gives 0x80 and 1 gives 0.
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0xFF0080u);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(1, 0)), 0x00FF00u);
}

TEST(DisplayBitmap, ShowsFloatDataOfZeroToOneLinearlyWithClamping)
{
    Shown shown;
    const std::vector<float> samples = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, -0.5f, std::nanf("")};
    // 0.25*255 = 63.75 rounds to 64 and 0.5 gives 127.5 → 128. 1.5 clamps to 255, while -0.5 and
    // NaN give 0.
    const unsigned expected[] = {0, 64, 128, 255, 255, 0, 0};
    ShowRow<float>(FIT_FLOAT, 32, samples, shown);
    EXPECT_TRUE(shown.converted);
    for (std::size_t x = 0; x < samples.size(); ++x)
        EXPECT_EQ(Rgb(shown.bitmap.PixelColor(static_cast<int>(x), 0)), expected[x] * 0x010101u) << samples[x];

    // Colour alike, channel by channel: no tone mapping for data of 0..1.
    ShowRow<FIRGBF>(FIT_RGBF, 96, {{1.0f, 0.0f, 1.0f}, {0.25f, 0.5f, 1.25f}}, shown);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0xFF00FFu);
    // 1.25 clamps to 255 just as 1.5 does in the grey row, so pixel 1 is 0x40, 0x80, 0xFF.
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(1, 0)), 0x4080FFu);
}

// Rows of grey floats long enough to be converted many samples at a time, with a remainder:
// every sample must land in its own place with its own value, whatever its position.
TEST(DisplayBitmap, ShowsEveryFloatGreySampleOfALongRowInPlace)
{
    std::vector<float> samples;
    // 45 samples, each 0.2/255 above a multiple of 1/255, so rounding lands firmly on (i*37)%256.
    // The special values sit at scattered positions, including the last one.
    for (int i = 0; i < 45; ++i) samples.push_back(static_cast<float>((i * 37) % 256 + 0.2) / 255.0f);
    samples[3] = std::nanf("");
    samples[17] = INFINITY;
    samples[18] = -INFINITY;
    samples[30] = -0.5f;
    samples[31] = 1.5f;
    samples[44] = std::nanf("");
    Shown shown;
    ShowRow<float>(FIT_FLOAT, 32, samples, shown);
    ASSERT_EQ(shown.bitmap.Width(), 45);
    for (std::size_t x = 0; x < samples.size(); ++x) {
        const float v = samples[x];
        // The expected byte is worked out the way the first grey row is: round half up and clamp,
        // so +infinity gives 255 and -infinity gives 0.
        const double rounded = std::clamp(std::floor(v * 255.0 + 0.5), 0.0, 255.0);
        const unsigned expected = std::isnan(v) ? 0 : static_cast<unsigned>(rounded);
        EXPECT_EQ(Rgb(shown.bitmap.PixelColor(static_cast<int>(x), 0)), expected * 0x010101u) << "sample " << x;
    }

    // Beyond 0..1: spread from the smallest to the largest sample, NaN passed by.
    samples.clear();
    // 11 and 37 share no factor, so (i*11)%37 visits 0..36 once each and the row spans -100 to 900
    // exactly. NaN replaces i=20 (value index 35), leaving the minimum (i=0) and the maximum
    // (i=10) in place.
    for (int i = 0; i < 37; ++i) samples.push_back(-100.0f + static_cast<float>((i * 11) % 37) * 1000.0f / 36.0f);
    samples[20] = std::nanf("");
    ShowRow<float>(FIT_FLOAT, 32, samples, shown);
    for (std::size_t x = 0; x < samples.size(); ++x) {
        const double v = samples[x];
        // Expected level is (v - smallest)/(largest - smallest)*255, with a NaN sample shown
        // black.
        const double expected = std::isnan(v) ? 0.0 : (v + 100.0) / 1000.0 * 255.0;
        EXPECT_NEAR(GetRValue(shown.bitmap.PixelColor(static_cast<int>(x), 0)), expected, 1.0) << "sample " << x;
    }
}

TEST(DisplayBitmap, ShowsFloatGreyBeyondOneScaledFromItsSmallestToItsLargest)
{
    Shown shown;
    ShowRow<float>(FIT_FLOAT, 32, {-100.0f, 400.0f, 900.0f}, shown);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(0, 0)), 0x000000u);
    // 400 lies halfway from -100 to 900, so it gives 127.5 and may round either way.
    EXPECT_NEAR(GetRValue(shown.bitmap.PixelColor(1, 0)), 128, 1);
    EXPECT_EQ(Rgb(shown.bitmap.PixelColor(2, 0)), 0xFFFFFFu);
}

// RGBA shown over the background the caller names; a fourth byte that is 0 everywhere is no
// alpha.
TEST(DisplayBitmap, BlendsAlphaOverTheBackground)
{
    TempDir dir;
    const std::string file = dir.File("rgba.png");
    Dib rgba(FreeImage_Allocate(4, 1, 32));
    // RGBQUAD order is blue, green, red, alpha: opaque red, fully transparent blue,
    // half-transparent blue and quarter-opaque green.
    const RGBQUAD pixels[] = {{0, 0, 255, 255}, {0, 0, 255, 0}, {255, 0, 0, 128}, {0, 200, 0, 64}};
    std::memcpy(FreeImage_GetScanLine(rgba.get(), 0), pixels, sizeof pixels);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgba.get(), file.c_str(), 0));
    TFreeWinBitmap page;
    ASSERT_TRUE(page.Load(file, 0));
    TBitmap shown;
    shown.SetHandle(page.ToDeviceBitmap(nullptr, RGBColor(0x20, 0x40, 0x60)));
    ASSERT_EQ(shown.Width(), 4);
    // Straight alpha blend rounded to nearest. For blue 255 at alpha 128 over 0x60:
    // (32640+12192+127)/255 = 176.
    auto over = [](unsigned colour, unsigned alpha, unsigned under) {
        return (colour * alpha + under * (255 - alpha) + 127) / 255;
    };
    EXPECT_EQ(Rgb(shown.PixelColor(0, 0)), 0xFF0000u);
    // Alpha 0 shows only the background, whatever the colour.
    EXPECT_EQ(Rgb(shown.PixelColor(1, 0)), 0x204060u);
    EXPECT_EQ(Rgb(shown.PixelColor(2, 0)),
              (over(0, 128, 0x20) << 16) | (over(0, 128, 0x40) << 8) | over(255, 128, 0x60));
    EXPECT_EQ(Rgb(shown.PixelColor(3, 0)), (over(0, 64, 0x20) << 16) | (over(200, 64, 0x40) << 8) | over(0, 64, 0x60));

    // The same colours with a fourth byte of 0 throughout are opaque.
    Dib padded(FreeImage_Allocate(4, 1, 32));
    RGBQUAD* row = reinterpret_cast<RGBQUAD*>(FreeImage_GetScanLine(padded.get(), 0));
    // The same colours are copied with the fourth byte cleared and saved as BMP.
    for (int x = 0; x < 4; ++x) row[x] = RGBQUAD{pixels[x].rgbBlue, pixels[x].rgbGreen, pixels[x].rgbRed, 0};
    const std::string bmp = dir.File("padded.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, padded.get(), bmp.c_str(), 0));
    ASSERT_TRUE(page.Load(bmp, 0));
    shown.SetHandle(page.ToDeviceBitmap(nullptr, RGBColor(0x20, 0x40, 0x60)));
    // Every pixel, even the one whose alpha was 0 above, now shows its own colour with no
    // background.
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Rgb(shown.PixelColor(x, 0)),
                  (unsigned{pixels[x].rgbRed} << 16) | (unsigned{pixels[x].rgbGreen} << 8) | pixels[x].rgbBlue);
}

// Palette pages with a transparency table (PNG, GIF, icons) show the background beneath their
// transparent entries, blended as alpha is; a table that makes nothing transparent changes
// nothing.
TEST(DisplayBitmap, BlendsAPalettesTransparencyOverTheBackground)
{
    TempDir dir;
    constexpr int width = 13, height = 5;
    const TColor background = RGBColor(0x20, 0x40, 0x60);
    for (const int bpp : {1, 4, 8}) {
        // Labels any failure with the depth in use.
        SCOPED_TRACE("bits " + std::to_string(bpp));
        const std::string file = fixtures::WriteTransparentPalettePage(dir.File("palette"), width, height, bpp);
        TFreeWinBitmap page;
        ASSERT_TRUE(page.Load(file, 0));
        ASSERT_EQ(page.BitsPerPixel(), bpp);
        TBitmap shown;
        shown.SetHandle(page.ToDeviceBitmap(nullptr, background));
        ASSERT_EQ(shown.Width(), width);
        ASSERT_EQ(shown.Height(), height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const fixtures::PaletteAlphaPixel p = fixtures::TransparentPalettePixel(bpp, x, y);
                // 0x204060 is the background passed above as an RGB value.
                ASSERT_EQ(Rgb(shown.PixelColor(x, y)), fixtures::RgbOver(p.Rgb, p.Alpha, 0x204060)) << x << "," << y;
            }
    }

    const std::string opaque = dir.File("opaque.png");
    Dib dib = fixtures::MakeBitmap(width, height, 8, 3);
    BYTE table[256];
    // An alpha of 255 for every entry makes no entry transparent.
    std::fill(std::begin(table), std::end(table), BYTE{255});
    FreeImage_SetTransparencyTable(dib.get(), table, 256);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib.get(), opaque.c_str(), 0));
    Shown shown;
    ShowFile(opaque, shown);
    // Such a page is neither converted nor widened, and matches the source colours directly.
    EXPECT_FALSE(shown.converted);
    EXPECT_EQ(shown.bitmap.BitsPerPixel(), 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(Rgb(shown.bitmap.PixelColor(x, y)), fixtures::TopDownRgb(dib.get(), x, y)) << x << "," << y;
}

// Data reaching well beyond 1 is high-dynamic-range and tone-mapped.
TEST(DisplayBitmap, ShowsHighDynamicRangeColourToneMappedInOrder)
{
    Shown shown;
    // The 4.0 in pixel 3 pushes the data far beyond 1. Tone mapping gives no exact bytes, so only
    // black, order and hue are checked.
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

TEST(DisplayBitmap, ShowsTheCorpusSixteenBitGreyPageByItsFullRange)
{
    // The path is relative, so the test needs a working directory from which tests/data resolves;
    // the failure message prints it.
    const std::string file = "tests/data/tiff/libtiff-minisblack-1c-16b.tiff";
    Dib oracle(FreeImage_Load(FIF_TIFF, file.c_str(), 0));
    ASSERT_TRUE(oracle) << "corpus file not reachable from " << std::filesystem::current_path();
    ASSERT_EQ(FreeImage_GetImageType(oracle.get()), FIT_UINT16);
    Shown shown;
    ShowFile(file, shown);
    const int w = static_cast<int>(FreeImage_GetWidth(oracle.get())), h = static_cast<int>(FreeImage_GetHeight(oracle.get()));
    ASSERT_EQ(shown.bitmap.Width(), w);
    // Checks every seventh row and every fifth column.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            // The library stores scan lines bottom-up, so display row y reads oracle line h-1-y.
            const auto* line = reinterpret_cast<const WORD*>(FreeImage_GetScanLine(oracle.get(), h - 1 - y));
            const unsigned v = ByteOf(line[x], 0xFFFF);  // its largest sample needs all 16 bits
            ASSERT_EQ(Rgb(shown.bitmap.PixelColor(x, y)), (v << 16) | (v << 8) | v) << x << "," << y;
        }
}

}  // namespace
