// Building the bitmaps of large GIF frames from their decoded indices, measured against Qt
// doing the same mapping in the same run.
//
// Plain: RenderedBitmap of every frame (our 8-bit DIB handed to the platform bitmap), freed
// again after each build, against giflib's indices of the same frames wrapped as a QImage of
// Format_Indexed8 with the frame's colour table and converted to Format_RGB32. Decoding is
// not timed on either side. Before timing, every frame's bitmap must show the colours of the
// reference's pixels.
//
// Dithered: RenderedBitmap of every frame with dithering forced (the 216-colour web palette,
// Floyd-Steinberg), in megapixels per second; there is no reference.
//
// Each is run twice: in cold memory (every pass touches fresh pages) and in warm memory (the
// pages of the last pass are used again); see Memory below.
//
// The files: a generated 4000 x 3000 one-frame GIF over 256 colours, made in memory at start,
// and tests/data/gif/wuffs-gifplayer-muybridge.gif. Run from the repository root.

#include <QImage>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif_encode.h"
#include "giflib_oracle.h"

namespace {

// Index runs of random length whose index drifts along the row: LZW finds repeats, but the
// whole table is in use and no two rows are alike.
std::vector<std::uint8_t> GeneratedFrameGif(int width, int height)
{
    gifbench::Animation animation;
    animation.Width = width;
    animation.Height = height;
    animation.Colors = gifbench::DistinctColors();
    gifbench::Frame frame;
    frame.Indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    gifbench::Random random(20240611);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.Indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        std::uint8_t index = static_cast<std::uint8_t>(random.Next());
        for (int x = 0; x < width;) {
            const std::uint32_t r = random.Next();
            const int run = std::min<int>(1 + static_cast<int>(r & 15), width - x);
            index = static_cast<std::uint8_t>(index + static_cast<int>((r >> 4) % 9) - 4);
            std::memset(row + x, index, static_cast<std::size_t>(run));
            x += run;
        }
    }
    animation.Frames.push_back(std::move(frame));
    return gifbench::Encode(animation);
}

// One file as both sides see it: our images (one for each build), giflib's decoded frames and
// their colour tables for Qt.
struct Case {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
    giforacle::MemorySource Source{nullptr, 0};
    giforacle::GifHandle Gif;
    std::vector<QList<QRgb>> Tables;
    std::unique_ptr<TGIFImage> Plain, Dithered;
    std::int64_t Pixels = 0;
    std::string Error;  // why the case cannot be measured; empty when it can
};

QList<QRgb> TableOf(const ColorMapObject* map)
{
    QList<QRgb> table(256, qRgb(0, 0, 0));
    if (map)
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            table[i] = qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    return table;
}

QImage Reference(const SavedImage& frame, const QList<QRgb>& table)
{
    const int width = frame.ImageDesc.Width, height = frame.ImageDesc.Height;
    QImage indexed(frame.RasterBits, width, height, width, QImage::Format_Indexed8);
    indexed.setColorTable(table);
    return indexed.convertToFormat(QImage::Format_RGB32);
}

std::unique_ptr<TGIFImage> LoadImage(const std::vector<std::uint8_t>& bytes)
{
    auto image = std::make_unique<TGIFImage>();
    TMemoryStream stream(bytes);
    image->LoadFromStream(stream);
    return image;
}

// Where our bitmap first shows another colour than the reference, or empty when it shows the same.
std::string FirstDifference(TBitmap* ours, const QImage& reference)
{
    if (!ours) return "no bitmap";
    if (ours->Width() != reference.width() || ours->Height() != reference.height()) return "another size";
    for (int y = 0; y < reference.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < reference.width(); ++x) {
            const TColor c = ours->PixelColor(x, y);
            const QRgb q = line[x];
            if (GetRValue(c) != qRed(q) || GetGValue(c) != qGreen(q) || GetBValue(c) != qBlue(q)) {
                std::ostringstream where;
                where << "pixel (" << x << ", " << y << ") differs";
                return where.str();
            }
        }
    }
    return {};
}

std::string Prepare(Case& c)
{
    if (c.Bytes.empty()) return "the file is missing";
    c.Source = {c.Bytes.data(), c.Bytes.size()};
    c.Gif = giforacle::Slurp(c.Source);
    if (!c.Gif) return "giflib cannot read the file";
    try {
        c.Plain = LoadImage(c.Bytes);
        c.Dithered = LoadImage(c.Bytes);
    } catch (const std::exception& e) {
        return std::string("we cannot read the file: ") + e.what();
    }
    c.Dithered->PaintOptions &= static_cast<TGIFPaintOptions>(~PaintOption(gpDitherAuto));
    if (c.Plain->NeedsDither() || !c.Dithered->NeedsDither()) return "the dither setting is not as expected";
    if (c.Plain->Frames->Count() != c.Gif->ImageCount) return "another number of frames than giflib's";
    for (int i = 0; i < c.Gif->ImageCount; ++i) {
        const SavedImage& theirs = c.Gif->SavedImages[i];
        const ColorMapObject* map = theirs.ImageDesc.ColorMap ? theirs.ImageDesc.ColorMap : c.Gif->SColorMap;
        c.Tables.push_back(TableOf(map));
        const std::string difference = FirstDifference(c.Plain->Frames->Frame(i)->RenderedBitmap(), Reference(theirs, c.Tables.back()));
        if (!difference.empty()) return "frame " + std::to_string(i) + ": " + difference;
        c.Pixels += std::int64_t{theirs.ImageDesc.Width} * theirs.ImageDesc.Height;
        TBitmap* dithered = c.Dithered->Frames->Frame(i)->RenderedBitmap();
        if (!dithered || dithered->Width() != theirs.ImageDesc.Width || dithered->Height() != theirs.ImageDesc.Height)
            return "frame " + std::to_string(i) + ": no dithered bitmap of the frame's size";
    }
    return {};
}

std::map<std::string, Case>& Cases()
{
    static std::map<std::string, Case> cases;
    return cases;
}

Case& CaseNamed(const std::string& name)
{
    Case& c = Cases().at(name);
    if (c.Error.empty() && !c.Gif) c.Error = Prepare(c);
    return c;
}

void SetRate(benchmark::State& state, const Case& c)
{
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(c.Pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Large bitmaps are made in fresh memory or in memory used before, and on a virtual machine a
// page touched for the first time can cost more than the work done in it. Both sides are
// measured both ways:
// - cold: blocks of 128 KiB and more are mapped for each allocation and returned when freed,
//   and the heap is trimmed before every pass (untimed), so each pass touches fresh pages, as
//   the first build after loading a file does;
// - warm: nothing is returned to the system, so passes after the first reuse the same pages.
enum class Memory { Cold, Warm };

const char* NameOf(Memory memory) { return memory == Memory::Cold ? "cold" : "warm"; }

void UseMemory(Memory memory)
{
    if (memory == Memory::Warm) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    } else {
        mallopt(M_MMAP_MAX, 65536);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Times pass over and over in the given memory regime, after one untimed pass; counts the
// page faults of a pass.
template <class Pass>
void Measure(benchmark::State& state, const Case& c, Memory memory, Pass pass)
{
    UseMemory(memory);
    pass();
    long faults = 0;
    for (auto _ : state) {
        if (memory == Memory::Cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const long before = MinorFaults();
        pass();
        faults += MinorFaults() - before;
    }
    SetRate(state, c);
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BuildFrames(benchmark::State& state, TGIFImage& image, const Case& c, Memory memory)
{
    TGIFImageList& frames = *image.Frames;
    for (int i = 0; i < frames.Count(); ++i) frames.Frame(i)->FreeBitmap();
    Measure(state, c, memory, [&frames] {
        for (int i = 0; i < frames.Count(); ++i) {
            TGIFSubImage& frame = *frames.Frame(i);
            benchmark::DoNotOptimize(frame.RenderedBitmap());
            frame.FreeBitmap();
        }
    });
}

void OursPlain(benchmark::State& state, const std::string& name, Memory memory)
{
    Case& c = CaseNamed(name);
    if (!c.Error.empty()) return state.SkipWithError(c.Error.c_str());
    BuildFrames(state, *c.Plain, c, memory);
}

void QtPlain(benchmark::State& state, const std::string& name, Memory memory)
{
    Case& c = CaseNamed(name);
    if (!c.Error.empty()) return state.SkipWithError(c.Error.c_str());
    Measure(state, c, memory, [&c] {
        for (int i = 0; i < c.Gif->ImageCount; ++i) {
            QImage rgb = Reference(c.Gif->SavedImages[i], c.Tables[static_cast<std::size_t>(i)]);
            benchmark::DoNotOptimize(rgb.constBits());
        }
    });
}

void OursDithered(benchmark::State& state, const std::string& name, Memory memory)
{
    Case& c = CaseNamed(name);
    if (!c.Error.empty()) return state.SkipWithError(c.Error.c_str());
    BuildFrames(state, *c.Dithered, c, memory);
}

// The usual table, then per file and memory regime: milliseconds per pass over all frames for
// both plain builds and their ratio (ours / Qt), the page faults of a pass, and the dithered
// build's rate; from CPU time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            Figures& f = FFigures[name.substr(0, slash)][name.substr(slash + 1)];
            f.Seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            const auto faults = run.counters.find("faults");
            f.Faults = faults == run.counters.end() ? 0 : faults->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nplain build, ms of CPU for all frames of the file (goal: ours at most 1.5 x Qt)\n"
            << std::left << std::setw(39) << "file / memory" << std::right << std::setw(9) << "ours" << std::setw(9) << "Qt"
            << std::setw(8) << "ratio" << std::setw(13) << "ours faults" << std::setw(11) << "Qt faults" << std::setw(15)
            << "dithered MP/s" << "\n";
        for (const auto& [key, ours] : FFigures["OursPlain"]) {
            const auto qt = FFigures["QtPlain"].find(key);
            if (qt == FFigures["QtPlain"].end()) continue;
            out << std::left << std::setw(39) << key << std::right << std::fixed << std::setprecision(2) << std::setw(9)
                << ours.Seconds * 1e3 << std::setw(9) << qt->second.Seconds * 1e3 << std::setw(7)
                << ours.Seconds / qt->second.Seconds << "x" << std::setprecision(0) << std::setw(13) << ours.Faults
                << std::setw(11) << qt->second.Faults;
            const auto dithered = FFigures["OursDithered"].find(key);
            if (dithered != FFigures["OursDithered"].end())
                out << std::setw(15) << std::setprecision(1)
                    << static_cast<double>(Cases().at(key.substr(0, key.rfind('/'))).Pixels) / 1e6 / dithered->second.Seconds;
            out << "\n";
        }
    }

private:
    struct Figures {
        double Seconds = 0, Faults = 0;
    };
    std::map<std::string, std::map<std::string, Figures>> FFigures;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string generated = "generated-4000x3000.gif", muybridge = "wuffs-gifplayer-muybridge.gif";
    Cases()[generated].Bytes = GeneratedFrameGif(4000, 3000);
    Cases()[muybridge].Bytes = giforacle::ReadFile("tests/data/gif/" + muybridge);
    for (const std::string& name : {generated, muybridge})
        for (Memory memory : {Memory::Cold, Memory::Warm}) {
            const std::string suffix = name + "/" + NameOf(memory);
            benchmark::RegisterBenchmark(("OursPlain/" + suffix).c_str(), OursPlain, name, memory)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("QtPlain/" + suffix).c_str(), QtPlain, name, memory)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("OursDithered/" + suffix).c_str(), OursDithered, name, memory)
                ->Unit(benchmark::kMillisecond);
        }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
