#include "openjpeg_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/sysutils.h"

namespace jp2 {
namespace {

// The library runs in the caller's thread alone: measured on these machines, worker threads
// bring nothing on large images and cost several times over on small or tiled ones.
constexpr int kLibraryThreads = 0;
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
    const std::vector<ComponentType> colours = ColourTypes(family);
    std::size_t nextColour = 0;
    for (OPJ_UINT32 i = 0; i < from.numcomps; ++i) {
        opj_image_comp_t& c = from.comps[i];
        ComponentParams params;
        params.left = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.x0} * c.dx, UINT32_MAX));
        params.top = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.y0} * c.dy, UINT32_MAX));
        params.hstep = c.dx;
        params.vstep = c.dy;
        params.width = c.w;
        params.height = c.h;
        params.prec = static_cast<int>(std::min<OPJ_UINT32>(c.prec, 64));
        params.sgnd = c.sgnd != 0;
        ComponentType type = ComponentType::Unknown;
        if (c.alpha != 0 && format != OPJ_CODEC_J2K) type = ComponentType::Opacity;
        else if (nextColour < colours.size()) type = colours[nextColour++];
        SampleStorage samples(c.data);
        c.data = nullptr;
        image->AdoptComponent(params, type, std::move(samples));
    }
    return image;
}

std::unique_ptr<CodecImage> Decode(OPJ_CODEC_FORMAT format, CodecStream& stream)
{
    CodecPtr codec(opj_create_decompress(format));
    if (!codec) return nullptr;
    Silence(codec.get());
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(codec.get(), &params)) return nullptr;
    opj_codec_set_threads(codec.get(), kLibraryThreads);

    StreamContext ctx{&stream, stream.Tell()};
    StreamPtr input = MakeStream(ctx, true);
    if (!input) return nullptr;
    opj_image_t* header = nullptr;
    bool ok = opj_read_header(input.get(), codec.get(), &header);
    ImagePtr image(header);
    stream.RaiseKeptError();
    if (!ok || !image || image->numcomps == 0 || image->x1 <= image->x0 || image->y1 <= image->y0) return nullptr;

    // Checked before the library allocates anything for the pixels. A decode holds, as 32-bit
    // samples, every component in the library's image plus the plane the caller reads them
    // through; a tiny file may declare far more than that budget allows.
    BudgetedSize({image->x1 - image->x0, image->y1 - image->y0, std::uint64_t{image->numcomps} + 1,
                  sizeof(std::int32_t)});

    ok = opj_decode(codec.get(), input.get(), image.get()) && opj_end_decompress(codec.get(), input.get());
    stream.RaiseKeptError();
    if (!ok) return nullptr;
    return TakeImage(*image, format);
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
    opj_codec_set_threads(codec.get(), kLibraryThreads);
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

const FormatOps& Jp2FormatOps()
{
    static const FormatOps ops{DecodeJp2, EncodeJp2, ValidateJp2};
    return ops;
}

const FormatOps& JpcFormatOps()
{
    static const FormatOps ops{DecodeJpc, EncodeJpc, ValidateJpc};
    return ops;
}

}  // namespace jp2
