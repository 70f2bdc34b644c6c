// Locking the pages of long documents: a page far into a document should cost what the first
// page costs. Built twice: bench_page_locks locks through the imaging worker, as the viewer
// does; bench_page_locks_engine runs the engine in this process.
//
// LockEveryPage: every page of a document locked and handed back in turn, against page 0
// locked alone on the same open document, interleaved with the sweep (page 0 again after
// every tenth of the pages), so both see the same machine. Times are CPU time, user and
// system, of this process and of the worker. Counters: page0_ms (median lock of page 0),
// every_ms (mean lock over all pages), ratio = every_ms / page0_ms (goal: at most 1.5), and
// last_tenth_ratio, the mean lock over the last tenth of the pages against page0_ms, and
// open_ms: opening the document (median of three), for the GIFs the one scan of the file's
// blocks that the library repeats on every lock.
// In this process also stdio_ms: the library reading the file through its own stdio calls
// (FreeImage_OpenMultiBitmap), the way every read used to go, on a sample of pages, and
// gain = stdio_ms / every_ms.
//
// Documents, written into a temporary folder at start:
// - plasma-300.gif: 300 frames of 500 x 500, crops at (2i, i) of a 1100 x 800 photo-like
//   scene, one 256-colour table;
// - pixels-2000.gif: 2,000 frames of 1 x 1 over a two-colour table;
// - plasma-300.tif: the frames of plasma-300.gif as 300 pages of a TIFF (8 bits, LZW).

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_measure.h"
#include "gif_photo.h"
#include "imaging/ImageLibrary.h"
#ifdef PAGOLIN_WORKER_PROGRAM
#include "imaging/worker/client.h"
#endif

namespace {

double CpuMs(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// CPU time of this process and of the worker, which decodes the pages.
double NowMs()
{
    double ms = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
#ifdef PAGOLIN_WORKER_PROGRAM
    clockid_t worker{};
    if (const int pid = imageworker::WorkerProcessId(); pid != 0 && clock_getcpuclockid(pid, &worker) == 0)
        ms += CpuMs(worker);
#endif
    return ms;
}

constexpr int PlasmaSide = 500;

// The frames' colour indices, rows top first.
std::vector<std::vector<std::uint8_t>> PlasmaFrames(int frames)
{
    constexpr int sceneWidth = 1100, sceneHeight = 800, side = PlasmaSide;
    std::vector<std::uint8_t> scene(static_cast<std::size_t>(sceneWidth) * sceneHeight);
    for (int y = 0; y < sceneHeight; ++y)
        for (int x = 0; x < sceneWidth; ++x) {
            double rgb[3];
            gifbench::photo::SceneColor(x, y, sceneWidth, 7, rgb);
            scene[static_cast<std::size_t>(y) * sceneWidth + static_cast<std::size_t>(x)] = gifbench::photo::Quantise(rgb, x, y);
        }
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> indices(static_cast<std::size_t>(side) * side);
        for (int y = 0; y < side; ++y)
            std::memcpy(&indices[static_cast<std::size_t>(y) * side],
                        &scene[static_cast<std::size_t>(y + i) * sceneWidth + static_cast<std::size_t>(2 * i)], side);
        out.push_back(std::move(indices));
    }
    return out;
}

std::vector<std::uint8_t> PlasmaGif(const std::vector<std::vector<std::uint8_t>>& frames)
{
    gifbench::Animation animation;
    animation.Width = animation.Height = PlasmaSide;
    animation.Colors = gifbench::photo::CubeColors();
    animation.Loops = 0;
    for (const auto& indices : frames) {
        gifbench::Frame frame;
        frame.Delay = 4;
        frame.Indices = indices;
        animation.Frames.push_back(std::move(frame));
    }
    return gifbench::Encode(animation);
}

bool WritePlasmaTiff(const std::string& path, const std::vector<std::vector<std::uint8_t>>& frames)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, FALSE, 0);
    if (!document) return false;
    const auto colors = gifbench::photo::CubeColors();
    for (const auto& indices : frames) {
        FIBITMAP* dib = FreeImage_Allocate(PlasmaSide, PlasmaSide, 8);
        if (!dib) break;
        RGBQUAD* palette = FreeImage_GetPalette(dib);
        for (std::size_t i = 0; i < colors.size(); ++i)
            palette[i] = RGBQUAD{colors[i].Blue, colors[i].Green, colors[i].Red, 0};
        for (int y = 0; y < PlasmaSide; ++y)
            std::memcpy(FreeImage_GetScanLine(dib, PlasmaSide - 1 - y), &indices[static_cast<std::size_t>(y) * PlasmaSide],
                        PlasmaSide);
        FreeImage_AppendPage(document, dib);
        FreeImage_Unload(dib);
    }
    return FreeImage_CloseMultiBitmap(document, TIFF_LZW) != FALSE;
}

// 1 x 1 frames over a global table of two colours, black and white by turns.
std::vector<std::uint8_t> PixelsGif(int frames)
{
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    for (int i = 0; i < frames; ++i) {
        const std::uint8_t pixel = static_cast<std::uint8_t>(i & 1);
        // Image descriptor, minimum code size 2, and the codes clear, the pixel, end of data
        // (three bits each, first in the low bits) in one sub-block.
        const std::uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, static_cast<std::uint8_t>(0x44 | pixel << 3), 0x01, 0};
        out.insert(out.end(), std::begin(frame), std::end(frame));
    }
    out.push_back(0x3B);
    return out;
}

struct Document {
    std::string Path;
    FREE_IMAGE_FORMAT Format;
};

struct Documents {
    Documents()
    {
        dir = std::filesystem::temp_directory_path() / ("pagolin-bench-locks-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto write = [this](const std::string& name, const std::vector<std::uint8_t>& bytes) {
            const std::string path = (dir / name).string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            files.push_back({path, FIF_GIF});
        };
        const auto frames = PlasmaFrames(300);
        write("plasma-300.gif", PlasmaGif(frames));
        write("pixels-2000.gif", PixelsGif(2000));
        const std::string tiff = (dir / "plasma-300.tif").string();
        if (!WritePlasmaTiff(tiff, frames)) std::cerr << "could not write " << tiff << "\n";
        files.push_back({tiff, FIF_TIFF});
    }
    ~Documents()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::vector<Document> files;
};

Documents& Files()
{
    static Documents documents;
    return documents;
}

// One lock and hand-back; negative when the page did not come.
double LockMs(imagelib::DocumentHandle document, int page)
{
    const double start = NowMs();
    imagelib::ImageHandle lent = imagelib::LockPage(document, page);
    if (!lent) return -1;
    imagelib::UnlockPage(document, lent, false);
    return NowMs() - start;
}

#ifndef PAGOLIN_WORKER_PROGRAM
// The library reading the file itself, through its stdio calls, over a sample of pages.
double StdioMs(const Document& file, int pages)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(file.Format, file.Path.c_str(), FALSE, TRUE, FALSE, 0);
    if (!document) return 0;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const int page = (pages - 1) * i / 4;
        const double start = NowMs();
        FIBITMAP* dib = FreeImage_LockPage(document, page);
        if (dib) FreeImage_UnlockPage(document, dib, FALSE);
        times.push_back(NowMs() - start);
    }
    FreeImage_CloseMultiBitmap(document, 0);
    double sum = 0;
    for (double t : times) sum += t;
    return sum / static_cast<double>(times.size());
}
#endif

void LockEveryPage(benchmark::State& state)
{
    const Document& file = Files().files[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::filesystem::path(file.Path).filename().string());
    std::vector<double> opens;
    for (int i = 0; i < 3; ++i) {
        const double start = NowMs();
        imagelib::CloseDocument(imagelib::OpenDocument(file.Format, file.Path, false, true, false, 0), 0);
        opens.push_back(NowMs() - start);
    }
    imagelib::DocumentHandle document = imagelib::OpenDocument(file.Format, file.Path, false, true, false, 0);
    const int pages = imagelib::PageCount(document);
    if (!document || pages < 10) {
        state.SkipWithError("cannot open the document");
        imagelib::CloseDocument(document, 0);
        return;
    }
    std::vector<double> page0, every(static_cast<std::size_t>(pages));
    bool failed = LockMs(document, 0) < 0;  // the first lock after opening is not a page's cost
    for (auto _ : state) {
        for (int page = 0; page < pages && !failed; ++page) {
            if (page % (pages / 10) == 0) page0.push_back(LockMs(document, 0));
            every[static_cast<std::size_t>(page)] = LockMs(document, page);
            failed = every[static_cast<std::size_t>(page)] < 0 || page0.back() < 0;
        }
        if (failed) break;
        double sum = 0;
        for (double t : every) sum += t;
        state.SetIterationTime(sum / pages / 1e3);
    }
    imagelib::CloseDocument(document, 0);
    if (failed) {
        state.SkipWithError("a page did not lock");
        return;
    }
    double sum = 0, lastTenth = 0;
    for (int page = 0; page < pages; ++page) {
        sum += every[static_cast<std::size_t>(page)];
        if (page >= pages - pages / 10) lastTenth += every[static_cast<std::size_t>(page)];
    }
    const double page0Ms = benchmeasure::Median(page0), everyMs = sum / pages;
    state.counters["pages"] = pages;
    state.counters["page0_ms"] = page0Ms;
    state.counters["every_ms"] = everyMs;
    state.counters["ratio"] = everyMs / page0Ms;
    state.counters["last_tenth_ratio"] = lastTenth / (pages / 10) / page0Ms;
    state.counters["open_ms"] = benchmeasure::Median(opens);
#ifndef PAGOLIN_WORKER_PROGRAM
    const double stdioMs = StdioMs(file, pages);
    state.counters["stdio_ms"] = stdioMs;
    state.counters["gain"] = stdioMs / everyMs;
#endif
}

}  // namespace

BENCHMARK(LockEveryPage)->DenseRange(0, 2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
#ifdef PAGOLIN_WORKER_PROGRAM
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
#else
    imagelib::Initialize();
#endif
    Files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
