#pragma once
// A bitmap of the library's that the engine owns, unloaded when its owner goes.

#include <FreeImage.h>

#include <memory>

namespace imagelib {

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

}  // namespace imagelib
