// Damaged files: the library's errors while it opens a document, locks a page or loads an
// image come back with the call, so that the viewer can tell a damaged page from a sound one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "imaging/OpenOutcome.h"

using fixtures::RawTiff;
using fixtures::RawTiffPage;
using fixtures::TempDir;

namespace {

std::string Write(const TempDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string file = dir.File(name);
    fixtures::WriteBytes(file, bytes);
    return file;
}

// Bytes that the LZW decoder cannot follow: a clear code, then codes of entries that do not
// exist yet.
std::string BrokenLzw()
{
    std::string strip = "\x80";
    strip += std::string(40, '\xFF');
    return strip;
}

TEST(DisplayDamage, ASoundDocumentReportsNothing)
{
    TempDir dir;
    const std::string file = Write(dir, "sound.tif", RawTiff({RawTiffPage{}, RawTiffPage{}, RawTiffPage{}}));
    imagelib::Messages messages{"stale"};
    const imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0, &messages);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(imagelib::PageCount(document), 3);
    for (int page = 0; page < 3; ++page) {
        messages = {"stale"};
        const imagelib::ImageHandle image = imagelib::LockPage(document, page, &messages);
        ASSERT_NE(image, nullptr) << page;
        EXPECT_TRUE(messages.empty()) << page << ": " << messages.front();
        imagelib::UnlockPage(document, image, false);
    }
    imagelib::CloseDocument(document, 0);
}

TEST(DisplayDamage, ASoundPageOfTheCorpusReportsNothing)
{
    TFreeMultiBitmap document;
    TFreeWinBitmap page;
    ASSERT_TRUE(document.Open("tests/data/tiff/pdfwriter-multipage.tif", false, true));
    EXPECT_TRUE(document.LibraryMessages().empty());
    for (int index = 0; index < document.GetPageCount(); ++index) {
        document.LockPage(index, &page);
        EXPECT_TRUE(PageReadWhole(document, page)) << index;
        document.UnlockPage(&page);
    }
}

struct DamagedPage {
    const char* name;
    RawTiffPage page;
    bool lent;  // whether the library lends the page at all
};

class DamagedPageTest : public ::testing::TestWithParam<DamagedPage> {};

TEST_P(DamagedPageTest, IsReportedWithTheLock)
{
    TempDir dir;
    const std::string file = Write(dir, "damaged.tif", RawTiff({RawTiffPage{}, GetParam().page}));
    TFreeMultiBitmap document;
    TFreeWinBitmap page;
    ASSERT_TRUE(document.Open(file, false, true));
    ASSERT_TRUE(document.LibraryMessages().empty());
    ASSERT_EQ(document.GetPageCount(), 2);

    document.LockPage(0, &page);
    EXPECT_TRUE(PageReadWhole(document, page));
    document.UnlockPage(&page);

    document.LockPage(1, &page);
    EXPECT_EQ(page.HasImage(), GetParam().lent);
    EXPECT_FALSE(PageReadWhole(document, page));
    EXPECT_FALSE(document.LibraryMessages().empty());
    document.UnlockPage(&page);

    // The messages belong to the call: the sound page reads cleanly again.
    document.LockPage(0, &page);
    EXPECT_TRUE(PageReadWhole(document, page));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedPageTest,
    ::testing::Values(DamagedPage{"strip_outside_file", RawTiffPage{.Strip = {}, .StripOutsideFile = true}, true},
                      DamagedPage{"broken_lzw",
                                  RawTiffPage{.Compression = 5, .Strip = BrokenLzw(), .StripOutsideFile = false}, true},
                      DamagedPage{"twelve_bit_samples", RawTiffPage{.BitsPerSample = 12, .Strip = {}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The last page's directory cut short, or cut off with the strip before it.
class CutDocumentTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CutDocumentTest, IsReportedWithTheOpen)
{
    TempDir dir;
    const std::string whole = RawTiff({RawTiffPage{}, RawTiffPage{}, RawTiffPage{}});
    const std::string file = Write(dir, "cut.tif", whole.substr(0, whole.size() - GetParam()));
    TFreeMultiBitmap document;
    ASSERT_TRUE(document.Open(file, false, true));
    EXPECT_LT(document.GetPageCount(), 3);
    EXPECT_FALSE(document.LibraryMessages().empty());

    // The open routine leaves such a document to the picture registry.
    TFreeWinBitmap page;
    document.Close();
    EXPECT_EQ(OpenInLibrary(document, page, file), OpenOutcome::Registry);
    EXPECT_FALSE(document.IsOpen());
    EXPECT_FALSE(page.HasImage());
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutDocumentTest, ::testing::Values(20, 150));

TEST(DisplayDamage, AnImageReadWithErrorsIsNotKept)
{
    TempDir dir;
    const std::string file =
        Write(dir, "strip.tif", RawTiff({RawTiffPage{.Strip = {}, .StripOutsideFile = true}}));
    TFreeWinBitmap page;
    EXPECT_TRUE(page.Load(file));
    EXPECT_FALSE(page.LoadMessages().empty());

    TFreeMultiBitmap document;
    page.Clear();
    EXPECT_EQ(OpenInLibrary(document, page, file), OpenOutcome::Document);
    EXPECT_FALSE(page.HasImage());
    EXPECT_EQ(document.GetPageCount(), 1);
}

TEST(DisplayDamage, GarbageUnderAJpeg2000NameIsReportedWithTheLoadAndTheLock)
{
    TempDir dir;
    const std::string file = Write(dir, "garbage.jp2", std::string(300, 'x'));
    TFreeWinBitmap page;
    EXPECT_FALSE(page.Load(file));
    TFreeMultiBitmap document;
    ASSERT_EQ(OpenInLibrary(document, page, file), OpenOutcome::Document);
    document.LockPage(0, &page);
    EXPECT_FALSE(PageReadWhole(document, page));
}

TEST(DisplayDamage, WarningsAreNoErrors)
{
    // The library loads only the first of this file's two grey components and says so.
    TFreeWinBitmap page;
    ASSERT_TRUE(page.Load("tests/data/jp2/opj-basn4a08.jp2"));
    EXPECT_TRUE(page.LoadMessages().empty()) << page.LoadMessages().front();
}

}  // namespace
