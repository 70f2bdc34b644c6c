/*
 * Plays a GIF image onto a canvas rectangle. Create makes a suspended painter that owns itself;
 * StartPainting resumes a threaded one, and RunAndRelease runs and frees one that is not threaded.
 * Execute wraps Play, which walks the frames pass by pass and waits each frame's delay in
 * WaitBeforeFrame: on a wake event when threaded, or by sleeping and pumping messages otherwise.
 * Every paint and event goes through OnMainThread. Frames are drawn directly by SimplePaint, or
 * composed by ComposedPaint over backup bitmaps when the constructor found a frame that restores
 * background or previous. TerminationHandler is set as OnTerminate, and the destructor calls it if
 * it has not run; it unlists the painter from its image and clears the owner's slot.
 */
#include "gif/graphic/gif_painter.h"

#include <algorithm>
#include <bitset>
#include <limits>
#include <optional>

// Delays are counted in units of this many milliseconds; at speed 100 a frame with delay 10 waits
// about 10 × 12 = 120 ms.
std::int32_t FrameDelayUnitMs = 12;
std::int32_t FrameDelayDefault = 10;
std::int32_t FrameDelayMin = 3;
std::int32_t FrameDelayMax = 1000;

namespace {

// Number of painter objects that exist. Each painter's LiveToken member raises it on construction
// and lowers it on destruction, and LiveCount reads it.
std::atomic<int> livePainters{0};

// Clamps into the int32 range, with the lower bound one above the smallest int32; for example
// 3,000,000,000 becomes 2,147,483,647.
std::int32_t Clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max()));
}

// The frame's palette to select for a paint; none when the document has no colour table.
HPALETTE PaletteToSelect(TGIFSubImage& frame)
{
    try {
        return frame.FramePaletteHandle();
    } catch (const GIFException&) {
        // Only GIFException is caught; any other exception still propagates to the paint.
        return nullptr;
    }
}

}  // namespace

// ---- Creation and control -----------------------------------------------------------------------

int TGIFPainter::LiveCount() { return livePainters.load(); }
// FLive is a member, so the count covers the whole painter, including the TerminationHandler call
// made from the destructor body.
TGIFPainter::LiveToken::LiveToken() { ++livePainters; }
TGIFPainter::LiveToken::~LiveToken() { --livePainters; }

TGIFPainter* TGIFPainter::Create(TGIFImage* image, TGIFPaintOptions options, const TRect& rect, TCanvas& canvas,
                                 TGIFPainter** slot)
{
    // The painter owns itself: a threaded one is freed when its thread ends, another one by
    // RunAndRelease.
    return new TGIFPainter(image, options, rect, canvas, slot);
}

TGIFPainter::TGIFPainter(TGIFImage* image, TGIFPaintOptions options, const TRect& rect, TCanvas& canvas,
                         TGIFPainter** slot)
    : TThread(true), FImage(image), FCanvas(&canvas), FRect(rect), FOptions(options), FSpeed(image->SpeedPercent),
      FOwnerSlot(slot)
{
    // Only a threaded painter frees itself when its thread ends; a painter that is not threaded is
    // freed by the unique_ptr in RunAndRelease.
    FreeOnTerminate = Threaded();
    OnTerminate = [this](TObject*) { TerminationHandler(); };

    // The wake event exists only for threaded, animated, multi-frame painters whose speed is not
    // negative. Without it, a threaded painter does not wait between frames at all (see
    // WaitBeforeFrame).
    if (Threaded() && HasPaintOption(options, gpAnimation) && image->Frames->Count() > 1 && FSpeed >= 0)
        FWakeEvent = std::make_unique<TEvent>(false);

    // Backdrop precedence: the image's own BackdropColor, then the screen background colour when
    // the global table has entries, then the system window colour.
    if (image->BackdropColor != clNone) FBackdropColor = ColorToRGB(image->BackdropColor);
    else if (image->GlobalColorMap().EntryCount > 0) FBackdropColor = image->ScreenBackgroundColor();
    else FBackdropColor = ColorToRGB(clWindow);

    // Collects every disposal method used by any frame's control extension, and adds
    // restore-background when gpClearOnRepeat is set.
    std::bitset<8> disposals;
    if (HasPaintOption(options, gpClearOnRepeat)) disposals.set(DisposeRestoreBackground);
    for (int i = 0; i < image->Frames->Count(); ++i)
        if (const TGIFGraphicControlExtension* control = image->Frames->Frame(i)->ControlExtension)
            disposals.set(control->Disposal());
    // A copy of the target as it was before painting, which RestoreFrameArea copies back over
    // transparent frames.
    if (disposals[DisposeRestoreBackground] && HasPaintOption(options, gpTransparency)) FBackdropBitmap = CopyOfTarget(true);
    // The backup starts as a copy of the target, and the frame bitmap starts without the target's
    // content. Once the backup exists, Play paints through ComposedPaint instead of SimplePaint.
    if (disposals[DisposeRestoreBackground] || disposals[DisposeRestorePrevious]) {
        FBackupBitmap = CopyOfTarget(true);
        FFrameBitmap = CopyOfTarget(false);
    }
    // The slot is cleared again by TerminationHandler or ReleaseFromImage, but only while it still
    // points at this painter.
    if (slot) *slot = this;
}

// Makes a bitmap of FRect's size with a solid brush in the backdrop colour. With content, it
// copies the target rectangle into the bitmap at its origin.
std::unique_ptr<TBitmap> TGIFPainter::CopyOfTarget(bool withContent)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(FRect.Width(), FRect.Height());
    TCanvas& canvas = bitmap->Canvas();
    canvas.CopyMode = cmSrcCopy;
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = FBackdropColor;
    if (withContent) canvas.CopyRect(Rect(0, 0, FRect.Width(), FRect.Height()), *FCanvas, FRect);
    return bitmap;
}

TGIFPainter::~TGIFPainter()
{
    // Covers painters whose OnTerminate never ran, such as one freed by RunAndRelease.
    if (!FTerminationHandled) TerminationHandler();
}

void TGIFPainter::StartPainting()
{
    if (Threaded()) Resume();
}

void TGIFPainter::StopPainting()
{
    // Terminate comes first, so Running() is already false. A painter that is not threaded notices
    // this in its own loop and in PumpWhileWaiting.
    Terminate();
    if (!Threaded()) return;
    // Setting the event cuts short a delay wait. Priority goes back to tpNormal, and a suspended
    // thread is resumed so that it can reach its end and free itself.
    if (FWakeEvent) FWakeEvent->SetEvent();
    Priority = tpNormal;
    if (Suspended()) Resume();
}

void TGIFPainter::RunAndRelease()
{
    // The painter is deleted when Execute returns.
    std::unique_ptr<TGIFPainter> self(this);
    Execute();
}

void TGIFPainter::ReleaseFromImage()
{
    // With FImage null, Running() is false, so whatever remains of the run touches neither the
    // image nor the slot.
    if (FOwnerSlot && *FOwnerSlot == this) *FOwnerSlot = nullptr;
    FImage = nullptr;
}

void TGIFPainter::TerminationHandler()
{
    // Set first, so that the destructor does not run the handler a second time.
    FTerminationHandled = true;
    if (FImage) {
        {
            // The slot is cleared while the image's painter list is held locked.
            TThreadList<TGIFPainter*>::Locked lock(FImage->PainterList);
            if (FOwnerSlot && *FOwnerSlot == this) *FOwnerSlot = nullptr;
        }
        FImage->PainterList.Remove(this);
        FImage = nullptr;
    }
    // The bitmaps and the wake event are freed here rather than left for the destructor.
    FBackupBitmap.reset();
    FFrameBitmap.reset();
    FBackdropBitmap.reset();
    FWakeEvent.reset();
}

// ---- The run ------------------------------------------------------------------------------------------

void TGIFPainter::Execute()
{
    // Any exception ends the run: the painter is marked terminated and the exception is kept for
    // HeldError.
    try {
        Play();
    } catch (...) {
        // The run ends quietly; nothing more is painted or fired.
        Terminate();
        FHeldError = std::current_exception();
    }
}

void TGIFPainter::Play()
{
    // Remembered so that ComposedPaint can stop when this canvas is not a display canvas.
    if (HasPaintOption(FOptions, gpCheckCanvas)) FWatchedCanvas = FCanvas;
    FrameIndex = 0;
    Fire(OnPlayStart);
    HasPainted = false;
    // Before any loop extension is seen the run has one pass. A value of -1 means endless, because
    // the count is lowered only while it is above 0.
    std::int32_t passesLeft = 1;
    std::int32_t loopPoint = 0;
    bool loopSeen = false;
    // A threaded painter shows the first frame without delay; one that is not threaded waits 1
    // unit, about 12 ms, while pumping messages.
    std::int32_t wait = Threaded() ? 0 : 1;
    PreviousDisposal = DisposeLeaveInPlace;
    // waitStart and previousWait carry timing from one wait to the next, so WaitBeforeFrame can
    // make up for lateness.
    std::uint32_t waitStart = timeGetTime();
    std::int32_t previousWait = 0;
    const bool animation = HasPaintOption(FOptions, gpAnimation);
    const bool repeat = HasPaintOption(FOptions, gpRepeat);
    const bool repeatForever = HasPaintOption(FOptions, gpRepeatForever);

    // Each pass starts at loopPoint, which is frame 0 until a loop extension moves it.
    while ((passesLeft != 0 || repeatForever) && Running()) {
        FrameIndex = loopPoint;
        // OnRepeat fires at the start of every pass that follows painting.
        if (HasPainted) Fire(OnRepeat);
        // An OnAfterFrame handler can move FrameIndex; an index out of range ends the pass.
        while (Running() && FrameIndex >= 0 && FrameIndex < FImage->Frames->Count()) {
            TGIFSubImage& frame = *FImage->Frames->Frame(FrameIndex);
            if (frame.IsEmpty()) break;
            WaitBeforeFrame(frame, wait, waitStart, previousWait);
            if (!Running()) break;
            Fire(OnBeforeFrame);
            if (!Running()) break;

            // The first looping extension played sets the passes and where each one starts.
            if (!loopSeen) {
                // Example: a loop count of 3 gives three passes, the later ones starting at this
                // frame. A count of 0 gives -1 (endless) when threaded, but 0 when not threaded,
                // which ends the run after this pass unless gpRepeatForever is set.
                if (const std::optional<std::uint16_t> loopCount = FrameLoopCount(frame)) {
                    loopSeen = true;
                    passesLeft = *loopCount;
                    if (Threaded() && (*loopCount == 0 || repeatForever)) passesLeft = -1;
                    loopPoint = FrameIndex;
                }
            }
            // The last graphic control extension in the list decides the disposal;
            // DisposeLeaveInPlace applies when there is none.
            CurrentDisposal = DisposeLeaveInPlace;
            TGIFExtensionList& extensions = *frame.FrameExtensions;
            for (int k = 0; k < extensions.Count(); ++k)
                if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(extensions.Extension(k)))
                    CurrentDisposal = control->Disposal();

            // The paint runs on the main thread, composed when the constructor made a backup
            // bitmap.
            OnMainThread([this] { FBackupBitmap ? ComposedPaint() : SimplePaint(); });
            PreviousDisposal = CurrentDisposal;
            if (!Running()) break;

            // Units to wait before the next frame. A delay of 1 becomes FrameDelayMin (3 units,
            // about 36 ms); the cap of FrameDelayMax applies only without a thread.
            wait = FrameDelayDefault;
            if (frame.ControlExtension && frame.ControlExtension->Delay() > 0) {
                wait = std::max<std::int32_t>(frame.ControlExtension->Delay(), FrameDelayMin);
                if (!Threaded()) wait = std::min(wait, FrameDelayMax);
            }

            // The index advances only if OnAfterFrame left it unchanged, so a handler can jump to
            // any frame.
            const std::int32_t shown = FrameIndex;
            Fire(OnAfterFrame);
            if (!Running()) break;
            if (FrameIndex == shown) ++FrameIndex;
            // Without gpAnimation, only the first frame is painted.
            if (!animation) break;
        }
        if (passesLeft > 0) --passesLeft;
        // A single pass unless both gpAnimation and gpRepeat are set.
        if (!(animation && repeat)) break;
    }
    FrameIndex = -1;
    Fire(OnPlayEnd);
}

void TGIFPainter::WaitBeforeFrame(TGIFSubImage& frame, std::int32_t& wait, std::uint32_t& waitStart,
                                  std::int32_t& previousWait)
{
    // A wait of 0 or less only yields; this happens for a threaded painter's first frame.
    if (wait <= 0) {
        Sleep(0);
        return;
    }
    // Built now, while there is time, so that painting it later only copies.
    frame.RenderedBitmap();
    const std::uint32_t now = timeGetTime();
    std::int32_t ms;
    if (FSpeed > 0) {
        // Unsigned differences stay right when the millisecond clock wraps.
        const std::int64_t beyond = std::int64_t{static_cast<std::uint32_t>(now - waitStart)} - previousWait;
        // beyond is how much longer than planned the last frame took, and half of it is taken off
        // this wait. Example: wait 10 units, previous plan 120 ms, 150 ms elapsed: beyond is 30,
        // 120 − 15 = 105, and at speed 50 MulDiv gives 210 ms.
        ms = MulDiv(Clamp32(std::int64_t{wait} * FrameDelayUnitMs - beyond / 2), 100, FSpeed);
        previousWait = ms;
    } else {
        // At speed 0 or below, a threaded painter waits until woken (ms of -1 becomes INFINITE).
        // One that is not threaded waits FrameDelayMax units, 12,000 ms.
        ms = Threaded() ? -1 : FrameDelayMax * FrameDelayUnitMs;
    }
    waitStart = now;
    if (Threaded()) {
        // A wait that ends by the event rather than by timeout restarts the timing, so the next
        // frame is not shortened.
        if ((ms > 0 || FSpeed == 0) && FWakeEvent) {
            if (FWakeEvent->WaitFor(ms < 0 ? INFINITE : static_cast<std::uint32_t>(ms)) != wrTimeout) {
                previousWait = 0;
                waitStart = timeGetTime();
            }
        }
        return;
    }
    // Without a thread, the painter waits in place and keeps the message loop running.
    PumpWhileWaiting(ms);
}

void TGIFPainter::PumpWhileWaiting(std::int32_t wait)
{
    // Sleeps in slices of at most 100 ms, at least 1 ms in all. Elapsed time comes from unsigned
    // clock differences, and messages are pumped after each slice.
    std::int64_t left = std::max<std::int32_t>(wait, 1);
    std::uint32_t t = timeGetTime();
    while (left > 0 && !Terminated()) {
        Sleep(static_cast<std::uint32_t>(std::min<std::int64_t>(left, 100)));
        const std::uint32_t now = timeGetTime();
        left -= static_cast<std::uint32_t>(now - t);
        t = now;
        // A quit request ends the painter; it stands for the host's own loop.
        if (!Terminated() && !PumpMessages()) Terminate();
    }
}

// ---- Events and paints ------------------------------------------------------------------------------------

void TGIFPainter::OnMainThread(const std::function<void()>& call)
{
    if (!Running()) return;
    // The running check is repeated on the main thread. FCallRunning stays true for the call, and
    // Done's destructor clears it even when call throws.
    auto guarded = [this, &call] {
        if (!Running()) return;
        FCallRunning = true;
        struct Done {
            bool& Running;
            ~Done() { Running = false; }
        } done{FCallRunning};
        call();
    };
    if (Threaded()) ::Synchronize(guarded);
    else guarded();
}

void TGIFPainter::Fire(const TNotifyEvent& event)
{
    if (!event) return;
    // The event is kept in a member so the lambda captures only this. It is cleared afterwards,
    // and also before an exception is rethrown.
    FPendingEvent = event;
    try {
        OnMainThread([this] { FPendingEvent(this); });
    } catch (...) {
        FPendingEvent = nullptr;
        throw;
    }
    FPendingEvent = nullptr;
}

void TGIFPainter::SimplePaint()
{
    // Draws the frame straight into the target rectangle; disposal is ignored.
    TGIFSubImage& frame = *FImage->Frames->Frame(FrameIndex);
    frame.DrawFrame(*FCanvas, FRect, HasPaintOption(FOptions, gpTransparency), HasPaintOption(FOptions, gpTiled));
    HasPainted = true;
}

void TGIFPainter::ComposedPaint()
{
    // Only a display canvas (the image control's) counts as a live target.
    if (FWatchedCanvas && !FWatchedCanvas->IsDisplay()) {
        // Stops the run when the watched canvas is not a display canvas.
        Terminate();
        return;
    }
    TGIFSubImage& frame = *FImage->Frames->Frame(FrameIndex);
    // With gpClearOnRepeat, frame 0's area in the backup is restored before it is drawn on each
    // pass.
    const bool clearFirst = HasPaintOption(FOptions, gpClearOnRepeat) && FrameIndex == 0;
    TCanvas* target = nullptr;
    TRect targetRect;
    bool present = false, restoreAfter = false, copyFirst = false;
    const TRect whole = Rect(0, 0, FBackupBitmap->Width(), FBackupBitmap->Height());
    // Leave-in-place draws into the backup and presents it. Restore-background does the same, then
    // restores the frame's area in the backup afterwards. Restore-previous after a leave-in-place
    // frame draws straight onto the target and leaves the backup alone. After other disposals,
    // restore-previous draws on a copy of the backup in the frame bitmap.
    switch (CurrentDisposal) {
    case DisposeUnspecified:
    case DisposeLeaveInPlace:
        target = &FBackupBitmap->Canvas();
        targetRect = whole;
        present = true;
        break;
    case DisposeRestoreBackground:
        target = &FBackupBitmap->Canvas();
        targetRect = whole;
        present = restoreAfter = true;
        break;
    case DisposeRestorePrevious:
        if (PreviousDisposal == DisposeUnspecified || PreviousDisposal == DisposeLeaveInPlace) {
            // Drawn onto the target only; the backup keeps the state before this frame.
            target = FCanvas;
            targetRect = FRect;
        } else if (PreviousDisposal <= DisposeRestorePrevious) {
            target = &FFrameBitmap->Canvas();
            targetRect = whole;
            present = copyFirst = true;
        }
        break;
    default: break;  // undefined disposal methods leave the frame unpainted
    }

    // The target's palette is swapped for the frame's and put back after drawing.
    HPALETTE former = nullptr;
    if (target) {
        former = target->Palette();
        target->SetPalette(PaletteToSelect(frame));
    }
    if (clearFirst) RestoreFrameArea(frame);
    if (copyFirst) FFrameBitmap->Canvas().CopyRect(whole, FBackupBitmap->Canvas(), whole);
    if (target) frame.DrawFrame(*target, targetRect, HasPaintOption(FOptions, gpTransparency), HasPaintOption(FOptions, gpTiled));
    if (present) {
        // Presenting copies the composed bitmap onto the target rectangle.
        FCanvas->CopyMode = cmSrcCopy;
        FCanvas->CopyRect(FRect, *target, targetRect);
    }
    if (target) target->SetPalette(former);
    // Restored only after presenting, so the shown frame stays on screen while the backup is ready
    // for the next frame.
    if (restoreAfter) RestoreFrameArea(frame);
    HasPainted = true;
}

void TGIFPainter::RestoreFrameArea(TGIFSubImage& frame)
{
    // The backup holds the painter's rectangle from its own origin: the frame's area is found
    // there, whatever the target rectangle's offset.
    TCanvas& backup = FBackupBitmap->Canvas();
    const TRect whole = Rect(0, 0, FBackupBitmap->Width(), FBackupBitmap->Height());
    const bool tiled = HasPaintOption(FOptions, gpTiled);
    // With transparency and a backdrop copy, the frame's area (or each of its tiles) is copied
    // back from the backdrop.
    if (HasPaintOption(FOptions, gpTransparency) && FBackdropBitmap) {
        TCanvas& backdrop = FBackdropBitmap->Canvas();
        backup.CopyMode = cmSrcCopy;
        if (tiled) {
            for (const TRect& tile : frame.TileGrid(whole)) backup.CopyRect(tile, backdrop, tile);
        } else {
            const TRect area = frame.ScaleFrameRect(whole);
            backup.CopyRect(area, backdrop, area);
        }
        return;
    }
    // Otherwise the area is filled with the backdrop colour. It is filled per tile only when tiled
    // and the frame differs from the screen in both width and height; otherwise the scaled frame
    // rectangle is filled.
    backup.Brush.Style = bsSolid;
    backup.Brush.Color = FBackdropColor;
    if (tiled && frame.Width() != FImage->GetWidth() && frame.Height() != FImage->GetHeight()) {
        for (const TRect& tile : frame.TileGrid(whole)) backup.FillRect(tile);
        return;
    }
    backup.FillRect(frame.ScaleFrameRect(whole));
}
