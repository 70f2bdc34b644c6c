#include <QStyle>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/qt/controls.h"

TEST(ImagePlacement, CentresAFittingPictureAndShrinksALargerOneWithItsAspect)
{
    struct Case {
        const char* name;
        int w, h, cw, ch;
        TRect expected;
    };
    const Case cases[] = {
        {"fits", 4, 2, 10, 6, Rect(3, 2, 7, 4)},
        {"fits exactly", 10, 6, 10, 6, Rect(0, 0, 10, 6)},
        {"wider", 20, 5, 10, 10, Rect(0, 4, 10, 6)},
        {"taller", 5, 20, 10, 10, Rect(4, 0, 6, 10)},
        {"both, landscape, height bounds", 30, 20, 10, 5, Rect(1, 0, 8, 5)},
        {"both, portrait, width bounds", 20, 30, 5, 10, Rect(0, 1, 5, 8)},
        {"square into a wide area", 50, 50, 30, 10, Rect(10, 0, 20, 10)},
        {"a sliver shrinks to no height", 1000, 1, 10, 10, Rect(0, 5, 10, 5)},
        {"no picture", 0, 0, 10, 10, Rect(5, 5, 5, 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageDestRect(c.w, c.h, c.cw, c.ch, true, true, false), c.expected) << c.name;
}

TEST(ImagePlacement, OtherSettingsStretchOrKeepTheCorner)
{
    EXPECT_EQ(ImageDestRect(4, 2, 10, 6, false, true, false), Rect(0, 0, 4, 2));
    EXPECT_EQ(ImageDestRect(4, 2, 10, 6, false, false, true), Rect(0, 0, 10, 6));
    EXPECT_EQ(ImageDestRect(4, 2, 10, 6, true, true, true), Rect(0, 0, 10, 5));
    EXPECT_EQ(ImageDestRect(20, 5, 10, 10, true, false, false), Rect(-5, 2, 15, 7));
}

namespace {

std::unique_ptr<TBitmap> SolidBitmap(int width, int height, TColor color)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = color;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}

// An image control as the viewer sets it, on a form of a known colour.
struct ImageFixture : ::testing::Test {
    FormPtr<TForm> form = MakeForm<TForm>();
    TImage* image = form->AddControl<TImage>();
    const TColor background = RGBColor(0x20, 0x40, 0x60);

    void SetUp() override
    {
        form->SetColor(background);
        image->SetAlign(alClient);
        image->SetCenter(true);
        image->SetProportional(true);
        image->SetStretch(false);
    }

    void Resize(int cw, int ch) { image->Widget()->resize(cw, ch); }
    TColor At(int x, int y) { return image->BackBuffer().PixelColor(x, y); }
};

}  // namespace

using Image = ImageFixture;

TEST_F(Image, PaintsAFittingBitmapCentredAtItsOwnSizeOverTheBackground)
{
    auto bitmap = SolidBitmap(2, 2, clRed);
    std::uint8_t* top = bitmap->ScanLine(0);
    top[4] = 0xFF, top[5] = 0, top[6] = 0;  // top-right pixel blue (BGRX)
    image->Picture().SetGraphic(std::move(bitmap));
    Resize(10, 6);
    image->PaintBuffer();

    ASSERT_EQ(image->BackBuffer().Width(), 10);
    ASSERT_EQ(image->BackBuffer().Height(), 6);
    EXPECT_EQ(image->DestRect(), Rect(4, 2, 6, 4));
    EXPECT_EQ(At(4, 2), clRed);
    EXPECT_EQ(At(5, 2), clBlue);
    EXPECT_EQ(At(4, 3), clRed);
    EXPECT_EQ(At(5, 3), clRed);
    for (TPoint p : {TPoint{3, 2}, TPoint{6, 3}, TPoint{4, 1}, TPoint{5, 4}, TPoint{0, 0}, TPoint{9, 5}})
        EXPECT_EQ(At(p.X, p.Y), background) << p.X << "," << p.Y;
}

TEST_F(Image, ShrinksALargerBitmapIntoItsRectangle)
{
    image->Picture().SetGraphic(SolidBitmap(20, 10, clLime));
    Resize(10, 10);
    image->PaintBuffer();
    for (int y = 0; y < 10; ++y) {
        const TColor expected = y >= 2 && y < 7 ? clLime : background;
        for (int x = 0; x < 10; ++x) ASSERT_EQ(At(x, y), expected) << x << "," << y;
    }
}

TEST_F(Image, AnEmptiedPictureLeavesTheBackgroundOnly)
{
    image->Picture().SetGraphic(SolidBitmap(4, 4, clRed));
    Resize(6, 6);
    image->PaintBuffer();
    ASSERT_EQ(At(2, 2), clRed);
    image->Picture().SetBitmap(nullptr);
    image->PaintBuffer();
    EXPECT_EQ(At(2, 2), background);
}

TEST_F(Image, RepaintsWhenThePictureReportsAChange)
{
    auto owned = SolidBitmap(4, 4, clRed);
    TBitmap* bitmap = owned.get();
    image->Picture().SetGraphic(std::move(owned));
    form->SetBounds(0, 0, 40, 40);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return image->BackBuffer().Width() == image->ClientWidth(); }));
    const TRect r = image->DestRect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return At(r.Left, r.Top) == clRed; }));

    bitmap->Canvas().Brush.Color = clLime;
    bitmap->Canvas().FillRect(Rect(0, 0, 4, 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return At(r.Left, r.Top) == clLime; }));
}

TEST_F(Image, ShowsWhatWasDrawnIntoItsBufferWithoutPaintingThePictureOverIt)
{
    // A painter that paints straight onto the control's canvas draws into the back buffer
    // between repaints; the repaint it asks for must show that, not the picture afresh.
    image->Picture().SetGraphic(SolidBitmap(4, 4, clRed));
    form->SetBounds(0, 0, 40, 40);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    const TRect r = image->DestRect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return At(r.Left, r.Top) == clRed; }));

    TCanvas& buffer = image->BackBuffer().Canvas();
    buffer.Brush.Color = clBlue;
    buffer.FillRect(Rect(r.Left, r.Top, r.Left + 1, r.Top + 1));
    image->Widget()->repaint();
    EXPECT_EQ(At(r.Left, r.Top), clBlue);

    // A change of the picture paints it afresh.
    image->Picture().Graphic()->Changed(nullptr);
    image->Widget()->repaint();
    EXPECT_EQ(At(r.Left, r.Top), clRed);
}

// A zoomed view lays out its scroll bars for the control's size: they come when the picture
// outgrows the area (the other bar too when one takes the room it needed), they go when it
// fits again, and the scroll position stays within the range all the while.
TEST_F(Image, AZoomedViewFollowsTheControlsSize)
{
    image->Picture().SetGraphic(SolidBitmap(400, 300, clRed));
    Resize(200, 100);
    const int bar = image->Widget()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_EQ(image->ClientWidth(), 200) << "the fitted view has no scroll bars";
    image->SetZoom(ActualSize);
    image->SetScrollPosition(TPoint{1000, 1000});
    EXPECT_EQ(image->ClientWidth(), 200 - bar);
    EXPECT_EQ(image->ClientHeight(), 100 - bar);
    EXPECT_EQ(image->ScrollPosition(), (TPoint{400 - (200 - bar), 300 - (100 - bar)}));

    // Wide enough for the picture, but the horizontal bar's room is missing without the vertical one.
    Resize(400 + bar / 2, 200);
    EXPECT_EQ(image->ClientWidth(), 400 + bar / 2 - bar);
    EXPECT_EQ(image->ClientHeight(), 200 - bar);
    EXPECT_EQ(image->ScrollPosition(), image->ScrollRange());

    // Room for all of it: centred, no bars, nothing to scroll; the whole client area paints.
    Resize(500, 400);
    EXPECT_EQ(image->ClientWidth(), 500);
    EXPECT_EQ(image->ClientHeight(), 400);
    EXPECT_EQ(image->ScrollRange(), (TPoint{0, 0}));
    EXPECT_EQ(image->DestRect(), Rect(50, 50, 450, 350));
    image->PaintBuffer();
    EXPECT_EQ(image->BackBuffer().Width(), 500);
    EXPECT_EQ(At(50, 50), clRed);
    EXPECT_EQ(At(49, 50), background);

    // Smaller again: the place asked for last comes back, clamped to the new range.
    Resize(200, 100);
    EXPECT_EQ(image->ScrollPosition(), image->ScrollRange());
    image->ResetView();
    EXPECT_EQ(image->ClientWidth(), 200);
    EXPECT_EQ(image->DestRect(), ImageDestRect(400, 300, 200, 100, true, true, false));
}

// Below actual size the picture is averaged as in the fitted view; enlarged, each of its
// pixels is a sharp square of whole screen pixels.
TEST_F(Image, ZoomedOutTheViewAveragesZoomedInItShowsSharpSquares)
{
    // Columns alternately black and white.
    auto stripes = SolidBitmap(64, 32, clBlack);
    for (int x = 1; x < 64; x += 2) {
        stripes->Canvas().Brush.Color = clWhite;
        stripes->Canvas().FillRect(Rect(x, 0, x + 1, 32));
    }
    image->Picture().SetGraphic(std::move(stripes));
    Resize(100, 80);

    image->SetZoom(TZoom{1, 2});
    image->PaintBuffer();
    TRect dest = image->DestRect();
    ASSERT_EQ(dest, Rect(34, 32, 66, 48));
    for (int y = dest.Top; y < dest.Bottom; ++y)
        for (int x = dest.Left; x < dest.Right; ++x) ASSERT_EQ(At(x, y), RGBColor(128, 128, 128)) << x << "," << y;

    image->SetZoom(TZoom{3, 1});
    image->SetScrollPosition(TPoint{1, 0});  // the view starts inside a picture pixel
    image->PaintBuffer();
    dest = image->DestRect();
    ASSERT_EQ(dest.Left, -1);
    for (int y = 0; y < image->ClientHeight(); ++y)
        for (int x = 0; x < image->ClientWidth(); ++x)
            ASSERT_EQ(At(x, y), ((x - dest.Left) / 3) % 2 ? clWhite : clBlack) << x << "," << y;
}
