#pragma once
// Memory for the frames an image reads. A GIF's frames are decoded one after the other and
// mostly live as long as the image, so the pixels of a large image are carved in order from
// big anonymous mappings rather than allocated frame by frame: their pages come fresh from
// the system, already zero (so the decoder needs to fill only what the data leaves
// unwritten), and where the rest of the file promises to fill whole 2 MiB regions those are
// asked for as huge pages. First touches of fresh memory, one fault per 4 KiB page, would
// otherwise cost more than decoding the pixels.
//
// Small images keep using the heap: a mapping of their own would cost them more than it saves.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The bytes one image's frame pixels and bitmaps hold, kept within a limit. A painter thread
// builds bitmaps ahead while the main thread reads and frees, so counting is atomic.
class PixelByteCount {
public:
    // Counts bytes more; beyond limit or the memory budget it raises EOutOfMemory and counts
    // nothing.
    void Reserve(std::uint64_t bytes, std::uint64_t limit);
    // Counts bytes less, never below 0.
    void Return(std::uint64_t bytes);
    std::uint64_t InUse() const { return FInUse.load(); }

private:
    std::atomic<std::uint64_t> FInUse{0};
};

class PixelArena {
public:
    class Chunk;

    // Frees a frame's pixels: heap blocks go back to the heap; a block of a chunk lets go of
    // the chunk, which is unmapped when its last block and the arena have let go of it.
    struct Deleter {
        std::shared_ptr<Chunk> Owner;  // none for a heap block
        void operator()(std::uint8_t* pixels);
    };
    using Block = std::unique_ptr<std::uint8_t[], Deleter>;

    struct Allocation {
        Block Pixels;
        bool Zeroed = false;  // every byte is known to be 0
    };

    PixelArena() = default;
    ~PixelArena();
    PixelArena(const PixelArena&) = delete;
    PixelArena& operator=(const PixelArena&) = delete;

    // size bytes (not 0) for the next frame, with the reader at position of a file of fileSize
    // bytes: the bytes still to come tell how many more pixels are likely to follow. Answers
    // no pixels when the memory cannot be had.
    Allocation Allocate(std::size_t size, std::int64_t position, std::int64_t fileSize);
    // Ends the image's reading: the next allocation starts afresh.
    void Finish();

    // A heap block of size bytes, not initialised; none when the heap has no room.
    static Block HeapBlock(std::size_t size);

private:
    std::shared_ptr<Chunk> FChunk;
    std::uint64_t FAllocated = 0;      // bytes given out since the reading began
    std::int64_t FFirstPosition = -1;  // where the reader stood at the first allocation
};
