// Extract and Extract all: what is written, under which names, in which format.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MainFormSupport.h"

namespace fs = std::filesystem;

namespace {

// Builds a multi-page test document in dir and returns its full path: page i is 10+i wide and 5+i
// high at the i-th depth, so {24, 24, 8} gives pages of 10x5, 11x6 and 12x7, with the last at 8
// bits.
std::string MakeDocument(const fixtures::TempDir& dir, const std::string& name, const std::vector<int>& depths)
{
    std::vector<fixtures::PageShape> pages;
    for (std::size_t i = 0; i < depths.size(); ++i)
        pages.push_back({10 + static_cast<int>(i), 5 + static_cast<int>(i), depths[i]});
    const std::string file = dir.File(name);
    fixtures::WriteMultiPage(file, pages);
    return file;
}

// What a file on disk turned out to be: the format found from its contents, and its size when it
// loads.
struct Written {
    FREE_IMAGE_FORMAT format;
    unsigned width, height;
};

// The format comes from the file's bytes, not its extension, and the file is loaded as that
// format; a file that does not load still reports the detected format, with width and height 0.
Written Examine(const fs::path& file)
{
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.c_str(), 0);
    fixtures::Dib dib(FreeImage_Load(format, file.c_str(), 0));
    if (!dib) return {format, 0, 0};
    return {format, FreeImage_GetWidth(dib.get()), FreeImage_GetHeight(dib.get())};
}

// A second temporary folder serves as the Extract all target, apart from dir with the source
// document, so FilesIn(target) lists only what the command wrote.
class ExtractAllTest : public MainFormTest {
protected:
    fixtures::TempDir target;
};

TEST_F(ExtractAllTest, WritesEveryPageAsJpegUnderTheFilesName)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24, 8}));
    dialogs.ChooseFolder(target.Path().string());  // without a trailing delimiter
    Click(form->ToolButton3);
    ASSERT_EQ(dialogs.FolderRequests.size(), 1u);
    EXPECT_EQ(dialogs.FolderRequests[0].Caption, "Выберите папку, в которую будут сохранены файлы");
    // The folder chooser is asked with no initial folder and no root.
    EXPECT_EQ(dialogs.FolderRequests[0].InitialDir, "");
    EXPECT_EQ(dialogs.FolderRequests[0].Root, "");
    // Each name is the document's name without its extension, an underscore, the zero-based page
    // index and an upper-case JPG extension.
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"scan_0.JPG", "scan_1.JPG", "scan_2.JPG"}));
    for (int i = 0; i < 3; ++i) {
        const Written w = Examine(target.Path() / ("scan_" + std::to_string(i) + ".JPG"));
        EXPECT_EQ(w.format, FIF_JPEG);
        // Page i must come back at the size MakeDocument gave it, so page 2 is 12 x 7.
        EXPECT_EQ(w.width, 10u + i);
        EXPECT_EQ(w.height, 5u + i);
    }
    // The picture on show and the list are left alone; the page image holds the last page.
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    EXPECT_EQ(form->cbPages->ItemIndex(), 0);
    // Width 12 belongs to page 2, the last page written, while the list and the shown picture
    // still stay on page 0.
    EXPECT_EQ(form->PageImage()->Width(), 12);
}

TEST_F(ExtractAllTest, WritesBitmapsWhenAskedAndKeepsTheirPixels)
{
    Open(MakeDocument(dir, "scan.tif", {24, 8, 1}));
    // CheckBox1 switches the output to BMP, as the expected names show.
    Click(form->CheckBox1);
    // This time the folder ends in a slash; the names must come out exactly as they do without
    // one.
    dialogs.ChooseFolder(target.Path().string() + "/");
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"scan_0.BMP", "scan_1.BMP", "scan_2.BMP"}));
    // Depths 24, 8 and 1 cover true colour, palette and bilevel pages, and BMP loses nothing, so
    // every pixel must match.
    const int depths[] = {24, 8, 1};
    for (int i = 0; i < 3; ++i) {
        const std::string file = (target.Path() / ("scan_" + std::to_string(i) + ".BMP")).string();
        fixtures::Dib written(FreeImage_Load(FIF_BMP, file.c_str(), 0));
        ASSERT_TRUE(written);
        // The reference page is rebuilt at the same size and depth as page i, with i as the last
        // argument.
        fixtures::Dib page = fixtures::MakeBitmap(10 + i, 5 + i, depths[i], i);
        // ASSERT stops at the first differing pixel; the streamed page and coordinates say which
        // one.
        for (int y = 0; y < 5 + i; ++y)
            for (int x = 0; x < 10 + i; ++x)
                ASSERT_EQ(fixtures::TopDownRgb(written.get(), x, y), fixtures::TopDownRgb(page.get(), x, y))
                    << "page " << i << " pixel " << x << "," << y;
    }
}

TEST_F(ExtractAllTest, DropsOnlyTheLastExtensionOfTheName)
{
    // For "a.b.tif" only ".tif" after the last dot is dropped, giving "a.b_0.JPG" and "a.b_1.JPG".
    Open(MakeDocument(dir, "a.b.tif", {24, 24}));
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"a.b_0.JPG", "a.b_1.JPG"}));
}

TEST_F(ExtractAllTest, HandlesNamesOutsideAscii)
{
    // A name with Cyrillic letters and a space must open (two pages listed) and keep those
    // characters in the written names.
    Open(MakeDocument(dir, "скан страниц.tif", {24, 24}));
    ASSERT_EQ(form->cbPages->Items().Count(), 2);
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"скан страниц_0.JPG", "скан страниц_1.JPG"}));
}

TEST_F(ExtractAllTest, DoesNothingWhenTheChooserIsCancelledOrTheFolderIsGone)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    // First round: the chooser is cancelled.
    dialogs.CancelFolder();
    Click(form->ToolButton3);
    // Second round: the chooser answers with a folder that does not exist; both rounds ask, and
    // neither writes a file or reports an error.
    dialogs.ChooseFolder((target.Path() / "gone").string());
    Click(form->ToolButton3);
    EXPECT_EQ(dialogs.FolderRequests.size(), 2u);
    EXPECT_TRUE(FilesIn(target.Path()).empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ExtractAllTest, DoesNothingWhenTheFileIsNoLongerThere)
{
    const std::string file = MakeDocument(dir, "scan.tif", {24, 24});
    Open(file);
    // The document is deleted after it is opened, so the command stops before it ever asks for a
    // folder.
    fs::remove(file);
    Click(form->ToolButton3);
    EXPECT_TRUE(dialogs.FolderRequests.empty());
}

// ChooseTargetFolder is called as a static member without a form; each case gives the caption
// passed, whether the chooser accepts, its answer, the caption it must be asked with and the
// folder expected back.
TEST(ChooseTargetFolder, EndsAChosenFolderWithOneDelimiter)
{
    struct Case {
        const char* caption;
        bool accept;
        const char* answer;
        const char* askedCaption;
        const char* folder;
    };
    // "/tmp/out" gains one slash, "/tmp/out/" and "/" keep their single one, a cancel leaves the
    // folder empty, and an empty caption is replaced by a default one.
    const Case cases[] = {
        {"Pick", true, "/tmp/out", "Pick", "/tmp/out/"},
        {"Pick", true, "/tmp/out/", "Pick", "/tmp/out/"},
        {"Pick", true, "/", "Pick", "/"},
        {"Pick", false, "", "Pick", ""},
        {"", true, "/tmp", "Выберите папку", "/tmp/"},
    };
    for (const Case& c : cases) {
        // Fresh scripted dialogs are installed for each case only, so FolderRequests holds just
        // that case's single request.
        TScriptedDialogs dialogs;
        ScopedDialogService installed(dialogs);
        if (c.accept)
            dialogs.ChooseFolder(c.answer);
        else
            dialogs.CancelFolder();
        std::string folder;
        TMainForm::ChooseTargetFolder(c.caption, folder);
        // Streaming the answer names the failing case.
        EXPECT_EQ(folder, c.folder) << c.answer;
        ASSERT_EQ(dialogs.FolderRequests.size(), 1u);
        EXPECT_EQ(dialogs.FolderRequests[0].Caption, c.askedCaption);
    }
}

// ---- Extract ------------------------------------------------------------------------------------

TEST_F(MainFormTest, ExtractSavesTheSelectedPageUnderTheTypedName)
{
    // Three 24-bit pages of 10x5, 11x6 and 12x7.
    Open(MakeDocument(dir, "scan.tif", {24, 24, 24}));
    // After ToolButton6 both the saved page and the shown picture are 11 wide, the size of page 1.
    Click(form->ToolButton6);
    const std::string out = dir.File("out.jpg");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    // back() is the request made by this click.
    const TFileDialogRequest& request = dialogs.FileRequests.back();
    EXPECT_EQ(request.Kind, TFileDialogKind::Save);
    // The save dialog starts with no name, default extension jpeg, an overwrite prompt and two
    // filters, the first of them JPEG.
    EXPECT_EQ(request.FileName, "");
    EXPECT_EQ(request.DefaultExt, "jpeg");
    EXPECT_TRUE(request.OverwritePrompt);
    ASSERT_EQ(request.Filters.size(), 2u);
    EXPECT_EQ(request.Filters[0].Description, "JPEG");
    const Written w = Examine(out);
    EXPECT_EQ(w.format, FIF_JPEG);
    EXPECT_EQ(w.width, 11u);
    // Saving leaves the picture on show as it was.
    EXPECT_EQ(Shown(), "TBitmap 11x6");
}

TEST_F(MainFormTest, ExtractWritesTheFormatOfTheTypedExtension)
{
    struct Case {
        const char* name;
        bool written;
        FREE_IMAGE_FORMAT format;
    };
    // The format follows the typed extension whatever its case (".BMP" gives BMP); ".qqq" matches
    // no format, so nothing is written and one error names the file.
    const Case cases[] = {{"page.png", true, FIF_PNG}, {"page.BMP", true, FIF_BMP}, {"page.qqq", false, FIF_UNKNOWN}};
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    for (const Case& c : cases) {
        const std::string out = dir.File(c.name);
        dialogs.ChooseFile(out);
        Click(form->ToolButton8);
        EXPECT_EQ(fs::exists(out), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(Examine(out).format, c.format) << c.name;
        }
    }
    // A name no format belongs to is not silently ignored.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Не смог сохранить файл " + dir.File("page.qqq") + "."});
}

TEST_F(MainFormTest, ExtractSavesTheSingleImageShown)
{
    // The library lends no page of a PNG document; the image on show is what gets saved.
    const std::string file = dir.File("picture.png");
    // A single 9 x 4, 24-bit PNG.
    fixtures::WriteImage(FIF_PNG, file, {9, 4, 24});
    Open(file);
    const std::string out = dir.File("copy.bmp");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    const Written w = Examine(out);
    EXPECT_EQ(w.format, FIF_BMP);
    EXPECT_EQ(w.width, 9u);
    EXPECT_EQ(w.height, 4u);
    // The page image still holds its picture after the save.
    EXPECT_TRUE(form->PageImage()->HasImage());
}

TEST_F(MainFormTest, ExtractCancelledOrWithoutADocumentSavesNothing)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    dialogs.CancelFile();
    // With the save dialog cancelled, dir holds only the source document and the page image keeps
    // its picture.
    Click(form->ToolButton8);
    EXPECT_TRUE(form->PageImage()->HasImage());
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"scan.tif"});

    // After a registry picture Extract stays enabled but has no page to save.
    fixtures::WriteBytes(dir.File("x.pgt"), std::string("PGT") + char(3) + char(2));
    // A small .pgt file opens without error, yet Extract finds no page: nothing is written and the
    // save error names the chosen file.
    Open(dir.File("x.pgt"));
    ASSERT_TRUE(form->ToolButton8->Enabled());
    EXPECT_TRUE(Errors().empty());
    const std::string out = dir.File("nothing.jpg");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Не смог сохранить файл " + out + "."});
}

// ---- Pages a format cannot take as they are, and files that must survive ------------------------

using fixtures::PageKind;

// Every page built for the conversion tests is 12 x 7.
constexpr int kPageWidth = 12, kPageHeight = 7;

// Like Examine, but it hands back the loaded bitmap and reports the detected format through the
// out parameter; the format is set even when loading fails.
fixtures::Dib ReadBack(const fs::path& file, FREE_IMAGE_FORMAT& format)
{
    format = FreeImage_GetFileType(file.c_str(), 0);
    return fixtures::Dib(FreeImage_Load(format, file.c_str(), 0));
}

// The file holds the page of this kind in this format and depth, with the page's colours
// (blended over white where the format has no alpha) and, where the depth has it, its alpha.
void ExpectPage(const fs::path& file, PageKind kind, FREE_IMAGE_FORMAT format, unsigned bpp)
{
    // Every failure below carries the file's name.
    SCOPED_TRACE(file.filename().string());
    FREE_IMAGE_FORMAT written = FIF_UNKNOWN;
    const fixtures::Dib back = ReadBack(file, written);
    ASSERT_TRUE(back);
    EXPECT_EQ(written, format);
    EXPECT_EQ(FreeImage_GetImageType(back.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(back.get()), bpp);
    // ASSERT, because the pixel loops below index up to kPageWidth and kPageHeight.
    ASSERT_EQ(FreeImage_GetWidth(back.get()), unsigned{kPageWidth});
    ASSERT_EQ(FreeImage_GetHeight(back.get()), unsigned{kPageHeight});
    if (kind == PageKind::RgbFloat) return;  // its colours are the display conversion's business
    // Only an Rgba page written at 32 bits is checked pixel by pixel, its alpha against
    // PageAlpha(x) and its colour against the white-blended pattern.
    if (kind == PageKind::Rgba && bpp == 32) {
        for (int y = 0; y < kPageHeight; ++y)
            for (int x = 0; x < kPageWidth; ++x) {
                ASSERT_EQ(fixtures::TopDownAlpha(back.get(), x, y), fixtures::PageAlpha(x)) << x << "," << y;
                ASSERT_EQ(fixtures::TopDownRgb(back.get(), x, y),
                          fixtures::PageRgbOverWhite(PageKind::Rgb48, kPageWidth, kPageHeight, x, y))
                    << x << "," << y;
            }
        return;
    }
    // Other kinds are compared with the pattern as a whole: JPEG by a mean difference under 24,
    // lossless formats by a largest difference of at most 1, which allows rounding in the
    // conversion.
    const fixtures::PatternDifference d = fixtures::CompareWithPattern(back.get(), kind, kPageWidth, kPageHeight);
    if (format == FIF_JPEG) {
        EXPECT_LT(d.Mean, 24.0);  // JPEG's own loss; a wrong conversion is far above
    } else {
        EXPECT_LE(d.Largest, 1u);
    }
}

// Builds a TIFF document whose pages are the given kinds at 12 x 7; pages owns the bitmaps and raw
// only borrows their pointers, so both must live until WriteTiffPages returns.
std::string MakeDocumentOf(const fixtures::TempDir& dir, const std::string& name, const std::vector<PageKind>& kinds,
                           int flags)
{
    std::vector<fixtures::Dib> pages;
    std::vector<FIBITMAP*> raw;
    for (PageKind kind : kinds) {
        pages.push_back(fixtures::MakePage(kind, kPageWidth, kPageHeight));
        raw.push_back(pages.back().get());
    }
    const std::string file = dir.File(name);
    fixtures::WriteTiffPages(file, raw, flags);
    return file;
}

// One parameter set: a case name, the page kinds, the TIFF save flags, BMP or JPEG output, and the
// depth each page must be written at.
struct ConversionCase {
    const char* name;
    std::vector<PageKind> pages;
    int flags;  // the document's TIFF save flags
    bool asBitmaps;
    std::vector<unsigned> bpp;  // of each page as written
};

// Lets gtest print a case by its name.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// Runs once per ConversionCase, with its own target folder.
class ExtractConversionTest : public MainFormTest, public ::testing::WithParamInterface<ConversionCase> {
protected:
    fixtures::TempDir target;
};

// Both commands write every page; what the format cannot take as it is gets the nearest
// depth it takes, and the user hears nothing because nothing went wrong.
TEST_P(ExtractConversionTest, WritesEveryPageInADepthTheFormatTakes)
{
    const ConversionCase& c = GetParam();
    // Extract all writes upper-case extensions; the single extracts below use lower-case ones, so
    // both sets of names can share the folder.
    const FREE_IMAGE_FORMAT format = c.asBitmaps ? FIF_BMP : FIF_JPEG;
    const std::string extension = c.asBitmaps ? ".BMP" : ".JPG";
    Open(MakeDocumentOf(dir, "doc.tif", c.pages, c.flags));
    // ASSERT, because every later loop walks c.pages by index.
    ASSERT_EQ(form->cbPages->Items().Count(), static_cast<int>(c.pages.size()));
    if (c.asBitmaps) Click(form->CheckBox1);

    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.pages.size(); ++i) expected.push_back("doc_" + std::to_string(i) + extension);
    EXPECT_EQ(FilesIn(target.Path()), expected);
    for (std::size_t i = 0; i < c.pages.size(); ++i)
        ExpectPage(target.Path() / expected[i], c.pages[i], format, c.bpp[i]);

    // Each page is then extracted on its own after Choose(i) and must come out in the same format
    // and depth Extract all gave it.
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
        Choose(static_cast<int>(i));
        const fs::path out = target.Path() / ("page" + std::to_string(i) + (c.asBitmaps ? ".bmp" : ".jpg"));
        dialogs.ChooseFile(out.string());
        Click(form->ToolButton8);
        ExpectPage(out, c.pages[i], format, c.bpp[i]);
    }
    EXPECT_EQ(FilesIn(target.Path()).size(), 2 * c.pages.size());  // nothing else, no temporary files
    EXPECT_TRUE(Errors().empty());
}

// Five pages deeper than 8 bits per channel, or in floating point.
const std::vector<PageKind> kDeepPages = {PageKind::Grey16, PageKind::GreyFloat, PageKind::Rgb48, PageKind::Rgba64,
                                          PageKind::RgbFloat};

// Fax pages written with CCITT G4 become 8-bit in JPEG but stay 1-bit in BMP; Rgba pages drop to
// 24 bits in JPEG and keep 32 in BMP; among the deep pages the greys become 8-bit, the colours
// 24-bit, and Rgba64 keeps 32 bits only as BMP; the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Documents, ExtractConversionTest,
    ::testing::Values(
        ConversionCase{"fax_as_jpeg", {PageKind::Fax, PageKind::Fax}, TIFF_CCITTFAX4, false, {8, 8}},
        ConversionCase{"fax_as_bmp", {PageKind::Fax, PageKind::Fax}, TIFF_CCITTFAX4, true, {1, 1}},
        ConversionCase{"rgba_as_jpeg", {PageKind::Rgba, PageKind::Rgba}, 0, false, {24, 24}},
        ConversionCase{"rgba_as_bmp", {PageKind::Rgba, PageKind::Rgba}, 0, true, {32, 32}},
        ConversionCase{"deep_as_jpeg", kDeepPages, 0, false, {8, 8, 24, 24, 24}},
        ConversionCase{"deep_as_bmp", kDeepPages, 0, true, {8, 8, 24, 32, 24}}),
    [](const auto& info) { return std::string(info.param.name); });

// Extract over a file that is there already: it becomes the new image, whole, or it stays
// exactly as it was and the user is told.
TEST_F(MainFormTest, ExtractReplacesAFileOnlyWithAWholeImage)
{
    // The target name, whether the save must replace it, and the format and depth expected when it
    // does.
    struct Case {
        const char* target;
        bool replaced;
        FREE_IMAGE_FORMAT format;
        unsigned bpp;
    };
    const Case cases[] = {
        {"victim.jpg", true, FIF_JPEG, 24},  // alpha blended over white
        {"victim.png", true, FIF_PNG, 32},   // alpha kept
        {"victim.tif", true, FIF_TIFF, 32},  // alpha kept
        {"victim.ico", false, FIF_UNKNOWN, 0},  // the icon writer takes no 12 x 7 image in any depth
    };
    // The source is an Rgba page saved as PNG; the inner block releases the bitmap once the file
    // is on disk.
    const std::string picture = dir.File("picture.png");
    {
        const fixtures::Dib rgba = fixtures::MakePage(PageKind::Rgba, kPageWidth, kPageHeight);
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgba.get(), picture.c_str(), 0));
    }
    Open(picture);
    ASSERT_TRUE(form->ToolButton8->Enabled());
    // Each target is first filled with these bytes, so a failed save shows as the file still
    // matching them exactly.
    const std::string old = "the user's own file, byte for byte";
    std::vector<std::string> expectedErrors;
    for (const Case& c : cases) {
        const fs::path victim = dir.Path() / c.target;
        fixtures::WriteBytes(victim.string(), old);
        dialogs.ChooseFile(victim.string());
        Click(form->ToolButton8);
        if (c.replaced) {
            ExpectPage(victim, PageKind::Rgba, c.format, c.bpp);
        } else {
            // Reads the whole file back into a string.
            std::ifstream in(victim, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old) << c.target;
            expectedErrors.push_back("Не смог сохранить файл " + victim.string() + ".");
        }
    }
    EXPECT_EQ(Errors(), expectedErrors);
    // Besides the source and the four targets, nothing is left in dir.
    EXPECT_EQ(FilesIn(dir.Path()),
              (std::vector<std::string>{"picture.png", "victim.ico", "victim.jpg", "victim.png", "victim.tif"}));
}

// Pages that cannot be written do not stop the others; afterwards one message names them all.
TEST_F(ExtractAllTest, NamesThePagesItCouldNotWriteInOneMessage)
{
    // Six 24-bit pages, 10x5 up to 15x10.
    Open(MakeDocument(dir, "scan.tif", {24, 24, 24, 24, 24, 24}));
    // A folder in the way of a page's name: nothing can replace it.
    for (int page : {0, 2, 3, 4}) {
        // A folder named like page 0, 2, 3 or 4, with a file inside, stands where that page would
        // be written.
        const fs::path inTheWay = target.Path() / ("scan_" + std::to_string(page) + ".JPG");
        fs::create_directory(inTheWay);
        fixtures::WriteBytes((inTheWay / "kept").string(), "kept");
    }
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    // The failed pages come in one message: consecutive pages 2, 3 and 4 collapse into "2-4", and
    // separate groups are joined by commas.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Не смог сохранить страницы: 0, 2-4."});
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"scan_0.JPG", "scan_1.JPG", "scan_2.JPG",
                                                                 "scan_3.JPG", "scan_4.JPG", "scan_5.JPG"}));
    for (int page : {0, 2, 3, 4})
        EXPECT_EQ(FilesIn(target.Path() / ("scan_" + std::to_string(page) + ".JPG")), std::vector<std::string>{"kept"});
    for (int page : {1, 5}) {
        const Written w = Examine(target.Path() / ("scan_" + std::to_string(page) + ".JPG"));
        EXPECT_EQ(w.format, FIF_JPEG);
        // The pages written, 1 and 5, are 11 and 15 wide.
        EXPECT_EQ(w.width, 10u + page);
    }
}

// A page the library reads with errors would be written black where it failed, and one it
// cannot lend not at all: both are named, and the sound pages are written.
TEST_F(ExtractAllTest, CountsPagesTheLibraryCannotReadWholeAsNotWritten)
{
    using fixtures::RawTiffPage;
    const std::string file = dir.File("damaged.tif");
    // Four pages: page 1's strip lies outside the file, page 3 has 12 bits per sample and an empty
    // strip, and pages 0 and 2 take the defaults.
    fixtures::WriteBytes(file, fixtures::RawTiff({RawTiffPage{}, RawTiffPage{.Strip = {}, .StripOutsideFile = true},
                                                  RawTiffPage{}, RawTiffPage{.BitsPerSample = 12, .Strip = {}}}));
    Open(file);
    ASSERT_EQ(form->cbPages->Items().Count(), 4);
    // Opening lists all four pages with no error; the damage shows only when writing.
    ASSERT_TRUE(Errors().empty());
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    // Pages 1 and 3 are not consecutive, so they are joined by a comma.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Не смог сохранить страницы: 1, 3."});
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"damaged_0.JPG", "damaged_2.JPG"}));
    EXPECT_EQ(Examine(target.Path() / "damaged_2.JPG").format, FIF_JPEG);

    // Extract of the damaged page says so too, after the page list's own error.
    Choose(1);
    const std::string out = (target.Path() / "page1.jpg").string();
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    EXPECT_EQ(Errors().back(), "Не смог сохранить файл " + out + ".");
    EXPECT_FALSE(fs::exists(out));
}

// A real scanned document: bilevel CCITT G4 pages of A4 size become grey JPEGs whose pixels are
// the library's own reading of each page.
TEST_F(ExtractAllTest, WritesTheFaxPagesOfARealScanAsGreyJpegs)
{
    const std::string scan = dir.File("g4-multi.tiff");
    // The scan is copied into dir, so the written names derive from "g4-multi".
    fs::copy_file("tests/data/tiff/pillow-g4-multi.tiff", scan);
    Open(scan);
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_TRUE(Errors().empty());
    ASSERT_EQ(FilesIn(target.Path()),
              (std::vector<std::string>{"g4-multi_0.JPG", "g4-multi_1.JPG", "g4-multi_2.JPG"}));

    // Reopens the source as an existing, read-only document without an in-memory cache, to compare
    // each page with its JPEG.
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, scan.c_str(), FALSE, TRUE, FALSE, 0);
    ASSERT_NE(document, nullptr);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        FIBITMAP* original = FreeImage_LockPage(document, page);
        ASSERT_NE(original, nullptr);
        FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
        const fixtures::Dib written = ReadBack(target.Path() / ("g4-multi_" + std::to_string(page) + ".JPG"), format);
        ASSERT_TRUE(written);
        EXPECT_EQ(format, FIF_JPEG);
        EXPECT_EQ(FreeImage_GetBPP(written.get()), 8u);
        EXPECT_EQ(FreeImage_GetColorType(written.get()), FIC_MINISBLACK);
        const unsigned width = FreeImage_GetWidth(original), height = FreeImage_GetHeight(original);
        ASSERT_EQ(FreeImage_GetWidth(written.get()), width);
        ASSERT_EQ(FreeImage_GetHeight(written.get()), height);
        // Every 7th row and column: black stays black and white stays white, up to JPEG's loss.
        double difference = 0;
        unsigned samples = 0;
        // Only every 7th row and column is sampled, which keeps the comparison of full A4 pages
        // short.
        for (unsigned y = 0; y < height; y += 7)
            for (unsigned x = 0; x < width; x += 7) {
                BYTE index = 0, grey = 0;
                // The original is bilevel, so it gives a palette index whose entry's green is its
                // grey; the written JPEG is 8-bit grey, so its index is the grey level itself.
                FreeImage_GetPixelIndex(original, x, y, &index);
                FreeImage_GetPixelIndex(written.get(), x, y, &grey);
                const int want = FreeImage_GetPalette(original)[index].rgbGreen;
                difference += std::abs(want - int{grey});
                ++samples;
            }
        // A mean absolute difference under 8 of 255 allows JPEG's loss, but not black and white
        // swapped.
        EXPECT_LT(difference / samples, 8.0);
        // The page is unlocked without changes before the next page is locked, and the document is
        // closed after the last.
        FreeImage_UnlockPage(document, original, FALSE);
    }
    FreeImage_CloseMultiBitmap(document, 0);
}

}  // namespace
