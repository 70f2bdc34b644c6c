// Decoding every frame of the largest corpus GIFs from memory: our reader against giflib's
// DGifSlurp in the same run, in output megapixels per second, and the ratio. Run from the
// repository root (the files are read from tests/data/gif).

#include <benchmark/benchmark.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>

#include "gif/gif_image.h"
#include "giflib_oracle.h"

namespace {

const char* const Files[] = {
    "oiio-gif_tahoe.gif",       "oiio-gif_tahoe_interlaced.gif", "wuffs-harvesters.gif", "wuffs-gifplayer-muybridge.gif",
    "pillow-iss634.gif",        "wuffs-hibiscus.regular.gif",    "pillow-chi.gif",       "wuffs-hibiscus.primitive.gif",
};

std::string PathOf(const char* name) { return std::string("tests/data/gif/") + name; }

// Frame pixels giflib decodes, and whether ours are byte for byte the same.
struct Reference {
    std::vector<std::uint8_t> bytes;
    std::int64_t pixels = 0;
    bool identical = false;
};

Reference& ReferenceFor(const char* name)
{
    static std::map<std::string, Reference> cache;
    auto [it, fresh] = cache.try_emplace(name);
    Reference& ref = it->second;
    if (!fresh) return ref;
    ref.bytes = giforacle::ReadFile(PathOf(name));
    giforacle::MemorySource source{ref.bytes.data(), ref.bytes.size()};
    giforacle::GifHandle gif = giforacle::Slurp(source);
    if (!gif) return ref;
    TGIFImage image;
    TMemoryStream stream(ref.bytes);
    image.LoadFromStream(stream);
    ref.identical = image.Frames->Count() == gif->ImageCount;
    for (int i = 0; ref.identical && i < gif->ImageCount; ++i) {
        const SavedImage& theirs = gif->SavedImages[i];
        const TGIFSubImage& ours = *image.Frames->Frame(i);
        std::int64_t n = std::int64_t{theirs.ImageDesc.Width} * theirs.ImageDesc.Height;
        ref.identical = ours.PixelBytes() == n && std::memcmp(ours.Pixels(), theirs.RasterBits, static_cast<std::size_t>(n)) == 0;
        ref.pixels += n;
    }
    return ref;
}

void Ours(benchmark::State& state, const char* name)
{
    Reference& ref = ReferenceFor(name);
    if (!ref.identical) {
        state.SkipWithError("our pixels differ from giflib's, or the file is missing");
        return;
    }
    TMemoryStream stream(ref.bytes);
    for (auto _ : state) {
        TGIFImage image;
        stream.SetPosition(0);
        image.LoadFromStream(stream);
        benchmark::DoNotOptimize(image.Frames->Frame(0)->Pixels());
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(ref.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Giflib(benchmark::State& state, const char* name)
{
    Reference& ref = ReferenceFor(name);
    if (!ref.identical) {
        state.SkipWithError("our pixels differ from giflib's, or the file is missing");
        return;
    }
    for (auto _ : state) {
        giforacle::MemorySource source{ref.bytes.data(), ref.bytes.size()};
        giforacle::GifHandle gif = giforacle::Slurp(source);
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    }
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(ref.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Prints the usual table, then per file and over all files: both rates and ours / giflib, from
// CPU time (the machine is shared, so wall time says more about the neighbours than the code).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.benchmark_name();
            auto slash = name.find('/');
            std::string side = name.substr(0, slash), file = name.substr(slash + 1);
            double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            (side == "Ours" ? FOurs : FGiflib)[file] = seconds;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double oursTotal = 0, giflibTotal = 0, pixelsTotal = 0;
        std::ostream& out = GetOutputStream();
        out << "\n" << std::left << std::setw(34) << "file" << std::right << std::setw(12) << "ours MP/s" << std::setw(13)
            << "giflib MP/s" << std::setw(8) << "ratio" << "\n";
        for (const auto& [file, ours] : FOurs) {
            auto it = FGiflib.find(file);
            if (it == FGiflib.end()) continue;
            double mp = static_cast<double>(ReferenceFor(file.c_str()).pixels) / 1e6;
            out << std::left << std::setw(34) << file << std::right << std::fixed << std::setprecision(1) << std::setw(12)
                << mp / ours << std::setw(13) << mp / it->second << std::setw(7) << std::setprecision(2) << it->second / ours
                << "x\n";
            oursTotal += ours;
            giflibTotal += it->second;
            pixelsTotal += mp;
        }
        if (oursTotal > 0)
            out << std::left << std::setw(34) << "all files" << std::right << std::setprecision(1) << std::setw(12)
                << pixelsTotal / oursTotal << std::setw(13) << pixelsTotal / giflibTotal << std::setw(7)
                << std::setprecision(2) << giflibTotal / oursTotal << "x\n";
    }

private:
    std::map<std::string, double> FOurs, FGiflib;
};

}  // namespace

int main(int argc, char** argv)
{
    for (const char* file : Files) {
        benchmark::RegisterBenchmark((std::string("Ours/") + file).c_str(), Ours, file)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Giflib/") + file).c_str(), Giflib, file)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
