#pragma once
// The icon file reader behind TIcon. Internal to the stand-in layer.

#include <cstdint>
#include <memory>
#include <span>

#include "pixels.h"

namespace icon {

// What reading one file may cost, in bytes of pixels allocated for its entries together.
class Allowance {
public:
    explicit Allowance(std::uint64_t bytes) : FLeft(bytes) {}
    // Takes bytes from what is left; false, taking nothing, when too few are left.
    bool Take(std::uint64_t bytes);
    std::uint64_t Spent() const { return FSpent; }

private:
    std::uint64_t FLeft;
    std::uint64_t FSpent = 0;
};

// The file's best entry (the largest, then the deepest, of those that decode) as 32-bit BGRA,
// top-down, alpha 0 where transparent. An entry whose own bytes could not hold the pixels it
// declares is never tried; every other is paid for from allowance before anything is
// allocated for it, and skipped when the allowance or the memory budget cannot pay. Raises
// EInvalidGraphic "Icon image is not valid" when no entry decodes, or EOutOfMemory when an
// entry could not be paid for and none decoded.
std::unique_ptr<BitmapObject> DecodeBest(std::span<const std::uint8_t> file, Allowance& allowance);

}  // namespace icon
