// The worker's table of requests: every op reaches the handler that answers it with the
// response its client decodes, what the library says passes through unchanged, and a frame
// the worker cannot take is a broken protocol, never an answer.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/ImageLibrary.h"
#include "imaging/worker/dispatcher.h"
#include "imaging/worker/messages.h"
#include "imaging/worker/protocol.h"

using namespace imageworker;

namespace {

class WorkerDispatcher : public ::testing::Test {
protected:
    void SetUp() override { imagelib::Initialize(); }

    // The dispatcher's answer to the request, decoded as its client decodes it.
    template <class Request, class Decode>
    auto Ask(const Request& request, Decode decode)
    {
        const std::vector<std::uint8_t> response = dispatcher.Answer(Frame(request), passedFd);
        Reader in(response);
        return decode(in);
    }

    Dispatcher dispatcher;
    UniqueFd passedFd;
};

const std::string Missing = "/nonexistent/page.png";

}  // namespace

TEST_F(WorkerDispatcher, EveryRequestIsAnsweredByItsOwnHandler)
{
    EXPECT_EQ(Ask(FormatFromFileNameRequest{"a.png"}, Decode<FormatResponse>).Format,
              imagelib::FormatFromFileName("a.png"));
    EXPECT_EQ(Ask(FileTypeFromContentRequest{Missing}, Decode<FormatResponse>).Format, imagelib::FIF_UNKNOWN);
    const int png = imagelib::FormatFromFileName("a.png");
    EXPECT_EQ(Ask(FormatInfoRequest{png}, Decode<FormatInfoResponse>),
              (FormatInfoResponse{true, imagelib::ExtensionList(png), imagelib::Description(png)}));
    EXPECT_EQ(Ask(OpenDocumentRequest{png, Missing, false, true, false, 0}, Decode<OpenDocumentResponse>).Document, 0u);
    EXPECT_EQ(Ask(LoadRequest{png, Missing, 0}, Decode<LoadResponse>).Image.Id, 0u);

    const ImageInfo image = Ask(AllocateRequest{imagelib::FIT_BITMAP, 3, 2, 24}, Decode<ImageResponse>).Image;
    EXPECT_NE(image.Id, 0u);
    EXPECT_EQ(image, (ImageInfo{image.Id, imagelib::FIT_BITMAP, 24, 3, 2}));
    const int bmp = imagelib::FormatFromFileName("a.bmp");
    EXPECT_TRUE(Ask(WritesAsIsRequest{bmp, image.Id}, Decode<YesNoResponse>).Yes);
    EXPECT_FALSE(Ask(SaveRequest{bmp, image.Id + 100, "/nonexistent/a.bmp", 0}, Decode<YesNoResponse>).Yes);
    EXPECT_FALSE(Ask(ExportRequest{bmp, image.Id + 100, "/nonexistent/a.bmp", 0}, Decode<YesNoResponse>).Yes);

    // A 4-bit page cannot be saved as a JPEG as it is, but can be exported converted.
    const ImageInfo fourBits = Ask(AllocateRequest{imagelib::FIT_BITMAP, 3, 2, 4}, Decode<ImageResponse>).Image;
    const int jpeg = imagelib::FormatFromFileName("a.jpg");
    const std::filesystem::path written =
        std::filesystem::temp_directory_path() / ("dispatcher_" + std::to_string(::getpid()) + ".jpg");
    EXPECT_FALSE(Ask(SaveRequest{jpeg, fourBits.Id, written.string(), 0}, Decode<YesNoResponse>).Yes);
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_TRUE(Ask(ExportRequest{jpeg, fourBits.Id, written.string(), 0}, Decode<YesNoResponse>).Yes);
    EXPECT_TRUE(std::filesystem::exists(written));
    std::filesystem::remove(written);
    Ask(UnloadRequest{fourBits.Id}, Decode<DoneResponse>);

    const auto display = Ask(PrepareDisplayRequest{image.Id, 0xFFFFFF, 0}, Decode<PrepareDisplayResponse>).Display;
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->Header.biWidth, 3);
    EXPECT_EQ(display->Header.biHeight, -2);  // top row first
    EXPECT_EQ(display->Size, 2u * 12);
    EXPECT_TRUE(passedFd.Valid());
    passedFd.Reset();

    // Nothing of an unknown document is lent, and its display, asked along, is none.
    const LockPageResponse locked = Ask(LockPageRequest{999, 0, 0, true, 0, 0},
                                        [](Reader& in) { return DecodeLockPageResponse(in, true); });
    EXPECT_EQ(locked.Page.Id, 0u);
    EXPECT_FALSE(locked.Display.has_value());
    EXPECT_FALSE(passedFd.Valid());
    Ask(UnlockPageRequest{999, image.Id, false}, Decode<DoneResponse>);
    Ask(CloseDocumentRequest{999, 0}, Decode<DoneResponse>);
    // The image was no page of that document, so it is still there until it is unloaded.
    EXPECT_TRUE(Ask(WritesAsIsRequest{bmp, image.Id}, Decode<YesNoResponse>).Yes);
    Ask(UnloadRequest{image.Id}, Decode<DoneResponse>);
    EXPECT_FALSE(Ask(WritesAsIsRequest{bmp, image.Id}, Decode<YesNoResponse>).Yes);
}

TEST_F(WorkerDispatcher, AFrameTheWorkerCannotTakeBreaksTheProtocol)
{
    const std::vector<std::vector<std::uint8_t>> frames = {
        {},                                          // no op
        {0x06},                                      // half an op
        {0x00, 0x00},                                // op 0
        {0x0F, 0x00},                                // past the last op
        {0xFF, 0xFF, 1, 2, 3},                       // far past it
        {0x07, 0x00, 1, 0, 0, 0},                    // UnlockPage cut short
        Frame(UnloadRequest{1}),                     // one byte over, below
    };
    std::vector<std::vector<std::uint8_t>> broken = frames;
    broken.back().push_back(0);
    for (const std::vector<std::uint8_t>& frame : broken) {
        SCOPED_TRACE(frame.size());
        EXPECT_THROW(dispatcher.Answer(frame, passedFd), ProtocolError);
        EXPECT_FALSE(passedFd.Valid());
    }
}
