#pragma once
// The GIF graphic: owns a GIF document and reads it from a stream.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gif_document.h"
#include "platform/graphics.h"
#include "platform/threads.h"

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

using TGIFWarning = std::function<void(TObject* Sender, WarningSeverity Severity, const std::string& Message)>;

// Unit-wide defaults, copied into each new image.
extern TGIFPaintOptions DefaultPaintOptions;    // 0x068F
extern std::uint8_t DefaultReductionMethod;     // 6, the 216-colour web palette
extern std::int32_t DefaultReductionBitCount;   // 8
extern std::uint8_t DefaultDitherKind;          // 0, nearest colour
extern std::uint8_t DefaultSaveCompression;     // 0, LZW
extern TThreadPriority DefaultPainterPriority;  // tpNormal
extern std::int32_t DefaultSpeedPercent;        // 100

class TGIFImage : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TGIFImage)
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    // Drawing arrives with the frame bitmaps; until then the graphic draws nothing.
    void Draw(TCanvas&, const TRect&) override {}
    bool GetEmpty() override { return Frames->Count() == 0; }
    int GetWidth() override { return FileHeader->ScreenWidth(); }
    int GetHeight() override { return FileHeader->ScreenHeight(); }
    // Raise "Image width/height too small for contained frames" below a frame's far edge.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void LoadFromStream(TStream& stream) override;
    // Writing GIF files is not part of this graphic.
    void SaveToStream(TStream& stream) override;

    virtual void ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message);

    // Empties the document: no frames, no global colours, a 0 x 0 logical screen.
    void ClearContent();
    TGIFVersion FormatVersion() const;
    int IndexBits() const;
    int ResolutionBits() const;
    TGIFGlobalColorMap& GlobalColorMap() const { return *FileHeader->GlobalColorMap; }
    TColor ScreenBackgroundColor();
    // Widens the logical screen so that it holds every frame.
    void GrowScreenToFrames();

    // The logical screen grows to hold a frame (no check against other frames).
    void GrowScreenWidth(std::uint16_t value) { FileHeader->SetScreenWidth(value); }
    void GrowScreenHeight(std::uint16_t value) { FileHeader->SetScreenHeight(value); }

    // Pixel memory of the document: every frame's buffer counts until it is released.
    void ReservePixelBytes(std::uint64_t bytes);
    void ReturnPixelBytes(std::uint64_t bytes);
    std::uint64_t PixelBytesInUse() const { return FPixelBytesInUse; }
    // The limit on that memory; MemoryBudget unless a caller lowers it.
    std::uint64_t PixelBudget = MemoryBudget;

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

private:
    void SetScreenSize(int value, bool width);
    std::uint64_t FPixelBytesInUse = 0;
};
