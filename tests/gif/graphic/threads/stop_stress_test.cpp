// Every way of stopping a playing image, a thousand rounds each, meeting its painter running,
// parked on its wake event or blocked in Synchronize: afterwards no painter is listed, the
// canvas painter is gone and nothing more reaches the main thread.

#include "stress_harness.h"

using namespace stress;

namespace {

enum class Stop {
    LoadNewFile,        // LoadFromStream of another movie into the playing image
    ClearContent,
    Destroy,
    StopCanvasPainter,  // and Draw again at once
    StopAllPainters,
    SetWidth,           // asks the painter to stop; the round waits for its end
    SetPalette,         // the same, when there is a screen bitmap
};

struct StopCase {
    const char* Name;
    Stop Operation;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.Name; }
};

class StopWhilePlaying : public StressTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopWhilePlaying, LeavesNoPainterAndDeliversNothingMore)
{
    const Stop operation = GetParam().Operation;
    Watchdog watchdog(GetParam().Name);
    Target target(48, 40);
    Deliveries record;
    record.Watch(target.Buffer);
    std::unique_ptr<TGIFImage> image;
    std::size_t loaded = 0;
    int met[3] = {0, 0, 0};

    for (int i = 0; i < Rounds; ++i) {
        const Round r = PlanRound(i);
        watchdog.Beat(r.Describe());
        if (!image) {
            image = LoadMovie(r.Movie);
        } else if (loaded != r.Movie || image->GetEmpty()) {
            LoadInto(*image, r.Movie);
        }
        loaded = r.Movie;
        record.Hook(*image);
        Configure(*image, r);
        std::optional<ManualClock> clock;
        if (r.State == Reach::Waiting) clock.emplace();

        TCanvas& canvas = target.Canvas(Modes()[r.Mode].Display);
        const TRect rect = RoundRect(r, target);
        record.Stopped = false;
        image->Draw(canvas, rect);
        ASSERT_EQ(image->PainterList.Count(), image->CanvasPainter ? 1u : 0u) << r.Describe();
        if (ReachState(r, *image, clock ? &*clock : nullptr, Queued())) ++met[static_cast<int>(r.State)];

        switch (operation) {
        case Stop::LoadNewFile: {
            const std::size_t next = (r.Movie + 1) % Movies().size();
            record.Stopped = true;
            ASSERT_NO_THROW(LoadInto(*image, next)) << r.Describe();
            loaded = next;
            ASSERT_EQ(image->Frames->Count(), Movies()[next].Frames) << r.Describe();
            break;
        }
        case Stop::ClearContent:
            record.Stopped = true;
            ASSERT_NO_THROW(image->ClearContent()) << r.Describe();
            ASSERT_TRUE(image->GetEmpty()) << r.Describe();
            image->Draw(canvas, rect);  // an empty image starts nothing
            break;
        case Stop::Destroy:
            record.Stopped = true;
            ASSERT_NO_THROW(image.reset()) << r.Describe();
            break;
        case Stop::StopCanvasPainter:
            record.Stopped = true;
            ASSERT_NO_THROW(image->StopCanvasPainter()) << r.Describe();
            ASSERT_TRUE(Idle(*image)) << r.Describe();
            ASSERT_EQ(image->CurrentScreenBitmap(), nullptr) << r.Describe();
            Turns(2);
            ASSERT_EQ(record.Faults(), 0) << record.Report() << "; " << r.Describe();
            record.Stopped = false;
            image->Draw(canvas, rect);
            ASSERT_NE(image->CanvasPainter, nullptr) << "Draw after the stop plays again; " << r.Describe();
            Turns(r.Turns);
            record.Stopped = true;
            ASSERT_NO_THROW(image->StopAllPainters()) << r.Describe();
            break;
        case Stop::StopAllPainters:
            record.Stopped = true;
            ASSERT_NO_THROW(image->StopAllPainters()) << r.Describe();
            break;
        case Stop::SetWidth:
        case Stop::SetPalette: {
            const bool screen = image->CurrentScreenBitmap() != nullptr;
            if (operation == Stop::SetWidth) {
                // Wider: the frames still fit.
                ASSERT_NO_THROW(image->SetWidth(image->GetWidth() + 1)) << r.Describe();
            } else {
                ASSERT_NO_THROW(image->SetPalette(WebPalette())) << r.Describe();
            }
            // The setter frees the screen bitmap; the canvas painter has been told to stop.
            ASSERT_EQ(image->CurrentScreenBitmap(), nullptr) << r.Describe();
            if (screen || operation == Stop::SetWidth) {
                record.Stopped = true;
                if (image->CanvasPainter) {
                    ASSERT_TRUE(image->CanvasPainter->Terminated()) << r.Describe();
                }
                ASSERT_TRUE(TurnUntil([&] { return Idle(*image); })) << "the stopped painter never ends; " << r.Describe();
            } else {
                // Painting directly there is no screen bitmap to drop: the painter may play
                // on with the new palette.
                record.Stopped = true;
                ASSERT_NO_THROW(image->StopAllPainters()) << r.Describe();
            }
            break;
        }
        }

        if (image) {
            ASSERT_TRUE(Idle(*image)) << r.Describe();
            ASSERT_EQ(image->CurrentScreenBitmap(), nullptr) << r.Describe();
        }
        Turns(3);
        ASSERT_EQ(record.Faults(), 0) << record.Report() << "; " << r.Describe();
    }

    // Each state was met in a good share of its rounds (a third of all rounds each); fewer
    // would mean the painters ended before the stop and the rounds tested little.
    const char* const states[] = {"running", "waiting on its wake event", "blocked in Synchronize"};
    for (int s = 0; s < 3; ++s) EXPECT_GT(met[s], Rounds / 6) << "painters met " << states[s];
    EXPECT_GT(record.Events(), Rounds) << "events delivered while playing";
    EXPECT_GT(record.Paints(), Rounds) << "paints while playing";
}

INSTANTIATE_TEST_SUITE_P(
    Threads, StopWhilePlaying,
    testing::Values(StopCase{"LoadNewFile", Stop::LoadNewFile}, StopCase{"ClearContent", Stop::ClearContent},
                    StopCase{"Destroy", Stop::Destroy}, StopCase{"StopCanvasPainterAndDrawAgain", Stop::StopCanvasPainter},
                    StopCase{"StopAllPainters", Stop::StopAllPainters}, StopCase{"SetWidth", Stop::SetWidth},
                    StopCase{"SetPalette", Stop::SetPalette}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.Name); });

}  // namespace
