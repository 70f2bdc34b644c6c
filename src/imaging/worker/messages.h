#pragma once
// The messages of the conversation between the viewer and the imaging worker, each read and
// written in one place for both sides. A request is its op code, then its fields in the order
// the struct declares them; a response is its status byte, then its fields. Encode writes a
// whole message; Decode reads one, its leading code included, and raises ProtocolError unless
// the frame holds exactly that message. Put and Get write and read a part that messages share
// (an image, the library's messages, display pixels), with no code of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "protocol.h"

namespace imageworker {

// ---- Parts -----------------------------------------------------------------------------------

// What the viewer keeps of an image the worker holds; id 0 is "no image".
struct ImageInfo {
    std::uint32_t Id = 0;
    std::int32_t Type = 0;
    std::int32_t BitsPerPixel = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};
void Put(Writer& out, const ImageInfo& info);
ImageInfo GetImageInfo(Reader& in);

// What the library reported during one call; at most MaxMessages texts of at most
// MaxMessageBytes each (Put shortens longer lists and texts).
inline constexpr std::uint32_t MaxMessages = 64;
inline constexpr std::uint32_t MaxMessageBytes = 1024;
void Put(Writer& out, const std::vector<std::string>& messages);
std::vector<std::string> GetMessages(Reader& in);

// Display pixels the worker wrote into the pixel file it passes with the response: Size bytes
// of rows, top row first, as Header describes them (its height negative), with Colors as their
// colour table. PixelFile names the file for the viewer to say when it has let go of it.
struct DisplayDescription {
    bool Converted = false;  // made by a conversion rather than the image's own pixels
    TBitmapInfoHeader Header;
    std::vector<TRGBQuad> Colors;
    std::uint64_t Size = 0;
    std::uint32_t PixelFile = 0;
    friend bool operator==(const DisplayDescription& a, const DisplayDescription& b);
};
// A flag whether display pixels come, then their description. Get checks the description as
// any input is: a depth the platform takes, a colour table that fits it, a width and height of
// at least one pixel, and a size that matches the rows they declare.
void Put(Writer& out, const std::optional<DisplayDescription>& display);
std::optional<DisplayDescription> GetDisplay(Reader& in);

// ---- Requests --------------------------------------------------------------------------------

// The op code a request frame starts with; raises ProtocolError when the frame is too short
// for one. Any value may come back: the caller checks it is a request it knows.
Op RequestOp(const std::vector<std::uint8_t>& frame);

// FormatFromFileName (the format of the name's extension) and FileTypeFromContent (the format
// of the file's signature).
template <Op Code>
struct FileNameRequest {
    std::string FileName;
    friend bool operator==(const FileNameRequest&, const FileNameRequest&) = default;
};
using FormatFromFileNameRequest = FileNameRequest<Op::FormatFromFileName>;
using FileTypeFromContentRequest = FileNameRequest<Op::FileTypeFromContent>;
void Encode(Writer& out, const FormatFromFileNameRequest& request);
void Encode(Writer& out, const FileTypeFromContentRequest& request);
FormatFromFileNameRequest DecodeFormatFromFileNameRequest(Reader& in);
FileTypeFromContentRequest DecodeFileTypeFromContentRequest(Reader& in);

struct FormatInfoRequest {
    std::int32_t Format = 0;
    friend bool operator==(const FormatInfoRequest&, const FormatInfoRequest&) = default;
};
void Encode(Writer& out, const FormatInfoRequest& request);
FormatInfoRequest DecodeFormatInfoRequest(Reader& in);

struct OpenDocumentRequest {
    std::int32_t Format = 0;
    std::string FileName;
    bool CreateNew = false;
    bool ReadOnly = false;
    bool KeepCacheInMemory = false;
    std::int32_t Flags = 0;
    friend bool operator==(const OpenDocumentRequest&, const OpenDocumentRequest&) = default;
};
void Encode(Writer& out, const OpenDocumentRequest& request);
OpenDocumentRequest DecodeOpenDocumentRequest(Reader& in);

struct CloseDocumentRequest {
    std::uint32_t Document = 0;
    std::int32_t Flags = 0;
    friend bool operator==(const CloseDocumentRequest&, const CloseDocumentRequest&) = default;
};
void Encode(Writer& out, const CloseDocumentRequest& request);
CloseDocumentRequest DecodeCloseDocumentRequest(Reader& in);

struct LockPageRequest {
    std::uint32_t Document = 0;
    std::int32_t Page = 0;
    std::uint32_t HandBack = 0;  // a page of this document to hand back first, or 0
    bool Display = false;        // the page's display pixels too, as PrepareDisplay asks them
    std::uint32_t Background = 0;
    std::uint32_t ReusablePixelFile = 0;
    friend bool operator==(const LockPageRequest&, const LockPageRequest&) = default;
};
void Encode(Writer& out, const LockPageRequest& request);
LockPageRequest DecodeLockPageRequest(Reader& in);

struct UnlockPageRequest {
    std::uint32_t Document = 0;
    std::uint32_t Image = 0;
    bool Changed = false;
    friend bool operator==(const UnlockPageRequest&, const UnlockPageRequest&) = default;
};
void Encode(Writer& out, const UnlockPageRequest& request);
UnlockPageRequest DecodeUnlockPageRequest(Reader& in);

struct AllocateRequest {
    std::int32_t Type = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t BitsPerPixel = 0;
    friend bool operator==(const AllocateRequest&, const AllocateRequest&) = default;
};
void Encode(Writer& out, const AllocateRequest& request);
AllocateRequest DecodeAllocateRequest(Reader& in);

struct LoadRequest {
    std::int32_t Format = 0;
    std::string FileName;
    std::int32_t Flags = 0;
    friend bool operator==(const LoadRequest&, const LoadRequest&) = default;
};
void Encode(Writer& out, const LoadRequest& request);
LoadRequest DecodeLoadRequest(Reader& in);

struct UnloadRequest {
    std::uint32_t Image = 0;
    friend bool operator==(const UnloadRequest&, const UnloadRequest&) = default;
};
void Encode(Writer& out, const UnloadRequest& request);
UnloadRequest DecodeUnloadRequest(Reader& in);

// Save (the image as it is) and Export (converted where the format needs it).
template <Op Code>
struct WriteImageRequest {
    std::int32_t Format = 0;
    std::uint32_t Image = 0;
    std::string FileName;
    std::int32_t Flags = 0;
    friend bool operator==(const WriteImageRequest&, const WriteImageRequest&) = default;
};
using SaveRequest = WriteImageRequest<Op::Save>;
using ExportRequest = WriteImageRequest<Op::Export>;
void Encode(Writer& out, const SaveRequest& request);
void Encode(Writer& out, const ExportRequest& request);
SaveRequest DecodeSaveRequest(Reader& in);
ExportRequest DecodeExportRequest(Reader& in);

struct WritesAsIsRequest {
    std::int32_t Format = 0;
    std::uint32_t Image = 0;
    friend bool operator==(const WritesAsIsRequest&, const WritesAsIsRequest&) = default;
};
void Encode(Writer& out, const WritesAsIsRequest& request);
WritesAsIsRequest DecodeWritesAsIsRequest(Reader& in);

struct PrepareDisplayRequest {
    std::uint32_t Image = 0;
    std::uint32_t Background = 0;         // 0xRRGGBB
    std::uint32_t ReusablePixelFile = 0;  // a pixel file the viewer has let go of, or 0
    friend bool operator==(const PrepareDisplayRequest&, const PrepareDisplayRequest&) = default;
};
void Encode(Writer& out, const PrepareDisplayRequest& request);
PrepareDisplayRequest DecodePrepareDisplayRequest(Reader& in);

// ---- Responses -------------------------------------------------------------------------------

// The status a response frame starts with; raises ProtocolError when the frame is empty. Any
// value may come back.
Status ResponseStatus(const std::vector<std::uint8_t>& frame);

// The answer to any request the worker ran out of memory on, whatever it asked.
struct OutOfMemoryResponse {
    std::string Message;
    friend bool operator==(const OutOfMemoryResponse&, const OutOfMemoryResponse&) = default;
};
void Encode(Writer& out, const OutOfMemoryResponse& response);
OutOfMemoryResponse DecodeOutOfMemoryResponse(Reader& in);

// The answer of the requests that answer nothing past their status: CloseDocument,
// UnlockPage and Unload.
struct DoneResponse {
    friend bool operator==(const DoneResponse&, const DoneResponse&) = default;
};
void Encode(Writer& out, const DoneResponse& response);
DoneResponse DecodeDoneResponse(Reader& in);

// The answer of FormatFromFileName and FileTypeFromContent.
struct FormatResponse {
    std::int32_t Format = 0;
    friend bool operator==(const FormatResponse&, const FormatResponse&) = default;
};
void Encode(Writer& out, const FormatResponse& response);
FormatResponse DecodeFormatResponse(Reader& in);

struct FormatInfoResponse {
    bool Reading = false;
    std::string Extensions;
    std::string Description;
    friend bool operator==(const FormatInfoResponse&, const FormatInfoResponse&) = default;
};
void Encode(Writer& out, const FormatInfoResponse& response);
FormatInfoResponse DecodeFormatInfoResponse(Reader& in);

struct OpenDocumentResponse {
    std::uint32_t Document = 0;  // 0 when the library opened nothing
    std::int32_t Pages = 0;
    std::vector<std::string> Messages;
    friend bool operator==(const OpenDocumentResponse&, const OpenDocumentResponse&) = default;
};
void Encode(Writer& out, const OpenDocumentResponse& response);
OpenDocumentResponse DecodeOpenDocumentResponse(Reader& in);

// The display part is there only when the request asked for it (LockPageRequest::Display),
// and says then whether pixels come.
struct LockPageResponse {
    ImageInfo Page;
    std::vector<std::string> Messages;
    bool DisplayAsked = false;
    std::optional<DisplayDescription> Display;
    friend bool operator==(const LockPageResponse&, const LockPageResponse&) = default;
};
void Encode(Writer& out, const LockPageResponse& response);
LockPageResponse DecodeLockPageResponse(Reader& in, bool displayAsked);

// The answer of Allocate.
struct ImageResponse {
    ImageInfo Image;
    friend bool operator==(const ImageResponse&, const ImageResponse&) = default;
};
void Encode(Writer& out, const ImageResponse& response);
ImageResponse DecodeImageResponse(Reader& in);

struct LoadResponse {
    ImageInfo Image;
    std::vector<std::string> Messages;
    friend bool operator==(const LoadResponse&, const LoadResponse&) = default;
};
void Encode(Writer& out, const LoadResponse& response);
LoadResponse DecodeLoadResponse(Reader& in);

// The answer of Save, Export and WritesAsIs.
struct YesNoResponse {
    bool Yes = false;
    friend bool operator==(const YesNoResponse&, const YesNoResponse&) = default;
};
void Encode(Writer& out, const YesNoResponse& response);
YesNoResponse DecodeYesNoResponse(Reader& in);

struct PrepareDisplayResponse {
    std::optional<DisplayDescription> Display;
    friend bool operator==(const PrepareDisplayResponse&, const PrepareDisplayResponse&) = default;
};
void Encode(Writer& out, const PrepareDisplayResponse& response);
PrepareDisplayResponse DecodePrepareDisplayResponse(Reader& in);

// A message written into a frame of its own.
template <class Message>
std::vector<std::uint8_t> Frame(const Message& message)
{
    Writer out;
    Encode(out, message);
    return out.Bytes();
}

}  // namespace imageworker
