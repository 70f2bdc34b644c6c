// Files that crashed, hung or exhausted the image library when it ran in the viewer's own
// process, opened through the Load command: each ends in the Load command's error, and the
// next file opens in the same window as in a fresh one. So do names of things that are not
// regular files, which the window once waited on for ever.

#include "MainFormSupport.h"
#include "MalformedFiles.h"
#include "imaging/OpenOutcome.h"
#include "../support/strange_files.h"
#include "imaging/worker/client.h"

namespace {

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> (*make)();
};

class MalformedFileTest : public MainFormTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedFileTest, EndsInTheLoadErrorAndTheNextFileOpens)
{
    const std::string bad = dir.File(GetParam().name);
    malformed::WriteFile(bad, GetParam().make());
    const std::string good = dir.File("good.tif");
    fixtures::WriteMultiPage(good, {{10, 5, 24}, {11, 6, 24}, {12, 7, 24}});

    Open(bad);
    EXPECT_EQ(Errors(), std::vector<std::string>{LoadFailureMessage(bad) + "."});
    EXPECT_NE(Shown(), "TBitmap 30000x30000");

    Open(good);
    EXPECT_EQ(Errors().size(), 1u);  // no new error
    const ControlState document{"Страница (всего 3): ", true, {"0", "1", "2"}, 0, false, true, true, true,
                                true, false, false, false};
    EXPECT_EQ(State(), document);
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    Choose(2);
    EXPECT_EQ(Shown(), "TBitmap 12x7");
    EXPECT_EQ(Errors().size(), 1u);
}

std::vector<std::uint8_t> HugePgm() { return malformed::PgmDeclaring(100000, 100000); }
std::vector<std::uint8_t> IconOfSharedPng() { return malformed::IconSharingOneLargePng(16); }

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFileTest,
    ::testing::Values(MalformedCase{"flipped.ico", malformed::IconWithFlippedHeight},
                      MalformedCase{"truncated-exif.jpg", malformed::TruncatedJpegWithExifResolution},
                      MalformedCase{"huge.pgm", HugePgm},
                      MalformedCase{"huge.tif", malformed::TiffDeclaringHugePage},
                      MalformedCase{"shared-png.ico", IconOfSharedPng}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A FIFO, a socket, a link to an endless device or a folder under a picture's name: each
// Load ends in its error at once, the window never waits on it (the watchdog ends the test
// program if it does), and a document still opens after each.
TEST_F(MainFormTest, AnythingButARegularFileEndsInTheLoadErrorWithoutWaiting)
{
    const std::string good = dir.File("good.tif");
    fixtures::WriteMultiPage(good, {{10, 5, 24}, {11, 6, 24}});
    const testsupport::StrangeFiles strange(dir.Path());
    std::vector<std::string> expected;
    for (const testsupport::StrangeFile& file : strange.All()) {
        SCOPED_TRACE(file.Kind);
        {
            const testsupport::Watchdog guard("the window loading " + file.Path, testsupport::HangGuard);
            Open(file.Path);
        }
        expected.push_back(LoadFailureMessage(file.Path) + ".");
        EXPECT_EQ(Errors(), expected);
        EXPECT_EQ(Shown(), "");
        EXPECT_TRUE(State().Entries.empty());
        Open(good);
        EXPECT_EQ(Shown(), "TBitmap 10x5");
        EXPECT_EQ(Errors().size(), expected.size());
    }
    // A symbolic link to a regular file opens as the file does.
    const std::string link = dir.File("link.tif");
    std::filesystem::create_symlink(good, link);
    Open(link);
    EXPECT_EQ(State().Entries, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    EXPECT_EQ(Errors().size(), expected.size());
}

// An icon whose bitmap header declares 64 bits a pixel: the library allocates its bitmap at
// 8 bits (a depth it does not know falls back to that) but reads the rows at 64, eight times
// what the block holds, from the 200 KB that follow. The worker's heap is overrun: glibc or
// the sanitizer ends it there or at a later allocation.
std::vector<std::uint8_t> IconOverrunningTheLibrarysBitmap()
{
    malformed::Bytes header;
    header.U32(40).U32(64).U32(128).U16(1).U16(64).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    header.Fill(200000, 0x41);
    malformed::Bytes icon;
    icon.U16(0).U16(1).U16(1);
    icon.U8(64).U8(64).U8(0).U8(0).U16(1).U16(64).U32(static_cast<std::uint32_t>(header.data.size())).U32(22);
    return icon.Append(header.data).data;
}

TEST_F(MainFormTest, AnIconThatOverrunsTheLibrarysHeapTakesDownOnlyTheWorker)
{
    const std::string good = dir.File("good.tif");
    fixtures::WriteMultiPage(good, {{10, 5, 24}, {11, 6, 24}});
    Open(good);
    ASSERT_EQ(Shown(), "TBitmap 10x5");
    const int worker = imageworker::WorkerProcessId();
    ASSERT_NE(worker, 0);

    const std::string bad = dir.File("overrun.ico");
    malformed::WriteFile(bad, IconOverrunningTheLibrarysBitmap());
    Open(bad);
    // Whatever the worker answered before it died, the window is still here and the worker
    // that read the file is gone.
    EXPECT_NE(imageworker::WorkerProcessId(), worker);
    EXPECT_EQ(::kill(worker, 0), -1);

    Open(good);
    EXPECT_EQ(State().Entries, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    Choose(1);
    EXPECT_EQ(Shown(), "TBitmap 11x6");
}

}  // namespace
