// Showing a page, measured against the library and Qt doing the same work in the same run.
// Every time is CPU time of the whole process and of its imaging worker.
//
// ShowPage: the main window's page change as a whole (hand the page back, lock the next in
// the imaging worker, make the display bitmap and give it to the image control) against the
// library's LockPage alone on the same page in this process. Counters: ours_ms, ref_ms,
// ratio = ours / ref.
//
// FirstPaint: one paint of a page larger than the view into a 696 x 440 image control
// (centred, shrunk with its aspect kept), from the page as a 32-bit bitmap, against Qt's
// smooth scaling of the same 32-bit pixels to the same size. Before timing, the two results
// are compared: mean absolute difference per channel (counter mad) at most 2. Pages that fit
// the view are not painted here: there is nothing to scale, so no reference.
//
// Breakdown: where the time of one page change of the large document goes: the library's
// decode (our lock), our conversion to the display bitmap, and the display shrink of the
// first paint, each in ms, beside the library's own lock of the same page (ref_ms), with
// ratio = (lock + conversion) / ref.
//
// Pages come from the multi-page TIFFs of tests/data (run from the repository root) and from a
// generated document of five 6000 x 8000 colour pages (LZW), written into a temporary folder
// at start unless the first argument is --corpus-only.

#include <FreeImage.h>
#include <QImage>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "app/pgMainForm.h"
#include "imaging/FreeBitmap.h"
#include "imaging/worker/client.h"
#include "platform/qt/application.h"
#include "platform/dialogs/scripted_dialogs.h"
#include "large_page.h"

namespace {

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The CPU time, user and system, over all threads of this process and of the imaging worker,
// which decodes the viewer's pages: on a shared machine the wall clock counts other
// processes' turns too, and Qt's smooth scaling splits a large image across threads of its
// own. Page faults on fresh memory are system time and count.
struct Clock {
    using time_point = double;
    static time_point now()
    {
        double seconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        clockid_t worker{};
        if (const int pid = imageworker::WorkerProcessId(); pid != 0 && clock_getcpuclockid(pid, &worker) == 0)
            seconds += CpuSeconds(worker);
        return seconds;
    }
};

double Seconds(Clock::time_point a, Clock::time_point b) { return b - a; }

struct PageCase {
    std::string File;
    int Page;
    std::string Name;
    bool Shrunk = true;  // larger than the 696 x 440 view
};

// ---- The generated document --------------------------------------------------------------------

bool WriteLargeDocument(const std::string& file)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
    if (!document) return false;
    for (int page = 0; page < 5; ++page) {
        FIBITMAP* dib = MakeLargePage(6000, 8000, page);
        if (!dib) break;
        FreeImage_AppendPage(document, dib);
        FreeImage_Unload(dib);
    }
    return FreeImage_CloseMultiBitmap(document, TIFF_LZW) != FALSE;
}

// ---- ShowPage -----------------------------------------------------------------------------------

void ShowPage(benchmark::State& state, const PageCase& c)
{
    TScriptedDialogs dialogs;
    ScopedDialogService installed(dialogs);
    FormPtr<TMainForm> form = MakeForm<TMainForm>();
    dialogs.ChooseFile(c.File);
    form->tbLoad->Click();
    if (form->cbPages->Items().Count() <= c.Page) {
        state.SkipWithError("the file does not open as a document with that page");
        return;
    }
    form->cbPages->SetItemIndex(c.Page);

    FIMULTIBITMAP* reference = FreeImage_OpenMultiBitmap(FIF_TIFF, c.File.c_str(), FALSE, TRUE, FALSE, 0);
    double ours = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        FIBITMAP* page = FreeImage_LockPage(reference, c.Page);
        const auto t1 = Clock::now();
        FreeImage_UnlockPage(reference, page, FALSE);

        const auto t2 = Clock::now();
        form->cbPagesChange(form.get());
        const auto t3 = Clock::now();
        ref += Seconds(t0, t1);
        ours += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t2, t3));
    }
    FreeImage_CloseMultiBitmap(reference, 0);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["ref_ms"] = ref / n * 1e3;
    state.counters["ratio"] = ref > 0 ? ours / ref : 0;
}

// ---- First paint ----------------------------------------------------------------------------------

// A QImage over the pixels of a 32-bit bitmap whose rows are one top-down block.
QImage ViewOf32(TBitmap& bitmap)
{
    return QImage(bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.RowStride()),
                  QImage::Format_RGB32);
}

bool OneBlock(TBitmap& bitmap)
{
    return bitmap.Height() < 2 || bitmap.ScanLine(1) == bitmap.ScanLine(0) + bitmap.RowStride();
}

// Mean absolute difference per channel between the painted rectangle and Qt's result.
double MeanDifference(TBitmap& painted, const TRect& dest, const QImage& reference)
{
    double sum = 0;
    for (int y = 0; y < dest.Height(); ++y) {
        const std::uint8_t* ours = painted.ScanLine(dest.Top + y) + 4 * static_cast<std::size_t>(dest.Left);
        const uchar* ref = reference.constScanLine(y);
        for (int i = 0; i < 4 * dest.Width(); ++i)
            if (i % 4 != 3) sum += std::abs(int{ours[i]} - int{ref[i]});
    }
    return sum / (3.0 * dest.Width() * dest.Height());
}

void FirstPaint(benchmark::State& state, const PageCase& c)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    if (!document.Open(c.File, false, true, 0)) {
        state.SkipWithError("the file does not open as a document");
        return;
    }
    document.LockPage(c.Page, &page);
    TBitmap shown;
    shown.SetHandle(page.ToDeviceBitmap());
    document.UnlockPage(&page, false);
    if (shown.Empty()) {
        state.SkipWithError("the page cannot be shown");
        return;
    }
    // The same 32-bit source for both sides.
    auto source = std::make_unique<TBitmap>();
    source->SetPixelFormat(pf32bit);
    source->SetSize(shown.Width(), shown.Height());
    source->Canvas().Draw(0, 0, &shown);
    if (!OneBlock(*source)) {
        state.SkipWithError("the bitmap's rows are not one top-down block");
        return;
    }
    const QImage view = ViewOf32(*source);

    auto image = std::make_unique<TImage>();
    image->Widget()->resize(696, 440);
    image->SetCenter(true);
    image->SetProportional(true);
    image->Picture().SetGraphic(std::move(source));
    const TRect dest = image->DestRect();

    // Check before timing that both sides make the same picture.
    image->PaintBuffer();
    const QImage expected = view.scaled(dest.Width(), dest.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    const double mad = MeanDifference(image->BackBuffer(), dest, expected);
    state.counters["mad"] = mad;
    if (mad > 2.0) {
        state.SkipWithError("the shrink differs from Qt's smooth scaling");
        return;
    }

    double ours = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QImage scaled = view.scaled(dest.Width(), dest.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(scaled.constBits());

        const auto t2 = Clock::now();
        image->PaintBuffer();
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(image->BackBuffer().ScanLine(0));
        ref += Seconds(t0, t1);
        ours += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t2, t3));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["ref_ms"] = ref / n * 1e3;
    state.counters["ratio"] = ref > 0 ? ours / ref : 0;
}

// ---- Breakdown ------------------------------------------------------------------------------------

void Breakdown(benchmark::State& state, const PageCase& c)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    if (!document.Open(c.File, false, true, 0) || document.GetPageCount() <= c.Page) {
        state.SkipWithError("the file does not open as a document with that page");
        return;
    }
    FIMULTIBITMAP* reference = FreeImage_OpenMultiBitmap(FIF_TIFF, c.File.c_str(), FALSE, TRUE, FALSE, 0);
    auto image = std::make_unique<TImage>();
    image->Widget()->resize(696, 440);
    image->SetCenter(true);
    image->SetProportional(true);

    double lock = 0, convert = 0, shrink = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        FIBITMAP* dib = FreeImage_LockPage(reference, c.Page);
        const auto t1 = Clock::now();
        FreeImage_UnlockPage(reference, dib, FALSE);

        HBITMAP previous = nullptr;
        if (auto* shown = dynamic_cast<TBitmap*>(image->Picture().Graphic())) previous = shown->ReleaseHandle();
        const auto t2 = Clock::now();
        document.LockPage(c.Page, &page);
        const auto t3 = Clock::now();
        image->Picture().Bitmap()->SetHandle(page.ToDeviceBitmap(previous));
        const auto t4 = Clock::now();
        image->PaintBuffer();
        const auto t5 = Clock::now();
        document.UnlockPage(&page, false);
        ref += Seconds(t0, t1);
        lock += Seconds(t2, t3);
        convert += Seconds(t3, t4);
        shrink += Seconds(t4, t5);
        state.SetIterationTime(Seconds(t2, t5));
    }
    FreeImage_CloseMultiBitmap(reference, 0);
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ms"] = lock / n * 1e3;
    state.counters["convert_ms"] = convert / n * 1e3;
    state.counters["shrink_ms"] = shrink / n * 1e3;
    state.counters["ref_ms"] = ref / n * 1e3;
    state.counters["ratio"] = ref > 0 ? (lock + convert) / ref : 0;
}

// ---- Cases --------------------------------------------------------------------------------------

std::vector<PageCase> CorpusCases()
{
    const std::string dir = "tests/data/tiff/";
    return {
        {dir + "pdfwriter-multipage.tif", 0, "fax-2592x3508-1bit"},
        {dir + "pillow-g4-multi.tiff", 0, "g4-3307x4677-1bit"},
        {dir + "pillow-total-pages-zero.tif", 1, "fax-1728x2156-1bit"},
        {dir + "pillow-no_rows_per_strip.tif", 0, "palette-950x975-8bit"},
        {dir + "pillow-no_rows_per_strip.tif", 1, "float-950x975-grey"},
        {dir + "pillow-no_rows_per_strip.tif", 2, "grey-950x975-8bit"},
        {dir + "vips-multi-channel-z-series.ome.tif", 3, "grey-439x167-8bit", false},
        {dir + "pillow-multipage.tiff", 2, "tiny-20x20-1bit", false},
    };
}

class TempFolder {
public:
    TempFolder()
        : FPath(std::filesystem::temp_directory_path() / ("pagolin-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(FPath);
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
    std::filesystem::path FPath;
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    TApplication application(argc, argv);
    imageworker::SetWorkerProgram(PAGOLIN_WORKER_PROGRAM);
    // The reference side runs the library here: its messages, and its TIFF codec's, which
    // go to stderr by default, are dropped as the worker drops them.
    FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char*) {});
    using TiffHandler = void (*)(const char*, const char*, va_list);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (void* setter = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<TiffHandler (*)(TiffHandler)>(setter)(nullptr);
    TempFolder temp;

    std::vector<PageCase> cases = CorpusCases();
    // --corpus-only leaves out the large document, which takes a minute or two to write.
    const bool corpusOnly = argc > 1 && std::string(argv[1]) == "--corpus-only";
    if (!corpusOnly) {
        const std::string large = temp.File("large-5x6000x8000-lzw.tif");
        std::cerr << "writing " << large << " ...\n";
        if (WriteLargeDocument(large)) {
            cases.push_back({large, 0, "colour-6000x8000-24bit"});
            cases.push_back({large, 4, "colour-6000x8000-24bit-last"});
        } else {
            std::cerr << "could not write the large document; its cases are left out\n";
        }
    }

    for (const PageCase& c : cases) {
        const bool big = c.Name.rfind("colour-6000", 0) == 0;
        std::vector<benchmark::internal::Benchmark*> registered = {benchmark::RegisterBenchmark(
            ("ShowPage/" + c.Name).c_str(), [c](benchmark::State& s) { ShowPage(s, c); })};
        if (c.Shrunk)
            registered.push_back(benchmark::RegisterBenchmark(("FirstPaint/" + c.Name).c_str(),
                                                              [c](benchmark::State& s) { FirstPaint(s, c); }));
        if (big)
            registered.push_back(benchmark::RegisterBenchmark(("Breakdown/" + c.Name).c_str(),
                                                              [c](benchmark::State& s) { Breakdown(s, c); }));
        for (auto* b : registered) {
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            if (big)
                b->Iterations(3);
            else
                b->MinTime(0.5);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
