#pragma once
// The GIF graphic: owns a GIF document, which the reader fills from a stream, and draws it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gif/reader/gif_document.h"
#include "platform/graphics/graphics.h"
#include "platform/system/threads.h"

enum TGIFPaintOption {
    gpOnThread,
    gpTransparency,
    gpAnimation,
    gpRepeat,
    gpRepeatForever,
    gpCheckCanvas,
    gpPaintDirect,
    gpClearOnRepeat,
    gpTiled,
    gpDither,
    gpDitherAuto,
};

// A set of TGIFPaintOption, bit n for member n.
using TGIFPaintOptions = std::uint16_t;
constexpr TGIFPaintOptions PaintOption(TGIFPaintOption option) { return static_cast<TGIFPaintOptions>(1u << option); }
constexpr bool HasPaintOption(TGIFPaintOptions options, TGIFPaintOption option)
{
    return (options & PaintOption(option)) != 0;
}

// The options a new image starts with: played on a thread, transparent, animated and repeated,
// cleared before each pass, and dithered when the display needs it.
constexpr TGIFPaintOptions StandardPaintOptions =
    static_cast<TGIFPaintOptions>(PaintOption(gpOnThread) | PaintOption(gpTransparency) | PaintOption(gpAnimation) |
                                  PaintOption(gpRepeat) | PaintOption(gpClearOnRepeat) | PaintOption(gpDither) |
                                  PaintOption(gpDitherAuto));
static_assert(StandardPaintOptions == 0x068F);

class TGIFPainter;

using TGIFWarning = std::function<void(TObject* Sender, WarningSeverity Severity, const std::string& Message)>;

// Unit-wide defaults, copied into each new image.
extern TGIFPaintOptions DefaultPaintOptions;    // StandardPaintOptions
extern std::uint8_t DefaultReductionMethod;     // 6, the 216-colour web palette
extern std::int32_t DefaultReductionBitCount;   // 8
extern std::uint8_t DefaultDitherKind;          // 0, nearest colour
extern std::uint8_t DefaultSaveCompression;     // 0, LZW
extern TThreadPriority DefaultPainterPriority;  // tpNormal
extern std::int32_t DefaultSpeedPercent;        // 100

// Set at start-up when the display shows 8 bits per pixel or fewer.
extern bool DisplayNeedsDither;
// The clipboard format registered for GIF images.
extern unsigned CF_GIF;

// A new logical palette of 216 entries: entry 36 r + 6 g + b is (51 r, 51 g, 51 b). The caller
// owns it.
HPALETTE WebPalette();

// The unit's start-up: registers the graphic for "gif" and its clipboard format, and measures
// whether the display needs dithering. Its end frees the extension registries and
// unregisters the graphic.
void InitializeGIFImageUnit();
void FinalizeGIFImageUnit();
TGraphicClass GIFImageClass();

class TGIFImage : public TGraphic, public TGIFDocumentHost {
public:
    PAGOLIN_CLASS_NAME(TGIFImage)
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    // A still image (one frame, or animation off) shows its still frame; an animation plays
    // into the screen bitmap, which is copied onto the canvas.
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override { return Frames->Count() == 0; }
    int GetWidth() override { return FileHeader->ScreenWidth(); }
    int GetHeight() override { return FileHeader->ScreenHeight(); }
    // Raise "Image width/height too small for contained frames" below a frame's far edge, and
    // "Invalid image dimensions" outside 0..65535.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    // The screen bitmap's palette, the cached one, a web palette when dithering, the global
    // table's, or frame 0's. Raises "No global or local color table defined" when frame 0
    // asks back (no colour table anywhere).
    HPALETTE GetPalette() override;
    // Takes ownership of value, or a copy of it when it is a palette GetPalette answered
    // without owning it (the screen bitmap's or frame 0's); a screen bitmap with another
    // palette is dropped.
    void SetPalette(HPALETTE value) override;
    void LoadFromStream(TStream& stream) override;
    // Writing GIF files is not part of this graphic.
    void SaveToStream(TStream& stream) override;
    // A bitmap receives the screen bitmap; anything else is refused.
    void AssignTo(TObject* dest) override;
    bool Equals(TGraphic* graphic) const { return graphic == this; }
    // Appends a frame and answers its index. Other graphics would need the converter, which
    // this graphic does not have (EConvertError); other objects raise "Object type not
    // supported for operation".
    int Add(std::unique_ptr<TGIFSubImage> frame);
    int Add(TObject* source);

    bool NeedsDither() const;
    // The whole image at logical-screen size: frame 0 drawn opaque at its place, or the
    // animation as far as a painter has played it. None for an empty image.
    TBitmap* ScreenBitmap();
    TBitmap* CurrentScreenBitmap() const { return FScreenBitmap.get(); }
    // The screen bitmap, made empty (screen-sized, nothing drawn) when there is none.
    TBitmap& EnsureScreenBitmap();
    // Asks the canvas painter to stop (without waiting) and frees the screen bitmap.
    void DropScreenBitmap();
    // Draws bitmap into rect, stretched, or repeated at the screen's size with gpTiled.
    void PaintBitmapTiled(TCanvas& canvas, const TRect& rect, TBitmap& bitmap);

    // Makes and lists a painter for canvas and rect. A threaded one is answered for the
    // caller to start; one that is not runs to its end here and none is answered.
    TGIFPainter* StartPainter(TGIFPainter** slot, TCanvas& canvas, TGIFPaintOptions options, const TRect& rect);
    // Stops the canvas painter and waits for it; then drops the screen bitmap.
    void StopCanvasPainter();
    // Stops every painter and waits until no threaded one is left; then drops the screen bitmap.
    void StopAllPainters();
    // The same, keeping the screen bitmap.
    void EndAllPainters();

    void ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message) override;

    // Empties the document: no frames, no global colours, a 0 x 0 logical screen.
    void ClearContent();
    TGIFVersion FormatVersion() const;
    int IndexBits() const override;
    int ResolutionBits() const override;
    TGIFGlobalColorMap& GlobalColorMap() const override { return *FileHeader->GlobalColorMap; }
    TColor ScreenBackgroundColor();
    // Widens the logical screen so that it holds every frame.
    void GrowScreenToFrames();

    // The logical screen grows to hold a frame (no check against other frames); a screen
    // bitmap made for the old size goes.
    void GrowScreenWidth(std::uint16_t value) override;
    void GrowScreenHeight(std::uint16_t value) override;

    // Pixel memory of the document: every frame's buffer and bitmap counts until it is released.
    void ReservePixelBytes(std::uint64_t bytes) override;
    void ReturnPixelBytes(std::uint64_t bytes) override;
    std::uint64_t PixelBytesInUse() const { return FPixelBytes.InUse(); }
    // The limit on that memory; MemoryBudget unless a caller lowers it.
    std::uint64_t PixelBudget = MemoryBudget;

    // The rest of what the document asks of its image: the frames, the graphic's change and
    // progress notices, and a frame's bitmap built as it is read.
    TGIFImageList* DocumentFrames() override;
    void Changed(TObject* sender) override;
    void SetPaletteModified(bool value) override;
    void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& rect,
                  const std::string& message) override;
    void RenderLoadedFrame(TGIFSubImage& frame) override;

    std::unique_ptr<TGIFImageList> Frames;
    std::unique_ptr<TGIFHeader> FileHeader;
    TGIFPaintOptions PaintOptions;
    std::uint8_t ReductionMethod;
    std::int32_t ReductionBitCount;
    std::uint8_t DitherKind;
    std::uint8_t SaveCompression;
    TGIFWarning OnGIFWarning;
    TThreadPriority PainterPriority;
    std::int32_t SpeedPercent;
    std::int32_t StillFrame = -1;
    TColor BackdropColor = clNone;
    TNotifyEvent OnPlayStart, OnBeforeFrame, OnAfterFrame, OnRepeat, OnPlayEnd;
    // Every live painter of this image; the painters own themselves.
    TThreadList<TGIFPainter*> PainterList;
    // The painter started by this image's own Draw; it clears this slot when it ends.
    TGIFPainter* CanvasPainter = nullptr;

private:
    void SetScreenSize(int value, bool width);
    void ScreenGrown();
    std::unique_ptr<TBitmap> NewScreenBitmap();
    HPALETTE PaletteForScreen();
    // Whether palette is one GetPalette answers while another object owns it.
    bool LendsPalette(HPALETTE palette);
    // Frames' pixels and bitmaps; a painter thread builds bitmaps ahead while the main thread runs.
    PixelByteCount FPixelBytes;
    bool FDrawing = false;
    bool FPaletteGuard = false;
    PaletteHandle FImagePalette;
    std::unique_ptr<TBitmap> FScreenBitmap;
};
