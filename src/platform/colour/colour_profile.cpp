#include "colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace colour {

namespace {

// Linear light in the lookup path: 0..1 as 0..2^14, and the matrix's coefficients in 2^12ths,
// so that a sum of three products stays within 32 bits for coefficients up to 8.
constexpr int kLinearBits = 14;
constexpr int kMatrixBits = 12;
constexpr std::int32_t kLinearOne = 1 << kLinearBits;

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

cmsColorSpaceSignature SpaceOf(Layout layout)
{
    switch (layout) {
    case Layout::Grey: return cmsSigGrayData;
    case Layout::Cmyk: return cmsSigCmykData;
    default: return cmsSigRgbData;
    }
}

cmsUInt32Number FormatOf(Layout layout)
{
    switch (layout) {
    case Layout::Grey: return TYPE_GRAY_8;
    case Layout::Bgr: return TYPE_BGR_8;
    case Layout::Bgra: return TYPE_BGRA_8;
    case Layout::Cmyk: return TYPE_CMYK_8;
    }
    return TYPE_BGR_8;
}

std::size_t BytesPerPixel(Layout layout)
{
    switch (layout) {
    case Layout::Grey: return 1;
    case Layout::Bgr: return 3;
    default: return 4;
    }
}

// Input pixels that try a transform: every combination of a few levels in each channel, and
// every level of each channel alone.
std::vector<std::uint8_t> Probes(Layout layout, std::size_t& count)
{
    std::vector<std::uint8_t> levels;
    for (int v = 0; v <= 255; v += 15) levels.push_back(static_cast<std::uint8_t>(v));
    const std::size_t size = BytesPerPixel(layout);
    const std::size_t channels = layout == Layout::Bgra ? 3 : size;
    std::vector<std::uint8_t> pixels;
    std::vector<std::size_t> index(channels, 0);
    for (;;) {
        for (std::size_t c = 0; c < size; ++c) pixels.push_back(c < channels ? levels[index[c]] : 255);
        std::size_t c = 0;
        while (c < channels && ++index[c] == levels.size()) index[c++] = 0;
        if (c == channels) break;
    }
    for (std::size_t c = 0; c < channels; ++c)
        for (int v = 0; v <= 255; ++v)
            for (std::size_t k = 0; k < size; ++k)
                pixels.push_back(k == c ? static_cast<std::uint8_t>(v) : (k < channels ? 0 : 255));
    count = pixels.size() / size;
    return pixels;
}

}  // namespace

// The lookup path of an RGB profile made of three tone curves and a matrix, as are most
// (sRGB, Adobe RGB, ProPhoto and their kind), converted to sRGB, also a matrix-shaper: each
// level to linear light through its curve, the two matrices joined into one, and linear light
// to an sRGB level through the inverse sRGB curve. Channels are in memory order: B, G, R.
struct SRGBTransform::Shaper {
    std::array<std::array<std::int32_t, 256>, 3> In{};
    std::array<std::array<std::int32_t, 3>, 3> Matrix{};
    std::array<std::uint8_t, kLinearOne + 1> Out{};
    // What each level of each input channel adds to the three outputs (in 2^(14 + 12)ths, with
    // the rounding half in channel 0), in lanes B, G, R and a spare: three loads and two
    // additions a pixel instead of nine products.
    alignas(16) std::array<std::array<std::array<std::int32_t, 4>, 256>, 3> Adds{};

    void Prepare()
    {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                for (int o = 0; o < 3; ++o)
                    Adds[c][v][o] = Matrix[o][c] * In[c][v] + (c == 0 ? 1 << (kMatrixBits - 1) : 0);
    }

    void Convert(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t step) const
    {
        const auto* b = Adds[0].data();
        const auto* g = Adds[1].data();
        const auto* r = Adds[2].data();
        const std::uint8_t* out = Out.data();
        const bool alpha = step == 4;
        std::size_t i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(kLinearOne);
        for (; i < count; ++i, from += step, to += step) {
            __m128i sum = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b[from[0]].data())),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(g[from[1]].data())));
            sum = _mm_add_epi32(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(r[from[2]].data())));
            sum = _mm_srai_epi32(sum, kMatrixBits);
            sum = _mm_and_si128(sum, _mm_cmpgt_epi32(sum, zero));
            const __m128i over = _mm_cmpgt_epi32(sum, one);
            sum = _mm_or_si128(_mm_andnot_si128(over, sum), _mm_and_si128(over, one));
            const std::uint8_t a = alpha ? from[3] : 0;
            to[0] = out[_mm_cvtsi128_si32(sum)];
            to[1] = out[_mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 1))];
            to[2] = out[_mm_cvtsi128_si32(_mm_shuffle_epi32(sum, 2))];
            if (alpha) to[3] = a;
        }
#endif
        for (; i < count; ++i, from += step, to += step) {
            const std::uint8_t a = alpha ? from[3] : 0;
            std::uint8_t shown[3];
            for (int o = 0; o < 3; ++o) {
                std::int32_t v = (b[from[0]][o] + g[from[1]][o] + r[from[2]][o]) >> kMatrixBits;
                v = v < 0 ? 0 : (v > kLinearOne ? kLinearOne : v);
                shown[o] = out[v];
            }
            to[0] = shown[0];
            to[1] = shown[1];
            to[2] = shown[2];
            if (alpha) to[3] = a;
        }
    }
};

namespace {

// The three colorants of a matrix-shaper profile as the columns R, G, B of its matrix to XYZ.
bool ColorantMatrix(cmsHPROFILE profile, double (&m)[3][3])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

bool Inverted(const double (&m)[3][3], double (&inverse)[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// The lookup path for an RGB matrix-shaper profile, or null when the profile is not one or
// its numbers are out of reach of the fixed-point arithmetic.
std::unique_ptr<SRGBTransform::Shaper> MakeShaper(cmsHPROFILE in, cmsHPROFILE srgb)
{
    if (!cmsIsMatrixShaper(in) || cmsGetColorSpace(in) != cmsSigRgbData) return nullptr;
    double from[3][3], to[3][3], toInverse[3][3];
    if (!ColorantMatrix(in, from) || !ColorantMatrix(srgb, to) || !Inverted(to, toInverse)) return nullptr;
    auto shaper = std::make_unique<SRGBTransform::Shaper>();
    // Rows and columns in memory order, B G R, where the profile's matrices are R G B.
    for (int o = 0; o < 3; ++o)
        for (int i = 0; i < 3; ++i) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += toInverse[2 - o][k] * from[k][2 - i];
            if (!std::isfinite(sum) || std::fabs(sum) > 7.9) return nullptr;
            shaper->Matrix[o][i] = static_cast<std::int32_t>(std::lround(sum * (1 << kMatrixBits)));
        }
    const cmsTagSignature curves[3] = {cmsSigBlueTRCTag, cmsSigGreenTRCTag, cmsSigRedTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(in, curves[c]));
        if (!curve) return nullptr;
        for (int v = 0; v < 256; ++v) {
            const float linear = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255.0f);
            const float clamped = std::isfinite(linear) ? std::clamp(linear, 0.0f, 1.0f) : 0.0f;
            shaper->In[c][v] = static_cast<std::int32_t>(std::lround(clamped * kLinearOne));
        }
    }
    const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    cmsToneCurve* inverse = srgbCurve ? cmsReverseToneCurve(srgbCurve) : nullptr;
    if (!inverse) return nullptr;
    for (std::int32_t v = 0; v <= kLinearOne; ++v) {
        const float level = cmsEvalToneCurveFloat(inverse, static_cast<float>(v) / kLinearOne) * 255.0f;
        shaper->Out[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(std::lround(std::clamp(level, 0.0f, 255.0f)));
    }
    cmsFreeToneCurve(inverse);
    shaper->Prepare();
    return shaper;
}

}  // namespace

SRGBTransform::~SRGBTransform()
{
    if (FTransform) cmsDeleteTransform(FTransform);
}

std::shared_ptr<const SRGBTransform> SRGBTransform::Make(std::span<const std::uint8_t> bytes, Layout layout)
{
    if (bytes.empty() || bytes.size() > MaxProfileBytes) return nullptr;
    const Profile in(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!in || cmsGetColorSpace(in.get()) != SpaceOf(layout)) return nullptr;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    const Layout output = layout == Layout::Bgra ? Layout::Bgra : Layout::Bgr;
    // A CMYK table is precalculated on a finer grid: the coarse one strays by several levels.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (layout == Layout::Bgra ? cmsFLAGS_COPY_ALPHA : 0) |
                                  (layout == Layout::Cmyk ? cmsFLAGS_HIGHRESPRECALC : 0);
    Transform exact(cmsCreateTransform(in.get(), FormatOf(layout), srgb.get(), FormatOf(output), INTENT_PERCEPTUAL, flags));
    if (!exact) return nullptr;

    std::shared_ptr<SRGBTransform> made(new SRGBTransform);
    made->FInput = layout;
    std::size_t count = 0;
    const std::vector<std::uint8_t> probes = Probes(layout, count);
    std::vector<std::uint8_t> expected(count * BytesPerPixel(output));
    cmsDoTransform(exact.get(), probes.data(), expected.data(), static_cast<cmsUInt32Number>(count));

    if (layout == Layout::Grey) {
        // Worked out at 16 bits, since Little CMS's 8-bit grey path rounds twice.
        const Transform wide(cmsCreateTransform(in.get(), TYPE_GRAY_16, srgb.get(), TYPE_BGR_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
        if (!wide) return nullptr;
        std::array<std::uint16_t, 256> levels;
        std::array<std::uint16_t, 256 * 3> shown;
        for (int v = 0; v < 256; ++v) levels[v] = static_cast<std::uint16_t>(v * 257);
        cmsDoTransform(wide.get(), levels.data(), shown.data(), 256);
        made->FGreyTable = std::make_unique<std::uint8_t[]>(256 * 3);
        for (std::size_t i = 0; i < shown.size(); ++i)
            made->FGreyTable[i] = static_cast<std::uint8_t>((shown[i] + 128) / 257);
    } else if (layout == Layout::Bgr || layout == Layout::Bgra) {
        // The lookup path stands in for Little CMS only where it agrees with it to a level.
        if (auto shaper = MakeShaper(in.get(), srgb.get())) {
            std::vector<std::uint8_t> fast(expected.size());
            shaper->Convert(probes.data(), fast.data(), count, BytesPerPixel(layout));
            bool close = true;
            for (std::size_t i = 0; i < fast.size() && close; ++i) close = std::abs(int{fast[i]} - int{expected[i]}) <= 1;
            if (close) made->FShaper = std::move(shaper);
        }
    }
    if (layout == Layout::Cmyk) {
        // Written at 16 bits and rounded: Little CMS's 8-bit path from inks strays by several
        // levels where the profile's table bends.
        Transform wide(cmsCreateTransform(in.get(), TYPE_CMYK_8, srgb.get(), TYPE_BGR_16, INTENT_PERCEPTUAL, flags));
        if (!wide) return nullptr;
        made->FTransform = wide.release();
        made->FWideOutput = true;
    } else if (!made->FShaper && !made->FGreyTable) {
        made->FTransform = exact.release();
    }
    made->FIdentity = layout != Layout::Cmyk && std::equal(probes.begin(), probes.end(), expected.begin()) &&
                      layout != Layout::Grey;
    if (layout == Layout::Grey) {
        bool neutral = true;
        for (int v = 0; v < 256 && neutral; ++v)
            neutral = made->FGreyTable[3 * v] == v && made->FGreyTable[3 * v + 1] == v && made->FGreyTable[3 * v + 2] == v;
        made->FIdentity = neutral;
    }
    return made;
}

void SRGBTransform::Convert(const std::uint8_t* from, std::uint8_t* to, std::size_t count) const
{
    if (FShaper) {
        FShaper->Convert(from, to, count, BytesPerPixel(FInput));
    } else if (FGreyTable) {
        // Backwards, so that a row converted in place is read before it is written over.
        for (std::size_t i = count; i-- > 0;) std::memcpy(to + 3 * i, FGreyTable.get() + 3 * std::size_t{from[i]}, 3);
    } else if (FTransform && FWideOutput) {
        constexpr std::size_t kChunk = 4096;
        std::vector<std::uint16_t> wide(kChunk * 3);
        const std::size_t in = BytesPerPixel(FInput);
        for (std::size_t done = 0; done < count; done += kChunk) {
            const std::size_t n = std::min(kChunk, count - done);
            cmsDoTransform(FTransform, from + done * in, wide.data(), static_cast<cmsUInt32Number>(n));
            std::uint8_t* out = to + done * 3;
            for (std::size_t i = 0; i < n * 3; ++i) out[i] = static_cast<std::uint8_t>((wide[i] + 128) / 257);
        }
    } else if (FTransform) {
        // Little CMS takes at most 2^32 - 1 pixels a call.
        const std::size_t in = BytesPerPixel(FInput), out = BytesPerPixel(Output());
        constexpr std::size_t kChunk = 1u << 20;
        for (std::size_t done = 0; done < count; done += kChunk)
            cmsDoTransform(FTransform, from + done * in, to + done * out,
                           static_cast<cmsUInt32Number>(std::min(kChunk, count - done)));
    }
}

// ---- The cache ----------------------------------------------------------------------------------

namespace {

struct CachedTransform {
    std::vector<std::uint8_t> Profile;
    Layout Input;
    std::shared_ptr<const SRGBTransform> Transform;  // null: the profile gives none
};

// A document's pages share one or two profiles; a few more cover paging between documents.
constexpr std::size_t kCachedTransforms = 8;

std::mutex& CacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<CachedTransform>& Cache()
{
    static std::vector<CachedTransform> cache;
    return cache;
}

}  // namespace

std::shared_ptr<const SRGBTransform> SRGBTransform::Cached(std::span<const std::uint8_t> profile, Layout layout)
{
    if (profile.empty() || profile.size() > MaxProfileBytes) return nullptr;
    {
        const std::lock_guard lock(CacheMutex());
        for (const CachedTransform& kept : Cache())
            if (kept.Input == layout && std::equal(kept.Profile.begin(), kept.Profile.end(), profile.begin(), profile.end()))
                return kept.Transform;
    }
    std::shared_ptr<const SRGBTransform> made = Make(profile, layout);
    const std::lock_guard lock(CacheMutex());
    std::vector<CachedTransform>& cache = Cache();
    if (cache.size() >= kCachedTransforms) cache.erase(cache.begin());
    cache.push_back(CachedTransform{std::vector<std::uint8_t>(profile.begin(), profile.end()), layout, made});
    return made;
}

void SRGBTransform::ForgetCached()
{
    const std::lock_guard lock(CacheMutex());
    Cache().clear();
}

}  // namespace colour
