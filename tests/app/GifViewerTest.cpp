// GIF files in the viewer: the animation switch reloads the file through the picture registry,
// whose GIF graphic shows a still frame or plays the animation in the image control; every
// way of leaving the picture stops its painters.

// The GIF byte builder first: Qt's headers define "emit" as a macro.
#include "gif_fixture.h"

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "MainFormSupport.h"
#include "gif/graphic/gif_image.h"
#include "gif/graphic/gif_painter.h"
#include "platform/system/threads.h"

// Frames are written with designated initializers that name only what differs from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using giffix::Bytes;

// A 4 x 4 screen with a global table of red, lime, blue and white; frames fill the screen.
struct GifFrame {
    std::uint8_t Fill;
    int Delay = 5;
    std::optional<std::uint8_t> Transparent;
    Bytes Indices;  // when given, instead of Fill
};

std::string WriteGif(const fixtures::TempDir& dir, const std::string& name, const std::vector<GifFrame>& frames,
                     std::optional<int> loop = std::nullopt)
{
    giffix::GifBuilder gif;
    gif.Header().U16(4).U16(4).Raw({0x81, 0, 0});
    gif.Raw({255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    if (loop) gif.Loop(*loop);
    for (const GifFrame& f : frames) {
        gif.Gce(1, f.Transparent.has_value(), f.Transparent.value_or(0), f.Delay);
        gif.Frame(0, 0, 4, 4, f.Indices.empty() ? Bytes(16, f.Fill) : f.Indices);
    }
    const Bytes& bytes = gif.Trailer().Data();
    const std::string path = (dir.Path() / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

class GifViewerTest : public MainFormTest {
public:
    // For the table of ways to leave a picture.
    using MainFormTest::Click;
    using MainFormTest::dir;
    using MainFormTest::form;
    using MainFormTest::Open;

protected:
    void TearDown() override
    {
        MainFormTest::TearDown();
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::LiveCount() == 0; })) << "a painter outlived the window";
    }

    TGIFImage* ShownGif() const { return dynamic_cast<TGIFImage*>(form->Image1->Picture().Graphic()); }
    // Paints the image control as a repaint does and answers the colour at the centre of the
    // picture's pixel (x, y) of its 4 x 4 screen.
    TColor Painted(int x, int y)
    {
        form->Image1->PaintBuffer();
        const TRect r = form->Image1->DestRect();
        return form->Image1->BackBuffer().PixelColor(r.Left + (2 * x + 1) * r.Width() / 8,
                                                    r.Top + (2 * y + 1) * r.Height() / 8);
    }
    // A corner of the control that the picture, drawn at its natural size, leaves free.
    TColor Background()
    {
        TBitmap& buffer = form->Image1->BackBuffer();
        return buffer.PixelColor(buffer.Width() - 1, buffer.Height() - 1);
    }
    // Repaints until the picture's pixel (1, 1) shows the colour, moving the clock on to each
    // of the painter's deadlines.
    bool PlaysUntil(ManualClock& clock, TColor expected)
    {
        return PumpUntil([&] {
            if (clock.Waiters() > 0) clock.AdvanceToNextDeadline();
            return Painted(1, 1) == expected;
        });
    }
    void PlayWithSwitch(const std::string& file)
    {
        Open(file);
        if (!form->CheckBox2->Enabled()) {
            // A one-frame GIF opens as a single image, which leaves the switch as the document
            // before it left it: open a document of two frames first.
            Open(WriteGif(dir, "two.gif", {{.Fill = 0}, {.Fill = 1}}));
            Open(file);
        }
        ASSERT_TRUE(form->CheckBox2->Enabled());
        Click(form->CheckBox2);
        ASSERT_NE(ShownGif(), nullptr) << Shown();
    }
};

TEST_F(GifViewerTest, TheSwitchShowsAOneFrameGifThroughTheRegistry)
{
    PlayWithSwitch(WriteGif(dir, "one.gif", {{.Fill = 1}}));
    EXPECT_EQ(Shown(), "TGIFImage 4x4");
    form->Image1->SetStretch(true);
    EXPECT_EQ(Painted(0, 0), clLime);
    EXPECT_EQ(Painted(3, 3), clLime);
    EXPECT_EQ(ShownGif()->PainterList.Count(), 0u) << "a still image starts no painter";
    EXPECT_TRUE(Errors().empty());
}

TEST_F(GifViewerTest, TransparentPixelsShowTheControlsBackground)
{
    // Index 3 (white) is transparent; the frame's other pixels are red.
    Bytes indices(16, 0);
    indices[5] = indices[6] = indices[9] = indices[10] = 3;
    PlayWithSwitch(WriteGif(dir, "hole.gif", {{.Fill = 0, .Transparent = 3, .Indices = indices}}));
    EXPECT_EQ(Painted(0, 0), clRed);
    const TColor background = Background();
    ASSERT_NE(background, clWhite) << "the test needs a background unlike the transparent colour";
    EXPECT_EQ(Painted(1, 1), background);
    EXPECT_EQ(Painted(2, 2), background);
    EXPECT_EQ(Painted(3, 0), clRed);
}

TEST_F(GifViewerTest, AnAnimatedGifPlaysInTheImageControl)
{
    ManualClock clock;
    PlayWithSwitch(WriteGif(dir, "anim.gif", {{.Fill = 0}, {.Fill = 1}, {.Fill = 2}}, 0));
    EXPECT_EQ(Painted(1, 1), clRed) << "the first paint waits for the first frame";
    EXPECT_EQ(ShownGif()->PainterList.Count(), 1u);

    // Each frame painted into the screen bitmap reports the picture as changed; the next
    // repaint shows it.
    int shown = 1;
    for (TColor expected : {clLime, clBlue, clRed, clLime}) {
        ASSERT_TRUE(PlaysUntil(clock, expected)) << "frame " << shown;
        ++shown;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(GifViewerTest, EveryWayOfLeavingTheAnimationStopsItsPainter)
{
    struct Case {
        const char* Name;
        std::function<void(GifViewerTest&, const std::string&)> Leave;
    };
    const Case cases[] = {
        {"clearing the switch", [](GifViewerTest& t, const std::string&) { t.Click(t.form->CheckBox2); }},
        {"opening another file",
         [](GifViewerTest& t, const std::string&) { t.Open(WriteGif(t.dir, "other.gif", {{.Fill = 3}})); }},
        {"closing the file", [](GifViewerTest& t, const std::string&) { t.Click(t.form->tbClose); }},
        {"opening the same file again", [](GifViewerTest& t, const std::string& file) { t.Open(file); }},
    };
    ManualClock clock;
    const std::string file = WriteGif(dir, "loop.gif", {{.Fill = 0}, {.Fill = 2}}, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PlayWithSwitch(file);
        EXPECT_EQ(Painted(1, 1), clRed);  // the first paint starts the painter
        ASSERT_EQ(TGIFPainter::LiveCount(), 1);
        ASSERT_TRUE(PlaysUntil(clock, clBlue)) << "it plays";
        c.Leave(*this, file);
        EXPECT_EQ(ShownGif(), nullptr);
        EXPECT_TRUE(PumpUntil([] { return TGIFPainter::LiveCount() == 0; }));
        // The switch keeps its mark when a file is opened or closed; the next round starts
        // with it off (a program change runs its handler, which opens the file afresh).
        form->CheckBox2->SetChecked(false);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(GifViewerTest, ClosingTheWindowWhilePlayingStopsThePainter)
{
    ManualClock clock;
    PlayWithSwitch(WriteGif(dir, "close.gif", {{.Fill = 0}, {.Fill = 2}}, 0));
    Painted(0, 0);
    ASSERT_EQ(TGIFPainter::LiveCount(), 1);
    form.reset();  // the window goes with its image control, its picture and the GIF graphic
    EXPECT_TRUE(PumpUntil([] { return TGIFPainter::LiveCount() == 0; }));
}

}  // namespace
