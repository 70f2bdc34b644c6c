#pragma once
// How many worker threads OpenJPEG gets for one file, chosen from its code stream's main
// header before any pixel is decoded.

#include <cstdint>

namespace jp2 {

// What the main header says about the work a decode will be.
struct StreamLayout {
    std::uint32_t width = 0, height = 0;          // image area on the reference grid
    std::uint32_t tileWidth = 0, tileHeight = 0;  // nominal tile size
    std::uint32_t tiles = 0;                      // tile count
    std::uint64_t codeBlocksPerTile = 0;          // over every component of a full tile
};

// Worker threads for the library: 0 (the caller's thread alone) or 2 up to cores.
int DecodeThreadsFor(const StreamLayout& layout, int cores);

// The cores this process may run on (its affinity mask), at least 1.
int CoresPresent();

}  // namespace jp2
