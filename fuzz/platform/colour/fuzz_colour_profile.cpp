// Embedded colour profiles: any bytes give a transform to sRGB or none, and a transform
// converts pixels of its layout without reaching past them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/colour/colour_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const auto layout = static_cast<colour::Layout>(data[0] % 4);
    const std::span<const std::uint8_t> profile(data + 1, size - 1);
    const auto transform = colour::SRGBTransform::Cached(profile, layout);
    if (transform) {
        std::vector<std::uint8_t> pixels(64 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
        const std::size_t in = layout == colour::Layout::Grey ? 1 : layout == colour::Layout::Bgr ? 3 : 4;
        const std::size_t count = pixels.size() / 4;
        std::vector<std::uint8_t> shown(count * (transform->Output() == colour::Layout::Bgra ? 4 : 3));
        transform->Convert(pixels.data(), shown.data(), std::min(count, pixels.size() / in));
    }
    colour::SRGBTransform::ForgetCached();
    return 0;
}
