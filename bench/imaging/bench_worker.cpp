// The cost of running the image library in its worker, measured against the library in
// this process in the same run.
//
// ShowPage: one page change as the viewer makes it (lock the page, make its display pixels,
// build the display bitmap, hand the page back), through the worker against FreeImage's own
// LockPage and bits in this process. Counters: ours_ms, ref_ms, ratio = ours / ref and
// added_ms = ours - ref. Pages: a generated document of two 5000 x 7000 colour pages (LZW)
// written into a temporary folder at start, and the small pages of tests/data (run from the
// repository root).
//
// WorkerStartUp: the first request to a fresh worker (start, confinement, the library's own
// start-up, one answer) against one request to a running worker. Counters: start_ms,
// request_ms.

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "imaging/ImageLibrary.h"
#include "imaging/worker/client.h"
#include "platform/graphics/graphics.h"
#include "large_page.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Workspace {
    Workspace()
    {
        dir = std::filesystem::temp_directory_path() / ("pagolin-bench-worker-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        large = (dir / "large.tif").string();
        FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, large.c_str(), TRUE, FALSE, FALSE, 0);
        for (int page = 0; page < 2 && document; ++page) {
            FIBITMAP* dib = MakeLargePage(5000, 7000, page);
            FreeImage_AppendPage(document, dib);
            FreeImage_Unload(dib);
        }
        if (!document || !FreeImage_CloseMultiBitmap(document, TIFF_LZW)) std::cerr << "could not write " << large << "\n";
    }
    ~Workspace()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::string large;
};

Workspace& Files()
{
    static Workspace workspace;
    return workspace;
}

struct PageCase {
    std::string file;
    int page;
};

const std::vector<PageCase>& Cases()
{
    static const std::vector<PageCase> cases = {
        {Files().large, 0},
        {Files().large, 1},
        {"tests/data/tiff/pillow-multipage.tiff", 2},
        {"tests/data/tiff/oiio-jello.tif", 0},
        {"tests/data/tiff/pdfwriter-multipage.tif", 1},
    };
    return cases;
}

// The viewer's page change through the worker.
bool ShowThroughWorker(imagelib::DocumentHandle document, int page)
{
    imagelib::ImageHandle lent = imagelib::LockPage(document, page);
    if (!lent) return false;
    bool shown = false;
    {
        const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(lent);
        if (!pixels.Empty()) {
            const auto& colors = pixels.Colors();
            HBITMAP bitmap = CreateDIBitmap(pixels.Header(), pixels.Bits(), colors.empty() ? nullptr : colors.data(),
                                            static_cast<int>(colors.size()));
            shown = bitmap != nullptr;
            DeleteBitmap(bitmap);
        }
    }
    imagelib::UnlockPage(document, lent, false);
    return shown;
}

// The same in this process, on pages the library gives in a depth the screen takes as it is.
bool ShowInProcess(FIMULTIBITMAP* document, int page)
{
    FIBITMAP* dib = FreeImage_LockPage(document, page);
    if (!dib) return false;
    TBitmapInfoHeader header;
    header.biWidth = static_cast<std::int32_t>(FreeImage_GetWidth(dib));
    header.biHeight = static_cast<std::int32_t>(FreeImage_GetHeight(dib));
    header.biBitCount = static_cast<std::uint16_t>(FreeImage_GetBPP(dib));
    std::vector<TRGBQuad> colors;
    if (const RGBQUAD* palette = FreeImage_GetPalette(dib))
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i)
            colors.push_back(TRGBQuad{palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed, 0});
    header.biClrUsed = static_cast<std::uint32_t>(colors.size());
    HBITMAP bitmap = CreateDIBitmap(header, FreeImage_GetBits(dib), colors.empty() ? nullptr : colors.data(),
                                    static_cast<int>(colors.size()));
    const bool shown = bitmap != nullptr;
    DeleteBitmap(bitmap);
    FreeImage_UnlockPage(document, dib, FALSE);
    return shown;
}

void ShowPage(benchmark::State& state)
{
    const PageCase& c = Cases()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::filesystem::path(c.file).filename().string() + " page " + std::to_string(c.page));
    const imagelib::Format format = imagelib::FormatFromFileName(c.file);
    imagelib::DocumentHandle ours = imagelib::OpenDocument(format, c.file, false, true, false, 0);
    FIMULTIBITMAP* ref = FreeImage_OpenMultiBitmap(static_cast<FREE_IMAGE_FORMAT>(format), c.file.c_str(), FALSE, TRUE,
                                                   FALSE, 0);
    if (!ours || !ref) {
        state.SkipWithError("cannot open the document");
        return;
    }
    double oursMs = 0;
    double refMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = ShowThroughWorker(ours, c.page);
        const auto t1 = Clock::now();
        const bool b = ShowInProcess(ref, c.page);
        const auto t2 = Clock::now();
        if (!a || !b) {
            state.SkipWithError("a page did not show");
            break;
        }
        oursMs += Ms(t0, t1);
        refMs += Ms(t1, t2);
        state.SetIterationTime((Ms(t0, t1)) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursMs / n;
    state.counters["ref_ms"] = refMs / n;
    state.counters["ratio"] = refMs > 0 ? oursMs / refMs : 0;
    state.counters["added_ms"] = (oursMs - refMs) / n;
    FreeImage_CloseMultiBitmap(ref, 0);
    imagelib::CloseDocument(ours, 0);
}

void WorkerStartUp(benchmark::State& state)
{
    double startMs = 0;
    double requestMs = 0;
    for (auto _ : state) {
        imageworker::StopWorker();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(imagelib::FormatFromFileName("a.tif"));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(imagelib::FormatFromFileName("b.png"));
        const auto t2 = Clock::now();
        startMs += Ms(t0, t1);
        requestMs += Ms(t1, t2);
        state.SetIterationTime(Ms(t0, t1) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = startMs / n;
    state.counters["request_ms"] = requestMs / n;
}

}  // namespace

BENCHMARK(ShowPage)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WorkerStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
    // The reference side runs the library here: its messages, and its TIFF codec's, which
    // go to stderr by default, are dropped as the worker drops them.
    FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
    using TiffHandler = void (*)(const char*, const char*, va_list);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (void* setter = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<TiffHandler (*)(TiffHandler)>(setter)(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
