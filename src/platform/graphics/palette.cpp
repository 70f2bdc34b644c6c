#include <algorithm>
#include <array>
#include <new>

#include "graphics.h"

struct PaletteObject {
    std::vector<TPaletteEntry> Entries;
};

namespace {
// The classic default system colours, indexed by the low byte of a system colour.
constexpr std::array<TColor, 31> SystemColors = {
    RGBColor(200, 200, 200),  // scrollbar
    RGBColor(0, 78, 152),     // background
    RGBColor(153, 180, 209),  // active caption
    RGBColor(191, 205, 219),  // inactive caption
    RGBColor(240, 240, 240),  // menu
    RGBColor(255, 255, 255),  // window
    RGBColor(100, 100, 100),  // window frame
    RGBColor(0, 0, 0),        // menu text
    RGBColor(0, 0, 0),        // window text
    RGBColor(0, 0, 0),        // caption text
    RGBColor(180, 180, 180),  // active border
    RGBColor(244, 247, 252),  // inactive border
    RGBColor(171, 171, 171),  // application workspace
    RGBColor(0, 120, 215),    // highlight
    RGBColor(255, 255, 255),  // highlight text
    RGBColor(240, 240, 240),  // button face
    RGBColor(160, 160, 160),  // button shadow
    RGBColor(109, 109, 109),  // grey text
    RGBColor(0, 0, 0),        // button text
    RGBColor(0, 0, 0),        // inactive caption text
    RGBColor(255, 255, 255),  // button highlight
    RGBColor(105, 105, 105),  // 3-D dark shadow
    RGBColor(227, 227, 227),  // 3-D light
    RGBColor(0, 0, 0),        // info text
    RGBColor(255, 255, 225),  // info background
    RGBColor(0, 0, 0),        // (unused)
    RGBColor(0, 102, 204),    // hot light
    RGBColor(185, 209, 234),  // gradient active caption
    RGBColor(215, 228, 242),  // gradient inactive caption
    RGBColor(0, 120, 215),    // menu highlight
    RGBColor(240, 240, 240),  // menu bar
};
}  // namespace

TColor ColorToRGB(TColor color)
{
    if (color < 0) {
        auto index = static_cast<std::size_t>(color & 0xFF);
        return index < SystemColors.size() ? SystemColors[index] : clBlack;
    }
    // Only the colour bytes count; flags above them (as in clNone) are dropped.
    return color & 0xFFFFFF;
}

HPALETTE CreatePalette(const TLogPalette& logPalette)
{
    if (logPalette.palPalEntry.empty() || logPalette.palPalEntry.size() > 65535) return nullptr;
    try {
        auto palette = std::make_unique<PaletteObject>();
        palette->Entries = logPalette.palPalEntry;
        return palette.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HPALETTE CopyPalette(HPALETTE palette)
{
    if (!palette) return nullptr;
    TLogPalette log;
    log.palPalEntry = palette->Entries;
    return CreatePalette(log);
}

void DeletePalette(HPALETTE palette) { std::unique_ptr<PaletteObject> owned(palette); }

int GetPaletteEntryCount(HPALETTE palette) { return palette ? static_cast<int>(palette->Entries.size()) : 0; }

int GetPaletteEntries(HPALETTE palette, int start, int count, TPaletteEntry* entries)
{
    if (!palette || !entries || start < 0 || count <= 0) return 0;
    int size = static_cast<int>(palette->Entries.size());
    if (start >= size) return 0;
    int n = std::min(count, size - start);
    std::copy_n(palette->Entries.begin() + start, n, entries);
    return n;
}

int GetNearestPaletteIndex(HPALETTE palette, TColor color)
{
    if (!palette) return 0;
    const TColor rgb = ColorToRGB(color);
    const int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette->Entries.size(); ++i) {
        const TPaletteEntry& e = palette->Entries[i];
        const long dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}
