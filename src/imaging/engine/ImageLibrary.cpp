// The only file that talks to FreeImage. Names go to the library as UTF-8, which is what
// its file calls take on this system.

#include "imaging/ImageLibrary.h"

#include <FreeImage.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ColourProfile.h"
#include "DisplayMemory.h"
#include "FileReader.h"
#include "Jp2Profile.h"
#include "Jpeg2000Pages.h"
#include "Orientation.h"
#include "PixelWork.h"
#include "PngProfile.h"
#include "ReplaceFile.h"
#include "TiffDirectory.h"
#include "platform/system/sysutils.h"

namespace imagelib {

static_assert(FIF_UNKNOWN == ::FIF_UNKNOWN && FIF_JPEG == ::FIF_JPEG && FIF_J2K == ::FIF_J2K && FIF_JP2 == ::FIF_JP2);
static_assert(int{FIT_BITMAP} == int{::FIT_BITMAP} && int{FIT_UINT16} == int{::FIT_UINT16} &&
              int{FIT_RGBAF} == int{::FIT_RGBAF});

namespace {

// The messages of the call in progress on this thread go here; none are kept between calls.
thread_local Messages* tCollected = nullptr;

// A hostile file can make the library complain once a scan line; a few messages tell enough.
constexpr std::size_t kMaxMessages = 16;
constexpr std::size_t kMaxMessageBytes = 400;

// Called from inside the library's C code, which no exception may cross.
void Collect(const char* prefix, const char* text) noexcept
{
    if (!tCollected || tCollected->size() >= kMaxMessages) return;
    try {
        std::string message = prefix ? std::string(prefix) + ": " + text : std::string(text);
        if (message.size() > kMaxMessageBytes) message.resize(kMaxMessageBytes);
        tCollected->push_back(std::move(message));
    } catch (...) {
        // Out of memory: the call fails on its own, and that is reported.
    }
}

void CollectMessage(FREE_IMAGE_FORMAT, const char* text) noexcept
{
    // Some codecs pass their decoder's warnings on, marked so; the page still shows whole.
    if (text && std::strncmp(text, "Warning", 7) != 0) Collect(nullptr, text);
}

using TiffHandler = void (*)(const char*, const char*, va_list);
using TiffHandlerSetter = TiffHandler (*)(TiffHandler);

void CollectTiffError(const char* module, const char* format, va_list args) noexcept
{
    // The library asks the TIFF codec about every tag it knows by number, and the codec calls
    // each one it has no name for an error; that harms nothing and happens on sound files.
    if (!tCollected || !format || (module && std::strcmp(module, "TIFFFieldWithTag") == 0)) return;
    char text[kMaxMessageBytes];
    std::vsnprintf(text, sizeof text, format, args);
    Collect(module, text);
}

// The library reports through its message hook, except its TIFF codec, whose own default
// handlers print to stderr; its errors (a corrupt strip, a cut directory chain) are often
// all there is to tell a damaged page from a sound one, so they are collected with the
// library's messages, and its warnings dropped. The TIFF codec is a dependency of the
// library's, so its setters are looked up rather than linked, and simply skipped when absent.
void InstallMessageHooks()
{
    FreeImage_SetOutputMessage(CollectMessage);
    const std::pair<const char*, TiffHandler> hooks[] = {{"TIFFSetErrorHandler", CollectTiffError},
                                                         {"TIFFSetWarningHandler", nullptr}};
    for (const auto& [name, handler] : hooks) {
        if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
            auto setter = reinterpret_cast<TiffHandlerSetter>(symbol);
            setter(handler);
        }
    }
}

void Ready()
{
    static const bool installed = (InstallMessageHooks(), true);
    (void)installed;
}

// Collects what the library reports on this thread while it lives, into messages (emptied
// first); a null messages drops them.
class MessageCapture {
public:
    explicit MessageCapture(Messages* messages) : FOuter(tCollected)
    {
        Ready();
        if (messages) messages->clear();
        tCollected = messages;
    }
    ~MessageCapture() { tCollected = FOuter; }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

private:
    Messages* FOuter;
};

}  // namespace

void Initialize() { Ready(); }

namespace {

FIBITMAP* Lib(ImageHandle image) { return reinterpret_cast<FIBITMAP*>(image); }
ImageHandle Ours(FIBITMAP* image) { return reinterpret_cast<ImageHandle>(image); }
FREE_IMAGE_FORMAT Lib(Format format) { return static_cast<FREE_IMAGE_FORMAT>(format); }

BOOL Flag(bool value) { return value ? TRUE : FALSE; }

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

bool IsDirectDepth(unsigned bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// ---- Conversions for the screen -------------------------------------------------------------

// Floating-point data up to this is display-referred: 0..1, with the overshoot that filters
// and resampling leave. Data reaching beyond it is high-dynamic-range.
constexpr float kDisplayReferredLimit = 2.0f;

struct ScreenCopyDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using ScreenCopy = std::unique_ptr<FIBITMAP, ScreenCopyDeleter>;

template <class Sample>
const Sample* SampleRow(FIBITMAP* dib, unsigned y)
{
    return reinterpret_cast<const Sample*>(FreeImage_GetScanLine(dib, static_cast<int>(y)));
}

// Samples per pixel of the sample types converted here.
unsigned SamplesPerPixel(FREE_IMAGE_TYPE type)
{
    switch (type) {
    case ::FIT_RGB16:
    case ::FIT_RGBF: return 3;
    case ::FIT_RGBA16:
    case ::FIT_RGBAF: return 4;
    default: return 1;
    }
}

// The largest value of the first `channels` samples of every pixel.
template <class Sample>
Sample LargestSample(FIBITMAP* dib, unsigned channels)
{
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    const unsigned perPixel = SamplesPerPixel(FreeImage_GetImageType(dib));
    Sample largest{};
    for (unsigned y = 0; y < height; ++y) {
        const Sample* row = SampleRow<Sample>(dib, y);
        for (unsigned x = 0; x < width; ++x, row += perPixel)
            for (unsigned c = 0; c < channels; ++c)
                if (row[c] > largest) largest = row[c];  // false for NaN
    }
    return largest;
}

// 16-bit samples mapped to bytes by the range the image really uses. The library passes on
// no file's precision (a 12-bit JPEG-2000 page arrives as 16-bit samples of 0..4095), so the
// range is that of the precision the largest sample needs.
class WordScale {
public:
    explicit WordScale(FIBITMAP* dib)
    {
        const unsigned largest = LargestSample<WORD>(dib, SamplesPerPixel(FreeImage_GetImageType(dib)));
        const unsigned top = (1u << std::bit_width(std::max(largest, 1u))) - 1;
        FTable.resize(top + 1);
        for (unsigned v = 0; v <= top; ++v) FTable[v] = static_cast<BYTE>((v * 255u + top / 2) / top);
    }
    BYTE operator()(WORD v) const { return FTable[v]; }  // v never exceeds the range

private:
    std::vector<BYTE> FTable;
};

// A float sample as a byte, smallest..smallest + 1 / scale spread over 0..255 and clamped;
// NaN shows as 0. Written without branches so that the compiler can vectorise it.
BYTE ScaledToByte(float v, float smallest, float scale)
{
    float t = (v - smallest) * scale * 255.0f + 0.5f;
    t = t > 0.0f ? t : 0.0f;
    t = t < 255.0f ? t : 255.0f;
    return static_cast<BYTE>(static_cast<int>(t));
}

BYTE UnitToByte(float v) { return ScaledToByte(v, 0.0f, 1.0f); }

// A standard bitmap of the image's size; an 8-bit one gets a grey ramp.
ScreenCopy AllocateLike(FIBITMAP* dib, int bpp)
{
    ScreenCopy out(FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(dib)),
                                       static_cast<int>(FreeImage_GetHeight(dib)), bpp));
    if (out && bpp == 8) {
        RGBQUAD* palette = FreeImage_GetPalette(out.get());
        for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    return out;
}

// Writes every pixel of an 8-bit grey (channels 1), 24-bit (3) or 32-bit (4) bitmap from the
// pixel's samples through toByte, colour samples in red, green, blue (, alpha) order.
template <class Sample, class ToByte>
FIBITMAP* ConvertSamples(FIBITMAP* dib, unsigned channels, ToByte toByte)
{
    ScreenCopy out = AllocateLike(dib, static_cast<int>(channels * 8));
    if (!out) return nullptr;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    const unsigned perPixel = SamplesPerPixel(FreeImage_GetImageType(dib));
    for (unsigned y = 0; y < height; ++y) {
        const Sample* from = SampleRow<Sample>(dib, y);
        BYTE* to = FreeImage_GetScanLine(out.get(), static_cast<int>(y));
        if (channels == 1) {
            for (unsigned x = 0; x < width; ++x) to[x] = toByte(from[x]);
            continue;
        }
        for (unsigned x = 0; x < width; ++x, from += perPixel, to += channels) {
            to[FI_RGBA_RED] = toByte(from[0]);
            to[FI_RGBA_GREEN] = toByte(from[1]);
            to[FI_RGBA_BLUE] = toByte(from[2]);
            if (channels == 4) to[FI_RGBA_ALPHA] = toByte(from[3]);
        }
    }
    return out.release();
}

FIBITMAP* WordsToBytes(FIBITMAP* dib, unsigned channels)
{
    const WordScale scale(dib);
    return ConvertSamples<WORD>(dib, channels, [&scale](WORD v) { return scale(v); });
}

FIBITMAP* FloatsToBytes(FIBITMAP* dib, unsigned channels) { return ConvertSamples<float>(dib, channels, UnitToByte); }

struct FloatRange {
    float Smallest = 0;
    float Largest = 0;
};

// The smallest and largest value of count samples, NaN passed by, widening range. Several
// lanes keep several comparisons in flight instead of one chain.
void Widen(const float* samples, unsigned count, FloatRange& range)
{
    unsigned i = 0;
    float smallest = range.Smallest, largest = range.Largest;
#if defined(__SSE2__)
    if (count >= 16) {
        // min and max answer their second operand for NaN, which keeps the range as it was.
        __m128 low[4], high[4];
        for (int lane = 0; lane < 4; ++lane) {
            low[lane] = _mm_set1_ps(smallest);
            high[lane] = _mm_set1_ps(largest);
        }
        for (; i + 16 <= count; i += 16)
            for (int lane = 0; lane < 4; ++lane) {
                const __m128 v = _mm_loadu_ps(samples + i + 4 * lane);
                low[lane] = _mm_min_ps(v, low[lane]);
                high[lane] = _mm_max_ps(v, high[lane]);
            }
        alignas(16) float lows[16], highs[16];
        for (int lane = 0; lane < 4; ++lane) {
            _mm_store_ps(lows + 4 * lane, low[lane]);
            _mm_store_ps(highs + 4 * lane, high[lane]);
        }
        for (int k = 0; k < 16; ++k) {
            smallest = lows[k] < smallest ? lows[k] : smallest;
            largest = highs[k] > largest ? highs[k] : largest;
        }
    }
#endif
    for (; i < count; ++i) {
        smallest = samples[i] < smallest ? samples[i] : smallest;
        largest = samples[i] > largest ? samples[i] : largest;
    }
    range.Smallest = smallest;
    range.Largest = largest;
}

// The smallest and largest finite sample of a grey float image (0 and 0 when none is).
FloatRange RangeOfGrey(FIBITMAP* dib)
{
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    FloatRange range{INFINITY, -INFINITY};
    for (unsigned y = 0; y < height; ++y) Widen(SampleRow<float>(dib, y), width, range);
    if (std::isfinite(range.Smallest) && std::isfinite(range.Largest)) return range;
    // Infinities (or no number at all): the finite samples alone set the range.
    range = FloatRange{INFINITY, -INFINITY};
    for (unsigned y = 0; y < height; ++y) {
        const float* row = SampleRow<float>(dib, y);
        for (unsigned x = 0; x < width; ++x)
            if (std::isfinite(row[x])) Widen(row + x, 1, range);
    }
    if (!std::isfinite(range.Smallest) || !std::isfinite(range.Largest)) return FloatRange{};
    return range;
}

// One row of grey floats as bytes, each as ScaledToByte makes it. The compiler keeps that
// conversion scalar, at about a nanosecond a pixel; four lanes at a time, with the same
// operations in the same order, it is several times faster.
void GreyRowToBytes(const float* from, BYTE* to, unsigned width, float smallest, float scale)
{
    unsigned x = 0;
#if defined(__SSE2__)
    const __m128 low = _mm_set1_ps(smallest), factor = _mm_set1_ps(scale), full = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    const auto quad = [&](const float* samples) {
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(samples), low), factor), full), half);
        // max answers its second operand for NaN, so NaN becomes 0 as in ScaledToByte.
        t = _mm_min_ps(_mm_max_ps(t, zero), full);
        return _mm_cvttps_epi32(t);
    };
    for (; x + 16 <= width; x += 16) {
        // The values are 0..255, so the saturating packs keep them as they are.
        const __m128i first = _mm_packs_epi32(quad(from + x), quad(from + x + 4));
        const __m128i second = _mm_packs_epi32(quad(from + x + 8), quad(from + x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x < width; ++x) to[x] = ScaledToByte(from[x], smallest, scale);
}

// Grey floats of 0..1 show linearly with clamping; beyond the display's range (measurements,
// heights) they spread linearly from their smallest to their largest value.
FIBITMAP* GreyFloatsToBytes(FIBITMAP* dib)
{
    const FloatRange range = RangeOfGrey(dib);
    float smallest = 0.0f, scale = 1.0f;
    if (range.Largest > kDisplayReferredLimit) {
        const float span = range.Largest - range.Smallest;
        smallest = range.Smallest;
        scale = span > 0.0f && std::isfinite(span) ? 1.0f / span : 0.0f;
    }
    ScreenCopy out = AllocateLike(dib, 8);
    if (!out) return nullptr;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < height; ++y)
        GreyRowToBytes(SampleRow<float>(dib, y), FreeImage_GetScanLine(out.get(), static_cast<int>(y)), width,
                       smallest, scale);
    return out.release();
}

bool DisplayReferred(FIBITMAP* dib)
{
    return LargestSample<float>(dib, std::min(SamplesPerPixel(FreeImage_GetImageType(dib)), 3u)) <=
           kDisplayReferredLimit;
}

FIBITMAP* ToneMapped(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) == ::FIT_RGBF) return FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0);
    const ScreenCopy rgb(FreeImage_ConvertToRGBF(dib));
    return rgb ? FreeImage_ToneMapping(rgb.get(), FITMO_DRAGO03, 0, 0) : nullptr;
}

// A standard bitmap for an image whose own layout the screen would misread: 16-bit samples
// by the range they use (grey to 8-bit grey, colour to 24 bits, with alpha to 32), float
// samples of 0..1 linearly with clamping (likewise), high-dynamic-range colour tone-mapped,
// and grey floats beyond 0..1 and other sample types scaled linearly from their smallest to
// their largest value to 8-bit grey. Alpha is kept.
FIBITMAP* ConvertForDisplay(FIBITMAP* dib)
{
    switch (FreeImage_GetImageType(dib)) {
    case ::FIT_BITMAP: return FreeImage_ConvertTo32Bits(dib);
    case ::FIT_UINT16: return WordsToBytes(dib, 1);
    case ::FIT_RGB16: return WordsToBytes(dib, 3);
    case ::FIT_RGBA16: return WordsToBytes(dib, 4);
    case ::FIT_FLOAT: return GreyFloatsToBytes(dib);
    case ::FIT_RGBF: return DisplayReferred(dib) ? FloatsToBytes(dib, 3) : ToneMapped(dib);
    case ::FIT_RGBAF: return DisplayReferred(dib) ? FloatsToBytes(dib, 4) : ToneMapped(dib);
    case ::FIT_INT16:
    case ::FIT_UINT32:
    case ::FIT_INT32:
    case ::FIT_DOUBLE:
    case ::FIT_COMPLEX: return FreeImage_ConvertToStandardType(dib, TRUE);
    default: return nullptr;
    }
}

// Whether a 32-bit bitmap's fourth bytes are an alpha channel to blend: they differ from
// 255 somewhere and from 0 somewhere. A fourth byte that is 0 everywhere is padding, as in
// most 32-bit BMP files.
bool HasVaryingAlpha(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP || FreeImage_GetBPP(dib) != 32) return false;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    bool belowOpaque = false, aboveClear = false;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* alpha = FreeImage_GetScanLine(dib, static_cast<int>(y)) + FI_RGBA_ALPHA;
        for (unsigned x = 0; x < width; ++x, alpha += 4) {
            belowOpaque |= *alpha != 255;
            aboveClear |= *alpha != 0;
        }
        if (belowOpaque && aboveClear) return true;
    }
    return false;
}

// Whether a palette bitmap has a transparency table that makes some entry less than opaque.
// Entries beyond the table are opaque.
bool HasPaletteAlpha(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP || FreeImage_GetBPP(dib) > 8 || !FreeImage_IsTransparent(dib))
        return false;
    const BYTE* alpha = FreeImage_GetTransparencyTable(dib);
    const unsigned count = alpha ? std::min(FreeImage_GetTransparencyCount(dib), 256u) : 0;
    return std::any_of(alpha, alpha + count, [](BYTE a) { return a != 255; });
}

// One channel of a colour of the given alpha over the colour beneath.
BYTE Over(unsigned colour, unsigned alpha, unsigned under)
{
    return static_cast<BYTE>((colour * alpha + under * (255 - alpha) + 127) / 255);
}

// The background 0xRRGGBB as blue, green, red.
std::array<unsigned, 3> Beneath(std::uint32_t background)
{
    return {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
}

// A 24-bit copy of a 32-bit bitmap with every pixel blended over the background (0xRRGGBB).
FIBITMAP* AlphaBlendedOver(FIBITMAP* dib, std::uint32_t background)
{
    ScreenCopy out = AllocateLike(dib, 24);
    if (!out) return nullptr;
    const std::array<unsigned, 3> under = Beneath(background);
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* from = FreeImage_GetScanLine(dib, static_cast<int>(y));
        BYTE* to = FreeImage_GetScanLine(out.get(), static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x, from += 4, to += 3) {
            const unsigned alpha = from[FI_RGBA_ALPHA];
            for (int c = 0; c < 3; ++c) to[c] = Over(from[c], alpha, under[c]);
        }
    }
    return out.release();
}

// A 24-bit copy of a palette bitmap of 1, 4 or 8 bits with every entry blended over the
// background by its transparency: each entry's colour is worked out once.
FIBITMAP* PaletteBlendedOver(FIBITMAP* dib, std::uint32_t background)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp != 1 && bpp != 4 && bpp != 8) return nullptr;
    ScreenCopy out = AllocateLike(dib, 24);
    if (!out) return nullptr;
    const std::array<unsigned, 3> under = Beneath(background);
    const RGBQUAD* palette = FreeImage_GetPalette(dib);
    const unsigned colours = palette ? FreeImage_GetColorsUsed(dib) : 0;
    const BYTE* alpha = FreeImage_GetTransparencyTable(dib);
    const unsigned alphas = alpha ? FreeImage_GetTransparencyCount(dib) : 0;
    std::array<std::array<BYTE, 3>, 256> shown{};  // B, G, R; an index beyond the palette is black
    for (unsigned i = 0; i < (1u << bpp); ++i) {
        const RGBQUAD colour = i < colours ? palette[i] : RGBQUAD{0, 0, 0, 0};
        const unsigned a = i < alphas ? alpha[i] : 255;
        shown[i] = {Over(colour.rgbBlue, a, under[0]), Over(colour.rgbGreen, a, under[1]), Over(colour.rgbRed, a, under[2])};
    }
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    const unsigned perByte = 8 / bpp, mask = (1u << bpp) - 1;
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* from = FreeImage_GetScanLine(dib, static_cast<int>(y));
        BYTE* to = FreeImage_GetScanLine(out.get(), static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x, to += 3) {
            // The leftmost pixel of a byte sits in its highest bits.
            const unsigned shift = (perByte - 1 - x % perByte) * bpp;
            const std::array<BYTE, 3>& colour = shown[(from[x / perByte] >> shift) & mask];
            to[0] = colour[0];
            to[1] = colour[1];
            to[2] = colour[2];
        }
    }
    return out.release();
}

// Whether the bitmap has transparency to blend: varying alpha, or a palette with a
// transparency table.
bool HasTransparency(FIBITMAP* dib) { return HasVaryingAlpha(dib) || HasPaletteAlpha(dib); }

// A 24-bit copy of a bitmap with transparency, blended over the background (0xRRGGBB).
FIBITMAP* BlendedOver(FIBITMAP* dib, std::uint32_t background)
{
    return FreeImage_GetBPP(dib) <= 8 ? PaletteBlendedOver(dib, background) : AlphaBlendedOver(dib, background);
}

bool NeedsConversion(FIBITMAP* dib)
{
    return FreeImage_GetImageType(dib) != ::FIT_BITMAP || !IsDirectDepth(FreeImage_GetBPP(dib));
}

}  // namespace

// ---- Checked reads ----------------------------------------------------------------------------
//
// Everything that reads a file reads it through a FileReader rather than the library's own
// file calls: bounds-checked reads from the file's bytes, which refuse a read larger than the
// budget. Such a read can only come from broken size arithmetic in a plugin (a negative row
// count turned unsigned, say); it is refused before it can write past the plugin's buffer,
// and whatever the plugin makes of the file afterwards is not trusted, nor is what it makes
// of a file that shrank while it read.

namespace {

FileReader& Reader(fi_handle handle) { return *static_cast<FileReader*>(handle); }

unsigned CheckedRead(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return Reader(handle).Read(buffer, size, count);
}
unsigned NoWrite(void*, unsigned, unsigned, fi_handle) { return 0; }
int CheckedSeek(fi_handle handle, long offset, int origin) { return Reader(handle).Seek(offset, origin); }
long CheckedTell(fi_handle handle) { return Reader(handle).Tell(); }

FreeImageIO* CheckedIO()
{
    static FreeImageIO io{CheckedRead, NoWrite, CheckedSeek, CheckedTell};
    return &io;
}

std::unique_ptr<FileReader> OpenForReading(const std::string& fileName)
{
    std::shared_ptr<FileBytes> bytes = FileBytes::Open(fileName);
    return bytes ? std::make_unique<FileReader>(std::move(bytes)) : nullptr;
}

// Whether what the library read through the reader since the last call can be trusted.
bool ReadSoundly(FileReader& reader)
{
    const bool refused = reader.TakeRefused();
    return !refused && !reader.Bytes().Shrank();
}

// The write path's stream calls.
std::FILE* Stream(fi_handle handle) { return static_cast<std::FILE*>(handle); }
unsigned WriteTo(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(std::fwrite(buffer, size, count, Stream(handle)));
}
int SeekIn(fi_handle handle, long offset, int origin) { return std::fseek(Stream(handle), offset, origin); }
long TellIn(fi_handle handle) { return std::ftell(Stream(handle)); }

bool PixelsFitBudget(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel)
{
    try {
        const std::uint64_t rowBits = BudgetedSize({width, bitsPerPixel});
        BudgetedSize({(rowBits + 7) / 8, height});
        return true;
    } catch (const EOutOfMemory&) {
        return false;
    }
}

std::function<void(const PixelWork&)>& PixelWorkObserver()
{
    static std::function<void(const PixelWork&)> observer;
    return observer;
}

void Announce(const PixelWork& work)
{
    if (PixelWorkObserver()) PixelWorkObserver()(work);
}

// Work on an image in memory, for the host to budget.
void AnnounceImageWork(PixelWork::Kind kind, FIBITMAP* dib, FREE_IMAGE_FORMAT fif = ::FIF_UNKNOWN)
{
    Announce(PixelWork{kind, fif, FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), FreeImage_GetBPP(dib)});
}

// The decode a header-only read declares; a header that reads nothing declares no work.
PixelWork DeclaredWork(FREE_IMAGE_FORMAT fif, FIBITMAP* header)
{
    if (!header) return PixelWork{PixelWork::Kind::Reading, fif};
    return PixelWork{PixelWork::Kind::Reading, fif, FreeImage_GetWidth(header), FreeImage_GetHeight(header),
                     FreeImage_GetBPP(header)};
}

bool WorkFits(const PixelWork& work) { return PixelsFitBudget(work.Width, work.Height, work.BitsPerPixel); }

// Reads the header of the image at the file's start, for a format that reads headers alone,
// and rewinds; announces the decode it declares. False only when the header was read and
// declares too much, or the file cannot be rewound; a format without header-only reading, or a
// header it cannot read, is left to the full read and to the limits of the process that runs
// it.
bool DeclaredSizeFits(FREE_IMAGE_FORMAT fif, FileReader& file, int flags)
{
    if (!FreeImage_FIFSupportsNoPixels(fif)) {
        // The library reads no JPEG-2000 header alone; our codec does.
        const PixelWork work = DeclaredJpeg2000Work(fif, file).value_or(PixelWork{PixelWork::Kind::Reading, fif});
        if (!WorkFits(work) || file.Seek(0, SEEK_SET) != 0) return false;
        Announce(work);
        return true;
    }
    FIBITMAP* header = FreeImage_LoadFromHandle(fif, CheckedIO(), &file, flags | FIF_LOAD_NOPIXELS);
    const PixelWork work = DeclaredWork(fif, header);
    if (header) FreeImage_Unload(header);
    if (!WorkFits(work) || file.Seek(0, SEEK_SET) != 0) return false;
    Announce(work);
    return true;
}

struct LibraryDocumentCloser {
    void operator()(FIMULTIBITMAP* document) const { FreeImage_CloseMultiBitmap(document, 0); }
};
using HeaderDocument = std::unique_ptr<FIMULTIBITMAP, LibraryDocumentCloser>;

}  // namespace

// A document and, for one opened read-only, the file it reads through the checked reads and
// a second, header-only view of the same bytes (opened on first use) that tells a page's
// declared size before the page is decoded. A page that passed is not checked again while
// the document is open (its declared work is kept): paging back and forth reads each page's
// header once. JPEG-2000 pages the engine decodes itself are lent from here, not from the
// library. (A file
// rewritten in place behind the open document is still bounded by the checked reads and the
// process's limits; one that shrank fails every later page.)
struct DocumentObject {
    FIMULTIBITMAP* Library = nullptr;
    std::unique_ptr<FileReader> File;
    FREE_IMAGE_FORMAT HeaderFormat = ::FIF_UNKNOWN;
    int Flags = 0;
    bool HeadersTried = false;
    std::unique_ptr<FileReader> HeadersFile;  // declared before Headers, so closed after it
    HeaderDocument Headers;
    std::map<int, PixelWork> PagesThatFit;
    std::map<int, FIBITMAP*> OwnPages;  // lent pages the engine decoded, by page number
    TiffDirectories Directories;  // of a TIFF file, as far as its pages were looked at

    // The page's declared work, announced; false when it exceeds the budget.
    bool PageFits(int page)
    {
        auto known = PagesThatFit.find(page);
        if (known == PagesThatFit.end()) {
            const PixelWork work = DeclaredWorkOfPage(page);
            if (!WorkFits(work)) return false;
            known = PagesThatFit.emplace(page, work).first;
        }
        Announce(known->second);
        return true;
    }

private:
    PixelWork DeclaredWorkOfPage(int page)
    {
        if (File && !HeadersTried) {
            HeadersTried = true;
            if (FreeImage_FIFSupportsNoPixels(HeaderFormat)) {
                HeadersFile = std::make_unique<FileReader>(File->AnotherReader());
                Headers.reset(FreeImage_OpenMultiBitmapFromHandle(HeaderFormat, CheckedIO(), HeadersFile.get(),
                                                                  Flags | FIF_LOAD_NOPIXELS));
            }
        }
        if (!Headers) {
            if (!File) return PixelWork{PixelWork::Kind::Reading, HeaderFormat};
            FileReader reader = File->AnotherReader();
            return DeclaredJpeg2000Work(HeaderFormat, reader).value_or(PixelWork{PixelWork::Kind::Reading, HeaderFormat});
        }
        FIBITMAP* header = FreeImage_LockPage(Headers.get(), page);
        const PixelWork work = DeclaredWork(HeaderFormat, header);
        if (header) FreeImage_UnlockPage(Headers.get(), header, FALSE);
        return work;
    }
};

void SetPixelWorkObserver(std::function<void(const PixelWork&)> observer) { PixelWorkObserver() = std::move(observer); }

namespace {

// Reads the JPEG page again as CMYK and keeps its sRGB picture for the screen (ColourProfile.h).
// What this read reports is no part of the page's.
void ReadCmykStandIn(FIBITMAP* page, const FileReader& file, int flags)
{
    if (!PixelsFitBudget(FreeImage_GetWidth(page), FreeImage_GetHeight(page), 32 + 24)) return;
    FileReader again = file.AnotherReader();
    const MessageCapture dropped(nullptr);
    const ScreenCopy cmyk(FreeImage_LoadFromHandle(::FIF_JPEG, CheckedIO(), &again, flags | JPEG_CMYK));
    if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk.get());
}

// A TIFF page's tags the library leaves out: its orientation, and whether it holds inks with a
// profile, which the library reads as RGB without the profile; such a page is read again as
// CMYK for its stand-in (ColourProfile.h), from a second document when it is a document's
// (inDocument: the document's directories found so far).
void NoteTiffPage(FIBITMAP* page, const FileReader& file, int index, int flags, TiffDirectories* inDocument)
{
    const TiffPageTags tags = ReadTiffPageTags(file, index, inDocument);
    NoteOrientation(page, tags.Orientation);
    if (!tags.CmykWithProfile || !PixelsFitBudget(FreeImage_GetWidth(page), FreeImage_GetHeight(page), 32 + 24)) return;
    FileReader again = file.AnotherReader();
    const MessageCapture dropped(nullptr);
    if (!inDocument) {
        const ScreenCopy cmyk(FreeImage_LoadFromHandle(::FIF_TIFF, CheckedIO(), &again, flags | TIFF_CMYK));
        if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk.get());
        return;
    }
    const HeaderDocument document(FreeImage_OpenMultiBitmapFromHandle(::FIF_TIFF, CheckedIO(), &again, flags | TIFF_CMYK));
    if (!document) return;
    FIBITMAP* cmyk = FreeImage_LockPage(document.get(), index);
    if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk);
    if (cmyk) FreeImage_UnlockPage(document.get(), cmyk, FALSE);
}

}  // namespace

// ---- Format table ---------------------------------------------------------------------------

Format FormatFromFileName(const std::string& fileName)
{
    Ready();
    return FreeImage_GetFIFFromFilename(fileName.c_str());
}

Format FileTypeFromContent(const std::string& fileName)
{
    Ready();
    const std::unique_ptr<FileReader> file = OpenForReading(fileName);
    if (!file) return FIF_UNKNOWN;
    return FreeImage_GetFileTypeFromHandle(CheckedIO(), file.get(), 0);
}

bool SupportsReading(Format format) { return Ready(), FreeImage_FIFSupportsReading(Lib(format)) != FALSE; }

std::string ExtensionList(Format format) { return Ready(), Text(FreeImage_GetFIFExtensionList(Lib(format))); }
std::string Description(Format format) { return Ready(), Text(FreeImage_GetFIFDescription(Lib(format))); }

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags, Messages* messages)
{
    const MessageCapture capture(messages);
    auto document = std::make_unique<DocumentObject>();
    if (readOnly && !createNew) {
        if (format == FIF_UNKNOWN || !(document->File = OpenForReading(fileName))) return nullptr;
        document->Library = FreeImage_OpenMultiBitmapFromHandle(Lib(format), CheckedIO(), document->File.get(), flags);
        if (document->Library && !ReadSoundly(*document->File)) {
            FreeImage_CloseMultiBitmap(document->Library, 0);
            return nullptr;
        }
        document->HeaderFormat = Lib(format);
        document->Flags = flags;
    } else {
        // Written documents are ours, not a stranger's file.
        document->Library = FreeImage_OpenMultiBitmap(Lib(format), fileName.c_str(), Flag(createNew), Flag(readOnly),
                                                      Flag(keepCacheInMemory), flags);
    }
    return document->Library ? document.release() : nullptr;
}

void CloseDocument(DocumentHandle document, int flags)
{
    if (!document) return;
    const std::unique_ptr<DocumentObject> owned(document);
    for (const auto& [page, image] : owned->OwnPages) FreeImage_Unload(image);
    FreeImage_CloseMultiBitmap(owned->Library, flags);
    ForgetColourTransforms();
}

int PageCount(DocumentHandle document) { return document ? FreeImage_GetPageCount(document->Library) : 0; }

ImageHandle LockPage(DocumentHandle document, int page, Messages* messages)
{
    Ready();
    // The header-only look is no part of the page's read: what it reports is dropped.
    const bool fits = document && document->PageFits(page);
    const MessageCapture capture(messages);
    if (!fits) return nullptr;
    if (document->OwnPages.count(page) != 0) return nullptr;  // lent already
    if (document->File && page == 0) {
        FileReader reader = document->File->AnotherReader();
        if (FIBITMAP* own = DecodeJpeg2000Page(document->HeaderFormat, reader)) {
            if (!ReadSoundly(reader)) {
                FreeImage_Unload(own);
                return nullptr;
            }
            if (document->HeaderFormat == ::FIF_JP2) NoteJp2Profile(own, reader);
            document->OwnPages.emplace(page, own);
            return Ours(own);
        }
    }
    FIBITMAP* image = FreeImage_LockPage(document->Library, page);
    // A document opened for writing reads its own file through the library.
    if (image && document->File && !ReadSoundly(*document->File)) {
        FreeImage_UnlockPage(document->Library, image, FALSE);
        return nullptr;
    }
    DropStandIn(image);
    if (image && document->File && document->HeaderFormat == ::FIF_TIFF)
        NoteTiffPage(image, *document->File, page, document->Flags, &document->Directories);
    return Ours(image);
}

void UnlockPage(DocumentHandle document, ImageHandle page, bool changed)
{
    if (!document || !page) return;
    DropStandIn(Lib(page));
    for (auto own = document->OwnPages.begin(); own != document->OwnPages.end(); ++own) {
        if (own->second != Lib(page)) continue;
        FreeImage_Unload(own->second);  // read-only: there is nothing to write back
        document->OwnPages.erase(own);
        return;
    }
    FreeImage_UnlockPage(document->Library, Lib(page), Flag(changed));
}

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel)
{
    Ready();
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || !PixelsFitBudget(width, height, bitsPerPixel)) return nullptr;
    return Ours(FreeImage_AllocateT(static_cast<FREE_IMAGE_TYPE>(type), width, height, bitsPerPixel));
}

ImageHandle Load(Format format, const std::string& fileName, int flags, Messages* messages)
{
    Ready();
    if (messages) messages->clear();
    const std::unique_ptr<FileReader> file = OpenForReading(fileName);
    // The header-only look is no part of the image's read: what it reports is dropped.
    if (!file || !DeclaredSizeFits(Lib(format), *file, flags)) return nullptr;
    const MessageCapture capture(messages);
    file->TakeRefused();
    FIBITMAP* image = (flags & FIF_LOAD_NOPIXELS) ? nullptr : DecodeJpeg2000Page(Lib(format), *file);
    if (!image && file->Seek(0, SEEK_SET) == 0) image = FreeImage_LoadFromHandle(Lib(format), CheckedIO(), file.get(), flags);
    if (image && !ReadSoundly(*file)) {
        FreeImage_Unload(image);
        return nullptr;
    }
    DropStandIn(image);
    if (image && Lib(format) == ::FIF_TIFF) NoteTiffPage(image, *file, 0, flags, nullptr);
    if (image && Lib(format) == ::FIF_PNG) NotePngProfile(image, *file);
    if (image && Lib(format) == ::FIF_JP2) NoteJp2Profile(image, *file);
    if (image && Lib(format) == ::FIF_JPEG && WantsCmykStandIn(image)) ReadCmykStandIn(image, *file, flags);
    return Ours(image);
}

void Unload(ImageHandle image)
{
    if (!image) return;
    DropStandIn(Lib(image));
    if (!ReleaseDisplayCopy(Lib(image))) FreeImage_Unload(Lib(image));
}

ImageType TypeOf(ImageHandle image)
{
    return image ? static_cast<ImageType>(FreeImage_GetImageType(Lib(image))) : FIT_UNKNOWN;
}

int BitsPerPixel(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetBPP(Lib(image))) : 0; }
int Width(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetWidth(Lib(image))) : 0; }
int Height(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetHeight(Lib(image))) : 0; }

// ---- Display ---------------------------------------------------------------------------------

DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background)
{
    DisplayPixels out;
    FIBITMAP* dib = Lib(image);
    if (!dib || !FreeImage_HasPixels(dib)) return out;
    if (FIBITMAP* standIn = StandInOf(dib)) dib = standIn;

    AnnounceImageWork(PixelWork::Kind::Converting, dib);
    // Every copy made here is at most 32 bits a pixel, and of the page's size.
    const auto fitCopy = [dib] { BudgetedSize({FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), 4}); };
    if (NeedsConversion(dib)) {
        fitCopy();
        out.FCopy = Ours(ConvertForDisplay(dib));
        dib = Lib(out.FCopy);
        if (!dib || NeedsConversion(dib)) return DisplayPixels();
    }
    // The page's colours and orientation are extras: a page whose copy would exceed the memory
    // budget shows without them rather than not at all.
    const auto copyFits = [&fitCopy] {
        try {
            fitCopy();
            return true;
        } catch (const EOutOfMemory&) {
            return false;
        }
    };
    // The colours as the page's profile means them, before they are blended over the
    // background, which is in the screen's colours already.
    if (CarriesProfile(Lib(image)) && copyFits()) {
        if (FIBITMAP* shown = InSRGB(dib, Lib(image), out.FCopy != nullptr); shown && shown != dib) {
            Unload(std::exchange(out.FCopy, Ours(shown)));
            dib = shown;
        }
    }
    if (HasTransparency(dib)) {
        fitCopy();
        ScreenCopy blended(BlendedOver(dib, background));
        if (!blended) return DisplayPixels();
        Unload(std::exchange(out.FCopy, Ours(blended.release())));
        dib = Lib(out.FCopy);
    }
    if (const int orientation = OrientationOf(Lib(image)); orientation != 1 && copyFits()) {
        if (FIBITMAP* upright = Upright(dib, orientation)) {
            Unload(std::exchange(out.FCopy, Ours(upright)));
            dib = upright;
        }
    }
    out.FConverted = out.FCopy != nullptr;

    const unsigned bpp = FreeImage_GetBPP(dib);
    TBitmapInfoHeader& header = out.FHeader;
    header.biWidth = static_cast<std::int32_t>(FreeImage_GetWidth(dib));
    header.biHeight = static_cast<std::int32_t>(FreeImage_GetHeight(dib));  // positive: bottom-up rows
    header.biBitCount = static_cast<std::uint16_t>(bpp);
    header.biCompression = BI_RGB;
    if (bpp == 16) {
        header.biCompression = BI_BITFIELDS;
        header.redMask = FreeImage_GetRedMask(dib);
        header.greenMask = FreeImage_GetGreenMask(dib);
        header.blueMask = FreeImage_GetBlueMask(dib);
    }
    if (bpp <= 8) {
        const RGBQUAD* palette = FreeImage_GetPalette(dib);
        const unsigned count = palette ? FreeImage_GetColorsUsed(dib) : 0;
        out.FColors.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            out.FColors.push_back(TRGBQuad{palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed, 0});
        header.biClrUsed = count;
    }
    out.FBits = FreeImage_GetBits(dib);
    return out;
}


// ---- Export ----------------------------------------------------------------------------------

namespace {

bool Claims(FREE_IMAGE_FORMAT fif, FIBITMAP* dib)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (!FreeImage_FIFSupportsWriting(fif) || !FreeImage_FIFSupportsExportType(fif, type)) return false;
    return type != ::FIT_BITMAP || FreeImage_FIFSupportsExportBPP(fif, static_cast<int>(FreeImage_GetBPP(dib)));
}

unsigned ReadFrom(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return static_cast<unsigned>(std::fread(buffer, size, count, Stream(handle)));
}

// Writes the image into the file from its start, over anything an earlier try left. Only
// what the library claims is tried: on some of what it does not claim it writes nonsense or
// corrupts its heap.
bool WriteAsIs(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags)
{
    if (!Claims(fif, dib) || !file.Restart()) return false;
    FreeImageIO io{ReadFrom, WriteTo, SeekIn, TellIn};
    return FreeImage_SaveToHandle(fif, dib, &io, static_cast<fi_handle>(file.Stream()), flags) != FALSE;
}

FIBITMAP* ToGrey8(FIBITMAP* dib) { return FreeImage_ConvertToGreyscale(dib); }
FIBITMAP* To8(FIBITMAP* dib) { return FreeImage_ConvertTo8Bits(dib); }
FIBITMAP* To24(FIBITMAP* dib) { return FreeImage_ConvertTo24Bits(dib); }
FIBITMAP* To32(FIBITMAP* dib) { return FreeImage_ConvertTo32Bits(dib); }  // a transparency table becomes alpha
FIBITMAP* OverWhite(FIBITMAP* dib) { return BlendedOver(dib, 0xFFFFFF); }

// A 32-bit bitmap whose fourth bytes are 0 everywhere holds padding, not alpha (most 32-bit
// BMP files); written as it is in a format with alpha it would be wholly transparent.
bool AlphaIsPadding(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP || FreeImage_GetBPP(dib) != 32) return false;
    const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* alpha = FreeImage_GetScanLine(dib, static_cast<int>(y)) + FI_RGBA_ALPHA;
        for (unsigned x = 0; x < width; ++x, alpha += 4)
            if (*alpha != 0) return false;
    }
    return true;
}

bool IsGrey(FIBITMAP* dib)
{
    const FREE_IMAGE_COLOR_TYPE colors = FreeImage_GetColorType(dib);
    return colors == FIC_MINISBLACK || colors == FIC_MINISWHITE;
}

using Conversion = FIBITMAP* (*)(FIBITMAP*);

// Whether the library's writer of the format keeps transparency: alpha, and a palette's
// transparency table at some depth. Measured: the other writers drop the table (BMP, the PNM
// family, XPM) or write the palette's colours without it (JPEG).
bool HoldsTransparency(FREE_IMAGE_FORMAT fif)
{
    return fif == ::FIF_PNG || fif == ::FIF_GIF || fif == ::FIF_TIFF || fif == ::FIF_TARGA;
}

// Whether the writer keeps the transparency table of a palette bitmap of this depth: PNG and
// GIF at every depth (GIF as far as one wholly transparent entry goes), TIFF and TGA at 8 bits.
bool HoldsPaletteAlpha(FREE_IMAGE_FORMAT fif, unsigned bpp)
{
    return fif == ::FIF_PNG || fif == ::FIF_GIF || (bpp == 8 && (fif == ::FIF_TIFF || fif == ::FIF_TARGA));
}

// For a standard bitmap: the depths a format may take instead of its own, nearest first. A
// palette with transparency goes to 32 bits with alpha where the format holds transparency,
// and is flattened over white first where it does not.
std::vector<Conversion> NearerDepths(FIBITMAP* dib, FREE_IMAGE_FORMAT fif)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp <= 8 && HasPaletteAlpha(dib)) {
        if (HoldsTransparency(fif)) return {To32, OverWhite};
        if (bpp == 8) return {OverWhite, To24};
        return {OverWhite, IsGrey(dib) ? ToGrey8 : To8, To24};
    }
    switch (bpp) {
    case 1:
    case 4: return {IsGrey(dib) ? ToGrey8 : To8, To24};
    case 8:
    case 16: return {To24};
    case 32: return {HasVaryingAlpha(dib) ? OverWhite : To24};
    default: return {};
    }
}

bool WriteNearest(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, FileReplacement& file, int flags)
{
    const bool padded = AlphaIsPadding(dib);
    // Transparency the format would drop is flattened instead; the page as it is comes last.
    const bool dropsAlpha = HasPaletteAlpha(dib) && !HoldsPaletteAlpha(fif, FreeImage_GetBPP(dib));
    if (!padded && !dropsAlpha && WriteAsIs(fif, dib, file, flags)) return true;
    // A converted copy is at most 32 bits a pixel.
    if (!PixelsFitBudget(FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), 32)) return false;
    if (padded) {
        const ScreenCopy rgb(To24(dib));
        return rgb && WriteNearest(fif, rgb.get(), file, flags);
    }
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP) {
        const ScreenCopy standard(ConvertForDisplay(dib));
        return standard && FreeImage_GetImageType(standard.get()) == ::FIT_BITMAP &&
               WriteNearest(fif, standard.get(), file, flags);
    }
    for (Conversion convert : NearerDepths(dib, fif)) {
        const ScreenCopy converted(convert(dib));
        if (converted && WriteAsIs(fif, converted.get(), file, flags)) return true;
    }
    return dropsAlpha && WriteAsIs(fif, dib, file, flags);
}

bool HasWritableImage(FIBITMAP* dib, Format format)
{
    return dib && format != FIF_UNKNOWN && FreeImage_HasPixels(dib);
}

}  // namespace

bool WritesAsIs(Format format, ImageHandle image)
{
    Ready();
    return HasWritableImage(Lib(image), format) && Claims(Lib(format), Lib(image));
}

bool Save(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    if (!WritesAsIs(format, image)) return false;
    AnnounceImageWork(PixelWork::Kind::Writing, Lib(image), Lib(format));
    FileReplacement file(fileName);
    return file.IsOpen() && WriteAsIs(Lib(format), Lib(image), file, flags) && file.Commit();
}

bool Export(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    Ready();
    if (!HasWritableImage(Lib(image), format)) return false;
    AnnounceImageWork(PixelWork::Kind::Writing, Lib(image), Lib(format));
    FileReplacement file(fileName);
    return file.IsOpen() && WriteNearest(Lib(format), Lib(image), file, flags) && file.Commit();
}

}  // namespace imagelib
