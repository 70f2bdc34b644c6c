// Zoom and pan in the main window: the keys, a drag, the wheel and the scroll bars move the view
// over pages whose pixels name their own position; paging keeps the view, a new file, Close and
// the animation switch start again from the fitted view; an animation plays zoomed.

// The GIF byte builder first: Qt's headers define "emit" as a macro.
#include "gif_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "MainFormSupport.h"
#include "gif/graphic/gif_painter.h"
#include "platform/system/threads.h"

namespace {

// ---- Pages that name their own pixels -------------------------------------------------------------

struct Position {
    int X = 0, Y = 0, Page = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

std::ostream& operator<<(std::ostream& out, const Position& p)
{
    return out << "(" << p.X << ", " << p.Y << ") of page " << p.Page;
}

// Twelve bits of x, twelve of y, spread over red, green and blue; each page turns them over
// with a mask of its own.
unsigned PageMask(int page) { return page == 0 ? 0 : 0x5A5A5Au * static_cast<unsigned>(page); }

unsigned Encode(int x, int y, int page)
{
    const unsigned v = static_cast<unsigned>(x & 0xFFF) | (static_cast<unsigned>(y & 0xFFF) << 12);
    return (v ^ PageMask(page)) & 0xFFFFFF;
}

// The position an RGB (0xRRGGBB) names, for a page.
Position Decode(unsigned rgb, int page)
{
    const unsigned v = (rgb ^ PageMask(page)) & 0xFFFFFF;
    return Position{static_cast<int>(v & 0xFFF), static_cast<int>(v >> 12), page};
}

fixtures::Dib PositionPage(int width, int height, int page)
{
    fixtures::Dib dib(FreeImage_Allocate(width, height, 24));
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const unsigned rgb = Encode(x, y, page);
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(rgb >> 16);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(rgb >> 8);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(rgb);
        }
    }
    return dib;
}

struct PageSize {
    int Width, Height;
};

std::string WritePositionDocument(const fixtures::TempDir& dir, const std::string& name,
                                  const std::vector<PageSize>& sizes)
{
    std::vector<fixtures::Dib> pages;
    std::vector<FIBITMAP*> raw;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        pages.push_back(PositionPage(sizes[i].Width, sizes[i].Height, static_cast<int>(i)));
        raw.push_back(pages.back().get());
    }
    const std::string file = dir.File(name);
    fixtures::WriteTiffPages(file, raw);
    return file;
}

unsigned Rgb(TColor c) { return (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c); }

class ZoomTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        QApplication::setActiveWindow(form->Widget());
    }

    TImage& View() { return *form->Image1; }

    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form->Widget();
        QTest::keyClick(target, key, modifiers);
    }

    // The back buffer after a repaint, row after row.
    std::vector<std::uint32_t> Painted()
    {
        View().PaintBuffer();
        TBitmap& buffer = View().BackBuffer();
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(buffer.Width()) * buffer.Height());
        for (int y = 0; y < buffer.Height(); ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * buffer.Width()], buffer.ScanLine(y),
                        static_cast<std::size_t>(buffer.Width()) * 4);
        return pixels;
    }

    Position At(int x, int y, int page)
    {
        View().PaintBuffer();
        return Decode(Rgb(View().BackBuffer().PixelColor(x, y)), page);
    }

    // Every pixel of the client area shows the picture pixel at its place plus the scroll
    // position: actual size, nothing skipped, nothing doubled.
    void ExpectActualSizeEverywhere(int page)
    {
        View().PaintBuffer();
        TBitmap& buffer = View().BackBuffer();
        ASSERT_EQ(buffer.Width(), View().ClientWidth());
        ASSERT_EQ(buffer.Height(), View().ClientHeight());
        const TPoint scroll = View().ScrollPosition();
        int wrong = 0;
        for (int y = 0; y < buffer.Height(); ++y)
            for (int x = 0; x < buffer.Width(); ++x) {
                const Position p = Decode(Rgb(buffer.PixelColor(x, y)), page);
                if (p != Position{x + scroll.X, y + scroll.Y, page} && ++wrong <= 3)
                    ADD_FAILURE() << "screen (" << x << ", " << y << ") shows " << p;
            }
        EXPECT_EQ(wrong, 0);
    }

    void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QWidget* widget = View().Widget();
        QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }

    void Drag(QPoint from, QPoint to)
    {
        SendMouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            SendMouse(QEvent::MouseMove, from + (to - from) * step / 4, Qt::NoButton, Qt::LeftButton);
        SendMouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void Wheel(QPoint at, int notches, Qt::KeyboardModifiers modifiers)
    {
        QWidget* widget = View().Widget();
        QWheelEvent event(QPointF(at), widget->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &event);
    }

    QScrollBar* Bar(Qt::Orientation orientation)
    {
        for (QScrollBar* bar : View().Widget()->findChildren<QScrollBar*>())
            if (bar->orientation() == orientation) return bar;
        return nullptr;
    }
};

TEST_F(ZoomTest, ActualSizeThenTheFittedViewGivesBackExactlyTheFittedView)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}}));
    ASSERT_EQ(Shown(), "TBitmap 1500x1200");
    const TRect fittedRect = View().DestRect();
    const int fittedWidth = View().ClientWidth(), fittedHeight = View().ClientHeight();
    EXPECT_EQ(fittedRect, ImageDestRect(1500, 1200, View().Widget()->width(), View().Widget()->height(), true, true,
                                        false));
    const std::vector<std::uint32_t> fitted = Painted();
    EXPECT_FALSE(View().Zoom());

    Press(Qt::Key_1);
    ASSERT_EQ(View().Zoom(), ActualSize);
    EXPECT_EQ(View().DestRect().Width(), 1500);
    EXPECT_NE(Painted(), fitted);
    EXPECT_TRUE(Bar(Qt::Horizontal)->isVisible());
    EXPECT_TRUE(Bar(Qt::Vertical)->isVisible());

    Press(Qt::Key_0);
    EXPECT_FALSE(View().Zoom());
    EXPECT_EQ(View().DestRect(), fittedRect);
    EXPECT_EQ(View().ClientWidth(), fittedWidth);
    EXPECT_EQ(View().ClientHeight(), fittedHeight);
    EXPECT_EQ(Painted(), fitted);
    EXPECT_FALSE(Bar(Qt::Horizontal)->isVisible());
    EXPECT_FALSE(Bar(Qt::Vertical)->isVisible());
    EXPECT_TRUE(Errors().empty());
}

// At actual size the keys keep the middle of the view over the middle of the picture, and every
// screen pixel holds the picture pixel next to its neighbours' pixels.
TEST_F(ZoomTest, AtActualSizeAdjacentScreenPixelsHoldAdjacentPicturePixels)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1501, 1203}}));
    // One pixel of the fitted view spans this many of the picture's.
    const double fittedPixel = 1501.0 / View().DestRect().Width();
    Press(Qt::Key_1);
    ASSERT_EQ(View().Zoom(), ActualSize);
    const Position middle = At(View().ClientWidth() / 2, View().ClientHeight() / 2, 0);
    EXPECT_NEAR(middle.X, 1501 / 2, fittedPixel + 1);
    EXPECT_NEAR(middle.Y, 1203 / 2, fittedPixel + 1);
    ExpectActualSizeEverywhere(0);
    // And at both ends of the scroll range.
    View().SetScrollPosition(TPoint{0, 0});
    ExpectActualSizeEverywhere(0);
    View().SetScrollPosition(TPoint{100000, 100000});
    EXPECT_EQ(View().ScrollPosition(), View().ScrollRange());
    EXPECT_EQ(View().ScrollRange().X, 1501 - View().ClientWidth());
    EXPECT_EQ(At(View().ClientWidth() - 1, View().ClientHeight() - 1, 0), (Position{1500, 1202, 0}));
    ExpectActualSizeEverywhere(0);
}

TEST_F(ZoomTest, ADragMovesTheViewByExactlyTheDrag)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}}));
    Press(Qt::Key_1);
    const TPoint before = View().ScrollPosition();
    ASSERT_GE(View().ScrollRange().X - before.X, 200);
    ASSERT_GE(View().ScrollRange().Y - before.Y, 150);
    const Position shownAt = At(300, 250, 0);

    // A drag of (-200, -150) shows the part 200 pixels further right and 150 further down.
    Drag(QPoint(300, 250), QPoint(100, 100));
    EXPECT_EQ(View().ScrollPosition(), (TPoint{before.X + 200, before.Y + 150}));
    EXPECT_EQ(At(100, 100, 0), shownAt) << "the picture moved with the mouse";
    ExpectActualSizeEverywhere(0);

    // The scroll bars show the place, and moving one moves the view.
    ASSERT_NE(Bar(Qt::Horizontal), nullptr);
    EXPECT_EQ(Bar(Qt::Horizontal)->value(), before.X + 200);
    EXPECT_EQ(Bar(Qt::Vertical)->value(), before.Y + 150);
    EXPECT_EQ(Bar(Qt::Horizontal)->maximum(), View().ScrollRange().X);
    Bar(Qt::Vertical)->setValue(10);
    EXPECT_EQ(View().ScrollPosition(), (TPoint{before.X + 200, 10}));
    ExpectActualSizeEverywhere(0);

    // A drag beyond the picture's edge stops at it.
    Drag(QPoint(0, 0), QPoint(View().ClientWidth() - 1, View().ClientHeight() - 1));
    EXPECT_EQ(View().ScrollPosition(), (TPoint{0, 0}));

    // The wheel scrolls down, Shift and the wheel to the right.
    Wheel(QPoint(50, 50), -1, Qt::NoModifier);
    const TPoint down = View().ScrollPosition();
    EXPECT_EQ(down.X, 0);
    EXPECT_GT(down.Y, 0);
    Wheel(QPoint(50, 50), -1, Qt::ShiftModifier);
    EXPECT_EQ(View().ScrollPosition().Y, down.Y);
    EXPECT_GT(View().ScrollPosition().X, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ZoomTest, TheFittedViewDoesNotMoveWithADragOrTheWheel)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}}));
    const TRect fitted = View().DestRect();
    Drag(QPoint(300, 250), QPoint(100, 100));
    Wheel(QPoint(50, 50), -1, Qt::NoModifier);
    EXPECT_EQ(View().DestRect(), fitted);
    EXPECT_FALSE(View().Zoom());
}

TEST_F(ZoomTest, PagingKeepsTheZoomAndThePlace)
{
    // The middle page is smaller than the view: it is centred, and the next page of the first
    // one's size comes back to the same place.
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}, {300, 200}, {1500, 1200}}));
    Press(Qt::Key_1);
    Drag(QPoint(300, 250), QPoint(100, 100));
    const TPoint place = View().ScrollPosition();
    const Position topLeft = At(0, 0, 0);

    Press(Qt::Key_PageDown, Qt::NoModifier);
    ASSERT_EQ(form->cbPages->ItemIndex(), 1);
    EXPECT_EQ(View().Zoom(), ActualSize);
    const TRect small = View().DestRect();
    EXPECT_EQ(small.Width(), 300);
    EXPECT_EQ(small.Left, (View().ClientWidth() - 300) / 2);
    EXPECT_EQ(At(small.Left, small.Top, 1), (Position{0, 0, 1}));

    Press(Qt::Key_PageDown, Qt::NoModifier);
    ASSERT_EQ(form->cbPages->ItemIndex(), 2);
    EXPECT_EQ(View().Zoom(), ActualSize);
    EXPECT_EQ(View().ScrollPosition(), place);
    EXPECT_EQ(At(0, 0, 2), (Position{topLeft.X, topLeft.Y, 2}));
    ExpectActualSizeEverywhere(2);

    // Choosing a page in the list keeps it too.
    Choose(0);
    EXPECT_EQ(View().ScrollPosition(), place);
    ExpectActualSizeEverywhere(0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ZoomTest, ANewFileCloseAndTheAnimationSwitchStartFromTheFittedView)
{
    const std::string scan = WritePositionDocument(dir, "scan.tif", {{1500, 1200}, {1500, 1200}});
    giffix::GifBuilder gif;
    gif.Header().Screen(900, 700, 4).Gce(1, false, 0, 5).Frame(0, 0, 900, 700, giffix::Bytes(900 * 700, 1));
    gif.Gce(1, false, 0, 5).Frame(0, 0, 900, 700, giffix::Bytes(900 * 700, 2)).Trailer();
    const std::string anim = dir.File("anim.gif");
    std::ofstream(anim, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.Data().data()), static_cast<std::streamsize>(gif.Data().size()));

    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"opening a file", [&] { Open(scan); }},
        {"Close", [&] { Click(form->tbClose); }},
        {"the animation switch", [&] {
             Open(anim);
             ASSERT_TRUE(form->CheckBox2->Enabled());
             Press(Qt::Key_1);
             Drag(QPoint(300, 250), QPoint(100, 100));
             ASSERT_TRUE(View().Zoom());
             Click(form->CheckBox2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(scan);
        const TRect fitted = View().DestRect();
        Press(Qt::Key_1);
        Drag(QPoint(300, 250), QPoint(100, 100));
        ASSERT_EQ(View().Zoom(), ActualSize);
        c.act();
        EXPECT_FALSE(View().Zoom());
        EXPECT_EQ(View().ScrollPosition(), (TPoint{0, 0}));
        if (form->Image1->Picture().Graphic() && View().Picture().Width() == 1500) {
            EXPECT_EQ(View().DestRect(), fitted);
        }
        // The next zoom starts afresh from the fitted view, about the middle.
        if (form->Image1->Picture().Graphic()) {
            Press(Qt::Key_1);
            const TPoint range = View().ScrollRange();
            EXPECT_NEAR(View().ScrollPosition().X, range.X / 2, 1);
            EXPECT_NEAR(View().ScrollPosition().Y, range.Y / 2, 1);
        }
        if (form->CheckBox2->Checked()) form->CheckBox2->SetChecked(false);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ZoomTest, TheKeysStepThroughTheScales)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}}));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        TZoom zoom;
    };
    const Step steps[] = {
        {Qt::Key_1, Qt::ControlModifier, {1, 1}},
        {Qt::Key_Plus, Qt::ControlModifier, {3, 2}},
        {Qt::Key_Equal, Qt::ControlModifier, {2, 1}},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, {3, 1}},
        {Qt::Key_Minus, Qt::ControlModifier, {2, 1}},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, {3, 2}},
        {Qt::Key_Minus, Qt::ControlModifier, {1, 1}},
        {Qt::Key_Minus, Qt::ControlModifier, {2, 3}},
    };
    for (const Step& step : steps) {
        Press(step.key, step.modifiers);
        ASSERT_TRUE(View().Zoom()) << QKeySequence(step.key | step.modifiers).toString().toStdString();
        EXPECT_EQ(*View().Zoom(), step.zoom) << QKeySequence(step.key | step.modifiers).toString().toStdString();
        EXPECT_EQ(View().DestRect().Width(), ZoomedLength(1500, step.zoom));
    }

    // From the fitted view the first step is the next one above or below the fitted scale.
    Press(Qt::Key_0);
    const double fitted = View().DestRect().Width() / 1500.0;
    Press(Qt::Key_Plus);
    ASSERT_TRUE(View().Zoom());
    const TZoom in = *View().Zoom();
    EXPECT_GT(static_cast<double>(in.Num) / in.Den, fitted);
    EXPECT_LT(static_cast<double>(in.Num) / in.Den, fitted * 1.6);
    Press(Qt::Key_0);
    Press(Qt::Key_Minus);
    ASSERT_TRUE(View().Zoom());
    const TZoom out = *View().Zoom();
    EXPECT_LT(static_cast<double>(out.Num) / out.Den, fitted);
    EXPECT_GT(static_cast<double>(out.Num) / out.Den, fitted / 1.6);

    // Nothing open: the keys change nothing.
    Click(form->tbClose);
    Press(Qt::Key_1);
    Press(Qt::Key_Plus);
    EXPECT_FALSE(View().Zoom());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ZoomTest, CtrlAndTheWheelZoomAboutThePointUnderTheCursor)
{
    Open(WritePositionDocument(dir, "scan.tif", {{1500, 1200}}));
    Press(Qt::Key_1);
    for (const QPoint cursor : {QPoint(123, 77), QPoint(20, 300), QPoint(600, 10)}) {
        SCOPED_TRACE(testing::Message() << "cursor at " << cursor.x() << ", " << cursor.y());
        const Position under = At(cursor.x(), cursor.y(), 0);
        for (const TZoom expected : {TZoom{3, 2}, TZoom{2, 1}, TZoom{3, 1}}) {
            Wheel(cursor, 1, Qt::ControlModifier);
            ASSERT_EQ(View().Zoom(), expected);
            EXPECT_EQ(At(cursor.x(), cursor.y(), 0), under) << "at " << expected.Num << "/" << expected.Den;
        }
        Wheel(cursor, -3, Qt::ControlModifier);
        ASSERT_EQ(View().Zoom(), ActualSize);
        EXPECT_EQ(At(cursor.x(), cursor.y(), 0), under);
    }
    EXPECT_TRUE(Errors().empty());
}

// ---- An animation at 200 % ------------------------------------------------------------------------

std::string WrittenGif(const std::string& file, const giffix::GifBuilder& gif)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif.Data().data()), static_cast<std::streamsize>(gif.Data().size()));
    return file;
}

// Frame k's index at (x, y); the builder's 256-colour table gives each index its own colour.
std::uint8_t FrameIndex(int x, int y, int k) { return static_cast<std::uint8_t>(x * 7 + y * 13 + 50 * k); }
unsigned IndexRgb(std::uint8_t i) { return (unsigned{i} << 16) | (unsigned(255 - i) << 8) | ((i * 3u) & 0xFF); }

TEST_F(ZoomTest, AnAnimationAtTwiceTheSizePaintsEachFrameScaledByWholePixels)
{
    // Larger than the view at 200 %, so that only a part shows and the view is scrolled.
    constexpr int Width = 420, Height = 260, Frames = 3;
    giffix::GifBuilder gif;
    gif.Header().Screen(Width, Height, 256).Loop(0);
    for (int k = 0; k < Frames; ++k) {
        giffix::Bytes indices;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) indices.push_back(FrameIndex(x, y, k));
        gif.Gce(1, false, 0, 5).Frame(0, 0, Width, Height, indices, 8);
    }
    gif.Trailer();
    const std::string file = WrittenGif(dir.File("anim.gif"), gif);
    ManualClock clock;
    Open(file);
    ASSERT_TRUE(form->CheckBox2->Enabled());
    Click(form->CheckBox2);
    ASSERT_EQ(Shown(), "TGIFImage 420x260");
    Press(Qt::Key_1);
    Press(Qt::Key_Plus);
    Press(Qt::Key_Plus);
    ASSERT_EQ(View().Zoom(), (TZoom{2, 1}));
    View().SetScrollPosition(TPoint{33, 17});  // odd: the view starts inside a picture pixel
    const TPoint scroll = View().ScrollPosition();
    ASSERT_EQ(scroll.X, 33);

    // Each paint shows one frame, every screen pixel the frame's pixel at half its place.
    std::set<int> seen;
    const bool allSeen = PumpUntil([&] {
        if (clock.Waiters() > 0) clock.AdvanceToNextDeadline();
        View().PaintBuffer();
        TBitmap& buffer = View().BackBuffer();
        const TRect dest = View().DestRect();
        int frame = -1;
        for (int k = 0; k < Frames; ++k)
            if (Rgb(buffer.PixelColor(0, 0)) == IndexRgb(FrameIndex((0 - dest.Left) / 2, (0 - dest.Top) / 2, k)))
                frame = k;
        EXPECT_NE(frame, -1) << "a paint shows none of the frames";
        if (frame < 0) return true;
        int wrong = 0;
        for (int y = 0; y < buffer.Height(); ++y)
            for (int x = 0; x < buffer.Width(); ++x) {
                const int px = (x - dest.Left) / 2, py = (y - dest.Top) / 2;
                const unsigned expected = px < Width && py < Height ? IndexRgb(FrameIndex(px, py, frame))
                                                                     : Rgb(View().BackgroundColor());
                if (Rgb(buffer.PixelColor(x, y)) != expected && ++wrong <= 3)
                    ADD_FAILURE() << "frame " << frame << ": screen (" << x << ", " << y << ")";
            }
        EXPECT_EQ(wrong, 0);
        seen.insert(frame);
        return wrong > 0 || seen.size() == Frames;
    });
    EXPECT_TRUE(allSeen) << "frames seen: " << seen.size();
    EXPECT_EQ(View().ScrollPosition(), scroll);
    EXPECT_TRUE(Errors().empty());
}

// An animation with transparent pixels, zoomed before its first paint: the parts of the
// picture out of view then show the control's background through its transparent pixels too,
// once they are scrolled into view.
TEST_F(ZoomTest, TransparentPixelsOfAZoomedAnimationShowTheBackgroundAllOver)
{
    constexpr int Width = 420, Height = 260;
    giffix::GifBuilder gif;
    gif.Header().Screen(Width, Height, 4).Loop(0);
    for (std::uint8_t colour : {std::uint8_t{1}, std::uint8_t{2}}) {
        giffix::Bytes indices;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) indices.push_back((x / 4 + y / 4) % 2 ? colour : std::uint8_t{0});
        gif.Gce(2, true, 0, 5).Frame(0, 0, Width, Height, indices);
    }
    gif.Trailer();
    const std::string file = WrittenGif(dir.File("holes.gif"), gif);
    ManualClock clock;
    Open(file);
    ASSERT_TRUE(form->CheckBox2->Enabled());
    Click(form->CheckBox2);
    ASSERT_EQ(Shown(), "TGIFImage 420x260");
    View().SetZoom(TZoom{2, 1});
    View().PaintBuffer();  // the first paint starts the animation with the top left in view
    View().SetScrollPosition(View().ScrollRange());

    const unsigned background = Rgb(View().BackgroundColor());
    int paints = 0;
    const bool played = PumpUntil([&] {
        if (clock.Waiters() > 0) clock.AdvanceToNextDeadline();
        View().PaintBuffer();
        TBitmap& buffer = View().BackBuffer();
        const TRect dest = View().DestRect();
        int wrong = 0;
        for (int y = 0; y < buffer.Height(); ++y)
            for (int x = 0; x < buffer.Width(); ++x) {
                const int px = (x - dest.Left) / 2, py = (y - dest.Top) / 2;
                if (px >= Width || py >= Height || (px / 4 + py / 4) % 2) continue;
                if (Rgb(buffer.PixelColor(x, y)) != background && ++wrong <= 3)
                    ADD_FAILURE() << "screen (" << x << ", " << y << ") is not the background";
            }
        return wrong > 0 || ++paints >= 4;
    });
    EXPECT_TRUE(played);
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
