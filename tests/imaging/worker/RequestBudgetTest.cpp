// The processor time a request gets from the work the engine announces: the base, and the
// decoded page's megabytes at its format's rate, rounded up to whole seconds. The sizes sit
// on the edges of each rate: exactly a second's worth, and a pixel more.

#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/worker/request_budget.h"
#include "imaging/worker/sanitized_build.h"

namespace {

using imagelib::PixelWork;
using Kind = imagelib::PixelWork::Kind;

#ifdef PAGOLIN_SANITIZED
// Set when the build defines PAGOLIN_SANITIZED; the loop below uses it to pick which of a case's
// two expected counts applies.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One row of the processor-time table; the two expected counts differ only when the page adds time
// beyond the base.
struct BudgetCase {
    const char* Name;
    PixelWork Work;
    // Copied into the limits' PageRatePercent; 0 leaves the base alone and 50 halves the
    // per-second rate the page buys.
    std::uint32_t RatePercent;
    std::uint32_t Seconds;           // with the base of 8 s
    std::uint32_t SanitizedSeconds;  // in a sanitized build, whose rates are four times as high
};

TEST(RequestBudget, ThePageSizeAndFormatGiveTheRequestItsProcessorTime)
{
    // Worked example: a 2500×1000 page at 8 bits is 2.5 MB, exactly one JPEG-2000 second, so 8 + 1
    // = 9; at 2501 wide it rounds up to 2, giving 10. At 48 bits a 1000×1000 page is 6 MB, 2.4
    // seconds rounded to 3, so 11; sanitized it is 9.6, rounded to 10, so 18.
    const BudgetCase cases[] = {
        {"no header read: the base", {Kind::Reading, imagelib::FIF_JP2, 0, 0, 0}, 100, 8, 8},
        {"JPEG-2000: 2.5 MB is a second", {Kind::Reading, imagelib::FIF_JP2, 2500, 1000, 8}, 100, 9, 12},
        {"JPEG-2000: a pixel more", {Kind::Reading, imagelib::FIF_JP2, 2501, 1000, 8}, 100, 10, 13},
        {"code stream as JP2", {Kind::Reading, imagelib::FIF_J2K, 2500, 1000, 8}, 100, 9, 12},
        {"JPEG-2000, 48 bits", {Kind::Reading, imagelib::FIF_JP2, 1000, 1000, 48}, 100, 11, 18},
        {"JPEG-2000, 36 megapixels", {Kind::Reading, imagelib::FIF_JP2, 6000, 6000, 24}, 100, 52, 181},
        {"JPEG: 10 MB is a second", {Kind::Reading, imagelib::FIF_JPEG, 10000, 1000, 8}, 100, 9, 12},
        {"JPEG: a pixel more", {Kind::Reading, imagelib::FIF_JPEG, 10001, 1000, 8}, 100, 10, 13},
        {"TIFF: 25 MB is a second", {Kind::Reading, 18, 25000, 1000, 8}, 100, 9, 12},
        {"TIFF: a pixel more", {Kind::Reading, 18, 25001, 1000, 8}, 100, 10, 13},
        {"one bit a pixel counts a byte", {Kind::Reading, 18, 25000, 1000, 1}, 100, 9, 12},
        {"display conversion: 10 MB", {Kind::Converting, imagelib::FIF_UNKNOWN, 10000, 1000, 8}, 100, 9, 12},
        {"writing, whatever the format", {Kind::Writing, imagelib::FIF_JP2, 10000, 1000, 8}, 100, 9, 12},
        {"half the rate", {Kind::Reading, imagelib::FIF_JP2, 2500, 1000, 8}, 50, 9, 10},
        {"no rate: the base alone", {Kind::Reading, imagelib::FIF_JP2, 60000, 60000, 32}, 0, 8, 8},
        {"a declared size past any budget", {Kind::Reading, 18, 4000000000u, 4000000000u, 128}, 100,
         imageworker::MaxCpuSecondsPerRequest, imageworker::MaxCpuSecondsPerRequest},
    };
    // Each case starts from fresh default limits, so a rate set for one case cannot carry into the
    // next.
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        imageworker::WorkerLimits limits;
        // Every expected count assumes a default base of 8 seconds; if that default changes, the
        // whole table fails at this line instead of with confusing sums.
        ASSERT_EQ(limits.CpuSecondsPerRequest, 8u);
        limits.PageRatePercent = c.RatePercent;
        EXPECT_EQ(imageworker::CpuSecondsFor(c.Work, limits), kSanitized ? c.SanitizedSeconds : c.Seconds);
    }
}

// The base comes from the limits passed in rather than a constant: a one-byte page adds one
// rounded-up second to a base of 1, giving 2, while a zero-width page adds nothing and leaves 1.
TEST(RequestBudget, TheBaseIsTheLimitsOwn)
{
    imageworker::WorkerLimits limits;
    limits.CpuSecondsPerRequest = 1;
    EXPECT_EQ(imageworker::CpuSecondsFor(PixelWork{Kind::Reading, imagelib::FIF_JPEG, 1, 1, 8}, limits), 2u);
    EXPECT_EQ(imageworker::CpuSecondsFor(PixelWork{Kind::Reading, imagelib::FIF_JPEG, 0, 1, 8}, limits), 1u);
}

}  // namespace

namespace {

// The address-space budget needs no limits or rates, only the work's kind and page size.
TEST(RequestBudget, ThePageSizeGivesTheRequestItsAddressSpace)
{
    constexpr std::uint64_t base = imageworker::BaseMemoryBytesPerRequest;
    constexpr std::uint64_t mega = 1000000;
    struct MemoryCase {
        const char* Name;
        PixelWork Work;
        std::uint64_t Bytes;
    };
    // Reading adds eight times the page, with one byte per pixel as the floor; a 24-bit megapixel
    // is 3 MB, so 24 MB. A conversion at 96 bits adds four times 12 MB plus 8 MB, and a grey write
    // adds four times 1 MB plus 8 MB.
    const MemoryCase cases[] = {
        {"no header read: the base", {Kind::Reading, 18, 0, 0, 0}, base},
        {"a decode: eight times the page", {Kind::Reading, 18, 1000, 1000, 24}, base + 8 * 3 * mega},
        {"one bit a pixel counts a byte", {Kind::Reading, 18, 1000, 1000, 1}, base + 8 * mega},
        {"JPEG-2000 in colour", {Kind::Reading, imagelib::FIF_JP2, 1000, 1000, 24}, base + 8 * 3 * mega},
        {"JPEG-2000 grey or palette counts as colour", {Kind::Reading, imagelib::FIF_J2K, 1000, 1000, 8},
         base + 8 * 3 * mega},
        {"JPEG-2000 at 16 bits a sample", {Kind::Reading, imagelib::FIF_JP2, 1000, 1000, 48}, base + 8 * 6 * mega},
        {"a conversion: four times and eight bytes a pixel", {Kind::Converting, imagelib::FIF_UNKNOWN, 1000, 1000, 96},
         base + 4 * 12 * mega + 8 * mega},
        {"a write of a grey page", {Kind::Writing, imagelib::FIF_JPEG, 1000, 1000, 8}, base + 4 * mega + 8 * mega},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(imageworker::MemoryBytesFor(c.Work), c.Bytes);
    }
    // A declared size past anything stays a number the limit can take.
    const std::uint64_t huge = imageworker::MemoryBytesFor(PixelWork{Kind::Reading, 18, 4000000000u, 4000000000u, 128});
    // The huge declared size must land above 2^40 and at most 10^18 over the base, so the sum
    // neither wraps around nor reaches the top of 64 bits.
    EXPECT_GT(huge, std::uint64_t{1} << 40);
    EXPECT_LE(huge, base + std::uint64_t{1000000000000000000});
}

}  // namespace
