// Painters that play beside each other and painters that draw straight onto a display
// canvas, a thousand rounds each, and the image control's path: a picture whose graphic is
// replaced, closed and reloaded while it plays, redrawn whenever it reports a change.

#include "stress_harness.h"

using namespace stress;

namespace {

// ---- Two images at once ---------------------------------------------------------------------------

// Stops one of two playing images (by one of five ways) while the other plays on; in some
// rounds the other image's event handler stops the first image's painter, from inside the
// synchronised calls that the first image's stop runs.
TEST_F(StressTest, TwoImagesPlayAndStopIndependently)
{
    Watchdog watchdog("TwoImagesPlayAndStopIndependently");
    Target targetA(48, 40), targetB(40, 48);
    Deliveries recordA, recordB;
    recordA.Watch(targetA.Buffer);
    recordB.Watch(targetB.Buffer);
    std::unique_ptr<TGIFImage> a, b;

    for (int i = 0; i < Rounds; ++i) {
        Round ra = PlanRound(i), rb = PlanRound(i + Rounds);
        // The image that plays on keeps going: an endless movie that never parks and never
        // ends itself at the canvas check.
        ra.State = rb.State = Reach::Running;
        rb.Movie = i % 2 ? 0 : 1;
        rb.Mode = i % 3;
        rb.Speed = i % 2 ? -1 : 4000;
        watchdog.Beat(ra.Describe() + " / " + rb.Describe());
        if (!a) a = LoadMovie(ra.Movie);
        else LoadInto(*a, ra.Movie);
        if (!b) b = LoadMovie(rb.Movie);
        else LoadInto(*b, rb.Movie);
        recordA.Hook(*a);
        recordB.Hook(*b);
        Configure(*a, ra);
        Configure(*b, rb);
        if (i % 4 == 3) {
            // While a is being destroyed its pointer is already null: the handler leaves it.
            b->OnAfterFrame = [&a, recorded = recordB.Handler()](TObject* sender) {
                recorded(sender);
                if (a) a->StopCanvasPainter();
            };
        }

        recordA.Stopped = recordB.Stopped = false;
        a->Draw(targetA.Canvas(Modes()[ra.Mode].Display), RoundRect(ra, targetA));
        b->Draw(targetB.Canvas(Modes()[rb.Mode].Display), RoundRect(rb, targetB));
        Turns(ra.Turns);

        recordA.Stopped = true;
        switch (i % 5) {
        case 0: ASSERT_NO_THROW(a->StopAllPainters()); break;
        case 1: ASSERT_NO_THROW(a->StopCanvasPainter()); break;
        case 2: ASSERT_NO_THROW(a->ClearContent()); break;
        case 3: ASSERT_NO_THROW(LoadInto(*a, (ra.Movie + 1) % Movies().size())); break;
        case 4: ASSERT_NO_THROW(a.reset()); break;
        }
        if (a) {
            ASSERT_TRUE(Idle(*a)) << ra.Describe();
        }

        // The other one plays on.
        const int events = recordB.Events();
        ASSERT_TRUE(TurnUntil([&] { return recordB.Events() > events; })) << rb.Describe();

        recordB.Stopped = true;
        ASSERT_NO_THROW(b->StopAllPainters());
        ASSERT_TRUE(Idle(*b)) << rb.Describe();
        Turns(3);
        ASSERT_EQ(recordA.Faults(), 0) << recordA.Report() << "; " << ra.Describe();
        ASSERT_EQ(recordB.Faults(), 0) << recordB.Report() << "; " << rb.Describe();
    }
}

// ---- Painting straight onto a display canvas ---------------------------------------------------------

// A second Draw on the same canvas and rectangle leaves the running painter alone; a Draw on
// another rectangle stops it, waits for it and starts a new one there.
TEST_F(StressTest, PaintDirectRestartsOnlyForAnotherRectangle)
{
    Watchdog watchdog("PaintDirectRestartsOnlyForAnotherRectangle");
    Target target(48, 40);
    const TRect whole = Rect(0, 0, 48, 40), inner = Rect(3, 5, 41, 38);
    Deliveries record;
    record.Watch(target.Buffer);
    std::unique_ptr<TGIFImage> image;
    int kept = 0;

    for (int i = 0; i < Rounds; ++i) {
        Round r = PlanRound(i);
        r.Mode = 2 + i % 2;  // onto the display canvas, with and without the canvas check
        watchdog.Beat(r.Describe());
        if (!image) image = LoadMovie(r.Movie);
        else LoadInto(*image, r.Movie);
        record.Hook(*image);
        Configure(*image, r);
        std::optional<ManualClock> clock;
        if (r.State == Reach::Waiting) clock.emplace();

        record.Stopped = false;
        image->Draw(target.Display, whole);
        TGIFPainter* first = image->CanvasPainter;
        ASSERT_NE(first, nullptr) << r.Describe();
        ReachState(r, *image, clock ? &*clock : nullptr, Queued());

        const bool firstListed = image->CanvasPainter == first;
        image->Draw(target.Display, whole);
        ASSERT_EQ(image->PainterList.Count(), 1u) << r.Describe();
        if (firstListed) {
            // Still the same painter: nothing stopped it, nothing new started.
            ASSERT_EQ(image->CanvasPainter, first) << r.Describe();
            ++kept;
        }

        image->Draw(target.Display, inner);
        ASSERT_EQ(image->PainterList.Count(), 1u) << r.Describe();
        ASSERT_NE(image->CanvasPainter, nullptr) << r.Describe();
        ASSERT_TRUE(image->CanvasPainter->PaintRect() == inner) << r.Describe();
        ASSERT_FALSE(image->CanvasPainter->Terminated()) << r.Describe();
        Turns(r.Turns);

        record.Stopped = true;
        ASSERT_NO_THROW(image->StopAllPainters()) << r.Describe();
        ASSERT_TRUE(Idle(*image)) << r.Describe();
        Turns(3);
        ASSERT_EQ(record.Faults(), 0) << record.Report() << "; " << r.Describe();
    }
    EXPECT_GT(kept, Rounds / 2);
}

// ---- The image control's path -------------------------------------------------------------------

// The image control without a window: its picture, a back buffer behind a display canvas, and
// a paint that draws the graphic afresh when the picture reported a change since the last one
// (a frame painted into the screen bitmap, another graphic) and otherwise shows the buffer.
class ImageControl {
public:
    ImageControl(int width, int height)
    {
        FBuffer.SetPixelFormat(pf32bit);
        FBuffer.SetSize(width, height);
        Picture.OnChange = [this](TObject*) {
            if (!IsMainThread()) ++ChangesOffMain;
            FCurrent = false;
        };
    }
    ~ImageControl()
    {
        Picture.OnChange = nullptr;
        Picture.SetGraphic(nullptr);
    }

    void Paint()
    {
        if (FCurrent) return;
        FCanvas.SetPalette(nullptr);
        FCanvas.CopyMode = cmSrcCopy;
        FCanvas.Brush.Style = bsSolid;
        FCanvas.Brush.Color = clBtnFace;
        FCanvas.FillRect(Rect(0, 0, FBuffer.Width(), FBuffer.Height()));
        if (TGraphic* graphic = Picture.Graphic()) {
            graphic->Draw(FCanvas, DestRect());
            graphic->SetPaletteModified(false);
        }
        FCurrent = true;
        ++Paints;
    }
    // One turn of the event loop: the painters' synchronised calls, then a paint when due.
    void Turn()
    {
        stress::Turn();
        Paint();
    }
    void Resize(int width, int height)
    {
        FBuffer.SetSize(width, height);
        FCurrent = false;
    }
    TGIFImage* Image() { return dynamic_cast<TGIFImage*>(Picture.Graphic()); }

    TPicture Picture;
    bool Stretch = false;
    int Paints = 0;
    int ChangesOffMain = 0;

private:
    TRect DestRect()
    {
        const int cw = FBuffer.Width(), ch = FBuffer.Height();
        if (Stretch) return Rect(0, 0, cw, ch);
        const int left = (cw - Picture.Width()) / 2, top = (ch - Picture.Height()) / 2;
        return Rect(left, top, left + Picture.Width(), top + Picture.Height());
    }

    TBitmap FBuffer;
    TDisplayCanvas FCanvas{FBuffer};
    bool FCurrent = false;
};

// The restorer of the picture registry after a test that registers the GIF graphic.
class ImageControlStress : public StressTest {
protected:
    void SetUp() override
    {
        StressTest::SetUp();
        InitializeGIFImageUnit();
    }
    void TearDown() override
    {
        TPicture::ResetRegistry();
        StressTest::TearDown();
    }
};

// What the viewer does while a GIF plays: open another file, close it, untick and tick the
// animation box (the picture is emptied and the file loaded again), and resize the control.
// The graphic that goes is destroyed while its painter runs, waits or is blocked in
// Synchronize; the next paint plays the new one.
TEST_F(ImageControlStress, ReplacingAndClosingThePlayingPicture)
{
    Watchdog watchdog("ReplacingAndClosingThePlayingPicture");
    ImageControl control(120, 110);
    Deliveries record;
    std::vector<std::size_t> files;
    for (std::size_t m = 0; m < Movies().size(); ++m)
        if (!Movies()[m].Path.empty()) files.push_back(m);
    int repainted = 0, ended = 0;

    for (int i = 0; i < Rounds; ++i) {
        Round r = PlanRound(i);
        r.Movie = files[static_cast<std::size_t>(i) % files.size()];
        r.Mode = 1;  // the viewer's options: into the screen bitmap, shown on a display canvas
        watchdog.Beat(r.Describe());
        std::optional<ManualClock> clock;
        if (r.State == Reach::Waiting) clock.emplace();
        const std::string& path = Movies()[r.Movie].Path;
        const std::string& next = Movies()[files[static_cast<std::size_t>(i + 1) % files.size()]].Path;

        // The graphic of the last round's action (or a first one) has not been painted yet.
        if (!control.Image()) {
            ASSERT_NO_THROW(control.Picture.LoadFromFile(path)) << r.Describe();
        }
        TGIFImage* image = control.Image();
        ASSERT_NE(image, nullptr);
        record.Hook(*image, false);  // its changes go to the picture, and on to the control
        image->SpeedPercent = r.Speed;
        record.Stopped = false;
        control.Turn();  // the paint that starts the painter
        ASSERT_NE(image->CanvasPainter, nullptr) << "the first paint plays the picture; " << r.Describe();
        const std::function<void()> turn = [&control] { control.Turn(); };
        if (r.State == Reach::Running && r.Speed != 0) {
            // Each frame the painter paints into the screen bitmap makes the control paint
            // again; a movie that ends by itself may be over first.
            const int paints = control.Paints;
            ASSERT_TRUE(TurnUntil([&] { return control.Paints > paints || image->PainterList.Count() == 0; }, turn))
                << r.Describe();
            if (control.Paints > paints) ++repainted;
            else ++ended;
        }
        ReachState(r, *image, clock ? &*clock : nullptr, Queued(), turn);

        record.Stopped = true;
        switch (i % 4) {
        case 0: ASSERT_NO_THROW(control.Picture.LoadFromFile(next)) << r.Describe(); break;
        case 1: ASSERT_NO_THROW(control.Picture.SetGraphic(nullptr)) << r.Describe(); break;
        case 2:
            ASSERT_NO_THROW(control.Picture.SetBitmap(nullptr)) << r.Describe();
            ASSERT_NO_THROW(control.Picture.LoadFromFile(path)) << r.Describe();
            break;
        case 3: {
            // A new rectangle: the screen bitmap is only copied there, the painter plays on
            // (unless it ends by itself meanwhile).
            record.Stopped = false;
            TGIFPainter* painter = image->CanvasPainter;
            control.Stretch = !control.Stretch;
            control.Resize(i % 8 == 3 ? 90 : 120, 110);
            control.Turn();
            ASSERT_TRUE(image->CanvasPainter == painter || image->CanvasPainter == nullptr) << r.Describe();
            ASSERT_LE(image->PainterList.Count(), 1u) << r.Describe();
            record.Stopped = true;
            ASSERT_NO_THROW(control.Picture.LoadFromFile(next)) << r.Describe();
            break;
        }
        }
        // The loop runs on without painting: the new graphic is painted first in the next
        // round, once it is set up for it.
        Turns(3);
        ASSERT_EQ(record.Faults(), 0) << record.Report() << "; " << r.Describe();
        ASSERT_EQ(control.ChangesOffMain, 0) << r.Describe();
    }
    control.Picture.SetGraphic(nullptr);
    EXPECT_GT(repainted, 4 * ended) << "rounds in which the painter's frames made the control paint again";
}

}  // namespace
