// Drawing a GIF image and controlling its painters.
//
// Locking: the painter list's lock is the only lock, and only the main thread takes it. A
// painter thread never does, so the main thread may hold it while it runs the painters'
// synchronised calls and waits for them.

#include "gif/graphic/gif_image.h"
#include "gif/graphic/gif_painter.h"

namespace {

using PainterListLock = TThreadList<TGIFPainter*>::Locked;

// One turn of waiting for painter threads: runs what they queued for the main thread (their
// paints, events and termination handlers), then yields.
void LetPaintersEnd()
{
    if (IsMainThread())
        while (CheckSynchronize(0)) {
        }
    Sleep(0);
}

}  // namespace

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect)
{
    if (FDrawing || Frames->Count() == 0) return;
    FDrawing = true;
    struct Release {
        bool& Guard;
        ~Release() { Guard = false; }
    } release{FDrawing};

    if (Frames->Count() == 1 || !HasPaintOption(PaintOptions, gpAnimation)) {
        const int index = StillFrame >= 0 && StillFrame < Frames->Count() ? StillFrame : 0;
        Frames->Frame(index)->DrawFrame(canvas, rect, HasPaintOption(PaintOptions, gpTransparency), HasPaintOption(PaintOptions, gpTiled));
        return;
    }

    const bool direct = HasPaintOption(PaintOptions, gpPaintDirect);
    if (FScreenBitmap && !direct) {
        PaintBitmapTiled(canvas, rect, *FScreenBitmap);
        return;
    }

    PainterListLock lock(PainterList);
    if (CanvasPainter && CanvasPainter->Canvas() == &canvas && CanvasPainter->PaintRect() == rect) return;
    StopCanvasPainter();

    TCanvas* target = &canvas;
    TRect targetRect = rect;
    if (!direct) {
        // What lies under the image becomes the animation's backdrop. A rectangle that reaches
        // beyond the canvas (a zoomed view) has the canvas's brush under its unseen parts.
        TBitmap& screen = EnsureScreenBitmap();
        target = &screen.Canvas();
        targetRect = Rect(0, 0, screen.Width(), screen.Height());
        target->CopyMode = cmSrcCopy;
        TBitmap& surface = canvas.Surface();
        if (rect.Left < 0 || rect.Top < 0 || rect.Right > surface.Width() || rect.Bottom > surface.Height()) {
            target->Brush = canvas.Brush;
            target->FillRect(targetRect);
        }
        target->CopyRect(targetRect, canvas, rect);
    }
    StartPainter(&CanvasPainter, *target, PaintOptions, targetRect);
    if (CanvasPainter) {
        CanvasPainter->StartPainting();
        if (!direct) {
            while (CanvasPainter && !CanvasPainter->Terminated() && !CanvasPainter->HasPainted)
                if (!CheckSynchronize(0)) Sleep(0);
        }
    }
    if (!direct)
        if (TBitmap* screen = ScreenBitmap()) PaintBitmapTiled(canvas, rect, *screen);
}

TGIFPainter* TGIFImage::StartPainter(TGIFPainter** slot, TCanvas& canvas, TGIFPaintOptions options, const TRect& rect)
{
    if (GetEmpty() || rect.IsEmpty()) {
        if (slot) *slot = nullptr;
        return nullptr;
    }
    TGIFPainter* painter = TGIFPainter::Create(this, options, rect, canvas, slot);
    {
        PainterListLock lock(PainterList);
        lock.Items().push_back(painter);
    }
    painter->OnPlayStart = OnPlayStart;
    painter->OnBeforeFrame = OnBeforeFrame;
    painter->OnAfterFrame = OnAfterFrame;
    painter->OnRepeat = OnRepeat;
    painter->OnPlayEnd = OnPlayEnd;
    if (HasPaintOption(options, gpOnThread)) {
        painter->Priority = PainterPriority;
        return painter;
    }
    painter->RunAndRelease();
    if (slot) *slot = nullptr;
    return nullptr;
}

void TGIFImage::StopCanvasPainter()
{
    for (;;) {
        {
            PainterListLock lock(PainterList);
            if (!CanvasPainter) break;
            TGIFPainter* painter = CanvasPainter;
            painter->StopPainting();
            // One that is not threaded runs further up this thread's stack and ends when
            // control returns to it.
            if (!painter->Threaded()) break;
            // Stopped from inside one of its own calls: its thread waits for this very call.
            if (painter->CallRunning()) {
                painter->ReleaseFromImage();
                std::erase(lock.Items(), painter);
                break;
            }
        }
        LetPaintersEnd();
    }
    DropScreenBitmap();
}

void TGIFImage::StopAllPainters()
{
    try {
        EndAllPainters();
    } catch (...) {
        DropScreenBitmap();
        throw;
    }
    DropScreenBitmap();
}

void TGIFImage::EndAllPainters()
{
    for (;;) {
        bool threadedLeft = false;
        {
            PainterListLock lock(PainterList);
            std::vector<TGIFPainter*>& painters = lock.Items();
            for (TGIFPainter* painter : painters) {
                painter->StopPainting();
                // Stopped from inside one of its own calls: its thread waits for this call.
                if (painter->Threaded() && painter->CallRunning()) painter->ReleaseFromImage();
            }
            std::erase_if(painters, [](TGIFPainter* p) { return p->Threaded() && p->CallRunning(); });
            for (TGIFPainter* painter : painters) threadedLeft = threadedLeft || painter->Threaded();
        }
        if (!threadedLeft) break;
        LetPaintersEnd();
    }
}
