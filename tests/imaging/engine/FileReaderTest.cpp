// How the engine reads files: the read, seek and tell calls the library reads through, over
// a mapped file and over positioned reads alike, a file that shrinks behind them, and the
// pages of documents read through them against the library reading the files itself.

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../ImageFixtures.h"
#include "../../support/strange_files.h"
#include "imaging/engine/FileReader.h"
#include "imaging/ImageLibrary.h"

namespace {

using imagelib::FileBytes;
using imagelib::FileReader;

// How the engine's bytes are opened for a test: Mapped passes FileBytes::LargestMapping to
// FileBytes::Open, and Positioned passes 0. Every FileReaderTest runs once with each value.
enum class Access { Mapped, Positioned };

std::shared_ptr<FileBytes> OpenBytes(const std::string& fileName, Access access)
{
    return FileBytes::Open(fileName, access == Access::Mapped ? FileBytes::LargestMapping : 0);
}

// Gives the parameterised tests the suffix "Mapped" or "Positioned", so a failure names the way
// the file was read.
std::string AccessName(const ::testing::TestParamInfo<Access>& info)
{
    return info.param == Access::Mapped ? "Mapped" : "Positioned";
}

// One call on a reader and what it must yield. A case's steps run in order against one reader
// opened over "0123456789", and the position is checked after every step.
struct Step {
    enum Kind { Seek, Read } Op;
    long A;             // Seek: offset; Read: item size
    long B;             // Seek: origin; Read: item count
    long Answer;        // what the call answers
    std::string Bytes;  // Read: the bytes that land in the buffer
    long Position;      // the position afterwards
};

struct ReadCase {
    const char* Name;
    std::vector<Step> Steps;
};

// Built once and shared by both access modes; each case gets a fresh reader. Example from
// SeeksFromEachOrigin: -3 from the end of 10 lands on 7, reading 3 one-byte items reaches 10, -5
// from the current position gives 5, and one 2-byte item reads "56" and ends at 7. In the LONG_MAX
// case, 4 + LONG_MAX would overflow a long, so it is refused. LONG_MAX from the start is accepted,
// though past the end, and then one more byte overflows.
const std::vector<ReadCase>& ReadCases()
{
    // Over the ten bytes "0123456789".
    static const std::vector<ReadCase> cases = {
        {"ReadsWholeItemsAndMovesOn", {{Step::Read, 1, 4, 4, "0123", 4}, {Step::Read, 2, 2, 2, "4567", 8}}},
        // fread's contract: the whole items are counted, every byte read is taken.
        {"ShortReadAtTheEndCountsWholeItems", {{Step::Seek, 6, SEEK_SET, 0, "", 6}, {Step::Read, 3, 2, 1, "6789", 10}}},
        {"ReadsAtAndBeyondTheEndAnswerNothing",
         {{Step::Seek, 0, SEEK_END, 0, "", 10},
          {Step::Read, 1, 1, 0, "", 10},
          {Step::Seek, 5, SEEK_CUR, 0, "", 15},
          {Step::Read, 1, 4, 0, "", 15}}},
        {"SeeksFromEachOrigin",
         {{Step::Seek, -3, SEEK_END, 0, "", 7},
          {Step::Read, 1, 3, 3, "789", 10},
          {Step::Seek, -5, SEEK_CUR, 0, "", 5},
          {Step::Read, 2, 1, 1, "56", 7},
          {Step::Seek, 2, SEEK_SET, 0, "", 2}}},
        {"SeekBeforeTheStartIsRefusedAndKeepsThePosition",
         {{Step::Seek, 4, SEEK_SET, 0, "", 4},
          {Step::Seek, -5, SEEK_CUR, -1, "", 4},
          {Step::Seek, -11, SEEK_END, -1, "", 4},
          {Step::Seek, -1, SEEK_SET, -1, "", 4},
          {Step::Read, 1, 1, 1, "4", 5}}},
        {"SeekBeyondWhatALongHoldsIsRefused",
         {{Step::Seek, 4, SEEK_SET, 0, "", 4},
          {Step::Seek, LONG_MAX, SEEK_CUR, -1, "", 4},
          {Step::Seek, LONG_MAX, SEEK_SET, 0, "", LONG_MAX},
          {Step::Read, 1, 1, 0, "", LONG_MAX},
          {Step::Seek, 1, SEEK_CUR, -1, "", LONG_MAX}}},
        {"UnknownOriginIsRefused", {{Step::Seek, 0, 7, -1, "", 0}}},
        {"EmptyReadsAnswerNothing", {{Step::Read, 0, 5, 0, "", 0}, {Step::Read, 5, 0, 0, "", 0}}},
    };
    return cases;
}

// Each test writes its bytes to a file in its own temporary directory, then reads them through a
// FileReader opened the parameter's way.
class FileReaderTest : public ::testing::TestWithParam<Access> {
protected:
    // Returns null when FileBytes::Open fails, so callers assert on the result. The check below
    // also requires an empty file never to report Mapped, even when opened the Mapped way.
    std::unique_ptr<FileReader> Open(const std::string& bytes)
    {
        fixtures::WriteBytes(FName, bytes);
        std::shared_ptr<FileBytes> opened = OpenBytes(FName, GetParam());
        if (!opened) return nullptr;
        EXPECT_EQ(opened->Mapped(), GetParam() == Access::Mapped && !bytes.empty()) << "an empty file has nothing to map";
        return std::make_unique<FileReader>(std::move(opened));
    }

    // Declared before FName because members are built in declaration order, and FName's
    // initialiser calls FDir.File.
    fixtures::TempDir FDir;
    const std::string FName = FDir.File("bytes.bin");
};

// Seek steps compare only the answer. Read steps also check which bytes landed and that nothing
// past them changed.
TEST_P(FileReaderTest, ReadsAndSeeksAsTheStreamCallsDo)
{
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.Name);
        const std::unique_ptr<FileReader> reader = Open("0123456789");
        ASSERT_TRUE(reader);
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.Steps[i];
            if (step.Op == Step::Seek) {
                EXPECT_EQ(reader->Seek(step.A, static_cast<int>(step.B)), step.Answer);
            } else {
                char buffer[16];
                // The '#' fill marks untouched bytes. Sixteen bytes cover the largest read in the
                // cases, four.
                std::memset(buffer, '#', sizeof buffer);
                const long before = reader->Tell();
                EXPECT_EQ(reader->Read(buffer, static_cast<unsigned>(step.A), static_cast<unsigned>(step.B)),
                          static_cast<unsigned>(step.Answer));
                // The bytes that landed are measured by how far the position moved, not by the
                // answer. A short read counts only whole items, yet it takes every byte it read,
                // as in "6789" answering 1.
                EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(reader->Tell() - before)), step.Bytes);
                EXPECT_EQ(buffer[step.Bytes.size()], '#') << "nothing beyond the bytes read is written";
            }
            EXPECT_EQ(reader->Tell(), step.Position);
        }
        // None of the cases exceeds the read budget. Refused seeks answer -1 but leave this flag
        // unset.
        EXPECT_FALSE(reader->TakeRefused());
    }
}

// The budget here is 2^16 × 2^14 = 2^30 bytes. Its product is accepted, and one item more is
// refused.
TEST_P(FileReaderTest, RefusesAReadLargerThanTheBudgetAndTakesTheExactBudget)
{
    const std::unique_ptr<FileReader> reader = Open("0123456789");
    ASSERT_TRUE(reader);
    char buffer[16] = {};
    // One byte over the budget, in items whose product only a 64-bit count holds.
    EXPECT_EQ(reader->Read(buffer, 1u << 16, (1u << 14) + 1), 0u);
    // In 32-bit arithmetic (2^32-1) × (2^32-1) wraps to 1, which would look like a tiny read. Only
    // a 64-bit count shows that it is far over.
    EXPECT_EQ(reader->Read(buffer, 0xFFFFFFFFu, 0xFFFFFFFFu), 0u);
    // Refused reads neither move the position nor write into the buffer.
    EXPECT_EQ(reader->Tell(), 0);
    EXPECT_EQ(buffer[0], 0);
    // Two refusals give one true. TakeRefused reports once and then clears itself.
    EXPECT_TRUE(reader->TakeRefused());
    EXPECT_FALSE(reader->TakeRefused());
    // The budget itself is taken; the file holds fewer bytes than one item.
    EXPECT_EQ(reader->Read(buffer, 1u << 16, 1u << 14), 0u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_FALSE(reader->TakeRefused());
}

TEST_P(FileReaderTest, ReadersOfTheSameBytesKeepTheirOwnPositions)
{
    const std::unique_ptr<FileReader> first = Open("0123456789");
    ASSERT_TRUE(first);
    // The second reader shares the first one's FileBytes but keeps its own position. It starts at
    // 0 even after the first has read 3 bytes.
    FileReader second = first->AnotherReader();
    char a[4] = {}, b[4] = {};
    ASSERT_EQ(first->Read(a, 1, 3), 3u);
    ASSERT_EQ(second.Read(b, 1, 2), 2u);
    EXPECT_EQ(std::string(b, 2), "01");
    ASSERT_EQ(first->Read(a, 1, 2), 2u);
    EXPECT_EQ(std::string(a, 2), "34");
}

TEST_P(FileReaderTest, AnEmptyFileReadsNothing)
{
    const std::unique_ptr<FileReader> reader = Open("");
    ASSERT_TRUE(reader);
    char buffer[4] = {};
    EXPECT_EQ(reader->Read(buffer, 1, 4), 0u);
    // In an empty file the end is offset 0, so seeking there succeeds and leaves the position at
    // 0.
    EXPECT_EQ(reader->Seek(0, SEEK_END), 0);
    EXPECT_EQ(reader->Tell(), 0);
}

// Cut short behind an open reader, a file answers the bytes it still has; where it had more,
// nothing of its old content comes back, the process lives on, and the bytes say they shrank.
TEST_P(FileReaderTest, AFileCutShortBehindTheReaderIsReportedNotFatal)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // Three pages, so that after the cut to 100 bytes whole pages of the mapping lie beyond the
    // file's end.
    std::string content(static_cast<std::size_t>(3 * pageSize), 'x');
    // The letter pattern contains no zero byte, so a zero read back cannot be old content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::unique_ptr<FileReader> reader = Open(content);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->Bytes().Shrank());
    // Truncated while the reader stays open, behind its back.
    std::filesystem::resize_file(FName, 100);

    char buffer[32];
    // Offset 2 × pageSize + 8 lies in the third page, wholly past the new 100-byte end. The seek
    // is still accepted.
    ASSERT_EQ(reader->Seek(2 * pageSize + 8, SEEK_SET), 0);
    std::memset(buffer, 0, sizeof buffer);
    const unsigned got = reader->Read(buffer, 1, sizeof buffer);
    // Either mode may answer nothing or the full 32 bytes. Any byte it does answer must be zero,
    // never the old letters.
    EXPECT_TRUE(got == 0 || got == sizeof buffer) << got;
    for (unsigned i = 0; i < got; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
    EXPECT_TRUE(reader->Bytes().Shrank());

    // Bytes still inside the first 100 read back as the original content.
    ASSERT_EQ(reader->Seek(10, SEEK_SET), 0);
    ASSERT_EQ(reader->Read(buffer, 1, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), content.substr(10, 4));
}

// Runs every FileReaderTest with both access values.
INSTANTIATE_TEST_SUITE_P(BothWays, FileReaderTest, ::testing::Values(Access::Mapped, Access::Positioned), AccessName);

// Only regular files are read, and refusing the others never waits: a FIFO without a writer
// would block the open, an endless device the reads.
TEST(FileBytes, AMissingFileAndAnythingButARegularFileAreRefusedAtOnce)
{
    fixtures::TempDir dir;
    EXPECT_FALSE(FileBytes::Open(dir.File("missing.gif")));
    const testsupport::StrangeFiles strange(dir.Path());
    for (const testsupport::StrangeFile& file : strange.All()) {
        SCOPED_TRACE(file.Kind);
        // The guard spans one open, so an open that blocks fails the test instead of hanging it.
        const testsupport::Watchdog guard("opening " + file.Path, testsupport::HangGuard);
        EXPECT_FALSE(FileBytes::Open(file.Path));
    }
}

TEST(FileBytes, ARegularFileIsReadThroughASymbolicLink)
{
    fixtures::TempDir dir;
    const std::string target = dir.File("target.bin");
    std::FILE* out = std::fopen(target.c_str(), "wb");
    ASSERT_TRUE(out);
    std::fputs("pixels", out);
    std::fclose(out);
    const std::string link = dir.File("link.gif");
    std::filesystem::create_symlink(target, link);
    const std::shared_ptr<FileBytes> bytes = FileBytes::Open(link);
    ASSERT_TRUE(bytes);
    // Size reports the target's six bytes, not the link itself.
    EXPECT_EQ(bytes->Size(), 6u);
    FileReader reader(bytes);
    char buffer[6];
    ASSERT_EQ(reader.Read(buffer, 1, 6), 6u);
    EXPECT_EQ(std::string(buffer, 6), "pixels");
}

// The handler for faults in the mappings leaves every other bus error as deadly as it was.
TEST(FileBytesDeathTest, ABusErrorElsewhereStillEndsTheProcess)
{
    fixtures::TempDir dir;
    fixtures::WriteBytes(dir.File("a.bin"), "abc");
    // The child raises SIGBUS itself, outside any fault in the mapping. The predicate passes only
    // when the child does not exit normally with status 0, and it exits 0 only when no signal was
    // raised. _Exit skips destructors and exit handlers.
    EXPECT_EXIT(
        {
            const auto bytes = FileBytes::Open(dir.File("a.bin"));
            if (bytes && bytes->Mapped()) ::raise(SIGBUS);
            std::_Exit(0);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
}

// ---- Documents read through the engine against the library reading the file itself --------

struct LibraryDocumentCloser {
    // The flag 0 closes the document without writing anything back.
    void operator()(FIMULTIBITMAP* document) const { FreeImage_CloseMultiBitmap(document, 0); }
};

// In this process the engine's page handle is the library's bitmap.
FIBITMAP* Dib(imagelib::ImageHandle page) { return reinterpret_cast<FIBITMAP*>(page); }

// Shape, depth and palette are compared first. With width and bpp equal, ours' line length fits
// both bitmaps' rows, and the row assertion stops at the first differing row.
void ExpectSamePixels(FIBITMAP* ours, FIBITMAP* reference)
{
    ASSERT_EQ(FreeImage_GetImageType(ours), FreeImage_GetImageType(reference));
    ASSERT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(reference));
    ASSERT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(reference));
    ASSERT_EQ(FreeImage_GetBPP(ours), FreeImage_GetBPP(reference));
    ASSERT_EQ(FreeImage_GetColorsUsed(ours), FreeImage_GetColorsUsed(reference));
    if (FreeImage_GetColorsUsed(ours) != 0) {
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(reference),
                              FreeImage_GetColorsUsed(ours) * sizeof(RGBQUAD)),
                  0);
    }
    const unsigned line = FreeImage_GetLine(ours);
    for (unsigned y = 0; y < FreeImage_GetHeight(ours); ++y) {
        ASSERT_EQ(std::memcmp(FreeImage_GetScanLine(ours, static_cast<int>(y)),
                              FreeImage_GetScanLine(reference, static_cast<int>(y)), line),
                  0)
            << "row " << y;
    }
}

void ExpectEveryPageAsTheLibraryReadsIt(const std::string& fileName, FREE_IMAGE_FORMAT format)
{
    imagelib::Initialize();
    // Opened through the library as an existing, read-only document, with no in-memory cache.
    const std::unique_ptr<FIMULTIBITMAP, LibraryDocumentCloser> reference(
        FreeImage_OpenMultiBitmap(format, fileName.c_str(), FALSE, TRUE, FALSE, 0));
    ASSERT_TRUE(reference);
    imagelib::DocumentHandle ours = imagelib::OpenDocument(format, fileName, false, true, false, 0);
    ASSERT_TRUE(ours);
    const int pages = FreeImage_GetPageCount(reference.get());
    // One-page files would not exercise switching between pages.
    EXPECT_GT(pages, 1);
    EXPECT_EQ(imagelib::PageCount(ours), pages);
    // Last to first and back, so that no page is read only after its neighbour.
    std::vector<int> order;
    // For 3 pages the order is 2,1,0,0,1,2.
    for (int page = pages - 1; page >= 0; --page) order.push_back(page);
    for (int page = 0; page < pages; ++page) order.push_back(page);
    for (int page : order) {
        SCOPED_TRACE("page " + std::to_string(page));
        // Both pages stay locked only within one iteration. Each is unlocked unchanged before the
        // next page, since a document lends one page at a time.
        imagelib::ImageHandle lent = imagelib::LockPage(ours, page);
        FIBITMAP* expected = FreeImage_LockPage(reference.get(), page);
        ASSERT_TRUE(lent);
        ASSERT_TRUE(expected);
        ExpectSamePixels(Dib(lent), expected);
        FreeImage_UnlockPage(reference.get(), expected, FALSE);
        imagelib::UnlockPage(ours, lent, false);
    }
    // Closed only after every page lent from it is unlocked.
    imagelib::CloseDocument(ours, 0);
}

TEST(DocumentReads, EveryPageOfAGeneratedGifAndTiffIsTheLibrarysOwn)
{
    fixtures::TempDir dir;
    const std::vector<fixtures::PageShape> shapes = {{40, 30, 8}, {7, 300, 8}, {300, 5, 8}, {64, 64, 8}, {1, 1, 8}};
    fixtures::WriteMultiPage(dir.File("pages.gif"), shapes, FIF_GIF);
    ExpectEveryPageAsTheLibraryReadsIt(dir.File("pages.gif"), FIF_GIF);
    // The TIFF pages vary the third shape value while every GIF page keeps 8.
    const std::vector<fixtures::PageShape> tiffShapes = {{40, 30, 24}, {7, 300, 1}, {300, 5, 8}, {64, 64, 32}, {9, 9, 4}};
    fixtures::WriteMultiPage(dir.File("pages.tif"), tiffShapes, FIF_TIFF);
    ExpectEveryPageAsTheLibraryReadsIt(dir.File("pages.tif"), FIF_TIFF);
}

TEST(DocumentReads, EveryPageOfRealFilesIsTheLibrarysOwn)
{
    // These paths are relative, so the test must run from the directory that holds tests/data.
    const std::pair<const char*, FREE_IMAGE_FORMAT> files[] = {
        {"tests/data/gif/wuffs-muybridge.gif", FIF_GIF},
        {"tests/data/gif/pillow-dispose_prev.gif", FIF_GIF},
        {"tests/data/tiff/pillow-multipage.tiff", FIF_TIFF},
        {"tests/data/tiff/pdfwriter-multipage.tif", FIF_TIFF},
        {"tests/data/tiff/pillow-g4-multi.tiff", FIF_TIFF},
    };
    for (const auto& [file, format] : files) {
        SCOPED_TRACE(file);
        ExpectEveryPageAsTheLibraryReadsIt(file, format);
    }
}

// A document whose file is cut short while it is open fails its pages instead of taking the
// process down, and still closes cleanly.
TEST(DocumentReads, ADocumentWhoseFileShrinksFailsItsPages)
{
    imagelib::Initialize();
    fixtures::TempDir dir;
    const std::string name = dir.File("pages.tif");
    fixtures::WriteMultiPage(name, {{256, 256, 24}, {256, 256, 24}, {256, 256, 24}, {256, 256, 24}}, FIF_TIFF);
    imagelib::DocumentHandle document = imagelib::OpenDocument(FIF_TIFF, name, false, true, false, 0);
    ASSERT_TRUE(document);
    // A first successful lock shows the document read its file before the cut.
    imagelib::ImageHandle first = imagelib::LockPage(document, 0);
    ASSERT_TRUE(first);
    imagelib::UnlockPage(document, first, false);

    // Cut to 4096 bytes, with the document still open.
    std::filesystem::resize_file(name, 4096);
    EXPECT_FALSE(imagelib::LockPage(document, 3));
    // Even page 0, which read well before the cut, now fails.
    EXPECT_FALSE(imagelib::LockPage(document, 0)) << "the document is no longer the file it was";
    // Closing must still work after the failed locks.
    imagelib::CloseDocument(document, 0);
}

}  // namespace
