#pragma once
// Playing GIF images in tests: small animations built as bytes, a recorder of the painter's
// events with the manual clock's time, and a loop that runs the painter's main-thread calls
// and moves the manual clock on to each wait's deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif/graphic/gif_painter.h"
#include "gif_fixture.h"
#include "gif_load.h"

// Frames are written with designated initializers that name only what differs from the
// defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace paintertest {

using giffix::Bytes;

struct FrameSpec {
    int Delay = 0;             // Delay Time units; 0 with no control extension when NoControl
    int Disposal = 0;
    bool NoControl = false;
    bool Empty = false;        // a frame of width 0
    std::optional<int> Loop;   // a NETSCAPE loop extension before this frame
    std::optional<std::uint8_t> Transparent;
    int Left = 0, Top = 0, Width = 4, Height = 4;
    int Fill = -1;             // the frame's one colour index; -1: its own number mod 4
};

// A 4 x 4 screen with a 4-colour global table (entry i = (i, 255 - i, 3i)); each frame is
// filled with one index.
inline Bytes Animation(const std::vector<FrameSpec>& frames)
{
    giffix::GifBuilder gif;
    gif.Header().Screen(4, 4, 4);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameSpec& f = frames[i];
        if (f.Loop) gif.Loop(*f.Loop);
        if (!f.NoControl) gif.Gce(f.Disposal, f.Transparent.has_value(), f.Transparent.value_or(0), f.Delay);
        if (f.Empty) {
            // Extensions followed by a stray zero byte make a frame without pixels.
            gif.Raw({0x00});
            continue;
        }
        const auto fill = static_cast<std::uint8_t>(f.Fill >= 0 ? f.Fill : static_cast<int>(i % 4));
        gif.Frame(f.Left, f.Top, f.Width, f.Height, Bytes(static_cast<std::size_t>(f.Width * f.Height), fill));
    }
    return gif.Trailer().Data();
}

struct Event {
    std::string Name;
    int Frame;
    std::uint32_t At;
    friend bool operator==(const Event&, const Event&) = default;
    friend void PrintTo(const Event& e, std::ostream* os) { *os << e.Name << "(" << e.Frame << ")@" << e.At; }
};

// An image loaded from bytes, with every painter event recorded, drawn onto a bitmap canvas.
class Player {
public:
    explicit Player(const Bytes& bytes, ManualClock* clock = nullptr) : FClock(clock), FLoaded(giftest::Load(bytes))
    {
        SetMainThread();
        EXPECT_EQ(FLoaded.Error, "");
        TGIFImage& image = Image();
        image.OnPlayStart = Recorder("start");
        image.OnBeforeFrame = Recorder("before");
        image.OnAfterFrame = Recorder("after");
        image.OnRepeat = Recorder("repeat");
        image.OnPlayEnd = Recorder("end");
        Canvas.SetSize(std::max(image.Width(), 1), std::max(image.Height(), 1));
    }
    ~Player()
    {
        Image().StopAllPainters();
        // Threads that free themselves finish their last steps after their end was handled.
        WaitForRunningThreads(10000);
    }

    TGIFImage& Image() { return *FLoaded.Image; }
    void Draw() { Image().Draw(Canvas.Canvas(), Rect(0, 0, Canvas.Width(), Canvas.Height())); }
    bool Ended() const
    {
        for (const Event& e : Events)
            if (e.Name == "end") return true;
        return false;
    }
    bool Idle() { return Image().PainterList.Count() == 0; }
    std::vector<int> Frames(const std::string& name) const
    {
        std::vector<int> frames;
        for (const Event& e : Events)
            if (e.Name == name) frames.push_back(e.Frame);
        return frames;
    }
    std::vector<std::uint32_t> Times(const std::string& name) const
    {
        std::vector<std::uint32_t> times;
        for (const Event& e : Events)
            if (e.Name == name) times.push_back(e.At);
        return times;
    }

    // Runs the painter's main-thread calls and moves the clock on to each deadline until done
    // holds, the painters have all ended, or (a bound against a hung test, not a timing) ten
    // seconds have passed. Answers done().
    template <class Done>
    bool RunUntil(Done done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            if (CheckSynchronize(0)) continue;
            if (Idle()) break;
            if (!FClock || !FClock->AdvanceToNextDeadline()) std::this_thread::yield();
        }
        return done();
    }
    // Runs the painter's main-thread calls, without moving the clock, until a thread waits on
    // the clock.
    bool RunUntilWaiting()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (FClock && FClock->Waiters() == 0 && std::chrono::steady_clock::now() < limit)
            if (!CheckSynchronize(0)) std::this_thread::yield();
        return FClock && FClock->Waiters() > 0;
    }
    bool RunToEnd()
    {
        return RunUntil([this] { return Idle(); });
    }

    TBitmap Canvas;
    std::vector<Event> Events;
    // Called with the painter after each recorded event (on the main thread).
    std::function<void(const std::string&, TGIFPainter&)> OnEvent;

private:
    TNotifyEvent Recorder(const std::string& name)
    {
        return [this, name](TObject* sender) {
            auto* painter = static_cast<TGIFPainter*>(sender);
            Events.push_back({name, painter->FrameIndex, FClock ? FClock->Now() : 0});
            if (OnEvent) OnEvent(name, *painter);
        };
    }
    ManualClock* FClock;
    giftest::Loaded FLoaded;
};

// Moves a manual clock on for a painter that waits in the main thread (one that is not
// threaded): a second thread advances to each deadline while the main thread sleeps.
class ClockDriver {
public:
    explicit ClockDriver(ManualClock& clock)
        : FThread([this, &clock] {
              while (!FStop) {
                  if (!clock.AdvanceToNextDeadline()) std::this_thread::yield();
              }
          })
    {
    }
    ~ClockDriver()
    {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace paintertest
