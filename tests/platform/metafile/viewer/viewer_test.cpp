// Metafiles opened in the viewer through its Load command: the registry's graphic shows
// the picture, centred in the image control.

#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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
