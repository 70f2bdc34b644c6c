/*
 * Implements the zoomed-view arithmetic. PlaceAxis places each axis on its own: it centres a
 * picture that fits, or shifts it by a clamped scroll. PlaceZoomed joins two axes and derives the
 * visible picture pixels through VisibleSource. Zoomed lengths and anchored scrolls are rounded by
 * RoundedQuotient in 128-bit arithmetic, so products of int lengths and zoom terms cannot
 * overflow. Zoom steps come from one fixed ascending list and are compared by cross-multiplying
 * rather than dividing.
 */
#include "image_view.h"

#include <algorithm>

namespace {

// a / b rounded to the nearest integer, halves up; b > 0.
std::int64_t RoundedQuotient(__int128 a, __int128 b)
{
    // Adding b before doubling rounds halves up: a = 5, b = 2 gives n = 12, d = 4, q = 3; a = -5,
    // b = 2 gives n = -8, q = -2.
    __int128 n = 2 * a + b, d = 2 * b;
    __int128 q = n / d;
    // Division truncates toward zero, so an inexact negative quotient steps down one: a = -4, b =
    // 3 gives n = -5, d = 6, q = 0, then -1.
    if (n % d != 0 && n < 0) --q;  // floor, not truncation
    return static_cast<std::int64_t>(q);
}

struct Axis {
    int Start = 0, Length = 0, Scroll = 0, Range = 0;
};

Axis PlaceAxis(int length, int area, TZoom zoom, int scroll)
{
    area = std::max(area, 0);
    const std::int64_t shown = ZoomedLength(length, zoom);
    Axis axis;
    axis.Length = static_cast<int>(shown);
    // A picture that fits gets no range, and its scroll stays 0 whatever was passed in.
    if (shown <= area) {
        axis.Start = static_cast<int>((area - shown) / 2);
        return axis;
    }
    axis.Range = static_cast<int>(shown - area);
    // Shown 1000 in an area of 400 gives range 600; scroll 700 clamps to 600 and start -600, so
    // the picture's end lands exactly at the area's end.
    axis.Scroll = std::clamp(scroll, 0, axis.Range);
    axis.Start = -axis.Scroll;
    return axis;
}

// The picture pixels [first, last) that the shown span [start, end) puts into [0, area).
void VisibleSpan(std::int64_t start, std::int64_t end, int length, int area, int& first, int& last)
{
    first = last = 0;
    const std::int64_t from = std::max<std::int64_t>(start, 0), to = std::min<std::int64_t>(end, area);
    if (length <= 0 || end <= start || from >= to) return;
    const __int128 shown = end - start;
    // First rounds down and last rounds up, so a partly shown pixel is included. Example: start
    // -150, end 450, length 200, area 300 gives first 50, last 150.
    first = static_cast<int>(static_cast<__int128>(from - start) * length / shown);
    last = static_cast<int>((static_cast<__int128>(to - start) * length + shown - 1) / shown);
}

}  // namespace

const std::vector<TZoom>& ZoomSteps()
{
    static const std::vector<TZoom> steps = {
        {1, 64}, {1, 48}, {1, 32}, {1, 24}, {1, 16}, {1, 12}, {1, 8}, {1, 6}, {1, 4}, {1, 3}, {1, 2}, {2, 3},
        {1, 1},  {3, 2},  {2, 1},  {3, 1},  {4, 1},  {6, 1},  {8, 1}, {12, 1}, {16, 1}, {24, 1}, {32, 1},
    };
    return steps;
}

TZoom ZoomStepAbove(std::int64_t shown, std::int64_t length)
{
    // Cross-multiplied step > shown / length: shown 300 of 400 (3/4) skips 2/3 (800 < 900) and
    // returns 1/1.
    for (const TZoom& step : ZoomSteps())
        if (static_cast<__int128>(step.Num) * length > static_cast<__int128>(shown) * step.Den) return step;
    return ZoomSteps().back();
}

TZoom ZoomStepBelow(std::int64_t shown, std::int64_t length)
{
    const std::vector<TZoom>& steps = ZoomSteps();
    // The comparison is strict, so a scale already on a step moves to the one below it.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (static_cast<__int128>(step->Num) * length < static_cast<__int128>(shown) * step->Den) return *step;
    return steps.front();
}

std::int64_t ZoomedLength(int length, TZoom zoom)
{
    if (length <= 0 || zoom.Num <= 0 || zoom.Den <= 0) return 0;
    // Length 3 at 1/2 is 1.5, rounded to 2.
    const std::int64_t shown = RoundedQuotient(static_cast<__int128>(length) * zoom.Num, zoom.Den);
    return std::clamp<std::int64_t>(shown, 1, MaxZoomedLength);
}

TViewPlacement PlaceZoomed(int w, int h, int cw, int ch, TZoom zoom, TPoint scroll)
{
    const Axis x = PlaceAxis(w, cw, zoom, scroll.X), y = PlaceAxis(h, ch, zoom, scroll.Y);
    TViewPlacement placement;
    placement.Dest = Rect(x.Start, y.Start, x.Start + x.Length, y.Start + y.Length);
    placement.Source = VisibleSource(placement.Dest, w, h, cw, ch);
    placement.Scroll = TPoint{x.Scroll, y.Scroll};
    placement.Range = TPoint{x.Range, y.Range};
    return placement;
}

TScrollBars ScrollBarsFor(std::int64_t shownWidth, std::int64_t shownHeight, int width, int height, int extent)
{
    TScrollBars bars{shownWidth > width, shownHeight > height};
    // A bar found in the second line can make the first line need one, so a second pass settles
    // both.
    for (int pass = 0; pass < 2; ++pass) {
        bars.Horizontal = bars.Horizontal || (bars.Vertical && shownWidth > width - extent);
        bars.Vertical = bars.Vertical || (bars.Horizontal && shownHeight > height - extent);
    }
    return bars;
}

TRect VisibleSource(const TRect& dest, int w, int h, int cw, int ch)
{
    TRect source;
    VisibleSpan(dest.Left, dest.Right, w, cw, source.Left, source.Right);
    VisibleSpan(dest.Top, dest.Bottom, h, ch, source.Top, source.Bottom);
    // No visible pixels on either axis empties both.
    if (source.IsEmpty()) return TRect{};
    return source;
}

std::int64_t AnchoredScroll(std::int64_t anchorHalves, std::int64_t start, std::int64_t from, std::int64_t to,
                            std::int64_t newAnchorHalves)
{
    // A picture with no shown length has nothing to anchor, so the scroll is 0.
    if (from <= 0) return 0;
    // The anchor lies at (anchor / 2 - start) / from of the picture's length; the new scroll
    // puts that point under the new anchor: that fraction of `to`, less newAnchor / 2.
    const __int128 numerator =
        static_cast<__int128>(anchorHalves - 2 * start) * to - static_cast<__int128>(newAnchorHalves) * from;
    // Pixel 100's centre (201 halves) at start 0, zoomed from 400 to 800 under the same anchor:
    // numerator 80400 over 800 is 100.5, rounded to 101.
    return RoundedQuotient(numerator, static_cast<__int128>(2) * from);
}
