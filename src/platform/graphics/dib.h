#pragma once
// Turning the bits of a device-independent bitmap, as files and image libraries hold them,
// into the pixel model. Internal to the stand-in layer.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/system/bytes.h"
#include "pixels.h"

namespace dib {

inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

// A bitmap info header as files store it: the 12-byte core header, the 40-byte header, the
// 64-byte extended one, or the 52/56/108/124-byte ones with masks inside.
struct Info {
    std::uint32_t HeaderSize = 0;
    TBitmapInfoHeader Header;  // biCompression holds the raw value
    std::uint16_t Planes = 1;
    std::uint32_t SizeImage = 0;
    bool Core = false;         // colour entries of 3 bytes instead of 4
    std::uint32_t MaskBytes = 0;  // bitfield masks stored after a 40-byte header
};

// Reads an info header (and the masks that follow a 40-byte one) at the reader's position.
// Answers false when the bytes are not there or the header size is unknown.
bool ReadInfo(bytes::Reader& reader, Info& info);

// The number of colour-table entries the bitmap uses: biClrUsed, or 2^bits when that is 0,
// never more than 2^bits; 0 above 8 bits.
std::uint32_t TableEntries(const Info& info);

// Reads count colour entries (3 or 4 bytes each); false when they are not all there.
bool ReadColors(bytes::Reader& reader, const Info& info, std::uint32_t count, std::vector<TRGBQuad>& colors);

// Bytes the pixel rows of such a DIB take (rows padded to 4 bytes), or 0 when the header
// is unusable (bad size, bit count or compression).
std::uint64_t ImageBytes(const TBitmapInfoHeader& header);

// Builds a bitmap from uncompressed DIB bits: 1 and 8 bits stay palette formats, 4 bits
// become 8, 16 bits become 24, 24 and 32 bits stay. size is the number of bytes at bits;
// a short last row (missing its padding) is accepted, anything shorter is not. Answers
// nullptr for an unusable header or too few bytes; raises EOutOfMemory beyond the budget.
// storage, when given, is memory to build the bitmap in (see pixels::AllocateIn).
std::unique_ptr<BitmapObject> FromBits(const TBitmapInfoHeader& header, const std::uint8_t* bits, std::size_t size,
                                       const TRGBQuad* colors, int colorCount,
                                       PixelBytes storage = {});

// The bitmap FromBits makes, over bits that stay where they are: storage (ImageBytes of the
// header, holding the DIB's bits) becomes its pixel memory, when the pixel model holds the
// bits as they are: rows top-down (a negative height), 1, 8 or 24 bits, or 32 bits without
// masks. Answers nullptr, storage let go, when it cannot or storage is too small.
std::unique_ptr<BitmapObject> InPlace(const TBitmapInfoHeader& header, PixelBytes storage, const TRGBQuad* colors,
                                      int colorCount);

// The bytes of pixels FromBits allocates for such a DIB; 0 for an unusable header. Raises
// EOutOfMemory beyond the memory budget.
std::uint64_t BitmapBytes(const TBitmapInfoHeader& header);

}  // namespace dib
