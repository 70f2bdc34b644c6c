// Ours against a reference in one run, on CPU time, each iteration running the reference once
// and ours once so that drift of a shared machine falls on both:
// - reading a 2000 × 1500 24-bit BMP file: TBitmap::LoadFromFile against FreeImage_Load of the
//   same file;
// - shrinking that picture for the display to 800 × 600 (area average) against FreeImage's box
//   filter;
// - making a screen bitmap from a DIB against a plain copy of its bytes.
// Before anything is timed the outputs are compared: the BMP pixels must be identical, and the
// shrunk pictures may differ by a mean of at most 2 per channel. The table at the end gives each
// side's median CPU time and the median of the iterations' ratios ours / reference.

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/graphics/bmpfile.h"
#include "platform/graphics/graphics.h"
#include "bench_measure.h"

namespace {

constexpr int Width = 2000, Height = 1500;
// The shrink target: 2000 × 1500 down to 800 × 600 is a factor of 2.5 each way, so each output
// pixel covers a 2.5 × 2.5 area of the photo.
constexpr int SmallWidth = 800, SmallHeight = 600;

// Clamps to 0..255 before the cast truncates, so 58.5 gives 58, 260 gives 255 and -3 gives 0.
std::uint8_t Level(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A photo-like picture: smooth shading, soft detail and a fine grain.
TBitmap& Photo()
{
    // Built on the first call only; the checks, the file bytes, the FreeImage copy and every
    // benchmark then share this one picture.
    static std::unique_ptr<TBitmap> photo = [] {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf24bit);
        b->SetSize(Width, Height);
        std::uint32_t seed = 1;
        for (int y = 0; y < Height; ++y) {
            std::uint8_t* row = b->ScanLine(y);
            for (int x = 0; x < Width; ++x) {
                // A linear congruential step from a fixed seed, so the picture is the same on
                // every run.
                seed = seed * 1103515245u + 12345u;
                // The top three bits give 0..7, so the grain lies in -3.5..3.5; the first step
                // gives seed 1103527590, top bits 2, grain -1.5.
                const double grain = static_cast<double>(seed >> 29) - 3.5;
                const double shade = 40 * std::sin(x / 23.0) * std::cos(y / 31.0) + grain;
                // At (0, 0) the sine term is 0, so with that first grain of -1.5 these three bytes
                // come out as 58, 198 and 126.
                row[3 * x] = Level(60 + 120.0 * x / Width + shade);
                row[3 * x + 1] = Level(200 - 140.0 * y / Height + shade);
                row[3 * x + 2] = Level(128 + 90 * std::sin((x + y) / 97.0) + grain);
            }
        }
        return b;
    }();
    return *photo;
}

const std::vector<std::uint8_t>& PhotoFile()
{
    // Encoded once; the same bytes are written to the temporary file and feed the DIB benchmark
    // from offset 54.
    static std::vector<std::uint8_t> file = [] {
        TMemoryStream stream;
        WriteBitmapFile(Photo(), stream);
        return stream.Bytes();
    }();
    return file;
}

// The photo as a BMP file on disk, for as long as the run lasts.
class PhotoOnDisk {
public:
    // The process id in the name keeps runs going at the same time from sharing one file; the file
    // is written here and removed by the destructor.
    PhotoOnDisk()
        : FPath(std::filesystem::temp_directory_path() / ("platform_bench-" + std::to_string(::getpid()) + ".bmp"))
    {
        TFileStream file(FPath, fmCreate);
        file.WriteBuffer(PhotoFile().data(), static_cast<std::int64_t>(PhotoFile().size()));
    }
    ~PhotoOnDisk() { std::filesystem::remove(FPath); }
    // Not copyable, so only one object removes the file.
    PhotoOnDisk(const PhotoOnDisk&) = delete;
    PhotoOnDisk& operator=(const PhotoOnDisk&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};
// Set by main before any check or benchmark runs; PhotoPath reads through it, so PhotoPath must
// not be called before then.
const PhotoOnDisk* gPhotoOnDisk = nullptr;

const std::string& PhotoPath() { return gPhotoOnDisk->Path(); }

using benchmeasure::Median;
using benchmeasure::ThreadCpuMs;

struct Result {
    std::string name;
    double referenceMs = 0, oursMs = 0, ratio = 0;
};
std::vector<Result> gResults;

// Records each side's median time and the median per-iteration ratio ours / reference, both as
// Google Benchmark counters and in gResults for the closing table.
void Paired(benchmark::State& state, const std::string& name, const std::function<void()>& reference,
            const std::function<void()>& ours)
{
    std::vector<double> referenceMs, oursMs, ratios;
    for (auto _ : state) {
        const double t0 = ThreadCpuMs();
        reference();
        const double t1 = ThreadCpuMs();
        ours();
        const double t2 = ThreadCpuMs();
        referenceMs.push_back(t1 - t0);
        oursMs.push_back(t2 - t1);
        // The median of ratios can differ from the ratio of medians: iterations (ref 10, ours 12),
        // (20, 18), (40, 50) give ratios 1.2, 0.9 and 1.25, median 1.2, while the medians 20 and
        // 18 give 0.9. A reference time of 0 makes that iteration's ratio infinite.
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    Result r{name, Median(referenceMs), Median(oursMs), Median(ratios)};
    state.counters["reference_ms"] = r.referenceMs;
    state.counters["ours_ms"] = r.oursMs;
    state.counters["ratio"] = r.ratio;
    gResults.push_back(r);
}

// ---- The two sides ------------------------------------------------------------------------------

struct FreeImageBitmap {
    // Owns the FreeImage bitmap and unloads it on destruction; copying is deleted so no second
    // unload can happen.
    FIBITMAP* dib;
    explicit FreeImageBitmap(FIBITMAP* d) : dib(d) {}
    ~FreeImageBitmap() { FreeImage_Unload(dib); }
    FreeImageBitmap(const FreeImageBitmap&) = delete;
    FreeImageBitmap& operator=(const FreeImageBitmap&) = delete;
};

// Built once from Photo; FreeImage rows run bottom-up, so photo row y goes to FreeImage scan line
// Height - 1 - y.
FIBITMAP* FreeImagePhoto()
{
    static FIBITMAP* source = [] {
        FIBITMAP* dib = FreeImage_Allocate(Width, Height, 24);
        for (int y = 0; y < Height; ++y)
            std::memcpy(FreeImage_GetScanLine(dib, Height - 1 - y), Photo().ScanLine(y), 3 * Width);
        return dib;
    }();
    return source;
}

// Draws the whole photo into an 800 × 600 rectangle on a display canvas over buffer; every caller
// sizes buffer to 800 × 600 first.
void ShrinkOurs(TBitmap& buffer)
{
    TDisplayCanvas display(buffer);
    Photo().Draw(display, Rect(0, 0, SmallWidth, SmallHeight));
}

// ---- Identical output -----------------------------------------------------------------------------

bool BmpReadsAlike()
{
    TBitmap ours;
    ours.LoadFromFile(PhotoPath());
    FreeImageBitmap reference(FreeImage_Load(FIF_BMP, PhotoPath().c_str(), 0));
    // A failed FreeImage load, another size or a depth other than 24 bits counts as a mismatch.
    if (!reference.dib || ours.Width() != Width || ours.Height() != Height || ours.BitsPerPixel() != 24) return false;
    // Row y of ours is compared with FreeImage's scan line Height - 1 - y, 6000 bytes each.
    for (int y = 0; y < Height; ++y)
        if (std::memcmp(ours.ScanLine(y), FreeImage_GetScanLine(reference.dib, Height - 1 - y), 3 * Width) != 0)
            return false;
    return true;
}

// Mean absolute difference per channel between our display shrink and FreeImage's box filter.
double ShrinkDifference()
{
    TBitmap buffer;
    buffer.SetSize(SmallWidth, SmallHeight);
    ShrinkOurs(buffer);
    FreeImageBitmap reference(FreeImage_Rescale(FreeImagePhoto(), SmallWidth, SmallHeight, FILTER_BOX));
    // Our buffer's pixel format is not set here, so its stride per pixel comes from BitsPerPixel;
    // only the first three channels are compared.
    const int bytes = buffer.BitsPerPixel() / 8;
    double sum = 0;
    for (int y = 0; y < SmallHeight; ++y) {
        const std::uint8_t* a = buffer.ScanLine(y);
        const std::uint8_t* b = FreeImage_GetScanLine(reference.dib, SmallHeight - 1 - y);
        for (int x = 0; x < SmallWidth; ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(a[bytes * x + c] - b[3 * x + c]);
    }
    // Divides by 3 × 800 × 600 = 1,440,000 channel values; main fails the run if this exceeds 2.
    return sum / (3.0 * SmallWidth * SmallHeight);
}

}  // namespace

int main(int argc, char** argv)
{
    // Lives until main returns, so the file exists through every benchmark and is removed on the
    // early returns too.
    const PhotoOnDisk photo;
    gPhotoOnDisk = &photo;
    if (!BmpReadsAlike()) {
        std::fprintf(stderr, "platform_bench: the BMP file reads differently from FreeImage\n");
        return 1;
    }
    const double difference = ShrinkDifference();
    std::printf("BMP pixels equal FreeImage's; shrink differs from the box filter by %.3f per channel\n", difference);
    if (difference > 2.0) {
        std::fprintf(stderr, "platform_bench: the shrink differs from the box filter by more than 2 per channel\n");
        return 1;
    }

    benchmark::RegisterBenchmark("Paired/ReadBmp", [](benchmark::State& state) {
        Paired(
            state, "read 2000 x 1500 24-bit BMP / FreeImage_Load",
            [] {
                FreeImageBitmap dib(FreeImage_Load(FIF_BMP, PhotoPath().c_str(), 0));
                benchmark::DoNotOptimize(FreeImage_GetBits(dib.dib));
            },
            [] {
                TBitmap bitmap;
                bitmap.LoadFromFile(PhotoPath());
                benchmark::DoNotOptimize(bitmap.ScanLine(0));
            });
    })->Iterations(300)->Unit(benchmark::kMillisecond);

    // The buffer is made once outside the timing, while the reference allocates its result inside
    // each timed call.
    benchmark::RegisterBenchmark("Paired/ShrinkForDisplay", [](benchmark::State& state) {
        TBitmap buffer;
        buffer.SetSize(SmallWidth, SmallHeight);
        Paired(
            state, "shrink to 800 x 600 / FreeImage box filter",
            [] {
                FreeImageBitmap small(FreeImage_Rescale(FreeImagePhoto(), SmallWidth, SmallHeight, FILTER_BOX));
                benchmark::DoNotOptimize(FreeImage_GetBits(small.dib));
            },
            [&buffer] {
                ShrinkOurs(buffer);
                benchmark::DoNotOptimize(buffer.ScanLine(0));
            });
    })->Iterations(60)->Unit(benchmark::kMillisecond);

    benchmark::RegisterBenchmark("Paired/CreateDIBitmap", [](benchmark::State& state) {
        const auto& file = PhotoFile();
        // Describes the pixels that follow: 2000 × 1500, 24 bits, uncompressed.
        const TBitmapInfoHeader header{Width, Height, 24, BI_RGB, 0, 0, 0, 0};
        Paired(
            state, "CreateDIBitmap / plain copy of the bits",
            [&file] {
                // Offset 54 is a 14-byte file header plus a 40-byte info header with no palette;
                // rows of 2000 × 3 = 6000 bytes need no padding, so the pixels take 6000 × 1500 =
                // 9,000,000 bytes.
                std::vector<std::uint8_t> copy(file.begin() + 54, file.end());
                benchmark::DoNotOptimize(copy.data());
            },
            [&file, &header] {
                TBitmap bitmap;
                bitmap.SetHandle(CreateDIBitmap(header, file.data() + 54, nullptr, 0));
                benchmark::DoNotOptimize(bitmap.ScanLine(0));
            });
    })->Iterations(300)->Unit(benchmark::kMillisecond);

    // The output checks above run before the command-line flags are parsed.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCPU time, median per iteration; ratio: median of the iterations' ours / reference\n");
    std::printf("  %-46s %9s %9s %7s\n", "what", "ref ms", "ours ms", "ratio");
    // Rows appear in the order the benchmarks ran, one per benchmark run.
    for (const Result& r : gResults)
        std::printf("  %-46s %9.2f %9.2f %7.3f\n", r.name.c_str(), r.referenceMs, r.oursMs, r.ratio);
    return 0;
}
