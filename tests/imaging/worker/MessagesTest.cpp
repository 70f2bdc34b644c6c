// Every message of the worker's protocol goes through its encoder and back through its decoder
// unchanged, and its decoder refuses a frame one byte short or one byte long. The fields of
// each message hold values that differ from each other, so that a field read in another order
// than it was written comes back different; the bytes of every message are pinned as well, so
// that a field moved in a message's description changes what a test sees.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/worker/messages.h"
#include "imaging/worker/protocol.h"

using namespace imageworker;

namespace {

// One round-trip case. Name labels failures through SCOPED_TRACE, Bytes is the frame encoded once
// when the row is made, and the closure decodes it and compares the result.
struct Row {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
    // Decodes a frame; true when it holds the message the row encoded.
    std::function<bool(Reader&)> DecodesToTheMessage;
};

template <class Message, class Decode>
Row MakeRow(std::string name, const Message& message, Decode decode)
{
    // The lambda holds its own copies of the message and the decoder, so the row can outlive the
    // arguments it was made from. The decoded result is compared with ==.
    return Row{std::move(name), Frame(message), [message, decode](Reader& in) { return decode(in) == message; }};
}

// An 8-bit display of 13 x 7 pixels with a full colour table, every field distinct.
DisplayDescription PaletteDisplay()
{
    DisplayDescription display;
    display.Converted = true;
    display.Header.biWidth = 13;
    // A negative height means top-down rows. Each row of 13 one-byte pixels is padded to 16, so
    // Size is 16 * 7 = 112; the out-of-range test refuses the unpadded 13 * 7 = 91.
    display.Header.biHeight = -7;
    display.Header.biBitCount = 8;
    display.Header.biCompression = 0x2A;
    display.Header.biClrUsed = 0x33;
    display.Header.redMask = 0x00FF0000;
    display.Header.greenMask = 0x0000FF00;
    display.Header.blueMask = 0x000000FF;
    // A full table of MaxColors entries, each holding four consecutive byte values, so a colour or
    // channel read out of place comes back different.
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
    // A positive height means bottom-up rows.
    display.Header.biHeight = 5;
    display.Header.biBitCount = 16;
    display.Header.biCompression = 3;
    // biClrUsed is non-zero while Colors stays empty, and the round trip still expects the display
    // back as written.
    display.Header.biClrUsed = 11;
    display.Header.redMask = 0xF800;
    display.Header.greenMask = 0x07E0;
    display.Header.blueMask = 0x001F;
    // 3 pixels at 2 bytes make 6 bytes per row, padded to 8; five rows give 40.
    display.Size = 8 * 5;
    display.PixelFile = 17;
    return display;
}

// One text is Cyrillic, so its byte length differs from its character count, and all three lengths
// differ.
std::vector<std::string> SomeMessages() { return {"первое", "second", "third message"}; }

// As many messages as a call may carry, each as long as a message may be.
std::vector<std::string> MessagesAtTheirLimits()
{
    std::vector<std::string> messages;
    for (std::uint32_t i = 0; i < MaxMessages; ++i)
        messages.push_back(std::string(MaxMessageBytes, static_cast<char>('A' + i % 26)));
    return messages;
}

// Five distinct fields, some with high bits set, so a swapped field or a sign slip shows.
const ImageInfo SomeImage{0x01020304, 9, 48, 0x7FFF0001, 0x0000FFFE};

std::vector<Row> EveryMessage()
{
    // Each OpenDocument request sets one of its three flags alone, so two flags read in each
    // other's place make a row fail. LockPage responses are decoded with whether a display was
    // asked, because the frame carries the display's presence byte only in that case, as the wire
    // cases below show.
    return {
        MakeRow("FormatFromFileName request", FormatFromFileNameRequest{"каталог/файл.tif"},
                Decode<FormatFromFileNameRequest>),
        MakeRow("FileTypeFromContent request", FileTypeFromContentRequest{"/tmp/x.gif"},
                Decode<FileTypeFromContentRequest>),
        MakeRow("FormatInfo request", FormatInfoRequest{-31}, Decode<FormatInfoRequest>),
        MakeRow("OpenDocument request, creating", OpenDocumentRequest{25, "a.tiff", true, false, false, 0x4001},
                Decode<OpenDocumentRequest>),
        MakeRow("OpenDocument request, read-only", OpenDocumentRequest{-3, "b.ico", false, true, false, 77},
                Decode<OpenDocumentRequest>),
        MakeRow("OpenDocument request, caching", OpenDocumentRequest{6, "c.gif", false, false, true, -9},
                Decode<OpenDocumentRequest>),
        MakeRow("CloseDocument request", CloseDocumentRequest{0xFFFFFFF0, -2}, Decode<CloseDocumentRequest>),
        MakeRow("LockPage request with display", LockPageRequest{0x10203040, -5, 0x50607080, true, 0x00ABCDEF, 0x99},
                Decode<LockPageRequest>),
        MakeRow("LockPage request without display", LockPageRequest{1, 2, 3, false, 4, 5}, Decode<LockPageRequest>),
        MakeRow("UnlockPage request", UnlockPageRequest{0xA1A2A3A4, 0xB1B2B3B4, true}, Decode<UnlockPageRequest>),
        MakeRow("Allocate request", AllocateRequest{12, 0x10001, -0x20002, 64}, Decode<AllocateRequest>),
        MakeRow("Load request", LoadRequest{-1, "страница.png", 0x7F000001}, Decode<LoadRequest>),
        MakeRow("Unload request", UnloadRequest{0xCAFEBABE}, Decode<UnloadRequest>),
        MakeRow("Save request", SaveRequest{13, 0x44, "out.bmp", -0x100}, Decode<SaveRequest>),
        MakeRow("Export request", ExportRequest{2, 0x55, "out.jpg", 0x80}, Decode<ExportRequest>),
        MakeRow("WritesAsIs request", WritesAsIsRequest{-7, 0x12345678}, Decode<WritesAsIsRequest>),
        MakeRow("PrepareDisplay request", PrepareDisplayRequest{0x31, 0x00FEDCBA, 0x32}, Decode<PrepareDisplayRequest>),

        MakeRow("OutOfMemory status", OutOfMemoryResponse{"Недостаточно памяти"},
                Decode<OutOfMemoryResponse>),
        MakeRow("status alone", DoneResponse{}, Decode<DoneResponse>),
        MakeRow("format response", FormatResponse{-0x12345}, Decode<FormatResponse>),
        MakeRow("FormatInfo response", FormatInfoResponse{true, "tif,tiff", "Tagged Image File Format"},
                Decode<FormatInfoResponse>),
        MakeRow("OpenDocument response", OpenDocumentResponse{0x0F0E0D0C, -4, SomeMessages()},
                Decode<OpenDocumentResponse>),
        MakeRow("OpenDocument response, messages at their limits",
                OpenDocumentResponse{3, 5, MessagesAtTheirLimits()}, Decode<OpenDocumentResponse>),
        MakeRow("OpenDocument response, no messages", OpenDocumentResponse{8, 9, {}}, Decode<OpenDocumentResponse>),
        MakeRow("LockPage response without display", LockPageResponse{SomeImage, SomeMessages(), false, std::nullopt},
                [](Reader& in) { return DecodeLockPageResponse(in, false); }),
        MakeRow("LockPage response with display", LockPageResponse{SomeImage, SomeMessages(), true, PaletteDisplay()},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("LockPage response, display asked, none", LockPageResponse{SomeImage, {}, true, std::nullopt},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("LockPage response, messages at their limits",
                LockPageResponse{SomeImage, MessagesAtTheirLimits(), true, MaskedDisplay()},
                [](Reader& in) { return DecodeLockPageResponse(in, true); }),
        MakeRow("image response", ImageResponse{SomeImage}, Decode<ImageResponse>),
        MakeRow("Load response", LoadResponse{SomeImage, SomeMessages()}, Decode<LoadResponse>),
        MakeRow("yes-or-no response", YesNoResponse{true}, Decode<YesNoResponse>),
        MakeRow("PrepareDisplay response with a colour table", PrepareDisplayResponse{PaletteDisplay()},
                Decode<PrepareDisplayResponse>),
        MakeRow("PrepareDisplay response with bit masks", PrepareDisplayResponse{MaskedDisplay()},
                Decode<PrepareDisplayResponse>),
        MakeRow("PrepareDisplay response without display", PrepareDisplayResponse{std::nullopt},
                Decode<PrepareDisplayResponse>),
    };
}

bool Decodes(const Row& row, const std::vector<std::uint8_t>& bytes)
{
    // A fresh Reader on every call, so each decode starts at the frame's first byte.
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
        // Every frame holds at least its op or status, and end() - 1 needs a vector that is not
        // empty.
        ASSERT_FALSE(row.Bytes.empty());
        const std::vector<std::uint8_t> shortFrame(row.Bytes.begin(), row.Bytes.end() - 1);
        EXPECT_THROW(Decodes(row, shortFrame), ProtocolError);
        std::vector<std::uint8_t> longFrame = row.Bytes;
        // One trailing zero byte. Refusing it shows that the decoder must end exactly at the
        // frame's last byte, not merely find its fields.
        longFrame.push_back(0);
        EXPECT_THROW(Decodes(row, longFrame), ProtocolError);
    }
}

// A request decoded as another, or a response of another status, is refused, however alike
// their fields are.
TEST(WorkerMessages, AFrameOfAnotherMessageIsRefused)
{
    // A generic lambda, so each decoder keeps its own type. The bytes stay alive in bytes while in
    // reads them.
    const auto refused = [](const std::vector<std::uint8_t>& bytes, auto decode) {
        Reader in(bytes);
        EXPECT_THROW(decode(in), ProtocolError);
    };
    // Save and Export carry the same fields in the same order, with ops 0x0B and 0x0E in the
    // layout test, so only the op can refuse the frame.
    refused(Frame(SaveRequest{1, 2, "x", 3}), Decode<ExportRequest>);
    // Both carry one text, under ops 1 and 2.
    refused(Frame(FormatFromFileNameRequest{"x"}), Decode<FileTypeFromContentRequest>);
    // Both carry one 32-bit number, under ops 0x0A and 0x03.
    refused(Frame(UnloadRequest{4}), Decode<FormatInfoRequest>);
    // Status 1 with an empty text is 01 00 00 00 00, five bytes, the same length as a format
    // response. Only the status tells them apart.
    refused(Frame(OutOfMemoryResponse{""}), Decode<FormatResponse>);
    // Done is status 0 alone, while OutOfMemory needs status 1.
    refused(Frame(DoneResponse{}), Decode<OutOfMemoryResponse>);
    // RequestOp and ResponseStatus read only the leading field; LockPage is op 6.
    EXPECT_EQ(RequestOp(Frame(LockPageRequest{})), Op::LockPage);
    EXPECT_EQ(ResponseStatus(Frame(OutOfMemoryResponse{"m"})), Status::OutOfMemory);
    EXPECT_EQ(ResponseStatus(Frame(DoneResponse{})), Status::Ok);
    // The op takes two bytes, so a one-byte frame cannot hold one.
    EXPECT_THROW(RequestOp({6}), ProtocolError);
    // An empty frame has no status byte.
    EXPECT_THROW(ResponseStatus({}), ProtocolError);
}

// The viewer reads the worker's description of display pixels as hostile input: whatever the
// worker writes, the viewer takes only pixels its bitmaps hold in the size their rows need.
TEST(WorkerMessages, ADisplayDescriptionOutOfRangeIsRefused)
{
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer.
        void (*change)(DisplayDescription&);
    };
    // Each case breaks one rule. Width, height and depth must be non-zero and the depth one the
    // bitmaps take, the table holds at most MaxColors, and Size must equal padded rows times rows.
    // From 112, a row short is 96 and a byte over is 113. INT32_MIN has no positive 32-bit
    // counterpart, and the last Size is the largest 64-bit value.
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
        // Each case starts from the whole display, so only one field is out of range at a time.
        DisplayDescription display = PaletteDisplay();
        c.change(display);
        // Encoding does not check the display; the decoder is what refuses it.
        const std::vector<std::uint8_t> bytes = Frame(PrepareDisplayResponse{display});
        Reader in(bytes);
        EXPECT_THROW(Decode<PrepareDisplayResponse>(in), ProtocolError);
    }
    // The same description whole is taken, and a bottom-up one too.
    DisplayDescription bottomUp = PaletteDisplay();
    // Height 7 keeps the row count and the Size of 112 while flipping the row order.
    bottomUp.Header.biHeight = 7;
    const std::vector<std::uint8_t> bytes = Frame(PrepareDisplayResponse{bottomUp});
    Reader in(bytes);
    EXPECT_EQ(Decode<PrepareDisplayResponse>(in).Display, bottomUp);
}

// The library's messages are shortened to what a call may carry rather than refused.
TEST(WorkerMessages, MessagesBeyondTheLimitsAreShortened)
{
    std::vector<std::string> tooMany = MessagesAtTheirLimits();
    for (std::string& message : tooMany) message += "xyz";
    tooMany.push_back("one more");
    // Each message is 3 bytes over MaxMessageBytes and one message is past MaxMessages. The exact
    // limits list comes back, so texts are cut at their ends and the extra message is dropped, not
    // refused.
    const std::vector<std::uint8_t> bytes = Frame(LoadResponse{SomeImage, tooMany});
    Reader in(bytes);
    EXPECT_EQ(Decode<LoadResponse>(in).Messages, MessagesAtTheirLimits());
}

// The bytes on the wire, pinned: the op code or status first, little-endian numbers, texts
// after their length, flags as one byte, and the display after the messages, its flag first.
TEST(WorkerMessages, TheWireLayoutStaysAsItIs)
{
    // Op 6 in two bytes, then document 0x01020304 lowest byte first, page -2 in two's complement
    // as FE FF FF FF, hand-back 5, the display flag as one byte, then background and file.
    EXPECT_EQ(Frame(LockPageRequest{0x01020304, -2, 5, true, 0x00A0B0C0, 7}),
              (std::vector<std::uint8_t>{0x06, 0x00,                                  // op
                                         0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF,  // document, page
                                         0x05, 0x00, 0x00, 0x00, 0x01,                   // hand-back, display
                                         0xC0, 0xB0, 0xA0, 0x00, 0x07, 0x00, 0x00, 0x00}));  // background, file

    // The smallest display: 1 pixel at 8 bits pads to a 4-byte row, and two rows make Size 8.
    // Converted stays false and travels as 0x00.
    DisplayDescription display;
    display.Header.biWidth = 1;
    display.Header.biHeight = -2;
    display.Header.biBitCount = 8;
    display.Header.biCompression = 0;
    display.Header.biClrUsed = 1;
    display.Colors = {TRGBQuad{1, 2, 3, 4}};
    display.Size = 8;
    display.PixelFile = 6;
    // Status, five image numbers, one two-byte message, then the presence and converted bytes, a
    // 16-bit depth, compression, colours used 1, three zero masks, one colour, the 64-bit size and
    // the file number.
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

    // Status 1, then the text's length 3 and its bytes.
    EXPECT_EQ(Frame(OutOfMemoryResponse{"oom"}), (std::vector<std::uint8_t>{0x01, 0x03, 0, 0, 0, 'o', 'o', 'm'}));
}

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Le32(std::uint32_t value)
{
    // Lowest byte first; each cast keeps the low eight bits of its shift.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Text(const std::string& text)
{
    // A byte count, not a character count, goes ahead of the raw bytes.
    return Join({Le32(static_cast<std::uint32_t>(text.size())), Bytes(text.begin(), text.end())});
}

}  // namespace

// Every other message's bytes, pinned too: a field moved in a message's description changes
// what travels, which the round trip alone would not notice.
TEST(WorkerMessages, EveryMessageKeepsItsWireLayout)
{
    const ImageInfo image{3, 1, 8, 1, 2};
    // The image's five numbers as they travel, reused by every response that carries an image.
    const Bytes imageBytes = Join({Le32(3), Le32(1), Le32(8), Le32(1), Le32(2)});
    // Op codes are pinned by value and do not follow the list's order: PrepareDisplay is 0x0C,
    // WritesAsIs 0x0D and Export 0x0E. A LockPage response without a display asked ends at its
    // zero message count. When one is asked, a presence byte of 0x00 follows even though no
    // display comes.
    const struct {
        const char* Name;
        Bytes Frame;
        Bytes Expected;
    } cases[] = {
        {"FormatFromFileName", Frame(FormatFromFileNameRequest{"a"}), Join({{0x01, 0x00}, Text("a")})},
        {"FileTypeFromContent", Frame(FileTypeFromContentRequest{"b"}), Join({{0x02, 0x00}, Text("b")})},
        {"FormatInfo", Frame(FormatInfoRequest{5}), Join({{0x03, 0x00}, Le32(5)})},
        {"OpenDocument", Frame(OpenDocumentRequest{1, "c", true, false, true, 2}),
         Join({{0x04, 0x00}, Le32(1), Text("c"), {0x01, 0x00, 0x01}, Le32(2)})},
        {"CloseDocument", Frame(CloseDocumentRequest{7, 3}), Join({{0x05, 0x00}, Le32(7), Le32(3)})},
        {"UnlockPage", Frame(UnlockPageRequest{4, 9, true}), Join({{0x07, 0x00}, Le32(4), Le32(9), {0x01}})},
        {"Allocate", Frame(AllocateRequest{1, 2, 3, 4}), Join({{0x08, 0x00}, Le32(1), Le32(2), Le32(3), Le32(4)})},
        {"Load", Frame(LoadRequest{2, "d", 6}), Join({{0x09, 0x00}, Le32(2), Text("d"), Le32(6)})},
        {"Unload", Frame(UnloadRequest{8}), Join({{0x0A, 0x00}, Le32(8)})},
        {"Save", Frame(SaveRequest{2, 3, "e", 4}), Join({{0x0B, 0x00}, Le32(2), Le32(3), Text("e"), Le32(4)})},
        {"PrepareDisplay", Frame(PrepareDisplayRequest{1, 2, 3}), Join({{0x0C, 0x00}, Le32(1), Le32(2), Le32(3)})},
        {"WritesAsIs", Frame(WritesAsIsRequest{5, 6}), Join({{0x0D, 0x00}, Le32(5), Le32(6)})},
        {"Export", Frame(ExportRequest{2, 3, "e", 4}), Join({{0x0E, 0x00}, Le32(2), Le32(3), Text("e"), Le32(4)})},
        {"done", Frame(DoneResponse{}), {0x00}},
        {"format", Frame(FormatResponse{5}), Join({{0x00}, Le32(5)})},
        {"format facts", Frame(FormatInfoResponse{true, "x", "y"}), Join({{0x00, 0x01}, Text("x"), Text("y")})},
        {"opened", Frame(OpenDocumentResponse{7, 2, {"m"}}), Join({{0x00}, Le32(7), Le32(2), Le32(1), Text("m")})},
        {"locked, no display asked", Frame(LockPageResponse{image, {}, false, std::nullopt}),
         Join({{0x00}, imageBytes, Le32(0)})},
        {"locked, display asked, none", Frame(LockPageResponse{image, {}, true, std::nullopt}),
         Join({{0x00}, imageBytes, Le32(0), {0x00}})},
        {"image", Frame(ImageResponse{image}), Join({{0x00}, imageBytes})},
        {"loaded", Frame(LoadResponse{image, {"n"}}), Join({{0x00}, imageBytes, Le32(1), Text("n")})},
        {"yes", Frame(YesNoResponse{true}), {0x00, 0x01}},
        {"no display", Frame(PrepareDisplayResponse{std::nullopt}), {0x00, 0x00}},
    };
    // The name goes into the failure message, since this loop has no SCOPED_TRACE.
    for (const auto& c : cases) EXPECT_EQ(c.Frame, c.Expected) << c.Name;
}
