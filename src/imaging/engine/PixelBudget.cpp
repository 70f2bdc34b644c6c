/*
 * Checks a page's size against the memory budget and tells the host's observer about pixel work
 * before it happens. DeclaredSizeFits reads only the header, through the library's no-pixels load
 * or the JPEG-2000 codec's own reader. It turns that header into a PixelWork, tests it with
 * WorkFits and rewinds the reader before announcing. The observer is one function for all threads,
 * replaced by SetPixelWorkObserver.
 */
#include "PixelBudget.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "CheckedIO.h"
#include "Jpeg2000Pages.h"
#include "platform/system/sysutils.h"

namespace imagelib {

bool PixelsFitBudget(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel)
{
    try {
        // Width times depth comes first, then whole bytes a row times height: 3 pixels of 1 bit
        // make 3 bits, which is 1 byte a row.
        const std::uint64_t rowBits = BudgetedSize({width, bitsPerPixel});
        BudgetedSize({(rowBits + 7) / 8, height});
        return true;
    } catch (const EOutOfMemory&) {
        return false;
    }
}

namespace {

std::function<void(const PixelWork&)>& PixelWorkObserver()
{
    static std::function<void(const PixelWork&)> observer;
    return observer;
}

}  // namespace

void Announce(const PixelWork& work)
{
    if (PixelWorkObserver()) PixelWorkObserver()(work);
}

void AnnounceImageWork(PixelWork::Kind kind, FIBITMAP* dib, FREE_IMAGE_FORMAT fif)
{
    Announce(PixelWork{kind, fif, FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), FreeImage_GetBPP(dib)});
}

PixelWork DeclaredWork(FREE_IMAGE_FORMAT fif, FIBITMAP* header)
{
    if (!header) return PixelWork{PixelWork::Kind::Reading, fif};
    return PixelWork{PixelWork::Kind::Reading, fif, FreeImage_GetWidth(header), FreeImage_GetHeight(header),
                     FreeImage_GetBPP(header)};
}

bool WorkFits(const PixelWork& work) { return PixelsFitBudget(work.Width, work.Height, work.BitsPerPixel); }

bool DeclaredSizeFits(FREE_IMAGE_FORMAT fif, FileReader& file, int flags)
{
    if (!FreeImage_FIFSupportsNoPixels(fif)) {
        // The library reads no JPEG-2000 header alone; our codec does.
        const PixelWork work = DeclaredJpeg2000Work(fif, file).value_or(PixelWork{PixelWork::Kind::Reading, fif});
        // The reader goes back to its start for the full read; the work is announced only after
        // that succeeds.
        if (!WorkFits(work) || file.Seek(0, SEEK_SET) != 0) return false;
        Announce(work);
        return true;
    }
    FIBITMAP* header = FreeImage_LoadFromHandle(fif, CheckedIO(), &file, flags | FIF_LOAD_NOPIXELS);
    const PixelWork work = DeclaredWork(fif, header);
    if (header) FreeImage_Unload(header);
    if (!WorkFits(work) || file.Seek(0, SEEK_SET) != 0) return false;
    Announce(work);
    return true;
}

void SetPixelWorkObserver(std::function<void(const PixelWork&)> observer) { PixelWorkObserver() = std::move(observer); }

}  // namespace imagelib
