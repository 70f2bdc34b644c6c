// A frame's bitmap and mask, its palette, and drawing it scaled or tiled.

#include <gtest/gtest.h>

#include <thread>

#include "bitmap_support.h"
#include "giflib_oracle.h"

namespace {

using bmtest::Bytes;
using bmtest::GifBuilder;
using bmtest::BuilderColor;
using bmtest::FrameSetup;
using bmtest::RaisedBy;

// ---- Masks --------------------------------------------------------------------------------------

TEST(GifFrameMask, SeventeenPixelsWideHasItsLastPixelInBitSevenOfByteTwo)
{
    // The frame covers the whole 17 x 3 screen, so frame pixels and screen pixels coincide.
    FrameSetup setup;
    setup.ScreenWidth = setup.Width = 17;
    setup.ScreenHeight = setup.Height = 3;
    // Every pixel is opaque index 1 except the marked ones. With one bit per pixel and the first
    // pixel in the high bit, pixel 16 lands in bit 7 of byte 2.
    setup.Indices.assign(17 * 3, 1);
    setup.Indices[16] = 3;           // row 0, pixel 16
    setup.Indices[17 + 0] = 3;       // row 1, pixel 0
    setup.Indices[17 + 8] = 3;       // row 1, pixel 8
    setup.Indices[34 + 15] = 2;      // another colour, not transparent
    // Index 3 is transparent, so only the three pixels set to 3 are masked. The pixel set to 2
    // stays opaque.
    setup.Transparent = 3;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    ASSERT_TRUE(frame.HasTransparency);
    // Before any build the frame wants a mask, because it has transparency.
    EXPECT_TRUE(frame.MaskWanted);

    // Building the bitmap also builds the mask and clears MaskWanted.
    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    EXPECT_FALSE(frame.MaskWanted);
    const TBitmap* mask = frame.FrameMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->PixelFormat(), pf1bit);
    ASSERT_EQ(const_cast<TBitmap*>(mask)->Width(), 17);
    ASSERT_EQ(const_cast<TBitmap*>(mask)->Height(), 3);

    // In row 0 only pixel 16 is transparent: bytes 0 and 1 are zero and byte 2 is 0x80.
    EXPECT_EQ(mask->ScanLine(0)[0], 0x00);
    EXPECT_EQ(mask->ScanLine(0)[1], 0x00);
    EXPECT_EQ(mask->ScanLine(0)[2], 0x80);
    // Row 1 has pixels 0 and 8 transparent, each the high bit of its byte.
    EXPECT_EQ(mask->ScanLine(1)[0], 0x80);
    EXPECT_EQ(mask->ScanLine(1)[1], 0x80);
    // Only bit 7 of byte 2 is checked, since the remaining bits of that byte lie past the 17th
    // pixel.
    EXPECT_EQ(mask->ScanLine(1)[2] & 0x80, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 17; ++x) {
            const bool transparent = setup.Indices[static_cast<std::size_t>(y * 17 + x)] == 3;
            EXPECT_EQ(bmtest::MaskBit(*mask, x, y), transparent) << x << "," << y;
            // 1 shows white, 0 black.
            EXPECT_EQ(mask->PixelColor(x, y), transparent ? clWhite : clBlack) << x << "," << y;
        }
}

TEST(GifFrameMask, NoPixelWithTheTransparentIndexMeansNoMaskAndAnOpaqueDraw)
{
    FrameSetup setup;
    // Only indices 0 to 2 occur, so the transparent index 3 is never used.
    setup.Indices = {0, 1, 2, 1, 2, 0, 1, 2, 0, 0, 1, 2, 2, 1, 0, 1};
    setup.Transparent = 3;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    ASSERT_TRUE(frame.HasTransparency);
    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    // No mask is built when no pixel is transparent, yet MaskWanted is still cleared, so later
    // calls do not rebuild for it.
    EXPECT_EQ(frame.FrameMask(), nullptr);
    EXPECT_FALSE(frame.MaskWanted);
    EXPECT_FALSE(frame.HasMaskBitmap());

    // Transparency painting is on, but with no mask every pixel is drawn, so no blue shows
    // through.
    ASSERT_TRUE(image->PaintOptions & PaintOption(gpTransparency));
    auto target = bmtest::Target(4, 4, clBlue);
    image->Draw(target->Canvas(), Rect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(target->PixelColor(x, y), BuilderColor(setup.Indices[static_cast<std::size_t>(y * 4 + x)])) << x << "," << y;
}

TEST(GifFrameMask, HasMaskBitmapRebuildsOnlyWhileTheMaskIsWanted)
{
    FrameSetup setup;
    setup.Indices = {3, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
    setup.Transparent = 3;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    bmtest::ProgressRecorder progress(*image);
    // A build starts with one psStarting event, so counting those events counts the bitmap builds.
    auto builds = [&] {
        return std::count_if(progress.Events.begin(), progress.Events.end(),
                             [](const bmtest::ProgressEvent& e) { return e.Stage == psStarting; });
    };

    // Nothing built yet: asking for the mask builds the bitmap with it.
    EXPECT_TRUE(frame.HasMaskBitmap());
    EXPECT_EQ(builds(), 1);
    ASSERT_NE(frame.CurrentBitmap(), nullptr);
    // The mask is there and no longer wanted: no rebuild.
    EXPECT_TRUE(frame.HasMaskBitmap());
    EXPECT_EQ(builds(), 1);

    // Dropping the mask wants it again: the bitmap is built anew, with a mask.
    frame.FreeMask();
    EXPECT_TRUE(frame.MaskWanted);
    // FreeMask drops the mask and marks it as wanted again.
    EXPECT_EQ(frame.FrameMask(), nullptr);
    EXPECT_TRUE(frame.HasMaskBitmap());
    EXPECT_EQ(builds(), 2);
    ASSERT_NE(frame.FrameMask(), nullptr);
    // Pixels (0,0) and (3,3) hold index 3. Pixel (1,0) holds 1.
    EXPECT_TRUE(bmtest::MaskBit(*frame.FrameMask(), 0, 0));
    EXPECT_TRUE(bmtest::MaskBit(*frame.FrameMask(), 3, 3));
    EXPECT_FALSE(bmtest::MaskBit(*frame.FrameMask(), 1, 0));

    // Without transparency a wanted mask is never built.
    frame.FreeMask();
    // With HasTransparency false, HasMaskBitmap returns false without building, even though
    // MaskWanted was set by FreeMask.
    frame.HasTransparency = false;
    EXPECT_FALSE(frame.HasMaskBitmap());
    EXPECT_EQ(builds(), 2);
}

TEST(GifFrameMask, ABitmapRebuiltAfterAPaletteChangeKeepsTheMask)
{
    FrameSetup setup;
    setup.Indices = {3, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
    setup.Transparent = 3;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    const TBitmap* mask = frame.FrameMask();
    ASSERT_NE(mask, nullptr);

    // Replacing the palette frees the bitmap but keeps the mask object: the pointer taken before
    // is the one returned after the rebuild.
    frame.ReplaceFramePalette(bmtest::PaletteOf({{9, 9, 9, 0}, {8, 8, 8, 0}, {7, 7, 7, 0}, {6, 6, 6, 0}}));
    EXPECT_EQ(frame.CurrentBitmap(), nullptr);
    TBitmap* rebuilt = frame.RenderedBitmap();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(frame.FrameMask(), mask);
    // Pixel (1,0) holds index 1, so it shows entry 1 of the new palette.
    EXPECT_EQ(rebuilt->PixelColor(1, 0), RGBColor(8, 8, 8));
}

TEST(GifFrameMask, ADitheredFrameCarriesTheFillIndexAndMasksRightToLeftRowsToo)
{
    // Entry 3 is white: its fill index is 216, one past the web palette.
    GifBuilder b;
    // A 10 x 3 screen whose global table has four entries of three bytes each.
    b.Header().Screen(10, 3, 4);
    // The row labels give the direction in which dithering walks each row. Transparent pixels sit
    // near either end, so the mask is checked for both directions.
    const Bytes indices = {
        1, 3, 1, 1, 1, 1, 1, 1, 1, 1,  // left to right
        1, 1, 1, 1, 1, 1, 1, 1, 3, 3,  // right to left
        3, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // left to right
    };
    // The graphic control block makes index 3 transparent for the frame.
    b.Gce(0, true, 3).Frame(0, 0, 10, 3, indices, 2).Trailer();
    Bytes bytes = b.Data();
    // Global table entry 3 sits at 13 + 9.
    bytes[13 + 9] = bytes[13 + 10] = bytes[13 + 11] = 0xFF;
    auto image = bmtest::LoadImage(bytes);
    // Clearing gpDitherAuto makes dithering apply, as NeedsDither then confirms.
    image->PaintOptions = static_cast<TGIFPaintOptions>(image->PaintOptions & ~PaintOption(gpDitherAuto));
    ASSERT_TRUE(image->NeedsDither());
    TGIFSubImage& frame = *image->Frames->Frame(0);
    TBitmap* bitmap = frame.RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(frame.FrameMask(), nullptr);
    // The web palette's 216 colours and nothing beyond them.
    const std::vector<TRGBQuad> table = bitmap->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    // Entry 215 is white, the last web colour, and entry 216 is left zero.
    EXPECT_EQ(table[215], (TRGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(table[216], TRGBQuad{});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool transparent = indices[static_cast<std::size_t>(y * 10 + x)] == 3;
            EXPECT_EQ(bmtest::MaskBit(*frame.FrameMask(), x, y), transparent) << x << "," << y;
            if (transparent) {
                // Transparent pixels get 216, an index no dithered colour uses. Every opaque pixel
                // falls below it.
                EXPECT_EQ(bitmap->ScanLine(y)[x], 216) << x << "," << y;
            } else {
                EXPECT_LT(bitmap->ScanLine(y)[x], 216) << x << "," << y;
            }
        }
}

// ---- Empty frames -------------------------------------------------------------------------------

TEST(GifEmptyFrame, HasNoBitmapAndDrawsNothing)
{
    struct Case {
        const char* Name;
        int Width, Height;
        bool ReleasePixels;
    };
    // Three empty frames: no size at all, a width with no height, and a proper size whose pixels
    // were released.
    for (const Case& c : {Case{"no size", 0, 0, false}, Case{"no height", 3, 0, false}, Case{"no pixels", 3, 2, true}}) {
        SCOPED_TRACE(c.Name);
        TGIFImage image;
        image.SetWidth(4);
        image.SetHeight(4);
        auto owned = std::make_unique<TGIFSubImage>(&image);
        // The frame sits at (1,1) on a 4 x 4 screen.
        owned->SetFrameBounds(1, 1, static_cast<std::uint16_t>(c.Width), static_cast<std::uint16_t>(c.Height));
        if (c.ReleasePixels) owned->ReleasePixels();
        // Transparency is set so that a mask would be wanted; the frame still builds none.
        owned->HasTransparency = true;
        TGIFSubImage* frame = owned.get();
        image.Add(std::move(owned));
        ASSERT_TRUE(frame->IsEmpty());
        bmtest::ProgressRecorder progress(image);

        EXPECT_EQ(frame->RenderedBitmap(), nullptr);
        EXPECT_EQ(frame->FrameMask(), nullptr);
        EXPECT_FALSE(frame->HasMaskBitmap());
        auto target = bmtest::Target(6, 5, clLime);
        // The snapshot shows that neither the four DrawFrame modes nor the image's Draw changes
        // any target pixel.
        const std::vector<TColor> before = bmtest::Colors(*target);
        for (bool tiled : {false, true})
            for (bool transparent : {false, true}) frame->DrawFrame(target->Canvas(), Rect(0, 0, 6, 5), transparent, tiled);
        image.Draw(target->Canvas(), Rect(0, 0, 6, 5));
        EXPECT_EQ(bmtest::Colors(*target), before);
        // No progress events means no build was even started.
        EXPECT_TRUE(progress.Events.empty());
    }
}

// ---- Frame palette ------------------------------------------------------------------------------

TEST(GifFramePalette, TheBitmapsPaletteComesFirst)
{
    FrameSetup setup;
    // Only a local table exists, so the bitmap takes its palette from the frame.
    setup.GlobalColors = 0;
    setup.LocalColors = 4;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    TBitmap* bitmap = frame.RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bitmap->GetPalette(), nullptr);
    // Once a bitmap exists, FramePaletteHandle hands back the bitmap's own palette.
    EXPECT_EQ(frame.FramePaletteHandle(), bitmap->GetPalette());
}

TEST(GifFramePalette, ACachedPaletteComesNext)
{
    FrameSetup setup;
    setup.LocalColors = 4;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    HPALETTE mine = bmtest::PaletteOf({{1, 2, 3, 0}});
    frame.ReplaceFramePalette(mine);
    // ReplaceFramePalette caches the handle, and FramePaletteHandle returns the cached one while
    // no bitmap is built.
    EXPECT_EQ(frame.FramePalette(), mine);
    EXPECT_EQ(frame.FramePaletteHandle(), mine);
    // Even with dithering wanted, the cached palette stays.
    image->PaintOptions = static_cast<TGIFPaintOptions>(image->PaintOptions & ~PaintOption(gpDitherAuto));
    EXPECT_EQ(frame.FramePaletteHandle(), mine);
}

TEST(GifFramePalette, DitheringMakesAndCachesAWebPalette)
{
    FrameSetup setup;
    setup.LocalColors = 4;
    auto image = bmtest::OneFrameImage(setup);
    // Clearing gpDitherAuto turns dithering on.
    image->PaintOptions = static_cast<TGIFPaintOptions>(image->PaintOptions & ~PaintOption(gpDitherAuto));
    TGIFSubImage& frame = *image->Frames->Frame(0);
    // With no bitmap and no cached palette, dithering makes a 216-entry palette and caches it, so
    // a second call returns the same handle.
    HPALETTE palette = frame.FramePaletteHandle();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(frame.FramePalette(), palette);
    EXPECT_EQ(frame.FramePaletteHandle(), palette);
    const std::vector<TPaletteEntry> entries = bmtest::PaletteEntries(palette);
    ASSERT_EQ(entries.size(), 216u);
    // Blue changes fastest and red slowest. Each channel takes 0, 51, ..., 255 (51 * 5 = 255), so
    // entry 36r + 6g + b has the colour (51r, 51g, 51b).
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                EXPECT_EQ(entries[static_cast<std::size_t>(36 * r + 6 * g + b)],
                          (TPaletteEntry{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                         static_cast<std::uint8_t>(51 * b), 0}));
}

TEST(GifFramePalette, TheLocalTableIsMadeIntoACachedPalette)
{
    FrameSetup setup;
    setup.LocalColors = 4;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    HPALETTE palette = frame.FramePaletteHandle();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(frame.FramePalette(), palette);
    EXPECT_EQ(frame.FramePaletteHandle(), palette);
    std::vector<TPaletteEntry> expected;
    // Entries made from a local table carry PC_NOCOLLAPSE.
    for (int i = 0; i < 4; ++i) {
        const TColor c = BuilderColor(i);
        expected.push_back(TPaletteEntry{GetRValue(c), GetGValue(c), GetBValue(c), PC_NOCOLLAPSE});
    }
    EXPECT_EQ(bmtest::PaletteEntries(palette), expected);
    // Not the image's palette (made from the global table).
    EXPECT_NE(palette, image->GetPalette());
}

TEST(GifFramePalette, WithoutALocalTableTheImagesPaletteIsAskedEveryTime)
{
    // Nothing is cached while the frame has no table of its own. Each call asks the image, so a
    // new image palette shows at once.
    FrameSetup setup;  // global table only
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    HPALETTE first = frame.FramePaletteHandle();
    EXPECT_EQ(first, image->GetPalette());
    EXPECT_EQ(frame.FramePalette(), nullptr);
    HPALETTE other = bmtest::PaletteOf({{4, 5, 6, 0}});
    image->SetPalette(other);
    EXPECT_EQ(frame.FramePaletteHandle(), other);
    EXPECT_EQ(frame.FramePalette(), nullptr);
}

TEST(GifFramePalette, NoColourTableAnywhereRaisesThroughTheImage)
{
    FrameSetup setup;
    setup.GlobalColors = 0;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    // The second attempt raises the same error, so a failure leaves nothing cached that would hide
    // the missing table.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(RaisedBy([&] { frame.FramePaletteHandle(); }), "GIFException: No global or local color table defined");
}

TEST(GifReplaceFramePalette, FreesABitmapOfAnotherPaletteAndReportsTheChange)
{
    struct Case {
        const char* Name;
        bool BuildFirst;
        int Changes;
    };
    // The change is reported only when a built bitmap was dropped; without one the count stays 0.
    for (const Case& c : {Case{"with a bitmap", true, 1}, Case{"without a bitmap", false, 0}}) {
        SCOPED_TRACE(c.Name);
        FrameSetup setup;
        setup.LocalColors = 4;
        auto image = bmtest::OneFrameImage(setup);
        TGIFSubImage& frame = *image->Frames->Frame(0);
        if (c.BuildFirst) {
            ASSERT_NE(frame.RenderedBitmap(), nullptr);
        }
        bmtest::ChangeCounter changes(*image);
        // PaletteModified is cleared first, so the check after the replace shows whether the
        // replace itself set it.
        image->SetPaletteModified(false);

        HPALETTE mine = bmtest::PaletteOf({{10, 20, 30, 0}, {40, 50, 60, 0}});
        frame.ReplaceFramePalette(mine);
        EXPECT_EQ(frame.FramePalette(), mine);
        EXPECT_EQ(frame.CurrentBitmap(), nullptr);
        EXPECT_EQ(changes.Count, c.Changes);
        EXPECT_EQ(image->PaletteModified(), c.Changes > 0);

        // The same handle again changes nothing.
        frame.ReplaceFramePalette(mine);
        EXPECT_EQ(frame.FramePalette(), mine);
        EXPECT_EQ(changes.Count, c.Changes);

        // The next bitmap takes the new palette.
        TBitmap* bitmap = frame.RenderedBitmap();
        ASSERT_NE(bitmap, nullptr);
        // The first pixel's index selects entry 1 of the new two-entry palette, (40, 50, 60).
        EXPECT_EQ(bitmap->PixelColor(0, 0), RGBColor(40, 50, 60));
    }
}

// A two-entry table: black, then (0x11, 0x22, 0x33).
std::unique_ptr<TGIFLocalColorMap> BlackAnd112233()
{
    // Entry i takes bytes 3i to 3i+2 in red, green, blue order. Only entry 1 is written, at bytes
    // 3 to 5.
    auto colors = std::make_unique<TGIFLocalColorMap>(nullptr);
    colors->ReserveEntries(2);
    colors->EntryCount = 2;
    colors->Entries[3] = 0x11;
    colors->Entries[4] = 0x22;
    colors->Entries[5] = 0x33;
    return colors;
}

TEST(GifLocalColorTable, AssignDropsTheFramesPaletteAndItsBitmap)
{
    struct Case {
        const char* Name;
        bool BuildFirst;
        int Changes;
    };
    for (const Case& c : {Case{"with a bitmap", true, 1}, Case{"without a bitmap", false, 0}}) {
        SCOPED_TRACE(c.Name);
        FrameSetup setup;
        setup.LocalColors = 4;
        auto image = bmtest::OneFrameImage(setup);
        TGIFSubImage& frame = *image->Frames->Frame(0);
        ASSERT_NE(frame.FramePaletteHandle(), nullptr);
        if (c.BuildFirst) {
            ASSERT_NE(frame.RenderedBitmap(), nullptr);
        }
        ASSERT_NE(frame.FramePalette(), nullptr);
        bmtest::ChangeCounter changes(*image);

        // Assigning to the frame's local table drops the cached palette and any bitmap. The change
        // count again tells whether a bitmap was there to drop.
        frame.LocalColorMap->Assign(*BlackAnd112233());

        EXPECT_EQ(frame.FramePalette(), nullptr);
        EXPECT_EQ(frame.CurrentBitmap(), nullptr);
        EXPECT_EQ(changes.Count, c.Changes);
        TBitmap* bitmap = frame.RenderedBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->PixelColor(0, 0), RGBColor(0x11, 0x22, 0x33));
    }
}

TEST(GifLocalColorTable, GivenToAFrameShownWithTheGlobalColoursItReplacesThem)
{
    // No cached frame palette: the bitmap was built from the image's global colours.
    auto image = bmtest::OneFrameImage(FrameSetup{});
    TGIFSubImage& frame = *image->Frames->Frame(0);
    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    ASSERT_EQ(frame.FramePalette(), nullptr);
    bmtest::ChangeCounter changes(*image);

    // A frame shown with the global colours now has a table of its own. Its bitmap is dropped, one
    // change is reported, and the rebuild uses the new entry 1.
    frame.LocalColorMap->Assign(*BlackAnd112233());

    EXPECT_EQ(frame.CurrentBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 1);
    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    EXPECT_EQ(frame.RenderedBitmap()->PixelColor(0, 0), RGBColor(0x11, 0x22, 0x33));
}

TEST(GifFrameWithoutColours, ShowsIndexIAsGreyI)
{
    FrameSetup setup;
    setup.GlobalColors = 0;
    setup.Width = setup.ScreenWidth = 4;
    setup.Height = setup.ScreenHeight = 2;
    // Indices reach 255 although no table exists anywhere.
    setup.Indices = {0, 1, 7, 200, 255, 128, 3, 2};
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    TBitmap* bitmap = frame.RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    const std::vector<TRGBQuad> table = bitmap->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    // The bitmap's table is a grey ramp, entry i = (i, i, i), so every index shows as its own
    // grey.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        EXPECT_EQ(table[static_cast<std::size_t>(i)], (TRGBQuad{v, v, v, 0})) << i;
    }
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t v = setup.Indices[static_cast<std::size_t>(y * 4 + x)];
            EXPECT_EQ(bitmap->ScanLine(y)[x], v);
            EXPECT_EQ(bitmap->PixelColor(x, y), RGBColor(v, v, v));
        }
}

// ---- Frame colours on every thread ------------------------------------------------------------

// Where a frame's colours come from.
enum class Colours { OwnTable, GlobalTable, FrameZerosTable, Greys };

// Four entries, entry i = (tag, 60 i, 255 - tag): every table of a fixture tells itself apart.
Bytes TaggedColours(std::uint8_t tag)
{
    // Red holds the tag, green 60 * i and blue 255 - tag, so each entry tells both its table and
    // its index apart.
    Bytes colours;
    for (int i = 0; i < 4; ++i)
        colours.insert(colours.end(), {tag, static_cast<std::uint8_t>(60 * i), static_cast<std::uint8_t>(255 - tag)});
    return colours;
}

// Two frames of 2 x 1 showing indices 1 and 3; each table present or not.
Bytes TwoFrameGif(bool global, bool firstLocal, bool secondLocal)
{
    GifBuilder b;
    // A 2 x 1 screen. The packed byte 0x81 sets the global-table flag with size bits 1, giving
    // 2^(1+1) = 4 entries. Background index and aspect byte are zero.
    b.Header().U16(2).U16(1).Raw({static_cast<std::uint8_t>(global ? 0x81 : 0), 0, 0});
    if (global) b.Raw(TaggedColours(0x10));
    const std::pair<bool, std::uint8_t> frames[] = {{firstLocal, 0x20}, {secondLocal, 0x30}};
    for (const auto& [local, tag] : frames) {
        // An image descriptor at (0,0) of size 2 x 1. Its packed byte 0x81 likewise announces a
        // four-entry local table.
        b.Raw({0x2C}).U16(0).U16(0).U16(2).U16(1).Raw({static_cast<std::uint8_t>(local ? 0x81 : 0)});
        if (local) b.Raw(TaggedColours(tag));
        // The pixels hold indices 1 and 3, so both frames use entries beyond 0.
        b.Raw(giffix::ImageData({1, 3}));
    }
    return b.Trailer().Data();
}

struct ColourRule {
    const char* Name;
    Bytes Gif;         // read from File when empty
    const char* File;
    Colours Expected[2];
};

class GifFrameColoursTest : public ::testing::TestWithParam<ColourRule> {};

// Every frame without a table of its own shows what the frame palette rules give: the
// global table, else frame 0's, else greys (where the image's palette cannot be worked out).
// A frame built on a painter thread shows the same as one built on the main thread, whichever
// frame is built first.
TEST_P(GifFrameColoursTest, FollowTheFramePaletteRulesOnEveryThread)
{
    const ColourRule& rule = GetParam();
    // A case with no inline bytes reads its GIF from the named test file.
    const Bytes bytes = rule.Gif.empty() ? giforacle::ReadFile(rule.File) : rule.Gif;
    ASSERT_FALSE(bytes.empty()) << rule.File;
    bmtest::DisplayDitherScope display(false);
    for (const bool painterThread : {false, true})
        for (const bool secondFirst : {true, false}) {
            SCOPED_TRACE(std::string(painterThread ? "painter thread" : "main thread") +
                         (secondFirst ? ", frame 1 first" : ", frame 0 first"));
            auto image = bmtest::LoadImage(bytes);
            ASSERT_EQ(image->Frames->Count(), 2);
            // Frame 1 is built first in one pass and frame 0 first in the other, so neither result
            // may depend on which frame was built earlier.
            const int order[2] = {secondFirst ? 1 : 0, secondFirst ? 0 : 1};
            for (const int i : order) {
                TGIFSubImage& frame = *image->Frames->Frame(i);
                TBitmap* bitmap = nullptr;
                if (painterThread) {
                    // The bitmap is built on a separate thread and joined before any check, so the
                    // pointer is set when it is read.
                    std::thread painter([&] { bitmap = frame.RenderedBitmap(); });
                    painter.join();
                } else {
                    bitmap = frame.RenderedBitmap();
                }
                ASSERT_NE(bitmap, nullptr);
                const std::vector<TRGBQuad> shown = bitmap->ColorTable();
                ASSERT_EQ(shown.size(), 256u);

                const TGIFColorMap* table = nullptr;
                switch (rule.Expected[i]) {
                case Colours::OwnTable: table = frame.LocalColorMap.get(); break;
                case Colours::GlobalTable: table = &image->GlobalColorMap(); break;
                case Colours::FrameZerosTable: table = image->Frames->Frame(0)->LocalColorMap.get(); break;
                case Colours::Greys: break;
                }
                // Greys are checked over all 256 entries, a table only over its EntryCount.
                const int count = table ? table->EntryCount : 256;
                ASSERT_GT(count, 0) << "frame " << i << ": the expected table is empty";
                for (int k = 0; k < count; ++k) {
                    const auto at = static_cast<std::size_t>(k);
                    // A table stores red, green, blue, while TRGBQuad holds blue, green, red;
                    // hence the reversed indices.
                    const TRGBQuad expected =
                        table ? TRGBQuad{table->Entries[at * 3 + 2], table->Entries[at * 3 + 1], table->Entries[at * 3], 0}
                              : TRGBQuad{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k),
                                         static_cast<std::uint8_t>(k), 0};
                    EXPECT_EQ(shown[at], expected) << "frame " << i << ", entry " << k;
                }
            }
        }
}

// The order is the frame's own table, then the global table, then frame 0's table, then greys. The
// file-based case expects the same as frame_zeros_without_global.
INSTANTIATE_TEST_SUITE_P(
    Tables, GifFrameColoursTest,
    ::testing::Values(
        ColourRule{"global_only", TwoFrameGif(true, false, false), "", {Colours::GlobalTable, Colours::GlobalTable}},
        ColourRule{"global_before_frame_zero", TwoFrameGif(true, true, false), "", {Colours::OwnTable, Colours::GlobalTable}},
        ColourRule{"own_before_global", TwoFrameGif(true, false, true), "", {Colours::GlobalTable, Colours::OwnTable}},
        ColourRule{"frame_zeros_without_global", TwoFrameGif(false, true, false), "", {Colours::OwnTable, Colours::FrameZerosTable}},
        ColourRule{"own_without_global", TwoFrameGif(false, true, true), "", {Colours::OwnTable, Colours::OwnTable}},
        ColourRule{"greys_where_frame_zero_has_none", TwoFrameGif(false, false, true), "", {Colours::Greys, Colours::OwnTable}},
        ColourRule{"greys_without_any_table", TwoFrameGif(false, false, false), "", {Colours::Greys, Colours::Greys}},
        ColourRule{"wuffs_empty_palette", {}, "tests/data/gif/wuffs-empty-palette.gif", {Colours::OwnTable, Colours::FrameZerosTable}}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- Scaling and tiling -------------------------------------------------------------------------

// A frame of the given bounds in an image whose logical screen is then set to the given size.
std::unique_ptr<TGIFSubImage> FrameOnScreen(TGIFImage& image, int screenWidth, int screenHeight, int left, int top,
                                            int width, int height)
{
    // The frame's bounds are set before the image's logical screen size is changed.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetFrameBounds(static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
    image.FileHeader->SetScreenWidth(static_cast<std::uint16_t>(screenWidth));
    image.FileHeader->SetScreenHeight(static_cast<std::uint16_t>(screenHeight));
    return frame;
}

struct ScaleCase {
    const char* Name;
    int ScreenWidth, ScreenHeight;
    int Left, Top, Width, Height;
    TRect Dest;
    TRect Expected;
};

class GifScaleFrameRectCases : public testing::TestWithParam<ScaleCase> {};

TEST_P(GifScaleFrameRectCases, Scale)
{
    const ScaleCase& c = GetParam();
    TGIFImage image;
    auto frame = FrameOnScreen(image, c.ScreenWidth, c.ScreenHeight, c.Left, c.Top, c.Width, c.Height);
    EXPECT_EQ(frame->ScaleFrameRect(c.Dest), c.Expected);
}

// Frame bounds scale by dest size over screen size, then shift by the dest origin. DoubleSize
// scales by 80/40 = 2: 10 becomes 20 and 30 becomes 60. Shrink scales x by 10/100 and y by 5/50,
// so (10,20)-(40,30) becomes (1,2)-(4,3). Unequal scales x by 2 and y by 0.5: top 5 gives 2.5,
// rounded to 3, and bottom 15 gives 7.5, rounded to 8. A zero screen dimension gives an empty
// rectangle at the dest origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifScaleFrameRectCases,
    testing::Values(
        ScaleCase{"DoubleSize", 40, 40, 10, 10, 20, 20, Rect(0, 0, 80, 80), Rect(20, 20, 60, 60)},
        ScaleCase{"Offset", 40, 40, 10, 10, 20, 20, Rect(5, 7, 85, 87), Rect(25, 27, 65, 67)},
        ScaleCase{"SameSize", 40, 30, 3, 4, 5, 6, Rect(0, 0, 40, 30), Rect(3, 4, 8, 10)},
        // 10/3 = 3.33 rounds down, 20/3 = 6.67 up.
        ScaleCase{"Thirds", 3, 3, 1, 1, 1, 1, Rect(0, 0, 10, 10), Rect(3, 3, 7, 7)},
        // 1 * 3 / 2 = 1.5 and 3 * 3 / 2 = 4.5: halves round away from zero.
        ScaleCase{"Halves", 2, 2, 1, 1, 1, 1, Rect(0, 0, 3, 3), Rect(2, 2, 3, 3)},
        ScaleCase{"Shrink", 100, 50, 10, 20, 30, 10, Rect(0, 0, 10, 5), Rect(1, 2, 4, 3)},
        ScaleCase{"Unequal", 40, 20, 10, 5, 20, 10, Rect(0, 0, 80, 10), Rect(20, 3, 60, 8)},
        ScaleCase{"ZeroWidthScreen", 0, 20, 0, 0, 4, 4, Rect(3, 4, 80, 80), Rect(3, 4, 3, 4)},
        ScaleCase{"ZeroHeightScreen", 20, 0, 0, 0, 4, 4, Rect(3, 4, 80, 80), Rect(3, 4, 3, 4)}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.Name); });

struct TileCase {
    const char* Name;
    int ScreenWidth, ScreenHeight;
    int Left, Top, Width, Height;
    TRect Dest;
    std::vector<TRect> Expected;
};

class GifTileGridCases : public testing::TestWithParam<TileCase> {};

TEST_P(GifTileGridCases, Tiles)
{
    const TileCase& c = GetParam();
    TGIFImage image;
    auto frame = FrameOnScreen(image, c.ScreenWidth, c.ScreenHeight, c.Left, c.Top, c.Width, c.Height);
    EXPECT_EQ(frame->TileGrid(c.Dest), c.Expected);
}

// Columns step by the screen width from the dest left plus the frame's left, and rows step by the
// screen height. Each step is kept while its start lies inside the rectangle. In Grid, columns 100
// and 110 pair with rows 50 and 58, since 58 < 60, so the 58 row reaches 66. In OffsetBeyond the
// left offset 6 is not below the width 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifTileGridCases,
    testing::Values(
        // Columns while the left edge is left of 25; the last one reaches to 26.
        TileCase{"WiderThanScreen", 10, 8, 2, 3, 4, 4, Rect(0, 0, 25, 8),
                 {Bounds(2, 3, 4, 4), Bounds(12, 3, 4, 4), Bounds(22, 3, 4, 4)}},
        // Column by column, each walked downwards.
        TileCase{"Grid", 10, 8, 0, 0, 10, 8, Rect(100, 50, 120, 60),
                 {Bounds(100, 50, 10, 8), Bounds(100, 58, 10, 8), Bounds(110, 50, 10, 8), Bounds(110, 58, 10, 8)}},
        // A frame whose offset lies beyond the rectangle gives no tile.
        TileCase{"OffsetBeyond", 10, 8, 6, 0, 4, 4, Rect(0, 0, 5, 8), {}},
        TileCase{"ZeroScreen", 0, 0, 0, 0, 0, 0, Rect(0, 0, 50, 50), {}}),
    [](const testing::TestParamInfo<TileCase>& info) { return std::string(info.param.Name); });

// ---- Drawing ------------------------------------------------------------------------------------

TEST(GifDrawFrame, ScalesTheFrameToItsPlaceInTheRectangle)
{
    // A 2 x 2 frame at (2,2) on a 4 x 4 screen drawn into an 8 x 8 rectangle at (1,1). At scale 2
    // it covers x and y from 1 + 4 = 5 to 8, with each source pixel covering 2 x 2 target pixels.
    FrameSetup setup;
    setup.ScreenWidth = setup.ScreenHeight = 4;
    setup.Left = setup.Top = 2;
    setup.Width = setup.Height = 2;
    setup.Indices = {1, 2, 2, 1};
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    auto target = bmtest::Target(10, 10, clBlue);
    frame.DrawFrame(target->Canvas(), Rect(1, 1, 9, 9), false, false);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            TColor expected = clBlue;
            // Indices {1, 2, 2, 1} form a checkerboard, so the parity of the source cell picks the
            // colour.
            if (x >= 5 && x < 9 && y >= 5 && y < 9) expected = BuilderColor(((x - 5) / 2 + (y - 5) / 2) % 2 == 0 ? 1 : 2);
            EXPECT_EQ(target->PixelColor(x, y), expected) << x << "," << y;
        }
}

TEST(GifDrawFrame, TiledRepeatsEveryScreenWidthAndTheLastTileReachesBeyond)
{
    FrameSetup setup;
    setup.ScreenWidth = 4;
    setup.ScreenHeight = 2;
    setup.Left = 1;
    setup.Width = 2;
    setup.Height = 2;
    setup.Indices = {1, 2, 2, 1};
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    // The target is wider and taller than the rectangle, so pixels drawn beyond it, and pixels
    // left untouched, both show.
    auto target = bmtest::Target(14, 3, clBlue);
    // Tiles at x = 1, 5 and 9; the last one covers 9 and 10 although the rectangle ends at 10.
    frame.DrawFrame(target->Canvas(), Rect(0, 0, 10, 2), false, true);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 14; ++x) {
            TColor expected = clBlue;
            // Tiles start at x = 1, 5 and 9, a step of 4. (x - 1) % 4 < 2 picks the two frame
            // columns. Row 2 lies outside the 2-row rectangle and stays blue.
            if (y < 2 && x >= 1 && x <= 10 && (x - 1) % 4 < 2) expected = BuilderColor((x - 1) % 4 == y ? 1 : 2);
            EXPECT_EQ(target->PixelColor(x, y), expected) << x << "," << y;
        }
}

TEST(GifDrawFrame, TransparentPixelsKeepTheTargetOnlyWhenAskedTo)
{
    FrameSetup setup;
    setup.ScreenWidth = setup.ScreenHeight = setup.Width = setup.Height = 2;
    // Index 3 sits in two opposite corners and is transparent.
    setup.Indices = {3, 1, 2, 3};
    setup.Transparent = 3;
    for (bool tiled : {false, true}) {
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(std::string(tiled ? "tiled" : "scaled") + (transparent ? ", transparent" : ", opaque"));
            auto image = bmtest::OneFrameImage(setup);
            TGIFSubImage& frame = *image->Frames->Frame(0);
            auto target = bmtest::Target(4, 4, clLime);
            frame.DrawFrame(target->Canvas(), Rect(0, 0, 4, 4), transparent, tiled);
            // An opaque draw shows index 3's own colour. A transparent draw leaves the lime
            // target.
            const TColor hole = transparent ? clLime : BuilderColor(3);
            if (tiled) {
                // Four tiles of 2 x 2 at the frame's natural size.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const int index = setup.Indices[static_cast<std::size_t>((y % 2) * 2 + x % 2)];
                        EXPECT_EQ(target->PixelColor(x, y), index == 3 ? hole : BuilderColor(index)) << x << "," << y;
                    }
            } else {
                // Stretched twice: each frame pixel covers 2 x 2 target pixels.
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        const int index = setup.Indices[static_cast<std::size_t>((y / 2) * 2 + x / 2)];
                        EXPECT_EQ(target->PixelColor(x, y), index == 3 ? hole : BuilderColor(index)) << x << "," << y;
                    }
            }
        }
    }
}

TEST(GifMaskedStretchBlit, KeepsTheDestinationWhereTheMaskIsSet)
{
    auto source = bmtest::Target(2, 1, clRed);
    source->Canvas().SetPixel(1, 0, clBlue);
    // One-bit rows put the first pixel in the high bit, so 0x40 sets the second pixel; the second
    // byte pads the row.
    const std::uint8_t bits[2] = {0x40, 0};  // pixel 1 masked
    TBitmap mask;
    mask.SetHandle(CreateBitmap(2, 1, 1, 1, bits));
    auto target = bmtest::Target(4, 2, clLime);
    // The 2 x 1 source is stretched onto 4 x 2. The red pixel covers x 0-1 on both rows, and the
    // masked blue pixel leaves x 2-3 lime.
    MaskedStretchBlit(target->Canvas(), Rect(0, 0, 4, 2), *source, Rect(0, 0, 2, 1), mask);
    EXPECT_EQ(bmtest::Colors(*target), (std::vector<TColor>{clRed, clRed, clLime, clLime, clRed, clRed, clLime, clLime}));

    TBitmap empty;
    // An empty source bitmap, and likewise an empty mask, raises EOutOfResources instead of
    // drawing.
    EXPECT_EQ(RaisedBy([&] { MaskedStretchBlit(target->Canvas(), Rect(0, 0, 4, 2), empty, Rect(0, 0, 2, 1), mask); }),
              "EOutOfResources: Out of system resources");
    EXPECT_EQ(RaisedBy([&] { MaskedStretchBlit(target->Canvas(), Rect(0, 0, 4, 2), *source, Rect(0, 0, 2, 1), empty); }),
              "EOutOfResources: Out of system resources");
}

// ---- Rendering progress -------------------------------------------------------------------------

std::unique_ptr<TGIFImage> TallImage(int height)
{
    FrameSetup setup;
    // A 3-pixel-wide frame filling its screen, with the height chosen by each test.
    setup.ScreenWidth = setup.Width = 3;
    setup.ScreenHeight = setup.Height = height;
    return bmtest::OneFrameImage(setup);
}

TEST(GifRenderingProgress, StartsRunsEveryThirtyTwoRowsAndEnds)
{
    auto image = TallImage(70);
    TGIFSubImage* frame = image->Frames->Frame(0);
    bmtest::ProgressRecorder progress(*image);
    ASSERT_NE(frame->RenderedBitmap(), nullptr);
    const std::string m = "Rendering...";
    // Running events come before row 0 and then after every 32 rows. 32 * 100 / 70 = 45.7 is
    // reported as 46, and 64 * 100 / 70 = 91.4 as 91. The ending event reports 100.
    const std::vector<bmtest::ProgressEvent> expected{
        {frame, psStarting, 0, false, TRect{}, m},
        {frame, psRunning, 0, false, TRect{}, m},
        {frame, psRunning, 46, false, TRect{}, m},  // 32 of 70 rows
        {frame, psRunning, 91, false, TRect{}, m},  // 64 of 70 rows
        {frame, psEnding, 100, false, TRect{}, m},
    };
    EXPECT_EQ(progress.Events, expected);

    // A built bitmap is not built again.
    progress.Events.clear();
    ASSERT_NE(frame->RenderedBitmap(), nullptr);
    EXPECT_TRUE(progress.Events.empty());
}

TEST(GifRenderingProgress, AModifiedPaletteAsksForARedrawAndReportsAChange)
{
    auto image = TallImage(2);
    TGIFSubImage* frame = image->Frames->Frame(0);
    // A modified palette makes the ending event carry true and raises one change notice.
    image->SetPaletteModified(true);
    bmtest::ProgressRecorder progress(*image);
    bmtest::ChangeCounter changes(*image);
    ASSERT_NE(frame->RenderedBitmap(), nullptr);
    ASSERT_FALSE(progress.Events.empty());
    EXPECT_EQ(progress.Events.back(), (bmtest::ProgressEvent{frame, psEnding, 100, true, TRect{}, "Rendering..."}));
    EXPECT_EQ(changes.Count, 1);
}

TEST(GifRenderingProgress, IsNotReportedFromAnotherThread)
{
    auto image = TallImage(40);
    TGIFSubImage* frame = image->Frames->Frame(0);
    image->SetPaletteModified(true);
    bmtest::ProgressRecorder progress(*image);
    bmtest::ChangeCounter changes(*image);
    TBitmap* built = nullptr;
    // A build on another thread sends no progress and no change notice, even with the palette
    // modified.
    std::thread worker([&] { built = frame->RenderedBitmap(); });
    worker.join();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->Height(), 40);
    EXPECT_TRUE(progress.Events.empty());
    EXPECT_EQ(changes.Count, 0);
}

TEST(GifRenderingProgress, AnAbortLeavesTheFrameWithoutABitmapAndTheNextUseTriesAgain)
{
    auto image = TallImage(70);
    TGIFSubImage* frame = image->Frames->Frame(0);
    bmtest::ProgressRecorder progress(*image);
    // The hook aborts at the first running event past 0%.
    progress.Hook = [](const bmtest::ProgressEvent& e) {
        if (e.Stage == psRunning && e.Percent > 0) Abort();
    };
    TBitmap* bitmap = nullptr;
    // The abort is absorbed: RenderedBitmap returns null without throwing, and the ending event
    // reports 0%.
    EXPECT_NO_THROW(bitmap = frame->RenderedBitmap());
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(frame->CurrentBitmap(), nullptr);
    ASSERT_FALSE(progress.Events.empty());
    EXPECT_EQ(progress.Events.back(), (bmtest::ProgressEvent{frame, psEnding, 0, false, TRect{}, "Rendering..."}));

    // Drawing a cancelled frame raises nothing and draws nothing.
    auto target = bmtest::Target(3, 3, clLime);
    EXPECT_NO_THROW(frame->DrawFrame(target->Canvas(), Rect(0, 0, 3, 3), true, false));
    EXPECT_EQ(target->PixelColor(1, 1), clLime);

    // With the hook removed, the next call builds the full 70-row bitmap.
    progress.Hook = nullptr;
    ASSERT_NE(frame->RenderedBitmap(), nullptr);
    EXPECT_EQ(frame->RenderedBitmap()->Height(), 70);
}

TEST(GifRenderingProgress, OtherErrorsOfAHandlerPassOn)
{
    auto image = TallImage(70);
    TGIFSubImage* frame = image->Frames->Frame(0);
    bmtest::ProgressRecorder progress(*image);
    progress.Hook = [](const bmtest::ProgressEvent& e) {
        // Any exception other than an abort leaves RenderedBitmap, after the ending event has been
        // sent.
        if (e.Stage == psRunning && e.Percent > 0) throw EConvertError("stop here");
    };
    EXPECT_EQ(RaisedBy([&] { frame->RenderedBitmap(); }), "EConvertError: stop here");
    EXPECT_EQ(frame->CurrentBitmap(), nullptr);
    ASSERT_FALSE(progress.Events.empty());
    EXPECT_EQ(progress.Events.back(), (bmtest::ProgressEvent{frame, psEnding, 0, false, TRect{}, "Rendering..."}));
}

TEST(GifRenderingProgress, AFailedBuildStillReportsAModifiedPalette)
{
    auto image = TallImage(70);
    TGIFSubImage* frame = image->Frames->Frame(0);
    image->SetPaletteModified(true);
    bmtest::ChangeCounter changes(*image);
    bmtest::ProgressRecorder progress(*image);
    progress.Hook = [](const bmtest::ProgressEvent& e) {
        // The build fails, yet the ending event still carries the modified-palette flag and one
        // change is counted.
        if (e.Stage == psRunning && e.Percent > 0) throw EConvertError("stop here");
    };
    EXPECT_EQ(RaisedBy([&] { frame->RenderedBitmap(); }), "EConvertError: stop here");
    EXPECT_EQ(progress.Events.back(), (bmtest::ProgressEvent{frame, psEnding, 0, true, TRect{}, "Rendering..."}));
    EXPECT_EQ(changes.Count, 1);
}

}  // namespace

namespace {

TEST(GifFrameBitmapMemory, CountsAgainstTheImagesPixelBudget)
{
    FrameSetup setup;
    setup.Width = setup.ScreenWidth = 6;  // rows of 8 bytes in the bitmap
    setup.Height = setup.ScreenHeight = 5;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    const std::uint64_t pixels = image->PixelBytesInUse();
    // The frame's own pixels take 6 * 5 = 30 index bytes.
    ASSERT_EQ(pixels, 30u);

    ASSERT_NE(frame.RenderedBitmap(), nullptr);
    // The bitmap adds 8 bytes per padded row * 5 rows = 40, and FreeBitmap gives them back.
    EXPECT_EQ(image->PixelBytesInUse(), pixels + 40);
    frame.FreeBitmap();
    EXPECT_EQ(image->PixelBytesInUse(), pixels);

    // No room left for the bitmap: a clear error, no bitmap, nothing kept reserved.
    image->PixelBudget = pixels + 39;
    // A budget one byte short throws EOutOfMemory, keeps no bitmap, and leaves no bytes reserved.
    EXPECT_THROW(frame.RenderedBitmap(), EOutOfMemory);
    EXPECT_EQ(frame.CurrentBitmap(), nullptr);
    EXPECT_EQ(image->PixelBytesInUse(), pixels);
    // A budget of exactly 40 more bytes is enough, so the limit is inclusive.
    image->PixelBudget = pixels + 40;
    EXPECT_NE(frame.RenderedBitmap(), nullptr);
}

}  // namespace
