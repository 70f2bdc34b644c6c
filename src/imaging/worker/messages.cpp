#include "messages.h"

namespace imageworker {

namespace {

// The op code or the status that opens a message; Get checks it is the message's own.
void PutOp(Writer& out, Op op) { out.U16(static_cast<std::uint16_t>(op)); }

void GetOp(Reader& in, Op op)
{
    if (static_cast<Op>(in.U16()) != op) throw ProtocolError("frame holds another request");
}

void PutOk(Writer& out) { out.U8(static_cast<std::uint8_t>(Status::Ok)); }

void GetOk(Reader& in)
{
    if (static_cast<Status>(in.U8()) != Status::Ok) throw ProtocolError("response is not a success");
}

bool DirectDepth(int bitsPerPixel)
{
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
           bitsPerPixel == 24 || bitsPerPixel == 32;
}

}  // namespace

// ---- Parts -----------------------------------------------------------------------------------

void Put(Writer& out, const ImageInfo& info)
{
    out.U32(info.Id).I32(info.Type).I32(info.BitsPerPixel).I32(info.Width).I32(info.Height);
}

ImageInfo GetImageInfo(Reader& in)
{
    ImageInfo info;
    info.Id = in.U32();
    info.Type = in.I32();
    info.BitsPerPixel = in.I32();
    info.Width = in.I32();
    info.Height = in.I32();
    return info;
}

void Put(Writer& out, const std::vector<std::string>& messages)
{
    const std::size_t count = messages.size() < MaxMessages ? messages.size() : MaxMessages;
    out.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) out.Text(messages[i].substr(0, MaxMessageBytes));
}

std::vector<std::string> GetMessages(Reader& in)
{
    const std::uint32_t count = in.U32();
    if (count > MaxMessages) throw ProtocolError("too many messages");
    std::vector<std::string> messages;
    for (std::uint32_t i = 0; i < count; ++i) messages.push_back(in.Text());
    return messages;
}

bool operator==(const DisplayDescription& a, const DisplayDescription& b)
{
    const TBitmapInfoHeader& x = a.Header;
    const TBitmapInfoHeader& y = b.Header;
    return a.Converted == b.Converted && x.biWidth == y.biWidth && x.biHeight == y.biHeight &&
           x.biBitCount == y.biBitCount && x.biCompression == y.biCompression && x.biClrUsed == y.biClrUsed &&
           x.redMask == y.redMask && x.greenMask == y.greenMask && x.blueMask == y.blueMask && a.Colors == b.Colors &&
           a.Size == b.Size && a.PixelFile == b.PixelFile;
}

void Put(Writer& out, const std::optional<DisplayDescription>& display)
{
    out.Bool(display.has_value());
    if (!display) return;
    const TBitmapInfoHeader& header = display->Header;
    out.Bool(display->Converted);
    out.I32(header.biWidth).I32(header.biHeight).U16(header.biBitCount).U32(header.biCompression);
    out.U32(header.biClrUsed).U32(header.redMask).U32(header.greenMask).U32(header.blueMask);
    out.U32(static_cast<std::uint32_t>(display->Colors.size()));
    for (const TRGBQuad& color : display->Colors)
        out.U8(color.rgbBlue).U8(color.rgbGreen).U8(color.rgbRed).U8(color.rgbReserved);
    out.U64(display->Size).U32(display->PixelFile);
}

std::optional<DisplayDescription> GetDisplay(Reader& in)
{
    if (!in.Bool()) return std::nullopt;
    DisplayDescription display;
    display.Converted = in.Bool();
    TBitmapInfoHeader& header = display.Header;
    header.biWidth = in.I32();
    header.biHeight = in.I32();
    header.biBitCount = in.U16();
    header.biCompression = in.U32();
    header.biClrUsed = in.U32();
    header.redMask = in.U32();
    header.greenMask = in.U32();
    header.blueMask = in.U32();
    const std::uint32_t colorCount = in.U32();
    if (colorCount > MaxColors) throw ProtocolError("colour table too large");
    for (std::uint32_t i = 0; i < colorCount; ++i) {
        TRGBQuad color;
        color.rgbBlue = in.U8();
        color.rgbGreen = in.U8();
        color.rgbRed = in.U8();
        color.rgbReserved = in.U8();
        display.Colors.push_back(color);
    }
    display.Size = in.U64();
    display.PixelFile = in.U32();
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN || !DirectDepth(header.biBitCount))
        throw ProtocolError("display header out of range");
    const std::uint64_t rows =
        static_cast<std::uint64_t>(header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight);
    if (display.Size != DIBRowBytes(std::uint64_t(header.biWidth), header.biBitCount) * rows)
        throw ProtocolError("display size does not match its header");
    return display;
}

// ---- Requests --------------------------------------------------------------------------------

Op RequestOp(const std::vector<std::uint8_t>& frame)
{
    Reader in(frame);
    return static_cast<Op>(in.U16());
}

namespace {

template <Op Code>
void EncodeFileName(Writer& out, const FileNameRequest<Code>& request)
{
    PutOp(out, Code);
    out.Text(request.FileName);
}

template <Op Code>
FileNameRequest<Code> DecodeFileName(Reader& in)
{
    GetOp(in, Code);
    FileNameRequest<Code> request;
    request.FileName = in.Text();
    in.End();
    return request;
}

template <Op Code>
void EncodeWriteImage(Writer& out, const WriteImageRequest<Code>& request)
{
    PutOp(out, Code);
    out.I32(request.Format).U32(request.Image).Text(request.FileName).I32(request.Flags);
}

template <Op Code>
WriteImageRequest<Code> DecodeWriteImage(Reader& in)
{
    GetOp(in, Code);
    WriteImageRequest<Code> request;
    request.Format = in.I32();
    request.Image = in.U32();
    request.FileName = in.Text();
    request.Flags = in.I32();
    in.End();
    return request;
}

}  // namespace

void Encode(Writer& out, const FormatFromFileNameRequest& request) { EncodeFileName(out, request); }
void Encode(Writer& out, const FileTypeFromContentRequest& request) { EncodeFileName(out, request); }

FormatFromFileNameRequest DecodeFormatFromFileNameRequest(Reader& in)
{
    return DecodeFileName<Op::FormatFromFileName>(in);
}

FileTypeFromContentRequest DecodeFileTypeFromContentRequest(Reader& in)
{
    return DecodeFileName<Op::FileTypeFromContent>(in);
}

void Encode(Writer& out, const FormatInfoRequest& request)
{
    PutOp(out, Op::FormatInfo);
    out.I32(request.Format);
}

FormatInfoRequest DecodeFormatInfoRequest(Reader& in)
{
    GetOp(in, Op::FormatInfo);
    FormatInfoRequest request;
    request.Format = in.I32();
    in.End();
    return request;
}

void Encode(Writer& out, const OpenDocumentRequest& request)
{
    PutOp(out, Op::OpenDocument);
    out.I32(request.Format).Text(request.FileName).Bool(request.CreateNew).Bool(request.ReadOnly);
    out.Bool(request.KeepCacheInMemory).I32(request.Flags);
}

OpenDocumentRequest DecodeOpenDocumentRequest(Reader& in)
{
    GetOp(in, Op::OpenDocument);
    OpenDocumentRequest request;
    request.Format = in.I32();
    request.FileName = in.Text();
    request.CreateNew = in.Bool();
    request.ReadOnly = in.Bool();
    request.KeepCacheInMemory = in.Bool();
    request.Flags = in.I32();
    in.End();
    return request;
}

void Encode(Writer& out, const CloseDocumentRequest& request)
{
    PutOp(out, Op::CloseDocument);
    out.U32(request.Document).I32(request.Flags);
}

CloseDocumentRequest DecodeCloseDocumentRequest(Reader& in)
{
    GetOp(in, Op::CloseDocument);
    CloseDocumentRequest request;
    request.Document = in.U32();
    request.Flags = in.I32();
    in.End();
    return request;
}

void Encode(Writer& out, const LockPageRequest& request)
{
    PutOp(out, Op::LockPage);
    out.U32(request.Document).I32(request.Page).U32(request.HandBack);
    out.Bool(request.Display).U32(request.Background).U32(request.ReusablePixelFile);
}

LockPageRequest DecodeLockPageRequest(Reader& in)
{
    GetOp(in, Op::LockPage);
    LockPageRequest request;
    request.Document = in.U32();
    request.Page = in.I32();
    request.HandBack = in.U32();
    request.Display = in.Bool();
    request.Background = in.U32();
    request.ReusablePixelFile = in.U32();
    in.End();
    return request;
}

void Encode(Writer& out, const UnlockPageRequest& request)
{
    PutOp(out, Op::UnlockPage);
    out.U32(request.Document).U32(request.Image).Bool(request.Changed);
}

UnlockPageRequest DecodeUnlockPageRequest(Reader& in)
{
    GetOp(in, Op::UnlockPage);
    UnlockPageRequest request;
    request.Document = in.U32();
    request.Image = in.U32();
    request.Changed = in.Bool();
    in.End();
    return request;
}

void Encode(Writer& out, const AllocateRequest& request)
{
    PutOp(out, Op::Allocate);
    out.I32(request.Type).I32(request.Width).I32(request.Height).I32(request.BitsPerPixel);
}

AllocateRequest DecodeAllocateRequest(Reader& in)
{
    GetOp(in, Op::Allocate);
    AllocateRequest request;
    request.Type = in.I32();
    request.Width = in.I32();
    request.Height = in.I32();
    request.BitsPerPixel = in.I32();
    in.End();
    return request;
}

void Encode(Writer& out, const LoadRequest& request)
{
    PutOp(out, Op::Load);
    out.I32(request.Format).Text(request.FileName).I32(request.Flags);
}

LoadRequest DecodeLoadRequest(Reader& in)
{
    GetOp(in, Op::Load);
    LoadRequest request;
    request.Format = in.I32();
    request.FileName = in.Text();
    request.Flags = in.I32();
    in.End();
    return request;
}

void Encode(Writer& out, const UnloadRequest& request)
{
    PutOp(out, Op::Unload);
    out.U32(request.Image);
}

UnloadRequest DecodeUnloadRequest(Reader& in)
{
    GetOp(in, Op::Unload);
    UnloadRequest request;
    request.Image = in.U32();
    in.End();
    return request;
}

void Encode(Writer& out, const SaveRequest& request) { EncodeWriteImage(out, request); }
void Encode(Writer& out, const ExportRequest& request) { EncodeWriteImage(out, request); }
SaveRequest DecodeSaveRequest(Reader& in) { return DecodeWriteImage<Op::Save>(in); }
ExportRequest DecodeExportRequest(Reader& in) { return DecodeWriteImage<Op::Export>(in); }

void Encode(Writer& out, const WritesAsIsRequest& request)
{
    PutOp(out, Op::WritesAsIs);
    out.I32(request.Format).U32(request.Image);
}

WritesAsIsRequest DecodeWritesAsIsRequest(Reader& in)
{
    GetOp(in, Op::WritesAsIs);
    WritesAsIsRequest request;
    request.Format = in.I32();
    request.Image = in.U32();
    in.End();
    return request;
}

void Encode(Writer& out, const PrepareDisplayRequest& request)
{
    PutOp(out, Op::PrepareDisplay);
    out.U32(request.Image).U32(request.Background).U32(request.ReusablePixelFile);
}

PrepareDisplayRequest DecodePrepareDisplayRequest(Reader& in)
{
    GetOp(in, Op::PrepareDisplay);
    PrepareDisplayRequest request;
    request.Image = in.U32();
    request.Background = in.U32();
    request.ReusablePixelFile = in.U32();
    in.End();
    return request;
}

// ---- Responses -------------------------------------------------------------------------------

Status ResponseStatus(const std::vector<std::uint8_t>& frame)
{
    Reader in(frame);
    return static_cast<Status>(in.U8());
}

void Encode(Writer& out, const OutOfMemoryResponse& response)
{
    out.U8(static_cast<std::uint8_t>(Status::OutOfMemory)).Text(response.Message);
}

OutOfMemoryResponse DecodeOutOfMemoryResponse(Reader& in)
{
    if (static_cast<Status>(in.U8()) != Status::OutOfMemory) throw ProtocolError("response is not out of memory");
    OutOfMemoryResponse response;
    response.Message = in.Text();
    in.End();
    return response;
}

void Encode(Writer& out, const DoneResponse&) { PutOk(out); }

DoneResponse DecodeDoneResponse(Reader& in)
{
    GetOk(in);
    in.End();
    return {};
}

void Encode(Writer& out, const FormatResponse& response)
{
    PutOk(out);
    out.I32(response.Format);
}

FormatResponse DecodeFormatResponse(Reader& in)
{
    GetOk(in);
    FormatResponse response;
    response.Format = in.I32();
    in.End();
    return response;
}

void Encode(Writer& out, const FormatInfoResponse& response)
{
    PutOk(out);
    out.Bool(response.Reading).Text(response.Extensions).Text(response.Description);
}

FormatInfoResponse DecodeFormatInfoResponse(Reader& in)
{
    GetOk(in);
    FormatInfoResponse response;
    response.Reading = in.Bool();
    response.Extensions = in.Text();
    response.Description = in.Text();
    in.End();
    return response;
}

void Encode(Writer& out, const OpenDocumentResponse& response)
{
    PutOk(out);
    out.U32(response.Document).I32(response.Pages);
    Put(out, response.Messages);
}

OpenDocumentResponse DecodeOpenDocumentResponse(Reader& in)
{
    GetOk(in);
    OpenDocumentResponse response;
    response.Document = in.U32();
    response.Pages = in.I32();
    response.Messages = GetMessages(in);
    in.End();
    return response;
}

void Encode(Writer& out, const LockPageResponse& response)
{
    PutOk(out);
    Put(out, response.Page);
    Put(out, response.Messages);
    if (response.DisplayAsked) Put(out, response.Display);
}

LockPageResponse DecodeLockPageResponse(Reader& in, bool displayAsked)
{
    GetOk(in);
    LockPageResponse response;
    response.Page = GetImageInfo(in);
    response.Messages = GetMessages(in);
    response.DisplayAsked = displayAsked;
    if (displayAsked) response.Display = GetDisplay(in);
    in.End();
    return response;
}

void Encode(Writer& out, const ImageResponse& response)
{
    PutOk(out);
    Put(out, response.Image);
}

ImageResponse DecodeImageResponse(Reader& in)
{
    GetOk(in);
    ImageResponse response;
    response.Image = GetImageInfo(in);
    in.End();
    return response;
}

void Encode(Writer& out, const LoadResponse& response)
{
    PutOk(out);
    Put(out, response.Image);
    Put(out, response.Messages);
}

LoadResponse DecodeLoadResponse(Reader& in)
{
    GetOk(in);
    LoadResponse response;
    response.Image = GetImageInfo(in);
    response.Messages = GetMessages(in);
    in.End();
    return response;
}

void Encode(Writer& out, const YesNoResponse& response)
{
    PutOk(out);
    out.Bool(response.Yes);
}

YesNoResponse DecodeYesNoResponse(Reader& in)
{
    GetOk(in);
    YesNoResponse response;
    response.Yes = in.Bool();
    in.End();
    return response;
}

void Encode(Writer& out, const PrepareDisplayResponse& response)
{
    PutOk(out);
    Put(out, response.Display);
}

PrepareDisplayResponse DecodePrepareDisplayResponse(Reader& in)
{
    GetOk(in);
    PrepareDisplayResponse response;
    response.Display = GetDisplay(in);
    in.End();
    return response;
}

}  // namespace imageworker
