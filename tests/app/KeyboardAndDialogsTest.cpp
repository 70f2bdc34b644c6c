// The main window as a keyboard user and a user waiting for work meet it: the command keys,
// focus by Tab, the wait cursor over every command that loads or saves, the window repainted
// as soon as a dialog has closed, and the save dialog's filter choosing the extension.

#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

#include "MainFormSupport.h"

namespace fs = std::filesystem;

namespace {

std::string MakeDocument(const fixtures::TempDir& dir, const std::string& name, int pageCount,
                         FREE_IMAGE_FORMAT format = FIF_TIFF)
{
    std::vector<fixtures::PageShape> pages;
    for (int i = 0; i < pageCount; ++i)
        pages.push_back(format == FIF_ICO ? fixtures::PageShape{16 * (i + 1), 16 * (i + 1), 24}
                                          : fixtures::PageShape{10 + i, 5 + i, 24});
    const std::string file = dir.File(name);
    fixtures::WriteMultiPage(file, pages, format);
    return file;
}

// ---- Keyboard ------------------------------------------------------------------------------------

class KeyboardTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        QApplication::setActiveWindow(form->Widget());
        ASSERT_EQ(QApplication::activeWindow(), form->Widget());
    }

    // A key pressed while focus is where it is (the window itself when nothing has it).
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form->Widget();
        QTest::keyClick(target, key, modifiers);
    }
    int Page() const { return form->cbPages->ItemIndex(); }
};

TEST_F(KeyboardTest, TheUsualKeysRunLoadBackNextExtractAndClose)
{
    dialogs.ChooseFile(MakeDocument(dir, "scan.tif", 3));
    Press(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(form->cbPages->Items().Count(), 3);
    ASSERT_EQ(Page(), 0);

    struct Step {
        Qt::Key key;
        int page;
    };
    const Step steps[] = {{Qt::Key_PageDown, 1}, {Qt::Key_PageDown, 2}, {Qt::Key_PageUp, 1},
                          {Qt::Key_Right, 2},    {Qt::Key_Left, 1},     {Qt::Key_Left, 0}};
    for (const Step& step : steps) {
        Press(step.key);
        EXPECT_EQ(Page(), step.page) << "key " << step.key;
        EXPECT_EQ(Shown(), "TBitmap " + std::to_string(10 + step.page) + "x" + std::to_string(5 + step.page));
    }

    const std::string out = dir.File("page.bmp");
    dialogs.ChooseFile(out);
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(fs::exists(out));

    Press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(form->Label1->Caption(), "Страница (всего 0): ");
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(dialogs.ScriptUsedUp());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(KeyboardTest, AKeyDoesNothingWhileItsButtonIsDisabled)
{
    // Nothing open: Extract, Back and Next are disabled.
    Press(Qt::Key_S, Qt::ControlModifier);
    Press(Qt::Key_PageDown);
    Press(Qt::Key_Right);
    EXPECT_TRUE(dialogs.FileRequests.empty());
    EXPECT_EQ(Shown(), "");

    Open(MakeDocument(dir, "scan.tif", 2));
    Press(Qt::Key_PageUp);  // Back is disabled on page 0
    EXPECT_EQ(Page(), 0);
    Press(Qt::Key_PageDown);
    ASSERT_EQ(Page(), 1);
    ASSERT_FALSE(form->ToolButton6->Enabled());
    int nextClicks = 0;
    QObject::connect(static_cast<QToolButton*>(form->ToolButton6->Widget()), &QToolButton::clicked,
                     [&] { ++nextClicks; });
    Press(Qt::Key_PageDown);
    EXPECT_EQ(nextClicks, 0);
    EXPECT_EQ(Page(), 1);
}

// The page list does nothing with Left and Right: they step through the pages wherever the
// focus is, as Up and Down do in the list.
TEST_F(KeyboardTest, LeftAndRightChangeThePageAlsoWhileThePageListHasTheFocus)
{
    Open(MakeDocument(dir, "scan.tif", 3));
    for (TControl* focused : {static_cast<TControl*>(form->cbPages), static_cast<TControl*>(form->tbLoad)}) {
        SCOPED_TRACE(focused == form->cbPages ? "page list focused" : "Load focused");
        focused->Widget()->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focused->Widget());
        struct Step {
            Qt::Key key;
            int page;
        };
        const Step steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 2},
                              {Qt::Key_Left, 1},  {Qt::Key_Left, 0},  {Qt::Key_Left, 0}};
        for (const Step& step : steps) {
            Press(step.key);
            EXPECT_EQ(Page(), step.page) << "key " << step.key;
            EXPECT_EQ(Shown(), "TBitmap " + std::to_string(10 + step.page) + "x" + std::to_string(5 + step.page));
        }
        EXPECT_EQ(QApplication::focusWidget(), focused->Widget());
    }
    form->cbPages->Widget()->setFocus();
    Press(Qt::Key_Down);
    EXPECT_EQ(Page(), 1) << "Down stays the list's own";
    EXPECT_TRUE(Errors().empty());
}

// The first and the last page: Ctrl+Home and Ctrl+End wherever the focus is, Home and End
// too while the page list does not have it (then they are the list's own).
TEST_F(KeyboardTest, CtrlHomeAndCtrlEndShowTheFirstAndTheLastPage)
{
    Open(MakeDocument(dir, "scan.tif", 4));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
    };
    const Step steps[] = {{Qt::Key_End, Qt::ControlModifier, 3}, {Qt::Key_Home, Qt::ControlModifier, 0},
                          {Qt::Key_End, Qt::NoModifier, 3},      {Qt::Key_Home, Qt::NoModifier, 0}};
    for (TControl* focused : {static_cast<TControl*>(form->tbLoad), static_cast<TControl*>(form->cbPages)}) {
        focused->Widget()->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focused->Widget());
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(focused == form->cbPages ? "page list" : "Load") + " focused, key " +
                         QKeySequence(step.key | step.modifiers).toString().toStdString());
            Press(step.key, step.modifiers);
            EXPECT_EQ(Page(), step.page);
            EXPECT_EQ(Shown(), "TBitmap " + std::to_string(10 + step.page) + "x" + std::to_string(5 + step.page));
            EXPECT_EQ(form->ToolButton5->Enabled(), step.page != 0);
            EXPECT_EQ(form->ToolButton6->Enabled(), step.page != 3);
        }
    }
    EXPECT_TRUE(Errors().empty());
}

// The same effect as choosing the entry in the page list: the page replaces an animation on
// show, even when it is the page the list already shows.
TEST_F(KeyboardTest, TheFirstPageKeyShowsThePageInPlaceOfTheAnimation)
{
    Open("tests/data/gif/wuffs-animated-red-blue.gif");
    ASSERT_GT(form->cbPages->Items().Count(), 1);
    Click(form->CheckBox2);
    ASSERT_TRUE(form->CheckBox2->Checked());
    ASSERT_EQ(std::string(form->Image1->Picture().Graphic()->ClassName()), "TGIFImage");
    Press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(std::string(form->Image1->Picture().Graphic()->ClassName()), "TBitmap");
    EXPECT_TRUE(form->CheckBox2->Checked());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(KeyboardTest, TheFirstAndLastPageKeysDoNothingWhileThePageListIsDisabled)
{
    const auto pressAll = [&] {
        for (Qt::KeyboardModifiers modifiers : {Qt::ControlModifier, Qt::NoModifier})
            for (Qt::Key key : {Qt::Key_End, Qt::Key_Home}) Press(key, modifiers);
    };
    pressAll();  // nothing open
    EXPECT_EQ(Shown(), "");

    const std::string single = dir.File("single.bmp");
    fixtures::WriteImage(FIF_BMP, single, {9, 4, 24});
    Open(single);
    ASSERT_FALSE(form->cbPages->Enabled());
    const ControlState before = State();
    const TGraphic* shown = form->Image1->Picture().Graphic();
    pressAll();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(form->Image1->Picture().Graphic(), shown);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(KeyboardTest, TabReachesTheToolButtonsAndSpacePressesThem)
{
    Open(MakeDocument(dir, "scan.tif", 2));
    form->tbLoad->Widget()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->tbLoad->Widget());
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->tbClose->Widget());
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->cbPages->Widget());
    Press(Qt::Key_Tab);  // Back is disabled on page 0
    ASSERT_EQ(QApplication::focusWidget(), form->ToolButton6->Widget());
    Press(Qt::Key_Space);
    EXPECT_EQ(Page(), 1);

    // The captions stay as designed: no accelerator marks.
    EXPECT_EQ(form->tbLoad->Caption(), "Загрузить");
    EXPECT_EQ(form->ToolButton8->Caption(), "Извлечь");
}

// ---- Wait cursor and dialogs ----------------------------------------------------------------------

// The cursor the program shows now: "wait" for the hourglass, "normal" otherwise.
std::string CursorShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (!cursor) return "normal";
    return cursor->shape() == Qt::WaitCursor ? "wait" : "other";
}

// Notes, while a command runs, each dialog with the cursor it is shown with, each change of
// the page view's picture with the cursor at that moment, and whether the window is painted
// after a dialog has closed, before anything else happens.
class WaitCursorTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        // Only a window on the screen is painted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
        TPicture& picture = form->Image1->Picture();
        picture.OnChange = [this, previous = picture.OnChange](TObject* sender) {
            Note("picture");
            if (previous) previous(sender);
        };
        form->Widget()->installEventFilter(&FPaints);
        FPaints.OnPaint = [this] {
            if (FDialogJustClosed) Note("paint");
        };
    }

    // Runs the command and answers what was noted meanwhile.
    template <class Command>
    std::vector<std::string> Record(Command command)
    {
        QCoreApplication::processEvents();  // what earlier commands left to paint
        log.clear();
        FDialogJustClosed = false;
        FRecording = true;
        command();
        FRecording = false;
        return log;
    }

    std::vector<std::string> log;

private:
    void Note(const std::string& what)
    {
        FDialogJustClosed = false;
        if (FRecording) log.push_back(what + " " + CursorShown());
    }

    // Passes every dialog on to the script. A real dialog runs an event loop while it is
    // open, in which the window finishes what it had to do; so does this one.
    class Dialogs : public TDialogService {
    public:
        explicit Dialogs(WaitCursorTest& test) : FTest(test) {}
        TFileDialogAnswer RunFileDialog(const TFileDialogRequest& request) override
        {
            Open("dialog");
            return Closed(FTest.dialogs.RunFileDialog(request));
        }
        TFolderAnswer BrowseForFolder(const TFolderRequest& request) override
        {
            Open("dialog");
            return Closed(FTest.dialogs.BrowseForFolder(request));
        }
        TModalResult ShowMessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                                    TMessageButtons buttons) override
        {
            Open("message");
            return Closed(FTest.dialogs.ShowMessageBox(title, text, icon, buttons));
        }

    private:
        void Open(const std::string& what)
        {
            FTest.Note(what);
            QCoreApplication::processEvents();
        }
        template <class Answer>
        Answer Closed(Answer answer)
        {
            FTest.FDialogJustClosed = true;
            return answer;
        }
        WaitCursorTest& FTest;
    };

    struct PaintFilter : QObject {
        std::function<void()> OnPaint;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && OnPaint) OnPaint();
            return false;
        }
    };
    PaintFilter FPaints;
    bool FRecording = false;
    bool FDialogJustClosed = false;
    Dialogs FRecorder{*this};
    ScopedDialogService FRecorderInstalled{FRecorder};
};

using Log = std::vector<std::string>;

TEST_F(WaitCursorTest, LoadShowsTheDialogNormallyThenRepaintsAndWorksUnderTheHourglass)
{
    const std::string file = MakeDocument(dir, "scan.tif", 3);
    const Log seen = Record([&] { Open(file); });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "dialog normal");
    // The window is repainted before the work, so the closed dialog leaves no picture of itself.
    EXPECT_EQ(seen[1], "paint wait");
    for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], "picture wait") << i;
    EXPECT_EQ(CursorShown(), "normal");
    EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(WaitCursorTest, PageChangesWorkUnderTheHourglass)
{
    Open(MakeDocument(dir, "scan.tif", 3));
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"Next", [&] { Click(form->ToolButton6); }},
        {"Back", [&] { Click(form->ToolButton5); }},
        {"page list", [&] { Choose(2); }},
    };
    for (const auto& [name, command] : commands) {
        const Log seen = Record(command);
        ASSERT_FALSE(seen.empty()) << name;
        for (const std::string& entry : seen) EXPECT_EQ(entry, "picture wait") << name;
        EXPECT_EQ(CursorShown(), "normal") << name;
    }
}

TEST_F(WaitCursorTest, TheAnimationSwitchWorksUnderTheHourglass)
{
    Open(MakeDocument(dir, "icons.ico", 2, FIF_ICO));
    ASSERT_TRUE(form->CheckBox2->Enabled());
    for (int round = 0; round < 2; ++round) {  // on, then off again
        const Log seen = Record([&] { Click(form->CheckBox2); });
        ASSERT_FALSE(seen.empty()) << round;
        for (const std::string& entry : seen) EXPECT_EQ(entry, "picture wait") << round;
    }
    EXPECT_FALSE(form->CheckBox2->Checked());
    EXPECT_EQ(CursorShown(), "normal");
}

TEST_F(WaitCursorTest, ExtractAndExtractAllRepaintAfterTheirDialogAndSaveUnderTheHourglass)
{
    Open(MakeDocument(dir, "scan.tif", 2));
    fixtures::TempDir target;

    dialogs.ChooseFile(target.File("one.bmp"));
    EXPECT_EQ(Record([&] { Click(form->ToolButton8); }), (Log{"dialog normal", "paint wait"}));
    EXPECT_TRUE(fs::exists(target.File("one.bmp")));

    dialogs.ChooseFolder(target.Path().string());
    EXPECT_EQ(Record([&] { Click(form->ToolButton3); }), (Log{"dialog normal", "paint wait"}));
    EXPECT_TRUE(fs::exists(target.File("scan_1.JPG")));

    // A cancelled dialog still repaints and then ends; the cursor is back either way.
    dialogs.CancelFile();
    EXPECT_EQ(Record([&] { Click(form->ToolButton8); }), (Log{"dialog normal", "paint wait"}));
    EXPECT_EQ(CursorShown(), "normal");
}

TEST_F(WaitCursorTest, AFailedLoadShowsItsErrorWithTheNormalCursor)
{
    const std::string file = dir.File("nothing.qqq");
    fixtures::WriteBytes(file, "not a picture");
    const Log seen = Record([&] { Open(file); });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "message normal"), 1) << ::testing::PrintToString(seen);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(CursorShown(), "normal");
}

// ---- The open dialog's folder ---------------------------------------------------------------------

// The open dialog keeps the file it gave between uses, and opens in that file's folder; a
// cancelled dialog leaves no file, and the next one opens where the last one did.
TEST_F(MainFormTest, TheOpenDialogStartsInTheFolderOfTheFileItGaveLast)
{
    const fs::path first = dir.Path() / "first", second = dir.Path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    const std::string a = MakeDocument(dir, "first/a.tif", 2), b = MakeDocument(dir, "second/b.tif", 2);

    Open(a);
    OpenCancelled();
    OpenCancelled();
    Open(b);
    OpenCancelled();
    ASSERT_EQ(dialogs.FileRequests.size(), 5u);
    const std::string expected[] = {"", first.string() + "/", first.string() + "/", first.string() + "/",
                                    second.string() + "/"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(dialogs.FileRequests[i].InitialDir, expected[i]) << "dialog " << i;
        EXPECT_EQ(dialogs.FileRequests[i].FileName, "") << "dialog " << i;
    }
    EXPECT_TRUE(Errors().empty());
}

// ---- The window's smallest size ---------------------------------------------------------------------

// However small the user makes the window, both rows of the tool bar keep every control whole
// and apart: the window stops at the size that holds them.
TEST_F(MainFormTest, TheWindowKeepsBothToolBarRowsWhole)
{
    // Also while Extract all shows its progress and stop button on the second row.
    for (const bool extracting : {false, true}) {
        SCOPED_TRACE(extracting ? "while extracting" : "idle");
        form->ExtractProgress->SetVisible(extracting);
        form->ExtractStop->SetVisible(extracting);
        QWidget* window = form->Widget();
        window->resize(40, 30);
        QCoreApplication::processEvents();
        const QRect bar = form->ToolBar->Widget()->geometry();
        ASSERT_EQ(form->ToolBar->RowCount(), 2);
        QRect previousRow;
        for (int row = 0; row < 2; ++row) {
            QRect previous;
            QRect rowArea;
            for (int i = 0; i < form->ToolBar->ControlCount(); ++i) {
                const TControl* control = form->ToolBar->Controls(i);
                if (form->ToolBar->RowOf(control) != row || !control->Widget() || control->Widget()->isHidden())
                    continue;
                const QWidget* widget = control->Widget();
                const QRect r = widget->geometry();
                SCOPED_TRACE("row " + std::to_string(row) + ", control " + std::to_string(i));
                // Whole: its fixed width or at least its own smallest size, inside the bar,
                // right of the one before.
                if (widget->minimumWidth() == widget->maximumWidth()) {
                    EXPECT_EQ(r.width(), widget->minimumWidth());
                } else {
                    EXPECT_GE(r.width(), std::max(widget->minimumSizeHint().width(), widget->minimumWidth()));
                }
                EXPECT_GE(r.height(), widget->minimumSizeHint().height());
                EXPECT_LE(r.right(), bar.width() - 1);
                EXPECT_LE(r.bottom(), bar.height() - 1);
                if (!previous.isNull()) {
                    EXPECT_GE(r.left(), previous.right() + 1);
                }
                previous = r;
                rowArea |= r;
            }
            if (!previousRow.isNull()) {
                EXPECT_GE(rowArea.top(), previousRow.bottom() + 1);
            }
            previousRow = rowArea;
        }
        EXPECT_LE(bar.bottom(), window->height() - 1);
        // The window did not keep the size asked for.
        EXPECT_GT(window->width(), 40);
        EXPECT_GT(window->height(), 30);
    }
}

// ---- The save dialog's filter
// ---------------------------------------------------------------------

TEST_F(MainFormTest, ANameTypedWithoutAnExtensionTakesTheChosenFiltersFormat) {
  struct Case {
    const char *typed;
    int filterIndex;
    const char *written;
    FREE_IMAGE_FORMAT format;
  };
  const Case cases[] = {
      {"page", 2, "page.bmp", FIF_BMP},
      {"shot", 1, "shot.jpg", FIF_JPEG},
      {"kept.png", 2, "kept.png",
       FIF_PNG}, // a typed extension chooses the format itself
  };
  Open(MakeDocument(dir, "scan.tif", 2));
  fixtures::TempDir target;
  for (const Case &c : cases) {
    dialogs.ChooseFile(target.File(c.typed), c.filterIndex);
    Click(form->ToolButton8);
    const std::string written = target.File(c.written);
    ASSERT_TRUE(fs::exists(written)) << c.typed;
    EXPECT_EQ(FreeImage_GetFileType(written.c_str(), 0), c.format) << c.typed;
    EXPECT_EQ(form->SaveDialog1->FileName, written);
  }
  EXPECT_FALSE(fs::exists(target.File("page")));
  EXPECT_FALSE(fs::exists(target.File("shot")));
  EXPECT_EQ(form->SaveDialog1->FilterIndex,
            2); // the next save dialog starts on the entry chosen last
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
