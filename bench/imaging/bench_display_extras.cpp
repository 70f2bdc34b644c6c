// The cost of showing a page as its file means it, each against the same page without, in one
// run. Every time is CPU time of this process and of the imaging worker.
//
// Profile: the display conversion (the page image's ToDeviceBitmap, through the worker) of a
// 6000 x 4000 colour page that carries a ProPhoto RGB profile, against the same page without
// a profile. Counters: ours_ms (with), ref_ms (without), ratio = ours / ref; goal <= 1.3.
//
// Orientation: showing a 6000 x 4000 JPEG whose EXIF orientation turns it a quarter round
// (read the file as one image and make its display bitmap), against the same JPEG without
// the orientation. Same counters; goal <= 1.2.
//
// The two sides take turns at going first, so that neither always finds the memory the other
// let go of.

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "imaging/FreeBitmap.h"
#include "imaging/worker/client.h"
#include "large_page.h"

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Now()
{
    double seconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    clockid_t worker{};
    if (const int pid = imageworker::WorkerProcessId(); pid != 0 && clock_getcpuclockid(pid, &worker) == 0)
        seconds += CpuSeconds(worker);
    return seconds;
}

std::vector<BYTE> ProPhotoProfile()
{
    const cmsCIExyY white{0.3457, 0.3585, 1};
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<BYTE> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JPEG with an EXIF block that holds the orientation alone, after its start marker.
void WriteOriented(const std::string& from, const std::string& to, int orientation)
{
    const std::string jpeg = ReadAll(from);
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) + static_cast<char>(orientation) +
                             std::string(7, '\0');
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = payload.size() + 2;
    std::ofstream(to, std::ios::binary) << jpeg.substr(0, 2) << "\xFF\xE1" << static_cast<char>(length >> 8)
                                        << static_cast<char>(length & 0xFF) << payload << jpeg.substr(2);
}

struct Files {
    std::filesystem::path Folder;
    std::string Plain, Profiled, Jpeg, OrientedJpeg;
};

// The display conversion alone: the page is read once.
double ConvertSeconds(TFreeWinBitmap& page)
{
    const double t0 = Now();
    TBitmap shown;
    shown.SetHandle(page.ToDeviceBitmap());
    benchmark::DoNotOptimize(shown.Width());
    return Now() - t0;
}

double ShowSeconds(const std::string& file)
{
    const double t0 = Now();
    TFreeWinBitmap page;
    page.Load(file, 0);
    TBitmap shown;
    shown.SetHandle(page.ToDeviceBitmap());
    benchmark::DoNotOptimize(shown.Width());
    return Now() - t0;
}

void Report(benchmark::State& state, double ours, double ref)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["ref_ms"] = ref / n * 1e3;
    state.counters["ratio"] = ref > 0 ? ours / ref : 0;
}

void Profile(benchmark::State& state, const Files& files)
{
    TFreeWinBitmap plain, profiled;
    if (!plain.Load(files.Plain, 0) || !profiled.Load(files.Profiled, 0)) {
        state.SkipWithError("the pages cannot be read");
        return;
    }
    double ours = 0, ref = 0;
    bool withFirst = false;  // the two take turns at going first
    for (auto _ : state) {
        double with = 0, without = 0;
        if (withFirst) with = ConvertSeconds(profiled);
        without = ConvertSeconds(plain);
        if (!withFirst) with = ConvertSeconds(profiled);
        withFirst = !withFirst;
        ref += without;
        ours += with;
        state.SetIterationTime(with);
    }
    Report(state, ours, ref);
}

void Orientation(benchmark::State& state, const Files& files)
{
    double ours = 0, ref = 0;
    bool withFirst = false;
    for (auto _ : state) {
        double with = 0, without = 0;
        if (withFirst) with = ShowSeconds(files.OrientedJpeg);
        without = ShowSeconds(files.Jpeg);
        if (!withFirst) with = ShowSeconds(files.OrientedJpeg);
        withFirst = !withFirst;
        ref += without;
        ours += with;
        state.SetIterationTime(with);
    }
    Report(state, ours, ref);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
    Files files;
    files.Folder = std::filesystem::temp_directory_path() / ("pagolin-bench-extras-" + std::to_string(::getpid()));
    std::filesystem::create_directories(files.Folder);
    files.Plain = (files.Folder / "plain.tif").string();
    files.Profiled = (files.Folder / "profiled.tif").string();
    files.Jpeg = (files.Folder / "plain.jpg").string();
    files.OrientedJpeg = (files.Folder / "oriented.jpg").string();
    std::cerr << "writing the 6000 x 4000 pages into " << files.Folder << " ...\n";
    FIBITMAP* page = MakeLargePage(6000, 4000, 1);
    bool written = page && FreeImage_Save(FIF_TIFF, page, files.Plain.c_str(), TIFF_NONE) &&
                   FreeImage_Save(FIF_JPEG, page, files.Jpeg.c_str(), JPEG_QUALITYGOOD);
    std::vector<BYTE> profile = ProPhotoProfile();
    written = written && FreeImage_CreateICCProfile(page, profile.data(), static_cast<long>(profile.size())) &&
              FreeImage_Save(FIF_TIFF, page, files.Profiled.c_str(), TIFF_NONE);
    if (page) FreeImage_Unload(page);
    if (!written) {
        std::cerr << "could not write the pages\n";
        return 1;
    }
    WriteOriented(files.Jpeg, files.OrientedJpeg, 6);

    for (auto* b : {benchmark::RegisterBenchmark("Profile/colour-6000x4000", [&](benchmark::State& s) { Profile(s, files); }),
                    benchmark::RegisterBenchmark("Orientation/jpeg-6000x4000",
                                                 [&](benchmark::State& s) { Orientation(s, files); })})
        b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(files.Folder, ignored);
    return 0;
}
