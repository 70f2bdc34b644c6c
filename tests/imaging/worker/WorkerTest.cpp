// The image library through its worker: pages and images arrive as the library decodes them,
// files that crash, hang or exhaust the library end as load errors within the worker's
// limits, and the next file opens normally in a new worker.
//
// Fixtures are built here: good files with FreeImage itself (which also decodes them in this
// process as the oracle), malformed ones byte by byte.

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "imaging/ImageLibrary.h"
#include "imaging/worker/client.h"
#include "MalformedFiles.h"
#include "../../support/strange_files.h"

namespace {

namespace fs = std::filesystem;
using namespace malformed;

class ImageWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
        imageworker::SetWorkerLimits(imageworker::WorkerLimits{});
        imageworker::StopWorker();
        FDir = fs::temp_directory_path() / ("pagolin-worker-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
        FGood = Path("good.pgm");
        Bytes pgm;
        pgm.Text("P5\n4 3\n255\n");
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) pgm.U8(static_cast<std::uint8_t>(y * 40 + x * 10));
        WriteFile(FGood, pgm.data);
    }
    void TearDown() override
    {
        ::unsetenv("PAGOLIN_DIE_ON_PAGE");
        ::unsetenv("PAGOLIN_DIE_WITH");
        imageworker::StopWorker();
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
    }
    std::string Path(const std::string& name) const { return (FDir / name).string(); }

    // The good grey file opens and shows its pixels: the display's rows come top row first.
    void ExpectGoodFileOpens()
    {
        imagelib::ImageHandle image = imagelib::Load(imagelib::FileTypeFromContent(FGood), FGood, 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(imagelib::Width(image), 4);
        EXPECT_EQ(imagelib::Height(image), 3);
        {
            const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(image);
            ASSERT_FALSE(pixels.Empty());
            const TBitmapInfoHeader& header = pixels.Header();
            ASSERT_EQ(header.biBitCount, 8);
            ASSERT_EQ(header.biHeight, -3);
            ASSERT_EQ(pixels.Colors().size(), 256u);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    const std::uint8_t index = pixels.Bits()[y * 4 + x];
                    EXPECT_EQ(pixels.Colors()[index].rgbGreen, y * 40 + x * 10) << x << "," << y;
                }
        }
        imagelib::Unload(image);
    }

    fs::path FDir;
    std::string FGood;
};

// Compares the worker's display pixels of a 24-bit page with the library's own bits, whose
// scan line 0 is the bottom row: the display's rows come top row first.
void ExpectSamePixels(const imagelib::DisplayPixels& pixels, FIBITMAP* oracle)
{
    ASSERT_FALSE(pixels.Empty());
    ASSERT_EQ(pixels.Header().biBitCount, 24);
    ASSERT_EQ(pixels.Header().biWidth, static_cast<int>(FreeImage_GetWidth(oracle)));
    const int height = static_cast<int>(FreeImage_GetHeight(oracle));
    ASSERT_EQ(pixels.Header().biHeight, -height);
    const std::size_t pitch = FreeImage_GetPitch(oracle);
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(std::memcmp(pixels.Bits() + static_cast<std::size_t>(y) * pitch,
                              FreeImage_GetScanLine(oracle, height - 1 - y), pitch),
                  0)
            << "row " << y;
}

// Stops the worker as a stuck one is: it answers nothing and uses no processor time.
void Freeze(int pid) { ASSERT_EQ(::kill(pid, SIGSTOP), 0); }

// Waits until the thread is blocked in poll, where the client waits for the worker's answer
// once it has sent its request. False when that is not seen within 10 s.
bool AwaitPollCall(const std::atomic<int>& thread)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        const int tid = thread.load();
        if (tid != 0) {
            std::ifstream calls("/proc/self/task/" + std::to_string(tid) + "/syscall");
            long number = -1;
            if (calls >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

}  // namespace

TEST_F(ImageWorker, PagesArriveAsTheLibraryDecodesThem)
{
    const std::string file = Path("pages.tif");
    FIMULTIBITMAP* writer = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
    for (int page = 0; page < 3; ++page) {
        FIBITMAP* dib = ColourPage(37 + page, 23, page * 50);
        FreeImage_AppendPage(writer, dib);
        FreeImage_Unload(dib);
    }
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(writer, 0));

    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(imagelib::PageCount(document), 3);
    FIMULTIBITMAP* oracle = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), FALSE, TRUE, FALSE, 0);
    // The pixels of the page before stay as they were while the next page's are made.
    imagelib::DisplayPixels held;
    FIBITMAP* heldExpected = nullptr;
    for (int page : {2, 0, 1}) {
        imagelib::ImageHandle lent = imagelib::LockPage(document, page);
        ASSERT_NE(lent, nullptr);
        EXPECT_EQ(imagelib::Width(lent), 37 + page);
        EXPECT_EQ(imagelib::BitsPerPixel(lent), 24);
        FIBITMAP* lentOracle = FreeImage_LockPage(oracle, page);
        FIBITMAP* expected = FreeImage_Clone(lentOracle);
        FreeImage_UnlockPage(oracle, lentOracle, FALSE);
        imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(lent);
        ExpectSamePixels(pixels, expected);
        if (heldExpected) ExpectSamePixels(held, heldExpected);
        // Once let go, the shared memory is written again for the next page.
        held = std::move(pixels);
        if (heldExpected) FreeImage_Unload(heldExpected);
        heldExpected = expected;
        imagelib::UnlockPage(document, lent, false);
    }
    held = imagelib::DisplayPixels();
    FreeImage_Unload(heldExpected);
    imagelib::ImageHandle again = imagelib::LockPage(document, 0);
    FIBITMAP* expected = FreeImage_LockPage(oracle, 0);
    ExpectSamePixels(imagelib::PrepareDisplay(again), expected);
    FreeImage_UnlockPage(oracle, expected, FALSE);
    imagelib::UnlockPage(document, again, false);
    FreeImage_CloseMultiBitmap(oracle, 0);
    imagelib::CloseDocument(document, 0);
    ExpectGoodFileOpens();
}

// The viewer keeps the bitmap of the page on show in the worker's pixel file while the next
// page is made: the worker must never write into a file a bitmap still holds, yet pages reuse
// the files that were let go. Each bitmap keeps its own page's pixels to the end.
TEST_F(ImageWorker, BitmapsKeptInThePixelFilesKeepTheirPagesWhilePagesGoOn)
{
    const std::string file = Path("shown.tif");
    FIMULTIBITMAP* writer = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
    std::vector<FIBITMAP*> expected;
    for (int page = 0; page < 3; ++page) {
        expected.push_back(ColourPage(40, 30, page * 60));
        FreeImage_AppendPage(writer, expected.back());
    }
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(writer, 0));
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    // The bitmap's top row first against the library's bottom-up scan lines.
    const auto expectPage = [&](HBITMAP bitmap, int page) -> HBITMAP {
        TBitmap shown;
        shown.SetHandle(bitmap);
        FIBITMAP* oracle = expected[static_cast<std::size_t>(page)];
        int differing = 0;
        for (int y = 0; y < 30; ++y)
            if (std::memcmp(shown.ScanLine(y), FreeImage_GetScanLine(oracle, 29 - y), 40 * 3) != 0) ++differing;
        EXPECT_EQ(differing, 0) << "page " << page;
        return shown.ReleaseHandle();
    };
    HBITMAP onShow = nullptr;
    int pageOnShow = -1;
    for (int step = 0; step < 7; ++step) {
        const int page = step % 3;
        imagelib::ImageHandle lent = imagelib::LockPage(document, page);
        ASSERT_NE(lent, nullptr);
        HBITMAP next = nullptr;
        {
            const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(lent);
            ASSERT_NE(pixels.SharedBits(), nullptr);
            next = CreateDIBitmapInPlace(pixels.Header(), pixels.SharedBits(), pixels.Keeper(), nullptr, 0);
        }
        ASSERT_NE(next, nullptr);
        imagelib::UnlockPage(document, lent, false);
        if (onShow) onShow = expectPage(onShow, pageOnShow);  // made while the next was made
        DeleteBitmap(onShow);
        onShow = expectPage(next, page);
        pageOnShow = page;
    }
    DeleteBitmap(onShow);
    imagelib::CloseDocument(document, 0);
    for (FIBITMAP* page : expected) FreeImage_Unload(page);
}

// Pages of a document on show come with their display pixels from the lock. Those must be
// the locked page's own, over the background the viewer asks for when it shows the page, even
// when the background changed since the last page or another image was shown in between.
TEST_F(ImageWorker, DisplayPixelsMadeWithALockShowThatPageOverTheBackgroundAskedFor)
{
    const std::string file = Path("alpha-pages.tif");
    FIMULTIBITMAP* writer = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
    std::vector<FIBITMAP*> pages;
    for (int page = 0; page < 3; ++page) {
        FIBITMAP* colour = ColourPage(21, 9, page * 70);
        FIBITMAP* rgba = FreeImage_ConvertTo32Bits(colour);
        FreeImage_Unload(colour);
        for (unsigned y = 0; y < 9; ++y)
            for (unsigned x = 0; x < 21; ++x)
                FreeImage_GetScanLine(rgba, static_cast<int>(y))[4 * x + FI_RGBA_ALPHA] =
                    static_cast<BYTE>(x * 12 + y + page);
        FreeImage_AppendPage(writer, rgba);
        pages.push_back(rgba);
    }
    ASSERT_TRUE(FreeImage_CloseMultiBitmap(writer, 0));
    // The page blended over background (0xRRGGBB), as 24-bit display rows.
    const auto expectShown = [&](const imagelib::DisplayPixels& pixels, int page, std::uint32_t background) {
        ASSERT_FALSE(pixels.Empty());
        ASSERT_EQ(pixels.Header().biBitCount, 24);
        ASSERT_EQ(pixels.Header().biWidth, 21);
        ASSERT_EQ(pixels.Header().biHeight, -9);
        const unsigned under[3] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
        for (unsigned y = 0; y < 9; ++y) {
            const BYTE* from = FreeImage_GetScanLine(pages[page], static_cast<int>(y));
            const std::uint8_t* shown = pixels.Bits() + (8 - y) * 64;  // 63 bytes a row, padded to 64
            for (unsigned x = 0; x < 21; ++x) {
                const unsigned alpha = from[4 * x + FI_RGBA_ALPHA];
                for (unsigned c = 0; c < 3; ++c)
                    ASSERT_EQ(shown[3 * x + c], (from[4 * x + c] * alpha + under[c] * (255 - alpha) + 127) / 255)
                        << "page " << page << " pixel " << x << "," << y << " channel " << c;
            }
        }
    };
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    const std::uint32_t grey = 0x808080, teal = 0x008080;

    imagelib::ImageHandle lent = imagelib::LockPage(document, 0);
    expectShown(imagelib::PrepareDisplay(lent, grey), 0, grey);
    imagelib::UnlockPage(document, lent, false);
    // Another image shown between the lock and the page's own display.
    lent = imagelib::LockPage(document, 2);
    ExpectGoodFileOpens();
    expectShown(imagelib::PrepareDisplay(lent, grey), 2, grey);
    imagelib::UnlockPage(document, lent, false);
    // Another background than the page before.
    lent = imagelib::LockPage(document, 1);
    expectShown(imagelib::PrepareDisplay(lent, teal), 1, teal);
    imagelib::UnlockPage(document, lent, false);
    // A page locked and handed back unseen, as Extract does; the next page shows as ever.
    imagelib::UnlockPage(document, imagelib::LockPage(document, 0), false);
    lent = imagelib::LockPage(document, 2);
    expectShown(imagelib::PrepareDisplay(lent, grey), 2, grey);
    // Asked again, the same page's pixels come again.
    expectShown(imagelib::PrepareDisplay(lent, grey), 2, grey);
    imagelib::UnlockPage(document, lent, false);
    imagelib::CloseDocument(document, 0);
    for (FIBITMAP* page : pages) FreeImage_Unload(page);
}

// A page handed back is free to be lent again, whether the next call locks a page of the
// same document or does anything else first; the library lends no page twice.
TEST_F(ImageWorker, APageHandedBackCanBeLockedAgainWhateverCallsCameBetween)
{
    const std::string file = "tests/data/tiff/pillow-multipage.tiff";
    const imagelib::Format format = imagelib::FormatFromFileName(file);
    imagelib::DocumentHandle first = imagelib::OpenDocument(format, file, false, true, false, 0);
    imagelib::DocumentHandle second = imagelib::OpenDocument(format, file, false, true, false, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const int worker = imageworker::WorkerProcessId();
    const std::vector<std::function<void()>> between = {
        [] {},
        [&] { imagelib::UnlockPage(second, imagelib::LockPage(second, 1), false); },
        [&] { EXPECT_EQ(imagelib::FormatFromFileName("a.png"), imagelib::FormatFromFileName("b.png")); },
        [&] { imagelib::Unload(imagelib::Load(imagelib::FileTypeFromContent(FGood), FGood, 0)); },
    };
    for (std::size_t i = 0; i < between.size(); ++i) {
        SCOPED_TRACE(i);
        imagelib::ImageHandle page = imagelib::LockPage(first, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(imagelib::LockPage(first, 0), nullptr);  // lent already
        imagelib::UnlockPage(first, page, false);
        between[i]();
        page = imagelib::LockPage(first, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(imagelib::PrepareDisplay(page).Empty());
        imagelib::UnlockPage(first, page, false);
    }
    // Handed back before the document closes; nothing was blamed on it.
    imagelib::CloseDocument(first, 0);
    imagelib::CloseDocument(second, 0);
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
    ExpectGoodFileOpens();
}

TEST_F(ImageWorker, MalformedFilesEndAsLoadErrorsAndTheNextFileOpens)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"flipped.ico", IconWithFlippedHeight()},
        {"truncated-exif.jpg", TruncatedJpegWithExifResolution()},
        {"huge.pgm", PgmDeclaring(100000, 100000)},
        {"huge.tif", TiffDeclaringHugePage()},
        {"shared-png.ico", IconSharingOneLargePng(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.name);
        WriteFile(file, c.bytes);
        // The viewer's road: the file as a document and its page 0, then as one image.
        imagelib::DocumentHandle document =
            imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
        if (document) {
            imagelib::ImageHandle page = imagelib::LockPage(document, 0);
            EXPECT_EQ(page, nullptr);
            imagelib::UnlockPage(document, page, false);
            imagelib::CloseDocument(document, 0);
        }
        imagelib::Format format = imagelib::FileTypeFromContent(file);
        if (format == imagelib::FIF_UNKNOWN) format = imagelib::FormatFromFileName(file);
        imagelib::ImageHandle image = imagelib::Load(format, file, 0);
        EXPECT_EQ(image, nullptr);
        imagelib::Unload(image);
        ExpectGoodFileOpens();
    }
}

TEST_F(ImageWorker, TheSizeCheckRefusesWithoutDecodingAndKeepsTheWorker)
{
    const std::string file = Path("huge.pgm");
    WriteFile(file, PgmDeclaring(100000, 100000));
    ExpectGoodFileOpens();
    const int worker = imageworker::WorkerProcessId();
    EXPECT_EQ(imagelib::Load(imagelib::FileTypeFromContent(file), file, 0), nullptr);
    // Refused from the header: the worker neither died nor was replaced.
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
}

TEST_F(ImageWorker, AReadNoBufferCanHoldIsRefusedBeforeItWritesPastOne)
{
    // The flipped icon's reader asks for nearly 4 GB into a one-row buffer; in the viewer's
    // own process that write killed it. The read is refused, the image dropped, and the
    // worker goes on unharmed.
    const std::string file = Path("flipped.ico");
    WriteFile(file, IconWithFlippedHeight());
    ExpectGoodFileOpens();
    const int worker = imageworker::WorkerProcessId();
    EXPECT_EQ(imagelib::Load(imagelib::FileTypeFromContent(file), file, 0), nullptr);
    imagelib::DocumentHandle document = imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(imagelib::LockPage(document, 0), nullptr);
    imagelib::CloseDocument(document, 0);
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
    ExpectGoodFileOpens();
}

TEST_F(ImageWorker, ADecodeThatRunsPastItsProcessorTimeEndsAsALoadErrorAfterOneBudget)
{
    // The base alone, so that the page's size buys it no more time.
    imageworker::WorkerLimits limits;
    limits.CpuSecondsPerRequest = 1;
    limits.PageRatePercent = 0;
    imageworker::SetWorkerLimits(limits);
    ExpectGoodFileOpens();
    const int first = imageworker::WorkerProcessId();
    // Within the memory budget (400 MB), but the library spends tens of seconds of processor
    // time on the missing rows of this 40-byte file.
    const std::string file = Path("slow.pgm");
    WriteFile(file, PgmDeclaring(20000, 20000));
    // The viewer's road for a one-page document: open it, then read the file as one image.
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(imagelib::Load(imagelib::FileTypeFromContent(file), file, 0), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);
    // The worker ran out of its budget on the file's page: it would again, so asking for the
    // page (the viewer's next step, and Extract all's second try) starts no worker.
    EXPECT_EQ(imagelib::LockPage(document, 0), nullptr);
    EXPECT_EQ(imagelib::LockPage(document, 0), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);
    imagelib::CloseDocument(document, 0);
    ExpectGoodFileOpens();
    EXPECT_NE(imageworker::WorkerProcessId(), first);
}

namespace {

void BigU16(Bytes& to, std::uint16_t v) { to.U8(static_cast<std::uint8_t>(v >> 8)).U8(static_cast<std::uint8_t>(v)); }

// A one-pixel JPEG-2000 code stream of 2048 components and 65535 layers in one tile of four
// empty bytes: the decoder walks its hundred million empty packets for seconds.
std::vector<std::uint8_t> SpinningCodeStream()
{
    const std::uint16_t components = 2048;
    Bytes j2k;
    j2k.U8(0xFF).U8(0x4F).U8(0xFF).U8(0x51);
    BigU16(j2k, static_cast<std::uint16_t>(38 + 3 * components));
    BigU16(j2k, 0);
    for (std::uint32_t v : {1u, 1u, 0u, 0u, 1u, 1u, 0u, 0u}) j2k.BigU32(v);  // image, tile and offsets
    BigU16(j2k, components);
    for (int c = 0; c < components; ++c) j2k.U8(7).U8(1).U8(1);
    j2k.U8(0xFF).U8(0x52);
    BigU16(j2k, 12);
    j2k.U8(0).U8(0);
    BigU16(j2k, 65535);
    j2k.U8(0).U8(0).U8(4).U8(4).U8(0).U8(1);
    j2k.U8(0xFF).U8(0x5C).U8(0).U8(4).U8(0x40).U8(0x40);
    j2k.U8(0xFF).U8(0x90).U8(0).U8(10).U8(0).U8(0).BigU32(18).U8(0).U8(1);
    j2k.U8(0xFF).U8(0x93).Fill(4, 0).U8(0xFF).U8(0xD9);
    return j2k.data;
}

}  // namespace

TEST_F(ImageWorker, AHostileCodeStreamCostsOneBudgetNotTwo)
{
    // Our codec decodes it first in the worker, the library's reader would then try: both
    // spin, and the one budget of the request ends them.
    imageworker::WorkerLimits limits;
    limits.CpuSecondsPerRequest = 1;
    limits.PageRatePercent = 0;
    imageworker::SetWorkerLimits(limits);
    const std::string file = Path("spin.j2k");
    WriteFile(file, SpinningCodeStream());
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FileTypeFromContent(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(imagelib::Load(imagelib::FIF_J2K, file, 0), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);
    EXPECT_EQ(imagelib::LockPage(document, 0), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);  // not tried again
    imagelib::CloseDocument(document, 0);
    ExpectGoodFileOpens();
}

namespace {

// The worker that dies on the page named, started for the next request.
void UseWorkerThatDiesOnPage(int page)
{
    ::setenv("PAGOLIN_DIE_ON_PAGE", std::to_string(page).c_str(), 1);
    imageworker::SetWorkerProgram(PAGOLIN_DYING_WORKER_PROGRAM);
    imageworker::StopWorker();
}

// The next worker started decodes that page, as after a death the machine caused.
void LetThePageDecode() { ::unsetenv("PAGOLIN_DIE_ON_PAGE"); }

}  // namespace

TEST_F(ImageWorker, ADocumentWhosePageKilledTheWorkerOnceIsReopenedAndThePageLocksAgain)
{
    UseWorkerThatDiesOnPage(1);
    const std::string file = "tests/data/tiff/pillow-multipage.tiff";
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    imagelib::ImageHandle first = imagelib::LockPage(document, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(imagelib::PrepareDisplay(first).Empty());  // the document is on show
    imagelib::UnlockPage(document, first, false);
    const int dead = imageworker::WorkerProcessId();

    EXPECT_EQ(imagelib::LockPage(document, 1), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);

    LetThePageDecode();
    imagelib::ImageHandle again = imagelib::LockPage(document, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(imagelib::Width(again), 10);
    EXPECT_NE(imageworker::WorkerProcessId(), dead);
    EXPECT_FALSE(imagelib::PrepareDisplay(again).Empty());
    imagelib::UnlockPage(document, again, false);
    // Paging goes on in the new worker, both ways.
    for (int page : {2, 0, 1}) {
        SCOPED_TRACE(page);
        imagelib::ImageHandle next = imagelib::LockPage(document, page);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(imagelib::Width(next), page == 2 ? 20 : 10);
        EXPECT_FALSE(imagelib::PrepareDisplay(next).Empty());
        imagelib::UnlockPage(document, next, false);
    }
    imagelib::CloseDocument(document, 0);
}

namespace {

struct Ending {
    const char* Name;
    const char* DieWith;  // PAGOLIN_DIE_WITH
    bool Spent;           // a death on the page's own budget: the page is not asked for again
};

}  // namespace

TEST_F(ImageWorker, APageWhoseWorkerRanOutOfItsBudgetIsNotAskedForAgainOthersAreRetried)
{
    const Ending endings[] = {
        {"killed from outside", "SIGKILL", false},
        {"crashed", "SIGSEGV", false},
        {"out of processor time", "SIGXCPU", true},
        {"out of address space", "memory", true},
    };
    const std::string file = "tests/data/tiff/pillow-multipage.tiff";
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.Name);
        ::setenv("PAGOLIN_DIE_WITH", ending.DieWith, 1);
        UseWorkerThatDiesOnPage(1);
        imagelib::DocumentHandle document =
            imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(imagelib::LockPage(document, 1), nullptr);
        EXPECT_EQ(imageworker::WorkerProcessId(), 0);

        // The next worker would decode it, as after a death the machine caused: only a page
        // that did not spend its budget is tried in it.
        LetThePageDecode();
        imagelib::ImageHandle again = imagelib::LockPage(document, 1);
        EXPECT_EQ(again != nullptr, !ending.Spent);
        EXPECT_EQ(imageworker::WorkerProcessId() != 0, !ending.Spent);
        imagelib::UnlockPage(document, again, false);
        // Either way the document was not given up: its other pages lock in a new worker.
        imagelib::ImageHandle other = imagelib::LockPage(document, 2);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(imagelib::Width(other), 20);
        imagelib::UnlockPage(document, other, false);
        // A spent page stays spent while the document is open, even with a live worker.
        imagelib::ImageHandle later = imagelib::LockPage(document, 1);
        EXPECT_EQ(later != nullptr, !ending.Spent);
        imagelib::UnlockPage(document, later, false);
        imagelib::CloseDocument(document, 0);
        ::unsetenv("PAGOLIN_DIE_WITH");
        imageworker::StopWorker();
    }
}

TEST_F(ImageWorker, ADocumentWhosePageKilledTheWorkerTwiceIsGivenUpAndOthersGoOn)
{
    // Two documents of one content under two names: only the one whose page was asked for
    // is blamed.
    const std::string source = "tests/data/tiff/pillow-multipage.tiff";
    const std::string fatal = Path("fatal.tiff"), other = Path("other.tiff");
    fs::copy_file(source, fatal);
    fs::copy_file(source, other);
    UseWorkerThatDiesOnPage(1);
    imagelib::DocumentHandle doomed =
        imagelib::OpenDocument(imagelib::FormatFromFileName(fatal), fatal, false, true, false, 0);
    imagelib::DocumentHandle bystander =
        imagelib::OpenDocument(imagelib::FormatFromFileName(other), other, false, true, false, 0);
    ASSERT_NE(doomed, nullptr);
    ASSERT_NE(bystander, nullptr);

    EXPECT_EQ(imagelib::LockPage(doomed, 1), nullptr);
    EXPECT_EQ(imagelib::LockPage(doomed, 1), nullptr);  // reopened, and dies again
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);
    // Given up: none of its pages starts a worker any more, even one that would decode.
    LetThePageDecode();
    EXPECT_EQ(imagelib::LockPage(doomed, 0), nullptr);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);

    // The other document was no cause: it is reopened and pages as before.
    for (int page : {1, 2}) {
        imagelib::ImageHandle lent = imagelib::LockPage(bystander, page);
        ASSERT_NE(lent, nullptr) << page;
        EXPECT_EQ(imagelib::Width(lent), page == 2 ? 20 : 10);
        imagelib::UnlockPage(bystander, lent, false);
    }
    imagelib::CloseDocument(doomed, 0);
    imagelib::CloseDocument(bystander, 0);
    ExpectGoodFileOpens();
}

TEST_F(ImageWorker, EachRequestHasItsOwnProcessorTimeHoweverMuchTheWorkerUsedBefore)
{
    // A one-pixel GIF whose image data come in 50,000 sub-blocks of one byte: the library
    // reads them a call each, so every lock of its page takes a fraction of a second, mostly
    // in the kernel. A limit set from the process's total time ran out after a few such
    // locks, since the kernel's own count runs ahead of that total.
    Bytes gif;
    gif.Text("GIF89a").U16(1).U16(1).U8(0x80).U8(0).U8(0);
    gif.U8(0).U8(0).U8(0).U8(255).U8(255).U8(255);
    gif.U8(0x2C).U16(0).U16(0).U16(1).U16(1).U8(0).U8(2);
    gif.U8(2).U8(0x4C).U8(0x01);  // clear, index 0, end
    for (int i = 0; i < 50000; ++i) gif.U8(1).U8(0);
    gif.U8(0).U8(0x3B);
    const std::string file = Path("blocks.gif");
    WriteFile(file, gif.data);
    imageworker::WorkerLimits limits;
    limits.CpuSecondsPerRequest = 1;
    imageworker::SetWorkerLimits(limits);
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    const int worker = imageworker::WorkerProcessId();
    // Many times the one second a request may take, in all.
    for (int lock = 0; lock < 25; ++lock) {
        imagelib::ImageHandle page = imagelib::LockPage(document, 0);
        ASSERT_NE(page, nullptr) << "lock " << lock;
        imagelib::UnlockPage(document, page, false);
        ASSERT_EQ(imageworker::WorkerProcessId(), worker) << "lock " << lock;
    }
    imagelib::CloseDocument(document, 0);
}

TEST_F(ImageWorker, AWorkerKilledMidRequestIsReplacedOnTheNextRequest)
{
    ExpectGoodFileOpens();
    const int first = imageworker::WorkerProcessId();
    ASSERT_GT(first, 0);
    Freeze(first);

    imagelib::Format answer = 0;
    std::atomic<int> requester{0};
    std::thread request([&] {
        requester = static_cast<int>(::gettid());
        answer = imagelib::FileTypeFromContent(FGood);
    });
    // The frozen worker never answers, so the request waits until the worker is killed.
    const bool inRequest = AwaitPollCall(requester);
    ::kill(first, SIGKILL);
    request.join();
    ASSERT_TRUE(inRequest);

    EXPECT_EQ(answer, imagelib::FIF_UNKNOWN);
    ExpectGoodFileOpens();
    EXPECT_NE(imageworker::WorkerProcessId(), first);
}

TEST_F(ImageWorker, AWorkerThatDiedBetweenRequestsIsReplacedAndTheDocumentReopened)
{
    const std::string file = "tests/data/tiff/pillow-multipage.tiff";
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    const int first = imageworker::WorkerProcessId();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first), &ended, WEXITED | WNOWAIT), 0);  // dead, not reaped
    // The next request finds the worker gone before it asks, so nothing is blamed on it.
    imagelib::ImageHandle page = imagelib::LockPage(document, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(imagelib::Width(page), 10);
    EXPECT_NE(imageworker::WorkerProcessId(), first);
    imagelib::UnlockPage(document, page, false);
    imagelib::CloseDocument(document, 0);
}

TEST_F(ImageWorker, AStuckWorkerIsKilledByTheWatchdogAndTheOpenDocumentReopened)
{
    imageworker::WorkerLimits limits;
    // Long enough that a new worker starved of the processor on a busy machine still shows
    // some processor time within one period, and is not taken for stuck.
    limits.WallMillisecondsPerRequest = 1000;
    imageworker::SetWorkerLimits(limits);
    const std::string file = "tests/data/tiff/pillow-multipage.tiff";
    imagelib::DocumentHandle document =
        imagelib::OpenDocument(imagelib::FormatFromFileName(file), file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    imagelib::ImageHandle lent = imagelib::LockPage(document, 0);
    ASSERT_NE(lent, nullptr);
    const int first = imageworker::WorkerProcessId();

    Freeze(first);
    EXPECT_EQ(imagelib::FileTypeFromContent(FGood), imagelib::FIF_UNKNOWN);
    EXPECT_EQ(imageworker::WorkerProcessId(), 0);
    EXPECT_EQ(::kill(first, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);

    // The page lent by the old worker keeps its size but has no pixels left to show.
    EXPECT_EQ(imagelib::Width(lent), 10);
    EXPECT_TRUE(imagelib::PrepareDisplay(lent).Empty());
    imagelib::UnlockPage(document, lent, false);

    // The document was not the cause: it is open again in the new worker.
    EXPECT_EQ(imagelib::PageCount(document), 3);
    imagelib::ImageHandle last = imagelib::LockPage(document, 2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(imagelib::Width(last), 20);
    EXPECT_FALSE(imagelib::PrepareDisplay(last).Empty());
    imagelib::UnlockPage(document, last, false);
    imagelib::CloseDocument(document, 0);
    ExpectGoodFileOpens();
}

TEST_F(ImageWorker, AWorkerThatKeepsComputingPastTheWallPeriodIsWaitedFor)
{
    // A busy machine stretches a request's wall time far beyond its processor time; the
    // processor clock bounds the work, the wall period only a worker that does none.
    imageworker::WorkerLimits limits;
    limits.WallMillisecondsPerRequest = 300;
    imageworker::SetWorkerLimits(limits);
    ExpectGoodFileOpens();
    const int worker = imageworker::WorkerProcessId();
    // The library fills the missing rows of this 40-byte file for about a second.
    const std::string file = Path("slow.pgm");
    WriteFile(file, PgmDeclaring(4000, 4000));
    imagelib::ImageHandle image = imagelib::Load(imagelib::FileTypeFromContent(file), file, 0);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(imagelib::Width(image), 4000);
    imagelib::Unload(image);
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
}

// What is not a regular file is refused by the worker at once: the worker that was asked is
// still the one running, not one the watchdog had to replace after a stuck open or read.
TEST_F(ImageWorker, AnythingButARegularFileIsRefusedWithoutStallingTheWorker)
{
    ExpectGoodFileOpens();
    const int worker = imageworker::WorkerProcessId();
    const testsupport::StrangeFiles strange(FDir);
    for (const testsupport::StrangeFile& file : strange.All()) {
        SCOPED_TRACE(file.Kind);
        const testsupport::Watchdog guard("the worker reading " + file.Path, testsupport::HangGuard);
        const imagelib::Format format = imagelib::FormatFromFileName(file.Path);
        EXPECT_EQ(imagelib::FileTypeFromContent(file.Path), imagelib::FIF_UNKNOWN);
        EXPECT_EQ(imagelib::OpenDocument(format, file.Path, false, true, false, 0), nullptr);
        EXPECT_EQ(imagelib::Load(format, file.Path, 0), nullptr);
        EXPECT_EQ(imageworker::WorkerProcessId(), worker);
    }
    // A symbolic link to a regular file is read as the file.
    const std::string link = Path("link.pgm");
    fs::create_symlink(FGood, link);
    EXPECT_EQ(imagelib::FileTypeFromContent(link), imagelib::FileTypeFromContent(FGood));
    imagelib::ImageHandle image = imagelib::Load(imagelib::FileTypeFromContent(link), link, 0);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(imagelib::Width(image), 4);
    imagelib::Unload(image);
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
}

TEST_F(ImageWorker, AMissingWorkerProgramFailsEveryCallWithoutACrash)
{
    imageworker::SetWorkerProgram(Path("no-such-worker"));
    EXPECT_EQ(imagelib::Load(imagelib::FIF_UNKNOWN, FGood, 0), nullptr);
    EXPECT_EQ(imagelib::OpenDocument(0, FGood, false, true, false, 0), nullptr);
    EXPECT_EQ(imagelib::ExtensionList(0), "");
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
    EXPECT_FALSE(imagelib::ExtensionList(0).empty());  // a failed answer is not kept
    ExpectGoodFileOpens();
}

TEST_F(ImageWorker, TheWorkerHoldsNoDescriptorOfTheViewersButItsSocket)
{
    // A descriptor this process leaves open across exec, as a careless library might.
    const int leaked = ::open(FGood.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    imageworker::StopWorker();
    ExpectGoodFileOpens();
    const int worker = imageworker::WorkerProcessId();
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(worker) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        const std::string number = entry.path().filename().string();
        // Besides its standard streams and its socket, the worker keeps the shared pixel
        // memory it made itself.
        if (number != "0" && number != "1" && number != "2" && target.rfind("/memfd:pagolin-pixels", 0) != 0)
            held.push_back(number + " " + target);
    }
    ::close(leaked);
    ASSERT_EQ(held.size(), 1u) << ::testing::PrintToString(held);
    EXPECT_EQ(held.front().rfind("3 socket:", 0), 0u) << held.front();
}
