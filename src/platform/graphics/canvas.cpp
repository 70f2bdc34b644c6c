/*
 * raster::Blit copies a rectangle of a source bitmap onto a canvas's surface. It scales by nearest
 * samples, or by box averages for smooth shrinks, and applies ternary raster operations, masks or
 * per-pixel alpha. A Span describes one axis: dest and source lengths, mirroring, and the dest
 * offsets that remain after clipping to the target. A Translator turns source pixels into values
 * of the target's format. Blit tries cheaper paths first (the smooth shrink with its own fast
 * path, whole-row copies, and nearest copies into 32 bits), then the general per-pixel loop, and
 * each path ends with Changed on the surface.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "raster.h"

namespace raster {

namespace {

// The listed codes are common operations computed directly. Any other code falls through to the
// general evaluation below.
std::uint32_t ApplyRop(std::uint8_t code, std::uint32_t p, std::uint32_t s, std::uint32_t d)
{
    switch (code) {
    case 0x00: return 0;
    case 0x11: return ~(s | d);
    case 0x33: return ~s;
    case 0x44: return s & ~d;
    case 0x55: return ~d;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xAA: return d;
    case 0xBB: return ~s | d;
    case 0xCC: return s;
    case 0xEE: return s | d;
    case 0xF0: return p;
    case 0xFF: return ~0u;
    default: break;
    }
    // Any other ternary operation: bit (P*4 + S*2 + D) of the code is the result.
    std::uint32_t result = 0;
    // Example: 0xCC has bits 2, 3, 6 and 7 set, exactly the terms whose S bit (term & 2) is one,
    // so the union of those minterms reduces to s.
    for (int term = 0; term < 8; ++term)
        if ((code >> term) & 1)
            result |= ((term & 4) ? p : ~p) & ((term & 2) ? s : ~s) & ((term & 1) ? d : ~d);
    return result;
}

std::uint32_t ValueMask(int bits)
{
    // Masks a raster-operation result to the bits a pixel of that depth holds. 32 bits keep all of
    // them.
    switch (bits) {
    case 1: return 1;
    case 8: return 0xFF;
    case 24: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

// Maps dest offset i (0..destLength-1) to the source offset whose pixel centre it samples.
int Sample(std::int64_t i, std::int64_t destLength, std::int64_t sourceLength)
{
    // The product is taken in 128 bits so large coordinates cannot overflow. Example: 2 dest
    // pixels over 4 source pixels sample offsets (1 * 4) / 4 = 1 and (3 * 4) / 4 = 3.
    __int128 n = static_cast<__int128>(2 * i + 1) * sourceLength;
    return static_cast<int>(n / (2 * destLength));
}

// Translates source pixels into values of the destination's format.
class Translator {
public:
    Translator(const BitmapObject& source, const BitmapObject& dest, const TCanvas& canvas, const BlitOptions& options)
        : FSource(source), FDest(dest), FOptions(options), FCache(dest.Colors)
    {
        // Two 8-bit bitmaps with equal tables can exchange raw indices without a colour lookup.
        FSameTable = source.Bits == 8 && dest.Bits == 8 && source.Colors == dest.Colors;
        if (source.Bits == 1) {
            // A missing table entry falls back to black for 0 and white for 1. Without
            // MonoFromTable, 0 takes the text colour and 1 the background colour.
            if (options.MonoFromTable) {
                for (std::size_t i = 0; i < 2; ++i)
                    FMono[i] = i < source.Colors.size() ? pixels::RgbOfQuad(source.Colors[i]) : (i ? 0xFFFFFFu : 0u);
            } else {
                FMono[0] = pixels::RgbValue(canvas.TextColor);
                FMono[1] = pixels::RgbValue(canvas.BackgroundColor);
            }
        }
    }

    std::uint32_t Rgb(int x, int y) const
    {
        if (FSource.Bits == 1) return FMono[pixels::RawPixel(FSource, x, y)];
        return pixels::RgbPixel(FSource, x, y);
    }

    std::uint32_t FromRgb(std::uint32_t rgb)
    {
        // Indexed targets get the nearest table entry, memoised in FCache.
        if (FDest.Bits <= 8) return static_cast<std::uint32_t>(FCache.Index(rgb));
        return rgb;
    }

    std::uint32_t Value(int x, int y)
    {
        switch (FDest.Bits) {
        case 1:
            if (FSource.Bits == 1) return pixels::RawPixel(FSource, x, y);
            // For a 1-bit target from a colour source, pixels equal to SourceBackground become 1
            // and all others 0.
            return pixels::RgbPixel(FSource, x, y) == FOptions.SourceBackground ? 1u : 0u;
        case 8:
            if (FSameTable) return pixels::RawPixel(FSource, x, y);
            return FromRgb(Rgb(x, y));
        case 24: return Rgb(x, y);
        // A 32-bit target copies 32-bit sources raw, fourth byte included. Other sources give
        // their RGB value.
        default: return FSource.Bits == 32 ? pixels::RawPixel(FSource, x, y) : Rgb(x, y);
        }
    }

    // The colour a 1-bit source's bit value stands for.
    std::uint32_t Mono(int bit) const { return FMono[bit & 1]; }

    bool SameFormat() const
    {
        // True only when source and target store values the same way: equal depths of at least 8
        // bits, with equal tables for 8 bits.
        return FSource.Bits == FDest.Bits && FSource.Bits >= 8 && (FSource.Bits > 8 || FSameTable);
    }

private:
    const BitmapObject& FSource;
    const BitmapObject& FDest;
    const BlitOptions& FOptions;
    pixels::NearestCache FCache;
    bool FSameTable = false;
    std::uint32_t FMono[2] = {0, 0xFFFFFF};
};

// Per channel, over is weighted by alpha and rounded. Example: over 255 and under 0 at alpha 128
// gives (32640 + 127) / 255 = 128.
std::uint32_t Blend(std::uint32_t over, std::uint32_t under, std::uint32_t alpha)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        std::uint32_t o = (over >> shift) & 0xFF, u = (under >> shift) & 0xFF;
        result |= ((o * alpha + u * (255 - alpha) + 127) / 255) << shift;
    }
    return result;
}

bool MaskKeeps(const BitmapObject* mask, int x, int y)
{
    // A pixel outside the mask keeps nothing. Inside it, a set bit or a white pixel means the
    // destination stays as it is.
    if (!mask || x < 0 || y < 0 || x >= mask->Width || y >= mask->Height) return false;
    if (mask->Bits == 1) return pixels::RawPixel(*mask, x, y) != 0;
    return pixels::RgbPixel(*mask, x, y) == 0xFFFFFF;
}

struct Span {
    std::int64_t DestStart, DestLength, SourceStart, SourceLength;
    bool Mirror;
    std::int64_t Begin, End;  // clipped dest offsets
};

// Example: dest 10 to 0 against source 0 to 5 gives Mirror true, DestStart 0, DestLength 10 and
// SourceLength 5, and with destLimit 8, End is 8.
Span MakeSpan(int d1, int d2, int s1, int s2, int destLimit)
{
    Span span;
    std::int64_t dl = static_cast<std::int64_t>(d2) - d1, sl = static_cast<std::int64_t>(s2) - s1;
    span.Mirror = (dl < 0) != (sl < 0);
    span.DestStart = std::min(d1, d2);
    span.DestLength = dl < 0 ? -dl : dl;
    span.SourceStart = std::min(s1, s2);
    span.SourceLength = sl < 0 ? -sl : sl;
    // Begin and End clip the dest offsets to [0, destLimit) of the target, and they can leave
    // Begin >= End.
    span.Begin = std::max<std::int64_t>(0, -span.DestStart);
    span.End = std::min<std::int64_t>(span.DestLength, destLimit - span.DestStart);
    return span;
}

int SourceAt(const Span& span, std::int64_t i)
{
    std::int64_t j = Sample(i, span.DestLength, span.SourceLength);
    // A mirrored axis reads the same samples from the opposite end.
    if (span.Mirror) j = span.SourceLength - 1 - j;
    return static_cast<int>(span.SourceStart + j);
}

// At most this many source rows and columns are averaged into one pixel; steeper shrinks
// sample the box evenly, so the work stays bounded by the target's size.
constexpr std::int64_t MaxBoxSamples = 16;

std::int64_t BoxStep(std::int64_t from, std::int64_t to)
{
    // Example: a box of 40 source pixels steps by (40 + 15) / 16 = 3 and takes 14 samples.
    return std::max<std::int64_t>(1, (to - from + MaxBoxSamples - 1) / MaxBoxSamples);
}

// The source pixels [a, b) that dest offset i averages along one axis.
void ShrinkRange(const Span& s, std::int64_t i, std::int64_t& a, std::int64_t& b)
{
    // When shrinking, dest offset i covers [i * S / D, (i + 1) * S / D). For example, with S 10
    // and D 4 the boxes are 0 to 2, 2 to 5, 5 to 7 and 7 to 10. An axis that is not shrinking
    // takes its single nearest sample.
    if (s.DestLength < s.SourceLength) {
        a = s.SourceStart + static_cast<std::int64_t>(static_cast<__int128>(i) * s.SourceLength / s.DestLength);
        b = s.SourceStart + static_cast<std::int64_t>(static_cast<__int128>(i + 1) * s.SourceLength / s.DestLength);
    } else {
        a = s.SourceStart + Sample(i, s.DestLength, s.SourceLength);
        b = a + 1;
    }
}

// The source boxes of a shrink: per dest column the source columns [X0, X1), and per dest
// row the source rows, both clipped to the source.
struct ShrinkBoxes {
    ShrinkBoxes(const Span& sx, const Span& sy, int width, int height) : FRows(sy), FHeight(height)
    {
        const std::size_t columns = static_cast<std::size_t>(sx.End - sx.Begin);
        X0.resize(columns);
        X1.resize(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            ShrinkRange(sx, sx.Begin + static_cast<std::int64_t>(c), X0[c], X1[c]);
            // Boxes can reach outside the source when the source rectangle does, so they are
            // clipped, and a column may end up with an empty box.
            X0[c] = std::max<std::int64_t>(X0[c], 0);
            X1[c] = std::min<std::int64_t>(X1[c], width);
        }
    }
    std::size_t Columns() const { return X0.size(); }
    // The source rows [y0, y1) of dest row i; false when none lie inside the source.
    bool Rows(std::int64_t i, std::int64_t& y0, std::int64_t& y1) const
    {
        // Recomputed per row and not stored, because only the row being filled is needed.
        ShrinkRange(FRows, i, y0, y1);
        y0 = std::max<std::int64_t>(y0, 0);
        y1 = std::min<std::int64_t>(y1, FHeight);
        return y0 < y1;
    }
    std::vector<std::int64_t> X0, X1;

private:
    const Span& FRows;
    std::int64_t FHeight;
};

// Set bits of each byte value (a table: the portable popcount is a library call per byte).
constexpr std::array<std::uint8_t, 256> kBitsSet = [] {
    std::array<std::uint8_t, 256> bits{};
    // Counts a byte's bits by shifting it down to zero.
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned b = v; b; b >>= 1) bits[v] = static_cast<std::uint8_t>(bits[v] + (b & 1));
    return bits;
}();

// Ones counted from the start of a 1-bit row (most significant bit first), ready for any
// bit position: prefix[k] holds the ones of the row's first k bytes.
class RowOnes {
public:
    explicit RowOnes(std::size_t rowBytes) : FPrefix(rowBytes + 1) {}
    void Load(const std::uint8_t* row)
    {
        FRow = row;
        // prefix[0] stays 0 from construction, and each later entry adds one byte's count.
        for (std::size_t k = 0; k + 1 < FPrefix.size(); ++k)
            FPrefix[k + 1] = FPrefix[k] + kBitsSet[row[k]];
    }
    // Ones among bits [0, x); x is at most the row's width.
    std::uint64_t Before(std::int64_t x) const
    {
        // Example: x 11 takes the ones of byte 0 plus the top 3 bits of byte 1 (row[1] >> 5).
        const auto byte = static_cast<std::size_t>(x >> 3);
        const unsigned bits = static_cast<unsigned>(x & 7);
        std::uint64_t ones = FPrefix[byte];
        if (bits) ones += kBitsSet[FRow[byte] >> (8 - bits)];
        return ones;
    }

private:
    const std::uint8_t* FRow = nullptr;
    std::vector<std::uint32_t> FPrefix;
};

// Rounds sum / count half up, as the general path does, by multiplication where that is exact:
// with m = ceil(2^32 / 2n), floor((2 sum + n) * m / 2^32) is the quotient while
// (2 sum + n) * 2n < 2^32, which holds for channel sums of n samples when n <= 2048.
class Averager {
public:
    std::uint8_t operator()(std::uint64_t sum, std::uint64_t n)
    {
        // Counts above 2048 fall back to the exact division.
        if (n > kMaxTabled) return static_cast<std::uint8_t>((2 * sum + n) / (2 * n));
        std::uint64_t& m = FMultiplier[n];
        // Computed on first use for each count. Example: n 3 gives m = ceil(2^32 / 6), and a sum
        // of 5 gives ((10 + 3) * m) >> 32 = 2, the rounded value of 5 / 3.
        if (m == 0) m = ((std::uint64_t{1} << 32) + 2 * n - 1) / (2 * n);
        return static_cast<std::uint8_t>(((2 * sum + n) * m) >> 32);
    }

private:
    static constexpr std::uint64_t kMaxTabled = 2048;
    std::vector<std::uint64_t> FMultiplier = std::vector<std::uint64_t>(kMaxTabled + 1);
};

// The plain opaque shrink of the common source formats into a colour target: the same
// averages over the same samples as the general path below, read straight from the rows
// (a 1-bit row counts all its bits, which costs less than sampling them). Answers false for
// the cases it does not take.
bool FastSmoothShrink(BitmapObject& dst, const BitmapObject& src, const Span& sx, const Span& sy,
                      const Translator& tr)
{
    // Only targets of 24 or 32 bits, which take the averages as plain bytes, and the listed source
    // depths.
    if (dst.Bits < 24 || (src.Bits != 1 && src.Bits != 8 && src.Bits != 24 && src.Bits != 32)) return false;
    const ShrinkBoxes boxes(sx, sy, src.Width, src.Height);
    const std::size_t columns = boxes.Columns();
    const std::vector<std::int64_t>& x0 = boxes.X0;
    const std::vector<std::int64_t>& x1 = boxes.X1;
    std::vector<std::int64_t> xStep(columns);
    // The column step is computed once per column here, while the general path recomputes it for
    // every row.
    for (std::size_t c = 0; c < columns; ++c) xStep[c] = BoxStep(x0[c], x1[c]);
    std::uint32_t table[256] = {};
    if (src.Bits == 8)
        for (std::size_t k = 0; k < 256 && k < src.Colors.size(); ++k) table[k] = pixels::RgbOfQuad(src.Colors[k]);
    // The two colours a 1-bit source's bits stand for, used to turn counts of ones back into
    // colour sums.
    const std::uint32_t zero = tr.Mono(0), one = tr.Mono(1);
    const std::size_t step = static_cast<std::size_t>(src.Bits / 8);
    const std::size_t dstStep = static_cast<std::size_t>(dst.Bits / 8);
    // The prefix table is sized only for a 1-bit source, and stays unused otherwise.
    RowOnes ones(src.Bits == 1 ? (static_cast<std::size_t>(src.Width) + 7) / 8 : 0);
    Averager average;

    // Per column: red, green and blue sums, and the samples taken (for a 1-bit source: the
    // pixels, and the ones among them in the blue sum).
    std::vector<std::uint64_t> sums(columns * 4);
    for (std::int64_t i = sy.Begin; i < sy.End; ++i) {
        std::int64_t y0 = 0, y1 = 0;
        if (!boxes.Rows(i, y0, y1)) continue;
        std::fill(sums.begin(), sums.end(), 0);
        const std::int64_t yStep = BoxStep(y0, y1);
        for (std::int64_t y = y0; y < y1; y += yStep) {
            const std::uint8_t* row = src.Row(static_cast<int>(y));
            std::uint64_t* s = sums.data();
            if (src.Bits == 1) {
                ones.Load(row);
                for (std::size_t c = 0; c < columns; ++c, s += 4) {
                    if (x0[c] >= x1[c]) continue;
                    // The ones in [x0, x1) of this row, taken as the difference of two prefix
                    // counts.
                    s[2] += ones.Before(x1[c]) - ones.Before(x0[c]);
                    s[3] += static_cast<std::uint64_t>(x1[c] - x0[c]);
                }
                continue;
            }
            for (std::size_t c = 0; c < columns; ++c, s += 4) {
                const std::int64_t a = x0[c], b = x1[c], every = xStep[c];
                std::uint64_t r = 0, g = 0, bl = 0, n = 0;
                if (src.Bits == 8) {
                    for (std::int64_t x = a; x < b; x += every, ++n) {
                        const std::uint32_t rgb = table[row[x]];
                        r += (rgb >> 16) & 0xFF;
                        g += (rgb >> 8) & 0xFF;
                        bl += rgb & 0xFF;
                    }
                } else {
                    for (std::int64_t x = a; x < b; x += every, ++n) {
                        const std::uint8_t* p = row + static_cast<std::size_t>(x) * step;
                        bl += p[0];
                        g += p[1];
                        r += p[2];
                    }
                }
                s[0] += r;
                s[1] += g;
                s[2] += bl;
                s[3] += n;
            }
        }
        std::uint8_t* out = dst.Row(static_cast<int>(sy.DestStart + i)) +
                            static_cast<std::size_t>(sx.DestStart + sx.Begin) * dstStep;
        const std::uint64_t* s = sums.data();
        for (std::size_t c = 0; c < columns; ++c, s += 4, out += dstStep) {
            const std::uint64_t n = s[3];
            // A column whose box lies outside the source is left untouched in the target.
            if (n == 0) continue;
            std::uint64_t red = s[0], green = s[1], blue = s[2];
            // Each channel sum is rebuilt from the counts: clear pixels contribute the colour of
            // bit 0 and set ones the colour of bit 1.
            if (src.Bits == 1) {
                const std::uint64_t set = s[2], clear = n - set;
                red = ((zero >> 16) & 0xFF) * clear + ((one >> 16) & 0xFF) * set;
                green = ((zero >> 8) & 0xFF) * clear + ((one >> 8) & 0xFF) * set;
                blue = (zero & 0xFF) * clear + (one & 0xFF) * set;
            }
            out[0] = average(blue, n);
            out[1] = average(green, n);
            out[2] = average(red, n);
            // The fourth byte of a 32-bit target is zeroed, matching the general path's value for
            // a colour written there.
            if (dstStep == 4) out[3] = 0;
        }
    }
    return true;
}

void SmoothShrink(BitmapObject& dst, const BitmapObject& src, const Span& sx, const Span& sy, Translator& tr,
                  const BlitOptions& options)
{
    // The fast path has no alpha weighting, so alpha sources always use the general loop below.
    if (!options.Alpha && FastSmoothShrink(dst, src, sx, sy, tr)) return;
    const ShrinkBoxes boxes(sx, sy, src.Width, src.Height);
    const std::size_t columns = boxes.Columns();
    const std::vector<std::int64_t>& x0 = boxes.X0;
    const std::vector<std::int64_t>& x1 = boxes.X1;
    // Per column: red, green and blue sums weighted by alpha, the alpha total, and the sample
    // count.
    std::vector<std::uint64_t> sums(columns * 5);
    const bool direct = src.Bits >= 24;
    const std::size_t bytesPerPixel = static_cast<std::size_t>(src.Bits / 8);
    for (std::int64_t i = sy.Begin; i < sy.End; ++i) {
        std::int64_t y0 = 0, y1 = 0;
        if (!boxes.Rows(i, y0, y1)) continue;
        std::fill(sums.begin(), sums.end(), 0);
        const std::int64_t yStep = BoxStep(y0, y1);
        for (std::int64_t y = y0; y < y1; y += yStep) {
            const std::uint8_t* row = src.Row(static_cast<int>(y));
            for (std::size_t c = 0; c < columns; ++c) {
                std::uint64_t* s = &sums[c * 5];
                const std::int64_t xStep = BoxStep(x0[c], x1[c]);
                for (std::int64_t x = x0[c]; x < x1[c]; x += xStep) {
                    std::uint32_t r, g, b;
                    if (direct) {  // colour formats: read the bytes, no per-pixel dispatch
                        const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytesPerPixel;
                        b = p[0];
                        g = p[1];
                        r = p[2];
                    } else {
                        std::uint32_t rgb = tr.Rgb(static_cast<int>(x), static_cast<int>(y));
                        r = (rgb >> 16) & 0xFF;
                        g = (rgb >> 8) & 0xFF;
                        b = rgb & 0xFF;
                    }
                    // Without alpha every sample weighs 255, so the weighted means below are the
                    // plain means.
                    std::uint32_t a = options.Alpha ? row[4 * x + 3] : 255u;
                    s[0] += r * a;
                    s[1] += g * a;
                    s[2] += b * a;
                    s[3] += a;
                    s[4] += 1;
                }
            }
        }
        const int dy = static_cast<int>(sy.DestStart + i);
        for (std::size_t c = 0; c < columns; ++c) {
            const std::uint64_t* s = &sums[c * 5];
            // Boxes with no samples or only fully transparent samples leave the target pixel as it
            // was.
            if (s[4] == 0 || s[3] == 0) continue;
            std::uint32_t rgb = static_cast<std::uint32_t>(((s[0] + s[3] / 2) / s[3]) << 16 |
                                                           ((s[1] + s[3] / 2) / s[3]) << 8 | ((s[2] + s[3] / 2) / s[3]));
            // Coverage is the mean alpha of the box. Partly covered pixels are blended over the
            // target's current colour, and a mean of 255 replaces it.
            std::uint32_t coverage = static_cast<std::uint32_t>((s[3] + s[4] / 2) / s[4]);
            const int dx = static_cast<int>(sx.DestStart + sx.Begin + static_cast<std::int64_t>(c));
            if (coverage < 255) rgb = Blend(rgb, pixels::RgbPixel(dst, dx, dy), coverage);
            pixels::SetRawPixel(dst, dx, dy, tr.FromRgb(rgb));
        }
    }
}

// The plain copy into a 32-bit target by nearest samples (unscaled, enlarged, or shrunk without
// smoothing): the general path's samples and values, read a source row at a time through a
// colour table. A target row that samples the same source row as the one above it, as rows of
// an enlargement do, is a copy of that row. Answers false for the cases it does not take.
bool FastNearestToScreen(BitmapObject& dst, const BitmapObject& src, const Span& sy, std::int64_t firstColumn,
                         const std::vector<int>& columns, const Translator& tr)
{
    // Only 32-bit targets, which take the 32-bit values the table and the byte reads below
    // produce, from the listed source depths.
    if (dst.Bits != 32 || (src.Bits != 1 && src.Bits != 8 && src.Bits != 24 && src.Bits != 32)) return false;
    std::uint32_t table[256] = {};
    if (src.Bits == 1) {
        table[0] = tr.Mono(0);
        table[1] = tr.Mono(1);
    } else if (src.Bits == 8) {
        for (std::size_t k = 0; k < 256 && k < src.Colors.size(); ++k) table[k] = pixels::RgbOfQuad(src.Colors[k]);
    }
    // Samples run one way along the row, so those inside the source are one run of columns.
    std::size_t c0 = 0, c1 = columns.size();
    while (c0 < c1 && (columns[c0] < 0 || columns[c0] >= src.Width)) ++c0;
    while (c1 > c0 && (columns[c1 - 1] < 0 || columns[c1 - 1] >= src.Width)) --c1;
    // When no sample falls inside the source there is nothing to draw, and the call still counts
    // as handled.
    if (c0 == c1) return true;
    const std::size_t runBytes = (c1 - c0) * 4;
    int previousSource = -1;
    const std::uint8_t* previousTarget = nullptr;
    for (std::int64_t i = sy.Begin; i < sy.End; ++i) {
        const int ys = SourceAt(sy, i);
        if (ys < 0 || ys >= src.Height) continue;
        std::uint8_t* target = dst.Row(static_cast<int>(sy.DestStart + i)) +
                               static_cast<std::size_t>(firstColumn + static_cast<std::int64_t>(c0)) * 4;
        // Example: doubling 2 source rows into 4 gives samples 0, 0, 1, 1, so target rows 1 and 3
        // are copies of rows 0 and 2.
        if (ys == previousSource) {
            std::memcpy(target, previousTarget, runBytes);
            continue;
        }
        const std::uint8_t* row = src.Row(ys);
        std::uint8_t* out = target;
        for (std::size_t c = c0; c < c1; ++c, out += 4) {
            const auto xs = static_cast<std::size_t>(columns[c]);
            std::uint32_t value;
            switch (src.Bits) {
            // Bits are read most significant first. Example: column 10 is bit 7 - 2 = 5 of byte 1.
            case 1: value = table[(row[xs >> 3] >> (7 - (xs & 7))) & 1u]; break;
            case 8: value = table[row[xs]]; break;
            case 24: {
                const std::uint8_t* p = row + 3 * xs;
                // The 24-bit bytes go into the low three bytes, with the fourth byte zero.
                value = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
                break;
            }
            default: std::memcpy(&value, row + 4 * xs, 4); break;
            }
            std::memcpy(out, &value, 4);
        }
        previousSource = ys;
        previousTarget = target;
    }
    return true;
}

}  // namespace

void Blit(TCanvas& dest, const TRect& destRect, const BitmapObject& sourceIn, const TRect& sourceRect,
          const BlitOptions& options)
{
    TBitmap& surface = dest.Surface();
    BitmapObject* target = surface.Handle();
    // Nothing is drawn onto an empty surface or from an empty source.
    if (!target || sourceIn.Empty()) return;
    BitmapObject& dst = *target;
    // Copying within one bitmap reads from a snapshot.
    std::unique_ptr<BitmapObject> sourceCopy, maskCopy;
    const BitmapObject* srcp = &sourceIn;
    BlitOptions o = options;
    if (srcp == target) {
        sourceCopy = std::make_unique<BitmapObject>(sourceIn);
        srcp = sourceCopy.get();
    }
    // A mask that is the target itself is snapshotted for the same reason, before any pixel
    // changes.
    if (o.Mask == target) {
        maskCopy = std::make_unique<BitmapObject>(*o.Mask);
        o.Mask = maskCopy.get();
    }
    const BitmapObject& src = *srcp;
    // Alpha is taken from the fourth byte, so it applies to 32-bit sources only.
    if (o.Alpha && src.Bits != 32) o.Alpha = false;

    Span sx = MakeSpan(destRect.Left, destRect.Right, sourceRect.Left, sourceRect.Right, dst.Width);
    Span sy = MakeSpan(destRect.Top, destRect.Bottom, sourceRect.Top, sourceRect.Bottom, dst.Height);
    if (sx.DestLength == 0 || sy.DestLength == 0 || sx.SourceLength == 0 || sy.SourceLength == 0) return;
    if (sx.Begin >= sx.End || sy.Begin >= sy.End) return;

    Translator tr(src, dst, dest, o);
    // The operation code is bits 16 to 23 of Rop, and 0xCC means a plain source copy.
    const std::uint8_t code = static_cast<std::uint8_t>((static_cast<std::uint32_t>(o.Rop) >> 16) & 0xFF);
    const bool copy = code == 0xCC;
    const bool shrinking = sx.DestLength < sx.SourceLength || sy.DestLength < sy.SourceLength;

    // The smooth path needs a plain copy, no mask, a target of at least 8 bits, no mirroring and a
    // shrink on at least one axis. The other axis may grow, where ShrinkRange takes single
    // samples.
    if (o.Smooth && copy && !o.Mask && dst.Bits >= 8 && !sx.Mirror && !sy.Mirror && shrinking) {
        SmoothShrink(dst, src, sx, sy, tr, o);
        surface.Changed(&surface);
        return;
    }

    const bool unscaled = sx.DestLength == sx.SourceLength && sy.DestLength == sy.SourceLength && !sx.Mirror && !sy.Mirror;
    if (copy && !o.Mask && !o.Alpha && unscaled && tr.SameFormat()) {
        // Whole-row copies of the part that lies inside both bitmaps.
        std::int64_t b = std::max<std::int64_t>(sx.Begin, -sx.SourceStart);
        std::int64_t e = std::min<std::int64_t>(sx.End, src.Width - sx.SourceStart);
        const std::size_t bpp = static_cast<std::size_t>(dst.Bits / 8);
        if (b < e)
            for (std::int64_t i = sy.Begin; i < sy.End; ++i) {
                std::int64_t ys = sy.SourceStart + i;
                if (ys < 0 || ys >= src.Height) continue;
                std::memcpy(dst.Row(static_cast<int>(sy.DestStart + i)) + static_cast<std::size_t>(sx.DestStart + b) * bpp,
                            src.Row(static_cast<int>(ys)) + static_cast<std::size_t>(sx.SourceStart + b) * bpp,
                            static_cast<std::size_t>(e - b) * bpp);
            }
        surface.Changed(&surface);
        return;
    }

    std::vector<int> columns(static_cast<std::size_t>(sx.End - sx.Begin));
    for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = SourceAt(sx, sx.Begin + static_cast<std::int64_t>(c));
    // Columns are sampled once here and shared by the fast path and the general loop.
    if (copy && !o.Mask && !o.Alpha && FastNearestToScreen(dst, src, sy, sx.DestStart + sx.Begin, columns, tr)) {
        surface.Changed(&surface);
        return;
    }
    const std::uint32_t valueMask = ValueMask(dst.Bits);
    // The brush colour serves as the pattern operand P, converted to the target's value format.
    const std::uint32_t pattern = tr.FromRgb(pixels::RgbValue(dest.Brush.Color));
    // Mask coordinates are taken relative to the source rectangle's top-left corner.
    const int maskLeft = static_cast<int>(sx.SourceStart), maskTop = static_cast<int>(sy.SourceStart);

    for (std::int64_t i = sy.Begin; i < sy.End; ++i) {
        const int ys = SourceAt(sy, i);
        if (ys < 0 || ys >= src.Height) continue;
        const int yd = static_cast<int>(sy.DestStart + i);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int xs = columns[c];
            if (xs < 0 || xs >= src.Width) continue;
            if (o.Mask && MaskKeeps(o.Mask, xs - maskLeft, ys - maskTop)) continue;
            const int xd = static_cast<int>(sx.DestStart + sx.Begin + static_cast<std::int64_t>(c));
            if (o.Alpha) {
                std::uint32_t a = src.Row(ys)[4 * static_cast<std::size_t>(xs) + 3];
                // Fully transparent pixels leave the target unchanged.
                if (a == 0) continue;
                std::uint32_t rgb = tr.Rgb(xs, ys);
                if (a < 255) rgb = Blend(rgb, pixels::RgbPixel(dst, xd, yd), a);
                pixels::SetRawPixel(dst, xd, yd, tr.FromRgb(rgb));
                continue;
            }
            std::uint32_t s = tr.Value(xs, ys);
            // Results are masked to the target's depth. Example: 0x33 (not source) on an 8-bit
            // target turns index 5 into 0xFFFFFFFA & 0xFF = 0xFA.
            std::uint32_t value = copy ? s : ApplyRop(code, pattern, s, pixels::RawPixel(dst, xd, yd)) & valueMask;
            pixels::SetRawPixel(dst, xd, yd, value);
        }
    }
    surface.Changed(&surface);
}

}  // namespace raster

// ---- TCanvas --------------------------------------------------------------------------------

TCanvas::~TCanvas() = default;

void TCanvas::FillRect(const TRect& rect)
{
    // A clear brush paints nothing, and no change is raised.
    if (Brush.Style == bsClear) return;
    TBitmap& surface = Surface();
    BitmapObject* image = surface.Handle();
    if (!image) return;
    int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    int right = std::min(rect.Right, image->Width), bottom = std::min(rect.Bottom, image->Height);
    if (left >= right || top >= bottom) return;
    std::uint32_t rgb = pixels::RgbValue(Brush.Color);
    // Indexed surfaces get the table entry nearest to the brush colour, and colour surfaces get
    // the RGB value itself.
    std::uint32_t value = image->Bits <= 8 ? static_cast<std::uint32_t>(pixels::NearestIndex(image->Colors, rgb)) : rgb;
    // At 8 bits or more, only the top row is set pixel by pixel and the rest are copied from it. A
    // 1-bit surface sets every row pixel by pixel, because its pixels share bytes with neighbours
    // outside the rectangle.
    const int firstRows = image->Bits >= 8 ? top + 1 : bottom;
    for (int y = top; y < firstRows; ++y)
        for (int x = left; x < right; ++x) pixels::SetRawPixel(*image, x, y, value);
    if (image->Bits >= 8) {
        // Whole bytes per pixel: the other rows copy the first.
        const std::size_t offset = static_cast<std::size_t>(left) * static_cast<std::size_t>(image->Bits / 8);
        const std::size_t bytes = static_cast<std::size_t>(right - left) * static_cast<std::size_t>(image->Bits / 8);
        for (int y = top + 1; y < bottom; ++y) std::memcpy(image->Row(y) + offset, image->Row(top) + offset, bytes);
    }
    surface.Changed(&surface);
}

void TCanvas::Draw(int x, int y, TGraphic* graphic)
{
    if (!graphic || graphic->Empty()) return;
    // Drawn at the graphic's own size with its top-left corner at (x, y).
    graphic->Draw(*this, Bounds(x, y, graphic->Width(), graphic->Height()));
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic)
{
    // The graphic is stretched or shrunk to fill rect.
    if (graphic) graphic->Draw(*this, rect);
}

void TCanvas::CopyRect(const TRect& destRect, TCanvas& source, const TRect& sourceRect)
{
    // Uses the canvas's CopyMode as the raster operation.
    StretchBlt(*this, destRect, source, sourceRect, CopyMode);
}

TColor TCanvas::Pixel(int x, int y) { return Surface().PixelColor(x, y); }

void TCanvas::SetPixel(int x, int y, TColor color)
{
    TBitmap& surface = Surface();
    BitmapObject* image = surface.Handle();
    if (!image || x < 0 || y < 0 || x >= image->Width || y >= image->Height) return;
    std::uint32_t rgb = pixels::RgbValue(color);
    // Writes outside the surface are ignored, and indexed surfaces store the nearest table entry.
    pixels::SetRawPixel(*image, x, y,
                        image->Bits <= 8 ? static_cast<std::uint32_t>(pixels::NearestIndex(image->Colors, rgb)) : rgb);
    surface.Changed(&surface);
}

// Lock and Unlock must be paired on FLock. TryLock returns at once with whether it got the lock.
void TCanvas::Lock() { FLock.lock(); }
void TCanvas::Unlock() { FLock.unlock(); }
bool TCanvas::TryLock() { return FLock.try_lock(); }

void StretchBlt(TCanvas& dest, const TRect& destRect, TCanvas& source, const TRect& sourceRect, TCopyMode rop)
{
    BitmapObject* image = source.Surface().Handle();
    if (!image) return;
    raster::BlitOptions options;
    options.Rop = rop;
    // Used only when the target is 1-bit and the source is not, to decide which source pixels
    // become 1.
    options.SourceBackground = pixels::RgbValue(source.BackgroundColor);
    // Smoothing only when drawing to a display canvas, and only for shrinks.
    options.Smooth = dest.IsDisplay();
    raster::Blit(dest, destRect, *image, sourceRect, options);
}

void MaskedStretchBlt(TCanvas& dest, const TRect& destRect, TCanvas& source, const TRect& sourceRect, TBitmap& mask)
{
    BitmapObject* image = source.Surface().Handle();
    if (!image) return;
    raster::BlitOptions options;
    // Target pixels where the mask is set or white keep their colour. Smoothing is never requested
    // here, and Blit declines it when a mask is present.
    options.Mask = mask.Handle();
    options.SourceBackground = pixels::RgbValue(source.BackgroundColor);
    raster::Blit(dest, destRect, *image, sourceRect, options);
}
