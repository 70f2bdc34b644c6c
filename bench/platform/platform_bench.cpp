// Ours against FreeImage in one run: reading a BMP file, shrinking a picture for the display
// (area average against FreeImage's box filter), and making a screen bitmap from a DIB
// (against a plain copy of its bytes).

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "bmpfile.h"
#include "graphics.h"

namespace {

constexpr int Width = 2000, Height = 1500;

TBitmap& Photo()
{
    static std::unique_ptr<TBitmap> photo = [] {
        auto b = std::make_unique<TBitmap>();
        b->SetPixelFormat(pf24bit);
        b->SetSize(Width, Height);
        for (int y = 0; y < Height; ++y) {
            std::uint8_t* row = b->ScanLine(y);
            for (int x = 0; x < Width; ++x) {
                // The casts wrap modulo 256: at x = 40, y = 5 the bytes are 285 → 29, 40 ^ 5 = 45
                // and 15.
                row[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
                row[3 * x + 1] = static_cast<std::uint8_t>(x ^ y);
                row[3 * x + 2] = static_cast<std::uint8_t>(y * 3);
            }
        }
        return b;
    }();
    return *photo;
}

const std::vector<std::uint8_t>& PhotoFile()
{
    static std::vector<std::uint8_t> file = [] {
        TMemoryStream stream;
        WriteBitmapFile(Photo(), stream);
        return stream.Bytes();
    }();
    return file;
}

void BM_ReadBmp_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        // A fresh stream each iteration starts reading at the first byte; building it is inside
        // the timing.
        TMemoryStream stream(PhotoFile());
        TBitmap bitmap;
        bitmap.LoadFromStream(stream);
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_ReadBmp_Ours)->Unit(benchmark::kMillisecond);

void BM_ReadBmp_FreeImage(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::uint8_t> copy = PhotoFile();  // ours copies the bytes into its stream too
        // The memory handle reads copy's buffer, so the bitmap is unloaded and the handle closed
        // inside the loop before copy is destroyed.
        FIMEMORY* memory = FreeImage_OpenMemory(copy.data(), static_cast<DWORD>(copy.size()));
        FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_BMP, memory, 0);
        benchmark::DoNotOptimize(FreeImage_GetBits(dib));
        FreeImage_Unload(dib);
        FreeImage_CloseMemory(memory);
    }
}
BENCHMARK(BM_ReadBmp_FreeImage)->Unit(benchmark::kMillisecond);

void BM_ShrinkForDisplay_Ours(benchmark::State& state)
{
    // Buffer and canvas are set up once, so each timed iteration is only the draw.
    TBitmap buffer;
    buffer.SetSize(800, 600);
    TDisplayCanvas display(buffer);
    for (auto _ : state) {
        Photo().Draw(display, Rect(0, 0, 800, 600));
        benchmark::DoNotOptimize(buffer.ScanLine(0));
    }
}
BENCHMARK(BM_ShrinkForDisplay_Ours)->Unit(benchmark::kMillisecond);

void BM_ShrinkForDisplay_FreeImageBox(benchmark::State& state)
{
    // Filled once before the loop with rows flipped to FreeImage's bottom-up order and unloaded
    // after it; each rescale result is unloaded inside the loop.
    FIBITMAP* source = FreeImage_Allocate(Width, Height, 24);
    for (int y = 0; y < Height; ++y)
        std::memcpy(FreeImage_GetScanLine(source, Height - 1 - y), Photo().ScanLine(y), 3 * Width);
    for (auto _ : state) {
        FIBITMAP* small = FreeImage_Rescale(source, 800, 600, FILTER_BOX);
        benchmark::DoNotOptimize(FreeImage_GetBits(small));
        FreeImage_Unload(small);
    }
    FreeImage_Unload(source);
}
BENCHMARK(BM_ShrinkForDisplay_FreeImageBox)->Unit(benchmark::kMillisecond);

void BM_CreateDIBitmap_Ours(benchmark::State& state)
{
    const auto& file = PhotoFile();
    // Describes the photo's pixels, which start at byte 54 of the file after the 14-byte file
    // header and the 40-byte info header.
    TBitmapInfoHeader header{Width, Height, 24, BI_RGB, 0, 0, 0, 0};
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.SetHandle(CreateDIBitmap(header, file.data() + 54, nullptr, 0));
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
}
BENCHMARK(BM_CreateDIBitmap_Ours)->Unit(benchmark::kMillisecond);

void BM_CreateDIBitmap_PlainCopy(benchmark::State& state)
{
    const auto& file = PhotoFile();
    for (auto _ : state) {
        // Baseline: copies the same pixel bytes that CreateDIBitmap receives.
        std::vector<std::uint8_t> copy(file.begin() + 54, file.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CreateDIBitmap_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

// Each benchmark is timed on its own, so any comparison between a pair is across separate runs.
BENCHMARK_MAIN();
