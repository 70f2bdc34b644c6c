#pragma once
// The animation painter: plays one GIF image onto one canvas rectangle, frame by frame with
// the frames' delays, composing each frame over what the earlier ones left by its disposal
// method, for as many passes as the file and the paint options ask. By default it runs on a
// thread of its own, which only waits, times and builds the next frame's bitmap; every paint
// and every event runs on the main thread through Synchronize.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "gif/graphic/gif_image.h"
#include "platform/system/threads.h"

// Milliseconds per unit of a frame's Delay Time.
extern std::int32_t FrameDelayUnitMs;    // 12
// Units for a frame without a Delay Time.
extern std::int32_t FrameDelayDefault;   // 10
extern std::int32_t FrameDelayMin;       // 3
// Applied only when the painter is not threaded.
extern std::int32_t FrameDelayMax;       // 1000

class TGIFPainter : public TThread {
public:
    PAGOLIN_CLASS_NAME(TGIFPainter)
    // Made suspended; points slot (when given) at the new painter. A threaded painter frees
    // itself when its thread ends; use RunAndRelease for one that is not threaded.
    static TGIFPainter* Create(TGIFImage* image, TGIFPaintOptions options, const TRect& rect, TCanvas& canvas,
                               TGIFPainter** slot);
    ~TGIFPainter() override;

    // Starts the thread of a threaded painter; nothing otherwise.
    void StartPainting();
    // Marks the painter terminated and wakes a threaded one; does not wait.
    void StopPainting();
    // Plays in the calling thread and frees the painter (painters without gpOnThread).
    void RunAndRelease();
    // The image goes away first: the painter no longer touches it.
    void DetachImage() { FImage = nullptr; }
    // One of this painter's calls runs on the main thread now (its thread waits for it).
    bool CallRunning() const { return FCallRunning; }
    // Lets go of the image and its slot: a stop from inside one of the painter's own calls
    // cannot wait for the painter, so the painter is left to end by itself, touching nothing.
    void ReleaseFromImage();

    bool Threaded() const { return HasPaintOption(FOptions, gpOnThread); }
    TCanvas* Canvas() const { return FCanvas; }
    const TRect& PaintRect() const { return FRect; }
    TGIFPaintOptions Options() const { return FOptions; }
    TBitmap* BackupBitmap() const { return FBackupBitmap.get(); }
    TBitmap* BackdropBitmap() const { return FBackdropBitmap.get(); }
    TColor BackdropColor() const { return FBackdropColor; }
    // The error that ended the run, if one did.
    std::exception_ptr HeldError() const { return FHeldError; }
    // Painters that exist in the process, their threads' last steps included.
    static int LiveCount();

    // The frame being shown; -1 before and after a run. An OnAfterFrame handler may set it to
    // choose the next frame.
    std::int32_t FrameIndex = -1;
    std::uint8_t CurrentDisposal = DisposeLeaveInPlace;
    std::uint8_t PreviousDisposal = DisposeLeaveInPlace;
    // A frame has been painted in this run.
    std::atomic<bool> HasPainted{false};
    TNotifyEvent OnPlayStart, OnBeforeFrame, OnAfterFrame, OnRepeat, OnPlayEnd;

protected:
    void Execute() override;

private:
    TGIFPainter(TGIFImage* image, TGIFPaintOptions options, const TRect& rect, TCanvas& canvas, TGIFPainter** slot);
    void Play();
    bool Running() const { return !Terminated() && FImage != nullptr; }
    void WaitBeforeFrame(TGIFSubImage& frame, std::int32_t& wait, std::uint32_t& waitStart,
                         std::int32_t& previousWait);
    void PumpWhileWaiting(std::int32_t wait);
    // Runs call on the main thread (directly when not threaded), unless the painter has been
    // stopped by then; the check is made on the main thread, right before the call.
    void OnMainThread(const std::function<void()>& call);
    void Fire(const TNotifyEvent& event);
    void SimplePaint();
    void ComposedPaint();
    void RestoreFrameArea(TGIFSubImage& frame);
    std::unique_ptr<TBitmap> CopyOfTarget(bool withContent);
    void TerminationHandler();

    // Counts the painter among the live ones for as long as it exists.
    struct LiveToken {
        LiveToken();
        ~LiveToken();
        LiveToken(const LiveToken&) = delete;
        LiveToken& operator=(const LiveToken&) = delete;
    } FLive;
    TGIFImage* FImage;
    TCanvas* FCanvas;
    TRect FRect;
    TGIFPaintOptions FOptions;
    std::int32_t FSpeed;
    std::unique_ptr<TBitmap> FBackupBitmap;
    std::unique_ptr<TBitmap> FFrameBitmap;
    std::unique_ptr<TBitmap> FBackdropBitmap;
    TColor FBackdropColor = clWhite;
    // The target canvas as the run found it, for gpCheckCanvas.
    TCanvas* FWatchedCanvas = nullptr;
    TGIFPainter** FOwnerSlot;
    std::unique_ptr<TEvent> FWakeEvent;
    std::exception_ptr FHeldError;
    TNotifyEvent FPendingEvent;
    bool FTerminationHandled = false;
    // Read and written on the main thread only.
    bool FCallRunning = false;
};
