#include "codec_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace jp2 {
namespace {

// OpenJPEG decodes the tiles one after another and spreads only the code-blocks and wavelet
// rows of one tile over its workers, joining them at the end of every step. Profiles of its
// two-thread decode with two free cores: on single tiles of 4000 × 3000 in colour (about 8800
// code-blocks of 64 × 64) each worker does 44–46 % of the work, a wall time near 0.6 × the
// single-threaded one; on tiles of 512 × 512 in colour (192 code-blocks) and on pictures below
// a megapixel the workers mostly wait at the joins, and the threads cost 8–103 % more CPU for
// no gain in wall time. So a tile must hold enough code-blocks to keep every worker busy
// between joins, and the image must be large enough to pay for starting the pool: the limits
// below sit between those two classes (with code-blocks of 64 × 64, the smallest square tile
// that qualifies is 2048 × 2048 in one component or about 1450 × 1450 in three), with one more
// worker, up to the cores present, per 512 code-blocks. Measured again since (process CPU time
// of two threads against none, alternating, on a busy machine): 4000 × 3000 in colour in tiles
// of 1024 (768 code-blocks each) 1.084, in tiles of 2048 (3072) 0.99; single tiles of 1024 × 1024
// (768) 1.005 and 1448 × 1448 (1587) 1.019, with the work split about evenly between the two
// workers in both. So tiles below the limit would cost processor time for little; whether a
// single tile just below it would gain wall time is for a measurement on a quiet machine
// (bench_jp2's 1024 × 1024 file).
constexpr std::uint64_t kMinCodeBlocksPerTile = 1024;
constexpr std::uint64_t kMinCodeBlocksPerWorker = 512;
constexpr std::uint64_t kMinPixels = 1u << 20;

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
