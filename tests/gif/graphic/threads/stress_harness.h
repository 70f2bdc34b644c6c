#pragma once
// Painter threads under stress: the animations that keep painters busy, the ways a round
// reaches a playing painter before it stops it (running freely, waiting on its wake event,
// blocked in Synchronize with a call the main thread has not run), a record of everything
// the painters deliver to the main thread, and a watchdog that ends a hung round.
//
// Rounds play on the real clock with delays of a few milliseconds, or without any pause, so
// that stops meet the painter threads at many different points; only the rounds that need a
// painter parked on its wake event install the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "painter/painter_harness.h"

namespace stress {

using giffix::Bytes;
using paintertest::Animation;
using paintertest::FrameSpec;

// Rounds of every stress loop.
inline constexpr int Rounds = 1000;

// A bound on each wait of a round for something the painters must do; reaching it means a
// painter hangs, not that the machine is slow.
inline constexpr std::chrono::seconds HangBound{20};

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Movie {
    const char* Name;
    std::string Path;  // empty for one built here
    Bytes Data;
    int Frames;
};

inline Movie FileMovie(const char* name, const std::string& path, int frames) { return {name, path, ReadFile(path), frames}; }

// Animations with every kind of paint: frames drawn straight onto the target, frames composed
// in the painter's backup bitmaps (restore to background, restore to previous, transparency),
// delays of 0 and 1, and one that ends by itself after two passes.
inline const std::vector<Movie>& Movies()
{
    static const std::vector<Movie> movies = [] {
        std::vector<Movie> list = {
            FileMovie("muybridge (15 frames, endless)", "tests/data/gif/wuffs-muybridge.gif", 15),
            FileMovie("restore to previous (endless)", "tests/data/gif/pillow-dispose_prev.gif", 5),
            FileMovie("restore to background, transparent (endless)",
                      "tests/data/gif/pillow-dispose_bgnd_transparency.gif", 10),
            FileMovie("restore to background (32760 passes)", "tests/data/gif/vips-cogs.gif", 6),
            FileMovie("two passes", "tests/data/gif/wuffs-animated-red-blue.gif", 4),
            {"delays 0 and 1, all disposals (endless)", "",
             Animation({{.Delay = 1, .Disposal = 2, .Loop = 0, .Transparent = 1},
                        {.Delay = 0, .Disposal = 3, .Left = 1, .Top = 1, .Width = 2, .Height = 2},
                        {.Delay = 1, .Disposal = 1},
                        {.Delay = 0, .NoControl = true}}),
             4},
        };
        for (const Movie& m : list) EXPECT_FALSE(m.Data.empty()) << m.Name;
        return list;
    }();
    return movies;
}

// A new image holding a movie.
inline std::unique_ptr<TGIFImage> LoadMovie(std::size_t index)
{
    giftest::Loaded loaded = giftest::Load(Movies()[index].Data);
    EXPECT_EQ(loaded.Error, "") << Movies()[index].Name;
    EXPECT_EQ(loaded.Image->Frames->Count(), Movies()[index].Frames) << Movies()[index].Name;
    return std::move(loaded.Image);
}

inline void LoadInto(TGIFImage& image, std::size_t index)
{
    TMemoryStream stream(Movies()[index].Data);
    image.LoadFromStream(stream);
}

// ---- Where and how a round plays -----------------------------------------------------------------

// The canvases a round may draw on: a window's back buffer behind its display canvas, and a
// plain bitmap.
struct Target {
    Target(int width, int height)
    {
        Buffer.SetPixelFormat(pf32bit);
        Buffer.SetSize(width, height);
        Memory.SetSize(width, height);
    }
    TCanvas& Canvas(bool display) { return display ? static_cast<TCanvas&>(Display) : Memory.Canvas(); }

    TBitmap Buffer;
    TDisplayCanvas Display{Buffer};
    TBitmap Memory;
};

struct Mode {
    const char* Name;
    bool Display;
    TGIFPaintOptions Added;
};

// Into the screen bitmap (as the image control plays), or straight onto the canvas; the
// canvas check ends a painter on a bitmap canvas at its first composed paint.
inline const std::vector<Mode>& Modes()
{
    static const std::vector<Mode> modes = {
        {"screen bitmap from a bitmap canvas", false, 0},
        {"screen bitmap from a display canvas", true, 0},
        {"direct onto a display canvas", true, PaintOption(gpPaintDirect)},
        {"direct onto a display canvas, checked", true,
         static_cast<TGIFPaintOptions>(PaintOption(gpPaintDirect) | PaintOption(gpCheckCanvas))},
        {"direct onto a bitmap canvas, checked", false,
         static_cast<TGIFPaintOptions>(PaintOption(gpPaintDirect) | PaintOption(gpCheckCanvas))},
    };
    return modes;
}

// How a round meets the painter when it stops it.
enum class Reach {
    Running,   // after a few turns of the main thread's loop
    Waiting,   // parked on its wake event (manual clock, time standing still)
    Blocked,   // inside Synchronize, with a paint, an event or its end not yet run
};

struct Round {
    int Index = 0;
    std::size_t Movie = 0;
    std::size_t Mode = 0;
    Reach State = Reach::Running;
    int Speed = 100;  // SpeedPercent: -1 plays without pauses, 0 parks after the first frame
    int Turns = 0;    // turns of the main thread's loop before the state is sought
    bool Offset = false;  // a rectangle inside the canvas rather than all of it

    std::string Describe() const
    {
        static const char* const states[] = {"running", "waiting on its wake event", "blocked in Synchronize"};
        std::ostringstream out;
        out << "round " << Index << ": " << Movies()[Movie].Name << ", " << Modes()[Mode].Name << ", speed " << Speed
            << ", " << Turns << " turns, painter " << states[static_cast<int>(State)];
        return out.str();
    }
};

// The same plan for a round number in every run: the states in turn, the rest drawn from a
// generator seeded with the round.
inline Round PlanRound(int index)
{
    std::minstd_rand random(static_cast<unsigned>(index) * 7919u + 1u);
    Round r;
    r.Index = index;
    r.State = static_cast<Reach>(index % 3);
    r.Movie = random() % Movies().size();
    r.Mode = random() % Modes().size();
    r.Turns = static_cast<int>(random() % 12);
    r.Offset = random() % 2 == 0;
    // A few milliseconds per frame at 4000 % (10 units are 3 ms); a painter parked on its wake
    // event waits without end (0) or for a deadline the manual clock never reaches (100); one
    // blocked in Synchronize must keep calling the main thread, so it never parks.
    static const int running[] = {-1, 0, 4000};
    static const int waiting[] = {0, 100};
    static const int blocked[] = {-1, 4000};
    switch (r.State) {
    case Reach::Running: r.Speed = running[random() % 3]; break;
    case Reach::Waiting: r.Speed = waiting[random() % 2]; break;
    case Reach::Blocked: r.Speed = blocked[random() % 2]; break;
    }
    return r;
}

inline TRect RoundRect(const Round& r, Target& target)
{
    const int w = target.Buffer.Width(), h = target.Buffer.Height();
    return r.Offset ? Rect(3, 5, w - 7, h - 2) : Rect(0, 0, w, h);
}

inline void Configure(TGIFImage& image, const Round& r)
{
    image.SpeedPercent = r.Speed;
    image.PaintOptions = static_cast<TGIFPaintOptions>(DefaultPaintOptions | Modes()[r.Mode].Added);
}

// ---- The main thread's loop -----------------------------------------------------------------------

// One turn: runs what the painters queued, or yields when nothing was queued.
inline void Turn()
{
    if (!CheckSynchronize(0)) std::this_thread::yield();
}

inline void Turns(int count)
{
    for (int i = 0; i < count; ++i) Turn();
}

// Turns the loop (turn runs one turn) until done holds; false when the hang bound passes first.
template <class Done>
bool TurnUntil(Done done, const std::function<void()>& turn = Turn)
{
    const auto limit = std::chrono::steady_clock::now() + HangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        turn();
    }
    return true;
}

inline bool Idle(TGIFImage& image) { return image.PainterList.Count() == 0 && image.CanvasPainter == nullptr; }

// Counts the calls queued for the main thread (the host's wake-up hook sees each one). A
// painter thread calls the hook after it has queued its call, possibly after the main thread
// has run it: the count lives as long as the process.
inline std::atomic<int>& QueuedCount()
{
    static std::atomic<int> count{0};
    return count;
}

class QueuedCalls {
public:
    QueuedCalls()
    {
        SetWakeMainThreadHook([] { QueuedCount().fetch_add(1); });
    }
    ~QueuedCalls() { SetWakeMainThreadHook(nullptr); }
    QueuedCalls(const QueuedCalls&) = delete;
    QueuedCalls& operator=(const QueuedCalls&) = delete;

    // Runs the queued calls until none is left, then waits, without running any more, until
    // a painter of image queues one: that painter is then blocked in Synchronize. False when
    // the image's painters have all ended first.
    bool AwaitBlockedPainter(TGIFImage& image)
    {
        std::atomic<int>& count = QueuedCount();
        int before;
        do {
            before = count.load();
        } while (CheckSynchronize(0));
        // A call queued after that last drain has not run. A listed painter always queues
        // one more (a paint, an event or its end) unless it waits on its wake event. (The
        // hook runs just after the call is queued: rarely, a call the drain ran is counted
        // late, and the round meets the painter running instead.)
        const auto limit = std::chrono::steady_clock::now() + HangBound;
        while (count.load() == before && image.PainterList.Count() > 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return count.load() != before;
    }
};

// Brings a round to its state, after the round's turns of the main thread's loop (turn runs
// one); answers whether the painter was met there (it may have ended by itself before).
inline bool ReachState(const Round& r, TGIFImage& image, ManualClock* clock, QueuedCalls& queued,
                       const std::function<void()>& turn = Turn)
{
    for (int i = 0; i < r.Turns; ++i) turn();
    switch (r.State) {
    case Reach::Running: return image.PainterList.Count() > 0;
    case Reach::Waiting:
        EXPECT_TRUE(TurnUntil([&] { return clock->Waiters() > 0 || image.PainterList.Count() == 0; })) << r.Describe();
        return clock->Waiters() > 0;
    case Reach::Blocked: return queued.AwaitBlockedPainter(image);
    }
    return false;
}

// ---- What the painters deliver ------------------------------------------------------------------

// Everything painters deliver to the main thread for one image: the five events, and the
// image's change notices (every paint into its screen bitmap) or the changes of a watched
// back buffer (paints straight onto its display canvas). While Stopped is set nothing may
// arrive; an event from a painter already told to stop, or anything off the main thread, is
// a fault at any time.
class Deliveries {
public:
    // Records the image's events, and its change notices unless changes is false.
    void Hook(TGIFImage& image, bool changes = true)
    {
        const TNotifyEvent event = Handler();
        image.OnPlayStart = event;
        image.OnBeforeFrame = event;
        image.OnAfterFrame = event;
        image.OnRepeat = event;
        image.OnPlayEnd = event;
        if (changes) image.OnChange = [this](TObject*) { Paint(); };
    }
    // The handler that records an event.
    TNotifyEvent Handler()
    {
        return [this](TObject* sender) { Event(sender); };
    }
    void Watch(TBitmap& buffer)
    {
        buffer.OnChange = [this](TObject*) { Paint(); };
    }

    bool Stopped = false;
    int Events() const { return FEvents.load(); }
    int Paints() const { return FPaints.load(); }
    int Faults() const { return FAfterStop.load() + FFromStopped.load() + FOffMain.load(); }
    std::string Report() const
    {
        std::ostringstream out;
        out << FAfterStop.load() << " deliveries after the stop, " << FFromStopped.load()
            << " events from a stopped painter, " << FOffMain.load() << " off the main thread";
        return out.str();
    }

private:
    void Event(TObject* sender)
    {
        FEvents.fetch_add(1);
        if (!IsMainThread()) FOffMain.fetch_add(1);
        if (Stopped) FAfterStop.fetch_add(1);
        auto* painter = dynamic_cast<TGIFPainter*>(sender);
        if (!painter || painter->Terminated()) FFromStopped.fetch_add(1);
    }
    void Paint()
    {
        FPaints.fetch_add(1);
        if (!IsMainThread()) FOffMain.fetch_add(1);
        if (Stopped) FAfterStop.fetch_add(1);
    }

    std::atomic<int> FEvents{0}, FPaints{0}, FAfterStop{0}, FFromStopped{0}, FOffMain{0};
};

// ---- Guards of a whole test -----------------------------------------------------------------------

// Ends the process with a message when a loop makes no progress for the hang bound: a stop
// that never returns would otherwise hang the whole test run.
class Watchdog {
public:
    explicit Watchdog(std::string name)
        : FName(std::move(name)), FThread([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard guard(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Beat(std::string round)
    {
        {
            std::lock_guard guard(FLock);
            FRound = std::move(round);
            ++FBeats;
        }
        FChanged.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock lock(FLock);
        while (!FStop) {
            const long beats = FBeats;
            if (!FChanged.wait_for(lock, HangBound * 3, [&] { return FStop || FBeats != beats; })) {
                std::fprintf(stderr, "%s hangs: no progress in %lld s at %s\n", FName.c_str(),
                             static_cast<long long>((HangBound * 3).count()), FRound.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::string FName;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::string FRound = "the start";
    long FBeats = 0;
    bool FStop = false;
    std::thread FThread;
};

// The base of the stress tests: the main thread is this one, the host's wake-up hook counts
// the queued calls, and once the test is over every thread it started has ended.
class StressTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetMainThread();
        FQueued.emplace();
    }
    void TearDown() override
    {
        FQueued.reset();
        // Every painter was stopped and has run its end on the main thread; its thread frees
        // it a moment later, without needing the main thread any more.
        const auto limit = std::chrono::steady_clock::now() + HangBound;
        while (RunningThreads() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        EXPECT_EQ(RunningThreads(), 0) << "painter threads outlive their images";
    }
    QueuedCalls& Queued() { return *FQueued; }

private:
    std::optional<QueuedCalls> FQueued;
};

}  // namespace stress
