#include "gif/reader/gif_pixel_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/graphics/pixels.h"
#include "platform/system/sysutils.h"

namespace {

constexpr std::size_t HugePage = pixels::HugePageSize;
// Images expected to need less than this keep to the heap.
constexpr std::uint64_t ArenaThreshold = std::uint64_t{1} << 20;
// The address space a chunk takes; only the pages written count against memory. Large
// enough for the frames of most animations, so that they come from one chunk.
constexpr std::size_t ChunkSpan = std::size_t{256} << 20;
// The most a chunk kept for the next image may have written.
constexpr std::size_t CacheLimit = std::size_t{128} << 20;
// Blocks start on cache lines.
constexpr std::size_t BlockAlignment = 64;
// Pixels per byte of file assumed until the image's own rate is known; photos come to about
// 1.3, so this rather underestimates what follows.
constexpr double FirstPixelsPerByte = 1.0;

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t PageSize()
{
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

// One anonymous mapping, aligned to a huge page, handed out front to back.
class PixelArena::Chunk {
public:
    // A chunk of at least size bytes; none when the system refuses the mapping.
    static std::unique_ptr<Chunk> Map(std::size_t size)
    {
        if (size > SIZE_MAX - 2 * HugePage) return nullptr;
        const std::size_t span = RoundUp(size, HugePage);
        // Map a huge page more than needed and cut the ends so that the start is aligned.
        void* raw = mmap(nullptr, span + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        auto* start = static_cast<std::uint8_t*>(raw);
        const std::size_t head = RoundUp(reinterpret_cast<std::uintptr_t>(start), HugePage) - reinterpret_cast<std::uintptr_t>(start);
        if (head > 0) munmap(start, head);
        munmap(start + head + span, HugePage - head);
        return std::unique_ptr<Chunk>(new Chunk(start + head, span));
    }

    ~Chunk() { munmap(FBase, FSize); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    std::size_t Room() const { return FSize - FUsed; }
    std::size_t Used() const { return FUsed; }
    std::size_t Written() const { return FWritten; }

    // The next size bytes, and whether they are known to be zero. Whole huge-page regions up
    // to expectedEnd (an offset in the chunk) are asked for as huge pages: a region that will
    // not be filled would waste up to its size.
    std::uint8_t* Take(std::size_t size, std::size_t expectedEnd, bool& zeroed)
    {
        std::uint8_t* block = FBase + FUsed;
        zeroed = FUsed >= FWritten;
        FUsed = std::min(FSize, RoundUp(FUsed + size, BlockAlignment));
        FWritten = std::max(FWritten, FUsed);
        const std::size_t adviseEnd = std::min(FSize, expectedEnd) / HugePage * HugePage;
        if (adviseEnd > FAdvised) {
            // Only a hint: without transparent huge pages the pages stay small.
            pixels::AdviseHugePages(FBase + FAdvised, adviseEnd - FAdvised);
            FAdvised = adviseEnd;
        }
        return block;
    }

    // Gives the pages past the last block back to the system, when the chunk is full.
    void Trim()
    {
        const std::size_t keep = std::max(RoundUp(FUsed, PageSize()), PageSize());
        if (keep >= FSize) return;
        if (munmap(FBase + keep, FSize - keep) == 0) {
            FSize = keep;
            FAdvised = std::min(FAdvised, FSize);
            FWritten = std::min(FWritten, FSize);
        }
    }

    // Makes the whole chunk free again; what was written stays as it is.
    void Rewind() { FUsed = 0; }

private:
    Chunk(std::uint8_t* base, std::size_t size) : FBase(base), FSize(size) {}

    std::uint8_t* FBase;
    std::size_t FSize;
    std::size_t FUsed = 0;
    std::size_t FWritten = 0;  // bytes from here on have never been handed out, so are zero
    std::size_t FAdvised = 0;
};

namespace {

// The last chunk released, kept for the next image: decoding the next file, often one like
// the last, then writes to memory that is already there instead of faulting in fresh pages.
// Like the heap's free memory, it stays with the process: one chunk at most, with at most
// CacheLimit bytes written. (Marking its pages free for the system to reclaim made the next
// decode slower by a tenth to a quarter.)
class ChunkCache {
public:
    // Never destroyed, so that an image still alive while the program's statics go can give
    // its chunk back.
    static ChunkCache& Instance()
    {
        union Lasting {
            ChunkCache Cache;
            Lasting() : Cache() {}
            ~Lasting() {}
        };
        static Lasting lasting;
        return lasting.Cache;
    }

    void Release(PixelArena::Chunk* chunk)
    {
        std::unique_ptr<PixelArena::Chunk> owned(chunk);
        if (owned->Written() > CacheLimit) return;
        owned->Rewind();
        std::lock_guard<std::mutex> lock(FLock);
        FChunk.swap(owned);
    }

    std::unique_ptr<PixelArena::Chunk> Take(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FChunk || FChunk->Room() < size) return nullptr;
        return std::move(FChunk);
    }

private:
    std::mutex FLock;
    std::unique_ptr<PixelArena::Chunk> FChunk;
};

// A chunk with room for size bytes, shared by its blocks; when the last lets go, it goes to
// the cache.
std::shared_ptr<PixelArena::Chunk> NewChunk(std::size_t size)
{
    std::unique_ptr<PixelArena::Chunk> chunk = ChunkCache::Instance().Take(size);
    if (!chunk) chunk = PixelArena::Chunk::Map(std::max(size, ChunkSpan));
    if (!chunk) return nullptr;
    return std::shared_ptr<PixelArena::Chunk>(chunk.release(), [](PixelArena::Chunk* c) { ChunkCache::Instance().Release(c); });
}

}  // namespace

void PixelArena::Deleter::operator()(std::uint8_t* pixels)
{
    if (Owner) Owner.reset();
    else std::free(pixels);
}

PixelArena::~PixelArena() { Finish(); }

PixelArena::Block PixelArena::HeapBlock(std::size_t size)
{
    return Block(static_cast<std::uint8_t*>(std::malloc(size)), Deleter{});
}

PixelArena::Allocation PixelArena::Allocate(std::size_t size, std::int64_t position, std::int64_t fileSize)
{
    if (FFirstPosition < 0) FFirstPosition = position;
    const std::int64_t read = position - FFirstPosition;
    const double rate = FAllocated > 0 && read > 0 ? static_cast<double>(FAllocated) / static_cast<double>(read) : FirstPixelsPerByte;
    const double remaining = static_cast<double>(std::max<std::int64_t>(fileSize - position, 0));
    // What this block and the ones after it are likely to take.
    const auto expected = static_cast<std::uint64_t>(std::min(std::max(rate * remaining, static_cast<double>(size)), 1e18));

    Allocation result;
    if (FAllocated + expected >= ArenaThreshold) {
        if (!FChunk || FChunk->Room() < size) {
            if (FChunk) FChunk->Trim();
            FChunk = NewChunk(size);
        }
        if (FChunk) {
            const std::size_t used = FChunk->Used();
            const std::size_t expectedEnd = expected > FChunk->Room() ? used + FChunk->Room() : used + static_cast<std::size_t>(expected);
            result.Pixels = Block(FChunk->Take(size, expectedEnd, result.Zeroed), Deleter{FChunk});
        }
    }
    if (!result.Pixels) result.Pixels = HeapBlock(size);
    if (result.Pixels) FAllocated += size;
    return result;
}

void PixelByteCount::Reserve(std::uint64_t bytes, std::uint64_t limit)
{
    if (bytes > limit) throw EOutOfMemory();
    std::uint64_t inUse = FInUse.load();
    do {
        if (inUse > limit - bytes) throw EOutOfMemory();
        CheckMemoryBudget(inUse + bytes);
    } while (!FInUse.compare_exchange_weak(inUse, inUse + bytes));
}

void PixelByteCount::Return(std::uint64_t bytes)
{
    std::uint64_t inUse = FInUse.load();
    while (!FInUse.compare_exchange_weak(inUse, inUse - std::min(bytes, inUse))) {
    }
}

void PixelArena::Finish()
{
    FChunk.reset();
    FAllocated = 0;
    FFirstPosition = -1;
}
