// Drawing metafiles through the Qt renderer: shapes land where the picture puts them,
// stretched to the destination, and the canvas keeps its own pixels where the picture draws
// nothing.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "metafile_fixtures.h"
#include "metafile_support.h"
#include "platform/metafile/metafile.h"

using namespace fixture;

namespace {

constexpr TColor Background = RGBColor(255, 255, 200);

struct DrawCase {
    const char* Name;
    std::function<std::vector<std::uint8_t>()> Make;
};

const DrawCase drawCases[] = {
    {"emf", MakeEmf},
    {"placeable_wmf", [] { return MakeWmf(WmfHeaderKind::Placeable); }},
    {"plain_wmf", [] { return MakeWmf(WmfHeaderKind::Plain); }},
};

class DrawTest : public ::testing::TestWithParam<DrawCase> {};

std::string CaseName(const ::testing::TestParamInfo<DrawCase>& info) { return info.param.Name; }
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.Name; }

bool Near(TColor a, TColor b, int tolerance = 24)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

bool IsDark(TColor c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128; }

// Checks the picture drawn into dest (on a surface of the background colour): picture
// point (x, y) lands at dest.Left + x * dest.Width() / Width, likewise down.
void ExpectPicture(const TBitmap& surface, const TRect& dest)
{
    auto at = [&](int x, int y) {
        return surface.PixelColor(dest.Left + x * dest.Width() / Width, dest.Top + y * dest.Height() / Height);
    };
    // The rectangle: inside its four corners and at its centre.
    const int inset = 2;
    const struct {
        int X, Y;
    } inside[] = {{RectLeft + inset, RectTop + inset},
                  {RectRight - inset - 1, RectTop + inset},
                  {RectLeft + inset, RectBottom - inset - 1},
                  {RectRight - inset - 1, RectBottom - inset - 1},
                  {(RectLeft + RectRight) / 2, (RectTop + RectBottom) / 2}};
    for (const auto& p : inside) EXPECT_TRUE(Near(at(p.X, p.Y), clRed)) << "inside at " << p.X << "," << p.Y;
    // Just outside each corner the canvas shows through.
    const int gap = 3;
    const struct {
        int X, Y;
    } outside[] = {{RectLeft - gap, RectTop - gap},
                   {RectRight + gap, RectTop - gap},
                   {RectLeft - gap, RectBottom + gap},
                   {RectRight + gap, RectBottom + gap},
                   {2, 40}};
    for (const auto& p : outside)
        EXPECT_EQ(at(p.X, p.Y), Background) << "outside at " << p.X << "," << p.Y;

    // The line: blue across its middle, as thick as its pen, nothing a few pixels away.
    EXPECT_TRUE(Near(at((LineLeft + LineRight) / 2, LineY), clBlue));
    EXPECT_TRUE(Near(at((LineLeft + LineRight) / 2, LineY + 1), clBlue));
    EXPECT_EQ(at((LineLeft + LineRight) / 2, LineY + LineWidth + 2), Background);
    EXPECT_EQ(at((LineLeft + LineRight) / 2, LineY - LineWidth - 2), Background);

    // The text: dark pixels inside its box, none beside it.
    int dark = 0;
    for (int y = TextTop; y < TextBottom; ++y)
        for (int x = TextLeft; x < TextRight; ++x) dark += IsDark(at(x, y));
    EXPECT_GT(dark, 10);
    EXPECT_EQ(at(TextLeft - 4, (TextTop + TextBottom) / 2), Background);
}

}  // namespace

TEST_P(DrawTest, DrawsAtItsOwnSize)
{
    const auto metafile = LoadMetafile(GetParam().Make());
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    ExpectPicture(*surface, Rect(0, 0, Width, Height));
}

TEST_P(DrawTest, StretchesToTheDestination)
{
    const auto metafile = LoadMetafile(GetParam().Make());
    auto surface = FilledBitmap(3 * Width, 2 * Height + 20, Background);
    const TRect dest = Rect(Width / 2, 10, Width / 2 + 2 * Width, 10 + 2 * Height);
    metafile->Draw(surface->Canvas(), dest);
    ExpectPicture(*surface, dest);
    // Outside the destination nothing changes.
    for (const TPoint p : {TPoint{2, 2}, TPoint{3 * Width - 2, 2 * Height + 18}, TPoint{dest.Right + 1, 50}})
        EXPECT_EQ(surface->PixelColor(p.X, p.Y), Background);
}

TEST_P(DrawTest, DrawsOnlyWhatLandsOnTheCanvas)
{
    // Shifted up and left by 40 x 30: the rectangle's bottom-right part stays on the canvas.
    const auto metafile = LoadMetafile(GetParam().Make());
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(-40, -30, Width - 40, Height - 30));
    EXPECT_TRUE(Near(surface->PixelColor(RectRight - 40 - 4, RectBottom - 30 - 4), clRed));
    EXPECT_EQ(surface->PixelColor(RectRight - 40 + 4, RectBottom - 30 + 4), Background);
    EXPECT_TRUE(Near(surface->PixelColor(30, LineY - 30), clBlue));
}

TEST_P(DrawTest, BlendsOntoTwentyFourBitSurfaces)
{
    const auto metafile = LoadMetafile(GetParam().Make());
    auto surface = FilledBitmap(Width, Height, Background, pf24bit);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    ExpectPicture(*surface, Rect(0, 0, Width, Height));
}

INSTANTIATE_TEST_SUITE_P(Metafiles, DrawTest, ::testing::ValuesIn(drawCases), CaseName);

TEST(MetafileDraw, WithoutARendererTheCanvasStaysAsItIs)
{
    const auto metafile = LoadMetafile(MakeEmf());
    const std::shared_ptr<MetafileRenderer> previous = SetMetafileRenderer(nullptr);
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    SetMetafileRenderer(previous);
    for (int y = 0; y < Height; y += 7)
        for (int x = 0; x < Width; x += 7) ASSERT_EQ(surface->PixelColor(x, y), Background) << x << "," << y;
}

TEST(MetafileDraw, APenWidthFollowsTheMapping)
{
    // A window ten times the viewport: a pen 40 units wide is 4 pixels wide, as is the fixture's.
    constexpr std::uint16_t SetMapMode = 0x0103, SetWindowExt = 0x020C, CreatePen = 0x02FA, SelectObject = 0x012D,
                            MoveTo = 0x0214, LineTo = 0x0213;
    const PlaceableBox box{0, 0, 1000, 800, 960};  // 100 x 80 pixels
    const auto bytes = TinyWmf(&box, {{SetMapMode, 8},
                                      {SetWindowExt, 800, 1000},
                                      {CreatePen, 0, 40, 0, 0x0000, 0x00FF},  // solid, 40 wide, blue
                                      {SelectObject, 0},
                                      {MoveTo, 400, 100},
                                      {LineTo, 400, 900}});
    const auto metafile = LoadMetafile(bytes);
    ASSERT_EQ(metafile->Width(), Width);
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    EXPECT_TRUE(Near(surface->PixelColor(50, 40), clBlue));
    EXPECT_TRUE(Near(surface->PixelColor(50, 41), clBlue));
    EXPECT_EQ(surface->PixelColor(50, 45), Background);
    EXPECT_EQ(surface->PixelColor(50, 35), Background);
}

TEST(MetafileDraw, WmfBitmapsAreStretchedRightWayUp)
{
    // A 2 x 2, 24-bit DIB stored bottom row first: blue, green; then red, white on top.
    constexpr std::uint16_t StretchDib = 0x0F43;
    const std::vector<std::uint16_t> dibHeader = {40, 0, 2, 0, 2, 0, 1, 24, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint16_t> dibBits = {0x00FF, 0x0000, 0x00FF, 0x0000,   // blue, green, padding
                                                0x0000, 0xFFFF, 0xFFFF, 0x0000};  // red, white, padding
    std::vector<std::uint16_t> record = {StretchDib, 0x0020, 0x00CC, 0, 2, 2, 0, 0, Height, Width, 0, 0};
    record.insert(record.end(), dibHeader.begin(), dibHeader.end());
    record.insert(record.end(), dibBits.begin(), dibBits.end());
    const PlaceableBox box{0, 0, Width, Height, 96};
    const auto metafile = LoadMetafile(TinyWmf(&box, {record}));
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    EXPECT_TRUE(Near(surface->PixelColor(Width / 4, Height / 4), clRed));
    EXPECT_TRUE(Near(surface->PixelColor(3 * Width / 4, Height / 4), clWhite));
    EXPECT_TRUE(Near(surface->PixelColor(Width / 4, 3 * Height / 4), clBlue));
    EXPECT_TRUE(Near(surface->PixelColor(3 * Width / 4, 3 * Height / 4), clLime));
}

TEST(MetafileDraw, AWmfBitmapWhoseBitsAreMissingIsLeftOut)
{
    // The header promises 2000 x 2000 pixels; the record holds a few bytes. The rectangle after it still shows.
    constexpr std::uint16_t StretchDib = 0x0F43, Rectangle = 0x041B, CreateBrush = 0x02FC, SelectObject = 0x012D;
    std::vector<std::uint16_t> record = {StretchDib, 0x0020, 0x00CC, 0, 2000, 2000, 0, 0, Height, Width, 0, 0,
                                         40, 0, 2000, 0, 2000, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF};
    const PlaceableBox box{0, 0, Width, Height, 96};
    const auto metafile = LoadMetafile(TinyWmf(&box, {record,
                                                      {CreateBrush, 0, 0x00FF, 0x0000, 0},  // solid red
                                                      {SelectObject, 0},
                                                      {Rectangle, 50, 60, 20, 20}}));
    auto surface = FilledBitmap(Width, Height, Background);
    metafile->Draw(surface->Canvas(), Rect(0, 0, Width, Height));
    EXPECT_TRUE(Near(surface->PixelColor(40, 35), clRed));
    EXPECT_EQ(surface->PixelColor(5, 5), Background);
}
