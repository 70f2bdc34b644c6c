// A paint of the image control zoomed to actual size while panning against a paint of the
// fitted view of the same page, in one run, on CPU time:
// - a 6000 x 8000 colour page (32-bit, as the viewer gets a colour page for display);
// - a 65535 x 65535 one-bit page (as the viewer keeps a bilevel page).
// The control is offscreen with a client area of 1000 x 800 at actual size (the scroll bars
// outside it); the fitted view has the whole control. Each iteration paints the fitted view
// once, then takes one pan step at actual size (a step of a drag across the page) and paints
// once. Before anything is timed, a paint at actual size is checked pixel by pixel against the
// page. The table gives each side's median, the median of the iterations' ratios, and the
// resident memory of the process after the fitted paints and after the panned ones.

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "platform/qt/application.h"
#include "platform/qt/controls.h"

namespace {

constexpr int AreaWidth = 1000, AreaHeight = 800;

using benchmeasure::Median;
using benchmeasure::Quantile;
using benchmeasure::ThreadCpuMs;

std::uint64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        std::uint64_t kilobytes = 0;
        fields >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

struct Result {
    std::string name;
    double fittedMs = 0, actualMs = 0, ratio = 0, ratioLow = 0, ratioHigh = 0;
    double fittedMiB = 0, actualMiB = 0;
};
std::vector<Result> gResults;

std::unique_ptr<TBitmap> ColourPage()
{
    auto page = std::make_unique<TBitmap>();
    page->SetPixelFormat(pf32bit);
    page->SetSize(6000, 8000);
    for (int y = 0; y < page->Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(page->ScanLine(y));
        for (int x = 0; x < page->Width(); ++x)
            row[x] = (static_cast<std::uint32_t>(x * 7) & 0xFF) << 16 |
                     (static_cast<std::uint32_t>(y * 5) & 0xFF) << 8 | (static_cast<std::uint32_t>(x ^ y) & 0xFF);
    }
    return page;
}

std::unique_ptr<TBitmap> BilevelPage()
{
    auto page = std::make_unique<TBitmap>();
    page->SetPixelFormat(pf1bit);
    page->SetSize(65535, 65535);
    const std::size_t rowBytes = (65535 + 7) / 8;
    for (int y = 0; y < page->Height(); ++y) {
        std::uint8_t* row = page->ScanLine(y);
        for (std::size_t b = 0; b < rowBytes; ++b) row[b] = static_cast<std::uint8_t>((b * 37) ^ (y * 11) ^ (y >> 3));
    }
    return page;
}

// The image control as the main window sets it, offscreen.
struct View {
    FormPtr<TForm> form = MakeForm<TForm>();
    TImage* image = form->AddControl<TImage>();

    explicit View(std::unique_ptr<TBitmap> page)
    {
        image->SetCenter(true);
        image->SetProportional(true);
        image->SetStretch(false);
        const int bar = image->Widget()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        image->Widget()->resize(AreaWidth + bar, AreaHeight + bar);
        image->Picture().SetGraphic(std::move(page));
    }
};

// At actual size each screen pixel shows the page's pixel at its place plus the scroll.
bool PaintsThePage(View& view)
{
    TImage& image = *view.image;
    image.SetZoom(ActualSize);
    image.SetScrollPosition(TPoint{image.ScrollRange().X / 3, image.ScrollRange().Y / 2});
    image.PaintBuffer();
    auto* page = dynamic_cast<TBitmap*>(image.Picture().Graphic());
    const TPoint at = image.ScrollPosition();
    TBitmap& buffer = image.BackBuffer();
    if (buffer.Width() != AreaWidth || buffer.Height() != AreaHeight) return false;
    for (int y = 0; y < buffer.Height(); y += 7)
        for (int x = 0; x < buffer.Width(); x += 3)
            if (buffer.PixelColor(x, y) != page->PixelColor(x + at.X, y + at.Y)) return false;
    return true;
}

void FittedAgainstPanned(benchmark::State& state, const std::string& name,
                         const std::function<std::unique_ptr<TBitmap>()>& makePage)
{
    View view(makePage());
    TImage& image = *view.image;
    if (!PaintsThePage(view)) {
        state.SkipWithError("the paint at actual size does not show the page");
        return;
    }
    std::vector<double> fittedMs, actualMs, ratios;
    TPoint pan{0, 0};
    std::uint64_t fittedResident = 0;
    for (auto _ : state) {
        image.ResetView();
        const double t0 = ThreadCpuMs();
        image.PaintBuffer();
        const double t1 = ThreadCpuMs();
        benchmark::DoNotOptimize(image.BackBuffer().ScanLine(0));
        fittedResident = std::max(fittedResident, ResidentBytes());

        image.SetZoom(ActualSize);
        // A step of a drag across the page, starting again at the far edges.
        const TPoint range = image.ScrollRange();
        pan = TPoint{(pan.X + 173) % (range.X + 1), (pan.Y + 97) % (range.Y + 1)};
        const double t2 = ThreadCpuMs();
        image.SetScrollPosition(pan);
        image.PaintBuffer();
        const double t3 = ThreadCpuMs();
        benchmark::DoNotOptimize(image.BackBuffer().ScanLine(0));
        fittedMs.push_back(t1 - t0);
        actualMs.push_back(t3 - t2);
        ratios.push_back((t3 - t2) / (t1 - t0));
    }
    // The panned paints after the fitted ones: what the panning added on top.
    std::uint64_t actualResident = ResidentBytes();
    for (int step = 0; step < 64; ++step) {
        const TPoint range = image.ScrollRange();
        pan = TPoint{(pan.X + 173) % (range.X + 1), (pan.Y + 97) % (range.Y + 1)};
        image.SetScrollPosition(pan);
        image.PaintBuffer();
        actualResident = std::max(actualResident, ResidentBytes());
    }
    Result r{name,
             Median(fittedMs),
             Median(actualMs),
             Median(ratios),
             Quantile(ratios, 0.25),
             Quantile(ratios, 0.75),
             static_cast<double>(fittedResident) / (1 << 20),
             static_cast<double>(actualResident) / (1 << 20)};
    state.counters["fitted_ms"] = r.fittedMs;
    state.counters["actual_ms"] = r.actualMs;
    state.counters["ratio"] = r.ratio;
    gResults.push_back(r);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    benchmark::RegisterBenchmark("Zoom/Colour6000x8000", [](benchmark::State& state) {
        FittedAgainstPanned(state, "6000 x 8000 colour: pan at 100 % / fitted", ColourPage);
    })->Iterations(40)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Zoom/Bilevel65535x65535", [](benchmark::State& state) {
        FittedAgainstPanned(state, "65535 x 65535 1-bit: pan at 100 % / fitted", BilevelPage);
    })->Iterations(40)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nCPU time of one paint, median; ratio: median of the iterations' actual / fitted (quartiles)\n");
    std::printf("  %-44s %9s %9s %7s %15s\n", "what", "fitted ms", "actual ms", "ratio", "quartiles");
    for (const Result& r : gResults)
        std::printf("  %-44s %9.2f %9.2f %7.3f   %.3f - %.3f\n", r.name.c_str(), r.fittedMs, r.actualMs, r.ratio,
                    r.ratioLow, r.ratioHigh);
    std::printf("\nResident memory of the process (the page itself included)\n");
    std::printf("  %-44s %11s %11s %9s\n", "what", "fitted MiB", "actual MiB", "more MiB");
    for (const Result& r : gResults)
        std::printf("  %-44s %11.1f %11.1f %9.1f\n", r.name.c_str(), r.fittedMiB, r.actualMiB,
                    r.actualMiB - r.fittedMiB);
    return 0;
}
