/*
 * Renders an SVG picture with Qt's SVG module into a tightly packed 32-bit buffer that covers only
 * a sub-area of the full width x height rendering. Render checks the area and gets a parsed
 * renderer from Parsed. It then paints into a premultiplied ARGB image shifted by the area's
 * corner and copies the rows out. The renderer keeps the last document text and its parser across
 * calls, so repeated paints of one document parse it once. The free functions create a renderer
 * and hand it to, or clear it from, SetMetafileRenderer.
 */
#include "metafile_renderer.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

#include <cstring>
#include <string>

#include "platform/system/sysutils.h"

namespace {

class QtMetafileRenderer : public MetafileRenderer {
public:
    std::vector<std::uint8_t> Render(const SvgPicture& picture, int width, int height, const TRect& area) override
    {
        // The area must lie inside the whole picture: area (10,10)-(60,40) of a 100 x 50 picture
        // yields a 50 x 30 buffer.
        if (width <= 0 || height <= 0 || area.IsEmpty() || area.Left < 0 || area.Top < 0 || area.Right > width ||
            area.Bottom > height)
            return {};
        // Width x height x 4 bytes, worked out before any parsing.
        const std::uint64_t bytes = BudgetedSize({static_cast<std::uint64_t>(area.Width()),
                                                  static_cast<std::uint64_t>(area.Height()), 4});
        QSvgRenderer* renderer = Parsed(picture);
        if (!renderer) return {};

        QImage image(area.Width(), area.Height(), QImage::Format_ARGB32_Premultiplied);
        // A null QImage means Qt could not allocate it.
        if (image.isNull()) return {};
        // Parts the SVG leaves undrawn keep alpha 0.
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The whole picture spans width x height; the image holds only the area.
            renderer->render(&painter, QRectF(-area.Left, -area.Top, width, height));
        }
        // Premultiplied ARGB32 is B, G, R, A in memory on little-endian machines.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes));
        // Only width x 4 bytes of each scan line are copied, so the result's rows follow each
        // other with no gap.
        const std::size_t row = static_cast<std::size_t>(area.Width()) * 4;
        for (int y = 0; y < area.Height(); ++y)
            std::memcpy(pixels.data() + row * static_cast<std::size_t>(y), image.constScanLine(y), row);
        return pixels;
    }

private:
    // A picture is drawn at every paint; its document is parsed once.
    QSvgRenderer* Parsed(const SvgPicture& picture)
    {
        // A changed document drops the old parser first, so a parse that fails leaves none cached.
        if (!FRenderer || FDocument != picture.Document) {
            FRenderer.reset();
            FDocument = picture.Document;
            auto renderer = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(FDocument));
            // FDocument already holds the new text but FRenderer is null, so the next call parses
            // it again.
            if (!renderer->isValid()) return nullptr;
            // Kept so that a picture without its own view box restores the document's after an
            // earlier override.
            FOwnViewBox = renderer->viewBoxF();
            FRenderer = std::move(renderer);
        }
        // Both sizes must be positive for the picture's view box to apply.
        if (picture.ViewWidth > 0 && picture.ViewHeight > 0)
            FRenderer->setViewBox(QRectF(picture.ViewX, picture.ViewY, picture.ViewWidth, picture.ViewHeight));
        else
            FRenderer->setViewBox(FOwnViewBox);
        return FRenderer.get();
    }

    // The last document text, compared in full with each picture's document.
    std::string FDocument;
    std::unique_ptr<QSvgRenderer> FRenderer;
    QRectF FOwnViewBox;
};

}  // namespace

std::shared_ptr<MetafileRenderer> MakeQtMetafileRenderer() { return std::make_shared<QtMetafileRenderer>(); }

// Installs a fresh renderer.
void InstallMetafileRenderer() { SetMetafileRenderer(MakeQtMetafileRenderer()); }

void RemoveMetafileRenderer() { SetMetafileRenderer(nullptr); }
