/*
 * Hands out bitmaps whose pixel memory this code allocates itself and records per bitmap.
 * Releasing a copy keeps that memory as a single spare, which the next copy of exactly the same
 * byte size reuses. The live-copy map and the spare are touched only under one mutex.
 */
#include "DisplayMemory.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/graphics/graphics.h"

namespace imagelib {

namespace {

struct MemoryFree {
    void operator()(std::uint8_t* bits) const { std::free(bits); }
};

struct CopyMemory {
    std::unique_ptr<std::uint8_t, MemoryFree> Bits;
    std::size_t Size = 0;
};

std::mutex& CopiesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<FIBITMAP*, CopyMemory>& LiveCopies()
{
    static std::map<FIBITMAP*, CopyMemory> copies;
    return copies;
}

CopyMemory& SpareMemory()
{
    static CopyMemory spare;
    return spare;
}

}  // namespace

FIBITMAP* DisplayCopy(unsigned width, unsigned height, unsigned bpp)
{
    const std::size_t pitch = static_cast<std::size_t>(DIBRowBytes(width, bpp));
    const std::size_t size = pitch * height;
    const std::lock_guard lock(CopiesMutex());
    CopyMemory memory;
    // Only an exact size match reuses the spare. Otherwise the spare is freed before the new
    // allocation, so the two are never held together.
    if (SpareMemory().Size == size) {
        memory = std::move(SpareMemory());
    } else {
        SpareMemory() = CopyMemory();
        memory.Bits.reset(static_cast<std::uint8_t*>(std::malloc(size)));
        memory.Size = size;
        if (!memory.Bits) return nullptr;
    }
    // The moved-from spare still carries its old Size but has null Bits; resetting it keeps a
    // later request of that size from taking null memory.
    SpareMemory() = CopyMemory();
    // The bitmap is made over the memory without copying it. If this fails, memory is freed as it
    // leaves scope.
    FIBITMAP* dib = FreeImage_ConvertFromRawBitsEx(FALSE, memory.Bits.get(), FIT_BITMAP, static_cast<int>(width),
                                                   static_cast<int>(height), static_cast<int>(pitch), bpp, FI_RGBA_RED_MASK,
                                                   FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (!dib) return nullptr;
    LiveCopies()[dib] = std::move(memory);
    return dib;
}

bool ReleaseDisplayCopy(FIBITMAP* dib)
{
    const std::lock_guard lock(CopiesMutex());
    const auto found = LiveCopies().find(dib);
    if (found == LiveCopies().end()) return false;
    FreeImage_Unload(dib);  // the bitmap over the memory; the memory is ours
    // This replaces, and frees, any earlier spare, so at most one spare is ever kept.
    SpareMemory() = std::move(found->second);
    LiveCopies().erase(found);
    return true;
}

void DropSpareDisplayMemory()
{
    const std::lock_guard lock(CopiesMutex());
    SpareMemory() = CopyMemory();
}

}  // namespace imagelib
