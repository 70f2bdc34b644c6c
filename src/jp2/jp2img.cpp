#include "jp2img.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec.h"
#include "platform/colour/colour_profile.h"
#include "platform/graphics/pixels.h"
#include "platform/system/sysutils.h"

std::array<std::int32_t, 256> CrToR{}, CbToB{}, CrToG{}, CbToG{};

namespace {

using jp2::ColorFamily;
using jp2::ComponentType;

// Samples of one component as bytes: scaled from 0..mask onto 0..255, the low 8 bits kept.
class ByteScale {
public:
    explicit ByteScale(std::int32_t mask) : FMask(mask)
    {
        // Samples within the range go through a table; the division is then done once per value.
        if (mask != 255 && mask <= 65535) {
            FTable.resize(static_cast<std::size_t>(mask) + 1);
            for (std::int32_t s = 0; s <= mask; ++s)
                FTable[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(MulDiv(s, 255, mask));
        }
    }
    std::uint8_t operator()(std::int32_t s) const
    {
        if (FMask == 255) return static_cast<std::uint8_t>(s);
        if (s >= 0 && static_cast<std::size_t>(s) < FTable.size()) return FTable[static_cast<std::size_t>(s)];
        return static_cast<std::uint8_t>(MulDiv(s, 255, FMask));
    }
    bool Direct() const { return FMask == 255; }
    // count samples into every stride-th byte from to on; sample(i) gives the i-th.
    template <std::size_t stride, class Sample>
    void RowOf(Sample sample, std::size_t count, std::uint8_t* to) const
    {
        if (FMask == 255) {
            for (std::size_t i = 0; i < count; ++i) to[i * stride] = static_cast<std::uint8_t>(sample(i));
            return;
        }
        const std::uint8_t* table = FTable.data();
        const std::size_t size = FTable.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::int32_t v = sample(i);
            const auto s = static_cast<std::uint32_t>(v);  // negative samples fall outside the table
            to[i * stride] = s < size ? table[s] : static_cast<std::uint8_t>(MulDiv(v, 255, FMask));
        }
    }
    template <std::size_t stride>
    void Row(const std::int32_t* from, std::size_t count, std::uint8_t* to) const
    {
        RowOf<stride>([from](std::size_t i) { return from[i]; }, count, to);
    }

private:
    std::int32_t FMask;
    std::vector<std::uint8_t> FTable;
};

// The largest sample of a precision; precisions of 32 bits or more count as 31.
std::int32_t MaskOf(int prec)
{
    if (prec < 1) return 1;
    if (prec > 31) prec = 31;
    return static_cast<std::int32_t>((std::uint32_t{1} << prec) - 1);
}

class CanvasLock {
public:
    explicit CanvasLock(TCanvas& canvas) : FCanvas(canvas) { FCanvas.Lock(); }
    ~CanvasLock() { FCanvas.Unlock(); }
    CanvasLock(const CanvasLock&) = delete;
    CanvasLock& operator=(const CanvasLock&) = delete;

private:
    TCanvas& FCanvas;
};

std::uint8_t Clamp(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Writes one component, enlarged by its sampling steps, into byte `slot` of every pixel; its
// samples are read where they are, a row scaled at a time into `scaled`.
void CopySlot(const jp2::ImageComponent& component, int slot, int bytesPerPixel, std::vector<std::uint8_t>& scaled,
              TJP2Image& bitmap, std::uint32_t W, std::uint32_t H, bool convertYCbCr)
{
    const jp2::ComponentParams& p = component.params;
    const ByteScale scale(MaskOf(p.prec));
    const std::uint32_t hs = p.hstep, vs = p.vstep;
    const std::size_t stride = static_cast<std::size_t>(bytesPerPixel);
    // Samples of a row beyond the image's right edge are never shown.
    const std::size_t n = std::min<std::uint64_t>(p.width, (std::uint64_t{W} + hs - 1) / hs);
    const std::size_t shown = std::min<std::uint64_t>(std::uint64_t{n} * hs, W);
    scaled.resize(n);
    for (std::uint32_t j = 0, y = 0; j < p.height && y < H; ++j) {
        const std::uint32_t rows = std::min(vs, H - y);
        std::uint8_t* first = bitmap.ScanLine(static_cast<int>(y)) + slot;
        const std::int32_t* from = component.samples.get() + std::size_t{j} * p.width;
        if (hs == 1 && stride == 3) {
            scale.Row<3>(from, n, first);
        } else if (hs == 1) {
            scale.Row<1>(from, n, first);
        } else {
            scale.Row<1>(from, n, scaled.data());
            std::uint8_t* p8 = first;
            const std::size_t whole = shown / hs;  // samples repeated in full; the last may be cut
            for (std::size_t col = 0; col < whole; ++col)
                for (std::uint32_t g = 0; g < hs; ++g, p8 += stride) *p8 = scaled[col];
            for (std::size_t g = whole * hs; g < shown; ++g, p8 += stride) *p8 = scaled[whole];
        }
        for (std::uint32_t k = 1; k < rows; ++k) {
            std::uint8_t* to = bitmap.ScanLine(static_cast<int>(y + k)) + slot;
            for (std::size_t xx = 0; xx < shown; ++xx) to[xx * stride] = first[xx * stride];
        }
        if (convertYCbCr)
            for (std::uint32_t k = 0; k < rows; ++k) YCbCrToBGRRow(bitmap.ScanLine(static_cast<int>(y + k)), static_cast<int>(W));
        y += rows;
    }
}

// The low bytes of n samples of each row, side by side.
template <std::size_t bpp, class T>
void DirectRow(const std::array<const T*, bpp>& rows, std::size_t n, std::uint8_t* __restrict out)
{
    const T* __restrict p0 = rows[0];
    if constexpr (bpp == 1) {
        for (std::size_t c = 0; c < n; ++c) out[c] = static_cast<std::uint8_t>(p0[c]);
    } else {
        const T* __restrict p1 = rows[1];
        const T* __restrict p2 = rows[2];
        for (std::size_t c = 0; c < n; ++c, out += 3) {
            out[0] = static_cast<std::uint8_t>(p0[c]);
            out[1] = static_cast<std::uint8_t>(p1[c]);
            out[2] = static_cast<std::uint8_t>(p2[c]);
        }
    }
}

// The planes' samples from the base-th on.
template <std::size_t bpp, class T>
std::array<const T*, bpp> RowsAt(const std::array<const T*, bpp>& planes, std::size_t base)
{
    std::array<const T*, bpp> rows{};
    for (std::size_t i = 0; i < bpp; ++i) rows[i] = planes[i] + base;
    return rows;
}

// Components alike in size, steps and precision handling, as planes of samples.
template <std::size_t bpp>
struct AlikePlanes {
    std::array<const std::int32_t*, bpp> planes{};
    std::array<int, bpp> precs{};
    std::uint32_t width = 0, height = 0;  // samples of each plane
    std::size_t stride = 0;               // samples from one row to the next
    std::uint32_t hstep = 1, vstep = 1;
};

template <std::size_t bpp>
AlikePlanes<bpp> PlanesOf(const jp2::CodecImage& image, const std::array<int, 3>& slots)
{
    AlikePlanes<bpp> a;
    const jp2::ComponentParams& p = image.Component(slots[0]).params;
    a.width = p.width;
    a.height = p.height;
    a.stride = p.width;
    a.hstep = p.hstep;
    a.vstep = p.vstep;
    for (std::size_t i = 0; i < bpp; ++i) {
        const jp2::ImageComponent& c = image.Component(slots[i]);
        a.planes[i] = c.samples.get();
        a.precs[i] = c.params.prec;
    }
    return a;
}

// Rows of the planes' samples as pixels: eight-bit samples need no scaling, their low bytes go
// straight in; others go through each plane's scale.
template <std::size_t bpp>
class PixelRows {
public:
    explicit PixelRows(const std::array<int, bpp>& precs)
    {
        for (std::size_t i = 0; i < bpp; ++i) FScales.emplace_back(MaskOf(precs[i]));
        FDirect = std::all_of(FScales.begin(), FScales.end(), [](const ByteScale& s) { return s.Direct(); });
    }
    // n pixels from rows[i][0..n) into out, bpp bytes each.
    void Make(const std::array<const std::int32_t*, bpp>& rows, std::size_t n, std::uint8_t* out) const
    {
        if (FDirect) DirectRow<bpp>(rows, n, out);
        else
            for (std::size_t i = 0; i < bpp; ++i) FScales[i].template Row<bpp>(rows[i], n, out + i);
    }

private:
    std::vector<ByteScale> FScales;
    bool FDirect = true;
};

// Pixels of bpp bytes each, every one repeated step times, into the first `shown` pixels of out.
template <std::size_t bpp>
void Spread(const std::uint8_t* pixels, std::uint32_t step, std::size_t shown, std::uint8_t* out)
{
    const std::size_t whole = shown / step;  // pixels repeated in full; the last may be cut
    if (step == 2) {
        for (std::size_t c = 0; c < whole; ++c, pixels += bpp, out += 2 * bpp) {
            std::memcpy(out, pixels, bpp);
            std::memcpy(out + bpp, pixels, bpp);
        }
    } else {
        for (std::size_t c = 0; c < whole; ++c, pixels += bpp)
            for (std::uint32_t g = 0; g < step; ++g, out += bpp) std::memcpy(out, pixels, bpp);
    }
    for (std::size_t g = whole * step; g < shown; ++g, out += bpp) std::memcpy(out, pixels, bpp);
}

// The common case of components alike in size and steps, with the result CopySlot gives slot by
// slot on a white bitmap: each pixel row of a group is made once from the components' own
// samples, all slots together, then copied down the group; each byte is written once. The
// planes fill the W × H pixels from (left, top) of the bitmap.
template <std::size_t bpp>
void CopyAlikeSlots(const AlikePlanes<bpp>& a, TJP2Image& bitmap, std::uint32_t left, std::uint32_t top,
                    std::uint32_t W, std::uint32_t H, bool convertYCbCr, std::uint8_t white)
{
    const std::uint32_t hs = a.hstep, vs = a.vstep;
    // Samples of a row beyond the image's right edge are never shown.
    const std::size_t n = std::min<std::uint64_t>(a.width, (std::uint64_t{W} + hs - 1) / hs);
    const std::size_t shown = std::min<std::uint64_t>(std::uint64_t{n} * hs, W);
    const std::size_t offset = std::size_t{left} * bpp;
    const PixelRows<bpp> make(a.precs);
    // Where samples are repeated, a row's pixels are made side by side once, then spread.
    std::vector<std::uint8_t> pixels(hs > 1 ? bpp * n : 0);
    auto line = [&](std::uint32_t y) { return bitmap.ScanLine(static_cast<int>(top + y)) + offset; };
    std::uint32_t y = 0;
    for (std::uint32_t j = 0; j < a.height && y < H; ++j) {
        const std::uint32_t rows = std::min(vs, H - y);
        std::uint8_t* first = line(y);
        const std::size_t base = std::size_t{j} * a.stride;
        std::uint8_t* made = hs > 1 ? pixels.data() : first;
        make.Make(RowsAt(a.planes, base), n, made);
        if (hs > 1) Spread<bpp>(pixels.data(), hs, shown, first);
        // What the samples leave uncovered is white, as a resized bitmap's new area would be.
        std::memset(first + shown * bpp, white, (W - shown) * bpp);
        for (std::uint32_t k = 1; k < rows; ++k) std::memcpy(line(y + k), first, std::size_t{W} * bpp);
        if (convertYCbCr)
            for (std::uint32_t k = 0; k < rows; ++k) YCbCrToBGRRow(line(y + k), static_cast<int>(W));
        y += rows;
    }
    for (; y < H; ++y) std::memset(line(y), white, std::size_t{W} * bpp);
}

// The k-th sample of a packed plane of T.
template <class T>
std::int32_t PackedSample(const std::uint8_t* bytes, std::size_t k)
{
    T value;
    std::memcpy(&value, bytes + k * sizeof(T), sizeof(T));
    return value;
}

template <std::size_t stride, class T>
void PackedRowOf(const ByteScale& scale, const std::uint8_t* bytes, std::size_t n, std::uint8_t* to)
{
    scale.RowOf<stride>([bytes](std::size_t k) { return PackedSample<T>(bytes, k); }, n, to);
}

// n samples of a tile's plane from sample `first` on into every stride-th byte from to on,
// scaled as the whole image's samples are.
template <std::size_t stride>
void PackedRow(const ByteScale& scale, const jp2::TilePlane& plane, std::size_t first, std::size_t n, std::uint8_t* to)
{
    const std::uint8_t* bytes = plane.bytes + first * plane.sampleSize;
    if (plane.sampleSize == 1) {
        if (plane.sgnd) PackedRowOf<stride, std::int8_t>(scale, bytes, n, to);
        else PackedRowOf<stride, std::uint8_t>(scale, bytes, n, to);
    } else if (plane.sampleSize == 2) {
        if (plane.sgnd) PackedRowOf<stride, std::int16_t>(scale, bytes, n, to);
        else PackedRowOf<stride, std::uint16_t>(scale, bytes, n, to);
    } else {
        PackedRowOf<stride, std::int32_t>(scale, bytes, n, to);
    }
}

// A tile's shown planes into its place in the bitmap, with the result CopyAlikeSlots gives for
// the same samples of a whole image: straight from the library's packed samples, each byte
// written once.
template <std::size_t bpp>
void CopyTile(const jp2::TileSamples& tile, const std::array<int, 3>& slots, const std::vector<ByteScale>& scales,
              TJP2Image& bitmap, bool convertYCbCr)
{
    std::array<const jp2::TilePlane*, bpp> planes{};
    bool direct = true;
    for (std::size_t i = 0; i < bpp; ++i) {
        planes[i] = &tile.planes[static_cast<std::size_t>(slots[i])];
        direct = direct && planes[i]->sampleSize == 1 && scales[i].Direct();
    }
    // Eight-bit samples need no scaling, whether signed or not: their bytes go straight in.
    std::array<const std::uint8_t*, bpp> bytes{};
    for (std::size_t i = 0; i < bpp; ++i) bytes[i] = planes[i]->bytes;
    const std::size_t n = tile.width;
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        std::uint8_t* out = bitmap.ScanLine(static_cast<int>(tile.top + y)) + std::size_t{tile.left} * bpp;
        const std::size_t first = std::size_t{y} * n;
        if (direct) DirectRow<bpp>(RowsAt(bytes, first), n, out);
        else
            for (std::size_t i = 0; i < bpp; ++i) PackedRow<bpp>(scales[i], *planes[i], first, n, out + i);
        if (convertYCbCr) YCbCrToBGRRow(out, static_cast<int>(n));
    }
}

bool SlotsAlike(const jp2::CodecImage& image, const std::array<int, 3>& slots, int used)
{
    const jp2::ComponentParams& a = image.Component(slots[0]).params;
    for (int i = 1; i < used; ++i) {
        const jp2::ComponentParams& b = image.Component(slots[static_cast<std::size_t>(i)]).params;
        if (b.width != a.width || b.height != a.height || b.hstep != a.hstep || b.vstep != a.vstep) return false;
    }
    return true;
}

bool HaveSamples(const jp2::CodecImage& image, const std::array<int, 3>& slots, int used)
{
    for (int i = 0; i < used; ++i)
        if (!image.Component(slots[static_cast<std::size_t>(i)]).samples) return false;
    return true;
}

// Shown components that are distinct, alike, unsampled and exactly the picture's size.
bool FitInPlace(const jp2::CodecImage& image, const std::array<int, 3>& slots, int used)
{
    if (!HaveSamples(image, slots, used) || !SlotsAlike(image, slots, used)) return false;
    for (int i = 1; i < used; ++i)
        if (slots[static_cast<std::size_t>(i)] == slots[0]) return false;
    const jp2::ComponentParams& p = image.Component(slots[0]).params;
    return p.hstep == 1 && p.vstep == 1 && p.width == image.Width() && p.height == image.Height() && p.width > 0 &&
           p.height > 0 && p.width <= INT_MAX && p.height <= INT_MAX;
}

// The pixels of shown components fit for it, made in place over the first one's samples, which
// are taken out of the image and returned: stride is at most four bytes a pixel, so row y of
// pixels ends where row y + 1 of samples starts at the latest. Each row of samples is copied
// aside before its pixels overwrite it; the result is what CopyAlikeSlots gives, row padding 0.
template <std::size_t bpp>
jp2::SampleStorage PixelsInPlace(jp2::CodecImage& image, const std::array<int, 3>& slots, std::size_t stride,
                                 bool convertYCbCr)
{
    const AlikePlanes<bpp> a = PlanesOf<bpp>(image, slots);
    jp2::SampleStorage first = image.TakeSamples(slots[0]);
    const std::size_t W = a.width;
    const PixelRows<bpp> make(a.precs);
    std::vector<std::int32_t> aside(W);
    auto* pixels = reinterpret_cast<std::uint8_t*>(first.get());
    for (std::uint32_t y = 0; y < a.height; ++y) {
        std::array<const std::int32_t*, bpp> rows = RowsAt(a.planes, std::size_t{y} * a.stride);
        std::memcpy(aside.data(), rows[0], W * sizeof(std::int32_t));
        rows[0] = aside.data();
        std::uint8_t* out = pixels + std::size_t{y} * stride;
        make.Make(rows, W, out);
        std::memset(out + W * bpp, 0, stride - W * bpp);
        if (convertYCbCr) YCbCrToBGRRow(out, static_cast<int>(W));
    }
    return first;
}

// Gives the bitmap its new pixels in one step, at their final size and depth, unfilled: the
// decode writes every pixel (white where no component reaches), so only the rows' padding is
// set here. Setting the pixel format, the width and the height in turn would convert the old
// picture, then fill the new one white, only for the decode to overwrite it.
void MakeBitmap(TJP2Image& image, std::uint32_t width, std::uint32_t height, int bytesPerPixel)
{
    const TPixelFormat format = bytesPerPixel == 1 ? pf8bit : pf24bit;
    if (width == 0 || height == 0) {
        image.SetPixelFormat(format);
        image.SetSize(static_cast<int>(width), static_cast<int>(height));
        return;
    }
    image.SetHandle(pixels::AllocateUnfilled(static_cast<int>(width), static_cast<int>(height), format).release());
    const std::size_t used = std::size_t{width} * static_cast<std::size_t>(bytesPerPixel);
    const std::size_t padding = image.RowStride() - used;
    if (padding == 0) return;
    for (std::uint32_t y = 0; y < height; ++y) std::memset(image.ScanLine(static_cast<int>(y)) + used, 0, padding);
}

// The byte that shows white in every slot: 255 in 24 bits, the colour-table entry nearest to
// white (the first of equals) in 8 bits.
std::uint8_t WhiteByte(const TJP2Image& image)
{
    const std::vector<TRGBQuad> colors = image.ColorTable();
    if (colors.empty()) return 255;
    std::size_t best = 0;
    int bestDistance = INT_MAX;
    for (std::size_t i = 0; i < colors.size() && i < 256; ++i) {
        const int r = 255 - colors[i].rgbRed, g = 255 - colors[i].rgbGreen, b = 255 - colors[i].rgbBlue;
        const int distance = r * r + g * g + b * b;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// The option text holds the rate with a point and 15 significant digits, as "%.15g" would
// write it in the C locale; printf is not used because the process locale may differ.
std::string RateOptionText(double rate, const std::string& options)
{
    char number[64];
    auto [end, ec] = std::to_chars(number, number + sizeof number, rate, std::chars_format::general, 15);
    std::string text = "rate=";
    if (ec == std::errc()) text.append(number, end);
    return text + " " + options;
}

// The automatic rate: the raw size plus a fixed overhead per component, in proportion to
// the raw size, aiming at 100/225 of it.
float AutomaticRate(std::uint32_t width, std::uint32_t height, int components, bool eightBit)
{
    if (std::uint64_t{width} * height <= 2500) return 1.0f;
    const double r0 = static_cast<double>(100.0f / 225.0f);
    const double bits = eightBit ? 8 : 24;
    const double raw = double(width) * double(height) * std::floor(bits / 8) * components;
    const double overhead = 550.0 + 142.0 * (components - 1);
    return static_cast<float>((raw * r0 + overhead) / raw);
}

class DecimalSeparatorPoint {
public:
    DecimalSeparatorPoint() : FSaved(DecimalSeparator) { DecimalSeparator = '.'; }
    ~DecimalSeparatorPoint() { DecimalSeparator = FSaved; }
    DecimalSeparatorPoint(const DecimalSeparatorPoint&) = delete;
    DecimalSeparatorPoint& operator=(const DecimalSeparatorPoint&) = delete;

private:
    char FSaved;
};

}  // namespace

// ---- TJP2Image ----------------------------------------------------------------------------------

TJP2Image::TJP2Image() { Rate = 0.0f; }

void TJP2Image::SaveToFile(const std::string& fileName) { EncodeJP2File(fileName, *this, "", Rate); }

void TJP2Image::LoadFromStream(TStream& stream)
{
    if (DecodeJP2Stream(stream, *this)) Changed(this);
}

void TJP2Image::SaveToStream(TStream& stream) { EncodeJP2Stream(stream, *this, "jp2", Rate, ""); }

void TJP2Image::RegisterJP2FileFormats()
{
    const TGraphicClass cls = GraphicClassOf<TJP2Image>("TJP2Image");
    TPicture::RegisterFileFormat("jp2", "Jpeg 2000 (Jp2) images", cls);
    TPicture::RegisterFileFormat("jpc", "Jpeg 2000 (Jpc) images", cls);
    TPicture::RegisterFileFormat("pnm", "Pnm images", cls);
    TPicture::RegisterFileFormat("ras", "Ras images", cls);
    TPicture::RegisterFileFormat("mif", "Mif images", cls);
}

void TJP2Image::SetGrayPalette()
{
    SetPixelFormat(pf8bit);
    try {
        TLogPalette grey;
        grey.palVersion = 0x300;
        grey.palPalEntry.resize(256);
        for (int i = 0; i < 256; ++i) {
            auto level = static_cast<std::uint8_t>(i);
            grey.palPalEntry[static_cast<std::size_t>(i)] = TPaletteEntry{level, level, level, PC_NOCOLLAPSE};
        }
        PaletteHandle palette(CreatePalette(grey));
        if (palette) SetPalette(palette.release());
    } catch (const std::exception&) {
        // The bitmap keeps the palette pf8bit gave it.
    }
}

// ---- Decoding -----------------------------------------------------------------------------------

// The components shown in the bitmap's byte slots (blue, green, red; Y, Cb, Cr; or grey), found
// by type, the first of each; the number of slots used, 0 when the family or a component is
// missing. byType gives the first component of a type, or −1.
template <class ByType>
int ShownSlots(ColorFamily family, ByType byType, std::array<int, 3>& slots)
{
    int used = 3;
    switch (family) {
    case ColorFamily::Gray:
        slots = {byType(ComponentType::Gray), -1, -1};
        used = 1;
        break;
    case ColorFamily::Rgb:
        slots = {byType(ComponentType::Blue), byType(ComponentType::Green), byType(ComponentType::Red)};
        break;
    case ColorFamily::YCbCr:
        slots = {byType(ComponentType::Y), byType(ComponentType::Cb), byType(ComponentType::Cr)};
        break;
    case ColorFamily::Other: return 0;
    }
    for (int i = 0; i < used; ++i)
        if (slots[static_cast<std::size_t>(i)] < 0) return 0;
    return used;
}

// The picture's colours converted to sRGB by the profile the file embeds: a colour picture
// pixel by pixel, a grey one through its palette. A profile that cannot be read, or that is of
// another colour space than the picture, leaves the picture as decoded.
void ShowInSRGB(const std::vector<std::uint8_t>& profile, TJP2Image& image)
{
    if (profile.empty() || image.Width() <= 0 || image.Height() <= 0) return;
    const bool grey = image.PixelFormat() == pf8bit;
    if (!grey && image.PixelFormat() != pf24bit) return;
    const auto transform = colour::SRGBTransform::Cached(profile, grey ? colour::Layout::Grey : colour::Layout::Bgr);
    if (!transform || transform->Identity()) return;
    if (grey) {
        TLogPalette shown;
        shown.palVersion = 0x300;
        shown.palPalEntry.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<std::uint8_t>(i);
            std::uint8_t bgr[3];
            transform->Convert(&level, bgr, 1);
            shown.palPalEntry[static_cast<std::size_t>(i)] = TPaletteEntry{bgr[2], bgr[1], bgr[0], PC_NOCOLLAPSE};
        }
        PaletteHandle palette(CreatePalette(shown));
        if (palette) image.SetPalette(palette.release());
        return;
    }
    CanvasLock lock(image.Canvas());
    for (int y = 0; y < image.Height(); ++y)
        transform->Convert(image.ScanLine(y), image.ScanLine(y), static_cast<std::size_t>(image.Width()));
}

// Takes a decoded image tile by tile where its shown components cover the picture sample for
// pixel; the picture is made aside and handed to the graphic once whole, so that a decode that
// fails part way leaves the graphic as it was.
class JP2BitmapSink : public jp2::ImageSink {
public:
    explicit JP2BitmapSink(TJP2Image& target) : FTarget(target) {}

    bool Whole(jp2::CodecImage& image) override
    {
        if (!TakeCodecImage(image, FTarget)) return false;
        ShowInSRGB(image.Profile(), FTarget);
        return true;
    }

    bool Start(const jp2::ImageLayout& layout) override
    {
        auto byType = [&](ComponentType type) {
            const auto at = std::find(layout.types.begin(), layout.types.end(), type);
            return at == layout.types.end() ? -1 : static_cast<int>(at - layout.types.begin());
        };
        FUsed = ShownSlots(layout.family, byType, FSlots);
        if (FUsed == 0 || layout.width > INT_MAX || layout.height > INT_MAX) return false;
        std::vector<ByteScale> scales;
        for (int i = 0; i < FUsed; ++i) {
            const jp2::ComponentParams& p = layout.components[static_cast<std::size_t>(FSlots[static_cast<std::size_t>(i)])];
            if (p.hstep != 1 || p.vstep != 1 || p.width != layout.width || p.height != layout.height) return false;
            scales.emplace_back(MaskOf(p.prec));
        }
        FScales = std::move(scales);
        FConvert = layout.family == ColorFamily::YCbCr;
        if (FConvert) BuildYCbCrTables();
        FStaging = std::make_unique<TJP2Image>();
        MakeBitmap(*FStaging, layout.width, layout.height, FUsed == 1 ? 1 : 3);
        return true;
    }

    bool Tile(const jp2::TileSamples& tile) override
    {
        if (!FStaging || tile.planes.size() <= static_cast<std::size_t>(*std::max_element(FSlots.begin(), FSlots.end())) ||
            std::uint64_t{tile.left} + tile.width > static_cast<std::uint64_t>(FStaging->Width()) ||
            std::uint64_t{tile.top} + tile.height > static_cast<std::uint64_t>(FStaging->Height()))
            return false;
        for (int i = 0; i < FUsed; ++i) {
            const std::uint32_t size = tile.planes[static_cast<std::size_t>(FSlots[static_cast<std::size_t>(i)])].sampleSize;
            if (size != 1 && size != 2 && size != 4) return false;
        }
        if (FUsed == 1) CopyTile<1>(tile, FSlots, FScales, *FStaging, false);
        else CopyTile<3>(tile, FSlots, FScales, *FStaging, FConvert);
        return true;
    }

    bool Finish() override
    {
        if (!FStaging) return false;
        FTarget.SetHandle(FStaging->ReleaseHandle());
        if (FUsed == 1) FTarget.SetGrayPalette();
        FStaging.reset();
        return true;
    }

    void Abandon() override { FStaging.reset(); }

private:
    TJP2Image& FTarget;
    std::unique_ptr<TJP2Image> FStaging;
    std::array<int, 3> FSlots{-1, -1, -1};
    std::vector<ByteScale> FScales;  // one per used slot, made once for every tile
    int FUsed = 0;
    bool FConvert = false;
};

bool CopyCodecImage(const jp2::CodecImage& decoded, TJP2Image& image)
{
    std::array<int, 3> slots{-1, -1, -1};
    const ColorFamily family = decoded.Family();
    const int used = ShownSlots(family, [&](ComponentType type) { return decoded.ComponentByType(type); }, slots);
    if (used == 0 || !HaveSamples(decoded, slots, used)) return false;
    if (family == ColorFamily::YCbCr) BuildYCbCrTables();

    const std::uint32_t W = decoded.Width(), H = decoded.Height();
    if (W > INT_MAX || H > INT_MAX) return false;
    std::uint32_t rows = 0, cols = 0;
    for (int i = 0; i < used; ++i) {
        const jp2::ComponentParams& p = decoded.Component(slots[static_cast<std::size_t>(i)]).params;
        rows = std::max(rows, p.height);
        cols = std::max(cols, p.width);
    }
    // A component larger than the image does not belong to it.
    if (rows > H || cols > W) return false;
    // The samples are read straight from the codec's components. Components unlike in size or
    // steps are shown slot by slot through one row of scaled bytes, had before the bitmap is
    // touched, so that memory we cannot have leaves the graphic as it was.
    const bool alike = SlotsAlike(decoded, slots, used);
    std::vector<std::uint8_t> scaled;
    if (!alike) scaled.reserve(cols);

    const int bytesPerPixel = used == 1 ? 1 : 3;
    MakeBitmap(image, W, H, bytesPerPixel);
    if (used == 1) image.SetGrayPalette();
    const std::uint8_t white = WhiteByte(image);

    CanvasLock lock(image.Canvas());
    if (alike) {
        if (used == 1) CopyAlikeSlots<1>(PlanesOf<1>(decoded, slots), image, 0, 0, W, H, false, white);
        else CopyAlikeSlots<3>(PlanesOf<3>(decoded, slots), image, 0, 0, W, H, family == ColorFamily::YCbCr, white);
        return true;
    }
    // Components of different sizes may each cover a different part of the picture.
    const std::size_t rowBytes = std::size_t{W} * static_cast<std::size_t>(bytesPerPixel);
    for (std::uint32_t y = 0; y < H; ++y) std::memset(image.ScanLine(static_cast<int>(y)), white, rowBytes);
    for (int i = 0; i < used; ++i) {
        const bool convert = family == ColorFamily::YCbCr && i == 2;
        CopySlot(decoded.Component(slots[static_cast<std::size_t>(i)]), i, bytesPerPixel, scaled, image, W, H, convert);
    }
    return true;
}

bool TakeCodecImage(jp2::CodecImage& decoded, TJP2Image& image)
{
    std::array<int, 3> slots{-1, -1, -1};
    const ColorFamily family = decoded.Family();
    const int used = ShownSlots(family, [&](ComponentType type) { return decoded.ComponentByType(type); }, slots);
    if (used == 0 || !FitInPlace(decoded, slots, used)) return CopyCodecImage(decoded, image);
    const TPixelFormat format = used == 1 ? pf8bit : pf24bit;
    const std::uint32_t W = decoded.Width(), H = decoded.Height();
    const std::uint64_t stride = pixels::RowBytes(W, pixels::StorageBits(format));
    const std::uint64_t block = std::uint64_t{W} * H * sizeof(std::int32_t);
    const std::uint64_t bytes = stride * H;
    // Each row of pixels must end before the next row of samples starts: true of 8 and 24 bits
    // whatever the width, checked all the same.
    if (stride > std::uint64_t{W} * sizeof(std::int32_t)) return CopyCodecImage(decoded, image);
    if (family == ColorFamily::YCbCr) BuildYCbCrTables();

    jp2::SampleStorage first = used == 1 ? PixelsInPlace<1>(decoded, slots, stride, false)
                                         : PixelsInPlace<3>(decoded, slots, stride, family == ColorFamily::YCbCr);
    auto* pixels = reinterpret_cast<std::uint8_t*>(first.release());
    pixels::DiscardPages(pixels + bytes, static_cast<std::size_t>(block - bytes));
    PixelBytes storage = PixelBytes::Adopt(pixels, static_cast<std::size_t>(bytes), jp2::FreeSampleBlock);
    image.SetHandle(pixels::AllocateIn(std::move(storage), static_cast<int>(W), static_cast<int>(H), format).release());
    if (used == 1) image.SetGrayPalette();
    return true;
}

bool DecodeJP2Stream(TStream& stream, TJP2Image& image)
{
    std::unique_ptr<jp2::CodecStream> codecStream = jp2::OpenCodecStream(stream, "rb");
    if (!codecStream) return false;
    JP2BitmapSink sink(image);
    return jp2::DecodeImageInto(*codecStream, -1, sink);
}

// ---- Encoding -----------------------------------------------------------------------------------

bool EncodeJP2Stream(TStream& stream, TJP2Image& image, const std::string& formatName, float rate,
                     const std::string& options)
{
    std::unique_ptr<jp2::CodecStream> codecStream = jp2::OpenCodecStream(stream, "wb");
    if (!codecStream) return false;
    const bool grey = image.PixelFormat() == pf8bit;
    const int components = grey ? 1 : 3;
    if (!grey) image.SetPixelFormat(pf24bit);
    const int width = image.Width(), height = image.Height();
    if (width < 0 || height < 0) return false;
    const auto W = static_cast<std::uint32_t>(width), H = static_cast<std::uint32_t>(height);

    jp2::CodecImage encoded;
    jp2::ComponentParams params;
    params.width = W;
    params.height = H;
    params.prec = 8;
    params.sgnd = false;
    for (int c = 0; c < components; ++c)
        if (!encoded.AddComponent(params)) return false;
    if (grey) {
        encoded.SetFamily(ColorFamily::Gray);
        encoded.SetComponentType(0, ComponentType::Gray);
    } else {
        encoded.SetFamily(ColorFamily::Rgb);
        encoded.SetComponentType(0, ComponentType::Red);
        encoded.SetComponentType(1, ComponentType::Green);
        encoded.SetComponentType(2, ComponentType::Blue);
    }

    std::vector<std::unique_ptr<jp2::SampleMatrix>> rows;
    for (int c = 0; c < components; ++c) {
        rows.push_back(jp2::SampleMatrix::Create(1, W));
        if (!rows.back()) return false;
    }
    for (std::uint32_t y = 0; y < H; ++y) {
        const std::uint8_t* b = image.ScanLine(static_cast<int>(y));
        if (grey) {
            std::int32_t* to = rows[0]->Row(0);
            for (std::uint32_t x = 0; x < W; ++x) to[x] = b[x];
        } else {
            std::int32_t* red = rows[0]->Row(0);
            std::int32_t* green = rows[1]->Row(0);
            std::int32_t* blue = rows[2]->Row(0);
            for (std::uint32_t x = 0; x < W; ++x) {
                red[x] = b[3 * std::size_t{x} + 2];
                green[x] = b[3 * std::size_t{x} + 1];
                blue[x] = b[3 * std::size_t{x}];
            }
        }
        for (int c = 0; c < components; ++c)
            if (!encoded.WriteComponent(c, 0, y, W, 1, *rows[static_cast<std::size_t>(c)])) return false;
    }

    const int format = jp2::CodecFormatFromName(formatName.empty() ? "jp2" : formatName);
    if (std::fabs(static_cast<double>(rate)) <= 0.0001) rate = AutomaticRate(W, H, components, grey);

    DecimalSeparatorPoint point;
    const std::string optionText = RateOptionText(static_cast<double>(rate), options);
    return jp2::EncodeImage(encoded, *codecStream, format, optionText);
}

bool EncodeJP2File(const std::string& fileName, TJP2Image& image, const std::string& options, float rate)
{
    TFileStream file(fileName, fmCreate);
    std::string extension = ExtractFileExt(fileName);
    if (!extension.empty()) extension.erase(0, 1);
    return EncodeJP2Stream(file, image, extension, rate, options);
}

// ---- YCbCr ----------------------------------------------------------------------------------------

void BuildYCbCrTables()
{
    const float Kr = 0.299f, Kg = 0.587f, Kb = 0.114f;
    const float cR = static_cast<float>(2.0 - 2.0 * double(Kr));
    const float cRG = static_cast<float>(double(Kr) * double(cR) / double(Kg));
    const float cB = static_cast<float>(2.0 - 2.0 * double(Kb));
    const float cBG = static_cast<float>(double(Kb) * double(cB) / double(Kg));
    // Nearest integer, ties to even (the default rounding mode).
    auto nearest = [](double v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
    for (int n = 0; n < 256; ++n) {
        const double d = n - 128;
        const auto i = static_cast<std::size_t>(n);
        CrToR[i] = nearest(d * cR);
        CbToB[i] = nearest(d * cB);
        CrToG[i] = -nearest(d * cRG);
        CbToG[i] = -nearest(d * cBG);
    }
}

void YCbCrToBGRRow(std::uint8_t* row, int count)
{
    for (int i = 0; i < count; ++i, row += 3) {
        const std::int32_t y = row[0];
        const std::uint8_t cb = row[1], cr = row[2];
        row[0] = Clamp(y + CbToB[cb]);
        row[1] = Clamp(y + CbToG[cb] + CrToG[cr]);
        row[2] = Clamp(y + CrToR[cr]);
    }
}

// ---- Unit start-up ------------------------------------------------------------------------------

void InitializeJP2Codecs() { jp2::InitCodecFormats(); }

void FinalizeJP2Codecs() { jp2::ClearCodecFormats(); }
