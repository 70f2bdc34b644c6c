#pragma once
// The client's record of the worker's two latest shared pixel files, the latest first, as the
// worker keeps them, and of how many views of each this process holds (display pixels, and the
// bitmaps made of them). The worker may write the next pixels into a file once none of its
// views is left; the record holds for one worker generation and starts empty in the next.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "channel.h"
#include "shared_pixels.h"

namespace imageworker {

class PixelFileCache {
public:
    // A file of the worker of that generation with no view left, or 0.
    std::uint32_t Reusable(std::uint64_t generation) const;
    // A view of size bytes of the worker's file, the holder's own: a bitmap keeps it as its
    // pixel memory, and may write to it, which a view shared with the next page must not see.
    // Counted until Unmapped.
    std::shared_ptr<const PixelMapping> Map(std::uint32_t file, UniqueFd fd, std::size_t size,
                                            std::uint64_t generation);
    void Unmapped(std::uint32_t file, std::uint64_t generation);

private:
    struct PixelFileViews {
        std::uint32_t File = 0;
        int Views = 0;
    };
    std::array<PixelFileViews, 2> FFiles;
    std::uint64_t FGeneration = 0;
};

}  // namespace imageworker
