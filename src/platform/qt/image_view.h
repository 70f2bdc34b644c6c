#pragma once
// The image control's zoomed view: a scale from a fixed list of steps and a scroll position,
// and the arithmetic that places a picture for them. No Qt here; the control applies it.
//
// Lengths are in device pixels of the client area; a scroll position is how far the area's
// left (top) edge lies from the shown picture's left (top) edge.

#include <cstdint>
#include <vector>

#include "platform/graphics/graphics.h"

// A scale as a fraction: Num / Den device pixels for each picture pixel.
struct TZoom {
    int Num = 1;
    int Den = 1;
    friend bool operator==(const TZoom&, const TZoom&) = default;
};

inline constexpr TZoom ActualSize{1, 1};

// The steps that zooming in and out goes through, smallest first: 1/64 ... 2/3, 1, 3/2, 2 ... 32.
const std::vector<TZoom>& ZoomSteps();

// The first step above (below) the scale at which length picture pixels show as shown device
// pixels; the largest (smallest) step when there is none.
TZoom ZoomStepAbove(std::int64_t shown, std::int64_t length);
TZoom ZoomStepBelow(std::int64_t shown, std::int64_t length);

// No zoomed picture is longer than this on either axis, so that every edge of it and every
// scroll position fits an int with room to spare.
inline constexpr std::int64_t MaxZoomedLength = std::int64_t{1} << 30;

// A picture's length at a zoom: rounded to the nearest pixel, at least 1 for a picture that
// has any length, at most MaxZoomedLength.
std::int64_t ZoomedLength(int length, TZoom zoom);

struct TViewPlacement {
    // Where the whole picture lies in the area; when zoomed in, mostly outside it.
    TRect Dest;
    // The picture's pixels that show in the area, at least in part.
    TRect Source;
    // The scroll position the placement used, and the largest one, on each axis (0 on an axis
    // along which the picture fits).
    TPoint Scroll;
    TPoint Range;
};

// Places a w x h picture at a zoom in a cw x ch area. Along an axis where the zoomed picture
// fits it is centred; along one where it does not, it starts scroll pixels before the area,
// the scroll position clamped so that the picture covers the area.
TViewPlacement PlaceZoomed(int w, int h, int cw, int ch, TZoom zoom, TPoint scroll);

// The scroll bars a control of width x height needs for a picture shown at shownWidth x
// shownHeight, each bar taking `extent` pixels from the other axis (so that one bar may call
// for the other).
struct TScrollBars {
    bool Horizontal = false;
    bool Vertical = false;
    friend bool operator==(const TScrollBars&, const TScrollBars&) = default;
};
TScrollBars ScrollBarsFor(std::int64_t shownWidth, std::int64_t shownHeight, int width, int height, int extent);

// The pixels of a w x h picture drawn into dest that show in a cw x ch area, at least in part
// (empty when none do).
TRect VisibleSource(const TRect& dest, int w, int h, int cw, int ch);

// Along one axis: the scroll position that puts the point of the picture that lay under one
// anchor under another (or the same) when the picture's shown length changes from `from`
// (starting at `start` in the area) to `to`. Anchors are given in half pixels from the
// area's start, so that both a pixel's centre (2 x + 1) and the area's middle (its length)
// can be named exactly. The answer is not clamped.
std::int64_t AnchoredScroll(std::int64_t anchorHalves, std::int64_t start, std::int64_t from, std::int64_t to,
                            std::int64_t newAnchorHalves);
