// The document and page image over the image library, checked against the library itself.

#include <gtest/gtest.h>

#include <filesystem>

#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "imaging/OpenOutcome.h"

#include "../support/address_sanitizer.h"
#if PAGOLIN_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

using fixtures::Dib;
using fixtures::TempDir;

namespace {

// Each test gets its own temporary folder and a three-page TIFF whose pages differ in width,
// height and depth (24, 8 and 1 bits), so a page lent from the wrong index shows in any of the
// three.
class FreeBitmapTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so dir must stay declared above it: members are initialised in declaration
    // order.
    std::string threePages = dir.File("three.tif");
    void SetUp() override { fixtures::WriteMultiPage(threePages, {{10, 5, 24}, {11, 6, 8}, {12, 7, 1}}); }
};

TEST_F(FreeBitmapTest, OpensAMultiPageTiffAndLendsEachPage)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    ASSERT_TRUE(document.Open(threePages, false, true, 0));
    ASSERT_EQ(document.GetPageCount(), 3);
    // The shapes SetUp wrote, by page: page i must come back as sizes[i].
    const int sizes[3][3] = {{10, 5, 24}, {11, 6, 8}, {12, 7, 1}};
    for (int i = 0; i < 3; ++i) {
        document.LockPage(i, &page);
        ASSERT_TRUE(page.HasImage()) << i;
        EXPECT_TRUE(page.IsLent());
        EXPECT_EQ(page.Width(), sizes[i][0]);
        EXPECT_EQ(page.Height(), sizes[i][1]);
        EXPECT_EQ(page.BitsPerPixel(), sizes[i][2]);
        document.UnlockPage(&page, false);
        // Empty after the unlock: the image went back to the document rather than staying with the
        // page image.
        EXPECT_FALSE(page.HasImage());
    }
    document.Close(0);
    EXPECT_FALSE(document.IsOpen());
    // Closing also resets the page count to 0.
    EXPECT_EQ(document.GetPageCount(), 0);
}

TEST_F(FreeBitmapTest, APageHandedBackCanBeLentAgain)
{
    // The library refuses to lend a page that is still out, so a second lock of the same page
    // succeeds only when the first went back to the document rather than being unloaded.
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    ASSERT_TRUE(document.Open(threePages, false, true, 0));
    document.LockPage(1, &page);
    ASSERT_TRUE(page.HasImage());
    page.Clear();  // a lent page goes back even when cleared
    EXPECT_FALSE(page.HasImage());
    document.LockPage(1, &page);
    ASSERT_TRUE(page.HasImage());
    // This time the page goes back through UnlockPage, and the third lock shows that this path
    // returns it too.
    document.UnlockPage(&page, false);
    document.LockPage(1, &page);
    EXPECT_TRUE(page.HasImage());
}

TEST_F(FreeBitmapTest, LockingAPageStillOutLeavesThePageImageAsItWas)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap first, second;
    ASSERT_TRUE(document.Open(threePages, false, true, 0));
    document.LockPage(0, &first);
    ASSERT_TRUE(first.HasImage());
    // Page 0 is still held by first, so this lock is refused and second stays empty; the last
    // check shows the refusal left first alone.
    document.LockPage(0, &second);
    EXPECT_FALSE(second.HasImage());
    document.LockPage(7, &second);  // no such page
    EXPECT_FALSE(second.HasImage());
    document.LockPage(0, nullptr);  // no page image given: nothing happens
    EXPECT_TRUE(first.HasImage());
}

TEST_F(FreeBitmapTest, ClosingTakesBackPagesStillLent)
{
    // The page image outlives the document, so destroying the document with page 2 still out must
    // take the image back and leave the page image empty.
    TFreeWinBitmap page;
    {
        TFreeMultiBitmap document(false);
        ASSERT_TRUE(document.Open(threePages, false, true, 0));
        document.LockPage(2, &page);
        ASSERT_TRUE(page.HasImage());
    }
    EXPECT_FALSE(page.HasImage());
}

TEST_F(FreeBitmapTest, UnlockWithTheDocumentClosedKeepsTheImage)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    // A page image loaded on its own, never lent: unlocking it against a document that was never
    // opened keeps its image.
    ASSERT_TRUE(page.Load(threePages, 0));
    document.UnlockPage(&page, false);
    EXPECT_TRUE(page.HasImage());
}

// Bytes the process holds from the heap. AddressSanitizer replaces malloc with an allocator of
// its own and leaves glibc's statistics still, so under it the sanitizer answers instead.
std::size_t BytesInUse()
{
#if PAGOLIN_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts bytes in chunks in use and hblkhd bytes in blocks mapped on their own; a
    // large block such as a whole page's pixels may be counted only in the second, so both are
    // added.
    return info.uordblks + info.hblkhd;
#endif
}

TEST_F(FreeBitmapTest, AnImageTheDocumentDidNotLendIsUnloadedOnUnlock)
{
    // The single-image state: a one-page document open while the page image holds the file
    // read as one image. Handing that image to the document must free it.
    const std::string big = dir.File("big.tif");
    fixtures::WriteMultiPage(big, {{2000, 1500, 24}});
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    ASSERT_TRUE(document.Open(big, false, true, 0));
    ASSERT_EQ(document.GetPageCount(), 1);
    ASSERT_TRUE(page.Load(big, 0));
    EXPECT_FALSE(page.IsLent());
    const std::size_t before = BytesInUse();
    document.UnlockPage(&page, false);
    EXPECT_FALSE(page.HasImage());
    // 2000 × 1500 × 3 = 9,000,000 bytes, the 24-bit pixels alone: at least that much must have
    // gone back to the heap; the check is ≥ since other allocations move the count as well.
    EXPECT_GE(before, BytesInUse() + std::size_t{2000} * 1500 * 3);
    // And the document's own page was never lent, so it can be.
    document.LockPage(0, &page);
    EXPECT_TRUE(page.HasImage());
}

TEST_F(FreeBitmapTest, OpenFailsForUnknownExtensionsAndMissingFiles)
{
    const std::string unknown = dir.File("three.xyz");
    // The same TIFF bytes under an unknown extension: Open fails, so the document goes by the
    // file's name, not its content.
    std::filesystem::copy_file(threePages, unknown);
    TFreeMultiBitmap document(false);
    EXPECT_FALSE(document.Open(unknown, false, true, 0));
    EXPECT_FALSE(document.Open(dir.File("missing.tif"), false, true, 0));
    EXPECT_FALSE(document.IsOpen());
}

TEST_F(FreeBitmapTest, LoadChoosesTheFormatBySignatureThenByExtension)
{
    const std::string pngNamedJpg = dir.File("png.jpg");
    fixtures::WriteImage(FIF_PNG, pngNamedJpg, {9, 4, 24});
    const std::string garbagePng = dir.File("garbage.png");
    fixtures::WriteBytes(garbagePng, "this is not an image at all");
    const std::string garbageXyz = dir.File("garbage.xyz");
    fixtures::WriteBytes(garbageXyz, "this is not an image at all");

    TFreeWinBitmap page;
    // A PNG named .jpg still loads at its real width of 9: the signature is tried before the
    // extension.
    ASSERT_TRUE(page.Load(pngNamedJpg, 0));
    EXPECT_EQ(page.Width(), 9);

    // No format at all: false, and the image held stays.
    EXPECT_FALSE(page.Load(garbageXyz, 0));
    EXPECT_EQ(page.Width(), 9);

    // A format by extension whose read fails: false, and the page image is empty.
    EXPECT_FALSE(page.Load(garbagePng, 0));
    EXPECT_FALSE(page.HasImage());
}

TEST_F(FreeBitmapTest, TakeImageOfNothingChangesNothing)
{
    TFreeBitmap page(imagelib::FIT_BITMAP, 4, 3, 24);
    ASSERT_TRUE(page.HasImage());
    const imagelib::ImageHandle held = page.Handle();
    // TakeImage(nullptr) answers false and keeps the image already held, handle and all.
    EXPECT_FALSE(page.TakeImage(nullptr));
    EXPECT_EQ(page.Handle(), held);
    EXPECT_FALSE(TFreeBitmap(imagelib::FIT_BITMAP, 0, 0, 0).HasImage());
    // A zero size or a zero depth gives a page image with no image rather than a failure.
    EXPECT_FALSE(TFreeBitmap(imagelib::FIT_BITMAP, 4, 3, 0).HasImage());
}

// One save case: name labels the instance, the target's extension picks the format, and written
// says both whether Save answers true and whether the file then exists.
struct SaveCase {
    const char* name;
    imagelib::ImageType type;
    int bpp;
    const char* target;
    bool written;
};

class SaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveTest, WritesOnlyWhatTheFormatCanHold)
{
    const SaveCase& c = GetParam();
    TempDir dir;
    TFreeBitmap image(c.type, 8, 6, c.bpp);
    ASSERT_TRUE(image.HasImage());
    const std::string target = dir.File(c.target);
    EXPECT_EQ(image.Save(target, 0), c.written);
    EXPECT_EQ(std::filesystem::exists(target), c.written);
    if (c.written) {
        // Read back with the library directly, the format taken from the name, so the check does
        // not pass through the class under test.
        Dib back(FreeImage_Load(FreeImage_GetFIFFromFilename(target.c_str()), target.c_str(), 0));
        ASSERT_TRUE(back);
        EXPECT_EQ(FreeImage_GetWidth(back.get()), 8u);
        EXPECT_EQ(FreeImage_GetHeight(back.get()), 6u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveTest,
    ::testing::Values(SaveCase{"colour_as_jpeg", imagelib::FIT_BITMAP, 24, "a.JPG", true},
                      SaveCase{"colour_as_bmp", imagelib::FIT_BITMAP, 24, "a.BMP", true},
                      SaveCase{"bilevel_as_jpeg", imagelib::FIT_BITMAP, 1, "a.jpg", false},
                      SaveCase{"bilevel_as_png", imagelib::FIT_BITMAP, 1, "a.png", true},
                      SaveCase{"unknown_extension", imagelib::FIT_BITMAP, 24, "a.qqq", false},
                      SaveCase{"grey16_as_tiff", imagelib::FIT_UINT16, 16, "a.tif", true},
                      SaveCase{"grey16_as_jpeg", imagelib::FIT_UINT16, 16, "a.jpg", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreeBitmapCanSaveAs, AnswersFalseWithoutAnImageOrAFormat)
{
    TFreeBitmap empty;
    EXPECT_FALSE(empty.CanSaveAs(FIF_BMP));
    TFreeBitmap image(imagelib::FIT_BITMAP, 2, 2, 24);
    EXPECT_FALSE(image.CanSaveAs(imagelib::FIF_UNKNOWN));
    EXPECT_TRUE(image.CanSaveAs(FIF_BMP));
}

// ---- The shared open steps ---------------------------------------------------------------------

struct OutcomeCase {
    const char* name;
    OpenOutcome outcome;
    int pages;  // the document's page count afterwards
};

class OpenOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {
protected:
    static void SetUpTestSuite()
    {
        // Files written once for the whole suite, so dir is static; it is created here and deleted
        // in TearDownTestSuite.
        dir = new TempDir;
        fixtures::WriteMultiPage(dir->File("document.tif"), {{6, 4, 24}, {6, 4, 24}, {6, 4, 24}});
        fixtures::WriteMultiPage(dir->File("onepage.tif"), {{6, 4, 8}});
        fixtures::WriteImage(FIF_PNG, dir->File("picture.png"), {6, 4, 24});
        // 64 bytes of 'x' under .png: the library opens it as a one-page document but cannot read
        // that page as an image.
        fixtures::WriteBytes(dir->File("broken.png"), std::string(64, 'x'));
        // A GIF signature alone under an unknown extension.
        fixtures::WriteBytes(dir->File("unknown.xyz"), "GIF89a");
        fixtures::WriteBytes(dir->File("empty.tif"), std::string(64, 'x'));
    }
    static void TearDownTestSuite() { delete dir; }
    static TempDir* dir;
};
TempDir* OpenOutcomeTest::dir = nullptr;

TEST_P(OpenOutcomeTest, ReachesTheOutcomeOfTheFile)
{
    const OutcomeCase& c = GetParam();
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    // OpenInLibrary fills both the document and the page image; the page image holds an image
    // exactly when the outcome is SingleImage.
    EXPECT_EQ(OpenInLibrary(document, page, dir->File(c.name)), c.outcome);
    EXPECT_EQ(document.GetPageCount(), c.pages);
    EXPECT_EQ(page.HasImage(), c.outcome == OpenOutcome::SingleImage);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenOutcomeTest,
    ::testing::Values(OutcomeCase{"document.tif", OpenOutcome::Document, 3},
                      OutcomeCase{"onepage.tif", OpenOutcome::SingleImage, 1},
                      OutcomeCase{"picture.png", OpenOutcome::SingleImage, 1},
                      // A one-page document the library cannot read as one image.
                      OutcomeCase{"broken.png", OpenOutcome::Document, 1},
                      OutcomeCase{"empty.tif", OpenOutcome::Document, 0},
                      OutcomeCase{"unknown.xyz", OpenOutcome::Registry, 0},
                      OutcomeCase{"missing.tif", OpenOutcome::Registry, 0}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

TEST(LoadFailureMessage, NamesTheFile)
{
    // The fixed message followed by the path exactly as given.
    EXPECT_EQ(LoadFailureMessage("/home/u/scan.xyz"), "Не смог загрузить файл /home/u/scan.xyz");
}

}  // namespace
