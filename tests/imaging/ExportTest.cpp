// Writing pages out: the file is replaced in one step or left alone, and a page the format
// cannot take as it is gets the nearest depth the format takes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "imaging/engine/ReplaceFile.h"

namespace fs = std::filesystem;
using fixtures::Dib;
using fixtures::PageKind;
using fixtures::TempDir;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, since the
// stream then yields no characters.
std::string Content(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted names, so the expected lists can be written in any fixed order; a temporary file left
// beside the target would show up here as an extra name.
std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the replacement, writes every byte to its stream and commits; the && chain stops at the
// first failure, so a failed open writes nothing and a short write is never committed.
bool Replace(const fs::path& file, const std::string& bytes)
{
    FileReplacement replacement(file.string());
    return replacement.IsOpen() &&
           std::fwrite(bytes.data(), 1, bytes.size(), replacement.Stream()) == bytes.size() && replacement.Commit();
}

// Masks st_mode with 07777, keeping the permission, setuid, setgid and sticky bits and dropping
// the file-type bits; a failed stat is recorded as a test failure and leaves the zero-initialised
// mode.
mode_t Permissions(const fs::path& file)
{
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

mode_t DefaultPermissions()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once; with a mask of
    // 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// ---- Replacing a file -------------------------------------------------------------------------

TEST(FileReplacement, CreatesANewFileWithTheUsualPermissions)
{
    TempDir dir;
    const fs::path file = dir.Path() / "new.jpg";
    ASSERT_TRUE(Replace(file, "fresh"));
    EXPECT_EQ(Content(file), "fresh");
    EXPECT_EQ(Permissions(file), DefaultPermissions());
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"new.jpg"});
}

TEST(FileReplacement, ReplacesAFileAndKeepsItsPermissions)
{
    TempDir dir;
    const fs::path file = dir.Path() / "victim.jpg";
    // A 1000-byte file replaced by 3 bytes also shows that nothing of the old, longer content
    // survives.
    fixtures::WriteBytes(file.string(), std::string(1000, 'o'));
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(Replace(file, "new"));
    EXPECT_EQ(Content(file), "new");
    EXPECT_EQ(Permissions(file), mode_t{0640});
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"victim.jpg"});
}

TEST(FileReplacement, ReplacesNothingUntilCommittedAndStartsOverOnRestart)
{
    TempDir dir;
    const fs::path file = dir.Path() / "victim.jpg";
    fixtures::WriteBytes(file.string(), "old");
    {
        // The replacement is destroyed at the closing brace without Commit, so the target must
        // still hold "old" and no temporary file may remain.
        FileReplacement abandoned(file.string());
        ASSERT_TRUE(abandoned.IsOpen());
        std::fputs("half a picture", abandoned.Stream());
        // Flushing pushes the bytes out of the stream's buffer, so the check that follows shows
        // they went somewhere other than the target.
        std::fflush(abandoned.Stream());
        EXPECT_EQ(Content(file), "old");
    }
    EXPECT_EQ(Content(file), "old");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"victim.jpg"});

    FileReplacement replacement(file.string());
    std::fputs("a failed try that is longer", replacement.Stream());
    // Restart must discard the longer first attempt; otherwise the tail of that text would follow
    // "new" in the committed file.
    ASSERT_TRUE(replacement.Restart());
    std::fputs("new", replacement.Stream());
    ASSERT_TRUE(replacement.Commit());
    EXPECT_EQ(Content(file), "new");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"victim.jpg"});
}

TEST(FileReplacement, WritesWhereASymbolicLinkPoints)
{
    TempDir dir;
    fs::create_directory(dir.Path() / "real");
    const fs::path real = dir.Path() / "real" / "page.png";
    fixtures::WriteBytes(real.string(), "old");
    const fs::path link = dir.Path() / "page.png";
    fs::create_symlink(real, link);
    ASSERT_TRUE(Replace(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Content(real), "new");
    // Only the real folder is checked: the replacement is made next to the link's target, keeps
    // the link itself and leaves no other file there.
    EXPECT_EQ(FilesIn(dir.Path() / "real"), std::vector<std::string>{"page.png"});
}

TEST(FileReplacement, LeavesEverythingAsItWasWhenItCannotWrite)
{
    TempDir dir;
    const fs::path folder = dir.Path() / "out";
    fs::create_directory(folder);
    fs::create_directory(folder / "taken.jpg");
    fixtures::WriteBytes((folder / "taken.jpg" / "inside").string(), "kept");
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);

    // A directory with the target's name, a FIFO, a folder that does not exist and an empty path
    // must each fail without changing anything; the directory's own contents stay intact.
    EXPECT_FALSE(Replace(folder / "taken.jpg", "new"));
    EXPECT_EQ(Content(folder / "taken.jpg" / "inside"), "kept");
    EXPECT_FALSE(Replace(folder / "pipe.jpg", "new"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe.jpg"));
    EXPECT_FALSE(Replace(folder / "gone" / "a.jpg", "new"));
    EXPECT_FALSE(Replace("", "new"));
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"pipe.jpg", "taken.jpg"}));
}

TEST(FileReplacement, KeepsAFileInAFolderItCannotWriteTo)
{
    // The superuser can write to a 0555 folder, so the test would prove nothing there.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    const fs::path file = dir.Path() / "victim.jpg";
    fixtures::WriteBytes(file.string(), "old");
    fs::permissions(dir.Path(), fs::perms(0555));
    EXPECT_FALSE(Replace(file, "new"));
    fs::permissions(dir.Path(), fs::perms(0755));
    EXPECT_EQ(Content(file), "old");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"victim.jpg"});
}

// ---- Exporting a page -------------------------------------------------------------------------

struct Readback {
    // format comes from the file's content rather than its name; image stays empty when the
    // library cannot load the file.
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    Dib image;
};

Readback ReadBack(const fs::path& file)
{
    Readback back;
    back.format = FreeImage_GetFileType(file.c_str(), 0);
    back.image.reset(FreeImage_Load(back.format, file.c_str(), 0));
    return back;
}

// What a case checks beyond the format, type, depth and size written.
enum class Check { ShapeOnly, Colours, ColoursAndAlpha };

// target's extension picks the format to write; format, type and bpp are what the file must hold
// when it is read back.
struct ExportCase {
    const char* name;
    PageKind kind;
    const char* target;
    FREE_IMAGE_FORMAT format;
    FREE_IMAGE_TYPE type;
    unsigned bpp;
    Check check;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

class ExportTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportTest, WritesTheNearestDepthTheFormatTakes)
{
    const ExportCase& c = GetParam();
    // Width 12 is not a multiple of 8, so a 1-bit row ends in a partly used byte.
    constexpr int width = 12, height = 7;
    TempDir dir;
    const std::string source = dir.File("page.tif");
    Dib made = fixtures::MakePage(c.kind, width, height);
    // The page goes through a TIFF file and Load, so Export starts from whatever the loader
    // produced for that kind.
    fixtures::WriteTiffPages(source, {made.get()});
    TFreeBitmap page;
    ASSERT_TRUE(page.Load(source, 0));

    const fs::path target = dir.Path() / c.target;
    ASSERT_TRUE(page.Export(target.string(), 0));
    // Only the target may appear beside the source: no temporary or second file is left behind.
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{c.target, "page.tif"}));

    const Readback back = ReadBack(target);
    ASSERT_TRUE(back.image);
    FIBITMAP* written = back.image.get();
    EXPECT_EQ(back.format, c.format);
    EXPECT_EQ(FreeImage_GetImageType(written), c.type);
    EXPECT_EQ(FreeImage_GetBPP(written), c.bpp);
    EXPECT_EQ(FreeImage_GetWidth(written), unsigned{width});
    EXPECT_EQ(FreeImage_GetHeight(written), unsigned{height});
    if (c.check == Check::Colours) {
        const fixtures::PatternDifference d = fixtures::CompareWithPattern(written, c.kind, width, height);
        if (c.format == FIF_JPEG) {
            // JPEG's loss on these small, sharp patterns stays well below this; a wrong
            // conversion (a black background, inverted grey, a dropped byte) is far above.
            EXPECT_LT(d.Mean, 24.0);
        } else {
            // Lossless formats must give back the pattern within 1 per channel.
            EXPECT_LE(d.Largest, 1u);
        }
    }
    if (c.check == Check::ColoursAndAlpha) {
        // The page's own colours and alpha, untouched by any blending.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Both values are compared top-down, so the row order of the stored file does not
                // matter.
                ASSERT_EQ(fixtures::TopDownAlpha(written, x, y), fixtures::PageAlpha(x)) << x << "," << y;
                ASSERT_EQ(fixtures::TopDownRgb(written, x, y),
                          fixtures::PageRgbOverWhite(PageKind::Rgb48, width, height, x, y))
                    << x << "," << y;
            }
        }
    }
}

// Each row fixes the depth a kind must become: 1-bit fax stays 1 bit in PNG and BMP but becomes
// 8-bit grey in JPEG, 16-bit grey stays FIT_UINT16 only in PNG, RGBA loses its alpha only in JPEG,
// and the upper-case "a.BMP" must still be written as BMP.
INSTANTIATE_TEST_SUITE_P(
    Pages, ExportTest,
    ::testing::Values(
        ExportCase{"fax_as_jpeg", PageKind::Fax, "a.jpg", FIF_JPEG, FIT_BITMAP, 8, Check::Colours},
        ExportCase{"fax_as_png", PageKind::Fax, "a.png", FIF_PNG, FIT_BITMAP, 1, Check::Colours},
        ExportCase{"fax_as_bmp", PageKind::Fax, "a.BMP", FIF_BMP, FIT_BITMAP, 1, Check::Colours},
        ExportCase{"rgba_as_jpeg", PageKind::Rgba, "a.jpg", FIF_JPEG, FIT_BITMAP, 24, Check::Colours},
        ExportCase{"rgba_as_png", PageKind::Rgba, "a.png", FIF_PNG, FIT_BITMAP, 32, Check::ColoursAndAlpha},
        ExportCase{"rgba_as_tiff", PageKind::Rgba, "a.tif", FIF_TIFF, FIT_BITMAP, 32, Check::ColoursAndAlpha},
        ExportCase{"grey16_as_jpeg", PageKind::Grey16, "a.jpg", FIF_JPEG, FIT_BITMAP, 8, Check::Colours},
        ExportCase{"grey16_as_bmp", PageKind::Grey16, "a.bmp", FIF_BMP, FIT_BITMAP, 8, Check::Colours},
        ExportCase{"grey16_as_png", PageKind::Grey16, "a.png", FIF_PNG, FIT_UINT16, 16, Check::ShapeOnly},
        ExportCase{"grey_float_as_jpeg", PageKind::GreyFloat, "a.jpg", FIF_JPEG, FIT_BITMAP, 8, Check::Colours},
        ExportCase{"grey_float_as_bmp", PageKind::GreyFloat, "a.bmp", FIF_BMP, FIT_BITMAP, 8, Check::Colours},
        ExportCase{"rgb48_as_jpeg", PageKind::Rgb48, "a.jpg", FIF_JPEG, FIT_BITMAP, 24, Check::Colours},
        ExportCase{"rgb48_as_bmp", PageKind::Rgb48, "a.bmp", FIF_BMP, FIT_BITMAP, 24, Check::Colours},
        ExportCase{"rgb48_as_tiff", PageKind::Rgb48, "a.tiff", FIF_TIFF, FIT_RGB16, 48, Check::ShapeOnly},
        ExportCase{"rgba64_as_jpeg", PageKind::Rgba64, "a.jpg", FIF_JPEG, FIT_BITMAP, 24, Check::Colours},
        ExportCase{"rgba64_as_png", PageKind::Rgba64, "a.png", FIF_PNG, FIT_RGBA16, 64, Check::ShapeOnly},
        // Which colours a floating-point page gets is the display conversion's business.
        ExportCase{"rgb_float_as_jpeg", PageKind::RgbFloat, "a.jpg", FIF_JPEG, FIT_BITMAP, 24, Check::ShapeOnly},
        ExportCase{"rgb_float_as_bmp", PageKind::RgbFloat, "a.bmp", FIF_BMP, FIT_BITMAP, 24, Check::ShapeOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// The fourth bytes of most 32-bit BMP files are 0 everywhere: padding, not alpha. Written as
// alpha the picture would vanish (PNG) or turn white (JPEG).
TEST(Export, TakesAllZeroFourthBytesForPaddingNotAlpha)
{
    struct Case {
        const char* target;
        FREE_IMAGE_FORMAT format;
        unsigned largestDifference;
    };
    // largestDifference is 0 for the lossless formats and 48 per channel for JPEG.
    const Case cases[] = {{"a.png", FIF_PNG, 0}, {"a.tif", FIF_TIFF, 0}, {"a.jpg", FIF_JPEG, 48}};
    constexpr int width = 12, height = 7;
    TempDir dir;
    Dib padded = fixtures::MakeBitmap(width, height, 32, 5);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(padded.get(), y);
        // Clears the alpha byte of every pixel, so the fourth byte is zero throughout the bitmap.
        for (int x = 0; x < width; ++x) line[4 * x + FI_RGBA_ALPHA] = 0;
    }
    const std::string source = dir.File("padded.bmp");
    // Going through a BMP file and the loader keeps the page at 32 bits, as the next assertion
    // checks, so treating the byte as padding is left to Export.
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, padded.get(), source.c_str(), 0));
    TFreeBitmap page;
    ASSERT_TRUE(page.Load(source, 0));
    ASSERT_EQ(page.BitsPerPixel(), 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const fs::path target = dir.Path() / c.target;
        ASSERT_TRUE(page.Export(target.string(), 0));
        const Readback back = ReadBack(target);
        ASSERT_TRUE(back.image);
        EXPECT_EQ(back.format, c.format);
        // Every target gets 24 bits: the zero bytes are dropped, not written as alpha.
        EXPECT_EQ(FreeImage_GetBPP(back.image.get()), 24u);
        unsigned largest = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned got = fixtures::TopDownRgb(back.image.get(), x, y);
                const unsigned want = fixtures::TopDownRgb(padded.get(), x, y);
                for (int shift : {16, 8, 0}) {
                    const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
                    // The shifts 16, 8 and 0 pick the three 8-bit channels out of the packed RGB
                    // value, and largest keeps the worst absolute difference over all of them.
                    largest = std::max(largest, static_cast<unsigned>(a > b ? a - b : b - a));
                }
            }
        EXPECT_LE(largest, c.largestDifference);
    }
}

// A palette page with a transparency table keeps its transparency where the format holds it,
// and is flattened over white where the format would drop it (or show the hidden colours).
TEST(Export, KeepsAPalettesTransparencyWhereTheFormatHoldsItAndFlattensItElsewhere)
{
    // Alpha keeps every alpha level, OnOff keeps only fully transparent against opaque, and
    // FlattenedOverWhite blends each pixel over white and makes it opaque.
    enum class Kept { Alpha, OnOff, FlattenedOverWhite };
    struct Case {
        const char* target;
        FREE_IMAGE_FORMAT format;
        Kept kept;
        bool lossy;
    };
    const Case cases[] = {
        {"a.png", FIF_PNG, Kept::Alpha, false},   {"a.tif", FIF_TIFF, Kept::Alpha, false},
        {"a.tga", FIF_TARGA, Kept::Alpha, false}, {"a.gif", FIF_GIF, Kept::OnOff, false},
        {"a.bmp", FIF_BMP, Kept::FlattenedOverWhite, false}, {"a.jpg", FIF_JPEG, Kept::FlattenedOverWhite, true},
    };
    constexpr int width = 12, height = 7;
    TempDir dir;
    // Each palette depth is exported to every format in the table.
    for (const int bpp : {1, 4, 8}) {
        const std::string source = fixtures::WriteTransparentPalettePage(dir.File("page" + std::to_string(bpp)), width, height, bpp);
        TFreeBitmap page;
        ASSERT_TRUE(page.Load(source, 0));
        ASSERT_EQ(page.BitsPerPixel(), bpp);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.target) + " from " + std::to_string(bpp) + " bits");
            const fs::path target = dir.Path() / c.target;
            ASSERT_TRUE(page.Export(target.string(), 0));
            const Readback back = ReadBack(target);
            ASSERT_TRUE(back.image);
            EXPECT_EQ(back.format, c.format);
            if (c.kept == Kept::FlattenedOverWhite) {
                // Flattened pages must come out with 24 bits.
                EXPECT_EQ(FreeImage_GetBPP(back.image.get()), 24u);
            }
            // The library's own expansion of what was written, transparency table included.
            const Dib rgba(FreeImage_ConvertTo32Bits(back.image.get()));
            ASSERT_TRUE(rgba);
            unsigned largest = 0;
            double sumTransparent = 0;
            int transparent = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const fixtures::PaletteAlphaPixel p = fixtures::TransparentPalettePixel(bpp, x, y);
                    const unsigned alpha = fixtures::TopDownAlpha(rgba.get(), x, y);
                    unsigned want = p.Rgb;
                    switch (c.kept) {
                    case Kept::Alpha: ASSERT_EQ(alpha, p.Alpha) << x << "," << y; break;
                    // GIF holds only on or off, so alpha 0 must stay 0 and any other level, e.g.
                    // 128, must read back as 255; the colour must be the palette colour unchanged.
                    case Kept::OnOff: ASSERT_EQ(alpha, p.Alpha == 0 ? 0u : 255u) << x << "," << y; break;
                    case Kept::FlattenedOverWhite:
                        ASSERT_EQ(alpha, 255u) << x << "," << y;
                        // The expected colour becomes the palette colour blended over white by its
                        // alpha.
                        want = fixtures::RgbOver(p.Rgb, p.Alpha, 0xFFFFFF);
                        break;
                    }
                    const unsigned got = fixtures::TopDownRgb(rgba.get(), x, y);
                    for (int shift : {16, 8, 0}) {
                        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
                        const unsigned d = static_cast<unsigned>(a > b ? a - b : b - a);
                        largest = std::max(largest, d);
                        // Differences at fully transparent pixels are also summed, where a
                        // flattened file must show white and not the palette's hidden colour.
                        if (p.Alpha == 0) sumTransparent += d;
                    }
                    transparent += p.Alpha == 0;
                }
            if (c.lossy) {
                // JPEG's loss on these small patterns of alternating pixels is large, but the
                // hidden colours of the transparent pixels in place of white are far above it.
                ASSERT_GT(transparent, 0);
                // The mean difference per channel and per transparent pixel must stay below 40.
                EXPECT_LT(sumTransparent / (3.0 * transparent), 40.0);
            } else {
                // Lossless formats must match exactly in every channel.
                EXPECT_EQ(largest, 0u);
            }
        }
    }
}

// What no depth makes writable, and what the library claims but cannot write as it is,
// leave the file that was there byte for byte, and nothing beside it.
TEST(Export, KeepsTheOldFileWhenThePageCannotBeWritten)
{
    struct Case {
        const char* target;
        bool convert;  // Export rather than Save
    };
    const Case cases[] = {
        {"victim.ico", true},   // the icon writer takes only icon sizes
        {"victim.qqq", true},   // no format has the extension
        {"victim.pcx", true},   // a format the library only reads
        {"victim.jpg", false},  // JPEG says it takes 32 bits, then refuses colour with alpha
    };
    TempDir dir;
    const std::string source = dir.File("page.tif");
    Dib made = fixtures::MakePage(PageKind::Rgba, 10, 5);
    fixtures::WriteTiffPages(source, {made.get()});
    TFreeBitmap page;
    ASSERT_TRUE(page.Load(source, 0));
    // The library says JPEG can take this page, which is why Save to the .jpg is tried and must
    // then fail without harm.
    ASSERT_TRUE(page.CanSaveAs(FIF_JPEG));
    const std::string old = "old content that must survive";
    for (const Case& c : cases) {
        const fs::path victim = dir.Path() / c.target;
        fixtures::WriteBytes(victim.string(), old);
        // Each failed attempt must leave the old bytes in place; the victim is then removed, and
        // only the source may remain, so no partial or temporary file is left.
        EXPECT_FALSE(c.convert ? page.Export(victim.string(), 0) : page.Save(victim.string(), 0)) << c.target;
        EXPECT_EQ(Content(victim), old) << c.target;
        fs::remove(victim);
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"page.tif"}) << c.target;
    }
}

TEST(Export, WritesNothingWithoutAnImage)
{
    TempDir dir;
    TFreeBitmap empty;
    // A page with no image fails with both Export and Save, and neither creates a file.
    EXPECT_FALSE(empty.Export(dir.File("a.png"), 0));
    EXPECT_FALSE(empty.Save(dir.File("a.png"), 0));
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

}  // namespace
