#include "codec_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace jp2 {
namespace {

// OpenJPEG decodes the tiles one after another and spreads only one tile's code-blocks and
// wavelet rows over its workers, so whether threads pay depends on the work in a tile. The rule:
// none for a picture under a quarter megapixel or with fewer than 128 code-blocks a tile (the
// pool costs more than it saves on a decode of a few milliseconds), otherwise one worker per
// 128 code-blocks, at least 2 and at most the cores present. `bench_jp2 --wall` (bench/jp2)
// measures it: the wall time of our decode against OpenJPEG's with no threads and with two.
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
