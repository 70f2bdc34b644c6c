#include "ScreenConversion.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Dib.h"

namespace imagelib {

namespace {

bool IsDirectDepth(unsigned bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Floating-point data up to this is display-referred: 0..1, with the overshoot that filters
// and resampling leave. Data reaching beyond it is high-dynamic-range.
constexpr float kDisplayReferredLimit = 2.0f;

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
Dib AllocateLike(FIBITMAP* dib, int bpp)
{
    Dib out(FreeImage_Allocate(static_cast<int>(FreeImage_GetWidth(dib)), static_cast<int>(FreeImage_GetHeight(dib)),
                               bpp));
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
    Dib out = AllocateLike(dib, static_cast<int>(channels * 8));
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
    Dib out = AllocateLike(dib, 8);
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
    const Dib rgb(FreeImage_ConvertToRGBF(dib));
    return rgb ? FreeImage_ToneMapping(rgb.get(), FITMO_DRAGO03, 0, 0) : nullptr;
}

}  // namespace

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

bool HasPaletteAlpha(FIBITMAP* dib)
{
    if (FreeImage_GetImageType(dib) != ::FIT_BITMAP || FreeImage_GetBPP(dib) > 8 || !FreeImage_IsTransparent(dib))
        return false;
    const BYTE* alpha = FreeImage_GetTransparencyTable(dib);
    const unsigned count = alpha ? std::min(FreeImage_GetTransparencyCount(dib), 256u) : 0;
    return std::any_of(alpha, alpha + count, [](BYTE a) { return a != 255; });
}

namespace {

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
    Dib out = AllocateLike(dib, 24);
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
    Dib out = AllocateLike(dib, 24);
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

}  // namespace

bool HasTransparency(FIBITMAP* dib) { return HasVaryingAlpha(dib) || HasPaletteAlpha(dib); }

FIBITMAP* BlendedOver(FIBITMAP* dib, std::uint32_t background)
{
    return FreeImage_GetBPP(dib) <= 8 ? PaletteBlendedOver(dib, background) : AlphaBlendedOver(dib, background);
}

bool NeedsConversion(FIBITMAP* dib)
{
    return FreeImage_GetImageType(dib) != ::FIT_BITMAP || !IsDirectDepth(FreeImage_GetBPP(dib));
}

}  // namespace imagelib
