/*
 * Checks that TCanvas drawing on TBitmap combines pixels the way its copy modes, brush, text and
 * background colours say. Bitmaps are built with Make and read back with Pixels, both in row-major
 * order. Cases cover bitwise raster operations on colour and palette targets, conversion to and
 * from 1 bit, and masked copies done two ways. They also cover nearest-neighbour stretching on
 * memory canvases against averaging on a display canvas, FillRect brush and clipping rules, Draw
 * and StretchDraw passing through to a graphic, and the canvas lock held across threads.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/graphics/graphics.h"

namespace {

// A bitmap of the format whose pixels are the given colours, row by row.
std::unique_ptr<TBitmap> Make(TPixelFormat format, int width, int height, std::initializer_list<TColor> colors)
{
    // The format is set before the size; pixels with no colour in the list keep the bitmap's
    // initial value.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    int i = 0;
    for (TColor c : colors) {
        // The list fills row by row: with width 2, the third colour goes to (0, 1).
        bitmap->Canvas().SetPixel(i % width, i / width, c);
        ++i;
    }
    return bitmap;
}

std::vector<TColor> Pixels(TBitmap& bitmap)
{
    std::vector<TColor> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) out.push_back(bitmap.PixelColor(x, y));
    return out;
}

// Source and destination channels share no bit pattern, so each raster operation yields a distinct
// result: S & D = (0xA0, 0x0C, 0x0F).
constexpr TColor S = RGBColor(0xF0, 0xCC, 0x0F);
constexpr TColor D = RGBColor(0xAA, 0x0F, 0xFF);

struct RopCase {
    const char* Name;
    std::uint32_t Rop;
    TColor Expected;
};

class RasterOperation : public ::testing::TestWithParam<RopCase> {};

TEST_P(RasterOperation, CombinesSourceAndDestinationBits)
{
    const RopCase c = GetParam();
    // The same source is combined into both 24- and 32-bit destinations, and both must give the
    // same colour.
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        auto source = Make(pf24bit, 1, 1, {S});
        auto dest = Make(format, 1, 1, {D});
        // The brush is the pattern that the PatCopy and PatInvert cases read.
        dest->Canvas().Brush.Color = RGBColor(0x12, 0x34, 0x56);
        // Raw operation codes without a named mode are cast to TCopyMode as they are.
        dest->Canvas().CopyMode = static_cast<TCopyMode>(c.Rop);
        dest->Canvas().CopyRect(Rect(0, 0, 1, 1), source->Canvas(), Rect(0, 0, 1, 1));
        EXPECT_EQ(dest->PixelColor(0, 0), c.Expected) << std::hex << dest->PixelColor(0, 0);
    }
}

// Worked values: SrcInvert gives 0xF0 ^ 0xAA = 0x5A; SrcErase is S & ~D, 0xF0 & 0x55 = 0x50;
// PatInvert is brush ^ D, 0x12 ^ 0xAA = 0xB8.
INSTANTIATE_TEST_SUITE_P(
    Modes, RasterOperation,
    ::testing::Values(RopCase{"SrcCopy", cmSrcCopy, RGBColor(0xF0, 0xCC, 0x0F)},
                      RopCase{"SrcAnd", cmSrcAnd, RGBColor(0xA0, 0x0C, 0x0F)},
                      RopCase{"SrcPaint", cmSrcPaint, RGBColor(0xFA, 0xCF, 0xFF)},
                      RopCase{"SrcInvert", cmSrcInvert, RGBColor(0x5A, 0xC3, 0xF0)},
                      RopCase{"SrcErase", cmSrcErase, RGBColor(0x50, 0xC0, 0x00)},
                      RopCase{"NotSrcCopy", cmNotSrcCopy, RGBColor(0x0F, 0x33, 0xF0)},
                      RopCase{"NotSrcErase", cmNotSrcErase, RGBColor(0x05, 0x30, 0x00)},
                      RopCase{"MergePaint", cmMergePaint, RGBColor(0xAF, 0x3F, 0xFF)},
                      RopCase{"DstInvert", cmDstInvert, RGBColor(0x55, 0xF0, 0x00)},
                      RopCase{"Blackness", cmBlackness, clBlack},
                      RopCase{"Whiteness", cmWhiteness, clWhite},
                      RopCase{"PatCopy", 0x00F00021, RGBColor(0x12, 0x34, 0x56)},
                      RopCase{"PatInvert", 0x005A0049, RGBColor(0xB8, 0x3B, 0xA9)},
                      RopCase{"KeepDestination", 0x00AA0029, D}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RasterOperation, PaletteTargetsCombineIndices)
{
    // Both 8-bit with one table: SRCAND works on the indices, 12 & 10 = 8.
    std::vector<TColor> table;
    TLogPalette log;
    // Entry i puts i x 16 in the first field and i in the third, so entry 5 is (80, 0, 5).
    for (int i = 0; i < 16; ++i)
        log.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(i * 16), 0, static_cast<std::uint8_t>(i), 0});
    auto source = std::make_unique<TBitmap>();
    auto dest = std::make_unique<TBitmap>();
    // Both bitmaps get the same table, so their indices mean the same colours.
    for (TBitmap* b : {source.get(), dest.get()}) {
        b->SetPixelFormat(pf8bit);
        b->SetPalette(CreatePalette(log));
        b->SetSize(1, 1);
    }
    source->ScanLine(0)[0] = 12;
    dest->ScanLine(0)[0] = 10;
    StretchBlt(dest->Canvas(), Rect(0, 0, 1, 1), source->Canvas(), Rect(0, 0, 1, 1), cmSrcAnd);
    EXPECT_EQ(dest->ScanLine(0)[0], 8);
    // A colour source is first mapped to the nearest entry of the target's table.
    auto colour = Make(pf24bit, 1, 1, {RGBColor(0x51, 0, 5)});
    StretchBlt(dest->Canvas(), Rect(0, 0, 1, 1), colour->Canvas(), Rect(0, 0, 1, 1), cmSrcCopy);
    // (0x51, 0, 5) is (81, 0, 5), closest to entry 5 at (80, 0, 5).
    EXPECT_EQ(dest->ScanLine(0)[0], 5);
}

TEST(RasterOperation, MonochromeConversionUsesTextAndBackgroundColours)
{
    // 1-bit into colour: 0 takes the target's text colour, 1 its background colour.
    auto mono = Make(pf1bit, 2, 1, {clBlack, clWhite});
    auto dest = Make(pf32bit, 2, 1, {});
    dest->Canvas().TextColor = clRed;
    dest->Canvas().BackgroundColor = clBlue;
    dest->Canvas().CopyRect(Rect(0, 0, 2, 1), mono->Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(Pixels(*dest), (std::vector<TColor>{clRed, clBlue}));

    // Colour into 1-bit: the source's background colour becomes 1, every other colour 0.
    auto colour = Make(pf24bit, 3, 1, {clLime, clRed, clLime});
    colour->Canvas().BackgroundColor = clLime;
    auto target = Make(pf1bit, 3, 1, {});
    target->Canvas().CopyRect(Rect(0, 0, 3, 1), colour->Canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(Pixels(*target), (std::vector<TColor>{clWhite, clBlack, clWhite}));

    // 1-bit to 1-bit: bits combine directly.
    auto a = Make(pf1bit, 2, 1, {clWhite, clWhite});
    auto b = Make(pf1bit, 2, 1, {clBlack, clWhite});
    StretchBlt(b->Canvas(), Rect(0, 0, 2, 1), a->Canvas(), Rect(0, 0, 2, 1), cmSrcInvert);
    // XOR of bits {1, 1} with {0, 1} gives {1, 0}, read back as white then black.
    EXPECT_EQ(Pixels(*b), (std::vector<TColor>{clWhite, clBlack}));
}

TEST(RasterOperation, TheClassicMaskedCopyOfRopsMatchesTheMaskedCopy)
{
    // The AND/OR sequence of a transparent blit and the one-call masked copy agree.
    auto source = Make(pf8bit, 3, 1, {clRed, clLime, clBlue});
    // A set mask bit marks the transparent pixel; clear bits let the source through.
    auto mask = Make(pf1bit, 3, 1, {clBlack, clWhite, clBlack});  // middle pixel transparent
    auto viaRops = Make(pfDevice, 3, 1, {clWhite, RGBColor(9, 9, 9), clWhite});
    auto viaMask = Make(pfDevice, 3, 1, {clWhite, RGBColor(9, 9, 9), clWhite});

    auto black = Make(pfDevice, 3, 1, {});
    black->Canvas().CopyMode = cmNotSrcCopy;
    // NOT of the mask: 1 where the source is kept, 0 where it is transparent.
    black->Canvas().CopyRect(Rect(0, 0, 3, 1), mask->Canvas(), Rect(0, 0, 3, 1));  // opaque white
    // AND with the source keeps the source colour where it is kept and black elsewhere.
    StretchBlt(black->Canvas(), Rect(0, 0, 3, 1), source->Canvas(), Rect(0, 0, 3, 1), cmSrcAnd);
    viaRops->Canvas().TextColor = clBlack;
    viaRops->Canvas().BackgroundColor = clWhite;
    // With text black and background white, the mask expands to black, white, black, so AND clears
    // the kept pixels and leaves the middle one as 9, 9, 9.
    StretchBlt(viaRops->Canvas(), Rect(0, 0, 3, 1), mask->Canvas(), Rect(0, 0, 3, 1), cmSrcAnd);
    // OR adds the source into the cleared pixels, giving red, 9, 9, 9 and blue.
    StretchBlt(viaRops->Canvas(), Rect(0, 0, 3, 1), black->Canvas(), Rect(0, 0, 3, 1), cmSrcPaint);

    MaskedStretchBlt(viaMask->Canvas(), Rect(0, 0, 3, 1), source->Canvas(), Rect(0, 0, 3, 1), *mask);
    const std::vector<TColor> expected{clRed, RGBColor(9, 9, 9), clBlue};
    EXPECT_EQ(Pixels(*viaRops), expected);
    EXPECT_EQ(Pixels(*viaMask), expected);
}

TEST(MaskedStretch, MaskFollowsTheSourceWhenStretched)
{
    auto source = Make(pf24bit, 2, 1, {clRed, clBlue});
    auto mask = Make(pf1bit, 2, 1, {clWhite, clBlack});
    auto dest = Make(pf24bit, 4, 2, {});
    dest->Canvas().Brush.Color = clLime;
    dest->Canvas().FillRect(Rect(0, 0, 4, 2));
    // The 2 x 1 source fills 4 x 2, so each source pixel and its mask bit cover a 2 x 2 block; red
    // is masked out and the lime fill shows.
    MaskedStretchBlt(dest->Canvas(), Rect(0, 0, 4, 2), source->Canvas(), Rect(0, 0, 2, 1), *mask);
    EXPECT_EQ(Pixels(*dest), (std::vector<TColor>{clLime, clLime, clBlue, clBlue, clLime, clLime, clBlue, clBlue}));
}

TEST(Stretch, MemoryCanvasesUseNearestNeighbour)
{
    auto source = Make(pf24bit, 2, 2, {clRed, clLime, clBlue, clWhite});
    auto big = Make(pf24bit, 4, 4, {});
    big->Canvas().CopyRect(Rect(0, 0, 4, 4), source->Canvas(), Rect(0, 0, 2, 2));
    EXPECT_EQ(Pixels(*big), (std::vector<TColor>{clRed, clRed, clLime, clLime, clRed, clRed, clLime, clLime, clBlue,
                                                 clBlue, clWhite, clWhite, clBlue, clBlue, clWhite, clWhite}));

    // Shrinking samples pixel centres: of R G B W in a row, halving keeps G and W.
    auto row = Make(pf24bit, 4, 1, {clRed, clLime, clBlue, clWhite});
    auto half = Make(pf24bit, 2, 1, {});
    // Target pixel centres 0.5 and 1.5 scale by 2 to source 1 and 3, which are lime and white.
    half->Canvas().CopyRect(Rect(0, 0, 2, 1), row->Canvas(), Rect(0, 0, 4, 1));
    EXPECT_EQ(Pixels(*half), (std::vector<TColor>{clLime, clWhite}));

    // A negative width mirrors; parts outside the target are clipped.
    auto mirrored = Make(pf24bit, 4, 1, {});
    // Left 4 and right 0 give a width of -4, which mirrors the row.
    mirrored->Canvas().CopyRect(Rect(4, 0, 0, 1), row->Canvas(), Rect(0, 0, 4, 1));
    EXPECT_EQ(Pixels(*mirrored), (std::vector<TColor>{clWhite, clBlue, clLime, clRed}));
    auto clipped = Make(pf24bit, 2, 1, {clBlack, clBlack});
    // The rect starts at x = -1, so target pixel 0 shows source 1 and pixel 1 shows source 2.
    clipped->Canvas().CopyRect(Rect(-1, 0, 3, 1), row->Canvas(), Rect(0, 0, 4, 1));
    EXPECT_EQ(Pixels(*clipped), (std::vector<TColor>{clLime, clBlue}));
}

// Into a 32-bit target (the screen's format) every source format shows the same nearest
// pixels, read from the source's own colours: unscaled and clipped, doubled, and mirrored.
TEST(Stretch, EverySourceFormatShowsItsNearestPixelsOnTheScreenFormat)
{
    constexpr TColor Marker = RGBColor(1, 2, 3);
    constexpr int W = 5, H = 3;
    struct Placement {
        const char* name;
        TRect rect;
        // The source pixel the target pixel (x, y) shows; false where it shows none.
        std::function<bool(int x, int y, int& sx, int& sy)> source;
    };
    // True when the mapped source pixel lies inside the W x H source.
    const auto inside = [](int& sx, int& sy) { return sx >= 0 && sx < W && sy >= 0 && sy < H; };
    const Placement placements[] = {
        {"unscaled, partly outside", Rect(-2, 1, W - 2, 1 + H),
         [&](int x, int y, int& sx, int& sy) { sx = x + 2, sy = y - 1; return inside(sx, sy); }},
        {"doubled", Rect(1, -1, 1 + 2 * W, -1 + 2 * H),
         [&](int x, int y, int& sx, int& sy) {
             // Target x = 1 starts the doubled picture, so x = 1 and 2 show source 0; target y = 0
             // shows source row (0 + 1) / 2 = 0, as the picture starts at y = -1.
             sx = x >= 1 ? (x - 1) / 2 : -1, sy = (y + 1) / 2;
             return inside(sx, sy);
         }},
        {"mirrored", Rect(3 + W, 0, 3, H),
         [&](int x, int y, int& sx, int& sy) { sx = 7 - x, sy = y; return x >= 3 && inside(sx, sy); }},
    };
    for (TPixelFormat format : {pf1bit, pf8bit, pf24bit, pf32bit}) {
        auto source = Make(format, W, H, {});
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                source->Canvas().SetPixel(x, y, (x + y) % 2 ? clWhite
                                                            : RGBColor(static_cast<std::uint8_t>(40 * x), 0,
                                                                       static_cast<std::uint8_t>(90 * y)));
        for (const Placement& p : placements) {
            SCOPED_TRACE(::testing::Message() << p.name << ", " << source->BitsPerPixel() << " bits");
            TBitmap target;
            target.SetPixelFormat(pf32bit);
            target.SetSize(12, 8);
            target.Canvas().Brush.Color = Marker;
            // Pixels the draw leaves alone keep the marker, which the check expects wherever no
            // source pixel maps.
            target.Canvas().FillRect(Rect(0, 0, 12, 8));
            source->Draw(target.Canvas(), p.rect);
            for (int y = 0; y < target.Height(); ++y)
                for (int x = 0; x < target.Width(); ++x) {
                    int sx = 0, sy = 0;
                    // The expected colour is read from the source itself, so quantising in the 1-
                    // and 8-bit sources does not matter.
                    const TColor expected = p.source(x, y, sx, sy) ? source->PixelColor(sx, sy) : Marker;
                    EXPECT_EQ(target.PixelColor(x, y), expected) << "at " << x << ", " << y;
                }
        }
    }
}

TEST(Stretch, DisplayCanvasAveragesWhenShrinking)
{
    auto source = Make(pf24bit, 4, 2, {clRed, clLime, clBlue, clWhite, clRed, clLime, clBlue, clWhite});
    TBitmap buffer;
    buffer.SetSize(2, 1);
    TDisplayCanvas display(buffer);
    StretchBlt(display, Rect(0, 0, 2, 1), source->Canvas(), Rect(0, 0, 4, 2), cmSrcCopy);
    // Each target pixel averages a 2 x 2 block: red and lime twice give 127.5, shown as 128, so
    // halves round up.
    EXPECT_EQ(Pixels(buffer), (std::vector<TColor>{RGBColor(128, 128, 0), RGBColor(128, 128, 255)}));
    // Enlarging on the display stays nearest-neighbour.
    TBitmap wide;
    wide.SetSize(4, 1);
    TDisplayCanvas wideDisplay(wide);
    auto two = Make(pf24bit, 2, 1, {clRed, clBlue});
    StretchBlt(wideDisplay, Rect(0, 0, 4, 1), two->Canvas(), Rect(0, 0, 2, 1), cmSrcCopy);
    EXPECT_EQ(Pixels(wide), (std::vector<TColor>{clRed, clRed, clBlue, clBlue}));
}

TEST(FillRect, HonoursBrushStyleAndClips)
{
    auto bitmap = Make(pf24bit, 3, 1, {clBlack, clBlack, clBlack});
    TCanvas& canvas = bitmap->Canvas();
    canvas.Brush.Color = clRed;
    // A clear brush must leave the pixels untouched.
    canvas.Brush.Style = bsClear;
    canvas.FillRect(Rect(0, 0, 3, 1));
    EXPECT_EQ(Pixels(*bitmap), (std::vector<TColor>{clBlack, clBlack, clBlack}));
    canvas.Brush.Style = bsSolid;
    // The rect is clipped to the bitmap, so only x = 0 and 1 are painted.
    canvas.FillRect(Rect(-5, -5, 2, 9));
    EXPECT_EQ(Pixels(*bitmap), (std::vector<TColor>{clRed, clRed, clBlack}));
    canvas.Brush.Color = clBtnFace;  // system colours resolve
    canvas.FillRect(Rect(2, 0, 3, 1));
    EXPECT_EQ(bitmap->PixelColor(2, 0), RGBColor(240, 240, 240));

    auto paletted = Make(pf8bit, 1, 1, {});
    paletted->Canvas().Brush.Color = RGBColor(250, 0, 3);  // nearest cube colour is pure red
    paletted->Canvas().FillRect(Rect(0, 0, 1, 1));
    EXPECT_EQ(paletted->PixelColor(0, 0), clRed);
}

class RecordingGraphic : public TGraphic {
public:
    // Records the canvas and rectangle instead of drawing, so the test can see what the canvas
    // passed.
    void Draw(TCanvas& canvas, const TRect& rect) override
    {
        Canvas = &canvas;
        Where = rect;
    }
    bool GetEmpty() override { return false; }
    // The fixed 3 x 2 size is what Draw adds to its origin to form the rectangle.
    int GetWidth() override { return 3; }
    int GetHeight() override { return 2; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    TCanvas* Canvas = nullptr;
    TRect Where;
};

TEST(Canvas, DrawAndStretchDrawCallTheGraphic)
{
    TBitmap target;
    target.SetSize(10, 10);
    RecordingGraphic graphic;
    target.Canvas().StretchDraw(Rect(1, 2, 8, 9), &graphic);
    EXPECT_EQ(graphic.Canvas, &target.Canvas());
    EXPECT_EQ(graphic.Where, Rect(1, 2, 8, 9));
    target.Canvas().Draw(4, 5, &graphic);
    // Draw at (4, 5) with the graphic's 3 x 2 size yields the rectangle (4, 5, 7, 7).
    EXPECT_EQ(graphic.Where, Rect(4, 5, 7, 7));
}

TEST(Canvas, BitmapDrawShowsItsOwnColoursStretched)
{
    // A 1-bit bitmap shows the colours of its table, whatever the target's text colour.
    TBitmap mono;
    mono.SetPixelFormat(pf1bit);
    mono.SetSize(2, 1);
    TLogPalette log;
    log.palPalEntry = {TPaletteEntry{255, 0, 0, 0}, TPaletteEntry{0, 0, 255, 0}};
    mono.SetPalette(CreatePalette(log));
    mono.Canvas().SetPixel(0, 0, clRed);
    mono.Canvas().SetPixel(1, 0, clBlue);
    TBitmap target;
    target.SetSize(4, 2);
    // The lime text colour must not show, unlike a mono CopyRect, where 0 takes the target's text
    // colour.
    target.Canvas().TextColor = clLime;
    target.Canvas().StretchDraw(Rect(0, 0, 4, 2), &mono);
    EXPECT_EQ(Pixels(target), (std::vector<TColor>{clRed, clRed, clBlue, clBlue, clRed, clRed, clBlue, clBlue}));
    // A point outside the 4 x 2 bitmap reads as clNone.
    EXPECT_EQ(target.Canvas().Pixel(9, 9), clNone);
}

TEST(Canvas, LockIsHeldAcrossThreads)
{
    TBitmap bitmap;
    TCanvas& canvas = bitmap.Canvas();
    // The lock is taken on the test thread and released there too.
    canvas.Lock();
    bool otherGotIt = true;
    // The other thread must not get the lock while this thread holds it.
    std::thread other([&] { otherGotIt = canvas.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    canvas.Unlock();
    std::thread again([&] {
        otherGotIt = canvas.TryLock();
        // Releases only a lock it actually got, so the canvas is left unlocked.
        if (otherGotIt) canvas.Unlock();
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
}

}  // namespace
