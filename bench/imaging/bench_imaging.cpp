// Showing a page, measured against the library and Qt doing the same work in the same run.
//
// ShowPage: the main window's page change as a whole (hand the page back, lock the next,
// make the display bitmap and give it to the image control) against the library's
// LockPage alone on the same page. Counters: ours_ms, ref_ms, ratio = ours / ref.
//
// FirstPaint: one paint of that page into a 696 x 440 image control (centred, shrunk with
// its aspect kept) against QImage::scaled with smooth transformation of the same pixels to
// the same size. Counters as above.
//
// Pages come from the multi-page TIFFs of tests/data (run from the repository root) and from a
// generated document of four 5000 x 7000 colour pages (LZW), written into a temporary folder
// at start.

#include <FreeImage.h>
#include <QImage>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/pgMainForm.h"
#include "imaging/FreeBitmap.h"
#include "platform/qt/application.h"
#include "platform/scripted_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct PageCase {
    std::string File;
    int Page;
    std::string Name;
};

// ---- The generated document --------------------------------------------------------------------

// A photo-like page: smooth gradients with fine texture, so LZW has work to do.
FIBITMAP* MakeLargePage(int width, int height, int seed)
{
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < width; ++x) {
            const unsigned texture = (static_cast<unsigned>(x * 7 + y * 13 + seed) * 2654435761u) >> 29;
            row[3 * x + 0] = static_cast<BYTE>((x * 255 / width + texture) & 0xFF);
            row[3 * x + 1] = static_cast<BYTE>((y * 255 / height + seed * 40 + texture) & 0xFF);
            row[3 * x + 2] = static_cast<BYTE>(((x + y) * 255 / (width + height) + texture) & 0xFF);
        }
    }
    return dib;
}

bool WriteLargeDocument(const std::string& file)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
    if (!document) return false;
    for (int page = 0; page < 4; ++page) {
        FIBITMAP* dib = MakeLargePage(5000, 7000, page);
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

// The same pixels as the display bitmap holds them, as a QImage that shares them.
QImage ViewOf(TBitmap& bitmap)
{
    const int w = bitmap.Width(), h = bitmap.Height();
    const auto stride = static_cast<qsizetype>(bitmap.RowStride());
    uchar* bits = bitmap.ScanLine(0);
    QImage::Format format = QImage::Format_Invalid;
    switch (bitmap.BitsPerPixel()) {
    case 1: format = QImage::Format_Mono; break;
    case 8: format = QImage::Format_Indexed8; break;
    case 24: format = QImage::Format_BGR888; break;
    case 32: format = QImage::Format_RGB32; break;
    default: return {};
    }
    QImage view(bits, w, h, stride, format);
    if (bitmap.BitsPerPixel() <= 8) {
        QList<QRgb> table;
        for (const TRGBQuad& q : bitmap.ColorTable()) table.push_back(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
        view.setColorTable(table);
    }
    return view;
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
    auto image = std::make_unique<TImage>();
    image->Widget()->resize(696, 440);
    image->SetCenter(true);
    image->SetProportional(true);
    image->Picture().Bitmap()->SetHandle(page.ToDeviceBitmap());
    document.UnlockPage(&page, false);
    TBitmap& shown = *image->Picture().Bitmap();
    if (shown.Empty()) {
        state.SkipWithError("the page cannot be shown");
        return;
    }
    if (shown.Height() > 1 && shown.ScanLine(1) != shown.ScanLine(0) + shown.RowStride()) {
        state.SkipWithError("the bitmap's rows are not one top-down block");
        return;
    }
    const QImage view = ViewOf(shown);
    const TRect dest = image->DestRect();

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
    state.counters["bpp"] = shown.BitsPerPixel();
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
        {dir + "vips-multi-channel-z-series.ome.tif", 3, "grey-439x167-8bit"},
        {dir + "pillow-multipage.tiff", 2, "tiny-20x20-1bit"},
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
    imagelib::Initialize();
    TempFolder temp;

    std::vector<PageCase> cases = CorpusCases();
    const std::string large = temp.File("large-4x5000x7000-lzw.tif");
    std::cerr << "writing " << large << " ...\n";
    if (WriteLargeDocument(large)) {
        cases.push_back({large, 0, "colour-5000x7000-24bit"});
        cases.push_back({large, 3, "colour-5000x7000-24bit-last"});
    } else {
        std::cerr << "could not write the large document; its cases are left out\n";
    }

    for (const PageCase& c : cases) {
        const bool big = c.Name.rfind("colour-5000", 0) == 0;
        auto* show = benchmark::RegisterBenchmark(("ShowPage/" + c.Name).c_str(),
                                                  [c](benchmark::State& s) { ShowPage(s, c); });
        auto* paint = benchmark::RegisterBenchmark(("FirstPaint/" + c.Name).c_str(),
                                                   [c](benchmark::State& s) { FirstPaint(s, c); });
        for (auto* b : {show, paint}) {
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            if (big)
                b->Iterations(4);
            else
                b->MinTime(0.5);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
