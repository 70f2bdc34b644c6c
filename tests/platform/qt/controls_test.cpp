/*
 * Tests for the control wrappers: combo boxes, check boxes, tool bars, labels and forms. The main
 * line they draw is between changes made by the program and choices made by the user. A combo box
 * fires OnChange only for a user's choice and fires it once, while a check box fires OnClick for
 * every real change of its mark, whether made by the program or by a click. An exception from a
 * program change reaches the caller, while one from a click ends in a recorded message. Tests that
 * need focus or a popup show their form and wait until it is exposed.
 */
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "platform/qt/application.h"
#include "platform/qt/controls.h"
#include "platform/dialogs/scripted_dialogs.h"

namespace {

// A combo box on a shown form, so that it can take focus and open its list.
struct ComboFixture : ::testing::Test {
    // Members are initialised in declaration order, so the form exists before the combo is added
    // to it.
    FormPtr<TForm> form = MakeForm<TForm>();
    TComboBox* combo = form->AddControl<TComboBox>();
    int changes = 0;

    void SetUp() override
    {
        combo->SetAlign(alTop);
        // The entries "0" to "3" make each index equal to its text.
        for (const char* page : {"0", "1", "2", "3"}) combo->Items().Add(page);
        combo->OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, combo);
            ++changes;
        };
        form->SetBounds(10, 10, 200, 100);
        form->Show();
        // The popup and keyboard tests need a form that is really on screen; failing here aborts
        // the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        combo->Widget()->setFocus();
    }

    // The static_cast relies on the combo wrapper's widget being a QComboBox.
    QComboBox& Widget() { return *static_cast<QComboBox*>(combo->Widget()); }
};

}  // namespace

using ComboBox = ComboFixture;

TEST_F(ComboBox, AddingEntriesSelectsNothing)
{
    EXPECT_EQ(combo->Items().Count(), 4);
    // Adding entries leaves the selection at -1 with empty text.
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "");
    EXPECT_EQ(combo->Items()[2], "2");
}

TEST_F(ComboBox, ProgramChangesFireNoEvent)
{
    combo->SetItemIndex(2);
    EXPECT_EQ(combo->Text(), "2");
    combo->SetItemIndex(0);
    combo->Items().Add("4");
    // After Clear there is no selection and the text is empty, and no step in this test counts as
    // a change.
    combo->Clear();
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), "");
    EXPECT_EQ(changes, 0);
}

TEST_F(ComboBox, AKeyboardChoiceFiresOnce)
{
    combo->SetItemIndex(0);
    // Down from index 0 moves to 1 and fires exactly one change.
    QTest::keyClick(&Widget(), Qt::Key_Down);
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(combo->Text(), "1");
    EXPECT_EQ(changes, 1);
}

TEST_F(ComboBox, AMouseChoiceFiresOnce)
{
    combo->SetItemIndex(0);
    // The open list ignores a release within a double-click interval of opening.
    const int interval = QApplication::doubleClickInterval();
    // With the interval at zero, the release of the opening click is not swallowed; the interval
    // is restored once the list is visible.
    QApplication::setDoubleClickInterval(0);
    QTest::mouseClick(&Widget(), Qt::LeftButton);
    QAbstractItemView* list = Widget().view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    QCoreApplication::processEvents();
    QApplication::setDoubleClickInterval(interval);
    // Clicks the centre of row 3 inside the list's viewport.
    const QRect third = list->visualRect(list->model()->index(3, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(combo->ItemIndex(), 3);
    EXPECT_EQ(changes, 1);
}

TEST_F(ComboBox, ADetachedHandlerMissesChoicesUntilAttachedAgain)
{
    combo->SetItemIndex(0);
    // While the handler is detached, the first Down moves the index to 1 unseen, and the second,
    // with the handler back, moves it to 2 and counts once.
    TNotifyEvent handler = combo->OnChange;
    combo->OnChange = nullptr;
    QTest::keyClick(&Widget(), Qt::Key_Down);
    EXPECT_EQ(changes, 0);
    combo->OnChange = handler;
    QTest::keyClick(&Widget(), Qt::Key_Down);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo->ItemIndex(), 2);
}

TEST_F(ComboBox, ADisabledListTakesNoChoice)
{
    combo->SetItemIndex(0);
    // A disabled combo ignores both keys and mouse, keeping index 0.
    combo->SetEnabled(false);
    QTest::keyClick(&Widget(), Qt::Key_Down);
    QTest::mouseClick(&Widget(), Qt::LeftButton);
    EXPECT_FALSE(combo->Enabled());
    EXPECT_EQ(combo->ItemIndex(), 0);
    EXPECT_EQ(changes, 0);
}

namespace {

struct CheckFixture : ::testing::Test {
    TScriptedDialogs dialogs;
    ScopedDialogService installed{dialogs};
    TCheckBox box;
    std::vector<bool> seen;  // the check mark each time the handler ran

    QCheckBox& Widget() { return *static_cast<QCheckBox*>(box.Widget()); }
    void Click()
    {
        Widget().resize(120, 20);
        // The point (6, 10) lies near the left edge of the 120 x 20 widget, where the check mark
        // sits.
        QTest::mouseClick(&Widget(), Qt::LeftButton, {}, QPoint(6, 10));
    }
};

}  // namespace

using CheckBox = CheckFixture;

TEST_F(CheckBox, FiresForEveryProgramChangeOfTheMarkOnly)
{
    box.OnClick = [this](TObject*) { seen.push_back(box.Checked()); };
    box.SetChecked(true);
    // Setting the mark to its current value is no change and fires nothing.
    box.SetChecked(true);
    box.SetChecked(false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(CheckBox, FiresForClicksAfterTheMarkChanged)
{
    box.OnClick = [this](TObject*) { seen.push_back(box.Checked()); };
    Click();
    Click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // A click on the disabled box neither toggles it nor calls the handler.
    box.SetEnabled(false);
    Click();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(CheckBox, AHandlerMayUncheckItsOwnBox)
{
    // The viewer unchecks the box from a chain that the box's own handler started.
    box.OnClick = [this](TObject*) {
        seen.push_back(box.Checked());
        // Unchecking from inside the handler runs the handler again, which records false, and
        // leaves both the wrapper and the Qt widget unchecked.
        if (box.Checked()) box.SetChecked(false);
    };
    Click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(box.Checked());
    EXPECT_FALSE(Widget().isChecked());
}

TEST_F(CheckBox, ErrorsOfAProgramChangeReachTheCallerAndOfAClickTheDisplay)
{
    box.OnClick = [](TObject*) { throw EInvalidGraphic("Unknown picture file extension (.)"); };
    // The mark stays set although the handler threw.
    EXPECT_THROW(box.SetChecked(true), EInvalidGraphic);
    EXPECT_TRUE(box.Checked());
    EXPECT_TRUE(dialogs.Messages.empty());
    // This click unchecks the box, and the handler's exception becomes a message; ')' sorts before
    // '.', so no full stop is added.
    Click();
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    EXPECT_EQ(dialogs.Messages[0].Text, "Unknown picture file extension (.)");
}

TEST(ToolBar, AWrappingSeparatorEndsTheFirstRow)
{
    FormPtr<TForm> form = MakeForm<TForm>();
    TToolBar* bar = form->AddControl<TToolBar>();
    TToolButton* load = bar->AddButton("Загрузить");
    bar->AddSeparator(8);
    TLabel* label = bar->AddControl<TLabel>();
    TToolButton* wrap = bar->AddSeparator(8);
    TToolButton* extract = bar->AddButton("Извлечь");
    TCheckBox* check = bar->AddControl<TCheckBox>();
    EXPECT_EQ(bar->RowCount(), 1);

    // Setting the wrap after insertion must still split the rows: the separator stays in row 0 and
    // what follows it moves to row 1.
    wrap->SetWrap(true);  // set after insertion, as a form's stored settings may be
    EXPECT_EQ(bar->RowCount(), 2);
    EXPECT_EQ(bar->RowOf(load), 0);
    EXPECT_EQ(bar->RowOf(label), 0);
    EXPECT_EQ(bar->RowOf(wrap), 0);
    EXPECT_EQ(bar->RowOf(extract), 1);
    EXPECT_EQ(bar->RowOf(check), 1);

    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    // Laid out on screen, the second row sits wholly below the first.
    EXPECT_LT(load->Widget()->geometry().bottom(), extract->Widget()->geometry().top());
    // A button may be wider than ButtonWidth for its caption, but its height is always
    // ButtonHeight.
    EXPECT_GE(load->Width(), bar->ButtonWidth());
    EXPECT_EQ(load->Height(), bar->ButtonHeight());
}

TEST(ToolBar, ADisabledButtonTakesNoClick)
{
    TToolButton button;
    button.SetCaption("Далее >");
    int clicks = 0;
    button.OnClick = [&](TObject*) { ++clicks; };
    // The widget is given a size so that the clicks land on it.
    button.Widget()->resize(69, 21);
    button.SetEnabled(false);
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    button.SetEnabled(true);
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(button.Caption(), "Далее >");
}

TEST(Label, SizesItselfToItsText)
{
    TLabel label;
    label.SetCaption("Страница (всего 0): ");
    // The label's width follows its caption, so a longer caption makes it wider.
    const int shortWidth = label.Width();
    label.SetCaption("Страница (всего 1000): ");
    EXPECT_GT(label.Width(), shortWidth);
    EXPECT_EQ(label.Caption(), "Страница (всего 1000): ");
}

TEST(Form, UsesTheDesignedFontWhenInstalledElseOneWithCyrillicOfEightPoints)
{
    FormPtr<TForm> form = MakeForm<TForm>();
    // Whichever family is used, a size of -11 must come out as 8 points.
    form->SetFont(TFont{"MS Shell Dlg 2", -11});
    const QFont font = form->Widget()->font();
    EXPECT_EQ(font.pointSize(), 8);
    // The outcome depends on the installed fonts; a substitute must cover Cyrillic.
    if (QFontDatabase::families().contains("MS Shell Dlg 2")) {
        EXPECT_EQ(form->FontFamily(), "MS Shell Dlg 2");
    } else {
        EXPECT_NE(form->FontFamily(), "MS Shell Dlg 2");
        EXPECT_TRUE(QFontDatabase::writingSystems(font.family()).contains(QFontDatabase::Cyrillic));
    }
}

TEST(Form, RunsOnCreateOnceBuiltAndOnDestroyBeforeItGoes)
{
    struct Probe : TForm {
        std::vector<std::string>& log;
        explicit Probe(std::vector<std::string>& l) : log(l)
        {
            // OnCreate runs only after the constructor, so it sees the caption set below, and
            // OnDestroy runs when the FormPtr leaves scope.
            OnCreate = [this](TObject*) { log.push_back("create:" + Caption()); };
            OnDestroy = [this](TObject*) { log.push_back("destroy:" + Caption()); };
            SetCaption("Pagolin Demo");
        }
    };
    std::vector<std::string> log;
    {
        FormPtr<Probe> form = MakeForm<Probe>(log);
        EXPECT_EQ(form->Caption(), "Pagolin Demo");
    }
    EXPECT_EQ(log, (std::vector<std::string>{"create:Pagolin Demo", "destroy:Pagolin Demo"}));
}

TEST(Form, TakesItsDesignedPlaceAndOuterSize)
{
    FormPtr<TForm> form = MakeForm<TForm>();
    form->SetBounds(291, 147, 696, 480);
    form->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    // The bounds read back match the outer place and size that were set.
    EXPECT_EQ(form->BoundsRect(), Bounds(291, 147, 696, 480));
}

TEST(CheckBoxWidth, KeepsItsDesignedWidthAndGrowsWhenTheFontNeedsRoomForTheCaption)
{
    FormPtr<TForm> form = MakeForm<TForm>();
    TCheckBox* box = form->AddControl<TCheckBox>();
    box->SetCaption("BMP");
    box->SetWidth(139);
    EXPECT_EQ(box->Width(), 139);

    box->SetCaption("Сохранить все как BMP (JPG по умолчанию)");
    TFont large{"DejaVu Sans", -40};
    form->SetFont(large);
    // The width needed is read after the font change; the assertion keeps the test meaningful by
    // requiring more than the designed 139.
    const int needed = box->Widget()->sizeHint().width();
    ASSERT_GT(needed, 139);
    EXPECT_EQ(box->Width(), needed);
}
