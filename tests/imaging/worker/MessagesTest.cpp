// Every message of the worker's protocol goes through its encoder and back through its decoder
// unchanged, and its decoder refuses a frame one byte short or one byte long. The fields of
// each message hold values that differ from each other, so that a field read in another order
// than it was written comes back different.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/worker/messages.h"
#include "imaging/worker/protocol.h"

using namespace imageworker;

namespace {

struct Row {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
    // Decodes a frame; true when it holds the message the row encoded.
    std::function<bool(Reader&)> DecodesToTheMessage;
};

template <class Message, class Decode>
Row MakeRow(std::string name, const Message& message, Decode decode)
{
    return Row{std::move(name), Frame(message), [message, decode](Reader& in) { return decode(in) == message; }};
}

// An 8-bit display of 13 x 7 pixels with a full colour table, every field distinct.
DisplayDescription PaletteDisplay()
{
    DisplayDescription display;
    display.Converted = true;
    display.Header.biWidth = 13;
    display.Header.biHeight = -7;
    display.Header.biBitCount = 8;
    display.Header.biCompression = 0x2A;
    display.Header.biClrUsed = 0x33;
    display.Header.redMask = 0x00FF0000;
    display.Header.greenMask = 0x0000FF00;
    display.Header.blueMask = 0x000000FF;
    for (std::uint32_t i = 0; i < MaxColors; ++i)
        display.Colors.push_back(TRGBQuad{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1),
                                          static_cast<std::uint8_t>(i + 2), static_cast<std::uint8_t>(i + 3)});
    display.Size = 16 * 7;
    display.PixelFile = 0x0BADF00D;
    return display;
}

// A 16-bit display with bit masks and no colour table, kept bottom-up by its header.
DisplayDescription MaskedDisplay()
{
    DisplayDescription display;
    display.Header.biWidth = 3;
    display.Header.biHeight = 5;
    display.Header.biBitCount = 16;
    display.Header.biCompression = 3;
    display.Header.biClrUsed = 11;
    display.Header.redMask = 0xF800;
    display.Header.greenMask = 0x07E0;
    display.Header.blueMask = 0x001F;
    display.Size = 8 * 5;
    display.PixelFile = 17;
    return display;
}

std::vector<std::string> SomeMessages() { return {"первое", "second", "third message"}; }

// As many messages as a call may carry, each as long as a message may be.
std::vector<std::string> MessagesAtTheirLimits()
{
    std::vector<std::string> messages;
    for (std::uint32_t i = 0; i < MaxMessages; ++i)
        messages.push_back(std::string(MaxMessageBytes, static_cast<char>('A' + i % 26)));
    return messages;
}

const ImageInfo SomeImage{0x01020304, 9, 48, 0x7FFF0001, 0x0000FFFE};

std::vector<Row> EveryMessage()
{
    return {
        MakeRow("FormatFromFileName request", FormatFromFileNameRequest{"каталог/файл.tif"},
                DecodeFormatFromFileNameRequest),
        MakeRow("FileTypeFromContent request", FileTypeFromContentRequest{"/tmp/x.gif"}, DecodeFileTypeFromContentRequest),
        MakeRow("FormatInfo request", FormatInfoRequest{-31}, DecodeFormatInfoRequest),
        MakeRow("OpenDocument request, creating", OpenDocumentRequest{25, "a.tiff", true, false, false, 0x4001},
                DecodeOpenDocumentRequest),
        MakeRow("OpenDocument request, read-only", OpenDocumentRequest{-3, "b.ico", false, true, false, 77},
                DecodeOpenDocumentRequest),
        MakeRow("OpenDocument request, caching", OpenDocumentRequest{6, "c.gif", false, false, true, -9},
                DecodeOpenDocumentRequest),
        MakeRow("CloseDocument request", CloseDocumentRequest{0xFFFFFFF0, -2}, DecodeCloseDocumentRequest),
        MakeRow("LockPage request with display", LockPageRequest{0x10203040, -5, 0x50607080, true, 0x00ABCDEF, 0x99},
                DecodeLockPageRequest),
        MakeRow("LockPage request without display", LockPageRequest{1, 2, 3, false, 4, 5}, DecodeLockPageRequest),
        MakeRow("UnlockPage request", UnlockPageRequest{0xA1A2A3A4, 0xB1B2B3B4, true}, DecodeUnlockPageRequest),
        MakeRow("Allocate request", AllocateRequest{12, 0x10001, -0x20002, 64}, DecodeAllocateRequest),
        MakeRow("Load request", LoadRequest{-1, "страница.png", 0x7F000001}, DecodeLoadRequest),
        MakeRow("Unload request", UnloadRequest{0xCAFEBABE}, DecodeUnloadRequest),
        MakeRow("Save request", SaveRequest{13, 0x44, "out.bmp", -0x100}, DecodeSaveRequest),
        MakeRow("Export request", ExportRequest{2, 0x55, "out.jpg", 0x80}, DecodeExportRequest),
        MakeRow("WritesAsIs request", WritesAsIsRequest{-7, 0x12345678}, DecodeWritesAsIsRequest),
        MakeRow("PrepareDisplay request", PrepareDisplayRequest{0x31, 0x00FEDCBA, 0x32}, DecodePrepareDisplayRequest),

        MakeRow("OutOfMemory status", OutOfMemoryResponse{"Недостаточно памяти"}, DecodeOutOfMemoryResponse),
        MakeRow("status alone", DoneResponse{}, DecodeDoneResponse),
        MakeRow("format response", FormatResponse{-0x12345}, DecodeFormatResponse),
        MakeRow("FormatInfo response", FormatInfoResponse{true, "tif,tiff", "Tagged Image File Format"},
                DecodeFormatInfoResponse),
        MakeRow("OpenDocument response", OpenDocumentResponse{0x0F0E0D0C, -4, SomeMessages()}, DecodeOpenDocumentResponse),
        MakeRow("OpenDocument response, messages at their limits",
                OpenDocumentResponse{3, 5, MessagesAtTheirLimits()}, DecodeOpenDocumentResponse),
        MakeRow("OpenDocument response, no messages", OpenDocumentResponse{8, 9, {}}, DecodeOpenDocumentResponse),
        MakeRow("LockPage response without display", LockPageResponse{SomeImage, SomeMessages(), false, std::nullopt},
                [](Reader& in) { return DecodeLockPageResponse(in, false); }),
        MakeRow("LockPage response with display", LockPageResponse{SomeImage, SomeMessages(), true, PaletteDisplay()},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("LockPage response, display asked, none", LockPageResponse{SomeImage, {}, true, std::nullopt},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("LockPage response, messages at their limits",
                LockPageResponse{SomeImage, MessagesAtTheirLimits(), true, MaskedDisplay()},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("image response", ImageResponse{SomeImage}, DecodeImageResponse),
        MakeRow("Load response", LoadResponse{SomeImage, SomeMessages()}, DecodeLoadResponse),
        MakeRow("yes-or-no response", YesNoResponse{true}, DecodeYesNoResponse),
        MakeRow("PrepareDisplay response with a colour table", PrepareDisplayResponse{PaletteDisplay()},
                DecodePrepareDisplayResponse),
        MakeRow("PrepareDisplay response with bit masks", PrepareDisplayResponse{MaskedDisplay()},
                DecodePrepareDisplayResponse),
        MakeRow("PrepareDisplay response without display", PrepareDisplayResponse{std::nullopt},
                DecodePrepareDisplayResponse),
    };
}

bool Decodes(const Row& row, const std::vector<std::uint8_t>& bytes)
{
    Reader in(bytes);
    return row.DecodesToTheMessage(in);
}

}  // namespace

TEST(WorkerMessages, EveryMessageComesBackAsItWasWritten)
{
    for (const Row& row : EveryMessage()) {
        SCOPED_TRACE(row.Name);
        EXPECT_TRUE(Decodes(row, row.Bytes));
    }
}

TEST(WorkerMessages, AFrameOneByteShortOrOneByteLongIsRefused)
{
    for (const Row& row : EveryMessage()) {
        SCOPED_TRACE(row.Name);
        ASSERT_FALSE(row.Bytes.empty());
        const std::vector<std::uint8_t> shortFrame(row.Bytes.begin(), row.Bytes.end() - 1);
        EXPECT_THROW(Decodes(row, shortFrame), ProtocolError);
        std::vector<std::uint8_t> longFrame = row.Bytes;
        longFrame.push_back(0);
        EXPECT_THROW(Decodes(row, longFrame), ProtocolError);
    }
}

// A request decoded as another, or a response of another status, is refused, however alike
// their fields are.
TEST(WorkerMessages, AFrameOfAnotherMessageIsRefused)
{
    const auto refused = [](const std::vector<std::uint8_t>& bytes, auto decode) {
        Reader in(bytes);
        EXPECT_THROW(decode(in), ProtocolError);
    };
    refused(Frame(SaveRequest{1, 2, "x", 3}), DecodeExportRequest);
    refused(Frame(FormatFromFileNameRequest{"x"}), DecodeFileTypeFromContentRequest);
    refused(Frame(UnloadRequest{4}), DecodeFormatInfoRequest);
    refused(Frame(OutOfMemoryResponse{""}), DecodeFormatResponse);
    refused(Frame(DoneResponse{}), DecodeOutOfMemoryResponse);
    EXPECT_EQ(RequestOp(Frame(LockPageRequest{})), Op::LockPage);
    EXPECT_EQ(ResponseStatus(Frame(OutOfMemoryResponse{"m"})), Status::OutOfMemory);
    EXPECT_EQ(ResponseStatus(Frame(DoneResponse{})), Status::Ok);
    EXPECT_THROW(RequestOp({6}), ProtocolError);
    EXPECT_THROW(ResponseStatus({}), ProtocolError);
}

// The viewer reads the worker's description of display pixels as hostile input: whatever the
// worker writes, the viewer takes only pixels its bitmaps hold in the size their rows need.
TEST(WorkerMessages, ADisplayDescriptionOutOfRangeIsRefused)
{
    struct Case {
        const char* name;
        void (*change)(DisplayDescription&);
    };
    const Case cases[] = {
        {"no width", [](DisplayDescription& d) { d.Header.biWidth = 0; }},
        {"negative width", [](DisplayDescription& d) { d.Header.biWidth = -13; }},
        {"no height", [](DisplayDescription& d) { d.Header.biHeight = 0; }},
        {"a height with no positive counterpart", [](DisplayDescription& d) { d.Header.biHeight = INT32_MIN; }},
        {"a depth the bitmaps do not take", [](DisplayDescription& d) { d.Header.biBitCount = 2; }},
        {"no depth", [](DisplayDescription& d) { d.Header.biBitCount = 0; }},
        {"a colour more than a table holds", [](DisplayDescription& d) { d.Colors.push_back(TRGBQuad{}); }},
        {"a row short", [](DisplayDescription& d) { d.Size -= 16; }},
        {"a byte over", [](DisplayDescription& d) { d.Size += 1; }},
        {"the size of unpadded rows", [](DisplayDescription& d) { d.Size = 13 * 7; }},
        {"a size that wraps around", [](DisplayDescription& d) { d.Size = ~std::uint64_t{0}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayDescription display = PaletteDisplay();
        c.change(display);
        const std::vector<std::uint8_t> bytes = Frame(PrepareDisplayResponse{display});
        Reader in(bytes);
        EXPECT_THROW(DecodePrepareDisplayResponse(in), ProtocolError);
    }
    // The same description whole is taken, and a bottom-up one too.
    DisplayDescription bottomUp = PaletteDisplay();
    bottomUp.Header.biHeight = 7;
    const std::vector<std::uint8_t> bytes = Frame(PrepareDisplayResponse{bottomUp});
    Reader in(bytes);
    EXPECT_EQ(DecodePrepareDisplayResponse(in).Display, bottomUp);
}

// The library's messages are shortened to what a call may carry rather than refused.
TEST(WorkerMessages, MessagesBeyondTheLimitsAreShortened)
{
    std::vector<std::string> tooMany = MessagesAtTheirLimits();
    for (std::string& message : tooMany) message += "xyz";
    tooMany.push_back("one more");
    const std::vector<std::uint8_t> bytes = Frame(LoadResponse{SomeImage, tooMany});
    Reader in(bytes);
    EXPECT_EQ(DecodeLoadResponse(in).Messages, MessagesAtTheirLimits());
}

// The bytes on the wire, pinned: the op code or status first, little-endian numbers, texts
// after their length, flags as one byte, and the display after the messages, its flag first.
TEST(WorkerMessages, TheWireLayoutStaysAsItIs)
{
    EXPECT_EQ(Frame(LockPageRequest{0x01020304, -2, 5, true, 0x00A0B0C0, 7}),
              (std::vector<std::uint8_t>{0x06, 0x00,                                  // op
                                         0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,  // document, page
                                         0x05, 0x00, 0x00, 0x00, 0x01,                   // hand-back, display
                                         0xC0, 0xB0, 0xA0, 0x00, 0x07, 0x00, 0x00, 0x00}));  // background, file

    DisplayDescription display;
    display.Header.biWidth = 1;
    display.Header.biHeight = -2;
    display.Header.biBitCount = 8;
    display.Header.biCompression = 0;
    display.Header.biClrUsed = 1;
    display.Colors = {TRGBQuad{1, 2, 3, 4}};
    display.Size = 8;
    display.PixelFile = 6;
    EXPECT_EQ(Frame(LockPageResponse{ImageInfo{3, 1, 8, 1, 2}, {"ab"}, true, display}),
              (std::vector<std::uint8_t>{
                  0x00,                                                                    // status
                  0x03, 0, 0, 0, 0x01, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0,  // image
                  0x01, 0, 0, 0, 0x02, 0, 0, 0, 'a', 'b',                                  // messages
                  0x01, 0x00,                                                              // present, converted
                  0x01, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x00,                       // width, height, depth
                  0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // compression .. masks
                  0x01, 0, 0, 0, 0x01, 0x02, 0x03, 0x04,                                   // colours
                  0x08, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0}));                             // size, file

    EXPECT_EQ(Frame(OutOfMemoryResponse{"oom"}), (std::vector<std::uint8_t>{0x01, 0x03, 0, 0, 0, 'o', 'o', 'm'}));
}
