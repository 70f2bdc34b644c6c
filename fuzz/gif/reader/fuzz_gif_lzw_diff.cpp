// The fast LZW decoder against the value-by-value reference model. Input: width, height and a
// flags byte (bit 0 interlaced, bit 1 a fill value of 7), then the image data from the LZW
// Minimum Code Size byte on. Pixels, warnings, error and stream position must all agree.

#include <cstdint>
#include <vector>

#include "lzw_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::uint32_t width = data[0], height = data[1];
    const bool interlaced = (data[2] & 1) != 0;
    const std::uint8_t fill = (data[2] & 2) ? 7 : 0;
    const std::vector<std::uint8_t> imageData(data + 3, data + size);

    lzwref::Outcome expected = lzwref::ReferenceDecode(imageData, width, height, interlaced, fill);
    lzwref::Outcome actual = lzwref::DecoderDecode(imageData, width, height, interlaced, fill);
    if (!(actual == expected)) __builtin_trap();
    return 0;
}
