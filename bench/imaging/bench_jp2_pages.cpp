// JPEG-2000 pages through the imaging worker, which decodes them with our codec, against Grok
// (grk_decompress -H 2, two threads) and against the library's own reader in this process, in
// the same run; and the processor time hostile files cost the worker before they are answered,
// against the budget their request gets.
//
// Jpeg2000Page: opening the file as a document and locking its page through the worker, per
// iteration one of each side in turn. Counters: ours_ms, grok_ms, reader_ms (wall time) and
// vs_grok, vs_reader (ours / theirs). Pages, written into a temporary folder at start with
// ImageMagick's convert and OpenJPEG's opj_compress: a lossless 6000 x 6000 colour page and a
// 4000 x 3000 one at rate 20. Grok's side is skipped when grk_decompress is missing (Debian
// package grokj2k-tools). Grok writes the page into a PPM file in /dev/shm; the others keep it
// in memory.
//
// HostileFile: a JPEG-2000 code stream whose 3072 components and 65535 layers make the decoder
// walk two hundred million empty packets of one pixel (spin.j2k), the same with 4096
// components, whose decoder's bookkeeping outgrows the request's address space (wide.j2k), a
// DDS of 16384 x 16384 compressed pixels and an icon of 1 x 268,000,000 pixels, both over a
// few hundred bytes, each read by a fresh worker as one image. Counters: cpu_s (the worker's processor time, taken from its parent's
// children's time once it is reaped), budget_s (the budget its request gets from its declared
// size) and ratio = cpu_s / budget_s.
//
// Run from the repository root: build/bench/imaging/bench_jp2_pages

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/ImageLibrary.h"
#include "imaging/worker/client.h"
#include "imaging/worker/request_budget.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

bool Have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void Put(std::vector<unsigned char>& to, std::initializer_list<unsigned> bytes)
{
    for (unsigned b : bytes) to.push_back(static_cast<unsigned char>(b));
}
void Be16(std::vector<unsigned char>& to, unsigned v) { Put(to, {v >> 8 & 0xFF, v & 0xFF}); }
void Be32(std::vector<unsigned char>& to, unsigned v) { Put(to, {v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF}); }
void Le16(std::vector<unsigned char>& to, unsigned v) { Put(to, {v & 0xFF, v >> 8 & 0xFF}); }
void Le32(std::vector<unsigned char>& to, unsigned v) { Put(to, {v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24}); }

// A one-pixel code stream of many components and layers, one tile of four empty bytes.
std::vector<unsigned char> SpinningCodeStream(unsigned components, unsigned layers)
{
    std::vector<unsigned char> out;
    Put(out, {0xFF, 0x4F, 0xFF, 0x51});
    Be16(out, 38 + 3 * components);
    Be16(out, 0);
    for (unsigned v : {1u, 1u, 0u, 0u, 1u, 1u, 0u, 0u}) Be32(out, v);  // image, offsets, tile, offsets
    Be16(out, components);
    for (unsigned c = 0; c < components; ++c) Put(out, {7, 1, 1});
    Put(out, {0xFF, 0x52});
    Be16(out, 12);
    Put(out, {0, 0});  // no precincts, layer-resolution-component-position order
    Be16(out, layers);
    Put(out, {0, 0, 4, 4, 0, 1});  // no transform, no levels, 64 x 64 code blocks, reversible
    Put(out, {0xFF, 0x5C, 0, 4, 0x40, 0x40});
    Put(out, {0xFF, 0x90, 0, 10, 0, 0});
    Be32(out, 12 + 2 + 4);
    Put(out, {0, 1, 0xFF, 0x93, 0, 0, 0, 0, 0xFF, 0xD9});
    return out;
}

// A DDS header declaring a square of DXT1 blocks, and nothing after it.
std::vector<unsigned char> LargeDds(unsigned side)
{
    std::vector<unsigned char> out = {'D', 'D', 'S', ' '};
    for (unsigned v : {124u, 0x1007u, side, side, 0u, 0u, 0u}) Le32(out, v);
    out.resize(out.size() + 44);
    for (unsigned v : {32u, 4u}) Le32(out, v);
    Put(out, {'D', 'X', 'T', '1'});
    for (int i = 0; i < 5; ++i) Le32(out, 0);
    for (unsigned v : {0x1000u, 0u, 0u, 0u, 0u}) Le32(out, v);
    out.resize(out.size() + 184);
    return out;
}

// An icon of one 8-bit bitmap entry 1 pixel wide and height rows high, its palette and no rows.
std::vector<unsigned char> TallIcon(unsigned height)
{
    std::vector<unsigned char> bitmap;
    for (unsigned v : {40u, 1u, 2 * height}) Le32(bitmap, v);
    Le16(bitmap, 1);
    Le16(bitmap, 8);
    for (int i = 0; i < 6; ++i) Le32(bitmap, 0);
    bitmap.resize(bitmap.size() + 4 * 256);
    std::vector<unsigned char> out;
    for (unsigned v : {0u, 1u, 1u}) Le16(out, v);
    Put(out, {0, 0, 0, 0});
    Le16(out, 1);
    Le16(out, 8);
    Le32(out, static_cast<unsigned>(bitmap.size()));
    Le32(out, 22);
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    out.resize(out.size() + 64);
    return out;
}

void Write(const fs::path& file, const std::vector<unsigned char>& bytes)
{
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Workspace {
    Workspace()
    {
        dir = fs::temp_directory_path() / ("pagolin-bench-jp2-pages-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        lossless = (dir / "big.jp2").string();
        rate20 = (dir / "r20.jp2").string();
        const std::string d = dir.string();
        made = Have("convert") && Have("opj_compress") &&
               Run("convert -seed 5 -size 6000x6000 plasma:fractal -depth 8 " + d + "/p.ppm") &&
               Run("opj_compress -i " + d + "/p.ppm -o " + lossless) &&
               Run("convert " + d + "/p.ppm -resize 4000x3000! " + d + "/q.ppm") &&
               Run("opj_compress -i " + d + "/q.ppm -o " + rate20 + " -r 20");
        if (!made) std::cerr << "could not make the JPEG-2000 pages (convert and opj_compress needed)\n";
        fs::remove(dir / "p.ppm");
        fs::remove(dir / "q.ppm");
        grok = Have("grk_decompress");
        if (!grok) std::cerr << "grk_decompress missing (grokj2k-tools): Grok's side is skipped\n";
        Write(dir / "spin.j2k", SpinningCodeStream(3072, 65535));
        Write(dir / "wide.j2k", SpinningCodeStream(4096, 65535));
        Write(dir / "spin.dds", LargeDds(16384));
        Write(dir / "spin.ico", TallIcon(268000000));
    }
    ~Workspace()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::string lossless, rate20;
    bool made = false;
    bool grok = false;
};

Workspace& Files()
{
    static Workspace workspace;
    return workspace;
}

bool ThroughWorker(const std::string& file)
{
    imagelib::DocumentHandle document = imagelib::OpenDocument(imagelib::FIF_JP2, file, false, true, false, 0);
    imagelib::ImageHandle page = document ? imagelib::LockPage(document, 0) : nullptr;
    const bool ok = page != nullptr;
    imagelib::UnlockPage(document, page, false);
    imagelib::CloseDocument(document, 0);
    return ok;
}

bool ThroughGrok(const std::string& file)
{
    const std::string out = "/dev/shm/pagolin-bench-grok-" + std::to_string(::getpid()) + ".ppm";
    const bool ok = Run("grk_decompress -H 2 -i " + file + " -o " + out);
    std::remove(out.c_str());
    return ok;
}

bool ThroughReader(const std::string& file)
{
    FIBITMAP* dib = FreeImage_Load(FIF_JP2, file.c_str(), 0);
    FreeImage_Unload(dib);
    return dib != nullptr;
}

void Jpeg2000Page(benchmark::State& state)
{
    const Workspace& files = Files();
    const std::string& file = state.range(0) == 0 ? files.lossless : files.rate20;
    state.SetLabel(state.range(0) == 0 ? "6000x6000 lossless" : "4000x3000 rate 20");
    if (!files.made) {
        state.SkipWithError("no pages");
        return;
    }
    double ours = 0, grok = 0, reader = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool a = ThroughWorker(file);
        const auto t1 = Clock::now();
        const bool b = !files.grok || ThroughGrok(file);
        const auto t2 = Clock::now();
        const bool c = ThroughReader(file);
        const auto t3 = Clock::now();
        if (!a || !b || !c) {
            state.SkipWithError("a side failed");
            return;
        }
        ours += Ms(t0, t1);
        grok += Ms(t1, t2);
        reader += Ms(t2, t3);
        state.SetIterationTime(Ms(t0, t1) / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["reader_ms"] = reader / n;
    state.counters["vs_reader"] = ours / reader;
    if (files.grok) {
        state.counters["grok_ms"] = grok / n;
        state.counters["vs_grok"] = ours / grok;
    }
}

double ReapedChildrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Hostile {
    const char* Name;
    imagelib::Format Format;
    imagelib::PixelWork Declared;  // what the engine announces from the header
};

void HostileFile(benchmark::State& state)
{
    using Kind = imagelib::PixelWork::Kind;
    const Hostile cases[] = {
        {"spin.j2k", imagelib::FIF_J2K, {Kind::Reading, imagelib::FIF_J2K, 1, 1, 8}},
        {"wide.j2k", imagelib::FIF_J2K, {Kind::Reading, imagelib::FIF_J2K, 1, 1, 8}},
        {"spin.dds", 24, {Kind::Reading, 24, 0, 0, 0}},  // the library reads no DDS header alone
        {"spin.ico", 1, {Kind::Reading, 1, 1, 268000000, 8}},
    };
    const Hostile& hostile = cases[state.range(0)];
    state.SetLabel(hostile.Name);
    const std::string file = (Files().dir / hostile.Name).string();
    const double budget = imageworker::CpuSecondsFor(hostile.Declared, imageworker::WorkerLimits{});
    double cpu = 0;
    for (auto _ : state) {
        imageworker::StopWorker();
        const double before = ReapedChildrenCpuSeconds();
        imagelib::Unload(imagelib::Load(hostile.Format, file, 0));
        imageworker::StopWorker();  // reaps it, so that its time is counted
        cpu += ReapedChildrenCpuSeconds() - before;
        state.SetIterationTime(ReapedChildrenCpuSeconds() - before);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["budget_s"] = budget;
    state.counters["ratio"] = cpu / n / budget;
}

}  // namespace

BENCHMARK(Jpeg2000Page)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HostileFile)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
    FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
