#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/classes.h"
#include "../../support/strange_files.h"
#include "../../support/temp_dir.h"

namespace {

// A file of the given bytes in the temporary folder, removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::vector<std::uint8_t>& bytes)
        : FPath((std::filesystem::temp_directory_path() /
                 ("pagolin-stream-" + std::to_string(::getpid()) + "-" + std::to_string(++FCount))).string())
    {
        std::ofstream out(FPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(FPath); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return FPath; }

private:
    static inline int FCount = 0;
    std::string FPath;
};

std::vector<std::uint8_t> Counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// Sizes of the targets, the bytes the stream holds after the start position, and what a
// scattered read must answer.
struct ScatterCase {
    const char* name;
    std::vector<std::int64_t> sizes;
    std::size_t fileSize;
    std::int64_t expected;
};

class ScatteredRead : public ::testing::TestWithParam<std::tuple<ScatterCase, bool>> {};

// The targets together must hold the stream's next bytes, in order, as one Read would give
// them; targets beyond the end keep their old bytes.
TEST_P(ScatteredRead, FillsTheTargetsInTurnAsOneReadWould)
{
    const auto& [c, fromFile] = GetParam();
    const std::vector<std::uint8_t> bytes = Counting(c.fileSize + 3);
    TempFile file(bytes);
    std::unique_ptr<TStream> stream;
    if (fromFile)
        stream = std::make_unique<TFileStream>(file.Path(), fmOpenRead);
    else
        stream = std::make_unique<TMemoryStream>(bytes);
    stream->Seek(3, soFromBeginning);

    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<TReadTarget> targets;
    for (std::int64_t size : c.sizes) buffers.emplace_back(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 0xEE);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) targets.push_back(TReadTarget{buffers[i].data(), c.sizes[i]});

    ASSERT_EQ(stream->ReadScattered(targets), c.expected);
    EXPECT_EQ(stream->Position(), 3 + c.expected);
    std::int64_t at = 3;
    for (const auto& buffer : buffers)
        for (std::uint8_t b : buffer) {
            const std::uint8_t wanted = at < 3 + c.expected ? bytes[static_cast<std::size_t>(at)] : 0xEE;
            ASSERT_EQ(b, wanted) << "stream byte " << at;
            ++at;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScatteredRead,
    ::testing::Combine(
        ::testing::Values(ScatterCase{"AllFit", {4, 1, 7}, 20, 12}, ScatterCase{"EndsInTheSecond", {5, 6, 4}, 8, 8},
                          ScatterCase{"EndsBetweenTargets", {5, 3, 4}, 8, 8},
                          ScatterCase{"EmptyAndNegativeTargetsAreSkipped", {0, 3, -2, 2}, 10, 5},
                          ScatterCase{"NothingLeft", {4}, 0, 0}, ScatterCase{"NoTargets", {}, 10, 0},
                          // More targets than one system call takes.
                          ScatterCase{"ManyTargets", std::vector<std::int64_t>(700, 3), 2000, 2000}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "File" : "Memory");
    });

TEST(FileStream, ScatteredReadOfAStreamOpenedForWritingAnswersNothing)
{
    TempFile file(Counting(8));
    TFileStream stream(file.Path(), fmOpenWrite);
    std::uint8_t a[4] = {}, b[4] = {};
    const TReadTarget targets[] = {{a, 4}, {b, 4}};
    EXPECT_EQ(stream.ReadScattered(targets), 0);
}

// A pipe hands over what has been written so far: the read comes back short in the middle of a
// target and must go on there for the rest.
TEST(FileStream, ScatteredReadResumesWithinATargetAfterAShortRead)
{
    const std::string fifo =
        (std::filesystem::temp_directory_path() / ("pagolin-stream-fifo-" + std::to_string(::getpid()))).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::uint8_t> bytes = Counting(12);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
        if (fd < 0) return;
        if (::write(fd, bytes.data(), 5) == 5) {
            // The rest only once the reader has taken the first part, so its first read is short.
            int pending = 0;
            do {
                std::this_thread::yield();
                if (::ioctl(fd, FIONREAD, &pending) != 0) pending = 0;
            } while (pending > 0);
            [[maybe_unused]] const ssize_t rest = ::write(fd, bytes.data() + 5, 7);  // a short write fails below
        }
        ::close(fd);
    });
    std::uint8_t a[3] = {}, b[6] = {}, c[3] = {};
    const TReadTarget targets[] = {{a, 3}, {b, 6}, {c, 3}};
    std::int64_t got = 0;
    {
        TFileStream stream(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC), fifo);
        got = stream.ReadScattered(targets);
    }
    writer.join();
    std::filesystem::remove(fifo);
    ASSERT_EQ(got, 12);
    std::vector<std::uint8_t> all(a, a + 3);
    all.insert(all.end(), b, b + 6);
    all.insert(all.end(), c, c + 3);
    EXPECT_EQ(all, bytes);
}

// What is not a regular file holds no picture, and opening or reading it could wait for ever:
// every open mode refuses it at once, before reading anything.
TEST(FileStream, RefusesAnythingButARegularFileAtOnce)
{
    testsupport::TempDir dir;
    const testsupport::StrangeFiles strange(dir.Path());
    for (const testsupport::StrangeFile& file : strange.All()) {
        for (const unsigned mode : {unsigned{fmOpenRead}, fmOpenRead | fmShareDenyWrite, unsigned{fmOpenReadWrite}}) {
            SCOPED_TRACE(file.Kind + " in mode " + std::to_string(mode));
            const testsupport::Watchdog guard("opening " + file.Path, testsupport::HangGuard);
            try {
                TFileStream stream(file.Path, mode);
                ADD_FAILURE() << "opened";
            } catch (const EFOpenError& error) {
                // A socket cannot be opened at all; the system says why.
                const std::string expected = file.Kind == "Directory" ? "Is a directory"
                                             : file.Kind == "Socket"  ? "No such device or address"
                                                                      : "Not a regular file";
                EXPECT_EQ(error.Message(), "Cannot open file \"" + file.Path + "\". " + expected);
            }
        }
    }
}

TEST(FileStream, OpensARegularFileThroughASymbolicLink)
{
    testsupport::TempDir dir;
    TempFile target(Counting(6));
    const std::string link = dir.File("link.gif");
    std::filesystem::create_symlink(target.Path(), link);
    TFileStream stream(link, fmOpenRead | fmShareDenyWrite);
    std::uint8_t bytes[6] = {};
    EXPECT_EQ(stream.Read(bytes, 6), 6);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 6), Counting(6));
}

struct ReadCase {
    const char* name;
    std::int64_t seek;
    std::int64_t count;
    std::int64_t expected;
};

class MemoryStreamRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MemoryStreamRead, AnswersOnlyTheBytesThatExist)
{
    const ReadCase& c = GetParam();
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3, 4});
    stream.Seek(c.seek, soFromBeginning);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, c.count), c.expected);
    if (c.expected > 0) {
        EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(c.seek + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Positions, MemoryStreamRead,
                         ::testing::Values(ReadCase{"Start", 0, 4, 4}, ReadCase{"Middle", 2, 8, 2},
                                           ReadCase{"End", 4, 1, 0}, ReadCase{"PastEnd", 9, 1, 0},
                                           ReadCase{"BeforeStart", -3, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStream, WriteBeforeStartWritesNothing)
{
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2});
    stream.Seek(-1, soFromBeginning);
    std::uint8_t byte = 9;
    EXPECT_EQ(stream.Write(&byte, 1), 0);
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(Stream, ReadBufferRaisesWhenShort)
{
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2});
    std::uint8_t buffer[4];
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
}

}  // namespace
