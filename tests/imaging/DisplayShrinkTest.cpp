// A page larger than the view is shown shrunk: every screen pixel is the average of the
// page pixels it covers, whatever the page's depth.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/graphics/graphics.h"

namespace {

struct ShrinkCase {
    TPixelFormat format;
    int width, height;    // the page
    int destW, destH;     // the rectangle it is drawn into
};

// Mixes x, y and the channel so that neighbouring pixels and channels differ, and a block read
// from the wrong place changes its average; the cast keeps the low eight bits, e.g. Pattern(1, 2,
// 0) = (37 + 22) ^ 2 = 59 ^ 2 = 57.
std::uint8_t Pattern(int x, int y, int channel) { return static_cast<std::uint8_t>((x * 37 + y * 11 + channel * 71) ^ (x * y)); }

// Writes the pattern in the page's own layout: 1-bit pages get one bit per pixel, 8-bit pages one
// byte, and wider pages three bytes at bpp/8 bytes per pixel, so a 32-bit page's fourth byte is
// never written.
void Fill(TBitmap& page)
{
    for (int y = 0; y < page.Height(); ++y) {
        std::uint8_t* row = page.ScanLine(y);
        for (int x = 0; x < page.Width(); ++x) {
            switch (page.BitsPerPixel()) {
            case 1:
                // Pixel x lives in byte x >> 3 under mask 0x80 >> (x & 7), the leftmost pixel in
                // the high bit, e.g. x = 10 gives byte 1 and mask 0x20; the code only sets bits,
                // so a pixel whose pattern lacks 0x10 keeps whatever the row held.
                if (Pattern(x, y, 0) & 0x10) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                break;
            case 8: row[x] = Pattern(x, y, 0); break;
            default:
                for (int ch = 0; ch < 3; ++ch) row[x * (page.BitsPerPixel() / 8) + ch] = Pattern(x, y, ch);
            }
        }
    }
}

class DisplayShrinkTest : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(DisplayShrinkTest, AveragesThePixelsEachScreenPixelCovers)
{
    const ShrinkCase& c = GetParam();
    TBitmap page;
    page.SetPixelFormat(c.format);
    page.SetSize(c.width, c.height);
    Fill(page);

    TBitmap screen;
    screen.SetPixelFormat(pf32bit);
    // The screen is four pixels larger and the page is drawn at offset 2, which leaves a two-pixel
    // margin on every side so the rectangle is not clipped by the screen's edges.
    screen.SetSize(c.destW + 4, c.destH + 4);
    TDisplayCanvas canvas(screen);
    page.Draw(canvas, Rect(2, 2, 2 + c.destW, 2 + c.destH));

    for (int dy = 0; dy < c.destH; ++dy) {
        // Integer division splits the page rows into consecutive blocks that cover every row once,
        // e.g. height 97 into 17 gives rows 0..4 for dy = 0 and rows 5..10 for dy = 1; since no
        // case draws larger than the page, each block holds at least one row.
        const int y0 = dy * c.height / c.destH, y1 = (dy + 1) * c.height / c.destH;
        for (int dx = 0; dx < c.destW; ++dx) {
            // Same split across columns, e.g. width 203 into 31 gives columns 0..5 and 6..12 for
            // the first two screen pixels.
            const int x0 = dx * c.width / c.destW, x1 = (dx + 1) * c.width / c.destW;
            long sum[3] = {0, 0, 0};
            long n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x, ++n) {
                    const TColor color = page.PixelColor(x, y);
                    sum[0] += GetRValue(color);
                    sum[1] += GetGValue(color);
                    sum[2] += GetBValue(color);
                }
            const TColor shown = screen.PixelColor(2 + dx, 2 + dy);
            const int got[3] = {GetRValue(shown), GetGValue(shown), GetBValue(shown)};
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(got[ch], (2 * sum[ch] + n) / (2 * n), 1) << "screen pixel " << dx << "," << dy;
        }
    }
}

// Cases cover 1, 8, 24 and 32 bits, odd ratios that do not divide evenly, and a page of height 7
// drawn at height 7, where only the columns are averaged.
INSTANTIATE_TEST_SUITE_P(Depths, DisplayShrinkTest,
                         ::testing::Values(ShrinkCase{pf1bit, 203, 97, 31, 17}, ShrinkCase{pf8bit, 150, 77, 29, 13},
                                           ShrinkCase{pf24bit, 131, 90, 40, 33}, ShrinkCase{pf32bit, 64, 200, 13, 41},
                                           ShrinkCase{pf24bit, 300, 7, 50, 7}));

TEST(DisplayShrink, LeavesThePixelsAroundTheRectangleAlone)
{
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(40, 40);
    Fill(page);
    TBitmap screen;
    screen.SetPixelFormat(pf32bit);
    screen.SetSize(12, 12);
    TDisplayCanvas canvas(screen);
    canvas.Brush.Color = clLime;
    canvas.FillRect(Rect(0, 0, 12, 12));
    // The rectangle's right and bottom edges, 11, are expected to stay lime along with row and
    // column 0, so nothing is drawn on or past those edges.
    page.Draw(canvas, Rect(1, 1, 11, 11));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(screen.PixelColor(i, 0), clLime);
        EXPECT_EQ(screen.PixelColor(0, i), clLime);
        EXPECT_EQ(screen.PixelColor(i, 11), clLime);
        EXPECT_EQ(screen.PixelColor(11, i), clLime);
    }
}

}  // namespace
