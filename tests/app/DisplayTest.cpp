// What the main window shows of a page: deep samples at their true brightness, float data
// linearly, transparency over the view's own background, and the Load command's error in
// place of a page the library could not read.

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainFormSupport.h"
#include "imaging/OpenOutcome.h"
#include "jp2/jp2img.h"
#include "jp2_fixtures.h"

namespace {

using fixtures::Dib;
using fixtures::RawTiff;
using fixtures::RawTiffPage;

unsigned Rgb(TColor c) { return (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c); }

// ---- The view ---------------------------------------------------------------------------------

class DisplayTest : public MainFormTest {
protected:
    TBitmap* ShownBitmap() const { return dynamic_cast<TBitmap*>(form->Image1->Picture().Graphic()); }

    // The colour the image control paints behind its picture.
    unsigned Background() const
    {
        const QColor c = form->Image1->Widget()->palette().color(QPalette::Window);
        return (static_cast<unsigned>(c.red()) << 16) | (static_cast<unsigned>(c.green()) << 8) |
               static_cast<unsigned>(c.blue());
    }
};

struct Jpeg2000Case {
    const char* file;
    OPJ_CODEC_FORMAT format;
};

class TwelveBitJpeg2000Test : public DisplayTest, public ::testing::WithParamInterface<Jpeg2000Case> {};

// 12-bit samples arrive from the library in 16 bits; they show at their full brightness, as
// OpenJPEG decodes them (each sample scaled from 0..4095 to 0..255), and as our own
// JPEG-2000 graphic shows the same file.
TEST_P(TwelveBitJpeg2000Test, ShowsThePixelsOpenJpegDecodes)
{
    const std::string file = GetParam().file;
    const std::optional<jp2test::OracleImage> oracle =
        jp2test::OracleDecode(jp2test::ReadFileBytes(file), GetParam().format);
    ASSERT_TRUE(oracle) << file;
    const int components = static_cast<int>(oracle->comps.size());
    ASSERT_TRUE(components == 1 || components == 3);
    for (int c = 0; c < components; ++c) {
        ASSERT_EQ(oracle->comps[c].prec, 12u);
        ASSERT_FALSE(oracle->comps[c].sgnd);
        ASSERT_EQ(oracle->comps[c].dx, 1u);
        ASSERT_EQ(oracle->comps[c].dy, 1u);
    }
    const int width = static_cast<int>(oracle->comps[0].w), height = static_cast<int>(oracle->comps[0].h);

    Open(file);
    ASSERT_TRUE(Errors().empty());
    TBitmap* shown = ShownBitmap();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->Width(), width);
    ASSERT_EQ(shown->Height(), height);

    TJP2Image ours;
    ours.LoadFromFile(file);
    ASSERT_EQ(ours.Width(), width);

    // Every pixel of the smaller files; every few rows of the large one.
    const int rowStep = std::max(1, width * height / 400000);
    for (int y = 0; y < height; y += rowStep)
        for (int x = 0; x < width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            int want[3];
            for (int c = 0; c < 3; ++c) {
                const int v = oracle->comps[components == 1 ? 0 : c].data[i];
                want[c] = (v * 255 + 2047) / 4095;
            }
            const TColor got = shown->PixelColor(x, y);
            ASSERT_NEAR(GetRValue(got), want[0], 1) << file << " at " << x << "," << y;
            ASSERT_NEAR(GetGValue(got), want[1], 1) << file << " at " << x << "," << y;
            ASSERT_NEAR(GetBValue(got), want[2], 1) << file << " at " << x << "," << y;
            const TColor graphic = ours.PixelColor(x, y);
            ASSERT_NEAR(GetRValue(got), GetRValue(graphic), 1) << file << " at " << x << "," << y;
            ASSERT_NEAR(GetGValue(got), GetGValue(graphic), 1) << file << " at " << x << "," << y;
            ASSERT_NEAR(GetBValue(got), GetBValue(graphic), 1) << file << " at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Files, TwelveBitJpeg2000Test,
                         ::testing::Values(Jpeg2000Case{"tests/data/jp2/opj-file6.jp2", OPJ_CODEC_JP2},
                                           Jpeg2000Case{"tests/data/jp2/opj-p1_04.j2k", OPJ_CODEC_J2K},
                                           Jpeg2000Case{"tests/data/jp2/opj-kodak_2layers_lrcp.j2c", OPJ_CODEC_J2K}));

// A float colour gradient of 0..1 shows linearly: red rises left to right, green falls, blue
// rises top to bottom.
TEST_F(DisplayTest, ShowsAFloatGradientLinearly)
{
    const int width = 64, height = 16;
    Dib gradient(FreeImage_AllocateT(FIT_RGBF, width, height, 96));
    auto level = [](int i, int n) { return static_cast<float>(i) / static_cast<float>(n - 1); };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(gradient.get(), height - 1 - y));
        for (int x = 0; x < width; ++x) row[x] = FIRGBF{level(x, width), 1.0f - level(x, width), level(y, height)};
    }
    const std::string file = dir.File("gradient.tif");
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, gradient.get(), file.c_str(), 0));

    Open(file);
    ASSERT_TRUE(Errors().empty());
    TBitmap* shown = ShownBitmap();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->Width(), width);
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const TColor got = shown->PixelColor(x, y);
            ASSERT_NEAR(GetRValue(got), byte(level(x, width)), 1) << x << "," << y;
            ASSERT_NEAR(GetGValue(got), byte(1.0f - level(x, width)), 1) << x << "," << y;
            ASSERT_NEAR(GetBValue(got), byte(level(y, height)), 1) << x << "," << y;
        }
}

// RGBA pixels: opaque, half and fully transparent columns of a few colours.
RGBQUAD RgbaPixel(int x, int y)
{
    static const BYTE alphas[] = {255, 128, 0, 64};
    return RGBQUAD{static_cast<BYTE>(x * 40), static_cast<BYTE>(200 - y * 30), static_cast<BYTE>(90 + x * y),
                   alphas[x % 4]};
}

Dib MakeRgba(int width, int height)
{
    Dib dib(FreeImage_Allocate(width, height, 32));
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<RGBQUAD*>(FreeImage_GetScanLine(dib.get(), height - 1 - y));
        for (int x = 0; x < width; ++x) row[x] = RgbaPixel(x, y);
    }
    return dib;
}

void ExpectOver(TBitmap& shown, unsigned background)
{
    ASSERT_GT(shown.Width(), 0);
    auto blend = [](unsigned colour, unsigned alpha, unsigned under) {
        return static_cast<int>((colour * alpha + under * (255 - alpha) + 127) / 255);
    };
    for (int y = 0; y < shown.Height(); ++y)
        for (int x = 0; x < shown.Width(); ++x) {
            const RGBQUAD p = RgbaPixel(x, y);
            const TColor got = shown.PixelColor(x, y);
            ASSERT_NEAR(GetRValue(got), blend(p.rgbRed, p.rgbReserved, (background >> 16) & 0xFF), 1) << x << "," << y;
            ASSERT_NEAR(GetGValue(got), blend(p.rgbGreen, p.rgbReserved, (background >> 8) & 0xFF), 1) << x << "," << y;
            ASSERT_NEAR(GetBValue(got), blend(p.rgbBlue, p.rgbReserved, background & 0xFF), 1) << x << "," << y;
        }
}

TEST_F(DisplayTest, ShowsAnRgbaImageOverTheViewsBackground)
{
    const std::string file = dir.File("rgba.png");
    Dib rgba = MakeRgba(6, 5);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgba.get(), file.c_str(), 0));
    Open(file);
    ASSERT_EQ(Shown(), "TBitmap 6x5");
    ExpectOver(*ShownBitmap(), Background());
}

TEST_F(DisplayTest, ShowsAnRgbaPageOverTheViewsBackground)
{
    const std::string file = dir.File("rgba.tif");
    Dib first = MakeRgba(7, 3), second = MakeRgba(5, 4);
    fixtures::WriteTiffPages(file, {first.get(), second.get()});
    Open(file);
    ASSERT_EQ(Shown(), "TBitmap 7x3");
    ExpectOver(*ShownBitmap(), Background());
    Click(form->ToolButton6);
    ASSERT_EQ(Shown(), "TBitmap 5x4");
    ExpectOver(*ShownBitmap(), Background());
    EXPECT_TRUE(Errors().empty());
}

// ---- Palette transparency -----------------------------------------------------------------------

// Counts of the pixels of a page that are wholly transparent and wholly opaque.
struct Coverage {
    int Transparent = 0;
    int Opaque = 0;
};

// Every pixel shows the colour the library reads for it, blended by its palette entry's
// transparency over background.
Coverage ExpectPaletteOver(TBitmap& shown, FIBITMAP* oracle, unsigned background)
{
    Coverage coverage;
    const int width = static_cast<int>(FreeImage_GetWidth(oracle)), height = static_cast<int>(FreeImage_GetHeight(oracle));
    EXPECT_LE(FreeImage_GetBPP(oracle), 8u);
    EXPECT_EQ(shown.Width(), width);
    EXPECT_EQ(shown.Height(), height);
    if (shown.Width() != width || shown.Height() != height) return coverage;
    const RGBQUAD* palette = FreeImage_GetPalette(oracle);
    const BYTE* table = FreeImage_GetTransparencyTable(oracle);
    const unsigned entries = FreeImage_IsTransparent(oracle) ? FreeImage_GetTransparencyCount(oracle) : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE index = 0;
            FreeImage_GetPixelIndex(oracle, static_cast<unsigned>(x), static_cast<unsigned>(height - 1 - y), &index);
            const unsigned alpha = index < entries ? table[index] : 255;
            coverage.Transparent += alpha == 0;
            coverage.Opaque += alpha == 255;
            const RGBQUAD c = palette[index];
            const unsigned rgb = (unsigned{c.rgbRed} << 16) | (unsigned{c.rgbGreen} << 8) | c.rgbBlue;
            const unsigned want = fixtures::RgbOver(rgb, alpha, background);
            const unsigned got = Rgb(shown.PixelColor(x, y));
            if (got != want) {
                ADD_FAILURE() << "pixel " << x << "," << y << " shows " << std::hex << got << " for " << want;
                return coverage;
            }
        }
    return coverage;
}

// A one-frame GIF with a transparent colour opens as a single image: the view's background
// shows where it is transparent, the logo's own colours elsewhere.
TEST_F(DisplayTest, ShowsATransparentGifOverTheViewsBackground)
{
    const std::string file = "tests/data/gif/oiio-gif_oiio_logo_with_alpha.gif";
    const Dib oracle(FreeImage_Load(FIF_GIF, file.c_str(), 0));
    ASSERT_TRUE(oracle) << file;
    Open(file);
    ASSERT_TRUE(Errors().empty());
    ASSERT_EQ(form->Label1->Caption(), "Страница (всего 1): ");
    ASSERT_NE(ShownBitmap(), nullptr);
    const Coverage coverage = ExpectPaletteOver(*ShownBitmap(), oracle.get(), Background());
    EXPECT_GT(coverage.Transparent, 0);
    EXPECT_GT(coverage.Opaque, 0);
}

// A PNG whose palette has a transparency table of wholly, partly and not transparent entries;
// GIFs of the lower palette depths.
TEST_F(DisplayTest, ShowsPalettePagesWithTransparencyOverTheViewsBackground)
{
    for (const int bpp : {1, 4, 8}) {
        SCOPED_TRACE("bits " + std::to_string(bpp));
        const std::string file = fixtures::WriteTransparentPalettePage(dir.File("palette" + std::to_string(bpp)), 11, 6, bpp);
        Open(file);
        ASSERT_TRUE(Errors().empty());
        TBitmap* shown = ShownBitmap();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->Width(), 11);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x) {
                const fixtures::PaletteAlphaPixel p = fixtures::TransparentPalettePixel(bpp, x, y);
                ASSERT_EQ(Rgb(shown->PixelColor(x, y)), fixtures::RgbOver(p.Rgb, p.Alpha, Background())) << x << "," << y;
            }
    }
}

// The pages of an animated GIF that the library opens as a document, each shown on its own
// over the background, as they come with the page list and Next.
TEST_F(DisplayTest, ShowsTransparentGifPagesOverTheViewsBackground)
{
    const std::string file = "tests/data/gif/pillow-dispose_bgnd_transparency.gif";
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_GIF, file.c_str(), FALSE, TRUE, FALSE, 0);
    ASSERT_NE(document, nullptr) << file;
    const int pages = FreeImage_GetPageCount(document);
    Open(file);
    ASSERT_TRUE(Errors().empty());
    ASSERT_EQ(form->cbPages->Items().Count(), pages);
    ASSERT_GE(pages, 2);
    Coverage total;
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        if (page > 0) Click(form->ToolButton6);
        ASSERT_EQ(form->cbPages->ItemIndex(), page);
        FIBITMAP* oracle = FreeImage_LockPage(document, page);
        ASSERT_NE(oracle, nullptr);
        ASSERT_NE(ShownBitmap(), nullptr);
        const Coverage coverage = ExpectPaletteOver(*ShownBitmap(), oracle, Background());
        total.Transparent += coverage.Transparent;
        total.Opaque += coverage.Opaque;
        FreeImage_UnlockPage(document, oracle, FALSE);
    }
    FreeImage_CloseMultiBitmap(document, 0);
    EXPECT_GT(total.Transparent, 0);
    EXPECT_GT(total.Opaque, 0);
}

// Without a transparency table a palette page is shown as it is: its own depth, its own colours.
TEST_F(DisplayTest, ShowsAPalettePageWithoutTransparencyAsItIs)
{
    const std::string file = dir.File("palette.png");
    const Dib page = fixtures::MakeBitmap(11, 6, 8, 2);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, page.get(), file.c_str(), 0));
    Open(file);
    ASSERT_TRUE(Errors().empty());
    TBitmap* shown = ShownBitmap();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->BitsPerPixel(), 8);
    const Coverage coverage = ExpectPaletteOver(*shown, page.get(), Background());
    EXPECT_EQ(coverage.Opaque, 11 * 6);
}

// ---- Damaged files ------------------------------------------------------------------------------

const ControlState kStartState{"Страница (всего 0): ", false, {}, -1, false, false, false, false, false, false, false,
                               false};

std::string BrokenLzw()
{
    std::string strip = "\x80";
    strip += std::string(40, '\xFF');
    return strip;
}

TEST_F(DisplayTest, ACutDocumentFailsToOpen)
{
    const std::string whole = RawTiff({RawTiffPage{}, RawTiffPage{}, RawTiffPage{}});
    const std::string file = dir.File("cut.tif");
    fixtures::WriteBytes(file, whole.substr(0, whole.size() - 150));
    Open(file);
    EXPECT_EQ(Errors(), std::vector<std::string>{LoadFailureMessage(file) + "."});
    EXPECT_EQ(State(), kStartState);
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(form->Document()->IsOpen());
}

// A page that the library lends with errors (black where its strip could not be read) or
// cannot lend at all is shown as the Load command's error; the other pages stay reachable.
struct DamagedPageCase {
    const char* name;
    RawTiffPage page;
};

class DamagedPageTest : public DisplayTest, public ::testing::WithParamInterface<DamagedPageCase> {};

TEST_P(DamagedPageTest, ShowsTheLoadErrorInPlaceOfThePage)
{
    const std::string file = dir.File("damaged.tif");
    fixtures::WriteBytes(file, RawTiff({RawTiffPage{}, GetParam().page, RawTiffPage{}}));
    const std::string error = LoadFailureMessage(file) + ".";
    Open(file);
    EXPECT_EQ(Shown(), "TBitmap 16x8");
    EXPECT_TRUE(Errors().empty());

    Click(form->ToolButton6);
    EXPECT_EQ(Errors(), std::vector<std::string>{error});
    EXPECT_EQ(Shown(), "TBitmap 0x0");
    EXPECT_FALSE(form->PageImage()->HasImage());
    EXPECT_EQ(State(), (ControlState{"Страница (всего 3): ", true, {"0", "1", "2"}, 1, true, true, true, true, true,
                                     false, false, false}));

    Click(form->ToolButton6);
    EXPECT_EQ(Shown(), "TBitmap 16x8");
    EXPECT_EQ(Errors().size(), 1u);
    auto* shown = ShownBitmap();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Rgb(shown->PixelColor(5, 3)), fixtures::RawTiffSample(5, 3) * 0x010101u);

    // The damaged page as the first page: the document opens all the same, with the error.
    const std::string first = dir.File("first.tif");
    fixtures::WriteBytes(first, RawTiff({GetParam().page, RawTiffPage{}}));
    Open(first);
    EXPECT_EQ(Errors().back(), LoadFailureMessage(first) + ".");
    EXPECT_EQ(Shown(), "TBitmap 0x0");
    EXPECT_EQ(State(), (ControlState{"Страница (всего 2): ", true, {"0", "1"}, 0, false, true, true, true, true, false,
                                     false, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedPageTest,
    ::testing::Values(DamagedPageCase{"strip_outside_file", RawTiffPage{.Strip = {}, .StripOutsideFile = true}},
                      DamagedPageCase{"broken_lzw",
                                      RawTiffPage{.Compression = 5, .Strip = BrokenLzw(), .StripOutsideFile = false}},
                      DamagedPageCase{"not_lent", RawTiffPage{.BitsPerSample = 12, .Strip = {}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayTest, GarbageUnderAJpeg2000NameShowsTheLoadError)
{
    const std::string file = dir.File("garbage.jp2");
    fixtures::WriteBytes(file, std::string(300, 'x'));
    Open(file);
    EXPECT_EQ(Errors(), std::vector<std::string>{LoadFailureMessage(file) + "."});
    EXPECT_EQ(Shown(), "TBitmap 0x0");
    EXPECT_EQ(State(), (ControlState{"Страница (всего 1): ", true, {"0"}, 0, false, true, true, true, true, false,
                                     true, false}));
}

}  // namespace
