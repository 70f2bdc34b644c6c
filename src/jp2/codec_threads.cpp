#include "codec_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace jp2 {
namespace {

// OpenJPEG decodes the tiles one after another and spreads only the code-blocks and wavelet
// rows of one tile over its workers, joining them at the end of every step. On a quiet
// two-core machine (bench_jp2 --wall, medians of 5 rounds, OpenJPEG's two-thread decode
// against its single-threaded one) two workers paid on every class measured: single tiles of
// 4000 × 3000 in colour (about 8800 code-blocks of 64 × 64) 0.55–0.60, tiles of 512 × 512 in
// colour (192 code-blocks each) 0.63–0.68, a single 1024 × 1024 tile (768) 0.55, and a
// 480 × 640 picture in colour (0.3 Mpx, 240 code-blocks) 0.54. Earlier measurements on a
// busy machine, where no core was free, showed no gain and 1–8 % more processor time (tiles
// of 1024: 1.084; a single 1024 × 1024 tile: 1.005); with a free core that extra time buys a
// third to a half off the wait. Below the smallest of those pictures nothing was measured, and
// starting the pool is not worth it for a picture decoded in a few milliseconds: threads from
// a quarter megapixel and 128 code-blocks a tile, one more worker per 128 code-blocks, up to
// the cores present.
constexpr std::uint64_t kMinCodeBlocksPerTile = 128;
constexpr std::uint64_t kMinCodeBlocksPerWorker = 128;
constexpr std::uint64_t kMinPixels = 1u << 18;

}  // namespace

int DecodeThreadsFor(const StreamLayout& layout, int cores)
{
    if (cores < 2 || layout.tiles == 0) return 0;
    if (std::uint64_t{layout.width} * layout.height < kMinPixels) return 0;
    if (layout.codeBlocksPerTile < kMinCodeBlocksPerTile) return 0;
    const std::uint64_t workers = layout.codeBlocksPerTile / kMinCodeBlocksPerWorker;
    return static_cast<int>(std::clamp<std::uint64_t>(workers, 2, static_cast<std::uint64_t>(cores)));
}

int CoresPresent()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace jp2
