// The viewer reads the worker's frames as hostile input: every length is checked, and shared
// pixels are taken only from a sealed memory file large enough for them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/worker/channel.h"
#include "imaging/worker/messages.h"
#include "imaging/worker/protocol.h"
#include "imaging/worker/shared_pixels.h"
#include "platform/system/threads.h"

using namespace imageworker;

namespace {

struct SocketPair {
    SocketPair()
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        A.Reset(ends[0]);
        B.Reset(ends[1]);
    }
    UniqueFd A, B;
};

UniqueFd SharedPixels(const std::vector<std::uint8_t>& bits)
{
    UniqueFd file = CreatePixelFile();
    EXPECT_TRUE(WritePixels(file.Get(), PixelRows{bits.data(), bits.size(), 1, false}));
    return file;
}

void WriteRaw(int fd, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(WorkerProtocol, ReadsBackWhatWasWritten)
{
    Writer out;
    out.U8(7).U16(0xBEEF).I32(-5).U64(0x0123456789ABCDEFull).Bool(true).Text("файл.tif");
    Reader in(out.Bytes());
    EXPECT_EQ(in.U8(), 7);
    EXPECT_EQ(in.U16(), 0xBEEF);
    EXPECT_EQ(in.I32(), -5);
    EXPECT_EQ(in.U64(), 0x0123456789ABCDEFull);
    EXPECT_TRUE(in.Bool());
    EXPECT_EQ(in.Text(), "файл.tif");
    EXPECT_NO_THROW(in.End());
}

TEST(WorkerProtocol, RefusesPayloadsThatBreakTheirOwnLengths)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        void (*read)(Reader&);
    };
    const std::vector<Case> cases = {
        {"text longer than the frame", {5, 0, 0, 0, 'a', 'b'}, [](Reader& in) { in.Text(); }},
        {"text longer than any text may be", {0xFF, 0xFF, 0xFF, 0x7F}, [](Reader& in) { in.Text(); }},
        {"number cut short", {1, 2}, [](Reader& in) { in.U32(); }},
        {"flag neither 0 nor 1", {2}, [](Reader& in) { in.Bool(); }},
        {"more messages than a call may carry", {0xFF, 0, 0, 0}, [](Reader& in) { GetMessages(in); }},
    };
    for (const Case& c : cases) {
        Reader in(c.bytes);
        EXPECT_THROW(c.read(in), ProtocolError) << c.name;
    }
    const std::vector<std::uint8_t> extra = {1, 0};
    Reader in(extra);
    in.U8();
    EXPECT_THROW(in.End(), ProtocolError);
}

TEST(WorkerProtocol, FramesArriveWholeWithTheirDescriptor)
{
    SocketPair pair;
    UniqueFd memory(::memfd_create("test", MFD_CLOEXEC));
    ASSERT_TRUE(memory.Valid());
    const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
    ASSERT_TRUE(SendFrame(pair.A.Get(), payload, memory.Get()));
    std::vector<std::uint8_t> received;
    UniqueFd passed;
    ASSERT_EQ(ReceiveFrame(pair.B.Get(), received, &passed, 1000), ReceiveResult::Ok);
    EXPECT_EQ(received, payload);
    EXPECT_TRUE(passed.Valid());
    EXPECT_NE(passed.Get(), memory.Get());
}

TEST(WorkerProtocol, AnOversizedLengthIsBrokenBeforeAnythingIsAllocated)
{
    SocketPair pair;
    const std::uint32_t size = MaxFrameBytes + 1;
    WriteRaw(pair.A.Get(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                            static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)});
    std::vector<std::uint8_t> received;
    EXPECT_EQ(ReceiveFrame(pair.B.Get(), received, nullptr, 1000), ReceiveResult::Broken);
    EXPECT_TRUE(received.empty());
}

TEST(WorkerProtocol, APeerThatClosesMidFrameIsClosedNotOk)
{
    SocketPair pair;
    WriteRaw(pair.A.Get(), {10, 0, 0, 0, 1, 2, 3});
    pair.A.Reset();
    std::vector<std::uint8_t> received;
    EXPECT_EQ(ReceiveFrame(pair.B.Get(), received, nullptr, 1000), ReceiveResult::Closed);
}

TEST(WorkerProtocol, AWaitingReceiverRunsTheWaitHookUntilTheFrameComesOrTimeRunsOut)
{
    SocketPair pair;
    int ticks = 0;
    // The peer answers from the third tick of the wait, so the ticks are counted exactly.
    SetWaitHook([&] {
        if (++ticks == 3) SendFrame(pair.A.Get(), {7, 8});
    });
    std::vector<std::uint8_t> received;
    EXPECT_EQ(ReceiveFrame(pair.B.Get(), received, nullptr, 60000, true), ReceiveResult::Ok);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(received, (std::vector<std::uint8_t>{7, 8}));

    // Ticking does not stretch the limit, and a receiver that does not ask for the hook
    // (the worker waiting for its next request) never runs it.
    ticks = 0;
    SetWaitHook([&] { ++ticks; });
    EXPECT_EQ(ReceiveFrame(pair.B.Get(), received, nullptr, 5 * WaitHookInterval, true), ReceiveResult::TimedOut);
    EXPECT_LE(ticks, 5);
    ticks = 0;
    EXPECT_EQ(ReceiveFrame(pair.B.Get(), received, nullptr, 2 * WaitHookInterval), ReceiveResult::TimedOut);
    EXPECT_EQ(ticks, 0);
    SetWaitHook(nullptr);
}

TEST(WorkerProtocol, SealedPixelsAreMappedAndReadInPlace)
{
    const std::vector<std::uint8_t> bits = {9, 8, 7, 6, 5, 4, 3, 2};
    UniqueFd file = SharedPixels(bits);
    ASSERT_TRUE(file.Valid());
    auto mapping = PixelMapping::Map(std::move(file), bits.size());
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(std::memcmp(mapping->Data(), bits.data(), bits.size()), 0);
}

TEST(WorkerProtocol, PixelsThatCouldShrinkUnderTheViewerAreRefused)
{
    // Unsealed: the worker could truncate it while the viewer reads, which would end the
    // viewer with SIGBUS.
    UniqueFd open(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(open.Get(), 64), 0);
    EXPECT_EQ(PixelMapping::Map(std::move(open), 64), nullptr);

    // Sealed but smaller than the rows the header declares.
    const std::vector<std::uint8_t> bits(16, 1);
    EXPECT_EQ(PixelMapping::Map(SharedPixels(bits), 4096), nullptr);
}

// The worker writes page after page into one file through a view it keeps; each page must
// reach the viewer whole and top row first, whether its rows came bottom-up or not, and
// whether it is larger than the view so far (the file and the view grow), smaller, or too
// large to keep a view of (written by call, many rows to a call).
TEST(WorkerProtocol, EveryPageWrittenIntoTheKeptFileReachesTheViewerWholeTopRowFirst)
{
    struct Page {
        std::size_t stride, rows;
        bool bottomUp;
    };
    PixelFileWriter writer;
    ASSERT_TRUE(writer.Valid());
    const Page pages[] = {{100, 50, false}, {7, 10001, true},  {64, 64, true},
                          {70001, 1, true}, {1027, LargePixelFile / 1027 + 2, true}, {12345, 1, false}};
    std::uint8_t seed = 1;
    for (const Page& page : pages) {
        const std::size_t size = page.stride * page.rows;
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bits(size);
        for (std::size_t i = 0; i < size; ++i) bits[i] = static_cast<std::uint8_t>(i * 31 + i / 251 + seed);
        ++seed;
        ASSERT_TRUE(writer.Write(PixelRows{bits.data(), page.stride, page.rows, page.bottomUp}));
        std::vector<std::uint8_t> topDown = bits;
        if (page.bottomUp)
            for (std::size_t row = 0; row < page.rows; ++row)
                std::memcpy(topDown.data() + row * page.stride, bits.data() + (page.rows - 1 - row) * page.stride,
                            page.stride);
        auto view = PixelMapping::Map(UniqueFd(::fcntl(writer.Fd(), F_DUPFD_CLOEXEC, 0)), size);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(std::memcmp(view->Data(), topDown.data(), size), 0);
    }
    EXPECT_FALSE(writer.Write(PixelRows{}));
}

// The viewer's view is its own: a bitmap that keeps it as its pixel memory may write to it,
// and neither the file nor another view of it changes.
TEST(WorkerProtocol, WritesToAViewStayInThatView)
{
    const std::vector<std::uint8_t> bits(8192, 7);
    UniqueFd file = SharedPixels(bits);
    auto first = PixelMapping::Map(UniqueFd(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0)), bits.size());
    auto second = PixelMapping::Map(UniqueFd(::fcntl(file.Get(), F_DUPFD_CLOEXEC, 0)), bits.size());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first->Data()[5000] = 99;
    EXPECT_EQ(first->Data()[5000], 99);
    EXPECT_EQ(second->Data()[5000], 7);
    std::uint8_t stored = 0;
    ASSERT_EQ(::pread(file.Get(), &stored, 1, 5000), 1);
    EXPECT_EQ(stored, 7);
}
