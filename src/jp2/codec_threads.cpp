#include "codec_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace jp2 {
namespace {

// OpenJPEG decodes the tiles one after another and spreads only the code-blocks and wavelet
// rows of one tile over its workers, waiting for all of them at the end of every step. Measured
// with two free cores (bench_jp2's thread table):
// - a single tile of 4000 × 3000 × 3 (about 8800 code-blocks of 64 × 64) decodes in 0.55–0.62 ×
//   the single-threaded wall time, for about 1.05 × its CPU;
// - tiles of 512 × 512 × 3 (192 code-blocks) gain nothing in wall time and cost 8–20 % more
//   CPU: the workers idle at each tile's joins;
// - images below about a megapixel finish in tens of milliseconds, where starting and joining
//   the pool costs as much as it saves.
// So a tile must hold enough code-blocks to keep every worker busy between joins, and the
// image must be large enough to pay for the pool.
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
