#pragma once
// The pixel model behind bitmap handles: a device-independent bitmap in memory, rows
// top-down and padded to 4 bytes, of 1, 8, 24 or 32 bits per pixel, with a colour table
// for the palette formats. Internal to the stand-in layer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics.h"

// Pixel memory: bytes in one block, like a vector of them, except that growing leaves the new
// bytes unset unless a value is given, so a bitmap about to be written whole is not written twice.
class PixelBytes {
public:
    PixelBytes() = default;
    PixelBytes(const PixelBytes& other);
    PixelBytes& operator=(const PixelBytes& other);
    PixelBytes(PixelBytes&& other) noexcept;
    PixelBytes& operator=(PixelBytes&& other) noexcept;

    std::uint8_t* data() { return FBytes.get(); }
    const std::uint8_t* data() const { return FBytes.get(); }
    std::size_t size() const { return FSize; }
    std::size_t capacity() const { return FCapacity; }
    // How a block allocated elsewhere is given back.
    using Release = void (*)(void*) noexcept;
    // Takes a block of size bytes that another allocator gave, to be freed through release;
    // its bytes stay as they are.
    static PixelBytes Adopt(std::uint8_t* block, std::size_t size, Release release) noexcept;
    // Takes a block of size writable bytes that keeper keeps (a mapping, say): nothing frees
    // the block here; keeper is let go with it.
    static PixelBytes Adopt(std::uint8_t* block, std::size_t size, std::shared_ptr<const void> keeper) noexcept;
    // Whether the block is kept by a keeper (see Adopt): memory that is not ours to fill
    // with other pixels.
    bool Kept() const { return FBytes.get_deleter().keeper != nullptr; }
    // These raise std::bad_alloc when the memory cannot be had; the bytes held stay.
    void reserve(std::size_t capacity);
    void resize(std::size_t size);
    void resize(std::size_t size, std::uint8_t value);

private:
    struct Free {
        Release release;  // none (value-initialised): the block is ours, from malloc
        mutable std::shared_ptr<const void> keeper;  // when set, the block is its, not freed here
        void operator()(std::uint8_t* bytes) const noexcept;
    };
    std::unique_ptr<std::uint8_t, Free> FBytes;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

struct BitmapObject {
    int Width = 0;
    int Height = 0;
    int Bits = 32;                      // 1, 8, 24 or 32
    TPixelFormat Format = pfDevice;     // pfDevice, pf1bit, pf8bit, pf24bit or pf32bit
    std::size_t Stride = 0;
    PixelBytes Pixels;                  // Stride * Height bytes
    std::vector<TRGBQuad> Colors;       // palette formats only; at most 2^Bits entries

    bool Empty() const { return Width <= 0 || Height <= 0; }
    std::uint8_t* Row(int y) { return Pixels.data() + static_cast<std::size_t>(y) * Stride; }
    const std::uint8_t* Row(int y) const { return Pixels.data() + static_cast<std::size_t>(y) * Stride; }
};

namespace pixels {

// The size of a transparent huge page on the platforms we run on.
inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;
// Asks for huge pages for the whole huge pages inside the range; a hint only.
void AdviseHugePages(void* start, std::size_t bytes);
// Gives the memory of the whole pages inside the range back to the system; they read as zero
// when touched again. For bytes of a block that nobody will read.
void DiscardPages(void* start, std::size_t bytes);

// Bits per pixel of the storage a format uses (pf4bit is held in 8 bits, pf15bit and
// pf16bit in 24). Raises EInvalidGraphicOperation for pfCustom.
int StorageBits(TPixelFormat format);
// The format a bitmap reports for a storage format request.
TPixelFormat StorageFormat(TPixelFormat format);

// Bytes per row of a DIB of that width and bit count, padded to 4 bytes; checked.
std::uint64_t RowBytes(std::int64_t width, int bits);

// A zero-filled bitmap object. Raises EOutOfMemory beyond the memory budget or when the
// allocation fails, EInvalidGraphicOperation for a negative size.
std::unique_ptr<BitmapObject> Allocate(int width, int height, TPixelFormat format);
// The same with its pixel bytes left unset, for a caller that writes every one of them, row
// padding included, before anyone else sees the bitmap (or drops it).
std::unique_ptr<BitmapObject> AllocateUnfilled(int width, int height, TPixelFormat format);
// The same in storage's memory when it is large enough, its old bytes left in place for
// the caller to overwrite; memory used before costs far less to fill than fresh memory.
std::unique_ptr<BitmapObject> AllocateIn(PixelBytes storage, int width, int height, TPixelFormat format);

// The colour table a fresh bitmap of a palette format gets: black and white for 1 bit, a
// 256-entry colour cube with a grey ramp for 8 bits.
std::vector<TRGBQuad> DefaultColors(int bits);

// Packs an RGB colour (0x00BBGGRR, system colours resolved) as the 24-bit value
// 0xRRGGBB that the colour formats store (byte order B, G, R).
inline std::uint32_t RgbValue(TColor color)
{
    TColor c = ColorToRGB(color);
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}
inline TColor ColorOfRgb(std::uint32_t rgb)
{
    return RGBColor(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                    static_cast<std::uint8_t>(rgb));
}
inline std::uint32_t RgbOfQuad(const TRGBQuad& q)
{
    return (static_cast<std::uint32_t>(q.rgbRed) << 16) | (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
}

// Index of the colour-table entry nearest to rgb (squared distance; the first of equals).
// 0 for an empty table.
int NearestIndex(const std::vector<TRGBQuad>& colors, std::uint32_t rgb);

// Maps colours to indices of one table, remembering answers.
class NearestCache {
public:
    explicit NearestCache(const std::vector<TRGBQuad>& colors) : FColors(colors) {}
    int Index(std::uint32_t rgb);

private:
    const std::vector<TRGBQuad>& FColors;
    std::vector<std::uint32_t> FKeys;
    std::vector<std::int16_t> FValues;
    std::size_t FUsed = 0;
};

// The raw value at (x, y): an index for palette formats, 0xRRGGBB for 24 bits, 0xXXRRGGBB
// for 32 bits.
std::uint32_t RawPixel(const BitmapObject& image, int x, int y);
void SetRawPixel(BitmapObject& image, int x, int y, std::uint32_t value);
// The colour shown at (x, y) as 0xRRGGBB.
std::uint32_t RgbPixel(const BitmapObject& image, int x, int y);

// Converts the pixels into another storage format. Colours going into a palette format
// map to the nearest entry of targetColors (which becomes the table).
std::unique_ptr<BitmapObject> Convert(const BitmapObject& source, TPixelFormat format,
                                      const std::vector<TRGBQuad>& targetColors);

// Copies the overlapping top-left area of source into a new bitmap of the new size; the
// rest is white (the entry nearest to white for palette formats).
std::unique_ptr<BitmapObject> Resized(const BitmapObject& source, int width, int height);

}  // namespace pixels
