// The painter's timing and order, on a manual clock: the waits before frames, passes and loop
// counts, events and how they stop.

#include "painter_harness.h"

using namespace paintertest;

namespace {

// Clears a single option from a set by masking out the bit that PaintOption gives for it, leaving
// every other option as it was.
constexpr TGIFPaintOptions Without(TGIFPaintOptions options, TGIFPaintOption option)
{
    return static_cast<TGIFPaintOptions>(options & ~PaintOption(option));
}

// One case for the wait between the first and second frame. The expected wait is read off the
// recorded times as before[1] minus after[0] minus Spent.
struct WaitCase {
    const char* Name;
    FrameSpec First;     // the frame whose delay is waited for before the second
    // A percentage of normal speed: 200 halves the waits, 50 doubles them, 0 and negative values
    // are the special cases below.
    std::int32_t Speed;
    std::uint32_t Spent;  // time the main thread spends in OnAfterFrame of the first frame
    std::uint32_t Expected;  // the wait before the second frame, in ms
};

class WaitBeforeFrame : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitBeforeFrame, FollowsTheDelayTheSpeedAndHalfTheTimeSpent)
{
    const WaitCase& c = GetParam();
    // Starting at 1000 rather than 0 makes the check that the first frame comes without a wait
    // distinguishable from a clock that never moved.
    ManualClock clock(1000);
    Player player(Animation({c.First, FrameSpec{.Delay = 5}}), &clock);
    player.Image().SpeedPercent = c.Speed;
    // With gpRepeat cleared the run plays one pass, so the second "before" event comes from frame
    // 1 and not from a new pass.
    player.Image().PaintOptions = Without(player.Image().PaintOptions, gpRepeat);
    player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
        // The Recorder stores the "after" event before calling OnEvent, so after[0] is taken
        // before this advance and Spent must be subtracted again below.
        if (name == "after" && painter.FrameIndex == 0) clock.Advance(c.Spent);
    };
    player.Draw();
    ASSERT_TRUE(player.RunUntil([&] { return player.Frames("before").size() == 2; }));
    const auto before = player.Times("before");
    const auto after = player.Times("after");
    ASSERT_GE(after.size(), 1u);
    EXPECT_EQ(before[0], 1000u) << "the first frame of a threaded run is painted without a wait";
    // Example for Delay5HalfOfTimeSpentTakenOff: 60 ms less half of 20 gives a 50 ms wait, so
    // before[1] is after[0] + 20 + 50, and 70 - 20 = 50.
    EXPECT_EQ(before[1] - after[0] - c.Spent, c.Expected);
}

// At speed 100 the cases show 12 ms per delay unit: 5 units wait 60 ms. A delay of 0, or no
// control extension, waits 120 ms. Delays of 1 and 2 are raised to 36 ms. At speed 200, 60 becomes
// 30, and half of 20 spent leaves 25.
INSTANTIATE_TEST_SUITE_P(
    Painter, WaitBeforeFrame,
    testing::Values(WaitCase{"Delay5", {.Delay = 5}, 100, 0, 60},
                    WaitCase{"Delay5HalfOfTimeSpentTakenOff", {.Delay = 5}, 100, 20, 50},
                    WaitCase{"Delay5AtDoubleSpeed", {.Delay = 5}, 200, 0, 30},
                    WaitCase{"Delay5AtDoubleSpeedAfterTimeSpent", {.Delay = 5}, 200, 20, 25},
                    WaitCase{"Delay5AtHalfSpeed", {.Delay = 5}, 50, 0, 120},
                    WaitCase{"Delay0WaitsTheDefault", {.Delay = 0}, 100, 0, 120},
                    WaitCase{"NoControlExtensionWaitsTheDefault", {.NoControl = true}, 100, 0, 120},
                    WaitCase{"Delay1RaisedToTheMinimum", {.Delay = 1}, 100, 0, 36},
                    WaitCase{"Delay2RaisedToTheMinimum", {.Delay = 2}, 100, 0, 36},
                    WaitCase{"Delay1000", {.Delay = 1000}, 100, 0, 12000},
                    WaitCase{"Delay2000NotCappedOnAThread", {.Delay = 2000}, 100, 0, 24000},
                    WaitCase{"TimeSpentBeyondTheDelayMeansNoWait", {.Delay = 5}, 100, 200, 0},
                    WaitCase{"NegativeSpeedPlaysWithoutPauses", {.Delay = 50}, -1, 0, 0}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.Name); });

TEST(Painter, AtSpeedZeroShowsTheFirstFrameAndWaitsUntilStopped)
{
    ManualClock clock;
    Player player(Animation({{.Delay = 5}, {.Delay = 5}}), &clock);
    player.Image().SpeedPercent = 0;
    player.Draw();
    // RunUntilWaiting returns true only once a thread sits in a wait on the clock.
    ASSERT_TRUE(player.RunUntilWaiting());  // on its wake event, without a time-out
    // AdvanceToNextDeadline answers false when no waiter has a deadline, which is how an endless
    // wait shows.
    EXPECT_FALSE(clock.AdvanceToNextDeadline()) << "a wait without end has no deadline";
    EXPECT_EQ(player.Frames("after"), std::vector<int>{0});
    player.Image().StopAllPainters();
    EXPECT_TRUE(player.Idle());
    EXPECT_EQ(player.Frames("before"), std::vector<int>{0});
    EXPECT_FALSE(player.Ended()) << "a stopped painter fires no OnPlayEnd";
}

TEST(Painter, WithoutAThreadWaitsOneUnitFirstAndCapsLongDelays)
{
    ManualClock clock(500);
    // The clock starts at 500, so the first "before" at 512 is exactly one 12 ms unit later.
    Player player(Animation({{.Delay = 5}, {.Delay = 2000}, {.Delay = 5}}), &clock);
    player.Image().PaintOptions = Without(player.Image().PaintOptions, gpOnThread);
    {
        // The driver's thread advances the clock while Draw blocks the main thread. Its scope
        // ends, and its thread is joined, before the assertions run.
        ClockDriver driver(clock);
        player.Draw();  // plays the whole run here
    }
    EXPECT_TRUE(player.Idle());
    EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1, 2}));
    const auto before = player.Times("before");
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0], 512u) << "one unit before the first frame";
    EXPECT_EQ(before[1] - before[0], 60u);
    // 1000 units at 12 ms make 12000, the same wait the threaded run gives for 1000 units.
    EXPECT_EQ(before[2] - before[1], 12000u) << "2000 units are capped at 1000 without a thread";
    EXPECT_TRUE(player.Ended());
}

struct PassCase {
    const char* Name;
    std::vector<FrameSpec> Frames;
    bool Threaded;
    TGIFPaintOptions Cleared;  // options taken away from the defaults
    TGIFPaintOptions Added;
    // For an endless run the test stops the painter once this many "after" events have been
    // recorded; Ended is then expected to be false.
    std::size_t StopAfter;     // frames painted before the test stops an endless run; 0: runs out
    std::vector<int> Shown;    // the frames painted, in order
    // The number of "repeat" events, one fewer than the passes played: {0,1,0,1} is two passes and
    // 1 repeat.
    int Repeats;
};

class Passes : public testing::TestWithParam<PassCase> {};

TEST_P(Passes, FollowTheLoopCountAndTheOptions)
{
    const PassCase& c = GetParam();
    ManualClock clock;
    Player player(Animation(c.Frames), &clock);
    TGIFImage& image = player.Image();
    // Cleared bits are removed first, then Added bits are set, so an option in both ends up set.
    image.PaintOptions = static_cast<TGIFPaintOptions>((image.PaintOptions & ~c.Cleared) | c.Added);
    // A run without a thread plays entirely inside Draw, so it needs the ClockDriver in the else
    // branch instead of RunUntil.
    if (!c.Threaded) image.PaintOptions = Without(image.PaintOptions, gpOnThread);
    if (c.Threaded) {
        player.Draw();
        if (c.StopAfter) {
            ASSERT_TRUE(player.RunUntil([&] { return player.Frames("after").size() >= c.StopAfter; }));
            image.StopAllPainters();
        } else {
            ASSERT_TRUE(player.RunToEnd());
        }
    } else {
        ClockDriver driver(clock);
        player.Draw();
    }
    EXPECT_TRUE(player.Idle());
    EXPECT_EQ(player.Frames("after"), c.Shown);
    EXPECT_EQ(player.Frames("before"), c.Shown);
    EXPECT_EQ(static_cast<int>(player.Frames("repeat").size()), c.Repeats);
    // OnPlayEnd fires only for a run that ran out by itself, never for one stopped by the test.
    EXPECT_EQ(player.Ended(), c.StopAfter == 0);
    EXPECT_EQ(player.Frames("start"), std::vector<int>{0});
}

// The empty option set, used where a case clears or adds nothing.
const TGIFPaintOptions NoOptions = 0;

INSTANTIATE_TEST_SUITE_P(
    Painter, Passes,
    testing::Values(
        PassCase{"NoLoopExtensionPlaysOnce", {{.Delay = 5}, {.Delay = 5}}, true, NoOptions, NoOptions, 0, {0, 1}, 0},
        PassCase{"LoopCountOnePlaysOnce", {{.Delay = 5, .Loop = 1}, {.Delay = 5}}, true, NoOptions, NoOptions, 0, {0, 1}, 0},
        PassCase{"LoopCountTwoPlaysTwice", {{.Delay = 5, .Loop = 2}, {.Delay = 5}}, true, NoOptions, NoOptions, 0,
                 {0, 1, 0, 1}, 1},
        PassCase{"LoopCountZeroPlaysUntilStoppedOnAThread", {{.Delay = 5, .Loop = 0}, {.Delay = 5}}, true, NoOptions,
                 NoOptions, 6, {0, 1, 0, 1, 0, 1}, 2},
        PassCase{"LoopCountZeroPlaysOnceWithoutAThread", {{.Delay = 5, .Loop = 0}, {.Delay = 5}}, false, NoOptions,
                 NoOptions, 0, {0, 1}, 0},
        PassCase{"LoopCountTwoWithoutAThread", {{.Delay = 5, .Loop = 2}, {.Delay = 5}}, false, NoOptions, NoOptions, 0,
                 {0, 1, 0, 1}, 1},
        PassCase{"RepeatClearedPlaysOnePass", {{.Delay = 5, .Loop = 3}, {.Delay = 5}}, true, PaintOption(gpRepeat),
                 NoOptions, 0, {0, 1}, 0},
        PassCase{"RepeatForeverIgnoresTheCount", {{.Delay = 5, .Loop = 1}, {.Delay = 5}}, true, NoOptions,
                 PaintOption(gpRepeatForever), 5, {0, 1, 0, 1, 0}, 2},
        PassCase{"RepeatForeverWithoutLoopExtension", {{.Delay = 5}, {.Delay = 5}}, true, NoOptions,
                 PaintOption(gpRepeatForever), 4, {0, 1, 0, 1}, 1},
        PassCase{"LaterPassesStartAtTheLoopExtensionsFrame",
                 {{.Delay = 5}, {.Delay = 5}, {.Delay = 5, .Loop = 2}, {.Delay = 5}}, true, NoOptions, NoOptions, 0,
                 {0, 1, 2, 3, 2, 3}, 1},
        PassCase{"OnlyTheFirstLoopExtensionCounts", {{.Delay = 5, .Loop = 2}, {.Delay = 5, .Loop = 5}}, true, NoOptions,
                 NoOptions, 0, {0, 1, 0, 1}, 1},
        PassCase{"AnEmptyFrameEndsEveryPass", {{.Delay = 5, .Loop = 3}, {.Empty = true}, {.Delay = 5}}, true, NoOptions,
                 NoOptions, 0, {0, 0, 0}, 2}),
    [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.Name); });

TEST(Painter, AnAfterFrameHandlerChoosesTheNextFrame)
{
    struct Case {
        int SetTo;
        std::vector<int> Shown;
    };
    // Setting the frame just shown counts as no choice: the run goes on with the next one.
    for (const Case& c : {Case{2, {0, 2}}, Case{3, {0}}, Case{0, {0, 1, 2}}}) {
        SCOPED_TRACE(c.SetTo);
        ManualClock clock;
        Player player(Animation({{.Delay = 5}, {.Delay = 5}, {.Delay = 5}}), &clock);
        player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
            if (name == "after" && painter.FrameIndex == 0) painter.FrameIndex = c.SetTo;
        };
        player.Draw();
        ASSERT_TRUE(player.RunToEnd());
        EXPECT_EQ(player.Frames("after"), c.Shown);
    }
}

TEST(Painter, StoppedWhileWaitingItWakesAtOnceAndDeliversNothingMore)
{
    ManualClock clock;
    // A loop count of 0 makes the run endless, and 500 units put a 6000 ms deadline on the wait
    // after frame 0.
    Player player(Animation({{.Delay = 500, .Loop = 0}, {.Delay = 500}}), &clock);
    player.Draw();
    ASSERT_TRUE(player.RunUntilWaiting());
    const std::size_t events = player.Events.size();
    const std::uint32_t now = clock.Now();
    player.Image().StopAllPainters();  // returns only once the painter has ended
    EXPECT_TRUE(player.Idle());
    // Once stopped, the image no longer refers to any canvas painter.
    EXPECT_EQ(player.Image().CanvasPainter, nullptr);
    // The clock is never advanced here, so an unchanged Now shows the wait was woken and did not
    // time out.
    EXPECT_EQ(clock.Now(), now) << "the stop does not wait for the delay";
    EXPECT_EQ(player.Events.size(), events);
    EXPECT_FALSE(player.Ended());
}

TEST(Painter, AStopFromAnEventHandlerEndsTheRunWithoutFurtherEvents)
{
    ManualClock clock;
    Player player(Animation({{.Delay = 5, .Loop = 0}, {.Delay = 5}}), &clock);
    player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
        // Stopping from frame 1's "before" handler means frame 1's "after" is never delivered and
        // OnPlayEnd never fires.
        if (name == "before" && painter.FrameIndex == 1) painter.StopPainting();
    };
    player.Draw();
    ASSERT_TRUE(player.RunToEnd());
    EXPECT_EQ(player.Frames("after"), std::vector<int>{0});
    EXPECT_FALSE(player.Ended());
}

TEST(Painter, AnErrorInAnEventHandlerEndsTheRunQuietly)
{
    ManualClock clock;
    Player player(Animation({{.Delay = 5, .Loop = 0}, {.Delay = 5}}), &clock);
    player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
        // The "after" event for frame 1 is recorded before the throw, which is why it still
        // appears in the expected list.
        if (name == "after" && painter.FrameIndex == 1) throw GIFException("handler failed");
    };
    player.Draw();
    ASSERT_TRUE(player.RunToEnd());
    EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1}));
    EXPECT_FALSE(player.Ended());
}

TEST(Painter, ClockWrapNeverMakesAWaitEndless)
{
    // The millisecond clock wraps at 2^32; the wait across the wrap is the plain delay.
    ManualClock clock(0xFFFFFFFFu - 20);
    Player player(Animation({{.Delay = 5}, {.Delay = 5}, {.Delay = 5}}), &clock);
    player.Draw();
    ASSERT_TRUE(player.RunToEnd());
    const auto before = player.Times("before");
    ASSERT_EQ(before.size(), 3u);
    // The uint32 cast makes the subtraction modular, so 39 minus the start still comes out as 60.
    EXPECT_EQ(static_cast<std::uint32_t>(before[1] - before[0]), 60u);
    EXPECT_EQ(static_cast<std::uint32_t>(before[2] - before[1]), 60u);
}

}  // namespace
