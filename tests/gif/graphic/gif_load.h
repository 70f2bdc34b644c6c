#pragma once
// Loads bytes into a TGIFImage the way tests look at it: the image, the error that ended the
// load (if any) and every warning with its sender's class.

#include <cstdint>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "load_harness.h"

namespace giftest {

using Loaded = LoadedInto<TGIFImage>;

inline Loaded Load(const std::vector<std::uint8_t>& bytes, std::int64_t start = 0)
{
    return LoadInto<TGIFImage>(bytes, start);
}

}  // namespace giftest
