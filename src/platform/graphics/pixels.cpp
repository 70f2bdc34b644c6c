/*
 * Implements the pixel store behind bitmaps. PixelBytes owns one block, which came from malloc,
 * from another allocator's release function, or from a keeper object. The pixels namespace builds
 * bitmap objects in such blocks and reads, writes, converts and resizes their pixels. Sizes go
 * through RowBytes and BudgetedSize before memory is asked for, and a failed allocation for a
 * bitmap surfaces as EOutOfMemory. Pixel access switches on Bits in RawPixel and SetRawPixel.
 * Convert and Resized allocate a fresh bitmap and fill it from the source, using a cached
 * nearest-colour search when the target keeps a colour table.
 */
#include "pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

PixelBytes::PixelBytes(const PixelBytes& other)
{
    // The copy gets its own malloc block of exactly the source's size, so it is never Kept even
    // when the source is, and its capacity equals that size.
    resize(other.FSize);
    if (FSize) std::memcpy(FBytes.get(), other.FBytes.get(), FSize);
}

PixelBytes& PixelBytes::operator=(const PixelBytes& other)
{
    if (this != &other) {
        // Copying first means a failed allocation leaves this object as it was.
        PixelBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left empty, with size and capacity 0, so its destructor frees nothing.
PixelBytes::PixelBytes(PixelBytes&& other) noexcept
    : FBytes(std::move(other.FBytes)), FSize(std::exchange(other.FSize, 0)), FCapacity(std::exchange(other.FCapacity, 0))
{
}

PixelBytes& PixelBytes::operator=(PixelBytes&& other) noexcept
{
    FBytes = std::move(other.FBytes);
    FSize = std::exchange(other.FSize, 0);
    FCapacity = std::exchange(other.FCapacity, 0);
    return *this;
}

void PixelBytes::Free::operator()(std::uint8_t* bytes) const noexcept
{
    // A kept block is only let go with its keeper and is never freed here. Otherwise the release
    // function given to Adopt runs, and a block with neither came from malloc.
    if (keeper) keeper.reset();
    else if (release) release(bytes);
    else std::free(bytes);
}

PixelBytes PixelBytes::Adopt(std::uint8_t* block, std::size_t size, Release release) noexcept
{
    PixelBytes bytes;
    bytes.FBytes = std::unique_ptr<std::uint8_t, Free>(block, Free{release, nullptr});
    // A null block is held as empty, whatever size was given.
    bytes.FSize = block ? size : 0;
    bytes.FCapacity = bytes.FSize;
    return bytes;
}

PixelBytes PixelBytes::Adopt(std::uint8_t* block, std::size_t size, std::shared_ptr<const void> keeper) noexcept
{
    PixelBytes bytes;
    // Without both a block and a keeper nothing is adopted, and the result is empty.
    if (!block || !keeper) return bytes;
    bytes.FBytes = std::unique_ptr<std::uint8_t, Free>(block, Free{nullptr, std::move(keeper)});
    bytes.FSize = size;
    bytes.FCapacity = size;
    return bytes;
}

void PixelBytes::reserve(std::size_t capacity)
{
    // This never shrinks. A larger block is malloc'd and the held bytes are copied into it. The
    // old block is then given back through its own deleter, so an adopted or kept block is
    // replaced by one of ours.
    if (capacity <= FCapacity) return;
    std::unique_ptr<std::uint8_t, Free> bytes(static_cast<std::uint8_t*>(std::malloc(capacity)));
    if (!bytes) throw std::bad_alloc();
    if (FSize) std::memcpy(bytes.get(), FBytes.get(), FSize);
    FBytes = std::move(bytes);
    FCapacity = capacity;
}

void PixelBytes::resize(std::size_t size)
{
    reserve(size);
    FSize = size;
}

void PixelBytes::resize(std::size_t size, std::uint8_t value)
{
    const std::size_t old = FSize;
    resize(size);
    // Only bytes past the old size get the value; example: a size of 10 grown to 16 sets bytes 10
    // to 15.
    if (size > old) std::memset(FBytes.get() + old, value, size - old);
}

namespace pixels {

int StorageBits(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return 1;
    case pf4bit:
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit:
    case pf24bit: return 24;
    case pfDevice:
    case pf32bit: return 32;
    case pfCustom: break;
    }
    throw EInvalidGraphicOperation("Unsupported pixel format");
}

TPixelFormat StorageFormat(TPixelFormat format)
{
    switch (StorageBits(format)) {
    case 1: return pf1bit;
    case 8: return pf8bit;
    case 24: return pf24bit;
    // pfDevice keeps reporting pfDevice, though it is stored like pf32bit.
    default: return format == pfDevice ? pfDevice : pf32bit;
    }
}

std::uint64_t RowBytes(std::int64_t width, int bits)
{
    if (width < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    // Width times bits is checked by BudgetedSize before DIBRowBytes pads it. Example: width 10 at
    // 24 bits is 240 bits, which is 30 bytes, padded to 32.
    BudgetedSize({static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bits)});
    return DIBRowBytes(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bits));
}

namespace {

// Advises the kernel on the whole pages of the given size inside the range; a hint only.
void AdviseWholePages(void* start, std::size_t bytes, std::size_t page, int advice)
{
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    // Start rounds up and end rounds down to the page size, which must be a power of two for the
    // mask. Example: with 4096-byte pages, start 0x1010 and 0x3000 bytes give the range 0x2000 to
    // 0x4000. A range holding no whole page is left alone.
    const std::uintptr_t begin = (first + page - 1) & ~std::uintptr_t{page - 1};
    const std::uintptr_t end = (first + bytes) & ~std::uintptr_t{page - 1};
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void AdviseHugePages(void* start, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    AdviseWholePages(start, bytes, HugePageSize, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

void DiscardPages(void* start, std::size_t bytes)
{
    const long reported = sysconf(_SC_PAGESIZE);
    // A page size the system does not report falls back to 4096.
    AdviseWholePages(start, bytes, reported > 0 ? static_cast<std::size_t>(reported) : 4096, MADV_DONTNEED);
}

namespace {

std::unique_ptr<BitmapObject> AllocateBytes(int width, int height, TPixelFormat format, bool zeroed)
{
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    auto image = std::make_unique<BitmapObject>();
    image->Format = StorageFormat(format);
    image->Bits = StorageBits(format);
    image->Width = width;
    image->Height = height;
    // Stride is the padded row, so the whole block is Stride times Height, and both pass through
    // BudgetedSize.
    image->Stride = static_cast<std::size_t>(RowBytes(width, image->Bits));
    std::uint64_t bytes = BudgetedSize({image->Stride, static_cast<std::uint64_t>(height)});
    try {
        image->Pixels.reserve(static_cast<std::size_t>(bytes));
        // Fresh memory costs a fault on its first touch of every page, which for a large bitmap
        // takes far longer than filling it; where the kernel hands out huge pages on request
        // (its usual setting), ask for them: one fault then serves 512 pages.
        if (image->Pixels.capacity() >= 4 * HugePageSize)
            AdviseHugePages(image->Pixels.data(), image->Pixels.capacity());
        // The advice comes before the first touch, which is this fill. Unfilled memory is first
        // touched by the caller's writes.
        if (zeroed)
            image->Pixels.resize(static_cast<std::size_t>(bytes), 0);
        else
            image->Pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    // Palette formats start with the default table, so a zeroed 1-bit or 8-bit bitmap shows entry
    // 0, black.
    if (image->Bits <= 8) image->Colors = DefaultColors(image->Bits);
    return image;
}

}  // namespace

std::unique_ptr<BitmapObject> Allocate(int width, int height, TPixelFormat format)
{
    return AllocateBytes(width, height, format, true);
}

std::unique_ptr<BitmapObject> AllocateUnfilled(int width, int height, TPixelFormat format)
{
    return AllocateBytes(width, height, format, false);
}

std::unique_ptr<BitmapObject> AllocateIn(PixelBytes storage, int width, int height, TPixelFormat format)
{
    if (width < 0 || height < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
    const std::size_t stride = static_cast<std::size_t>(RowBytes(width, StorageBits(format)));
    const std::uint64_t bytes = BudgetedSize({stride, static_cast<std::uint64_t>(height)});
    // Storage that is too small is dropped with this parameter, and a zeroed fresh bitmap is
    // returned instead.
    if (storage.capacity() < bytes) return Allocate(width, height, format);
    auto image = std::make_unique<BitmapObject>();
    image->Format = StorageFormat(format);
    image->Bits = StorageBits(format);
    image->Width = width;
    image->Height = height;
    image->Stride = stride;
    // Within capacity this keeps the same block; a larger old size simply shrinks to bytes.
    storage.resize(static_cast<std::size_t>(bytes), 0);  // bytes beyond the old ones start at 0
    image->Pixels = std::move(storage);
    if (image->Bits <= 8) image->Colors = DefaultColors(image->Bits);
    return image;
}

std::vector<TRGBQuad> DefaultColors(int bits)
{
    std::vector<TRGBQuad> colors;
    if (bits == 1) {
        colors.push_back(TRGBQuad{0, 0, 0, 0});
        colors.push_back(TRGBQuad{255, 255, 255, 0});
    } else if (bits == 8) {
        // A 6x6x6 colour cube, then a ramp of the greys the cube lacks.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    colors.push_back(TRGBQuad{static_cast<std::uint8_t>(b * 51), static_cast<std::uint8_t>(g * 51),
                                              static_cast<std::uint8_t>(r * 51), 0});
        // Cube entry r, g, b sits at index r*36+g*6+b, in steps of 51. The 40 greys i*255/41, for
        // i from 1 to 40 (6 up to 248), never land on a multiple of 51, so no entry repeats a cube
        // grey.
        for (int i = 1; colors.size() < 256; ++i) {
            auto v = static_cast<std::uint8_t>(i * 255 / 41);
            colors.push_back(TRGBQuad{v, v, v, 0});
        }
    }
    return colors;
}

int NearestIndex(const std::vector<TRGBQuad>& colors, std::uint32_t rgb)
{
    int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
        b = static_cast<int>(rgb & 0xFF);
    int best = 0;
    // An exact match (distance 0) ends the search early.
    int bestDistance = 0x7FFFFFFF;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        int dr = colors[i].rgbRed - r, dg = colors[i].rgbGreen - g, db = colors[i].rgbBlue - b;
        int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}

int NearestCache::Index(std::uint32_t rgb)
{
    // Open addressing over a small table that grows; keys carry a marker bit.
    if (FKeys.empty()) {
        FKeys.assign(1024, 0);
        FValues.assign(1024, 0);
    }
    // The marker bit keeps every key non-zero, since 0 marks an empty slot; black becomes
    // 0x01000000.
    std::uint32_t key = rgb | 0x01000000u;
    std::size_t mask = FKeys.size() - 1;
    // Knuth's multiplicative hash, wrapping at 32 bits, is masked to the table size, which stays a
    // power of two. Collisions probe the next slot.
    std::size_t slot = (key * 2654435761u) & mask;
    while (FKeys[slot] != 0) {
        if (FKeys[slot] == key) return FValues[slot];
        slot = (slot + 1) & mask;
    }
    int index = NearestIndex(FColors, rgb);
    // The table is kept at most half full. Example: with 1024 slots and 512 answers stored, the
    // next new colour makes (512+1)*2 = 1026 exceed 1024, so the table doubles to 2048 and every
    // key is rehashed.
    if ((FUsed + 1) * 2 > FKeys.size()) {
        // Past 4,194,304 slots, answers are still computed but no longer stored, which bounds the
        // memory.
        if (FKeys.size() >= (std::size_t{1} << 22)) return index;  // enough remembered
        std::vector<std::uint32_t> oldKeys = std::move(FKeys);
        std::vector<std::int16_t> oldValues = std::move(FValues);
        FKeys.assign(oldKeys.size() * 2, 0);
        FValues.assign(oldKeys.size() * 2, 0);
        mask = FKeys.size() - 1;
        for (std::size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i] != 0) {
                std::size_t s = (oldKeys[i] * 2654435761u) & mask;
                while (FKeys[s] != 0) s = (s + 1) & mask;
                FKeys[s] = oldKeys[i];
                FValues[s] = oldValues[i];
            }
        slot = (key * 2654435761u) & mask;
        while (FKeys[slot] != 0) slot = (slot + 1) & mask;
    }
    FKeys[slot] = key;
    FValues[slot] = static_cast<std::int16_t>(index);
    ++FUsed;
    return index;
}

std::uint32_t RawPixel(const BitmapObject& image, int x, int y)
{
    const std::uint8_t* row = image.Row(y);
    switch (image.Bits) {
    // Bits are most significant first: x = 10 reads byte 1, bit 5 counted from the right (7 - 2).
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 8: return row[x];
    case 24: {
        const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
        // Bytes are stored B, G, R, so reading them little-endian gives 0xRRGGBB.
        return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    }
    default: {
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    }
}

void SetRawPixel(BitmapObject& image, int x, int y, std::uint32_t value)
{
    std::uint8_t* row = image.Row(y);
    switch (image.Bits) {
    case 1: {
        std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
        if (value & 1)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<std::uint8_t>(~bit);
        break;
    }
    case 8: row[x] = static_cast<std::uint8_t>(value); break;
    case 24: {
        std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        break;
    }
    default: {
        std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value >> 16);
        p[3] = static_cast<std::uint8_t>(value >> 24);
        break;
    }
    }
}

std::uint32_t RgbPixel(const BitmapObject& image, int x, int y)
{
    std::uint32_t raw = RawPixel(image, x, y);
    // An index beyond the table reads as black, and 32-bit pixels drop their top byte.
    if (image.Bits <= 8) return raw < image.Colors.size() ? RgbOfQuad(image.Colors[raw]) : 0;
    return raw & 0xFFFFFF;
}

std::unique_ptr<BitmapObject> Convert(const BitmapObject& source, TPixelFormat format,
                                      const std::vector<TRGBQuad>& targetColors)
{
    auto target = Allocate(source.Width, source.Height, format);
    // The table is cut to 2^Bits entries, and an empty one is replaced by the default, so every
    // index written below fits the pixel.
    if (target->Bits <= 8) {
        target->Colors = targetColors;
        std::size_t limit = std::size_t{1} << target->Bits;
        if (target->Colors.size() > limit) target->Colors.resize(limit);
        if (target->Colors.empty()) target->Colors = DefaultColors(target->Bits);
    }
    // The same bits above 8 means the same width and stride, so the bytes copy as they are.
    if (source.Bits == target->Bits && source.Bits > 8) {
        target->Pixels = source.Pixels;
        return target;
    }
    if (source.Bits == 32 && target->Bits == 24) {
        for (int y = 0; y < source.Height; ++y) {
            const std::uint8_t* s = source.Row(y);
            std::uint8_t* d = target->Row(y);
            // The fourth byte of each pixel is dropped; the row padding keeps the zeros from
            // Allocate.
            for (int x = 0; x < source.Width; ++x, s += 4, d += 3) std::memcpy(d, s, 3);
        }
        return target;
    }
    if (target->Bits > 8) {
        for (int y = 0; y < source.Height; ++y)
            for (int x = 0; x < source.Width; ++x) SetRawPixel(*target, x, y, RgbPixel(source, x, y));
        return target;
    }
    // The cache refers to target->Colors, which must not change while the cache is in use.
    NearestCache cache(target->Colors);
    for (int y = 0; y < source.Height; ++y)
        for (int x = 0; x < source.Width; ++x)
            SetRawPixel(*target, x, y, static_cast<std::uint32_t>(cache.Index(RgbPixel(source, x, y))));
    return target;
}

std::unique_ptr<BitmapObject> Resized(const BitmapObject& source, int width, int height)
{
    auto target = Allocate(width, height, source.Format);
    target->Colors = source.Colors;
    std::uint32_t white = target->Bits <= 8 ? static_cast<std::uint32_t>(NearestIndex(target->Colors, 0xFFFFFF))
                                            : 0xFFFFFFu;
    int keepWidth = std::min(width, source.Width), keepHeight = std::min(height, source.Height);
    for (int y = 0; y < height; ++y) {
        int from = 0;
        // Rows below the kept height start at 0 and are filled whole. Example: 4x4 grown to 6x2
        // copies 4 pixels of rows 0 and 1, then fills x 4 and 5.
        if (y < keepHeight && keepWidth > 0) {
            // Bits/8 is 0 for 1-bit pixels, so they are copied one by one.
            if (target->Bits == 1) {
                for (int x = 0; x < keepWidth; ++x) SetRawPixel(*target, x, y, RawPixel(source, x, y));
            } else {
                std::memcpy(target->Row(y), source.Row(y),
                            static_cast<std::size_t>(keepWidth) * static_cast<std::size_t>(target->Bits / 8));
            }
            from = keepWidth;
        }
        // White in 8 and 24 bits is one byte value repeated: fill it in one go.
        if (from < width && (target->Bits == 8 || (target->Bits == 24 && white == 0xFFFFFFu))) {
            const std::size_t bytes = static_cast<std::size_t>(target->Bits / 8);
            std::memset(target->Row(y) + static_cast<std::size_t>(from) * bytes, static_cast<int>(white & 0xFF),
                        static_cast<std::size_t>(width - from) * bytes);
            continue;
        }
        // 1-bit and 32-bit rows are filled pixel by pixel; 32-bit white is written as 0x00FFFFFF,
        // with the top byte 0.
        for (int x = from; x < width; ++x) SetRawPixel(*target, x, y, white);
    }
    return target;
}

}  // namespace pixels
