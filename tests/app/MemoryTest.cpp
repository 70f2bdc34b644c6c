// The memory of a page no longer shown goes back: the viewer's bitmap, the shared pixels and
// the worker's page, after Close and when another file replaces the one shown. Measured as
// the resident memory of the viewer's process and of its imaging worker. And the viewer's
// process never holds more than one copy of a page's display pixels, nor anything near the
// budget for an icon whose entries only declare huge sizes: measured as the peak resident
// memory of pagolin-info, which opens files as the viewer does.

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../support/address_sanitizer.h"
#include "../support/strange_files.h"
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

// A value in KiB from /proc/<process>/status, in bytes; 0 when it is not there.
std::uint64_t StatusBytes(pid_t process, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) != 0) continue;
        std::istringstream fields(line.substr(field.size()));
        std::uint64_t kilobytes = 0;
        fields >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

struct InfoRun {
    int ExitCode = -1;
    std::uint64_t PeakBytes = 0;  // the process's own peak resident memory, its worker's apart
    std::string Report;
};

// Runs pagolin-info on the file, traced only so that it stops as it exits, when its peak
// resident memory (VmHWM) can still be read.
InfoRun RunInfo(const std::string& file)
{
    InfoRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(PAGOLIN_INFO_PATH, PAGOLIN_INFO_PATH, file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    // The first stop is at the exec.
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
        ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
        while (::waitpid(child, &status, 0) == child) {
            if (WIFEXITED(status)) {
                run.ExitCode = WEXITSTATUS(status);
                break;
            }
            if (WIFSIGNALED(status)) break;
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                run.PeakBytes = StatusBytes(child, "VmHWM:");
                ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
            } else {
                // Any other signal is the program's own: passed on.
                ::ptrace(PTRACE_CONT, child, nullptr, WSTOPSIG(status));
            }
        }
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) run.Report.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    return run;
}

// A GIF of 42 bytes whose one frame is 65535 x 15259 pixels of a 256-colour table: a page of
// a thousand million display bytes, within the memory budget, of which the data say nothing.
std::vector<std::uint8_t> GifOfAThousandMillionDisplayBytes()
{
    malformed::Bytes gif;
    gif.Text("GIF89a").U16(65535).U16(15259).U8(0x87).U8(0).U8(0);  // a 256-colour table
    gif.Fill(256 * 3, 0x80);
    gif.U8(0x2C).U16(0).U16(0).U16(65535).U16(15259).U8(0);
    // Minimum code size 8; codes 256 (clear) and 257 (end) in nine bits each.
    gif.U8(8).U8(3).U8(0x00).U8(0x03).U8(0x02).U8(0).U8(0x3B);
    return gif.data;
}

// An icon of about a kilobyte whose 64 entries all point at one PNG that declares 16384 x
// 16384 pixels (1 GiB as the viewer holds them, just within the budget) and carries one row.
std::vector<std::uint8_t> IconOfSixtyFourHugeEntries()
{
    const std::vector<std::uint8_t> png = malformed::DeclaredPng(16384, 16384);
    malformed::Bytes icon;
    icon.U16(0).U16(1).U16(64);
    for (int i = 0; i < 64; ++i)
        icon.U8(0).U8(0).U8(0).U8(0).U16(1).U16(32).U32(static_cast<std::uint32_t>(png.size())).U32(6 + 16 * 64);
    icon.Append(png);
    return icon.data;
}

constexpr std::uint64_t ProcessSlack = std::uint64_t{160} << 20;

TEST(PagolinInfoMemory, APageOfAThousandMillionDisplayBytesIsHeldOnceAtMost)
{
#if PAGOLIN_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator and shadow memory change resident memory, and its leak "
                    "checker cannot run in a traced process";
#endif
    fixtures::TempDir dir;
    const std::string file = dir.File("huge.gif");
    malformed::WriteFile(file, GifOfAThousandMillionDisplayBytes());
    const testsupport::Watchdog guard("pagolin-info on " + file, std::chrono::seconds(300));
    const InfoRun run = RunInfo(file);
    ASSERT_EQ(run.ExitCode, 0) << run.Report;
    EXPECT_EQ(run.Report, file + ": single image, 65535 x 15259, 8 bpp\n");
    const std::uint64_t displayBytes = std::uint64_t{65536} * 15259;
    ASSERT_GT(run.PeakBytes, 0u);
    EXPECT_LT(run.PeakBytes, displayBytes + ProcessSlack) << "peak " << run.PeakBytes;
}

TEST(PagolinInfoMemory, AnIconWhoseEntriesAllDeclareHugeSizesAnswersWithoutTheirMemory)
{
#if PAGOLIN_ASAN
    GTEST_SKIP() << "AddressSanitizer's allocator and shadow memory change resident memory, and its leak "
                    "checker cannot run in a traced process";
#endif
    fixtures::TempDir dir;
    const std::string file = dir.File("huge-entries.ico");
    const std::vector<std::uint8_t> bytes = IconOfSixtyFourHugeEntries();
    EXPECT_LT(bytes.size(), 1200u);
    malformed::WriteFile(file, bytes);
    const testsupport::Watchdog guard("pagolin-info on " + file, std::chrono::seconds(300));
    const InfoRun run = RunInfo(file);
    // The library takes it for a document of 64 pages and fails its first page in the worker.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Report, file + ": document of 64 pages\n  page 0: Не смог загрузить файл " + file + "\n");
    ASSERT_GT(run.PeakBytes, 0u);
    EXPECT_LT(run.PeakBytes, ProcessSlack) << "peak " << run.PeakBytes;
}

}  // namespace
