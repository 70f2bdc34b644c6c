// Stops issued from inside the painters' synchronised calls (an event handler that stops or
// reloads an image). Each case runs in a child process with a hang bound, so that a stop that
// never returns fails the case instead of hanging the test run.

#include "stress_harness.h"

using namespace stress;

namespace {

// Runs scenario in this process and ends it: with 0 when the scenario returned, with 3 and a
// message when it had not returned within the hang bound. Scenarios end the process with
// another code when a check fails.
[[noreturn]] void RunBounded(const std::function<void()>& scenario)
{
    std::thread([] {
        std::this_thread::sleep_for(HangBound / 4);
        std::fprintf(stderr, "the main thread hangs in a stop\n");
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
    scenario();
    std::_Exit(0);
}

// Waits, without running them, until count calls have been queued for the main thread; ends
// the process with 5 when that does not come.
void AwaitQueued(int count)
{
    const std::atomic<int>& queued = QueuedCount();
    const auto limit = std::chrono::steady_clock::now() + HangBound;
    while (queued.load() < count && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (queued.load() != count) std::_Exit(5);
}

class StopFromHandler : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Image b's first event stops image a's painter, and a's first paint is queued behind that
// event: the main thread has taken both calls off the queue together when b's handler waits
// for a, so a's paint must still run inside that wait.
void StopAnotherImageWhoseCallWaitsBehind()
{
    SetMainThread();
    QueuedCalls queued;
    QueuedCount() = 0;
    Target targetA(32, 32), targetB(32, 32);
    std::unique_ptr<TGIFImage> a = LoadMovie(0), b = LoadMovie(0);
    for (TGIFImage* image : {a.get(), b.get()}) {
        image->SpeedPercent = -1;
        image->PaintOptions = static_cast<TGIFPaintOptions>(DefaultPaintOptions | PaintOption(gpPaintDirect));
    }
    bool stopped = false;
    b->OnPlayStart = [&](TObject*) {
        a->StopCanvasPainter();
        stopped = a->CanvasPainter == nullptr;
    };
    b->Draw(targetB.Display, Rect(0, 0, 32, 32));
    AwaitQueued(1);  // b's OnPlayStart
    a->Draw(targetA.Display, Rect(0, 0, 32, 32));
    AwaitQueued(2);  // a's first paint
    CheckSynchronize(0);
    if (!stopped) std::_Exit(4);
    b->StopAllPainters();
}

TEST_F(StopFromHandler, AnotherImagesPainterStopsWhileItsCallWaitsInTheSameTurn)
{
    EXPECT_EXIT(RunBounded(StopAnotherImageWhoseCallWaitsBehind), testing::ExitedWithCode(0), "");
}

// The end of the run loads the next file into the same image, as a viewer that plays a list
// of files might: the painter that fired OnPlayEnd is inside that very call.
void LoadTheNextFileWhenThePlayEnds()
{
    SetMainThread();
    Target target(32, 32);
    std::unique_ptr<TGIFImage> image = LoadMovie(4);  // two passes, then the end
    image->SpeedPercent = -1;
    int ends = 0;
    image->OnPlayEnd = [&](TObject*) {
        if (++ends == 1) LoadInto(*image, 0);
    };
    image->Draw(target.Memory.Canvas(), Rect(0, 0, 32, 32));
    if (!TurnUntil([&] { return ends > 0 && Idle(*image); })) std::_Exit(5);
    if (image->Frames->Count() != Movies()[0].Frames) std::_Exit(4);
}

TEST_F(StopFromHandler, AnOnPlayEndHandlerLoadsTheNextFile)
{
    EXPECT_EXIT(RunBounded(LoadTheNextFileWhenThePlayEnds), testing::ExitedWithCode(0), "");
}

}  // namespace
