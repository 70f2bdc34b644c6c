#pragma once
// What the engine tells the process that hosts it before it works on a page's pixels: how
// large the work is, from the page's header before a byte of pixels is decoded, or from an
// image already in memory before it is converted or written. The imaging worker sets each
// request's budgets from it.

#include <cstdint>
#include <functional>

#include "imaging/ImageLibrary.h"

namespace imagelib {

struct PixelWork {
    enum class Kind {
        Reading,     // decoding a page of a file in the format below
        Converting,  // making display pixels of an image in memory
        Writing,     // writing an image in memory into a file of the format below
    };
    Kind What = Kind::Reading;
    Format FileFormat = FIF_UNKNOWN;
    std::uint64_t Width = 0;
    std::uint64_t Height = 0;
    std::uint32_t BitsPerPixel = 0;
};

// Called on the engine's calling thread just before each such piece of work; none when empty.
void SetPixelWorkObserver(std::function<void(const PixelWork&)> observer);

}  // namespace imagelib
