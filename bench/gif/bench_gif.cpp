// Decoding every frame of a GIF from memory: our reader against giflib's DGifSlurp in the same
// run, in output megapixels per second, and the ratio giflib time / our time.
//
// The inputs:
//  - every GIF of tests/data/gif (the corpus and the conformance suite) that both decoders read
//    to the same frames, in three classes: photos (one frame of 100 000 pixels or more),
//    animations (more frames, 100 000 pixels or more in all) and tiny files (the rest, timed
//    together as one input that decodes each of them once);
//  - photo-like GIFs made at start with giflib's encoder: two 12-megapixel stills (one of them
//    interlaced) and a 300-frame 500 x 500 animation, stored plain and optimised.
// Before anything is timed, our frames must equal giflib's byte for byte; files where they do
// not are listed and left out.
//
// Ours and giflib run as pairs, one input after the other, in --rounds rounds (3 by default;
// the order within a pair alternates from round to round). Each ratio is the median of the
// rounds' ratios; times are CPU time, since the machine is shared. Run from the repository root.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif_photo.h"
#include "giflib_oracle.h"
#include "bench_measure.h"

namespace {

constexpr std::int64_t TinyPixels = 100000;

// One timed input: one file, or for the tiny files all of them, each decoded once.
struct Input {
    std::string Name;
    std::string Class;
    std::vector<std::vector<std::uint8_t>> Files;
    std::int64_t Pixels = 0;
};

std::vector<Input>& Inputs()
{
    static std::vector<Input> inputs;
    return inputs;
}

struct Decoded {
    std::int64_t Pixels = 0;
    int Frames = 0;
    std::string Problem;  // empty when both decoders read the same frames
};

Decoded Compare(const std::vector<std::uint8_t>& bytes)
{
    Decoded result;
    giforacle::MemorySource source{bytes.data(), bytes.size()};
    giforacle::GifHandle gif = giforacle::Slurp(source);
    if (!gif) {
        result.Problem = "giflib cannot read it";
        return result;
    }
    TGIFImage image;
    TMemoryStream stream(bytes);
    try {
        image.LoadFromStream(stream);
    } catch (const std::exception& e) {
        result.Problem = std::string("ours raises \"") + e.what() + "\"";
        return result;
    }
    if (image.Frames->Count() != gif->ImageCount) {
        result.Problem = "the frame counts differ";
        return result;
    }
    result.Frames = gif->ImageCount;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& theirs = gif->SavedImages[i];
        const TGIFSubImage& ours = *image.Frames->Frame(i);
        const std::int64_t n = std::int64_t{theirs.ImageDesc.Width} * theirs.ImageDesc.Height;
        if (ours.PixelBytes() != n || (n > 0 && std::memcmp(ours.Pixels(), theirs.RasterBits, static_cast<std::size_t>(n)) != 0)) {
            result.Problem = "frame " + std::to_string(i) + " differs";
            return result;
        }
        result.Pixels += n;
    }
    return result;
}

std::string ClassOf(const Decoded& d)
{
    if (d.Pixels < TinyPixels) return "tiny files";
    return d.Frames == 1 ? "photos" : "animations";
}

void AddCorpus()
{
    Input tiny{"all tiny files", "tiny files", {}, 0};
    int left = 0;
    for (const std::string& path : giforacle::CorpusFiles()) {
        std::vector<std::uint8_t> bytes = giforacle::ReadFile(path);
        const Decoded d = Compare(bytes);
        const std::string name = std::filesystem::path(path).filename().string();
        if (!d.Problem.empty()) {
            std::cout << "not timed: " << name << " (" << d.Problem << ")\n";
            ++left;
            continue;
        }
        const std::string cls = ClassOf(d);
        if (cls == "tiny files") {
            tiny.Files.push_back(std::move(bytes));
            tiny.Pixels += d.Pixels;
        } else {
            Inputs().push_back(Input{name, cls, {std::move(bytes)}, d.Pixels});
        }
    }
    tiny.Name = std::to_string(tiny.Files.size()) + " tiny files";
    Inputs().push_back(std::move(tiny));
    std::cout << left << " corpus files left out; the others are timed\n";
}

void AddGenerated(const std::string& name, const std::string& cls, std::vector<std::uint8_t> bytes)
{
    const Decoded d = Compare(bytes);
    if (!d.Problem.empty()) {
        std::cout << "not timed: " << name << " (" << d.Problem << ")\n";
        return;
    }
    Inputs().push_back(Input{name, cls, {std::move(bytes)}, d.Pixels});
}

void Ours(benchmark::State& state, const Input* input)
{
    std::vector<std::unique_ptr<TMemoryStream>> streams;
    for (const auto& bytes : input->Files) streams.push_back(std::make_unique<TMemoryStream>(bytes));
    for (auto _ : state) {
        for (auto& stream : streams) {
            TGIFImage image;
            stream->SetPosition(0);
            image.LoadFromStream(*stream);
            benchmark::DoNotOptimize(image.Frames->Count());
        }
    }
}

void Giflib(benchmark::State& state, const Input* input)
{
    for (auto _ : state) {
        for (const auto& bytes : input->Files) {
            giforacle::MemorySource source{bytes.data(), bytes.size()};
            giforacle::GifHandle gif = giforacle::Slurp(source);
            benchmark::DoNotOptimize(gif->SavedImages);
        }
    }
}

using benchmeasure::Median;

// Prints the usual table, then per input, per class and for the whole corpus: both rates, the
// ratio giflib / ours of each round and their median, and how the goals stand.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(int rounds) : FRounds(rounds) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // Ours/<input index>/<round>
            std::istringstream name(run.benchmark_name());
            std::string side, index, round;
            std::getline(name, side, '/');
            std::getline(name, index, '/');
            std::getline(name, round, '/');
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            FSeconds[side][std::stoi(index)][std::stoi(round)] = seconds;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n" << std::left << std::setw(40) << "input" << std::setw(14) << "class" << std::right << std::setw(11)
            << "ours MP/s" << std::setw(13) << "giflib MP/s" << std::setw(8) << "ratio" << "   rounds\n";
        for (std::size_t i = 0; i < Inputs().size(); ++i) Line(out, Inputs()[i].Name, Inputs()[i].Class, {static_cast<int>(i)});
        out << "\n";
        std::map<std::string, std::vector<int>> classes;
        std::vector<int> corpus;
        for (std::size_t i = 0; i < Inputs().size(); ++i) {
            const std::string& cls = Inputs()[i].Class;
            classes[cls].push_back(static_cast<int>(i));
            if (cls == "photos" || cls == "animations" || cls == "tiny files") corpus.push_back(static_cast<int>(i));
        }
        for (const auto& [cls, members] : classes) Line(out, "class: " + cls, "", members);
        Line(out, "the whole corpus", "", corpus);

        out << "\ngoals (median ratio giflib / ours)\n";
        double worstStill = 1e9;
        for (int i : classes["photos"]) worstStill = std::min(worstStill, Ratio({i}));
        for (int i : classes["12 Mpx photos"]) worstStill = std::min(worstStill, Ratio({i}));
        Goal(out, "every still (corpus photos, 12 Mpx photos), the lowest", worstStill, 3.5);
        for (int i : classes["photo animation"]) Goal(out, Inputs()[static_cast<std::size_t>(i)].Name, Ratio({i}), 5.5);
        Goal(out, "corpus animations, together", Ratio(classes["animations"]), 12);
    }

private:
    // The group's time in one round (the sum of its inputs' times), or 0 when one is missing.
    double Seconds(const std::string& side, const std::vector<int>& group, int round)
    {
        double total = 0;
        for (int i : group) {
            auto& rounds = FSeconds[side][i];
            auto it = rounds.find(round);
            if (it == rounds.end()) return 0;
            total += it->second;
        }
        return total;
    }
    std::vector<double> RoundRatios(const std::vector<int>& group)
    {
        std::vector<double> ratios;
        for (int r = 0; r < FRounds; ++r) {
            const double ours = Seconds("Ours", group, r), theirs = Seconds("Giflib", group, r);
            if (ours > 0 && theirs > 0) ratios.push_back(theirs / ours);
        }
        return ratios;
    }
    double Ratio(const std::vector<int>& group) { return Median(RoundRatios(group)); }

    void Line(std::ostream& out, const std::string& name, const std::string& cls, const std::vector<int>& group)
    {
        if (group.empty()) return;
        double pixels = 0;
        for (int i : group) pixels += static_cast<double>(Inputs()[static_cast<std::size_t>(i)].Pixels) / 1e6;
        std::vector<double> ours, theirs;
        for (int r = 0; r < FRounds; ++r) {
            if (double s = Seconds("Ours", group, r); s > 0) ours.push_back(s);
            if (double s = Seconds("Giflib", group, r); s > 0) theirs.push_back(s);
        }
        const std::vector<double> ratios = RoundRatios(group);
        if (ratios.empty()) return;
        out << std::left << std::setw(40) << name << std::setw(14) << cls << std::right << std::fixed << std::setprecision(1)
            << std::setw(11) << pixels / Median(ours) << std::setw(13) << pixels / Median(theirs) << std::setw(7)
            << std::setprecision(2) << Median(ratios) << "x  ";
        for (double r : ratios) out << " " << r;
        out << "\n";
    }

    static void Goal(std::ostream& out, const std::string& what, double ratio, double goal)
    {
        out << "  " << std::left << std::setw(58) << what << std::right << std::fixed << std::setprecision(2) << std::setw(7)
            << ratio << "x  goal >= " << std::setprecision(1) << goal << "x  " << (ratio >= goal ? "met" : "NOT met") << "\n";
    }

    int FRounds;
    std::map<std::string, std::map<int, std::map<int, double>>> FSeconds;
};

int TakeRounds(int& argc, char** argv)
{
    int rounds = 3;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else argv[kept++] = argv[i];
    }
    argc = kept;
    return rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = TakeRounds(argc, argv);
    std::cout << "checking the corpus and making the photo-like files..." << std::endl;
    AddCorpus();
    AddGenerated("12 Mpx photo 4000 x 3000", "12 Mpx photos", gifbench::PhotoGif(4000, 3000, 11, false));
    AddGenerated("12 Mpx photo 3000 x 4000 interlaced", "12 Mpx photos", gifbench::PhotoGif(3000, 4000, 23, true));
    AddGenerated("300 x 500x500 photo animation, plain", "photo animation", gifbench::PhotoAnimationGif(500, 500, 300, false));
    AddGenerated("300 x 500x500 photo animation, optimised", "photo animation", gifbench::PhotoAnimationGif(500, 500, 300, true));

    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < Inputs().size(); ++i) {
            const Input* input = &Inputs()[i];
            const std::string suffix = "/" + std::to_string(i) + "/" + std::to_string(r) + "/" + input->Name;
            auto ours = [&] { benchmark::RegisterBenchmark(("Ours" + suffix).c_str(), Ours, input)->Unit(benchmark::kMillisecond); };
            auto theirs = [&] {
                benchmark::RegisterBenchmark(("Giflib" + suffix).c_str(), Giflib, input)->Unit(benchmark::kMillisecond);
            };
            if (r % 2 == 0) ours(), theirs();
            else theirs(), ours();
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(rounds);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
