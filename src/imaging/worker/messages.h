#pragma once
// The messages of the conversation between the viewer and the imaging worker, each described
// once for both sides. A message names the code that opens it (Code: a request's op, a
// response's status) and lists its fields once, in the order they travel (Fields, over the
// message or a const one). Encode and Decode both walk that list, so neither side can read a
// field where the other did not write it; Decode raises ProtocolError unless the frame holds
// exactly that message. A field travels by its type: integers little-endian at their width, a
// flag as one byte, a text as its length and bytes, a list as its count and items, and a part
// of several fields (ImageInfo, DisplayDescription) by its own list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/graphics/graphics.h"
#include "protocol.h"

namespace imageworker {

// ---- How a message travels -------------------------------------------------------------------

// A part that travels only when the message's flag says so. The flag itself does not travel:
// the request that asked for the part tells the reader.
template <class Flag, class Part>
struct WhenAsked {
    WhenAsked(Flag& asked, Part& value) : Asked(asked), Value(value) {}
    Flag& Asked;
    Part& Value;
};

// What the library reported during one call: at most MaxMessages texts of at most
// MaxMessageBytes each; Put cuts longer lists and texts.
inline constexpr std::uint32_t MaxMessages = 64;
inline constexpr std::uint32_t MaxMessageBytes = 1024;

inline void PutField(Writer& out, bool value) { out.Bool(value); }
inline void PutField(Writer& out, std::uint16_t value) { out.U16(value); }
inline void PutField(Writer& out, std::uint32_t value) { out.U32(value); }
inline void PutField(Writer& out, std::int32_t value) { out.I32(value); }
inline void PutField(Writer& out, std::uint64_t value) { out.U64(value); }
inline void PutField(Writer& out, const std::string& text) { out.Text(text); }
void PutField(Writer& out, const std::vector<std::string>& messages);
void PutField(Writer& out, const std::vector<TRGBQuad>& colors);

inline void GetField(Reader& in, bool& value) { value = in.Bool(); }
inline void GetField(Reader& in, std::uint16_t& value) { value = in.U16(); }
inline void GetField(Reader& in, std::uint32_t& value) { value = in.U32(); }
inline void GetField(Reader& in, std::int32_t& value) { value = in.I32(); }
inline void GetField(Reader& in, std::uint64_t& value) { value = in.U64(); }
inline void GetField(Reader& in, std::string& text) { text = in.Text(); }
void GetField(Reader& in, std::vector<std::string>& messages);
void GetField(Reader& in, std::vector<TRGBQuad>& colors);  // at most MaxColors

template <class Fields>
void PutFields(Writer& out, const Fields& fields)
{
    std::apply([&out](const auto&... field) { (PutField(out, field), ...); }, fields);
}

template <class Fields>
void GetFields(Reader& in, Fields fields)
{
    std::apply([&in](auto&... field) { (GetField(in, field), ...); }, fields);
}

template <class Part>
    requires requires(const Part& part) { Part::Fields(part); }
void PutField(Writer& out, const Part& part)
{
    PutFields(out, Part::Fields(part));
}

template <class Part>
    requires requires(Part& part) { Part::Fields(part); }
void GetField(Reader& in, Part& part)
{
    GetFields(in, Part::Fields(part));
}

template <class Flag, class Part>
void PutField(Writer& out, const WhenAsked<Flag, Part>& part)
{
    if (part.Asked) PutField(out, part.Value);
}

template <class Flag, class Part>
void GetField(Reader& in, const WhenAsked<Flag, Part>& part)
{
    if (part.Asked) GetField(in, part.Value);
}

// The code a message opens with; Get raises ProtocolError unless it is the expected one.
void PutCode(Writer& out, Op op);
void PutCode(Writer& out, Status status);
void GetCode(Reader& in, Op expected);
void GetCode(Reader& in, Status expected);

template <class Message>
    requires requires { Message::Code; }
void Encode(Writer& out, const Message& message)
{
    PutCode(out, Message::Code);
    PutFields(out, Message::Fields(message));
}

// Reads the message into one whose fields that do not travel are set already.
template <class Message>
Message DecodeInto(Reader& in, Message message)
{
    GetCode(in, Message::Code);
    GetFields(in, Message::Fields(message));
    in.End();
    return message;
}

template <class Message>
Message Decode(Reader& in)
{
    return DecodeInto(in, Message{});
}

// ---- Parts -----------------------------------------------------------------------------------

// What the viewer keeps of an image the worker holds; id 0 is "no image".
struct ImageInfo {
    std::uint32_t Id = 0;
    std::int32_t Type = 0;
    std::int32_t BitsPerPixel = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Id, m.Type, m.BitsPerPixel, m.Width, m.Height); }
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

// The library's messages of one call, read alone.
std::vector<std::string> GetMessages(Reader& in);

// Display pixels the worker wrote into the pixel file it passes with the response: Size bytes
// of rows, top row first, as Header describes them (its height negative), with Colors as their
// colour table. PixelFile names the file for the viewer to say when it has let go of it.
struct DisplayDescription {
    bool Converted = false;  // made by a conversion rather than the image's own pixels
    TBitmapInfoHeader Header;  // the fields Fields lists travel; the rest keep their defaults
    std::vector<TRGBQuad> Colors;
    std::uint64_t Size = 0;
    std::uint32_t PixelFile = 0;
    template <class M> static auto Fields(M& m)
    {
        return std::tie(m.Converted, m.Header.biWidth, m.Header.biHeight, m.Header.biBitCount, m.Header.biCompression,
                        m.Header.biClrUsed, m.Header.redMask, m.Header.greenMask, m.Header.blueMask, m.Colors, m.Size,
                        m.PixelFile);
    }
    friend bool operator==(const DisplayDescription& a, const DisplayDescription& b);
};
// A flag whether display pixels come, then their description. Get checks the description as
// any input is: a depth the platform takes, a colour table that fits it, a width and height of
// at least one pixel, and a size that matches the rows they declare.
void PutField(Writer& out, const std::optional<DisplayDescription>& display);
void GetField(Reader& in, std::optional<DisplayDescription>& display);

// ---- Requests --------------------------------------------------------------------------------

// The op code a request frame starts with; raises ProtocolError when the frame is too short
// for one. Any value may come back: the caller checks it is a request it knows.
Op RequestOp(const std::vector<std::uint8_t>& frame);

// FormatFromFileName (the format of the name's extension) and FileTypeFromContent (the format
// of the file's signature).
template <Op RequestCode>
struct FileNameRequest {
    static constexpr Op Code = RequestCode;
    std::string FileName;
    template <class M> static auto Fields(M& m) { return std::tie(m.FileName); }
    friend bool operator==(const FileNameRequest&, const FileNameRequest&) = default;
};
using FormatFromFileNameRequest = FileNameRequest<Op::FormatFromFileName>;
using FileTypeFromContentRequest = FileNameRequest<Op::FileTypeFromContent>;

struct FormatInfoRequest {
    static constexpr Op Code = Op::FormatInfo;
    std::int32_t Format = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Format); }
    friend bool operator==(const FormatInfoRequest&, const FormatInfoRequest&) = default;
};

struct OpenDocumentRequest {
    static constexpr Op Code = Op::OpenDocument;
    std::int32_t Format = 0;
    std::string FileName;
    bool CreateNew = false;
    bool ReadOnly = false;
    bool KeepCacheInMemory = false;
    std::int32_t Flags = 0;
    template <class M> static auto Fields(M& m)
    {
        return std::tie(m.Format, m.FileName, m.CreateNew, m.ReadOnly, m.KeepCacheInMemory, m.Flags);
    }
    friend bool operator==(const OpenDocumentRequest&, const OpenDocumentRequest&) = default;
};

struct CloseDocumentRequest {
    static constexpr Op Code = Op::CloseDocument;
    std::uint32_t Document = 0;
    std::int32_t Flags = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Document, m.Flags); }
    friend bool operator==(const CloseDocumentRequest&, const CloseDocumentRequest&) = default;
};

struct LockPageRequest {
    static constexpr Op Code = Op::LockPage;
    std::uint32_t Document = 0;
    std::int32_t Page = 0;
    std::uint32_t HandBack = 0;  // a page of this document to hand back first, or 0
    bool Display = false;        // the page's display pixels too, as PrepareDisplay asks them
    std::uint32_t Background = 0;
    std::uint32_t ReusablePixelFile = 0;
    template <class M> static auto Fields(M& m)
    {
        return std::tie(m.Document, m.Page, m.HandBack, m.Display, m.Background, m.ReusablePixelFile);
    }
    friend bool operator==(const LockPageRequest&, const LockPageRequest&) = default;
};

struct UnlockPageRequest {
    static constexpr Op Code = Op::UnlockPage;
    std::uint32_t Document = 0;
    std::uint32_t Image = 0;
    bool Changed = false;
    template <class M> static auto Fields(M& m) { return std::tie(m.Document, m.Image, m.Changed); }
    friend bool operator==(const UnlockPageRequest&, const UnlockPageRequest&) = default;
};

struct AllocateRequest {
    static constexpr Op Code = Op::Allocate;
    std::int32_t Type = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t BitsPerPixel = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Type, m.Width, m.Height, m.BitsPerPixel); }
    friend bool operator==(const AllocateRequest&, const AllocateRequest&) = default;
};

struct LoadRequest {
    static constexpr Op Code = Op::Load;
    std::int32_t Format = 0;
    std::string FileName;
    std::int32_t Flags = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Format, m.FileName, m.Flags); }
    friend bool operator==(const LoadRequest&, const LoadRequest&) = default;
};

struct UnloadRequest {
    static constexpr Op Code = Op::Unload;
    std::uint32_t Image = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Image); }
    friend bool operator==(const UnloadRequest&, const UnloadRequest&) = default;
};

// Save (the image as it is) and Export (converted where the format needs it).
template <Op RequestCode>
struct WriteImageRequest {
    static constexpr Op Code = RequestCode;
    std::int32_t Format = 0;
    std::uint32_t Image = 0;
    std::string FileName;
    std::int32_t Flags = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Format, m.Image, m.FileName, m.Flags); }
    friend bool operator==(const WriteImageRequest&, const WriteImageRequest&) = default;
};
using SaveRequest = WriteImageRequest<Op::Save>;
using ExportRequest = WriteImageRequest<Op::Export>;

struct WritesAsIsRequest {
    static constexpr Op Code = Op::WritesAsIs;
    std::int32_t Format = 0;
    std::uint32_t Image = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Format, m.Image); }
    friend bool operator==(const WritesAsIsRequest&, const WritesAsIsRequest&) = default;
};

struct PrepareDisplayRequest {
    static constexpr Op Code = Op::PrepareDisplay;
    std::uint32_t Image = 0;
    std::uint32_t Background = 0;         // 0xRRGGBB
    std::uint32_t ReusablePixelFile = 0;  // a pixel file the viewer has let go of, or 0
    template <class M> static auto Fields(M& m) { return std::tie(m.Image, m.Background, m.ReusablePixelFile); }
    friend bool operator==(const PrepareDisplayRequest&, const PrepareDisplayRequest&) = default;
};

// ---- Responses -------------------------------------------------------------------------------

// The status a response frame starts with; raises ProtocolError when the frame is empty. Any
// value may come back.
Status ResponseStatus(const std::vector<std::uint8_t>& frame);

// The answer to any request the worker ran out of memory on, whatever it asked.
struct OutOfMemoryResponse {
    static constexpr Status Code = Status::OutOfMemory;
    std::string Message;
    template <class M> static auto Fields(M& m) { return std::tie(m.Message); }
    friend bool operator==(const OutOfMemoryResponse&, const OutOfMemoryResponse&) = default;
};

// The answer of the requests that answer nothing past their status: CloseDocument,
// UnlockPage and Unload.
struct DoneResponse {
    static constexpr Status Code = Status::Ok;
    template <class M> static auto Fields(M&) { return std::tie(); }
    friend bool operator==(const DoneResponse&, const DoneResponse&) = default;
};

// The answer of FormatFromFileName and FileTypeFromContent.
struct FormatResponse {
    static constexpr Status Code = Status::Ok;
    std::int32_t Format = 0;
    template <class M> static auto Fields(M& m) { return std::tie(m.Format); }
    friend bool operator==(const FormatResponse&, const FormatResponse&) = default;
};

struct FormatInfoResponse {
    static constexpr Status Code = Status::Ok;
    bool Reading = false;
    std::string Extensions;
    std::string Description;
    template <class M> static auto Fields(M& m) { return std::tie(m.Reading, m.Extensions, m.Description); }
    friend bool operator==(const FormatInfoResponse&, const FormatInfoResponse&) = default;
};

struct OpenDocumentResponse {
    static constexpr Status Code = Status::Ok;
    std::uint32_t Document = 0;  // 0 when the library opened nothing
    std::int32_t Pages = 0;
    std::vector<std::string> Messages;
    template <class M> static auto Fields(M& m) { return std::tie(m.Document, m.Pages, m.Messages); }
    friend bool operator==(const OpenDocumentResponse&, const OpenDocumentResponse&) = default;
};

// The display part is there only when the request asked for it (LockPageRequest::Display),
// and says then whether pixels come.
struct LockPageResponse {
    static constexpr Status Code = Status::Ok;
    ImageInfo Page;
    std::vector<std::string> Messages;
    bool DisplayAsked = false;  // the request's Display; it does not travel again
    std::optional<DisplayDescription> Display;
    template <class M> static auto Fields(M& m)
    {
        return std::make_tuple(std::ref(m.Page), std::ref(m.Messages), WhenAsked(m.DisplayAsked, m.Display));
    }
    friend bool operator==(const LockPageResponse&, const LockPageResponse&) = default;
};
inline LockPageResponse DecodeLockPageResponse(Reader& in, bool displayAsked)
{
    LockPageResponse response;
    response.DisplayAsked = displayAsked;
    return DecodeInto(in, std::move(response));
}

// The answer of Allocate.
struct ImageResponse {
    static constexpr Status Code = Status::Ok;
    ImageInfo Image;
    template <class M> static auto Fields(M& m) { return std::tie(m.Image); }
    friend bool operator==(const ImageResponse&, const ImageResponse&) = default;
};

struct LoadResponse {
    static constexpr Status Code = Status::Ok;
    ImageInfo Image;
    std::vector<std::string> Messages;
    template <class M> static auto Fields(M& m) { return std::tie(m.Image, m.Messages); }
    friend bool operator==(const LoadResponse&, const LoadResponse&) = default;
};

// The answer of Save, Export and WritesAsIs.
struct YesNoResponse {
    static constexpr Status Code = Status::Ok;
    bool Yes = false;
    template <class M> static auto Fields(M& m) { return std::tie(m.Yes); }
    friend bool operator==(const YesNoResponse&, const YesNoResponse&) = default;
};

struct PrepareDisplayResponse {
    static constexpr Status Code = Status::Ok;
    std::optional<DisplayDescription> Display;
    template <class M> static auto Fields(M& m) { return std::tie(m.Display); }
    friend bool operator==(const PrepareDisplayResponse&, const PrepareDisplayResponse&) = default;
};

// A message written into a frame of its own.
template <class Message>
std::vector<std::uint8_t> Frame(const Message& message)
{
    Writer out;
    Encode(out, message);
    return out.Bytes();
}

}  // namespace imageworker
