/*
 * Encodes and decodes the fields that need more than one primitive: lists of library messages,
 * colour tables and the optional display description, which is checked after reading. It also
 * writes and checks the code each message opens with. It peeks at the first code of a raw frame,
 * before the receiver knows which message the frame holds.
 */
#include "messages.h"

namespace imageworker {

namespace {

// The bit depths a display header may declare; any other depth is refused.
bool DirectDepth(int bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
           bitsPerPixel == 24 || bitsPerPixel == 32;
}

// The worker's description of display pixels is checked as any input is.
void CheckDisplay(const DisplayDescription& display)
{
    const TBitmapInfoHeader& header = display.Header;
    // The sign of biHeight gives the row order, so zero (no rows) is refused. INT32_MIN is refused
    // too, and the row count below is its magnitude, taken in 64 bits.
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN || !DirectDepth(header.biBitCount))
        throw ProtocolError("display header out of range");
    const std::uint64_t rows =
        static_cast<std::uint64_t>(header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight);
    // Size must equal the bytes of one row times the row count, both in 64 bits, so the header
    // alone fixes how many pixel bytes the viewer reads.
    if (display.Size != DIBRowBytes(std::uint64_t(header.biWidth), header.biBitCount) * rows)
        throw ProtocolError("display size does not match its header");
}

}  // namespace

// ---- Fields ----------------------------------------------------------------------------------

void PutField(Writer& out, const std::vector<std::string>& messages)
{
    // The list and each text are cut to their limits rather than refused, so a long report from
    // the library still travels. The reading side refuses a count above MaxMessages.
    const std::size_t count = messages.size() < MaxMessages ? messages.size() : MaxMessages;
    out.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) out.Text(messages[i].substr(0, MaxMessageBytes));
}

void GetField(Reader& in, std::vector<std::string>& messages)
{
    const std::uint32_t count = in.U32();
    // The count is checked before any text is read, so a bad frame fails at once.
    if (count > MaxMessages) throw ProtocolError("too many messages");
    messages.clear();
    for (std::uint32_t i = 0; i < count; ++i) messages.push_back(in.Text());
}

void PutField(Writer& out, const std::vector<TRGBQuad>& colors)
{
    // The count goes out as it stands; GetField on the other side refuses more than MaxColors.
    out.U32(static_cast<std::uint32_t>(colors.size()));
    for (const TRGBQuad& color : colors)
        out.U8(color.rgbBlue).U8(color.rgbGreen).U8(color.rgbRed).U8(color.rgbReserved);
}

void GetField(Reader& in, std::vector<TRGBQuad>& colors)
{
    const std::uint32_t count = in.U32();
    if (count > MaxColors) throw ProtocolError("colour table too large");
    colors.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        TRGBQuad color;
        color.rgbBlue = in.U8();
        color.rgbGreen = in.U8();
        color.rgbRed = in.U8();
        color.rgbReserved = in.U8();
        colors.push_back(color);
    }
}

void PutField(Writer& out, const std::optional<DisplayDescription>& display)
{
    out.Bool(display.has_value());
    if (display) PutFields(out, DisplayDescription::Fields(*display));
}

void GetField(Reader& in, std::optional<DisplayDescription>& display)
{
    display.reset();
    // The old value is reset first, so a frame without pixels leaves none. The read copy is
    // assigned only after CheckDisplay passes, so a refused description never lands in display.
    if (!in.Bool()) return;
    DisplayDescription read;
    GetFields(in, DisplayDescription::Fields(read));
    CheckDisplay(read);
    display = std::move(read);
}

std::vector<std::string> GetMessages(Reader& in)
{
    std::vector<std::string> messages;
    GetField(in, messages);
    return messages;
}

bool operator==(const DisplayDescription& a, const DisplayDescription& b)
{
    return DisplayDescription::Fields(a) == DisplayDescription::Fields(b);
}

// ---- Codes -----------------------------------------------------------------------------------

void PutCode(Writer& out, Op op) { out.U16(static_cast<std::uint16_t>(op)); }
void PutCode(Writer& out, Status status) { out.U8(static_cast<std::uint8_t>(status)); }

void GetCode(Reader& in, Op expected)
{
    if (static_cast<Op>(in.U16()) != expected) throw ProtocolError("frame holds another request");
}

void GetCode(Reader& in, Status expected)
{
    if (static_cast<Status>(in.U8()) == expected) return;
    // The text names which of the two statuses was expected.
    throw ProtocolError(expected == Status::Ok ? "response is not a success" : "response is not out of memory");
}

Op RequestOp(const std::vector<std::uint8_t>& frame)
{
    // Only the code is read; the rest of the frame is left for Decode and its End check.
    Reader in(frame);
    return static_cast<Op>(in.U16());
}

Status ResponseStatus(const std::vector<std::uint8_t>& frame)
{
    Reader in(frame);
    return static_cast<Status>(in.U8());
}

}  // namespace imageworker
