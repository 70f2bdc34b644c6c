#include <QApplication>
#include <QImage>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstdint>

#include "application.h"
#include "controls.h"
#include "platform/system/threads.h"
#include "qthost_p.h"

TRect ImageDestRect(int w, int h, int cw, int ch, bool center, bool proportional, bool stretch)
{
    cw = std::max(cw, 0);
    ch = std::max(ch, 0);
    if (proportional && w > 0 && h > 0 && (stretch || w > cw || h > ch)) {
        // Scale to the area with the aspect w / h kept. The quotients are exact integer
        // divisions: cw / (w / h) truncated is cw * h / w.
        const std::int64_t W = w, H = h, CW = cw, CH = ch;
        std::int64_t nw, nh;
        if (W > H) {
            nw = CW;
            nh = CW * H / W;
            if (nh > CH) {
                nh = CH;
                nw = CH * W / H;
            }
        } else {
            nh = CH;
            nw = CH * W / H;
            if (nw > CW) {
                nw = CW;
                nh = CW * H / W;
            }
        }
        w = static_cast<int>(nw);
        h = static_cast<int>(nh);
    } else if (stretch) {
        w = cw;
        h = ch;
    }
    TRect result = Rect(0, 0, w, h);
    if (center) {
        const int dx = (cw - w) / 2, dy = (ch - h) / 2;
        result = Rect(dx, dy, dx + w, dy + h);
    }
    return result;
}

class ImageWidget : public QWidget {
public:
    explicit ImageWidget(TImage& owner);

    int BarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }
    // Shows the bars along the right and the bottom edge that a zoomed picture larger than
    // the area needs.
    void PlaceBars(TScrollBars bars);
    void ShowScroll(TPoint position, TPoint range, int pageWidth, int pageHeight);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool Pannable() const;
    void SetBar(QScrollBar& bar, int value, int range, int page);

    TImage& FOwner;
    QScrollBar* FHorizontal;
    QScrollBar* FVertical;
    // A drag with the left button: where it started and the scroll position then.
    bool FDragging = false;
    QPoint FDragStart;
    TPoint FDragScroll;
    // Wheel turns not yet a whole notch (fine-grained wheels and touch pads).
    int FZoomTurn = 0;
};

ImageWidget::ImageWidget(TImage& owner)
    : FOwner(owner),
      FHorizontal(MakeParented<QScrollBar>(Qt::Horizontal, this)),
      FVertical(MakeParented<QScrollBar>(Qt::Vertical, this))
{
    for (QScrollBar* bar : {FHorizontal, FVertical}) {
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setSingleStep(20);
    }
    QObject::connect(FHorizontal, &QScrollBar::valueChanged, this, [this](int value) {
        FOwner.SetScrollPosition(TPoint{value, FOwner.ScrollPosition().Y});
    });
    QObject::connect(FVertical, &QScrollBar::valueChanged, this, [this](int value) {
        FOwner.SetScrollPosition(TPoint{FOwner.ScrollPosition().X, value});
    });
}

void ImageWidget::PlaceBars(TScrollBars bars)
{
    const int extent = BarExtent();
    const int right = width() - (bars.Vertical ? extent : 0);
    const int bottom = height() - (bars.Horizontal ? extent : 0);
    if (bars.Horizontal) FHorizontal->setGeometry(0, bottom, std::max(right, 0), extent);
    if (bars.Vertical) FVertical->setGeometry(right, 0, extent, std::max(bottom, 0));
    FHorizontal->setVisible(bars.Horizontal);
    FVertical->setVisible(bars.Vertical);
}

void ImageWidget::SetBar(QScrollBar& bar, int value, int range, int page)
{
    const QSignalBlocker quiet(bar);
    bar.setRange(0, range);
    bar.setPageStep(std::max(page, 1));
    bar.setValue(value);
}

void ImageWidget::ShowScroll(TPoint position, TPoint range, int pageWidth, int pageHeight)
{
    SetBar(*FHorizontal, position.X, range.X, pageWidth);
    SetBar(*FVertical, position.Y, range.Y, pageHeight);
    if (FDragging) return;
    if (range.X > 0 || range.Y > 0)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

bool ImageWidget::Pannable() const
{
    const TPoint range = FOwner.ScrollRange();
    return range.X > 0 || range.Y > 0;
}

void ImageWidget::resizeEvent(QResizeEvent*) { FOwner.LayOutView(); }

// Input that arrives while a blocking call keeps the window painted is not the program's to
// take, as for the other controls.
void ImageWidget::mousePressEvent(QMouseEvent* event)
{
    if (HostWaiting() || event->button() != Qt::LeftButton || !Pannable()) {
        event->ignore();
        return;
    }
    FDragging = true;
    FDragStart = event->position().toPoint();
    FDragScroll = FOwner.ScrollPosition();
    setCursor(Qt::ClosedHandCursor);
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!FDragging || HostWaiting()) {
        event->ignore();
        return;
    }
    // A release that went elsewhere (a dialog opened meanwhile) ends the drag.
    if (!(event->buttons() & Qt::LeftButton)) {
        FDragging = false;
        FOwner.LayOutView();
        return;
    }
    // The picture follows the mouse: a drag to the left shows what lies further right.
    const QPoint moved = event->position().toPoint() - FDragStart;
    FOwner.SetScrollPosition(TPoint{FDragScroll.X - moved.x(), FDragScroll.Y - moved.y()});
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!FDragging || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    FDragging = false;
    FOwner.LayOutView();
}

void ImageWidget::wheelEvent(QWheelEvent* event)
{
    if (HostWaiting() || FOwner.Picture().Graphic() == nullptr) {
        event->ignore();
        return;
    }
    const QPoint turn = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // One step of zoom a notch (120 eighths of a degree), about the pixel under the cursor.
        FZoomTurn += turn.y() != 0 ? turn.y() : turn.x();
        const QPoint at = event->position().toPoint();
        for (; FZoomTurn >= 120; FZoomTurn -= 120) FOwner.ZoomIn(TPoint{at.x(), at.y()});
        for (; FZoomTurn <= -120; FZoomTurn += 120) FOwner.ZoomOut(TPoint{at.x(), at.y()});
        return;
    }
    if (!Pannable()) {
        event->ignore();
        return;
    }
    // A notch scrolls as many steps as the desktop's wheel setting says; Shift turns the
    // wheel's rolling sideways.
    const int perNotch = std::max(QApplication::wheelScrollLines(), 1) * FVertical->singleStep();
    int across = turn.x(), down = turn.y();
    if (event->modifiers() & Qt::ShiftModifier) {
        if (across == 0) across = down;
        down = 0;
    }
    const TPoint at = FOwner.ScrollPosition();
    FOwner.SetScrollPosition(TPoint{at.X - across * perNotch / 120, at.Y - down * perNotch / 120});
}

struct ImagePainter {
    static bool BufferCurrent(TImage& image)
    {
        return image.FBufferCurrent && image.FBuffer->Width() == image.ClientWidth() &&
               image.FBuffer->Height() == image.ClientHeight();
    }
    // Shows an error of Draw once, after the paint (a modal box inside a paint would paint
    // again and again).
    static void ReportLater(TImage& image, QWidget* widget, std::exception_ptr error)
    {
        if (image.FDrawFailed) return;
        image.FDrawFailed = true;
        QMetaObject::invokeMethod(
            widget,
            [error] {
                RunOutsideWait([error] {
                    try {
                        std::rethrow_exception(error);
                    } catch (...) {
                        ShowCurrentException();
                    }
                });
            },
            Qt::QueuedConnection);
    }
};

void ImageWidget::paintEvent(QPaintEvent*)
{
    // A buffer that something drew into since the last paint (a painter that paints straight
    // onto the control's canvas) is shown as it is; otherwise the picture is drawn afresh.
    try {
        if (!ImagePainter::BufferCurrent(FOwner)) FOwner.PaintBuffer();
    } catch (...) {
        ImagePainter::ReportLater(FOwner, this, std::current_exception());
    }
    TBitmap& pixels = FOwner.BackBuffer();
    const int bw = pixels.Width(), bh = pixels.Height();
    if (bw <= 0 || bh <= 0 || pixels.BitsPerPixel() != 32) return;

    QPainter painter(this);
    // The corner between two scroll bars.
    if (bw < width() && bh < height())
        painter.fillRect(bw, bh, width() - bw, height() - bh, palette().color(QPalette::Window));
    const auto stride = static_cast<qsizetype>(pixels.RowStride());
    const std::uint8_t* first = pixels.ScanLine(0);
    if (bh == 1 || pixels.ScanLine(1) == first + stride) {
        // The rows lie top-down in one block: show them in place (BGRX is Qt's RGB32).
        QImage view(first, bw, bh, stride, QImage::Format_RGB32);
        painter.drawImage(0, 0, view);
        return;
    }
    QImage copy(bw, bh, QImage::Format_RGB32);
    for (int y = 0; y < bh; ++y)
        std::copy_n(pixels.ScanLine(y), static_cast<std::size_t>(bw) * 4, copy.scanLine(y));
    painter.drawImage(0, 0, copy);
}

TImage::TImage()
    : TControl(MakeParented<ImageWidget>(*this)),
      FPicture(std::make_unique<TPicture>()),
      FBuffer(std::make_unique<TBitmap>()),
      FCanvas(std::make_unique<TDisplayCanvas>(*FBuffer))
{
    FBuffer->SetPixelFormat(pf32bit);
    Widget()->setAttribute(Qt::WA_OpaquePaintEvent);
    Widget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    FPicture->OnChange = [this](TObject*) { PictureChanged(); };
    FBuffer->OnChange = [this](TObject*) { BufferChanged(); };
}

TImage::~TImage()
{
    FPicture->OnChange = nullptr;
    // The graphic goes first: a painter of it may still hold the control's canvas.
    FPicture->SetGraphic(nullptr);
    FBuffer->OnChange = nullptr;
}

void TImage::SetCenter(bool value)
{
    FCenter = value;
    FBufferCurrent = false;
    Widget()->update();
}

void TImage::SetProportional(bool value)
{
    FProportional = value;
    FBufferCurrent = false;
    Widget()->update();
}

void TImage::SetStretch(bool value)
{
    FStretch = value;
    FBufferCurrent = false;
    Widget()->update();
}

TScrollBars TImage::Bars() const
{
    if (!FZoom) return TScrollBars{};
    const auto* widget = static_cast<const ImageWidget*>(Widget());
    return ScrollBarsFor(ZoomedLength(FPicture->Width(), *FZoom), ZoomedLength(FPicture->Height(), *FZoom),
                         widget->width(), widget->height(), widget->BarExtent());
}

int TImage::ClientWidth() const
{
    const auto* widget = static_cast<const ImageWidget*>(Widget());
    return std::max(widget->width() - (Bars().Vertical ? widget->BarExtent() : 0), 0);
}

int TImage::ClientHeight() const
{
    const auto* widget = static_cast<const ImageWidget*>(Widget());
    return std::max(widget->height() - (Bars().Horizontal ? widget->BarExtent() : 0), 0);
}

TColor TImage::BackgroundColor() const { return FromQColor(Widget()->palette().color(QPalette::Window)); }

TViewPlacement TImage::Placement() const
{
    return PlaceZoomed(FPicture->Width(), FPicture->Height(), ClientWidth(), ClientHeight(), FZoom.value_or(ActualSize),
                       FScroll);
}

TRect TImage::DestRect() const
{
    if (FZoom) return Placement().Dest;
    return ImageDestRect(FPicture->Width(), FPicture->Height(), ClientWidth(), ClientHeight(), FCenter,
                         FProportional, FStretch);
}

TRect TImage::VisibleSourceRect() const
{
    if (FZoom) return Placement().Source;
    return VisibleSource(DestRect(), FPicture->Width(), FPicture->Height(), ClientWidth(), ClientHeight());
}

TPoint TImage::ScrollPosition() const { return FZoom ? Placement().Scroll : TPoint{}; }

TPoint TImage::ScrollRange() const { return FZoom ? Placement().Range : TPoint{}; }

void TImage::SetScrollPosition(TPoint position)
{
    if (!FZoom) return;
    const TViewPlacement placement = Placement();
    const TPoint clamped{std::clamp(position.X, 0, placement.Range.X), std::clamp(position.Y, 0, placement.Range.Y)};
    // Along an axis without a range the position asked for earlier stays for the next picture.
    if (placement.Range.X > 0) FScroll.X = clamped.X;
    if (placement.Range.Y > 0) FScroll.Y = clamped.Y;
    if (clamped == placement.Scroll) return;
    ViewChanged();
}

void TImage::SetZoom(std::optional<TZoom> zoom, std::optional<TPoint> anchor)
{
    if (zoom && (zoom->Num <= 0 || zoom->Den <= 0)) return;
    if (!zoom) {
        FZoom.reset();
        FScroll = TPoint{};
        ViewChanged();
        return;
    }
    // The anchor in half pixels: a pixel's centre, or the middle of the area, which moves when
    // scroll bars come or go.
    const TRect dest = DestRect();
    const std::int64_t ax = anchor ? 2 * std::int64_t{anchor->X} + 1 : ClientWidth();
    const std::int64_t ay = anchor ? 2 * std::int64_t{anchor->Y} + 1 : ClientHeight();
    FZoom = zoom;
    LayOutView();
    const std::int64_t newX = anchor ? ax : ClientWidth(), newY = anchor ? ay : ClientHeight();
    const std::int64_t sx = AnchoredScroll(ax, dest.Left, dest.Width(), ZoomedLength(FPicture->Width(), *zoom), newX);
    const std::int64_t sy = AnchoredScroll(ay, dest.Top, dest.Height(), ZoomedLength(FPicture->Height(), *zoom), newY);
    FScroll = TPoint{static_cast<int>(std::clamp<std::int64_t>(sx, 0, MaxZoomedLength)),
                     static_cast<int>(std::clamp<std::int64_t>(sy, 0, MaxZoomedLength))};
    FScroll = Placement().Scroll;
    ViewChanged();
}

void TImage::ZoomIn(std::optional<TPoint> anchor) { ZoomByStep(true, anchor); }
void TImage::ZoomOut(std::optional<TPoint> anchor) { ZoomByStep(false, anchor); }

void TImage::ZoomByStep(bool in, std::optional<TPoint> anchor)
{
    const int w = FPicture->Width(), h = FPicture->Height();
    if (w <= 0 || h <= 0) return;
    // The scale shown now, read along the longer side where the fitted view rounds least.
    std::int64_t shown = 0, length = 0;
    if (FZoom) {
        shown = FZoom->Num;
        length = FZoom->Den;
    } else {
        const TRect dest = DestRect();
        shown = w >= h ? dest.Width() : dest.Height();
        length = w >= h ? w : h;
    }
    const TZoom next = in ? ZoomStepAbove(shown, length) : ZoomStepBelow(shown, length);
    // A step the picture would outgrow the largest zoomed length with is not taken.
    const std::int64_t longer = std::max(w, h);
    if (static_cast<__int128>(longer) * next.Num > static_cast<__int128>(MaxZoomedLength) * next.Den) return;
    if (FZoom && *FZoom == next) return;
    SetZoom(next, anchor);
}

void TImage::LayOutView()
{
    auto* widget = static_cast<ImageWidget*>(Widget());
    if (!widget) return;
    widget->PlaceBars(Bars());
    const TViewPlacement placement = Placement();
    if (FZoom)
        widget->ShowScroll(placement.Scroll, placement.Range, ClientWidth(), ClientHeight());
    else
        widget->ShowScroll(TPoint{}, TPoint{}, ClientWidth(), ClientHeight());
}

void TImage::ViewChanged()
{
    LayOutView();
    FBufferCurrent = false;
    Widget()->update();
}

void TImage::PaintBuffer()
{
    const int cw = ClientWidth(), ch = ClientHeight();
    if (cw <= 0 || ch <= 0) return;
    if (FBuffer->Width() != cw || FBuffer->Height() != ch) FBuffer->SetSize(cw, ch);

    FPaintingBuffer = true;
    struct Done {
        TImage& Image;
        ~Done() { Image.FPaintingBuffer = false; }
    } done{*this};
    TCanvas& canvas = *FCanvas;
    canvas.SetPalette(nullptr);
    canvas.CopyMode = cmSrcCopy;
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = BackgroundColor();
    canvas.FillRect(Rect(0, 0, cw, ch));
    if (TGraphic* graphic = FPicture->Graphic()) {
        graphic->Draw(canvas, DestRect());
        graphic->SetPaletteModified(false);  // the new colours are on screen now
    }
    FBufferCurrent = true;
}

void TImage::BufferChanged()
{
    if (FPaintingBuffer) return;
    // Drawn into from outside a paint: show it as it is.
    if (QWidget* widget = Widget(); widget && IsMainThread()) widget->update();
}

void TImage::PictureChanged()
{
    FDrawFailed = false;
    FBufferCurrent = false;
    QWidget* widget = Widget();
    if (!widget) return;
    // A picture of another size may need other scroll bars.
    if (IsMainThread()) {
        LayOutView();
        widget->update();
    } else {
        QMetaObject::invokeMethod(
            widget,
            [this, widget] {
                LayOutView();
                widget->update();
            },
            Qt::QueuedConnection);
    }
}
