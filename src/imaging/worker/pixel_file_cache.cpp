/*
 * Keeps this process's count of live views for each of the worker's two latest pixel files, so
 * that Reusable can name one the worker may write into again. Map starts the record afresh when
 * the generation changes and puts the mapped file first. Unmapped lowers the count and ignores
 * calls from other generations.
 */
#include "pixel_file_cache.h"

#include <utility>

namespace imageworker {

std::uint32_t PixelFileCache::Reusable(std::uint64_t generation) const
{
    // A record from another generation names no file.
    if (FGeneration != generation) return 0;
    for (const PixelFileViews& file : FFiles)
        if (file.File != 0 && file.Views == 0) return file.File;
    return 0;
}

std::shared_ptr<const PixelMapping> PixelFileCache::Map(std::uint32_t file, UniqueFd fd, std::size_t size,
                                                        std::uint64_t generation)
{
    if (FGeneration != generation) {
        FFiles = {};
        FGeneration = generation;
    }
    // The file becomes the latest, as in the worker: a new one pushes the older out.
    if (FFiles[1].File == file) std::swap(FFiles[0], FFiles[1]);
    else if (FFiles[0].File != file) FFiles = {PixelFileViews{file, 0}, FFiles[0]};
    std::shared_ptr<const PixelMapping> mapping = PixelMapping::Map(std::move(fd), size);
    // Only a mapping that succeeded is counted, so a failed Map leaves Unmapped nothing to
    // release.
    if (mapping) ++FFiles[0].Views;
    return mapping;
}

void PixelFileCache::Unmapped(std::uint32_t file, std::uint64_t generation)
{
    if (generation != FGeneration) return;
    // The count stops at zero, and a file already pushed out matches nothing.
    for (PixelFileViews& known : FFiles)
        if (known.File == file && known.Views > 0) --known.Views;
}

}  // namespace imageworker
