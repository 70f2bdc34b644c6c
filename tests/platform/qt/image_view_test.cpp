// The zoomed view's arithmetic: where a picture lies for a scale and a scroll position, which
// of its pixels show, the steps of zoom, and the scroll that keeps a point under an anchor.

#include <gtest/gtest.h>

#include <ostream>

#include "platform/qt/image_view.h"

void PrintTo(const TRect& r, std::ostream* out)
{
    *out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
void PrintTo(const TPoint& p, std::ostream* out) { *out << "(" << p.X << ", " << p.Y << ")"; }
void PrintTo(const TZoom& z, std::ostream* out) { *out << z.Num << "/" << z.Den; }

namespace {

TEST(ZoomedPlacement, PlacesThePictureAndNamesThePixelsThatShow)
{
    struct Case {
        const char* name;
        int w, h, cw, ch;
        TZoom zoom;
        TPoint scroll;
        TRect dest, source;
        TPoint scrollUsed, range;
    };
    const Case cases[] = {
        {"smaller than the area at 3x: centred, no scrolling", 10, 6, 100, 50, {3, 1}, {5, 5},
         Rect(35, 16, 65, 34), Rect(0, 0, 10, 6), {0, 0}, {0, 0}},
        {"actual size, scrolled inside the range", 300, 200, 100, 50, {1, 1}, {40, 30},
         Rect(-40, -30, 260, 170), Rect(40, 30, 140, 80), {40, 30}, {200, 150}},
        {"scroll clamped at the start", 300, 200, 100, 50, {1, 1}, {-10, -5},
         Rect(0, 0, 300, 200), Rect(0, 0, 100, 50), {0, 0}, {200, 150}},
        {"scroll clamped at the end", 300, 200, 100, 50, {1, 1}, {1000, 1000},
         Rect(-200, -150, 100, 50), Rect(200, 150, 300, 200), {200, 150}, {200, 150}},
        {"odd sizes at 2x: partly shown pixels count", 7, 5, 10, 4, {2, 1}, {3, 1},
         Rect(-3, -1, 11, 9), Rect(1, 0, 7, 3), {3, 1}, {4, 6}},
        {"2/3 rounds the length; scrolled across, centred down", 301, 7, 100, 50, {2, 3}, {50, 9},
         Rect(-50, 22, 151, 27), Rect(74, 0, 225, 7), {50, 0}, {101, 0}},
        {"exactly the area's size", 50, 25, 100, 50, {2, 1}, {7, 7},
         Rect(0, 0, 100, 50), Rect(0, 0, 50, 25), {0, 0}, {0, 0}},
        {"one pixel longer than the area", 101, 50, 100, 50, {1, 1}, {7, 7},
         Rect(-1, 0, 100, 50), Rect(1, 0, 101, 50), {1, 0}, {1, 0}},
        {"a tiny picture at 1/64 keeps one pixel", 10, 10, 100, 50, {1, 64}, {0, 0},
         Rect(49, 24, 50, 25), Rect(0, 0, 10, 10), {0, 0}, {0, 0}},
        {"no picture", 0, 0, 100, 50, {2, 1}, {3, 3}, Rect(50, 25, 50, 25), TRect{}, {0, 0}, {0, 0}},
        {"no area", 30, 20, 0, 0, {1, 1}, {5, 50}, Rect(-5, -20, 25, 0), TRect{}, {5, 20}, {30, 20}},
        {"65535 square at 32x, scrolled to the far corner", 65535, 65535, 1000, 800, {32, 1}, {2100000, 2100000},
         Rect(-2096120, -2096320, 1000, 800), Rect(65503, 65510, 65535, 65535), {2096120, 2096320},
         {2096120, 2096320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TViewPlacement p = PlaceZoomed(c.w, c.h, c.cw, c.ch, c.zoom, c.scroll);
        EXPECT_EQ(p.Dest, c.dest);
        EXPECT_EQ(p.Source, c.source);
        EXPECT_EQ(p.Scroll, c.scrollUsed);
        EXPECT_EQ(p.Range, c.range);
    }
}

TEST(ZoomedPlacement, TheVisiblePixelsOfAFittedPicture)
{
    // A 1000 x 500 picture fitted into 100 x 100 lies at (0, 25)-(100, 75): all of it shows.
    EXPECT_EQ(VisibleSource(Rect(0, 25, 100, 75), 1000, 500, 100, 100), Rect(0, 0, 1000, 500));
    // Half of it off the area's right edge.
    EXPECT_EQ(VisibleSource(Rect(50, 0, 150, 100), 10, 10, 100, 100), Rect(0, 0, 5, 10));
    // Wholly outside.
    EXPECT_EQ(VisibleSource(Rect(100, 0, 150, 100), 10, 10, 100, 100), TRect{});
}

TEST(ZoomedPlacement, ScrollBarsComeWhereThePictureOutgrowsTheArea)
{
    struct Case {
        const char* name;
        std::int64_t shownWidth, shownHeight;
        TScrollBars bars;
    };
    // A 200 x 100 control with bars 10 pixels thick.
    const Case cases[] = {
        {"fits", 200, 100, {false, false}},
        {"wider", 201, 50, {true, false}},
        {"taller", 50, 101, {false, true}},
        {"both", 300, 300, {true, true}},
        {"taller, and then too wide beside the vertical bar", 195, 101, {true, true}},
        {"taller, still narrow enough beside the vertical bar", 190, 101, {false, true}},
        {"wider, and then too tall above the horizontal bar", 201, 95, {true, true}},
        {"nothing shown", 0, 0, {false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(ScrollBarsFor(c.shownWidth, c.shownHeight, 200, 100, 10), c.bars) << c.name;
}

TEST(ZoomSteps, GoUpAndDownFromAnyScale)
{
    struct Case {
        const char* name;
        std::int64_t shown, length;
        TZoom above, below;
    };
    const Case cases[] = {
        {"a fitted fifth", 200, 1000, {1, 4}, {1, 6}},
        {"actual size", 1, 1, {3, 2}, {2, 3}},
        {"a step itself", 3, 2, {2, 1}, {1, 1}},
        {"between 2 and 3", 5, 2, {3, 1}, {2, 1}},
        {"the largest", 32, 1, {32, 1}, {24, 1}},
        {"beyond the largest", 100, 1, {32, 1}, {32, 1}},
        {"the smallest", 1, 64, {1, 48}, {1, 64}},
        {"below the smallest", 1, 1000, {1, 64}, {1, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZoomStepAbove(c.shown, c.length), c.above);
        EXPECT_EQ(ZoomStepBelow(c.shown, c.length), c.below);
    }
    // Smallest first, each larger than the one before.
    const std::vector<TZoom>& steps = ZoomSteps();
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), (TZoom{1, 64}));
    EXPECT_EQ(steps.back(), (TZoom{32, 1}));
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(std::int64_t{steps[i - 1].Num} * steps[i].Den, std::int64_t{steps[i].Num} * steps[i - 1].Den) << i;
}

TEST(ZoomSteps, ZoomedLengthsRoundToTheNearestPixel)
{
    EXPECT_EQ(ZoomedLength(3, {1, 2}), 2);  // 1.5 rounds up
    EXPECT_EQ(ZoomedLength(5, {2, 3}), 3);  // 3.33
    EXPECT_EQ(ZoomedLength(7, {3, 2}), 11); // 10.5
    EXPECT_EQ(ZoomedLength(1, {1, 64}), 1);
    EXPECT_EQ(ZoomedLength(0, {4, 1}), 0);
    EXPECT_EQ(ZoomedLength(65535, {32, 1}), 2097120);
    EXPECT_EQ(ZoomedLength(2147483647, {32, 1}), MaxZoomedLength);
}

TEST(ZoomAnchor, KeepsThePictureUnderTheAnchor)
{
    struct Case {
        const char* name;
        std::int64_t anchorHalves, start, from, to, newAnchorHalves, scroll;
    };
    const Case cases[] = {
        // Pixel 50's centre over picture point 150.5 at actual size (scrolled by 100); at 2x the
        // point lies at 301, so the area starts 250.5 further on: 251 (halves round up).
        {"pixel centre, actual size to 2x", 101, -100, 1000, 2000, 101, 251},
        // Back from 2x to actual size about the same pixel comes back to where it was.
        {"and back again", 101, -251, 2000, 1000, 101, 100},
        // The middle of a 100-pixel area over the middle of a centred 40-pixel picture.
        {"middle of a centred picture", 100, 30, 40, 400, 100, 150},
        // The same, the area narrowed to 84 pixels by a scroll bar: its new middle is at 42.
        {"middle of an area that narrows", 100, 30, 40, 400, 84, 158},
        // The anchor on the picture's start stays there.
        {"the picture's start", 40, 20, 60, 120, 40, -20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnchoredScroll(c.anchorHalves, c.start, c.from, c.to, c.newAnchorHalves), c.scroll) << c.name;
}

}  // namespace
