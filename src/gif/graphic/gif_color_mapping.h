#pragma once
// Colour mapping for palette displays: lookups that turn an RGB colour into an index of a fixed
// palette (and report the colour they chose), and ditherers that walk rows in serpentine order
// and diffuse the error of each lookup onto pixels not yet visited. Frame bitmaps use the
// Netscape lookup with Floyd-Steinberg; the others serve the conversion of other graphics.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/graphics.h"

// ---- Lookups ----------------------------------------------------------------------------------

class TColorLookup : public TObject {
public:
    PAGOLIN_CLASS_NAME(TColorLookup)
    explicit TColorLookup(HPALETTE) {}
    // The index of the palette entry chosen for (red, green, blue); the chosen colour is
    // given back through r, g and b.
    virtual std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                      std::uint8_t& g, std::uint8_t& b) = 0;
    // 0: nothing can be looked up.
    std::int32_t Colors = 0;
};

// The 216-colour web palette, by arithmetic; the palette handed in is not used.
class TNetscapeColorLookup : public TColorLookup {
public:
    PAGOLIN_CLASS_NAME(TNetscapeColorLookup)
    explicit TNetscapeColorLookup(HPALETTE palette = nullptr);
    std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                              std::uint8_t& g, std::uint8_t& b) override;
};

class TGrayScaleLookup : public TColorLookup {
public:
    PAGOLIN_CLASS_NAME(TGrayScaleLookup)
    explicit TGrayScaleLookup(HPALETTE palette = nullptr);
    std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                              std::uint8_t& g, std::uint8_t& b) override;
};

class TMonochromeLookup : public TColorLookup {
public:
    PAGOLIN_CLASS_NAME(TMonochromeLookup)
    explicit TMonochromeLookup(HPALETTE palette = nullptr);
    std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                              std::uint8_t& g, std::uint8_t& b) override;
};

// Nearest entry by the sum of absolute differences, remembered per 5-bit colour cell: the
// first colour of a cell decides for every later colour of that cell.
class TFastColorLookup : public TColorLookup {
public:
    PAGOLIN_CLASS_NAME(TFastColorLookup)
    explicit TFastColorLookup(HPALETTE palette);
    std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                              std::uint8_t& g, std::uint8_t& b) override;

private:
    static int Cell(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        return (blue >> 3) * 1024 + (green >> 3) * 32 + (red >> 3);
    }
    std::vector<TPaletteEntry> FEntries;
    std::vector<std::int16_t> FInverse;
};

// The palette's own nearest-entry search.
class TSlowColorLookup : public TColorLookup {
public:
    PAGOLIN_CLASS_NAME(TSlowColorLookup)
    explicit TSlowColorLookup(HPALETTE palette);
    std::uint8_t NearestIndex(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                              std::uint8_t& g, std::uint8_t& b) override;

private:
    HPALETTE FPalette;
    std::vector<TPaletteEntry> FEntries;
};

// ---- Ditherers --------------------------------------------------------------------------------

// The nearest-colour ditherer (no diffusion) and the base of the others: it keeps the scan
// direction and the column of the next pixel.
class TDitherEngine : public TObject {
public:
    PAGOLIN_CLASS_NAME(TDitherEngine)
    TDitherEngine(int width, TColorLookup* lookup);
    // Maps one pixel and advances the column by one pixel in the scan direction.
    virtual std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                                  std::uint8_t& g, std::uint8_t& b);
    // Reverses the direction and puts the column on the next row's first pixel.
    virtual void EndRow();
    void SkipPixel() { Column += Direction; }

    std::int32_t Direction = 1;
    std::int32_t Column = 0;
    TColorLookup* Lookup;
    std::int32_t Width;
};

class TFloydSteinbergDitherer : public TDitherEngine {
public:
    PAGOLIN_CLASS_NAME(TFloydSteinbergDitherer)
    TFloydSteinbergDitherer(int width, TColorLookup* lookup);
    std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                          std::uint8_t& g, std::uint8_t& b) override;
    void EndRow() override;

private:
    // Per channel (red, green, blue): the error row, and the running, below and
    // below-previous errors. The three row pointers move together, so one position serves.
    std::array<std::vector<std::int32_t>, 3> FErrors;
    std::size_t FPosition = 0;
    std::array<std::int32_t, 3> FRunning{}, FBelow{}, FBelowPrevious{};
};

// Error rows of a diffusion kernel: Rows rows of width + 2 × Guard entries per channel, all
// read and written at one position that moves in the scan direction.
template <int Rows, int Guard>
class TKernelRows {
public:
    explicit TKernelRows(int width);
    // The entry of row k (0: the current row) and channel c at offset pixels from the position.
    std::int32_t& At(int k, int c, int offset) { return FRows[FOrder[k]][c][FPosition + offset]; }
    // Zeroes the current row and makes it the last; the position goes to the next row's first
    // pixel in the given direction.
    void NextRow(int direction, int width);

    std::size_t FPosition = Guard;

private:
    std::array<std::array<std::vector<std::int32_t>, 3>, Rows> FRows;
    std::array<int, Rows> FOrder;
};

// The kernels that spread over three rows with a divisor.
class T5by3Ditherer : public TDitherEngine {
public:
    PAGOLIN_CLASS_NAME(T5by3Ditherer)
    T5by3Ditherer(int width, TColorLookup* lookup, int divisor);
    std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                          std::uint8_t& g, std::uint8_t& b) override;
    void EndRow() override;
    // Adds the kernel's share of error for channel c to the rows around the position.
    virtual void SpreadError(int channel, std::int32_t error) = 0;

protected:
    std::int32_t& Entry(int row, int channel, int offset) { return FRows.At(row, channel, offset * Direction); }

private:
    TKernelRows<3, 2> FRows;
    std::int32_t FDivisor;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
    PAGOLIN_CLASS_NAME(TStuckiDitherer)
    TStuckiDitherer(int width, TColorLookup* lookup) : T5by3Ditherer(width, lookup, 42) {}
    void SpreadError(int channel, std::int32_t error) override;
};

class TSierraDitherer : public T5by3Ditherer {
public:
    PAGOLIN_CLASS_NAME(TSierraDitherer)
    TSierraDitherer(int width, TColorLookup* lookup) : T5by3Ditherer(width, lookup, 32) {}
    void SpreadError(int channel, std::int32_t error) override;
};

class TJaJuNiDitherer : public T5by3Ditherer {
public:
    PAGOLIN_CLASS_NAME(TJaJuNiDitherer)
    TJaJuNiDitherer(int width, TColorLookup* lookup) : T5by3Ditherer(width, lookup, 48) {}
    void SpreadError(int channel, std::int32_t error) override;
};

class TSteveArcheDitherer : public TDitherEngine {
public:
    PAGOLIN_CLASS_NAME(TSteveArcheDitherer)
    TSteveArcheDitherer(int width, TColorLookup* lookup);
    std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                          std::uint8_t& g, std::uint8_t& b) override;
    void EndRow() override;

private:
    TKernelRows<4, 3> FRows;
};

class TBurkesDitherer : public TDitherEngine {
public:
    PAGOLIN_CLASS_NAME(TBurkesDitherer)
    TBurkesDitherer(int width, TColorLookup* lookup);
    std::uint8_t MapPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                          std::uint8_t& g, std::uint8_t& b) override;
    void EndRow() override;

private:
    TKernelRows<2, 2> FRows;
};

// The ditherer of a DitherKind value (0 nearest colour, 1 Floyd-Steinberg, 2 Stucki, 3 Sierra,
// 4 JaJuNi, 5 Steve Arche, 6 Burkes); other values give the nearest-colour engine.
std::unique_ptr<TDitherEngine> CreateDitherer(int ditherKind, int width, TColorLookup* lookup);
