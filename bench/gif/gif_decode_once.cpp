// One GIF decode in a fresh process, as a user opening a file waits for it: the CPU time of
// the load and how far it raised the process's peak memory. fresh_process.sh runs it, paired
// with giflib, in new processes.
//
//   gif_decode_once make <file> <frames> <width> <height>   writes a plain photo-like animation
//   gif_decode_once check <file>                            our frames equal giflib's?
//   gif_decode_once ours|giflib <file>                      one decode; prints its figures
//
// The figures line: cpu_ms=<user + system time of the load> peak_kib=<rise of the peak
// resident size over the size before the load> pixels_kib=<the frames' pixels>.

#include <gif_lib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "gif/graphic/gif_image.h"
#include "gif_photo.h"
#include "giflib_oracle.h"

namespace {

double CpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// VmRSS or VmHWM of this process, in KiB.
long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
    return -1;
}

int Measure(bool ours, const char* path)
{
    const long before = StatusKib("VmRSS:");
    const double start = CpuMilliseconds();
    long long pixels = 0;
    TGIFImage image;
    giforacle::GifHandle gif;
    if (ours) {
        image.LoadFromFile(path);
        for (int i = 0; i < image.Frames->Count(); ++i) pixels += image.Frames->Frame(i)->PixelBytes();
    } else {
        int error = 0;
        gif.reset(DGifOpenFileName(path, &error));
        if (!gif || DGifSlurp(gif.get()) != GIF_OK) {
            std::fprintf(stderr, "giflib cannot read %s\n", path);
            return 1;
        }
        for (int i = 0; i < gif->ImageCount; ++i)
            pixels += static_cast<long long>(gif->SavedImages[i].ImageDesc.Width) * gif->SavedImages[i].ImageDesc.Height;
    }
    const double cpu = CpuMilliseconds() - start;
    std::printf("cpu_ms=%.1f peak_kib=%ld pixels_kib=%lld\n", cpu, StatusKib("VmHWM:") - before, pixels / 1024);
    return 0;
}

int Check(const char* path)
{
    const std::vector<std::uint8_t> bytes = giforacle::ReadFile(path);
    giforacle::MemorySource source{bytes.data(), bytes.size()};
    giforacle::GifHandle gif = giforacle::Slurp(source);
    TGIFImage image;
    image.LoadFromFile(path);
    bool same = gif && image.Frames->Count() == gif->ImageCount;
    for (int i = 0; same && i < gif->ImageCount; ++i) {
        const SavedImage& theirs = gif->SavedImages[i];
        const TGIFSubImage& frame = *image.Frames->Frame(i);
        const long long n = static_cast<long long>(theirs.ImageDesc.Width) * theirs.ImageDesc.Height;
        same = frame.PixelBytes() == n && std::memcmp(frame.Pixels(), theirs.RasterBits, static_cast<std::size_t>(n)) == 0;
    }
    std::printf("%s\n", same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    try {
        if (mode == "make" && argc == 6) {
            const auto bytes = gifbench::PhotoAnimationGif(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[3]), false);
            std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
            return 0;
        }
        if (mode == "check" && argc == 3) return Check(argv[2]);
        if ((mode == "ours" || mode == "giflib") && argc == 3) return Measure(mode == "ours", argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s make <file> <frames> <width> <height> | check <file> | ours|giflib <file>\n", argv[0]);
    return 2;
}
