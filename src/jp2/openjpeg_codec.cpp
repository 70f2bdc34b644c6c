#include "openjpeg_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "codec_threads.h"
#include "platform/colour/colour_profile.h"
#include "platform/system/sysutils.h"

namespace jp2 {
namespace {

// Encoding runs in the caller's thread alone; decoding chooses per file (codec_threads.h).
constexpr int kEncoderThreads = 0;
// The rate the option text asks for, as a fraction of the raw size.
constexpr const char* kRateOption = "rate";

struct CodecFree {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct StreamFree {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct ImageFree {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecFree>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamFree>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageFree>;

void Discard(const char*, void*) {}

void Silence(opj_codec_t* codec)
{
    opj_set_info_handler(codec, Discard, nullptr);
    opj_set_warning_handler(codec, Discard, nullptr);
    opj_set_error_handler(codec, Discard, nullptr);
}

// ---- The library's stream over a codec stream ---------------------------------------------
// The library counts offsets from where it started; the codec stream may have been read or
// written before, so its position at that moment is kept as the origin.

struct StreamContext {
    CodecStream* stream;
    std::int64_t origin;
};

constexpr OPJ_SIZE_T kStreamFailed = static_cast<OPJ_SIZE_T>(-1);

OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* ctx = static_cast<StreamContext*>(user);
    try {
        std::int64_t got = ctx->stream->Read(buffer, static_cast<std::int64_t>(count));
        return got > 0 ? static_cast<OPJ_SIZE_T>(got) : kStreamFailed;
    } catch (...) {
        ctx->stream->KeepError(std::current_exception());
        return kStreamFailed;
    }
}

OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* ctx = static_cast<StreamContext*>(user);
    try {
        return ctx->stream->Write(buffer, static_cast<std::int64_t>(count)) ? count : kStreamFailed;
    } catch (...) {
        ctx->stream->KeepError(std::current_exception());
        return kStreamFailed;
    }
}

OPJ_BOOL SeekTo(OPJ_OFF_T offset, void* user)
{
    auto* ctx = static_cast<StreamContext*>(user);
    try {
        if (offset < 0 || offset > INT64_MAX - ctx->origin) return OPJ_FALSE;
        return ctx->stream->SeekTo(ctx->origin + offset) ? OPJ_TRUE : OPJ_FALSE;
    } catch (...) {
        ctx->stream->KeepError(std::current_exception());
        return OPJ_FALSE;
    }
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user)
{
    auto* ctx = static_cast<StreamContext*>(user);
    try {
        std::int64_t at = ctx->stream->Tell();
        if (count < 0 ? at + count < ctx->origin : at > INT64_MAX - count) return -1;
        return ctx->stream->SeekTo(at + count) ? count : -1;
    } catch (...) {
        ctx->stream->KeepError(std::current_exception());
        return -1;
    }
}

StreamPtr MakeStream(StreamContext& ctx, bool input)
{
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_STREAM_READ : OPJ_STREAM_WRITE));
    if (!stream) return nullptr;
    opj_stream_set_user_data(stream.get(), &ctx, nullptr);
    if (input) {
        opj_stream_set_read_function(stream.get(), ReadBytes);
        std::int64_t length = std::max<std::int64_t>(ctx.stream->Length() - ctx.origin, 0);
        opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(length));
    } else {
        opj_stream_set_write_function(stream.get(), WriteBytes);
    }
    opj_stream_set_skip_function(stream.get(), SkipBytes);
    opj_stream_set_seek_function(stream.get(), SeekTo);
    return stream;
}

// ---- Decoding -------------------------------------------------------------------------------

// An ICC profile names its colour space in bytes 16 to 19 of its header.
ColorFamily FamilyOfProfile(const opj_image_t& image)
{
    if (!image.icc_profile_buf || image.icc_profile_len < 20) return ColorFamily::Other;
    const char* space = reinterpret_cast<const char*>(image.icc_profile_buf) + 16;
    if (std::memcmp(space, "RGB ", 4) == 0) return ColorFamily::Rgb;
    if (std::memcmp(space, "GRAY", 4) == 0) return ColorFamily::Gray;
    if (std::memcmp(space, "YCbr", 4) == 0) return ColorFamily::YCbCr;
    return ColorFamily::Other;
}

ColorFamily FamilyOf(const opj_image_t& image, OPJ_CODEC_FORMAT format)
{
    // A bare code stream names no colour space: three or more components are taken as RGB.
    if (format == OPJ_CODEC_J2K) return image.numcomps >= 3 ? ColorFamily::Rgb : ColorFamily::Gray;
    switch (image.color_space) {
    case OPJ_CLRSPC_SRGB: return ColorFamily::Rgb;
    case OPJ_CLRSPC_GRAY: return ColorFamily::Gray;
    case OPJ_CLRSPC_SYCC: return ColorFamily::YCbCr;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: return FamilyOfProfile(image);
    default: return ColorFamily::Other;
    }
}

std::vector<ComponentType> ColourTypes(ColorFamily family)
{
    switch (family) {
    case ColorFamily::Gray: return {ComponentType::Gray};
    case ColorFamily::Rgb: return {ComponentType::Red, ComponentType::Green, ComponentType::Blue};
    case ColorFamily::YCbCr: return {ComponentType::Y, ComponentType::Cb, ComponentType::Cr};
    case ColorFamily::Other: break;
    }
    return {};
}

ComponentParams ParamsOf(const opj_image_comp_t& c)
{
    ComponentParams params;
    params.left = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.x0} * c.dx, UINT32_MAX));
    params.top = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.y0} * c.dy, UINT32_MAX));
    params.hstep = c.dx;
    params.vstep = c.dy;
    params.width = c.w;
    params.height = c.h;
    params.prec = static_cast<int>(std::min<OPJ_UINT32>(c.prec, 64));
    params.sgnd = c.sgnd != 0;
    return params;
}

// What each component holds: opacity where the file says so, then the family's colours in turn.
std::vector<ComponentType> TypesOf(const opj_image_t& image, OPJ_CODEC_FORMAT format, ColorFamily family)
{
    const std::vector<ComponentType> colours = ColourTypes(family);
    std::vector<ComponentType> types;
    std::size_t nextColour = 0;
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        ComponentType type = ComponentType::Unknown;
        if (image.comps[i].alpha != 0 && format != OPJ_CODEC_J2K) type = ComponentType::Opacity;
        else if (nextColour < colours.size()) type = colours[nextColour++];
        types.push_back(type);
    }
    return types;
}

// Moves the library's decoded image into ours; the samples change owner, nothing is copied.
std::unique_ptr<CodecImage> TakeImage(opj_image_t& from, OPJ_CODEC_FORMAT format)
{
    for (OPJ_UINT32 i = 0; i < from.numcomps; ++i) {
        const opj_image_comp_t& c = from.comps[i];
        if (!c.data || c.dx == 0 || c.dy == 0) return nullptr;
    }
    auto image = std::make_unique<CodecImage>();
    const ColorFamily family = FamilyOf(from, format);
    image->SetFamily(family);
    image->SetArea(from.x0, from.y0, from.x1, from.y1);
    if (from.icc_profile_buf && from.icc_profile_len > 0 && from.icc_profile_len <= colour::MaxProfileBytes)
        image->SetProfile(std::vector<std::uint8_t>(from.icc_profile_buf, from.icc_profile_buf + from.icc_profile_len));
    const std::vector<ComponentType> types = TypesOf(from, format, family);
    for (OPJ_UINT32 i = 0; i < from.numcomps; ++i) {
        opj_image_comp_t& c = from.comps[i];
        SampleStorage samples(c.data);
        c.data = nullptr;
        image->AdoptComponent(ParamsOf(c), types[i], std::move(samples));
    }
    return image;
}

// A decompressor with its stream, after the main header.
struct HeaderRead {
    CodecPtr codec;
    StreamPtr input;
    ImagePtr image;
};

// Reads the main header from the context's origin. The worker threads must be given before the
// header is read: the library hands them to its tile decoder then.
bool ReadHeader(OPJ_CODEC_FORMAT format, StreamContext& ctx, int threads, HeaderRead& read)
{
    read.codec.reset(opj_create_decompress(format));
    if (!read.codec) return false;
    Silence(read.codec.get());
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(read.codec.get(), &params)) return false;
    opj_codec_set_threads(read.codec.get(), threads);
    read.input = MakeStream(ctx, true);
    if (!read.input) return false;
    opj_image_t* header = nullptr;
    const bool ok = opj_read_header(read.input.get(), read.codec.get(), &header);
    read.image.reset(header);
    ctx.stream->RaiseKeptError();
    const opj_image_t* image = read.image.get();
    return ok && image && image->numcomps > 0 && image->x1 > image->x0 && image->y1 > image->y0;
}

// The work the main header announces: tile grid and code-blocks of a full tile.
StreamLayout LayoutOf(opj_codec_t& codec, const opj_image_t& image)
{
    StreamLayout layout;
    layout.width = image.x1 - image.x0;
    layout.height = image.y1 - image.y0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(&codec);
    if (!info) return layout;
    layout.tileWidth = std::min(info->tdx, layout.width);
    layout.tileHeight = std::min(info->tdy, layout.height);
    layout.tiles = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{info->tw} * info->th, UINT32_MAX));
    const opj_tccp_info_t* tccp = info->m_default_tile_info.tccp_info;
    for (OPJ_UINT32 i = 0; tccp && i < info->nbcomps && i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.dx == 0 || c.dy == 0 || tccp[i].cblkw > 16 || tccp[i].cblkh > 16) continue;
        const std::uint64_t w = (std::uint64_t{layout.tileWidth} + c.dx - 1) / c.dx;
        const std::uint64_t h = (std::uint64_t{layout.tileHeight} + c.dy - 1) / c.dy;
        const std::uint64_t bw = std::uint64_t{1} << tccp[i].cblkw, bh = std::uint64_t{1} << tccp[i].cblkh;
        layout.codeBlocksPerTile += ((w + bw - 1) / bw) * ((h + bh - 1) / bh);
    }
    opj_destroy_cstr_info(&info);
    return layout;
}

// Checked before the library allocates anything for the pixels. A decode holds, as 32-bit
// samples, every component in the library's image plus the plane the caller reads them
// through; a tiny file may declare far more than that budget allows.
void CheckBudget(const opj_image_t& header)
{
    BudgetedSize({header.x1 - header.x0, header.y1 - header.y0, std::uint64_t{header.numcomps} + 1,
                  sizeof(std::int32_t)});
}

// Gives the decode the worker threads the layout wants. Threads can only be had from a fresh
// start, so the main header is read again with them; that costs little against a decode large
// enough to want them. False when the header cannot be read again.
bool TakeWorkerThreads(OPJ_CODEC_FORMAT format, StreamContext& ctx, const StreamLayout& layout, HeaderRead& read)
{
    const int threads = opj_has_thread_support() ? DecodeThreadsFor(layout, CoresPresent()) : 0;
    if (threads == 0) return true;
    read = HeaderRead{};
    return ctx.stream->SeekTo(ctx.origin) && ReadHeader(format, ctx, threads, read);
}

// The whole image through the library's own decode, after the main header.
std::unique_ptr<CodecImage> DecodeWhole(OPJ_CODEC_FORMAT format, StreamContext& ctx, HeaderRead& read,
                                        const StreamLayout& layout)
{
    if (!TakeWorkerThreads(format, ctx, layout, read)) return nullptr;
    const bool ok = opj_decode(read.codec.get(), read.input.get(), read.image.get()) &&
                    opj_end_decompress(read.codec.get(), read.input.get());
    ctx.stream->RaiseKeptError();
    if (!ok) return nullptr;
    return TakeImage(*read.image, format);
}

std::unique_ptr<CodecImage> Decode(OPJ_CODEC_FORMAT format, CodecStream& stream)
{
    StreamContext ctx{&stream, stream.Tell()};
    HeaderRead read;
    if (!ReadHeader(format, ctx, 0, read)) return nullptr;
    CheckBudget(*read.image);
    return DecodeWhole(format, ctx, read, LayoutOf(*read.codec, *read.image));
}

// ---- Decoding tile by tile ----------------------------------------------------------------
// A file of many tiles is decoded one tile at a time into the sink, so that only the sink's
// picture and one tile's samples are held, instead of the library's whole image of 32-bit
// samples besides.

// A box header of the JP2 file format at offset `at` of the bytes: its type and where its
// contents start and end. False when it does not fit.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t i)
{
    return (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) | (std::uint32_t{bytes[i + 2]} << 8) |
           bytes[i + 3];
}

bool BoxAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end, std::uint32_t& type,
           std::size_t& contents, std::size_t& next)
{
    auto be32 = [&](std::size_t i) { return BigEndian32(bytes, i); };
    if (end - at < 8) return false;
    const std::uint64_t length = be32(at);
    type = be32(at + 4);
    contents = at + 8;
    if (length == 0) {
        next = end;
        return true;
    }
    std::uint64_t total = length;
    if (length == 1) {
        if (end - at < 16) return false;
        total = (std::uint64_t{be32(at + 8)} << 32) | be32(at + 12);
        contents = at + 16;
    }
    if (total < contents - at || total > end - at) return false;
    next = at + static_cast<std::size_t>(total);
    return true;
}

constexpr std::uint32_t BoxType(const char (&name)[5])
{
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
           (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint8_t(name[3]);
}

// The library maps a JP2 file's components through its palette and channel definitions, and
// gives the image its colour space, only when it decodes the whole image. So the tiles serve a
// JP2 file that has neither palette nor channel definitions and names an enumerated colour
// space of a family we show; its header boxes must lie within the first bytes read here.
bool Jp2TileFamily(CodecStream& stream, std::int64_t origin, ColorFamily& family)
{
    constexpr std::int64_t kHeaderBytes = 256 * 1024;
    const std::int64_t at = stream.Tell();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(stream.Length() - origin, 0, kHeaderBytes)));
    if (bytes.empty() || !stream.SeekTo(origin)) return false;
    const std::int64_t got = stream.Peek(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    if (!stream.SeekTo(at) || got <= 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // The code stream's box runs on beyond the bytes read; the header boxes come before it.
        if (bytes.size() - pos >= 8 && BigEndian32(bytes, pos + 4) == BoxType("jp2c")) return family != ColorFamily::Other;
        std::uint32_t type = 0;
        std::size_t contents = 0, next = 0;
        if (!BoxAt(bytes, pos, bytes.size(), type, contents, next)) return false;
        if (type == BoxType("jp2h")) {
            bool colour = false;
            for (std::size_t sub = contents; sub < next;) {
                std::uint32_t inner = 0;
                std::size_t innerContents = 0, innerNext = 0;
                if (!BoxAt(bytes, sub, next, inner, innerContents, innerNext)) return false;
                if (inner == BoxType("pclr") || inner == BoxType("cmap") || inner == BoxType("cdef")) return false;
                // The library takes the first "colr" box: method 1 and its enumerated colour space.
                if (inner == BoxType("colr") && !colour) {
                    colour = true;
                    if (innerNext - innerContents < 7 || bytes[innerContents] != 1) return false;
                    const std::uint32_t space = (std::uint32_t{bytes[innerContents + 3]} << 24) |
                                                (std::uint32_t{bytes[innerContents + 4]} << 16) |
                                                (std::uint32_t{bytes[innerContents + 5]} << 8) | bytes[innerContents + 6];
                    family = space == 16 ? ColorFamily::Rgb : space == 17 ? ColorFamily::Gray
                                                            : space == 18 ? ColorFamily::YCbCr : ColorFamily::Other;
                }
                sub = innerNext;
            }
        }
        if (next <= pos) return false;
        pos = next;
    }
    return false;
}

// Tile by tile pays where there are several tiles (the library's threads then work inside each
// tile); it is done for components the library hands over unsampled and at most 16 bits deep.
bool WorthTiles(const opj_image_t& header, const StreamLayout& layout)
{
    if (layout.tiles < 2) return false;
    for (OPJ_UINT32 i = 0; i < header.numcomps; ++i) {
        const opj_image_comp_t& c = header.comps[i];
        if (c.dx != 1 || c.dy != 1 || c.prec < 1 || c.prec > 16) return false;
    }
    return true;
}

// One tile's samples as the library packs them, in a buffer kept from tile to tile.
class TileBuffer {
public:
    explicit TileBuffer(const opj_image_t& header) : FHeader(header) {}

    // Room for a tile of width × height; false when it cannot be had.
    bool Reserve(std::uint64_t width, std::uint64_t height)
    {
        const std::uint64_t samples = width * height;
        if (samples <= FCapacity) return true;
        FPacked.reset();
        FCapacity = 0;
        const std::uint64_t bytes = BudgetedSize({samples, FHeader.numcomps, 4});
        FPacked.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
        if (!FPacked) return false;
        FCapacity = samples;
        return true;
    }
    std::uint8_t* Packed() { return FPacked.get(); }

    // The components' planes in the packed data of a tile of this many samples.
    std::vector<TilePlane> Planes(std::uint64_t samples) const
    {
        std::vector<TilePlane> planes;
        const std::uint8_t* at = FPacked.get();
        for (OPJ_UINT32 i = 0; i < FHeader.numcomps; ++i) {
            const opj_image_comp_t& c = FHeader.comps[i];
            const std::uint32_t size = PackedSampleSize(c.prec);
            planes.push_back(TilePlane{at, size, c.sgnd != 0});
            at += samples * size;
        }
        return planes;
    }

private:
    const opj_image_t& FHeader;
    std::uint64_t FCapacity = 0;
    std::unique_ptr<std::uint8_t[]> FPacked;
};

// Every tile into the sink; false, with the sink's picture dropped, when any tile could not be
// read or decoded or some tile never came.
bool DecodeTiles(OPJ_CODEC_FORMAT format, ColorFamily family, CodecStream& stream, HeaderRead& read,
                 const StreamLayout& layout, ImageSink& sink)
{
    const opj_image_t& header = *read.image;
    ImageLayout picture;
    picture.family = family;
    picture.width = header.x1 - header.x0;
    picture.height = header.y1 - header.y0;
    for (OPJ_UINT32 i = 0; i < header.numcomps; ++i) picture.components.push_back(ParamsOf(header.comps[i]));
    picture.types = TypesOf(header, format, picture.family);
    if (!sink.Start(picture)) return false;

    bool ok = true;
    try {
        TileBuffer buffer(header);
        std::vector<bool> seen(layout.tiles, false);
        std::uint32_t delivered = 0;
        for (;;) {
            OPJ_UINT32 index = 0, size = 0, comps = 0;
            OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            OPJ_BOOL more = OPJ_FALSE;
            ok = opj_read_tile_header(read.codec.get(), read.input.get(), &index, &size, &x0, &y0, &x1, &y1, &comps, &more);
            stream.RaiseKeptError();
            if (!ok || !more) break;
            // The tile must lie within the image, be new, and hold exactly the samples it says.
            ok = index < seen.size() && !seen[index] && comps == header.numcomps && x0 >= 0 && y0 >= 0 &&
                 std::uint32_t(x0) >= header.x0 && std::uint32_t(y0) >= header.y0 && x1 > x0 && y1 > y0 &&
                 std::uint32_t(x1) <= header.x1 && std::uint32_t(y1) <= header.y1;
            if (!ok) break;
            const std::uint64_t w = std::uint64_t(x1 - x0), h = std::uint64_t(y1 - y0);
            std::uint64_t expected = 0;
            for (OPJ_UINT32 i = 0; i < comps; ++i) expected += w * h * PackedSampleSize(header.comps[i].prec);
            ok = size == expected && buffer.Reserve(w, h);
            if (!ok) break;
            ok = opj_decode_tile_data(read.codec.get(), index, buffer.Packed(), size, read.input.get());
            stream.RaiseKeptError();
            if (!ok) break;
            TileSamples tile{std::uint32_t(x0) - header.x0, std::uint32_t(y0) - header.y0, std::uint32_t(w),
                             std::uint32_t(h), buffer.Planes(w * h)};
            ok = sink.Tile(tile);
            if (!ok) break;
            seen[index] = true;
            ++delivered;
        }
        ok = ok && delivered == layout.tiles && opj_end_decompress(read.codec.get(), read.input.get());
        stream.RaiseKeptError();
        ok = ok && sink.Finish();
    } catch (...) {
        sink.Abandon();
        throw;
    }
    if (!ok) sink.Abandon();
    return ok;
}

bool DecodeInto(OPJ_CODEC_FORMAT format, CodecStream& stream, ImageSink& sink)
{
    StreamContext ctx{&stream, stream.Tell()};
    HeaderRead read;
    if (!ReadHeader(format, ctx, 0, read)) return false;
    CheckBudget(*read.image);
    const StreamLayout layout = LayoutOf(*read.codec, *read.image);
    ColorFamily family = FamilyOf(*read.image, format);
    if (WorthTiles(*read.image, layout) && (format == OPJ_CODEC_J2K || Jp2TileFamily(stream, ctx.origin, family))) {
        if (!TakeWorkerThreads(format, ctx, layout, read)) return false;
        if (DecodeTiles(format, family, stream, read, layout, sink)) return true;
        // A file the tiles could not show whole (cut short, say) is decoded as the library
        // decodes it whole, which shows what it can.
        read = HeaderRead{};
        if (!stream.SeekTo(ctx.origin) || !ReadHeader(format, ctx, 0, read)) return false;
    }
    std::unique_ptr<CodecImage> image = DecodeWhole(format, ctx, read, layout);
    return image && sink.Whole(*image);
}

// ---- Encoding -------------------------------------------------------------------------------

// The order the file format expects: the family's colour components, then the others.
bool EncodingOrder(const CodecImage& image, std::vector<int>& order)
{
    order.clear();
    for (ComponentType type : ColourTypes(image.Family())) {
        int index = image.ComponentByType(type);
        if (index < 0) return false;
        order.push_back(index);
    }
    for (int i = 0; i < image.ComponentCount(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    return !order.empty();
}

OPJ_COLOR_SPACE ColourSpaceOf(ColorFamily family)
{
    switch (family) {
    case ColorFamily::Gray: return OPJ_CLRSPC_GRAY;
    case ColorFamily::Rgb: return OPJ_CLRSPC_SRGB;
    case ColorFamily::YCbCr: return OPJ_CLRSPC_SYCC;
    case ColorFamily::Other: break;
    }
    return OPJ_CLRSPC_UNSPECIFIED;
}

// The rate keeps its meaning of a target size as a fraction of the raw size: below 1 it
// becomes the library's compression ratio 1/rate; 1 or more, or no rate at all, is lossless.
bool SetRate(const std::string& options, opj_cparameters_t& params)
{
    double rate = 1.0;
    for (const auto& [name, value] : ParseCodecOptions(options))
        if (name == kRateOption) rate = CodecTextToNumber(value);
    if (!(rate > 0.0)) return false;
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    params.tcp_rates[0] = rate < 1.0 ? static_cast<float>(1.0 / rate) : 0.0f;
    return true;
}

// Fewer wavelet levels for small images: the library refuses more levels than the smallest
// component can hold.
int ResolutionsFor(const CodecImage& image)
{
    std::uint32_t smallest = UINT32_MAX;
    for (int i = 0; i < image.ComponentCount(); ++i) {
        const ComponentParams& p = image.Component(i).params;
        smallest = std::min({smallest, p.width, p.height});
    }
    int levels = 1;
    while (levels < 6 && (smallest >> levels) > 0) ++levels;
    return levels;
}

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

bool Encode(OPJ_CODEC_FORMAT format, CodecImage& image, CodecStream& stream, const std::string& options)
{
    std::vector<int> order;
    if (!EncodingOrder(image, order)) return false;
    std::vector<opj_image_cmptparm_t> parms(order.size());
    std::uint64_t samples = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ComponentParams& p = image.Component(order[i]).params;
        if (p.width == 0 || p.height == 0 || p.prec < 1 || p.prec > 31) return false;
        // The library sizes each component from the image area and its steps, and reads that
        // many samples; a component of any other size would be read out of bounds.
        if (p.width != CeilDiv(image.Width(), p.hstep) || p.height != CeilDiv(image.Height(), p.vstep)) return false;
        opj_image_cmptparm_t& q = parms[i];
        std::memset(&q, 0, sizeof q);
        q.dx = p.hstep;
        q.dy = p.vstep;
        q.w = p.width;
        q.h = p.height;
        // Encoded images sit at the grid's origin.
        q.prec = static_cast<OPJ_UINT32>(p.prec);
        q.sgnd = p.sgnd ? 1 : 0;
        samples += std::uint64_t{p.width} * p.height;
    }
    BudgetedSize({samples, sizeof(std::int32_t)});

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    if (!SetRate(options, params)) return false;
    params.irreversible = 0;
    params.numresolution = ResolutionsFor(image);
    params.tcp_mct = image.Family() == ColorFamily::Rgb && order.size() >= 3 ? 1 : 0;

    ImagePtr out(opj_image_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), ColourSpaceOf(image.Family())));
    if (!out) return false;
    out->x0 = 0;
    out->y0 = 0;
    out->x1 = image.Width();
    out->y1 = image.Height();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ImageComponent& from = image.Component(order[i]);
        std::memcpy(out->comps[i].data, from.samples.get(),
                    std::size_t{from.params.width} * from.params.height * sizeof(std::int32_t));
        out->comps[i].alpha = from.type == ComponentType::Opacity ? 1 : 0;
    }

    CodecPtr codec(opj_create_compress(format));
    if (!codec) return false;
    Silence(codec.get());
    if (!opj_setup_encoder(codec.get(), &params, out.get())) return false;
    opj_codec_set_threads(codec.get(), kEncoderThreads);
    StreamContext ctx{&stream, stream.Tell()};
    StreamPtr output = MakeStream(ctx, false);
    if (!output) return false;
    bool ok = opj_start_compress(codec.get(), out.get(), output.get()) &&
              opj_encode(codec.get(), output.get()) && opj_end_compress(codec.get(), output.get());
    stream.RaiseKeptError();
    return ok;
}

// ---- Signatures -------------------------------------------------------------------------------

template <std::size_t N>
bool StartsWith(CodecStream& stream, const std::array<std::uint8_t, N>& signature)
{
    std::array<std::uint8_t, N> head{};
    return stream.Peek(head.data(), N) == static_cast<std::int64_t>(N) && head == signature;
}

// The JP2 signature box.
constexpr std::array<std::uint8_t, 12> kJp2Signature{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                     0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// A code stream starts with its SOC marker, then its SIZ marker.
constexpr std::array<std::uint8_t, 4> kJpcSignature{0xFF, 0x4F, 0xFF, 0x51};

std::unique_ptr<CodecImage> DecodeJp2(CodecStream& stream, const std::string&) { return Decode(OPJ_CODEC_JP2, stream); }
std::unique_ptr<CodecImage> DecodeJpc(CodecStream& stream, const std::string&) { return Decode(OPJ_CODEC_J2K, stream); }
bool DecodeJp2Into(CodecStream& stream, ImageSink& sink) { return DecodeInto(OPJ_CODEC_JP2, stream, sink); }
bool DecodeJpcInto(CodecStream& stream, ImageSink& sink) { return DecodeInto(OPJ_CODEC_J2K, stream, sink); }
bool EncodeJp2(CodecImage& image, CodecStream& stream, const std::string& options)
{
    return Encode(OPJ_CODEC_JP2, image, stream, options);
}
bool EncodeJpc(CodecImage& image, CodecStream& stream, const std::string& options)
{
    return Encode(OPJ_CODEC_J2K, image, stream, options);
}
bool ValidateJp2(CodecStream& stream) { return StartsWith(stream, kJp2Signature); }
bool ValidateJpc(CodecStream& stream) { return StartsWith(stream, kJpcSignature); }

}  // namespace

int DecodeThreadsForStream(CodecStream& stream)
{
    const OPJ_CODEC_FORMAT format = ValidateJp2(stream) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
    StreamContext ctx{&stream, stream.Tell()};
    HeaderRead read;
    const bool ok = ReadHeader(format, ctx, 0, read);
    const int threads = ok && opj_has_thread_support() ? DecodeThreadsFor(LayoutOf(*read.codec, *read.image), CoresPresent()) : 0;
    if (!stream.SeekTo(ctx.origin) || !ok) return -1;
    return threads;
}

bool ReadStreamLayout(CodecStream& stream, ImageLayout& layout)
{
    const OPJ_CODEC_FORMAT format = ValidateJp2(stream) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
    StreamContext ctx{&stream, stream.Tell()};
    HeaderRead read;
    const bool ok = ReadHeader(format, ctx, 0, read);
    if (!stream.SeekTo(ctx.origin) || !ok) return false;
    const opj_image_t& header = *read.image;
    layout = ImageLayout{};
    layout.family = FamilyOf(header, format);
    layout.width = header.x1 - header.x0;
    layout.height = header.y1 - header.y0;
    for (OPJ_UINT32 i = 0; i < header.numcomps; ++i) layout.components.push_back(ParamsOf(header.comps[i]));
    layout.types = TypesOf(header, format, layout.family);
    return true;
}

const FormatOps& Jp2FormatOps()
{
    static const FormatOps ops{DecodeJp2, EncodeJp2, ValidateJp2, DecodeJp2Into};
    return ops;
}

const FormatOps& JpcFormatOps()
{
    static const FormatOps ops{DecodeJpc, EncodeJpc, ValidateJpc, DecodeJpcInto};
    return ops;
}

}  // namespace jp2
