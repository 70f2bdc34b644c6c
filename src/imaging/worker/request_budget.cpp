#include "request_budget.h"

#include <algorithm>
#include <cmath>

#include "sanitized_build.h"

namespace imageworker {

namespace {

// Measured on two cores of the development machine class while others built on it (processor
// seconds of one decode in the worker's engine, per megabyte of the decoded page), with the
// slowest valid files we could make, 6000 × 6000 pixels each:
//   JPEG-2000, lossless, 8 and 16 bits a sample, our codec or the library's reader:  114 ms/MB
//   JPEG, progressive, quality 95:                                                    27 ms/MB
//   PNM 8.6, PNG 7.7, TIFF with ZIP 6.6 or LZW 6.2, PSD 3.6:                        < 9 ms/MB
//   display conversion of 48-bit colour: 1.8 ms/MB
// The budgets give three and a half times that to JPEG-2000 and JPEG, and four and more to the
// rest, whose slowest (camera raw, EXR) were not measured; conversions and writes (PNG's
// compression the slowest) get the same as JPEG. A loaded machine shares caches and cores, which
// stretches processor time too, and CI machines are loaded.
constexpr std::uint32_t kJpeg2000Rate = 400;
constexpr std::uint32_t kJpegRate = 100;
constexpr std::uint32_t kOtherRate = 40;
constexpr std::uint32_t kInMemoryRate = 100;

// Measured likewise, the worker's address space at the end of a decode beyond what it held
// before, against the decoded page: 5.7 times for the lossless JPEG-2000 page in colour (the
// library's image of 32-bit samples and its tile's, beside the bitmap); TIFF, PNG, PSD and
// JPEG hold the page and some rows. Eight times leaves room for formats not measured.
constexpr std::uint64_t kReadingFactor = 8;
constexpr std::uint64_t kInMemoryFactor = 4;
constexpr std::uint64_t kInMemoryBytesPerPixel = 8;

#ifdef PAGOLIN_SANITIZED
constexpr std::uint32_t kBuildSlowdown = 4;
#else
constexpr std::uint32_t kBuildSlowdown = 1;
#endif

}  // namespace

std::uint32_t MillisecondsPerMegabyte(const imagelib::PixelWork& work)
{
    std::uint32_t rate = kInMemoryRate;
    if (work.What == imagelib::PixelWork::Kind::Reading) {
        if (work.FileFormat == imagelib::FIF_J2K || work.FileFormat == imagelib::FIF_JP2) rate = kJpeg2000Rate;
        else if (work.FileFormat == imagelib::FIF_JPEG) rate = kJpegRate;
        else rate = kOtherRate;
    }
    return rate * kBuildSlowdown;
}

std::uint64_t MemoryBytesFor(const imagelib::PixelWork& work)
{
    // Every page that reaches here fits the memory budget, but the product is kept from
    // overflowing all the same.
    const double pixels = static_cast<double>(work.Width) * static_cast<double>(work.Height);
    // A JPEG-2000 header declares the coded components: a JP2 palette's colours come only
    // with the decode, so its page is counted in colour.
    const bool jpeg2000 = work.FileFormat == imagelib::FIF_J2K || work.FileFormat == imagelib::FIF_JP2;
    const unsigned bits = std::max(work.BitsPerPixel, jpeg2000 ? 24u : 8u);
    const double bytes = pixels * (bits / 8.0);
    const double more = work.What == imagelib::PixelWork::Kind::Reading
                            ? bytes * kReadingFactor
                            : bytes * kInMemoryFactor + pixels * kInMemoryBytesPerPixel;
    constexpr double kCeiling = 1e18;
    return BaseMemoryBytesPerRequest + static_cast<std::uint64_t>(std::min(more, kCeiling));
}

std::uint32_t CpuSecondsFor(const imagelib::PixelWork& work, const WorkerLimits& limits)
{
    const double bytesPerPixel = std::max(work.BitsPerPixel, 8u) / 8.0;
    const double megabytes = static_cast<double>(work.Width) * static_cast<double>(work.Height) * bytesPerPixel / 1e6;
    const double seconds =
        megabytes * MillisecondsPerMegabyte(work) / 1000.0 * limits.PageRatePercent / 100.0 + limits.CpuSecondsPerRequest;
    return static_cast<std::uint32_t>(std::min(std::ceil(seconds), double{MaxCpuSecondsPerRequest}));
}

}  // namespace imageworker
