// A frame's bitmap built with dithering in force: compared with a plain serpentine
// Floyd-Steinberg over the web palette written here, including the transparent pixels (fill
// index, mask bits, and no move of the ditherer's error state).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif_fixture.h"
#include "gif_load.h"
#include "reference_ditherers.h"

namespace {

using giffix::Bytes;
using refdither::Rgb;

// Describes one single-frame GIF to build. Pixels hold one table index per pixel, row after row,
// so pixels.size() must equal width × height and every index must be below colours.size().
struct FrameCase {
    int width = 1, height = 1;
    std::vector<Rgb> colours;  // a power of two, 2 .. 256
    bool localTable = true;    // else the colours are the global table
    bool decoyGlobal = false;  // with a local table: a global one of other colours beside it
    std::optional<int> transparent;
    Bytes pixels;  // width × height indices, rows from the top
};

// Gives the smallest bit count, at least 1, whose power of two covers the colours. For example, 2
// colours give 1 bit, 5 give 3 and 256 give 8. The table-size field written from it is bits − 1.
int TableBits(std::size_t colours)
{
    int bits = 1;
    while ((std::size_t{1} << bits) < colours) ++bits;
    return bits;
}

void AppendColours(giffix::GifBuilder& gif, const std::vector<Rgb>& colours)
{
    for (const Rgb& c : colours)
        gif.Raw({static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])});
}

// Writes the GIF in stream order: header, screen size and packed flags (background and aspect
// bytes 0), then the global table, then an optional graphic control extension, then an image
// descriptor at 0,0 with its own flags, then the local table and the image data, then the trailer.
Bytes GifOf(const FrameCase& f)
{
    const int bits = TableBits(f.colours.size());
    // The table-present bit plus the size field. For example, 4 colours give 2 bits and 0x81; 256
    // colours give 0x87.
    const auto tableFlag = static_cast<std::uint8_t>(0x80 | (bits - 1));
    const bool global = !f.localTable || f.decoyGlobal;
    giffix::GifBuilder gif;
    gif.Header().U16(f.width).U16(f.height).Raw({static_cast<std::uint8_t>(global ? tableFlag : 0), 0, 0});
    if (!f.localTable) {
        AppendColours(gif, f.colours);
    } else if (f.decoyGlobal) {
        // The decoy holds each colour inverted per channel. A decoder that took the global table
        // in place of the local one would dither other colours and fail the row comparison.
        std::vector<Rgb> inverted = f.colours;
        for (Rgb& c : inverted) c = {255 - c[0], 255 - c[1], 255 - c[2]};
        AppendColours(gif, inverted);
    }
    // Carries the transparent index for the frame.
    if (f.transparent) gif.Gce(0, true, static_cast<std::uint8_t>(*f.transparent));
    gif.Raw({0x2C}).U16(0).U16(0).U16(f.width).U16(f.height).Raw({static_cast<std::uint8_t>(f.localTable ? tableFlag : 0)});
    if (f.localTable) AppendColours(gif, f.colours);
    // The minimum code size is never below 2, as GIF requires, even for a 2-colour table of 1 bit.
    gif.Raw(giffix::ImageData(f.pixels, std::max(2, bits)));
    return gif.Trailer().Data();
}

// The web palette by arithmetic: each channel to level (c + 3) / 51 of 0 .. 5, colour
// 51 × level, index 36 r + 6 g + b.
int WebLookup(const Rgb& c, Rgb& chosen)
{
    // For example, channel 47 gives level 50 / 51 = 0, and 48 gives level 1, colour 51. Levels (2,
    // 3, 4) give index 72 + 18 + 4 = 94.
    Rgb level{};
    for (int i = 0; i < 3; ++i) {
        level[i] = (c[i] + 3) / 51;
        chosen[i] = 51 * level[i];
    }
    return 36 * level[0] + 6 * level[1] + level[2];
}

// a × b / c rounded to the nearest integer, for non-negative operands.
int RoundedMulDiv(int a, int b, int c) { return (2 * a * b + c) / (2 * c); }

// Red and green are scaled by rounding, blue by truncation, and one is added. White gives 180 + 30
// + 5 + 1 = 216; black gives 1. The sum never exceeds 216, so the mask keeps it whole.
int FillIndex(const Rgb& c)
{
    return (RoundedMulDiv(36, c[0], 51) + RoundedMulDiv(6, c[1], 51) + c[2] / 51 + 1) & 0xFF;
}

// The bitmap and mask the build should produce. anyTransparent is set only when at least one pixel
// was actually masked, not merely when a transparent index exists.
struct Expected {
    std::vector<Bytes> rows;
    std::vector<Bytes> maskRows;  // padded to 16 bits, as the mask is handed over
    bool anyTransparent = false;
};

// Serpentine Floyd-Steinberg over the frame; transparent pixels get the fill index and a
// mask bit, and the ditherer only steps past them. The mask bit is placed by a cursor that
// walks the row in scan direction, as the bitmap is built.
Expected Dither(const FrameCase& f)
{
    Expected out;
    // Dithers against the web palette, whatever colour table the frame has, so the reference
    // indices are always web-palette indices.
    refdither::FloydSteinberg ditherer(f.width, WebLookup);
    const bool masked = f.transparent.has_value();
    // Each row starts filled with this value and opaque pixels overwrite it, so it survives only
    // at transparent pixels. Without transparency the 0 is always overwritten.
    const int fill = masked ? FillIndex(f.colours[static_cast<std::size_t>(*f.transparent)]) : 0;
    // Rounds the width up to whole 16-bit words. For example, width 11 gives 2 bytes and width 17
    // gives 4.
    const std::size_t maskRowBytes = static_cast<std::size_t>((f.width + 15) / 16 * 2);
    for (int y = 0; y < f.height; ++y) {
        Bytes row(static_cast<std::size_t>(f.width), static_cast<std::uint8_t>(fill));
        Bytes mask(maskRowBytes, 0);
        int maskByte = 0, maskBit = 0x80;
        // A right-to-left row starts the cursor at the last pixel's bit, with the most significant
        // bit leftmost. Width 11 gives byte 1, bit 1 << 5 = 0x20, which is pixel 10. Width 8 gives
        // byte 0, bit 1.
        if (ditherer.direction < 0) {
            maskByte = (f.width + 7) / 8 - 1;
            maskBit = 1 << ((8 - f.width % 8) % 8);
        }
        // Map and Skip each advance the column by the direction, so the loop ends one step past
        // the row's far end.
        while (ditherer.column >= 0 && ditherer.column < f.width) {
            const int x = ditherer.column;
            const int index = f.pixels[static_cast<std::size_t>(y * f.width + x)];
            if (masked && index == *f.transparent) {
                mask[static_cast<std::size_t>(maskByte)] |= static_cast<std::uint8_t>(maskBit);
                out.anyTransparent = true;
                // The reference's Skip moves only the column. Its error pointer and running errors
                // stay put, so the next opaque pixel receives the error the skipped one would have
                // taken.
                ditherer.Skip();
            } else {
                Rgb chosen{};
                row[static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(ditherer.Map(f.colours[static_cast<std::size_t>(index)], chosen));
            }
            // The cursor steps one bit per pixel in scan direction, carrying into the next byte
            // from bit 1 to 0x80, or the reverse when going left.
            if (ditherer.direction > 0) {
                if (maskBit == 1) {
                    ++maskByte;
                    maskBit = 0x80;
                } else {
                    maskBit >>= 1;
                }
            } else {
                if (maskBit == 0x80) {
                    --maskByte;
                    maskBit = 1;
                } else {
                    maskBit <<= 1;
                }
            }
        }
        // Flips the direction and resets the column and the error buffers for the next row.
        ditherer.EndRow();
        out.rows.push_back(row);
        out.maskRows.push_back(mask);
    }
    return out;
}

// Loads the frame's GIF with dithering forced on and compares its bitmap and mask with the
// reference.
void ExpectDitheredAsReference(const FrameCase& f)
{
    giftest::Loaded loaded = giftest::Load(GifOf(f));
    ASSERT_EQ(loaded.Error, "");
    TGIFImage& image = *loaded.Image;
    // Clears gpDitherAuto from the paint options. The next assertion checks that the image then
    // asks for dithering.
    image.PaintOptions &= static_cast<TGIFPaintOptions>(~PaintOption(gpDitherAuto));
    ASSERT_TRUE(image.NeedsDither());
    ASSERT_EQ(image.Frames->Count(), 1);
    TGIFSubImage& frame = *image.Frames->Frame(0);
    // HasTransparency follows the presence of a transparent index, even one no pixel uses (the
    // Unused case).
    ASSERT_EQ(frame.HasTransparency, f.transparent.has_value());

    TBitmap* bitmap = frame.RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap->GetWidth(), f.width);
    ASSERT_EQ(bitmap->GetHeight(), f.height);

    const Expected expected = Dither(f);
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* line = bitmap->ScanLine(y);
        // Only the first width bytes of each scan line are compared; any padding after them is
        // ignored.
        const Bytes got(line, line + f.width);
        EXPECT_EQ(got, expected.rows[static_cast<std::size_t>(y)]) << "row " << y;
    }

    TBitmap* mask = frame.FrameMask();
    // A frame whose transparent index is never used must yield no mask at all.
    if (!expected.anyTransparent) {
        EXPECT_EQ(mask, nullptr);
        return;
    }
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->PixelFormat(), pf1bit);
    ASSERT_EQ(mask->GetWidth(), f.width);
    ASSERT_EQ(mask->GetHeight(), f.height);
    // Whole mask bytes that hold pixels are compared. The trailing bits past the width in the last
    // byte are expected to be 0.
    const std::size_t used = static_cast<std::size_t>((f.width + 7) / 8);
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* line = mask->ScanLine(y);
        const Bytes got(line, line + used);
        const Bytes& want = expected.maskRows[static_cast<std::size_t>(y)];
        EXPECT_EQ(got, Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(used))) << "mask row " << y;
    }
}

// None has no transparent index. Used sets one and forces about a quarter of the pixels to it.
// Unused sets one that no pixel carries.
enum class Transparency { None, Used, Unused };

FrameCase RandomFrame(std::mt19937& random, int width, int height, Transparency transparency, bool localTable)
{
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    FrameCase f;
    f.width = width;
    f.height = height;
    f.localTable = localTable;
    // The table size is a power of two from 2 to 256.
    f.colours.resize(std::size_t{1} << pick(1, 8));
    for (Rgb& c : f.colours) c = {pick(0, 255), pick(0, 255), pick(0, 255)};
    const int last = static_cast<int>(f.colours.size()) - 1;
    if (transparency != Transparency::None) f.transparent = pick(0, last);
    for (int i = 0; i < width * height; ++i) {
        int index = pick(0, last);
        // One draw in four is forced to the transparent index; the other draws may still land on
        // it by chance.
        if (transparency == Transparency::Used && pick(0, 3) == 0) index = *f.transparent;
        while (transparency == Transparency::Unused && index == *f.transparent) index = pick(0, last);
        f.pixels.push_back(static_cast<std::uint8_t>(index));
    }
    return f;
}

// Names the transparency case in the failure trace.
const char* Describe(Transparency t)
{
    return t == Transparency::None ? "opaque" : t == Transparency::Used ? "transparent pixels" : "transparent index unused";
}

}  // namespace

TEST(GifDitheredBuild, MatchesReferenceOnRandomFrames)
{
    // A fixed seed makes every run draw the same frames.
    std::mt19937 random(2024);
    int framesWithMask = 0;
    for (Transparency transparency : {Transparency::None, Transparency::Used, Transparency::Unused}) {
        for (bool localTable : {true, false}) {
            // Width 0 stands for a random width from 3 to 48. Width 17 spans three mask bytes with
            // a partial last one.
            for (int width : {1, 2, 17, 0}) {
                for (int round = 0; round < 4; ++round) {
                    const int w = width ? width : std::uniform_int_distribution<int>(3, 48)(random);
                    // Single-column frames get taller, up to 20 rows, to cover more row turns.
                    const int h = std::uniform_int_distribution<int>(3, width == 1 ? 20 : 9)(random);
                    FrameCase f = RandomFrame(random, w, h, transparency, localTable);
                    // Odd rounds with a local table also write the inverted global table beside
                    // it.
                    f.decoyGlobal = localTable && round % 2 == 1;
                    SCOPED_TRACE(std::string(Describe(transparency)) +
                                 (localTable ? (f.decoyGlobal ? ", local beside global" : ", local") : ", global") +
                                 " table of " + std::to_string(f.colours.size()) + ", " + std::to_string(w) + " x " +
                                 std::to_string(h));
                    ExpectDitheredAsReference(f);
                    // Counts the frames built with Transparency::Used.
                    if (transparency == Transparency::Used) ++framesWithMask;
                    // A failed ASSERT inside the helper returns only from the helper, so the loop
                    // stops here instead of piling up failures.
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(framesWithMask, 0);
}

// A frame whose transparent pixels sit in runs at both ends of rows and in the middle, so that
// a ditherer that moved its error state past them would be caught on rows of both directions.
TEST(GifDitheredBuild, SkippedPixelsLeaveTheErrorsWhereTheyWere)
{
    // Width 11 crosses a mask byte boundary with a partial second byte. Six rows give three in
    // each direction.
    FrameCase f;
    f.width = 11;
    f.height = 6;
    f.colours = {{0, 0, 0}, {120, 70, 200}, {30, 220, 140}, {250, 250, 250}};
    f.transparent = 0;
    // Index 0 is transparent. Rows hold transparent runs at the start, the end and the middle, and
    // the last two rows leave a single opaque pixel at the far end and at the start.
    const char* rows[] = {"00120012300", "11111111111", "01230123012", "22222002222", "00000000001", "10000000000"};
    for (const char* row : rows)
        for (const char* p = row; *p; ++p) f.pixels.push_back(static_cast<std::uint8_t>(*p - '0'));
    ExpectDitheredAsReference(f);
}

TEST(GifDitheredBuild, FillIndexOfTheTransparentColour)
{
    struct Case {
        Rgb colour;
        int fill;
    } cases[] = {
        {{255, 255, 255}, 216},  // one past the web palette
        {{0, 0, 0}, 1},
        {{25, 26, 50}, 22},  // red and green rounded (17.6 to 18, 3.06 to 3), blue cut (0.98 to 0)
        {{51, 102, 153}, 36 + 12 + 3 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colour[0]) + "," + std::to_string(c.colour[1]) + "," + std::to_string(c.colour[2]));
        FrameCase f;
        f.width = 3;
        f.height = 3;
        // The colour under test is entry 0, the transparent one, so it decides the fill index. The
        // centre pixel, index 1, is the only opaque pixel.
        f.colours = {c.colour, {10, 20, 30}, {200, 100, 0}, {0, 0, 0}};
        f.transparent = 0;
        f.pixels = {0, 0, 0, 0, 1, 0, 0, 0, 0};
        ExpectDitheredAsReference(f);

        // Loads the same GIF again to read single cells of the bitmap directly.
        giftest::Loaded loaded = giftest::Load(GifOf(f));
        ASSERT_EQ(loaded.Error, "");
        loaded.Image->PaintOptions &= static_cast<TGIFPaintOptions>(~PaintOption(gpDitherAuto));
        TBitmap* bitmap = loaded.Image->Frames->Frame(0)->RenderedBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->ScanLine(0)[0], c.fill);
        EXPECT_EQ(bitmap->ScanLine(2)[2], c.fill);
        // The transparent pixels around the centre are skipped and pass it no error.
        EXPECT_EQ(bitmap->ScanLine(1)[1], 0);  // (10, 20, 30) is nearest to web colour 0
    }
}

TEST(GifDitheredBuild, BitmapColoursAreTheWebPalette)
{
    std::mt19937 random(5);
    const FrameCase f = RandomFrame(random, 5, 4, Transparency::Used, true);
    giftest::Loaded loaded = giftest::Load(GifOf(f));
    ASSERT_EQ(loaded.Error, "");
    loaded.Image->PaintOptions &= static_cast<TGIFPaintOptions>(~PaintOption(gpDitherAuto));
    TBitmap* bitmap = loaded.Image->Frames->Frame(0)->RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    // Expects all 256 entries. The first 216 are the web cube, indexed 36 r + 6 g + b; the other
    // 40 are all zero.
    const std::vector<TRGBQuad> table = bitmap->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        TRGBQuad want{};
        if (i < 216) {
            want.rgbRed = static_cast<std::uint8_t>(51 * (i / 36));
            want.rgbGreen = static_cast<std::uint8_t>(51 * (i / 6 % 6));
            want.rgbBlue = static_cast<std::uint8_t>(51 * (i % 6));
        }
        EXPECT_EQ(table[static_cast<std::size_t>(i)], want) << "entry " << i;
    }
}
