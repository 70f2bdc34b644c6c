#pragma once
// Pixels handed from the worker to the viewer in shared memory: the worker writes them into a
// memory file, rows top-down, and the viewer maps that file and keeps the mapping as its
// bitmap's pixel memory, so that a page's display pixels are held once in the viewer. The
// worker writes the next page into a file the viewer has let go of (the page before the one
// on show), since fresh memory costs far more than the copy itself.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "channel.h"

namespace imageworker {

// Pixels of more than this go into a pixel file of their own, which neither side keeps for the
// next page once the viewer has read them, so a huge page's memory goes back when it is no
// longer shown. Ordinary pages fit below it and share one file.
inline constexpr std::size_t LargePixelFile = std::size_t{64} << 20;

// An empty memory file sealed against shrinking; invalid on failure.
UniqueFd CreatePixelFile();
// Rows of pixels to write: count rows of stride bytes from bits on, in the order to write
// them, or in the reverse order when bottomUp (bits holding the bottom row first).
struct PixelRows {
    const std::uint8_t* Bits = nullptr;
    std::size_t Stride = 0;
    std::size_t Count = 0;
    bool BottomUp = false;
    std::size_t Size() const { return Stride * Count; }  // callers keep it within the budget
    const std::uint8_t* Row(std::size_t index) const { return Bits + (BottomUp ? Count - 1 - index : index) * Stride; }
};

// Writes the rows, top row first, at the start of the file; false on failure.
bool WritePixels(int file, const PixelRows& rows);

// The worker's pixel file with a writable view of it kept between pages: writing the next
// page through the view touches pages already mapped, where a write call looks up every page
// of the file again. Large pixels are written by call, so the view never holds much of the
// worker's address space.
class PixelFileWriter {
public:
    // Invalid when the file could not be made.
    PixelFileWriter() : FFile(CreatePixelFile()) {}
    ~PixelFileWriter() { Unmap(); }
    PixelFileWriter(const PixelFileWriter&) = delete;
    PixelFileWriter& operator=(const PixelFileWriter&) = delete;
    bool Valid() const { return FFile.Valid(); }
    int Fd() const { return FFile.Get(); }
    // Writes the rows, top row first, at the file's start, growing the file as needed; false
    // on failure.
    bool Write(const PixelRows& rows);

private:
    void Unmap();
    UniqueFd FFile;
    void* FAddress = nullptr;
    std::size_t FMapped = 0;
};

// A private view of a memory file the worker sealed: its pages are the file's until this
// process writes to them, which then copies them for itself. Nothing is read in advance; each
// page is mapped in when it is first touched.
class PixelMapping {
public:
    // Null unless fd is a memory file sealed against shrinking that holds at least size
    // bytes, so the worker cannot cut the pixels short under the mapping.
    static std::unique_ptr<PixelMapping> Map(UniqueFd fd, std::size_t size);
    ~PixelMapping();
    PixelMapping(const PixelMapping&) = delete;
    PixelMapping& operator=(const PixelMapping&) = delete;
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(FAddress); }
    std::size_t Size() const { return FSize; }

private:
    PixelMapping(void* address, std::size_t size) : FAddress(address), FSize(size) {}
    void* FAddress;
    std::size_t FSize;
};

}  // namespace imageworker
