// The memory of a page no longer shown goes back: the viewer's bitmap, the shared pixels and
// the worker's page, after Close and when another file replaces the one shown. Measured as
// the resident memory of the viewer's process and of its imaging worker.

#include <fstream>
#include <string>

#include "../support/address_sanitizer.h"
#include "MainFormSupport.h"
#include "MalformedFiles.h"
#include "imaging/worker/client.h"

namespace {

// A GIF of 35 bytes whose one frame is 65535 x 65535 pixels of two colours: a 512 MiB
// one-bit page, within the memory budget, of which the data say nothing.
std::vector<std::uint8_t> HugeTwoColourGif()
{
    malformed::Bytes gif;
    gif.Text("GIF89a").U16(65535).U16(65535).U8(0x80).U8(0).U8(0);  // a two-colour table
    gif.U8(0).U8(0).U8(0).U8(255).U8(255).U8(255);
    gif.U8(0x2C).U16(0).U16(0).U16(65535).U16(65535).U8(0);
    // Minimum code size 2; codes 4 (clear) and 5 (end) in three bits each.
    gif.U8(2).U8(2).U8(0x2C).U8(0).U8(0).U8(0x3B);
    return gif.data;
}

// Resident bytes of a process's mappings, from /proc/<process>/smaps; 0 when the process is
// gone. Under AddressSanitizer every eight bytes of the program's memory have a shadow byte, in
// mappings of the sanitizer's own at fixed addresses, which it does not always give back when
// the memory they describe goes (a freed 512 MiB page leaves 64 MiB of shadow resident): those
// say what the sanitizer keeps, not what the program holds, and are left out.
std::uint64_t Resident(const std::string& process)
{
#if PAGOLIN_ASAN && defined(__x86_64__)
    constexpr std::uint64_t ShadowStart = 0x7fff8000, ShadowEnd = 0x10007fff8000;
#else
    constexpr std::uint64_t ShadowStart = 0, ShadowEnd = 0;
#endif
    std::ifstream smaps("/proc/" + process + "/smaps");
    std::string line;
    std::uint64_t kilobytes = 0;
    bool counted = true;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (counted) kilobytes += std::stoull(line.substr(4));
            continue;
        }
        // A mapping's first line: "start-end perms ...", addresses in hexadecimal.
        const std::size_t dash = line.find('-');
        if (dash == std::string::npos || line.find(' ') < dash) continue;
        const std::uint64_t start = std::stoull(line.substr(0, dash), nullptr, 16);
        counted = start < ShadowStart || start >= ShadowEnd;
    }
    return kilobytes * 1024;
}

// The viewer and its worker together.
std::uint64_t ResidentTogether()
{
    const int worker = imageworker::WorkerProcessId();
    return Resident("self") + (worker != 0 ? Resident(std::to_string(worker)) : 0);
}

constexpr std::uint64_t Slack = std::uint64_t{64} << 20;

TEST_F(MainFormTest, AHugePagesMemoryGoesBackOnCloseAndWhenAnotherFileReplacesIt)
{
    const std::string huge = dir.File("huge.gif");
    malformed::WriteFile(huge, HugeTwoColourGif());
    const std::string small = dir.File("small.tif");
    fixtures::WriteMultiPage(small, {{10, 5, 24}, {11, 6, 24}});
    // The worker runs and has shown a page before the measure starts.
    Open(small);
    ASSERT_EQ(Shown(), "TBitmap 10x5");
    const int worker = imageworker::WorkerProcessId();
    ASSERT_NE(worker, 0);
    const std::uint64_t before = ResidentTogether();

    Open(huge);
    ASSERT_EQ(Shown(), "TBitmap 65535x65535");
    ASSERT_TRUE(Errors().empty());
    // The page is on show: its memory is held, in the worker and the viewer.
    EXPECT_GT(ResidentTogether(), before + (std::uint64_t{512} << 20));
    Click(form->tbClose);
    EXPECT_EQ(Shown(), "");
    EXPECT_LT(ResidentTogether(), before + Slack);

    Open(huge);
    ASSERT_EQ(Shown(), "TBitmap 65535x65535");
    Open(small);
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    EXPECT_LT(ResidentTogether(), before + Slack);
    // All in the one worker: nothing was given back by ending it.
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
    EXPECT_TRUE(Errors().empty());
}

// Zoom costs what the screen shows, not what the page holds: at actual size, panned over the
// page, no scaled copy of it is made, and each paint reads only the rows and columns in view.
TEST_F(MainFormTest, AHugePageAtActualSizeCostsLittleMoreThanItsFittedView)
{
#if PAGOLIN_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine and adds shadow "
                    "memory, so resident sizes say nothing about the viewer's own";
#endif
    const std::string huge = dir.File("huge.gif");
    malformed::WriteFile(huge, HugeTwoColourGif());
    Open(huge);
    ASSERT_EQ(Shown(), "TBitmap 65535x65535");
    TImage& view = *form->Image1;
    view.PaintBuffer();
    const std::uint64_t fitted = ResidentTogether();

    view.SetZoom(ActualSize);
    ASSERT_EQ(view.ScrollRange(), (TPoint{65535 - view.ClientWidth(), 65535 - view.ClientHeight()}));
    // Pan steps over the page, from corner to corner and back through the middle.
    const TPoint range = view.ScrollRange();
    for (int step = 0; step <= 8; ++step) {
        view.SetScrollPosition(TPoint{range.X * step / 8, range.Y * (step % 3) / 2});
        view.PaintBuffer();
        // The page is the colour table's entry 0 (black) throughout.
        TBitmap& buffer = view.BackBuffer();
        ASSERT_EQ(buffer.PixelColor(0, 0), clBlack);
        ASSERT_EQ(buffer.PixelColor(buffer.Width() - 1, buffer.Height() - 1), clBlack);
    }
    const std::uint64_t actual = ResidentTogether();
    EXPECT_LT(actual, fitted + Slack) << "fitted " << (fitted >> 20) << " MiB, actual size " << (actual >> 20)
                                      << " MiB";
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
