// Metafiles opened in the viewer through its Load command: the registry's graphic shows
// the picture, centred in the image control.

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "../metafile_fixtures.h"
#include "app/pgMainForm.h"
#include "platform/metafile/metafile.h"
#include "platform/qt/controls.h"
#include "platform/dialogs/scripted_dialogs.h"

namespace {

class MetafileViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        form = MakeForm<TMainForm>();
        form->Show();
    }

    void Open(const std::string& file)
    {
        dialogs.ChooseFile(file);
        QTest::mouseClick(form->tbLoad->Widget(), Qt::LeftButton);
    }

    // The colour the image control shows at picture point (x, y) of a picture that fits.
    QColor ShownAt(int x, int y) const
    {
        QWidget* widget = form->Image1->Widget();
        const QImage shot = widget->grab().toImage();
        const int left = (form->Image1->ClientWidth() - fixture::Width) / 2;
        const int top = (form->Image1->ClientHeight() - fixture::Height) / 2;
        return shot.pixelColor(left + x, top + y);
    }

    TScriptedDialogs dialogs;
    ScopedDialogService installed{dialogs};
    FormPtr<TMainForm> form;
};

bool IsRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }

}  // namespace

TEST_F(MetafileViewerTest, LoadShowsWmfAndEmfFilesThroughTheRegistry)
{
    struct Case {
        std::string Name;
        std::vector<std::uint8_t> Bytes;
    } cases[] = {
        {"shapes.emf", fixture::MakeEmf()},
        {"shapes.wmf", fixture::MakeWmf(fixture::WmfHeaderKind::Placeable)},
        {"plain.WMF", fixture::MakeWmf(fixture::WmfHeaderKind::Plain)},
    };
    for (const Case& c : cases) {
        Open(fixture::WriteTempFile(c.Name, c.Bytes));
        auto* metafile = dynamic_cast<TMetafile*>(form->Image1->Picture().Graphic());
        ASSERT_NE(metafile, nullptr) << c.Name;
        EXPECT_EQ(metafile->Width(), fixture::Width);
        EXPECT_EQ(metafile->Height(), fixture::Height);
        EXPECT_EQ(form->Label1->Caption(), "Страница (всего 1): ");
        EXPECT_FALSE(form->cbPages->Enabled());
        EXPECT_TRUE(IsRed(ShownAt((fixture::RectLeft + fixture::RectRight) / 2,
                                  (fixture::RectTop + fixture::RectBottom) / 2)))
            << c.Name;
        // Where the picture draws nothing, the control's own background shows.
        EXPECT_FALSE(IsRed(ShownAt(fixture::RectLeft - 4, fixture::RectTop - 4))) << c.Name;
    }
    EXPECT_TRUE(dialogs.Messages.empty());
}

TEST_F(MetafileViewerTest, ADamagedMetafileEndsInTheLoadMessage)
{
    std::vector<std::uint8_t> bytes = fixture::MakeEmf();
    bytes.resize(bytes.size() - 30);
    const std::string file = fixture::WriteTempFile("damaged.emf", bytes);
    Open(file);
    EXPECT_EQ(form->Image1->Picture().Graphic(), nullptr);
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0].Text, "Не смог загрузить файл " + file + ".");
}

namespace {

// The metafile drawn whole into a bitmap of its own over the colour, at width x height.
std::unique_ptr<TBitmap> Rendered(TMetafile& metafile, int width, int height, TColor background)
{
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = background;
    bitmap->Canvas().FillRect(Rect(0, 0, width, height));
    metafile.Draw(bitmap->Canvas(), Rect(0, 0, width, height));
    return bitmap;
}

int Difference(TColor a, TColor b)
{
    return std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                     std::abs(GetBValue(a) - GetBValue(b))});
}

}  // namespace

// Zoomed, a metafile is drawn again at the new scale (its text and edges crisp, not a bitmap
// of the fitted picture stretched), and only the part in view, at its place.
TEST_F(MetafileViewerTest, AZoomedMetafileIsDrawnAgainAtTheNewScale)
{
    Open(fixture::WriteTempFile("shapes.emf", fixture::MakeEmf()));
    auto* metafile = dynamic_cast<TMetafile*>(form->Image1->Picture().Graphic());
    ASSERT_NE(metafile, nullptr);
    constexpr int Scale = 6, W = fixture::Width * Scale, H = fixture::Height * Scale;
    TImage& view = *form->Image1;
    view.SetZoom(TZoom{Scale, 1});
    ASSERT_GT(view.ScrollRange().Y, 40) << "the test needs the picture taller than the view";
    view.SetScrollPosition(TPoint{0, 40});
    view.PaintBuffer();
    const TRect dest = view.DestRect();
    ASSERT_EQ(dest.Width(), W);
    ASSERT_EQ(dest.Top, -40);

    const TColor background = view.BackgroundColor();
    const std::unique_ptr<TBitmap> crisp = Rendered(*metafile, W, H, background);
    // The fitted size's rendering enlarged: what a stretched bitmap would show.
    const std::unique_ptr<TBitmap> small = Rendered(*metafile, fixture::Width, fixture::Height, background);
    TBitmap stretched;
    stretched.SetPixelFormat(pf32bit);
    stretched.SetSize(W, H);
    small->Draw(stretched.Canvas(), Rect(0, 0, W, H));

    TBitmap& buffer = view.BackBuffer();
    int largest = 0, unlikeStretched = 0;
    for (int y = 0; y < buffer.Height(); ++y)
        for (int x = 0; x < buffer.Width(); ++x) {
            const int px = x - dest.Left, py = y - dest.Top;
            if (px < 0 || px >= W || py < 0 || py >= H) {
                ASSERT_EQ(buffer.PixelColor(x, y), background) << x << ", " << y;
                continue;
            }
            largest = std::max(largest, Difference(buffer.PixelColor(x, y), crisp->PixelColor(px, py)));
            if (Difference(buffer.PixelColor(x, y), stretched.PixelColor(px, py)) > 64) ++unlikeStretched;
        }
    EXPECT_LE(largest, 2) << "the view shows the picture drawn at the new scale";
    EXPECT_GT(unlikeStretched, 100) << "the test's picture must tell a stretched bitmap apart";
    EXPECT_TRUE(dialogs.Messages.empty());
}
