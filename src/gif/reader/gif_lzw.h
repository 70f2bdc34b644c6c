#pragma once
// The GIF LZW decoder: reads one frame's image data (the LZW Minimum Code Size byte and the data
// sub-blocks) and stores one colour index per pixel, interlaced rows in their display places.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/system/classes.h"

struct LzwTarget {
    // width * height bytes; may be null when the product is 0.
    std::uint8_t* Pixels = nullptr;
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    bool Interlaced = false;
    // The value of every pixel the data does not reach.
    std::uint8_t Fill = 0;
    // The pixels already hold Fill. Otherwise their content is undefined and the decoder
    // writes Fill where the data ends early.
    bool Filled = true;
};

// Receives the decoder's warnings ("Decoder bit buffer under-run", "Premature end of data").
using LzwWarning = std::function<void(const char* message)>;

// Decodes the image data at the stream's position into target. Returns normally unless the
// data raises an error ("Circular decoder table entry", "Premature end of data"); pixels the data
// does not reach hold the fill value, also after an error. Afterwards the stream stands after the image data
// when it was well formed.
void DecodeLzwFrame(TStream& stream, const LzwTarget& target, const LzwWarning& warn);

// The display rows in the order an interlaced frame of the given height stores them.
std::vector<std::uint32_t> InterlacedRowOrder(std::uint32_t height);
