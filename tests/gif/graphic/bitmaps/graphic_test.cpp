// The GIF graphic as the platform sees it: its palette, size, screen bitmap, conversions,
// still drawing and its registration at start-up.

#include <gtest/gtest.h>

#include <functional>

#include "bitmap_support.h"

namespace {

using bmtest::Bytes;
using bmtest::BuilderColor;
using bmtest::FrameSetup;
using bmtest::GifBuilder;
using bmtest::RaisedBy;

// Clears one option from a set and leaves the others as they are: PaintOption(option) gives that
// option's mask, and the set is ANDed with its complement. For example, Without(options,
// gpDitherAuto) keeps gpDither while making dithering unconditional.
constexpr TGIFPaintOptions Without(TGIFPaintOptions options, TGIFPaintOption option)
{
    return static_cast<TGIFPaintOptions>(options & ~PaintOption(option));
}

// Builds the palette entries that a colour table of `count` BuilderColor colours should turn into,
// in index order, each carrying the same flags. GetPalette's answers from a table are compared
// against BuilderEntries(n, PC_NOCOLLAPSE).
std::vector<TPaletteEntry> BuilderEntries(int count, std::uint8_t flags)
{
    std::vector<TPaletteEntry> entries;
    for (int i = 0; i < count; ++i) {
        const TColor c = BuilderColor(i);
        entries.push_back(TPaletteEntry{GetRValue(c), GetGValue(c), GetBValue(c), flags});
    }
    return entries;
}

// The 216-entry web palette that dithering answers: 6 x 6 x 6 levels with each channel stepping by
// 51 from 0 to 255 and blue changing fastest. So entry 1 is (0, 0, 51), entry 6 is (0, 51, 0) and
// entry 215 is (255, 255, 255), all with flags 0.
std::vector<TPaletteEntry> WebEntries()
{
    std::vector<TPaletteEntry> entries;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back(TPaletteEntry{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                                static_cast<std::uint8_t>(51 * b), 0});
    return entries;
}

// ---- GetPalette ---------------------------------------------------------------------------------

struct PaletteCase {
    // Suffix of the generated test name, so it must be a valid identifier.
    const char* Name;
    FrameSetup Frame;
    bool WithFrame;      // false: a document of the screen and the global table only
    bool Dither;         // gpDitherAuto cleared, so dithering applies
    // Run after the dither setting and before the first GetPalette; null when the case needs no
    // set-up.
    std::function<void(TGIFImage&)> Prepare;
    // Checks the answer of a first and a second call.
    std::function<void(TGIFImage&, HPALETTE, HPALETTE)> Check;
};

// A frame of index 1 at (0, 0) on a 4 x 4 screen with the given colour tables (0: none); a
// width below 4 leaves part of the screen uncovered.
FrameSetup Tables(int globalColors, int localColors, int width = 4)
{
    // The indices fill width * Height pixels, all with index 1. For example, Tables(4, 0, 2) with
    // the default height of 4 gives 8 pixels, each with the second colour.
    FrameSetup setup;
    setup.GlobalColors = globalColors;
    setup.LocalColors = localColors;
    setup.Width = width;
    setup.Indices.assign(static_cast<std::size_t>(width * setup.Height), 1);
    return setup;
}

std::vector<PaletteCase> PaletteCases()
{
    std::vector<PaletteCase> cases;
    // A screen bitmap made before the first GetPalette decides the answer: the image hands back
    // that bitmap's own palette handle, and it does so on both calls.
    cases.push_back({"ScreenBitmapsPaletteFirst", Tables(4, 0, 2), true, false,
                     [](TGIFImage& image) { ASSERT_NE(image.ScreenBitmap(), nullptr); },
                     [](TGIFImage& image, HPALETTE first, HPALETTE second) {
                         ASSERT_NE(image.CurrentScreenBitmap(), nullptr);
                         EXPECT_EQ(first, image.CurrentScreenBitmap()->GetPalette());
                         EXPECT_EQ(second, first);
                     }});
    // A palette given to SetPalette wins over dithering: the one-entry palette comes back instead
    // of the web palette, and the same handle is answered twice.
    cases.push_back({"CachedPaletteNext", Tables(4, 0), true, true,
                     [](TGIFImage& image) { image.SetPalette(bmtest::PaletteOf({{1, 2, 3, 0}})); },
                     [](TGIFImage&, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(bmtest::PaletteEntries(first), (std::vector<TPaletteEntry>{{1, 2, 3, 0}}));
                         EXPECT_EQ(second, first);
                     }});
    // With dithering, the web palette wins over both the global and the local table. It is a
    // handle of the image's own, kept between calls and separate from frame 0's palette.
    cases.push_back({"WebPaletteWhenDithering", Tables(4, 4), true, true, nullptr,
                     [](TGIFImage& image, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(bmtest::PaletteEntries(first), WebEntries());
                         EXPECT_EQ(second, first) << "cached";
                         EXPECT_NE(first, image.Frames->Frame(0)->FramePaletteHandle());
                     }});
    // Dithering needs no colour table at all, whereas the same document without dithering raises
    // (see NoColourTableAnywhereRaisesEveryTime).
    cases.push_back({"WebPaletteWithoutAnyTableWhenDithering", Tables(0, 0), true, true, nullptr,
                     [](TGIFImage&, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(bmtest::PaletteEntries(first), WebEntries());
                         EXPECT_EQ(second, first);
                     }});
    // Without dithering or a screen bitmap, the global table's 4 colours win over frame 0's
    // 8-colour local table, and each colour is marked PC_NOCOLLAPSE.
    cases.push_back({"GlobalTable", Tables(4, 8), true, false, nullptr,
                     [](TGIFImage& image, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(bmtest::PaletteEntries(first), BuilderEntries(4, PC_NOCOLLAPSE));
                         EXPECT_EQ(second, first) << "cached";
                         EXPECT_NE(first, image.Frames->Frame(0)->FramePaletteHandle());
                     }});
    // A document with a global table but no frames still has a palette.
    cases.push_back({"GlobalTableWithoutFrames", Tables(8, 0), false, false, nullptr,
                     [](TGIFImage&, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(bmtest::PaletteEntries(first), BuilderEntries(8, PC_NOCOLLAPSE));
                         EXPECT_EQ(second, first);
                     }});
    // With only a local table, the answer is frame 0's palette handle itself, not a copy kept by
    // the image.
    cases.push_back({"FrameZerosPaletteNotCached", Tables(0, 4), true, false, nullptr,
                     [](TGIFImage& image, HPALETTE first, HPALETTE second) {
                         TGIFSubImage& frame = *image.Frames->Frame(0);
                         EXPECT_EQ(bmtest::PaletteEntries(first), BuilderEntries(4, PC_NOCOLLAPSE));
                         EXPECT_EQ(first, frame.FramePalette());
                         EXPECT_EQ(second, first);
                         // Not kept by the image: when the frame's palette changes, the image
                         // answers the new one.
                         HPALETTE replaced = bmtest::PaletteOf({{7, 7, 7, 0}});
                         frame.ReplaceFramePalette(replaced);
                         EXPECT_EQ(image.GetPalette(), replaced);
                     }});
    // No frames and no global table answers null on both calls without raising. The raising case
    // needs a frame with no table (see the test after this suite).
    cases.push_back({"NoneForAnEmptyDocument", Tables(0, 0), false, false, nullptr,
                     [](TGIFImage&, HPALETTE first, HPALETTE second) {
                         EXPECT_EQ(first, nullptr);
                         EXPECT_EQ(second, nullptr);
                     }});
    return cases;
}

class GifGetPaletteSteps : public testing::TestWithParam<PaletteCase> {};

// Each case builds its document, optionally clears gpDitherAuto, runs Prepare, then calls
// GetPalette twice. Comparing the two calls shows whether the first answer was kept.
TEST_P(GifGetPaletteSteps, Answer)
{
    const PaletteCase& c = GetParam();
    std::unique_ptr<TGIFImage> image;
    if (c.WithFrame) {
        image = bmtest::OneFrameImage(c.Frame);
    } else {
        GifBuilder b;
        // Header, logical screen with its global table, and trailer, with no frame in between.
        b.Header().Screen(c.Frame.ScreenWidth, c.Frame.ScreenHeight, c.Frame.GlobalColors).Trailer();
        image = bmtest::LoadImage(b.Data());
    }
    // Clearing gpDitherAuto makes NeedsDither true whatever the display flag says (see the
    // NeedsDither table). With the option left in place, the answer follows the display.
    if (c.Dither) image->PaintOptions = Without(image->PaintOptions, gpDitherAuto);
    // Guards the case's premise: under a display flag that asks for dithering, the default options
    // would dither too, and the non-dithering cases would get the web palette.
    ASSERT_EQ(image->NeedsDither(), c.Dither);
    if (c.Prepare) c.Prepare(*image);
    HPALETTE first = image->GetPalette();
    HPALETTE second = image->GetPalette();
    c.Check(*image, first, second);
}

INSTANTIATE_TEST_SUITE_P(Steps, GifGetPaletteSteps, testing::ValuesIn(PaletteCases()),
                         [](const testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.Name); });

// A frame with neither a global nor a local table and no dithering raises on every call. Three
// attempts show that one failure does not leave the image in a state that answers something else
// later.
TEST(GifGetPalette, NoColourTableAnywhereRaisesEveryTime)
{
    auto image = bmtest::OneFrameImage(Tables(0, 0));
    ASSERT_FALSE(image->NeedsDither());
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(RaisedBy([&] { image->GetPalette(); }), "GIFException: No global or local color table defined")
            << "attempt " << attempt;
    // The guard was cleared each time: with dithering the same image has the web palette.
    image->PaintOptions = Without(image->PaintOptions, gpDitherAuto);
    // The same image, once dithering applies, answers the web palette instead of raising.
    EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette()), WebEntries());
}

TEST(GifSetPalette, NoPaletteDropsTheCachedOne)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    HPALETTE cached = image->GetPalette();
    // The first colour of the 4-colour table has red 0, so the later 0x77 can only come from
    // rebuilding the palette.
    ASSERT_EQ(bmtest::PaletteEntries(cached)[0].peRed, 0);
    // Colours changed behind the table's back do not reach the cached palette...
    image->GlobalColorMap().Entries[0] = 0x77;
    EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette())[0].peRed, 0);
    // ...until it is dropped.
    image->SetPalette(nullptr);
    EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette())[0].peRed, 0x77);
}

TEST(GifSetPalette, ClearContentDropsTheCachedOne)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    ASSERT_NE(image->GetPalette(), nullptr);
    // ClearContent removes the frames and the kept palette, so GetPalette then answers null as for
    // an empty document.
    image->ClearContent();
    EXPECT_EQ(image->GetPalette(), nullptr);
    EXPECT_TRUE(image->GetEmpty());
}

TEST(GifSetPalette, ANewPaletteDropsAScreenBitmapOfAnotherOne)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0, 2));
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    // Counts the change notifications the image sends from here on.
    bmtest::ChangeCounter changes(*image);
    // Cleared so that the PaletteModified check below can only be set by SetPalette.
    image->SetPaletteModified(false);

    HPALETTE mine = bmtest::PaletteOf({{9, 9, 9, 0}});
    // A different palette drops the screen bitmap, marks the palette modified and reports exactly
    // one change. GetPalette then answers the given handle itself.
    image->SetPalette(mine);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    EXPECT_TRUE(image->PaletteModified());
    EXPECT_EQ(changes.Count, 1);
    EXPECT_EQ(image->GetPalette(), mine);

    // The same palette again: nothing happens. (Making the screen bitmap reports changes of
    // its own, so the count starts afresh after it.)
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    image->SetPaletteModified(false);
    changes.Count = 0;
    // Giving the handle already held is a no-op: the screen bitmap stays, nothing is marked
    // modified and no change is reported.
    image->SetPalette(mine);
    EXPECT_NE(image->CurrentScreenBitmap(), nullptr);
    EXPECT_FALSE(image->PaletteModified());
    EXPECT_EQ(changes.Count, 0);
}

// GetPalette answers the screen bitmap's palette, or frame 0's, without giving it away. Given
// back to SetPalette it changes nothing on show, and each holder frees only its own palette
// (a handle kept twice, or kept after its holder freed it, is what the sanitizer run finds).
TEST(GifSetPalette, ThePaletteGetPaletteAnsweredGivenBackChangesNothing)
{
    // Screen says whether a screen bitmap is made first, because that bitmap's palette is what
    // GetPalette answers. Without one, a local-only table makes GetPalette answer frame 0's
    // palette.
    struct Case {
        const char* Name;
        FrameSetup Frame;
        bool Screen;
    };
    // The cases are a global table with a screen bitmap, a local table alone, and a local table
    // under a screen bitmap.
    const Case cases[] = {{"screen bitmap's", Tables(4, 0, 2), true},
                          {"frame 0's", Tables(0, 4), false},
                          {"screen bitmap's over frame 0's", Tables(0, 4, 2), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = bmtest::OneFrameImage(c.Frame);
        TBitmap* screen = c.Screen ? image->ScreenBitmap() : nullptr;
        if (c.Screen) {
            ASSERT_NE(screen, nullptr);
        }
        image->SetPaletteModified(false);
        bmtest::ChangeCounter changes(*image);
        HPALETTE given = image->GetPalette();
        const std::vector<TPaletteEntry> entries = bmtest::PaletteEntries(given);
        ASSERT_EQ(entries, BuilderEntries(4, PC_NOCOLLAPSE));

        // Handing back the handle GetPalette gave must keep the same screen bitmap object, leave
        // PaletteModified clear and report no change.
        image->SetPalette(given);
        EXPECT_EQ(image->CurrentScreenBitmap(), screen);
        EXPECT_FALSE(image->PaletteModified());
        EXPECT_EQ(changes.Count, 0);
        EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette()), entries);
        if (screen) {
            EXPECT_EQ(bmtest::PaletteEntries(screen->GetPalette()), entries);
        }
        // Frame 0 still shows its colours (a bitmap of its own has a table of 256 entries).
        std::vector<TPaletteEntry> frames = bmtest::PaletteEntries(image->Frames->Frame(0)->FramePaletteHandle());
        ASSERT_GE(frames.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ((TColor{RGBColor(frames[i].peRed, frames[i].peGreen, frames[i].peBlue)}), BuilderColor(static_cast<int>(i)));

        // Each holder lets its palette go; the image's own stays until it goes too.
        image->DropScreenBitmap();
        image->Frames->Frame(0)->ReplaceFramePalette(nullptr);
        EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette()), entries);
        auto target = bmtest::Target(4, 4, clBlack);
        image->Draw(target->Canvas(), Rect(0, 0, 4, 4));
        EXPECT_EQ(target->PixelColor(0, 0), BuilderColor(1));
        // Empties the image before it goes out of scope.
        image->ClearContent();
    }
}

TEST(GifGlobalColorTable, AssignDropsTheImagesPalette)
{
    // Run with and without a screen bitmap, because only its presence decides whether the new
    // table reports changes (2 with one, none without).
    for (bool withScreen : {false, true}) {
        SCOPED_TRACE(withScreen ? "with a screen bitmap" : "without a screen bitmap");
        auto image = bmtest::OneFrameImage(Tables(4, 0, 2));
        ASSERT_EQ(bmtest::PaletteEntries(image->GetPalette()), BuilderEntries(4, PC_NOCOLLAPSE));
        if (withScreen) {
            ASSERT_NE(image->ScreenBitmap(), nullptr);
        }
        bmtest::ChangeCounter changes(*image);

        // A 2-colour map holds its colours as consecutive red, green and blue bytes: (0x11, 0x22,
        // 0x33) and (0x44, 0x55, 0x66), with the byte vector padded with zeros to 48.
        TGIFGlobalColorMap colors(nullptr);
        colors.ReserveEntries(2);
        colors.EntryCount = 2;
        colors.Entries = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        colors.Entries.resize(48, 0);
        image->GlobalColorMap().Assign(colors);

        EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
        // The screen bitmap went, and with it frame 0's bitmap, which showed the old colours.
        EXPECT_EQ(image->Frames->Frame(0)->CurrentBitmap(), nullptr);
        EXPECT_EQ(changes.Count, withScreen ? 2 : 0);
        ASSERT_NE(image->Frames->Frame(0)->RenderedBitmap(), nullptr);
        // The rebuilt frame bitmap uses the new colours. Its table holds blue, green, red and
        // reserved, so colour 1 (0x44, 0x55, 0x66) appears as {0x66, 0x55, 0x44, 0}.
        EXPECT_EQ(image->Frames->Frame(0)->RenderedBitmap()->ColorTable()[1], (TRGBQuad{0x66, 0x55, 0x44, 0}));
        // The image's palette is rebuilt from the new table and now has exactly its 2 colours.
        EXPECT_EQ(bmtest::PaletteEntries(image->GetPalette()),
                  (std::vector<TPaletteEntry>{{0x11, 0x22, 0x33, PC_NOCOLLAPSE}, {0x44, 0x55, 0x66, PC_NOCOLLAPSE}}));
    }
}

// ---- NeedsDither --------------------------------------------------------------------------------

struct DitherCase {
    // Display is the display flag held for the test, Dither and Auto say whether gpDither and
    // gpDitherAuto are set, and Expected is NeedsDither's answer. The table amounts to Dither &&
    // (!Auto || Display).
    bool Display, Dither, Auto, Expected;
};

class GifNeedsDitherTable : public testing::TestWithParam<DitherCase> {};

TEST_P(GifNeedsDitherTable, Answer)
{
    const DitherCase& c = GetParam();
    // Holds the display's dithering flag at c.Display for this test's scope.
    bmtest::DisplayDitherScope display(c.Display);
    TGIFImage image;
    TGIFPaintOptions options = image.PaintOptions;
    // Each of the two options is set or cleared explicitly, so the defaults cannot leak into the
    // case.
    options = c.Dither ? static_cast<TGIFPaintOptions>(options | PaintOption(gpDither)) : Without(options, gpDither);
    options = c.Auto ? static_cast<TGIFPaintOptions>(options | PaintOption(gpDitherAuto)) : Without(options, gpDitherAuto);
    image.PaintOptions = options;
    EXPECT_EQ(image.NeedsDither(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, GifNeedsDitherTable,
                         testing::Values(DitherCase{false, false, false, false}, DitherCase{false, false, true, false},
                                         DitherCase{false, true, false, true}, DitherCase{false, true, true, false},
                                         DitherCase{true, false, false, false}, DitherCase{true, false, true, false},
                                         DitherCase{true, true, false, true}, DitherCase{true, true, true, true}),
                         [](const testing::TestParamInfo<DitherCase>& info) {
                             const DitherCase& c = info.param;
                             // For example, {false, true, true, false} is named
                             // "ColourDisplay_Dither_Auto".
                             return std::string(c.Display ? "PaletteDisplay" : "ColourDisplay") + (c.Dither ? "_Dither" : "_NoDither") +
                                    (c.Auto ? "_Auto" : "_Always");
                         });

TEST(GifNeedsDither, DefaultsDitherOnlyOnAPaletteDisplay)
{
    // A new image takes the defaults as they are. Its NeedsDither then follows the display flag,
    // which under the table above means the defaults carry both gpDither and gpDitherAuto.
    EXPECT_EQ(DefaultPaintOptions, 0x068F);
    for (bool display : {false, true}) {
        bmtest::DisplayDitherScope scope(display);
        TGIFImage image;
        EXPECT_EQ(image.PaintOptions, 0x068F);
        EXPECT_EQ(image.NeedsDither(), display);
    }
}

// ---- Size ---------------------------------------------------------------------------------------

struct SizeCase {
    const char* Name;
    bool Width;
    int Value;
    const char* Error;  // "" when the value is taken
    int Changes;
};

class GifSetSize : public testing::TestWithParam<SizeCase> {};

TEST_P(GifSetSize, ChecksTheFramesEdge)
{
    // Screen 10 x 8; the frame's right edge is 3 + 5 = 8, its bottom edge 2 + 4 = 6.
    const SizeCase& c = GetParam();
    FrameSetup setup;
    setup.ScreenWidth = 10;
    setup.ScreenHeight = 8;
    setup.Left = 3;
    setup.Top = 2;
    setup.Width = 5;
    setup.Height = 4;
    auto image = bmtest::OneFrameImage(setup);
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    bmtest::ChangeCounter changes(*image);
    // The dimension under test before the call, which a refused value must leave in place.
    const int before = c.Width ? image->Width() : image->Height();
    // RaisedBy answers the raised exception as "Class: message", or an empty string when nothing
    // was raised.
    const std::string raised = RaisedBy([&] { c.Width ? image->SetWidth(c.Value) : image->SetHeight(c.Value); });
    EXPECT_EQ(raised, c.Error);
    EXPECT_EQ(changes.Count, c.Changes);
    const int after = c.Width ? image->Width() : image->Height();
    // An accepted value is taken as given; a refused one changes nothing.
    EXPECT_EQ(after, raised.empty() ? c.Value : before);
    // A new size drops the screen bitmap; the other dimension is untouched.
    EXPECT_EQ(image->CurrentScreenBitmap() == nullptr, c.Changes > 0);
    // The other dimension keeps the screen's 10 x 8 size.
    EXPECT_EQ(c.Width ? image->Height() : image->Width(), c.Width ? 8 : 10);
}

// Equal values change nothing and report nothing. The frame's edges (8 wide, 6 high) are the
// smallest sizes accepted, and one below raises. Values run up to 65535, while 65536 and 70000 are
// refused. -1 also lies below the edge but reports "Invalid image dimensions", so the range check
// comes before the frame check.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifSetSize,
    testing::Values(SizeCase{"SameWidth", true, 10, "", 0}, SizeCase{"SameHeight", false, 8, "", 0},
                    SizeCase{"WidthAtTheEdge", true, 8, "", 1}, SizeCase{"HeightAtTheEdge", false, 6, "", 1},
                    SizeCase{"WidthBelowTheEdge", true, 7, "GIFException: Image width too small for contained frames", 0},
                    SizeCase{"HeightBelowTheEdge", false, 5, "GIFException: Image height too small for contained frames", 0},
                    SizeCase{"WiderWidth", true, 300, "", 1}, SizeCase{"WidestWidth", true, 65535, "", 1},
                    SizeCase{"NegativeWidth", true, -1, "GIFException: Invalid image dimensions", 0},
                    SizeCase{"WidthBeyond16Bits", true, 70000, "GIFException: Invalid image dimensions", 0},
                    SizeCase{"HeightBeyond16Bits", false, 65536, "GIFException: Invalid image dimensions", 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.Name); });

// With no frames there is no edge to respect, so any size down to 0 is taken, in either order.
TEST(GifSetSize, AnEmptyImageTakesAnySizeDownToZero)
{
    TGIFImage image;
    image.SetWidth(12);
    image.SetHeight(0);
    EXPECT_EQ(image.Width(), 12);
    EXPECT_EQ(image.Height(), 0);
    image.SetWidth(0);
    EXPECT_EQ(image.Width(), 0);
}

// Growing the screen changes the size without any change report while no screen bitmap exists.
// Once one exists, each grow drops it and reports exactly one change, and the next ScreenBitmap is
// made at the new size.
TEST(GifGrowScreen, DropsAScreenBitmapOnlyWhenThereIsOne)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    bmtest::ChangeCounter changes(*image);
    image->GrowScreenWidth(20);
    image->GrowScreenHeight(30);
    EXPECT_EQ(image->Width(), 20);
    EXPECT_EQ(image->Height(), 30);
    EXPECT_EQ(changes.Count, 0);

    // Making the screen bitmap reports changes of its own: count afresh after it.
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    EXPECT_EQ(image->CurrentScreenBitmap()->Width(), 20);
    changes.Count = 0;
    image->GrowScreenWidth(25);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 1);
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    changes.Count = 0;
    image->GrowScreenHeight(35);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 1);
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    EXPECT_EQ(image->CurrentScreenBitmap()->Width(), 25);
    EXPECT_EQ(image->CurrentScreenBitmap()->Height(), 35);
}

// ---- Screen bitmap ------------------------------------------------------------------------------

TEST(GifScreenBitmap, AFrameOfTheScreensSizeIsCopiedWithItsPalette)
{
    // The frame covers the whole 3 x 2 screen with an 8-colour local table, and index 7 is marked
    // transparent.
    FrameSetup setup;
    setup.ScreenWidth = setup.Width = 3;
    setup.ScreenHeight = setup.Height = 2;
    setup.LocalColors = 8;
    setup.Indices = {0, 1, 2, 5, 6, 7};
    setup.Transparent = 7;
    auto image = bmtest::OneFrameImage(setup);
    TGIFSubImage& frame = *image->Frames->Frame(0);
    TBitmap* screen = image->ScreenBitmap();
    ASSERT_NE(screen, nullptr);
    // Making the screen bitmap also built frame 0's own bitmap, but the screen bitmap is a
    // separate 8-bit copy of it.
    TBitmap* own = frame.CurrentBitmap();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(screen, own);
    EXPECT_EQ(screen->PixelFormat(), pf8bit);
    ASSERT_EQ(screen->Width(), 3);
    ASSERT_EQ(screen->Height(), 2);
    // The copy keeps the frame's pixel indices byte for byte, and it keeps the same colour table
    // and palette entries.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(screen->ScanLine(y)[x], own->ScanLine(y)[x]);
    EXPECT_EQ(screen->ColorTable(), own->ColorTable());
    EXPECT_EQ(bmtest::PaletteEntries(screen->GetPalette()), bmtest::PaletteEntries(own->GetPalette()));
    EXPECT_EQ(bmtest::PaletteEntries(screen->GetPalette())[5].peRed, GetRValue(BuilderColor(5)));
    // The transparent pixel is copied as it is.
    EXPECT_EQ(screen->PixelColor(2, 1), BuilderColor(7));
    // Kept until dropped.
    EXPECT_EQ(image->ScreenBitmap(), screen);
}

// A 3 x 2 frame at (2, 1) on a 6 x 5 screen, with index 3 transparent.
TEST(GifScreenBitmap, ASmallerFrameIsDrawnOpaqueAtItsPlace)
{
    FrameSetup setup;
    setup.ScreenWidth = 6;
    setup.ScreenHeight = 5;
    setup.Left = 2;
    setup.Top = 1;
    setup.Width = 3;
    setup.Height = 2;
    setup.Indices = {3, 1, 2, 2, 1, 3};
    setup.Transparent = 3;
    auto image = bmtest::OneFrameImage(setup);
    TBitmap* screen = image->ScreenBitmap();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->Width(), 6);
    ASSERT_EQ(screen->Height(), 5);
    // Every frame pixel lands at (2 + x, 1 + y) with its own colour. That includes the transparent
    // index 3, so (2, 1) shows colour 3.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(screen->PixelColor(2 + x, 1 + y), BuilderColor(setup.Indices[static_cast<std::size_t>(y * 3 + x)]))
                << x << "," << y;
    // It carries a copy of the image's palette.
    EXPECT_EQ(bmtest::PaletteEntries(screen->GetPalette()), BuilderEntries(4, PC_NOCOLLAPSE));
    EXPECT_EQ(image->GetPalette(), screen->GetPalette());
}

// Neither a default-constructed image nor a loaded document with a screen and no frames has a
// screen bitmap.
TEST(GifScreenBitmap, AnEmptyImageHasNone)
{
    TGIFImage image;
    EXPECT_EQ(image.ScreenBitmap(), nullptr);
    GifBuilder b;
    b.Header().Screen(5, 5, 4).Trailer();
    auto frameless = bmtest::LoadImage(b.Data());
    EXPECT_TRUE(frameless->GetEmpty());
    EXPECT_EQ(frameless->ScreenBitmap(), nullptr);
}

// Drawing on the screen bitmap's canvas counts as a change of the image: one pixel set reports one
// change.
TEST(GifScreenBitmap, ItsChangesAreTheImagesChanges)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    TBitmap* screen = image->ScreenBitmap();
    ASSERT_NE(screen, nullptr);
    bmtest::ChangeCounter changes(*image);
    screen->Canvas().SetPixel(0, 0, clRed);
    EXPECT_EQ(changes.Count, 1);
}

TEST(GifScreenBitmap, WithoutAnyColourTableItStillWorks)
{
    // A 4 x 4 frame with no colour table on a 6-wide screen, so screen columns 4 and 5 lie outside
    // it.
    FrameSetup setup = Tables(0, 0);
    setup.ScreenWidth = 6;
    setup.Indices = {0, 9, 200, 255, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13};
    auto image = bmtest::OneFrameImage(setup);
    // GetPalette raises here, yet making the screen bitmap does not. Each index v shows as the
    // grey RGB(v, v, v), so index 9 gives (9, 9, 9) and index 255 gives white.
    EXPECT_EQ(RaisedBy([&] { image->GetPalette(); }), "GIFException: No global or local color table defined");
    TBitmap* screen = nullptr;
    EXPECT_NO_THROW(screen = image->ScreenBitmap());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->PixelColor(1, 0), RGBColor(9, 9, 9));
    EXPECT_EQ(screen->PixelColor(3, 0), RGBColor(255, 255, 255));

    // Once frame 0 has its bitmap, the image answers that bitmap's grey palette.
    const std::vector<TPaletteEntry> greys = bmtest::PaletteEntries(image->GetPalette());
    ASSERT_EQ(greys.size(), 256u);
    EXPECT_EQ(greys[200], (TPaletteEntry{200, 200, 200, 0}));

    // Drawing shows index 200 at (2, 0) as grey 200. Column 5 lies outside the 4-wide frame, so
    // the blue canvas is left there.
    auto target = bmtest::Target(6, 4, clBlue);
    EXPECT_NO_THROW(image->Draw(target->Canvas(), Rect(0, 0, 6, 4)));
    EXPECT_EQ(target->PixelColor(2, 0), RGBColor(200, 200, 200));
    EXPECT_EQ(target->PixelColor(5, 0), clBlue);
}

// EnsureScreenBitmap makes a bitmap of the screen's size carrying the global table's palette, but
// draws nothing into it and does not build the frame. Later calls, and ScreenBitmap, answer that
// same object.
TEST(GifEnsureScreenBitmap, MakesAnEmptyScreenSizedBitmapOnce)
{
    FrameSetup setup;
    setup.ScreenWidth = 7;
    setup.ScreenHeight = 5;
    setup.Width = setup.Height = 2;
    auto image = bmtest::OneFrameImage(setup);
    TBitmap& made = image->EnsureScreenBitmap();
    EXPECT_EQ(made.Width(), 7);
    EXPECT_EQ(made.Height(), 5);
    EXPECT_EQ(bmtest::PaletteEntries(made.GetPalette()), BuilderEntries(4, PC_NOCOLLAPSE));
    // Nothing drawn: the frame was not even built.
    EXPECT_EQ(image->Frames->Frame(0)->CurrentBitmap(), nullptr);
    EXPECT_NE(made.PixelColor(0, 0), BuilderColor(1));
    EXPECT_EQ(&image->EnsureScreenBitmap(), &made);
    EXPECT_EQ(image->ScreenBitmap(), &made);
    EXPECT_EQ(image->CurrentScreenBitmap(), &made);

    // After it is dropped, ScreenBitmap makes a new one and draws frame 0 into it, so frame pixel
    // (1, 1) shows index 1's colour.
    image->DropScreenBitmap();
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    // The reader draws frame 0 into a new one.
    TBitmap* drawn = image->ScreenBitmap();
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->PixelColor(1, 1), BuilderColor(1));
}

TEST(GifAssignTo, ABitmapGetsTheScreenBitmap)
{
    FrameSetup setup;
    setup.ScreenWidth = 5;
    setup.ScreenHeight = 4;
    setup.Left = 1;
    setup.Top = 1;
    setup.Width = setup.Height = 2;
    setup.Indices = {1, 2, 3, 1};
    auto image = bmtest::OneFrameImage(setup);
    // Both routes make the image's screen bitmap and copy its pixels into the caller's bitmap,
    // which stays a separate object.
    for (bool throughAssign : {false, true}) {
        SCOPED_TRACE(throughAssign ? "TBitmap::Assign" : "AssignTo");
        TBitmap bitmap;
        if (throughAssign) bitmap.Assign(image.get());
        else image->AssignTo(&bitmap);
        TBitmap* screen = image->CurrentScreenBitmap();
        ASSERT_NE(screen, nullptr);
        EXPECT_NE(&bitmap, screen);
        ASSERT_EQ(bitmap.Width(), 5);
        ASSERT_EQ(bitmap.Height(), 4);
        EXPECT_EQ(bmtest::Colors(bitmap), bmtest::Colors(*screen));
        // The frame sits at (1, 1), so screen pixel (2, 1) is frame pixel (1, 0), index 2, and
        // screen pixel (1, 2) is frame pixel (0, 1), index 3.
        EXPECT_EQ(bitmap.PixelColor(2, 1), BuilderColor(2));
        EXPECT_EQ(bitmap.PixelColor(1, 2), BuilderColor(3));
    }
}

TEST(GifAssignTo, OtherDestinationsAreRefused)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    TIcon icon;
    // Any destination other than a bitmap raises EConvertError naming both classes, even another
    // TGIFImage.
    EXPECT_EQ(RaisedBy([&] { image->AssignTo(&icon); }), "EConvertError: Cannot assign a TGIFImage to a TIcon");
    TGIFImage other;
    EXPECT_EQ(RaisedBy([&] { image->AssignTo(&other); }), "EConvertError: Cannot assign a TGIFImage to a TGIFImage");
    TStringList strings;
    EXPECT_EQ(RaisedBy([&] { image->AssignTo(&strings); }), "EConvertError: Cannot assign a TGIFImage to a TStringList");
}

TEST(GifAdd, AppendsAFrameDropsTheScreenBitmapAndReportsTheChange)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    bmtest::ChangeCounter changes(*image);
    // Add takes the frame over and answers its new index, 1, after the loaded frame 0. It drops
    // the screen bitmap and reports one change.
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    TGIFSubImage* added = frame.get();
    EXPECT_EQ(image->Add(std::move(frame)), 1);
    EXPECT_EQ(image->Frames->Count(), 2);
    EXPECT_EQ(image->Frames->Frame(1), added);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 1);

    // As a plain object the frame is taken over as well.
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    changes.Count = 0;
    auto* loose = new TGIFSubImage(image.get());
    // The TObject* form does the same for a frame given as a plain pointer, which then belongs to
    // the image as index 2.
    EXPECT_EQ(image->Add(static_cast<TObject*>(loose)), 2);
    EXPECT_EQ(image->Frames->Frame(2), loose);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 1);
}

TEST(GifAdd, RefusesWhatIsNoFrame)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    ASSERT_NE(image->ScreenBitmap(), nullptr);
    bmtest::ChangeCounter changes(*image);
    TBitmap bitmap;
    // A bitmap or another image is refused with an EConvertError that names TGIFSubImage as the
    // destination. A string list or null gets a GIFException instead.
    EXPECT_EQ(RaisedBy([&] { image->Add(&bitmap); }), "EConvertError: Cannot assign a TBitmap to a TGIFSubImage");
    TGIFImage other;
    EXPECT_EQ(RaisedBy([&] { image->Add(&other); }), "EConvertError: Cannot assign a TGIFImage to a TGIFSubImage");
    TStringList strings;
    EXPECT_EQ(RaisedBy([&] { image->Add(&strings); }), "GIFException: Object type not supported for operation");
    EXPECT_EQ(RaisedBy([&] { image->Add(static_cast<TObject*>(nullptr)); }),
              "GIFException: Object type not supported for operation");
    // A refused Add leaves the frames, the screen bitmap and the change count as they were.
    EXPECT_EQ(image->Frames->Count(), 1);
    EXPECT_NE(image->CurrentScreenBitmap(), nullptr);
    EXPECT_EQ(changes.Count, 0);
}

TEST(GifEquals, OnlyItself)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    auto same = bmtest::OneFrameImage(Tables(4, 0));
    // Equality is identity: an image with the same content, or null, is not equal.
    EXPECT_TRUE(image->Equals(image.get()));
    EXPECT_FALSE(image->Equals(same.get()));
    EXPECT_FALSE(image->Equals(nullptr));
}

TEST(GifLists, AnIndexOutOfBoundsIsAGIFError)
{
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    // With one frame, -1, 1 and 5 are all out of bounds, and the message carries the index that
    // was asked for.
    for (int index : {-1, 1, 5})
        EXPECT_EQ(RaisedBy([&] { image->Frames->Item(index); }),
                  Format("GIFException: List index out of bounds (%d)", index));
    // Delete checks its index the same way and removes nothing when it fails.
    EXPECT_EQ(RaisedBy([&] { image->Frames->Delete(1); }), "GIFException: List index out of bounds (1)");
    EXPECT_EQ(image->Frames->Count(), 1);
}

// ---- Drawing a still image ----------------------------------------------------------------------

// Two full-screen frames: frame 0 all index 1, frame 1 all index 2.
std::unique_ptr<TGIFImage> TwoFrames()
{
    // A 3 x 2 screen with a 4-colour global table. Each frame's 6 pixels are all the same index,
    // so frame n shows BuilderColor(n + 1).
    GifBuilder b;
    b.Header().Screen(3, 2, 4);
    b.Frame(0, 0, 3, 2, Bytes(6, 1)).Frame(0, 0, 3, 2, Bytes(6, 2)).Trailer();
    return bmtest::LoadImage(b.Data());
}

struct StillCase {
    // StillFrame is the index set on the image; Shown is the frame expected on the canvas.
    int StillFrame;
    int Shown;
};

class GifDrawStill : public testing::TestWithParam<StillCase> {};

TEST_P(GifDrawStill, ShowsTheStillFrameWhenItExists)
{
    const StillCase& c = GetParam();
    auto image = TwoFrames();
    // Clearing gpAnimation makes Draw paint one frame directly rather than starting an animation.
    image->PaintOptions = Without(image->PaintOptions, gpAnimation);
    image->StillFrame = c.StillFrame;
    auto target = bmtest::Target(3, 2, clBlue);
    image->Draw(target->Canvas(), Rect(0, 0, 3, 2));
    EXPECT_EQ(bmtest::Colors(*target), std::vector<TColor>(6, BuilderColor(c.Shown + 1)));
    // Drawn directly: no painter, no screen bitmap.
    EXPECT_EQ(image->CanvasPainter, nullptr);
    // LockList must be paired with UnlockList, or the painter list stays locked for the rest of
    // the run.
    EXPECT_TRUE(image->PainterList.LockList().empty());
    image->PainterList.UnlockList();
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
}

// Only the index of an existing frame is shown. -1, -5, 2 and 1000 all fall back to frame 0.
INSTANTIATE_TEST_SUITE_P(Frames, GifDrawStill,
                         testing::Values(StillCase{-1, 0}, StillCase{0, 0}, StillCase{1, 1}, StillCase{2, 0},
                                         StillCase{-5, 0}, StillCase{1000, 0}),
                         [](const testing::TestParamInfo<StillCase>& info) {
                             const int still = info.param.StillFrame;
                             // For example, {-5, 0} is named "Minus5_Shows0".
                             return (still < 0 ? "Minus" + std::to_string(-still) : std::to_string(still)) + "_Shows" +
                                    std::to_string(info.param.Shown);
                         });

TEST(GifDrawStill, AOneFrameImageIsStillEvenWithAnimation)
{
    FrameSetup setup;
    setup.Indices = Bytes(16, 2);
    auto image = bmtest::OneFrameImage(setup);
    // gpAnimation is set, yet with a single frame Draw still paints directly. Out-of-range
    // StillFrame 3 falls back to frame 0, and the 4 x 4 frame fills all 64 pixels of the 8 x 8
    // rectangle.
    ASSERT_TRUE(image->PaintOptions & PaintOption(gpAnimation));
    image->StillFrame = 3;
    auto target = bmtest::Target(8, 8, clBlue);
    image->Draw(target->Canvas(), Rect(0, 0, 8, 8));
    EXPECT_EQ(bmtest::Colors(*target), std::vector<TColor>(64, BuilderColor(2)));
    EXPECT_EQ(image->CanvasPainter, nullptr);
    EXPECT_EQ(image->CurrentScreenBitmap(), nullptr);
}

TEST(GifDrawStill, TransparentPixelsShowTheCanvasUnlessTransparencyIsOff)
{
    FrameSetup setup;
    setup.ScreenWidth = setup.Width = 3;
    setup.ScreenHeight = setup.Height = 2;
    // Index 2, the transparent one, sits at (1, 0), (0, 1) and (1, 1).
    setup.Indices = {0, 2, 1, 2, 2, 0};
    setup.Transparent = 2;
    for (bool transparency : {true, false}) {
        SCOPED_TRACE(transparency ? "gpTransparency" : "opaque");
        auto image = bmtest::OneFrameImage(setup);
        if (!transparency) image->PaintOptions = Without(image->PaintOptions, gpTransparency);
        auto target = bmtest::Target(3, 2, clLime);
        image->Draw(target->Canvas(), Rect(0, 0, 3, 2));
        std::vector<TColor> expected;
        for (std::uint8_t index : setup.Indices)
            expected.push_back(index == 2 && transparency ? clLime : BuilderColor(index));
        EXPECT_EQ(bmtest::Colors(*target), expected);
    }
}

TEST(GifDrawStill, TiledRepeatsTheScreenOverTheRectangle)
{
    FrameSetup setup;
    setup.ScreenWidth = 3;
    setup.ScreenHeight = 2;
    setup.Left = 1;
    setup.Width = 2;
    setup.Height = 1;
    setup.Indices = {1, 2};
    auto image = bmtest::OneFrameImage(setup);
    // gpTiled repeats the 3 x 2 screen across the rectangle, with the 2 x 1 frame at x = 1 in each
    // tile.
    image->PaintOptions = static_cast<TGIFPaintOptions>(image->PaintOptions | PaintOption(gpTiled));
    auto target = bmtest::Target(9, 4, clBlue);
    // Rectangle (0, 0)-(7, 3): tiles start at x = 1 and 4 (7 is not left of 7), and at y = 0
    // and 2.
    image->Draw(target->Canvas(), Rect(0, 0, 7, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) {
            TColor expected = clBlue;
            // Columns 0, 3 and 6 and row 1 fall on parts of the screen that no frame covers, so
            // they keep the blue canvas, as do row 3 and columns 7 and 8.
            if ((y == 0 || y == 2) && (x == 1 || x == 4)) expected = BuilderColor(1);
            if ((y == 0 || y == 2) && (x == 2 || x == 5)) expected = BuilderColor(2);
            EXPECT_EQ(target->PixelColor(x, y), expected) << x << "," << y;
        }
}

TEST(GifDrawStill, AnEmptyImageDrawsNothing)
{
    TGIFImage image;
    image.SetWidth(4);
    image.SetHeight(4);
    auto target = bmtest::Target(4, 4, clLime);
    // An image with a size but no frames leaves the canvas untouched.
    image.Draw(target->Canvas(), Rect(0, 0, 4, 4));
    EXPECT_EQ(bmtest::Colors(*target), std::vector<TColor>(16, clLime));
}

// ---- Registration -------------------------------------------------------------------------------

// Restores the picture registry, the display depth and the dithering flag after a test.
class GifRegistrationTest : public testing::Test {
protected:
    // Puts back the picture registry and the display state that a test may have changed through
    // start-up.
    void TearDown() override
    {
        TPicture::ResetRegistry();
        SetScreenColorDepth(FDepth);
        DisplayNeedsDither = FDither;
    }

    // Collects the registered file formats whose extension is "gif". Exactly one is expected after
    // start-up and none after shutdown.
    static std::vector<TPicture::FileFormat> GifEntries()
    {
        std::vector<TPicture::FileFormat> found;
        for (const TPicture::FileFormat& f : TPicture::FileFormats())
            if (f.Extension == "gif") found.push_back(f);
        return found;
    }

private:
    // Taken when the fixture is built, before the test body changes the depth or the flag.
    int FDepth = ScreenColorDepth();
    bool FDither = DisplayNeedsDither;
};

TEST_F(GifRegistrationTest, StartUpRegistersTheGraphicAndItsClipboardFormat)
{
    // Starts from the platform's own entries, so the count after start-up shows exactly one added
    // entry.
    TPicture::ResetRegistry();
    const std::size_t platformEntries = TPicture::FileFormats().size();
    InitializeGIFImageUnit();
    const std::vector<TPicture::FileFormat> gif = GifEntries();
    ASSERT_EQ(gif.size(), 1u);
    EXPECT_EQ(gif[0].Description, "GIF Image");
    EXPECT_EQ(gif[0].GraphicClass.Name, "TGIFImage");
    EXPECT_EQ(TPicture::FileFormats().size(), platformEntries + 1);
    ASSERT_TRUE(gif[0].GraphicClass.Create);
    // The entry's factory makes a TGIFImage, which the picture uses to load GIF files.
    std::unique_ptr<TGraphic> made = gif[0].GraphicClass.Create();
    EXPECT_NE(dynamic_cast<TGIFImage*>(made.get()), nullptr);

    EXPECT_NE(CF_GIF, 0u);
    // CF_GIF is the clipboard format registered under "GIF Image", and pictures accept it after
    // start-up.
    EXPECT_EQ(CF_GIF, RegisterClipboardFormat("GIF Image"));
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_GIF));

    // Shutdown removes the gif entry and the clipboard support, leaving the platform's entry count
    // as it was.
    FinalizeGIFImageUnit();
    EXPECT_TRUE(GifEntries().empty());
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(CF_GIF));
    EXPECT_EQ(TPicture::FileFormats().size(), platformEntries);
    // The extension registries come back on their next use.
    auto image = bmtest::OneFrameImage(Tables(4, 0));
    // A GIF still loads through the image class directly after shutdown.
    EXPECT_EQ(image->Frames->Count(), 1);
}

TEST_F(GifRegistrationTest, ThePictureLoadsAGifThroughTheEntry)
{
    InitializeGIFImageUnit();
    const std::string path = testing::TempDir() + "bitmaps_registration.gif";
    {
        TFileStream out(path, fmCreate);
        const Bytes bytes = bmtest::OneFrameGif(Tables(4, 0));
        out.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    TPicture picture;
    // The picture picks the graphic class from the registered "gif" entry, so the loaded graphic
    // is a TGIFImage.
    picture.LoadFromFile(path);
    auto* image = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Frames->Count(), 1);
    // Removes the temporary file.
    std::remove(path.c_str());
}

struct DepthCase {
    int Depth;
    bool Dither;
};

// Reuses the registration fixture so that the display depth and the dithering flag are put back
// after each depth.
class GifDisplayDepth : public GifRegistrationTest, public testing::WithParamInterface<DepthCase> {};

TEST_P(GifDisplayDepth, DecidesWhetherToDither)
{
    SetScreenColorDepth(GetParam().Depth);
    // The flag starts at the opposite of the expected answer, so a matching result can only come
    // from start-up.
    DisplayNeedsDither = !GetParam().Dither;
    InitializeGIFImageUnit();
    EXPECT_EQ(DisplayNeedsDither, GetParam().Dither);
}

// Depths of 8 bits and below make start-up set dithering; 15 bits and above clear it.
INSTANTIATE_TEST_SUITE_P(Depths, GifDisplayDepth,
                         testing::Values(DepthCase{1, true}, DepthCase{4, true}, DepthCase{8, true},
                                         DepthCase{15, false}, DepthCase{16, false}, DepthCase{24, false},
                                         DepthCase{32, false}),
                         [](const testing::TestParamInfo<DepthCase>& info) { return std::to_string(info.param.Depth) + "Bits"; });

}  // namespace
