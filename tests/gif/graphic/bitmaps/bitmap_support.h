#pragma once
// Shared helpers of the frame-bitmap tests: small GIF documents built in memory, target
// bitmaps prefilled with a colour, and recorders for progress and change notifications.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif_fixture.h"
#include "gif_load.h"

namespace bmtest {

using giffix::Bytes;
using giffix::GifBuilder;

// The colour GifBuilder::Colors writes for index i.
inline TColor BuilderColor(int i)
{
    return RGBColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3));
}

// Loads GIF bytes; the load must succeed.
inline std::unique_ptr<TGIFImage> LoadImage(const Bytes& bytes)
{
    giftest::Loaded loaded = giftest::Load(bytes);
    EXPECT_EQ(loaded.Error, "");
    return std::move(loaded.Image);
}

// A frame of a one-frame document, described by what the tests vary.
struct FrameSetup {
    int ScreenWidth = 4, ScreenHeight = 4;
    int Left = 0, Top = 0, Width = 4, Height = 4;
    Bytes Indices;                       // Width x Height; all 1 when left empty
    int GlobalColors = 4;                // 0: no global table
    int LocalColors = 0;                 // 0: no local table
    std::optional<int> Transparent;      // the transparent index, when the frame has one
};

inline int MinCodeSize(const Bytes& indices)
{
    int top = 0;
    for (std::uint8_t v : indices) top = std::max<int>(top, v);
    int bits = 2;
    while ((1 << bits) <= top) ++bits;
    return bits;
}

inline Bytes FrameIndices(const FrameSetup& setup)
{
    return setup.Indices.empty() ? Bytes(static_cast<std::size_t>(setup.Width * setup.Height), 1) : setup.Indices;
}

inline GifBuilder& AddFrame(GifBuilder& b, const FrameSetup& setup)
{
    if (setup.Transparent) b.Gce(0, true, static_cast<std::uint8_t>(*setup.Transparent));
    const Bytes indices = FrameIndices(setup);
    return b.Frame(setup.Left, setup.Top, setup.Width, setup.Height, indices, MinCodeSize(indices), false, setup.LocalColors);
}

inline Bytes OneFrameGif(const FrameSetup& setup)
{
    GifBuilder b;
    b.Header().Screen(setup.ScreenWidth, setup.ScreenHeight, setup.GlobalColors);
    AddFrame(b, setup);
    b.Trailer();
    return b.Data();
}

inline std::unique_ptr<TGIFImage> OneFrameImage(const FrameSetup& setup) { return LoadImage(OneFrameGif(setup)); }

// A 32-bit target of the given size, filled with one colour.
inline std::unique_ptr<TBitmap> Target(int width, int height, TColor fill)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = fill;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    return bitmap;
}

// Every pixel's colour, row by row.
inline std::vector<TColor> Colors(const TBitmap& bitmap)
{
    auto& b = const_cast<TBitmap&>(bitmap);
    std::vector<TColor> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) out.push_back(bitmap.PixelColor(x, y));
    return out;
}

// Bit x of mask row y: 1 where the pixel is transparent.
inline bool MaskBit(const TBitmap& mask, int x, int y)
{
    return (mask.ScanLine(y)[x / 8] & (0x80 >> (x % 8))) != 0;
}

struct ProgressEvent {
    TObject* Sender;
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    TRect R;
    std::string Message;
    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
    friend void PrintTo(const ProgressEvent& e, std::ostream* os)
    {
        *os << "{stage " << e.Stage << ", " << e.Percent << "%, redraw " << e.Redraw << ", \"" << e.Message << "\"}";
    }
};

// Records the graphic's progress notifications; an optional hook runs after each is recorded.
struct ProgressRecorder {
    explicit ProgressRecorder(TGraphic& graphic)
    {
        graphic.OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent, bool redraw,
                                    const TRect& r, const std::string& msg) {
            Events.push_back({sender, stage, percent, redraw, r, msg});
            if (Hook) Hook(Events.back());
        };
    }
    std::vector<ProgressEvent> Events;
    std::function<void(const ProgressEvent&)> Hook;
};

// Counts the graphic's change notifications.
struct ChangeCounter {
    explicit ChangeCounter(TGraphic& graphic)
    {
        graphic.OnChange = [this](TObject*) { ++Count; };
    }
    int Count = 0;
};

// Sets whether the display needs dithering for one test and restores it afterwards.
class DisplayDitherScope {
public:
    explicit DisplayDitherScope(bool value) : FSaved(DisplayNeedsDither) { DisplayNeedsDither = value; }
    ~DisplayDitherScope() { DisplayNeedsDither = FSaved; }
    DisplayDitherScope(const DisplayDitherScope&) = delete;
    DisplayDitherScope& operator=(const DisplayDitherScope&) = delete;

private:
    bool FSaved;
};

inline std::vector<TPaletteEntry> PaletteEntries(HPALETTE palette)
{
    std::vector<TPaletteEntry> entries(static_cast<std::size_t>(GetPaletteEntryCount(palette)));
    if (!entries.empty()) GetPaletteEntries(palette, 0, static_cast<int>(entries.size()), entries.data());
    return entries;
}

inline HPALETTE PaletteOf(std::initializer_list<TPaletteEntry> entries)
{
    TLogPalette log;
    log.palPalEntry = entries;
    return CreatePalette(log);
}

// The message of the exception that call raises, with its class as "Class: message"; "" when
// nothing is raised.
template <class F>
std::string RaisedBy(F&& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
}

}  // namespace bmtest
