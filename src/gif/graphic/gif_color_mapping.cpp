/*
 * Turns RGB pixels into palette indices. Each lookup maps one colour to an entry index and reports
 * the entry's colour. Each ditherer wraps a lookup, compares the colour it asked for with the
 * colour it got, and pushes the difference onto pixels not yet visited. A ditherer is driven pixel
 * by pixel through MapPixel, and EndRow must follow each row's last pixel: it flips the scan
 * direction so rows alternate left-to-right and right-to-left, and it moves the error position to
 * the next row's first pixel. Floyd-Steinberg keeps one error row per channel plus carried values;
 * the other kernels use TKernelRows, a ring of rows that are zeroed and rotated at each EndRow.
 */
#include "gif/graphic/gif_color_mapping.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Error-adjusted channels can fall below 0 or rise above 255, so they are clamped to a channel
// byte before the lookup sees them.
std::uint8_t Clamp8(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Asks for at most limit entries, then shrinks the vector to the count GetPaletteEntries reports,
// so callers see only entries actually copied; a palette with no entries gives an empty vector
// without the copy call.
std::vector<TPaletteEntry> EntriesOf(HPALETTE palette, int limit)
{
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(std::min(GetPaletteEntryCount(palette), limit)));
    if (!entries.empty())
        entries.resize(static_cast<std::size_t>(
            GetPaletteEntries(palette, 0, static_cast<int>(entries.size()), entries.data())));
    return entries;
}

// One pixel through a forward-spreading kernel: the error gathered at the position is added
// (rounded by half the divisor), the lookup chooses, and spread() hands each channel's new
// error to the kernel.
template <class Rows, class Spread>
std::uint8_t DiffusePixel(TDitherEngine& engine, Rows& rows, std::int32_t divisor, std::uint8_t red,
                          std::uint8_t green, std::uint8_t blue, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b,
                          Spread spread)
{
    const std::uint8_t in[3] = {red, green, blue};
    std::uint8_t v[3];
    // The half divisor rounds the accumulated sum before it is added. Example: an error sum of 100
    // with divisor 42 adds (100 + 21) / 42 = 2 to the channel.
    for (int c = 0; c < 3; ++c) v[c] = Clamp8(in[c] + (rows.At(0, c, 0) + divisor / 2) / divisor);
    // The qualified call bypasses virtual dispatch. A plain MapPixel call would re-enter the
    // derived ditherer's MapPixel and recurse without end. The base version runs the lookup and
    // advances Column.
    const std::uint8_t index = engine.TDitherEngine::MapPixel(v[0], v[1], v[2], r, g, b);
    const std::uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        // The error is the adjusted value minus the colour the palette gave, so it can be
        // negative; a zero error adds nothing and is skipped.
        const std::int32_t d = std::int32_t{v[c]} - chosen[c];
        if (d != 0) spread(c, d);
    }
    // The position moved with the engine's column, one pixel in the scan direction.
    rows.FPosition = static_cast<std::size_t>(static_cast<std::int64_t>(rows.FPosition) + engine.Direction);
    return index;
}

// One destination of a kernel. Row 0 is the current row and higher numbers are later rows. Offset
// counts pixels ahead in the scan direction, with negative meaning behind. Weight is that
// destination's share in units of the kernel's divisor.
struct KernelTap {
    int Row, Offset, Weight;
};

template <class Rows, std::size_t N>
void SpreadTaps(Rows& rows, const KernelTap (&taps)[N], int direction, int channel, std::int32_t error)
{
    // Multiplying by direction mirrors the kernel on right-to-left rows, so offset +1 is the next
    // pixel to be visited. Errors are added rather than stored, because several earlier pixels
    // feed the same entry.
    for (const KernelTap& t : taps) rows.At(t.Row, channel, t.Offset * direction) += t.Weight * error;
}

}  // namespace

// ---- Lookups ----------------------------------------------------------------------------------

TNetscapeColorLookup::TNetscapeColorLookup(HPALETTE) : TColorLookup(nullptr) { Colors = 216; }

std::uint8_t TNetscapeColorLookup::NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                                std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    // Each channel snaps to one of six levels 0, 51, ..., 255 by (value + 3) / 51, and the index
    // is the base-6 number red·36 + green·6 + blue, so it stays within 0..215 to match Colors.
    // Example: (255, 128, 0) gives levels 5, 2 and 0, colour (255, 102, 0) and index 192.
    const int ri = (red + 3) / 51, gi = (green + 3) / 51, bi = (blue + 3) / 51;
    r = static_cast<std::uint8_t>(ri * 51);
    g = static_cast<std::uint8_t>(gi * 51);
    b = static_cast<std::uint8_t>(bi * 51);
    return static_cast<std::uint8_t>(ri * 36 + gi * 6 + bi);
}

TGrayScaleLookup::TGrayScaleLookup(HPALETTE) : TColorLookup(nullptr) { Colors = 256; }

std::uint8_t TGrayScaleLookup::NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                            std::uint8_t& g, std::uint8_t& b)
{
    // The weights 77, 150 and 29 sum to 256, so the shift yields 0..255 (white gives 255·256 >> 8
    // = 255). The gray level serves both as the colour and as the index.
    const auto y = static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
    r = g = b = y;
    return y;
}

TMonochromeLookup::TMonochromeLookup(HPALETTE) : TColorLookup(nullptr) { Colors = 2; }

std::uint8_t TMonochromeLookup::NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                             std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    // 32512 is 127·256, so a pixel goes white when its weighted brightness is above 127. Gray 128
    // (sum 32768) becomes white, while gray 127 (sum 32512) stays black.
    const bool white = 77 * red + 150 * green + 29 * blue > 32512;
    r = g = b = white ? 255 : 0;
    return white ? 1 : 0;
}

// FInverse has one cell per box of 5 bits per channel (32·32·32 = 32768), with −1 meaning not yet
// decided. Seeding each palette colour's own cell makes any colour in that box resolve to that
// entry without a search. When two entries share a box, the lower index keeps it.
TFastColorLookup::TFastColorLookup(HPALETTE palette)
    : TColorLookup(palette), FEntries(EntriesOf(palette, 256)), FInverse(32768, -1)
{
    Colors = static_cast<std::int32_t>(FEntries.size());
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
        std::int16_t& cell = FInverse[static_cast<std::size_t>(Cell(FEntries[i].peRed, FEntries[i].peGreen, FEntries[i].peBlue))];
        if (cell < 0) cell = static_cast<std::int16_t>(i);
    }
}

std::uint8_t TFastColorLookup::NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                            std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    // cell is a reference into FInverse, so the search result below is written back and every
    // later colour of the same box reuses it.
    std::int16_t& cell = FInverse[static_cast<std::size_t>(Cell(red, green, blue))];
    if (cell < 0) {
        // 196608 exceeds the largest possible distance (3·255 = 765), so the first entry is always
        // taken and then improved upon. The strict < keeps the earlier entry on ties.
        int bound = 196608;
        for (std::size_t i = 0; i < FEntries.size(); ++i) {
            const TPaletteEntry& e = FEntries[i];
            const int distance = std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
            if (distance < bound) {
                bound = distance;
                cell = static_cast<std::int16_t>(i);
            }
        }
    }
    if (cell < 0) {  // an empty palette: nothing to choose from
        r = g = b = 0;
        return 0;
    }
    const TPaletteEntry& e = FEntries[static_cast<std::size_t>(cell)];
    r = e.peRed;
    g = e.peGreen;
    b = e.peBlue;
    return static_cast<std::uint8_t>(cell);
}

// Only the handle is kept for the nearest-entry search, so the palette must stay alive as long as
// this lookup. The entries, up to 65536, are copied just to report the chosen colour.
TSlowColorLookup::TSlowColorLookup(HPALETTE palette)
    : TColorLookup(palette), FPalette(palette), FEntries(EntriesOf(palette, 65536))
{
    Colors = static_cast<std::int32_t>(FEntries.size());
}

std::uint8_t TSlowColorLookup::NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                            std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    // The returned index is checked against the copied entries before it is used to read them.
    const int index = GetNearestPaletteIndex(FPalette, RGBColor(red, green, blue));
    if (index >= 0 && static_cast<std::size_t>(index) < FEntries.size()) {
        r = FEntries[static_cast<std::size_t>(index)].peRed;
        g = FEntries[static_cast<std::size_t>(index)].peGreen;
        b = FEntries[static_cast<std::size_t>(index)].peBlue;
    } else {
        r = g = b = 0;  // nothing to choose from: black, so that no error is made of nothing
    }
    return static_cast<std::uint8_t>(index);
}

// ---- The engine and Floyd-Steinberg -------------------------------------------------------------

TDitherEngine::TDitherEngine(int width, TColorLookup* lookup) : Lookup(lookup), Width(width) {}

std::uint8_t TDitherEngine::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                     std::uint8_t& g, std::uint8_t& b)
{
    const std::uint8_t index = Lookup->NearestIndex(red, green, blue, r, g, b);
    SkipPixel();
    return index;
}

// SkipPixel leaves Column one past the row's end (4 after a forward row of width 4), so it is
// reset here to the new row's first pixel (3).
void TDitherEngine::EndRow()
{
    Direction = -Direction;
    Column = Direction == 1 ? 0 : Width - 1;
}

// Each channel's error row has one guard entry beyond each end (width + 2), so the write one past
// the row's last pixel in EndRow lands inside the vector. A negative width counts as zero.
TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup* lookup) : TDitherEngine(width, lookup)
{
    for (auto& row : FErrors) row.assign(static_cast<std::size_t>(std::max(width, 0)) + 2, 0);
}

std::uint8_t TFloydSteinbergDitherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                               std::uint8_t& r, std::uint8_t& g, std::uint8_t& b)
{
    const std::uint8_t in[3] = {red, green, blue};
    std::uint8_t v[3];
    for (int c = 0; c < 3; ++c) {
        // The weights 7, 3, 5 and 1 sum to 16, so the stored sums are in sixteenths and + 8 rounds
        // them. The sum adds what the previous row left in the entry at the position to the 7·d
        // carried from the pixel just before. Example: d = 16 carries 112, and (112 + 8) / 16 adds
        // 7.
        v[c] = Clamp8(in[c] + (FErrors[c][FPosition] + FRunning[c] + 8) / 16);
        FRunning[c] = v[c];
    }
    const std::uint8_t index = TDitherEngine::MapPixel(v[0], v[1], v[2], r, g, b);
    const std::uint8_t chosen[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const std::int32_t d = std::int32_t{v[c]} - chosen[c];
        // The entry just read is reused for the next row. It gets 3·d plus the below-previous sum,
        // which holds 5·d of the previous pixel and 1·d of the one before it. FBelow keeps this
        // pixel's 1·d for the next pixel.
        if (d != 0) {
            FErrors[c][FPosition] = FBelowPrevious[c] + 3 * d;
            FBelowPrevious[c] = FBelow[c] + 5 * d;
            FBelow[c] = d;
            FRunning[c] = 7 * d;
        } else {
            FRunning[c] = 0;
        }
    }
    FPosition = static_cast<std::size_t>(static_cast<std::int64_t>(FPosition) + Direction);
    return index;
}

void TFloydSteinbergDitherer::EndRow()
{
    for (int c = 0; c < 3; ++c) {
        // One entry past the row's last pixel in scan direction, inside the row's two guards.
        if (FPosition < FErrors[c].size()) FErrors[c][FPosition] = FBelowPrevious[c];
        // Carried values are cleared so that nothing from this row's end flows into the reversed
        // row's start.
        FRunning[c] = FBelow[c] = FBelowPrevious[c] = 0;
    }
    TDitherEngine::EndRow();
    // Forward rows start at entry 0, and reversed rows start at the last entry, width + 1.
    FPosition = Direction == 1 ? 0 : static_cast<std::size_t>(std::max(Width, 0)) + 1;
}

// ---- Kernels that spread forward -----------------------------------------------------------------

template <int Rows, int Guard>
TKernelRows<Rows, Guard>::TKernelRows(int width)
{
    // Guard entries on both sides let taps that reach up to Guard pixels past either edge still
    // land in the vector. Example: width 10 with Guard 2 gives 14 entries, with pixel x at entry x
    // + 2.
    const std::size_t size = static_cast<std::size_t>(std::max(width, 0)) + 2 * Guard;
    for (auto& row : FRows)
        for (auto& channel : row) channel.assign(size, 0);
    // FOrder maps logical row k (0 = current) to a physical row, so advancing rows rotates indices
    // instead of moving vectors.
    for (int k = 0; k < Rows; ++k) FOrder[k] = k;
}

template <int Rows, int Guard>
void TKernelRows<Rows, Guard>::NextRow(int direction, int width)
{
    // The current row's error has all been consumed, so the row is zeroed and rotated to become
    // the farthest row ahead.
    for (auto& channel : FRows[FOrder[0]]) std::fill(channel.begin(), channel.end(), 0);
    std::rotate(FOrder.begin(), FOrder.begin() + 1, FOrder.end());
    // Pixel x sits at entry x + Guard in both directions. Example: width 10 with Guard 2 starts
    // forward rows at 2 and reversed rows at 11.
    FPosition = direction == 1 ? Guard : static_cast<std::size_t>(std::max(width, 0)) + Guard - 1;
}

// The member templates are defined in this file, so the three shapes the ditherers use are
// instantiated here: Burkes uses two rows, the 5-by-3 kernels use three, and Steve Arche uses four
// with a wider guard.
template class TKernelRows<2, 2>;
template class TKernelRows<3, 2>;
template class TKernelRows<4, 3>;

// The divisor must equal the sum of the subclass's tap weights for the whole error, apart from
// rounding, to be passed on.
T5by3Ditherer::T5by3Ditherer(int width, TColorLookup* lookup, int divisor)
    : TDitherEngine(width, lookup), FRows(width), FDivisor(divisor)
{
}

std::uint8_t T5by3Ditherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                     std::uint8_t& g, std::uint8_t& b)
{
    // The lambda dispatches to the subclass's SpreadError, which writes through Entry and so
    // mirrors offsets by Direction.
    return DiffusePixel(*this, FRows, FDivisor, red, green, blue, r, g, b,
                        [this](int c, std::int32_t d) { SpreadError(c, d); });
}

void T5by3Ditherer::EndRow()
{
    // The base flips Direction first, because NextRow needs the new direction to place the
    // position at the new row's first pixel.
    TDitherEngine::EndRow();
    FRows.NextRow(Direction, Width);
}

void TStuckiDitherer::SpreadError(int c, std::int32_t d)
{
    // The weights sum to 42 (12 ahead on this row, 20 and 10 on the next two rows), which is the
    // divisor the constructor passes.
    static constexpr KernelTap taps[] = {{0, 1, 8},  {0, 2, 4},  {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4},
                                         {1, 2, 2},  {2, -2, 1}, {2, -1, 2}, {2, 0, 4},  {2, 1, 2}, {2, 2, 1}};
    for (const KernelTap& t : taps) Entry(t.Row, c, t.Offset) += t.Weight * d;
}

void TSierraDitherer::SpreadError(int c, std::int32_t d)
{
    // The weights sum to 32: 8 ahead, 17 on the next row and 7 on the row after.
    static constexpr KernelTap taps[] = {{0, 1, 5},  {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5},
                                         {1, 1, 4},  {1, 2, 2}, {2, -1, 2}, {2, 0, 3},  {2, 1, 2}};
    for (const KernelTap& t : taps) Entry(t.Row, c, t.Offset) += t.Weight * d;
}

void TJaJuNiDitherer::SpreadError(int c, std::int32_t d)
{
    // The weights sum to 48: 12, 23 and 13 over the three rows.
    static constexpr KernelTap taps[] = {{0, 1, 7},  {0, 2, 5},  {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5},
                                         {1, 2, 3},  {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3}, {2, 2, 1}};
    for (const KernelTap& t : taps) Entry(t.Row, c, t.Offset) += t.Weight * d;
}

TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup* lookup) : TDitherEngine(width, lookup), FRows(width) {}

std::uint8_t TSteveArcheDitherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                           std::uint8_t& g, std::uint8_t& b)
{
    // Offsets reach ±3 over rows 0..3, hence TKernelRows<4, 3>. The weights sum to 200, the
    // divisor used below.
    static constexpr KernelTap taps[] = {{0, 2, 32},  {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
                                         {2, -2, 12}, {2, 0, 26},  {2, 2, 12},  {3, -3, 5}, {3, -1, 12},
                                         {3, 1, 12},  {3, 3, 5}};
    const int direction = Direction;
    return DiffusePixel(*this, FRows, 200, red, green, blue, r, g, b,
                        [&](int c, std::int32_t d) { SpreadTaps(FRows, taps, direction, c, d); });
}

void TSteveArcheDitherer::EndRow()
{
    // The order matters here as well: the direction flips before NextRow places the position.
    TDitherEngine::EndRow();
    FRows.NextRow(Direction, Width);
}

TBurkesDitherer::TBurkesDitherer(int width, TColorLookup* lookup) : TDitherEngine(width, lookup), FRows(width) {}

std::uint8_t TBurkesDitherer::MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                       std::uint8_t& g, std::uint8_t& b)
{
    // Only two rows are used; the weights sum to 32, the divisor used below.
    static constexpr KernelTap taps[] = {{0, 1, 8},  {0, 2, 4}, {1, -2, 2}, {1, -1, 4},
                                         {1, 0, 8},  {1, 1, 4}, {1, 2, 2}};
    const int direction = Direction;
    return DiffusePixel(*this, FRows, 32, red, green, blue, r, g, b,
                        [&](int c, std::int32_t d) { SpreadTaps(FRows, taps, direction, c, d); });
}

void TBurkesDitherer::EndRow()
{
    TDitherEngine::EndRow();
    FRows.NextRow(Direction, Width);
}

// The lookup pointer is stored but not deleted by the engine, so it must outlive the returned
// ditherer.
std::unique_ptr<TDitherEngine> CreateDitherer(int ditherKind, int width, TColorLookup* lookup)
{
    switch (ditherKind) {
    case 1: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case 2: return std::make_unique<TStuckiDitherer>(width, lookup);
    case 3: return std::make_unique<TSierraDitherer>(width, lookup);
    case 4: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case 5: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case 6: return std::make_unique<TBurkesDitherer>(width, lookup);
    default: return std::make_unique<TDitherEngine>(width, lookup);
    }
}
