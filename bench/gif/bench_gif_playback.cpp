// Playing an animation on screen, measured against Qt's own player in the same run.
//
// A 500 x 500 animation (20 full frames of changing content, a delay of 5 hundredths each,
// looping for ever) is written into a temporary folder. Ours: a form holding the image control
// as the viewer sets it, the file loaded through the picture registry, so that our GIF graphic
// plays it with its painter thread. Qt: QMovie in a QLabel on the same file. Each plays for a
// warm-up and then for a window (10 s by default) with the event loop running, offscreen; the
// process's CPU time over the window gives the share of one core.
//
// The players do not show frames at the same rate: our graphic counts 12 ms per unit of a
// frame's delay (60 ms a frame here), Qt counts 10 ms (50 ms a frame). So the CPU is also given
// per frame shown (per repaint of the widget), and each player's frame intervals are compared
// with its own frame time: median interval, median and worst deviation.
//
//   bench_gif_playback [--seconds=10] [--rounds=1]
//
// A round plays ours, then Qt. Other work on the machine shows in both windows of a round, so
// compare the ratios of a round rather than absolute figures of different runs.

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QMovie>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif_encode.h"
#include "platform/qt/application.h"
#include "platform/qt/controls.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ScreenSize = 500;
constexpr int FrameCount = 20;
constexpr int DelayUnits = 5;
constexpr int ClientSize = 540;  // room around the picture, so it is shown at its own size
constexpr double WarmUpSeconds = 1.5;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Rings around a centre that wanders from frame to frame, over a texture that moves: every
// frame differs from the last everywhere.
std::vector<std::uint8_t> AnimationGif()
{
    gifbench::Animation animation;
    animation.Width = animation.Height = ScreenSize;
    animation.Colors = gifbench::DistinctColors();
    animation.Loops = 0;
    for (int f = 0; f < FrameCount; ++f) {
        gifbench::Frame frame;
        frame.Delay = DelayUnits;
        frame.Indices.resize(static_cast<std::size_t>(ScreenSize) * ScreenSize);
        const double angle = 2 * 3.14159265358979 * f / FrameCount;
        const int cx = ScreenSize / 2 + static_cast<int>(120 * std::cos(angle));
        const int cy = ScreenSize / 2 + static_cast<int>(120 * std::sin(angle));
        for (int y = 0; y < ScreenSize; ++y)
            for (int x = 0; x < ScreenSize; ++x) {
                const int dx = x - cx, dy = y - cy;
                const int rings = (dx * dx + dy * dy) >> 7;
                const int texture = ((x + 3 * f) / 25 + (y + 5 * f) / 25) & 7;
                frame.Indices[static_cast<std::size_t>(y) * ScreenSize + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(rings + 16 * texture + 4 * f);
            }
        animation.Frames.push_back(std::move(frame));
    }
    return gifbench::Encode(animation);
}

// Frame times and repaints while a window is open, and the CPU and wall time it took.
class Recorder : public QObject {
public:
    void Frame()
    {
        if (FOpen) FFrames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - FStart).count());
    }
    void Watch(QWidget* widget) { widget->installEventFilter(this); }
    // Lets the event loop run for the warm-up, then for the window.
    void Play(double seconds)
    {
        RunLoop(WarmUpSeconds);
        FFrames.clear();
        FPaints = 0;
        FOpen = true;
        FStart = Clock::now();
        const double cpu = CpuSeconds();
        RunLoop(seconds);
        Cpu = CpuSeconds() - cpu;
        Wall = std::chrono::duration<double>(Clock::now() - FStart).count();
        FOpen = false;
    }
    const std::vector<double>& FrameTimes() const { return FFrames; }
    int Paints() const { return FPaints; }
    double Cpu = 0, Wall = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (FOpen && event->type() == QEvent::Paint) ++FPaints;
        return QObject::eventFilter(watched, event);
    }

private:
    static void RunLoop(double seconds)
    {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bool FOpen = false;
    Clock::time_point FStart;
    std::vector<double> FFrames;
    int FPaints = 0;
};

struct Result {
    std::string Player;
    double FrameMs = 0;  // what the player should take per frame
    double Cpu = 0, Wall = 0;
    int Frames = 0, Paints = 0;
    double MedianInterval = 0, MeanInterval = 0, MedianDeviation = 0, WorstDeviation = 0;
    std::string Error;

    double CpuPercent() const { return Wall > 0 ? 100 * Cpu / Wall : 0; }
    double CpuMsPerPaint() const { return Paints > 0 ? 1e3 * Cpu / Paints : 0; }
    double Fps() const { return Wall > 0 ? Frames / Wall : 0; }
};

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

Result Summarise(const std::string& player, double frameMs, const Recorder& recorder)
{
    Result r;
    r.Player = player;
    r.FrameMs = frameMs;
    r.Cpu = recorder.Cpu;
    r.Wall = recorder.Wall;
    r.Paints = recorder.Paints();
    const std::vector<double>& times = recorder.FrameTimes();
    r.Frames = static_cast<int>(times.size());
    if (times.size() < 2) {
        r.Error = "it showed fewer than two frames";
        return r;
    }
    std::vector<double> intervals, deviations;
    for (std::size_t i = 1; i < times.size(); ++i) {
        intervals.push_back(times[i] - times[i - 1]);
        deviations.push_back(std::fabs(intervals.back() - frameMs));
    }
    r.MedianInterval = Median(intervals);
    r.MeanInterval = (times.back() - times.front()) / static_cast<double>(intervals.size());
    r.MedianDeviation = Median(deviations);
    r.WorstDeviation = *std::max_element(deviations.begin(), deviations.end());
    return r;
}

Result PlayOurs(const std::string& file, double seconds)
{
    const double frameMs = DelayUnits * 12.0;
    FormPtr<TForm> form = MakeForm<TForm>();
    form->SetBounds(0, 0, ClientSize, ClientSize);
    TImage* image = form->AddControl<TImage>();
    image->SetAlign(alClient);
    image->SetCenter(true);
    image->SetProportional(true);
    image->SetStretch(false);
    image->Picture().LoadFromFile(file);
    auto* gif = dynamic_cast<TGIFImage*>(image->Picture().Graphic());
    if (!gif) {
        Result r;
        r.Player = "ours";
        r.Error = "the picture registry did not give the file to our GIF graphic";
        return r;
    }
    Recorder recorder;
    recorder.Watch(image->Widget());
    gif->OnAfterFrame = [&recorder](TObject*) { recorder.Frame(); };
    form->Show();
    recorder.Play(seconds);
    Result r = Summarise("ours (TImage)", frameMs, recorder);
    if (image->ClientWidth() < ScreenSize || image->ClientHeight() < ScreenSize)
        r.Error = "the image control is smaller than the picture";
    return r;
}

Result PlayQt(const std::string& file, double seconds)
{
    const double frameMs = DelayUnits * 10.0;
    QLabel label;
    label.setAlignment(Qt::AlignCenter);
    label.resize(ClientSize, ClientSize);
    QMovie movie(QString::fromStdString(file));
    Recorder recorder;
    recorder.Watch(&label);
    QObject::connect(&movie, &QMovie::frameChanged, &recorder, [&recorder](int) { recorder.Frame(); });
    label.setMovie(&movie);
    label.show();
    movie.start();
    recorder.Play(seconds);
    movie.stop();
    Result r = Summarise("Qt (QMovie)", frameMs, recorder);
    if (!movie.isValid()) r.Error = "QMovie cannot read the file";
    return r;
}

void PrintRound(const Result& ours, const Result& qt)
{
    std::cout << "\n"
              << std::left << std::setw(15) << "player" << std::right << std::setw(9) << "frame ms" << std::setw(8)
              << "frames" << std::setw(7) << "fps" << std::setw(8) << "paints" << std::setw(8) << "CPU %" << std::setw(14)
              << "CPU ms/paint" << std::setw(11) << "median ms" << std::setw(9) << "mean ms" << std::setw(12)
              << "median dev" << std::setw(11) << "worst dev" << "\n";
    for (const Result* r : {&ours, &qt}) {
        std::cout << std::left << std::setw(15) << r->Player << std::right << std::fixed << std::setprecision(0)
                  << std::setw(9) << r->FrameMs << std::setw(8) << r->Frames << std::setprecision(1) << std::setw(7)
                  << r->Fps() << std::setw(8) << r->Paints << std::setprecision(2) << std::setw(8) << r->CpuPercent()
                  << std::setw(14) << r->CpuMsPerPaint() << std::setprecision(1) << std::setw(11) << r->MedianInterval
                  << std::setw(9) << r->MeanInterval << std::setw(12) << r->MedianDeviation << std::setw(11)
                  << r->WorstDeviation << "\n";
        if (!r->Error.empty()) std::cout << "  " << r->Player << ": " << r->Error << "\n";
    }
    if (ours.Error.empty() && qt.Error.empty() && qt.Cpu > 0) {
        std::cout << std::setprecision(2) << "ours / Qt: CPU " << ours.CpuPercent() / qt.CpuPercent() << " x, CPU per paint "
                  << ours.CpuMsPerPaint() / qt.CpuMsPerPaint() << " x   (goal: CPU at most Qt's and under 10 % of one core)\n";
    }
}

double OptionValue(int argc, char** argv, const char* name, double fallback)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') return std::atof(argv[i] + length + 1);
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double seconds = std::max(1.0, OptionValue(argc, argv, "--seconds", 10));
    const int rounds = std::max(1, static_cast<int>(OptionValue(argc, argv, "--rounds", 1)));
    TApplication application(argc, argv);
    InitializeGIFImageUnit();

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    const std::string file = folder.filePath("animation-500x500-20-frames.gif").toStdString();
    {
        const std::vector<std::uint8_t> bytes = AnimationGif();
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "cannot write " << file << "\n";
            return 1;
        }
    }
    std::cout << ScreenSize << " x " << ScreenSize << ", " << FrameCount << " frames, delay " << DelayUnits
              << " units, " << seconds << " s windows after " << WarmUpSeconds << " s of warm-up, offscreen\n";

    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        const Result ours = PlayOurs(file, seconds);
        const Result qt = PlayQt(file, seconds);
        PrintRound(ours, qt);
        failed = failed || !ours.Error.empty() || !qt.Error.empty();
    }
    FinalizeGIFImageUnit();
    return failed ? 1 : 0;
}
