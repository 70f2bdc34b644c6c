#include <QImage>
#include <QMetaObject>
#include <QPainter>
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
    explicit ImageWidget(TImage& owner) : FOwner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TImage& FOwner;
};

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

int TImage::ClientWidth() const { return Widget()->width(); }
int TImage::ClientHeight() const { return Widget()->height(); }

TColor TImage::BackgroundColor() const { return FromQColor(Widget()->palette().color(QPalette::Window)); }

TRect TImage::DestRect() const
{
    return ImageDestRect(FPicture->Width(), FPicture->Height(), ClientWidth(), ClientHeight(), FCenter,
                         FProportional, FStretch);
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
    if (IsMainThread()) {
        widget->update();
    } else {
        QMetaObject::invokeMethod(widget, [widget] { widget->update(); }, Qt::QueuedConnection);
    }
}
