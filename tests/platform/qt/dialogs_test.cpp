/*
 * Tests the platform's file, folder and message dialogs in two ways. Tests on the ScriptedDialogs
 * fixture install a TScriptedDialogs service that answers each dialog from scripted choices and
 * records every request. The QtDialogs tests show real Qt dialogs and drive them from inside their
 * modal event loop through WhenShown. ParseFileFilter and WithSaveDialogExtension are checked with
 * case tables. The Qt tests also check that dialog state goes to a settings sandbox outside the
 * test home, that Russian text shows when Qt's catalogue is installed, and that a message box
 * lifts the wait cursor and repaints windows before it returns.
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/qt/application.h"
#include "platform/qt/controls.h"
#include "platform/dialogs/scripted_dialogs.h"
#include "qt_test_support.h"

// Filter text alternates names and pattern lists, split on '|'. Patterns split on ';' with spaces
// dropped. A trailing name with no pattern part ("Orphan") is dropped, an empty pattern part gives
// an entry with no patterns, and empty text gives no entries.
TEST(FileFilter, SplitsThePlatformsFilterText)
{
    using F = std::vector<TFileFilter>;
    struct Case {
        const char* text;
        F expected;
    };
    const Case cases[] = {
        {"JPEG|*.jpg|BMP|*.bmp", F{{"JPEG", {"*.jpg"}}, {"BMP", {"*.bmp"}}}},
        {"Все поддерживаемые форматы|*.tif; *.tiff;*.gif", F{{"Все поддерживаемые форматы", {"*.tif", "*.tiff", "*.gif"}}}},
        {"All|*.*|Orphan", F{{"All", {"*.*"}}}},
        {"Odd||Next|*.x", F{{"Odd", {}}, {"Next", {"*.x"}}}},
        {"", F{}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFileFilter(c.text), c.expected) << c.text;
}

namespace {
// dialogs is declared first, so it is built before installed takes it and is destroyed after
// installed.
struct ScriptedFixture : ::testing::Test {
    TScriptedDialogs dialogs;
    ScopedDialogService installed{dialogs};
};
}  // namespace

using ScriptedDialogs = ScriptedFixture;

TEST_F(ScriptedDialogs, OpenDialogKeepsTheChosenNameAndFilterAndKeepsThemOnCancel)
{
    TOpenDialog od;
    od.Filter = "Все|*.tif;*.gif|GIF|*.gif";
    // The second argument is the 1-based filter index, so 2 picks "GIF".
    dialogs.ChooseFile("/data/scan.gif", 2);
    ASSERT_TRUE(od.Execute());
    EXPECT_EQ(od.FileName, "/data/scan.gif");
    EXPECT_EQ(od.FilterIndex, 2);

    // After a cancel, Execute returns false and FileName and FilterIndex keep the last accepted
    // values.
    dialogs.CancelFile();
    EXPECT_FALSE(od.Execute());
    EXPECT_EQ(od.FileName, "/data/scan.gif");
    EXPECT_EQ(od.FilterIndex, 2);

    ASSERT_EQ(dialogs.FileRequests.size(), 2u);
    const TFileDialogRequest& second = dialogs.FileRequests[1];
    EXPECT_EQ(second.Kind, TFileDialogKind::Open);
    EXPECT_EQ(second.FilterIndex, 2);  // the next dialog starts on the entry last accepted
    EXPECT_EQ(second.Filters.size(), 2u);
    EXPECT_FALSE(second.FileMustExist);  // the platform's default options let any name through
    EXPECT_FALSE(second.OverwritePrompt);
    // Every queued answer was consumed by the two Execute calls.
    EXPECT_TRUE(dialogs.ScriptUsedUp());
}

TEST_F(ScriptedDialogs, SaveDialogAsksBeforeOverwritingWhenToldTo)
{
    TSaveDialog save;
    save.DefaultExt = "jpeg";
    save.Filter = "JPEG|*.jpg|BMP|*.bmp";
    // ofOverwritePrompt among the options shows up as the request's OverwritePrompt.
    save.Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
    dialogs.ChooseFile("/out/page.bmp");
    ASSERT_TRUE(save.Execute());
    ASSERT_EQ(dialogs.FileRequests.size(), 1u);
    EXPECT_EQ(dialogs.FileRequests[0].Kind, TFileDialogKind::Save);
    EXPECT_TRUE(dialogs.FileRequests[0].OverwritePrompt);
    EXPECT_EQ(dialogs.FileRequests[0].DefaultExt, "jpeg");
    EXPECT_EQ(save.FileName, "/out/page.bmp");
    // With no index given, the choice reports the first entry, 1. The typed ".bmp" stays even
    // though DefaultExt is "jpeg".
    EXPECT_EQ(save.FilterIndex, 1);
}

TEST_F(ScriptedDialogs, FolderChooserPreselectsOnlyAnExistingFolder)
{
    QTemporaryDir existing;
    ASSERT_TRUE(existing.isValid());
    const std::string there = existing.path().toStdString();

    // A folder that does not exist is not offered as the start, and a cancel then leaves folder
    // empty.
    std::string folder = there + "/missing";
    dialogs.CancelFolder();
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    EXPECT_EQ(folder, "");

    // An existing folder is offered as the start and survives a cancel unchanged.
    folder = there;
    dialogs.CancelFolder();
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    EXPECT_EQ(folder, there);

    // A scripted answer need not exist on disk; it is returned as given.
    dialogs.ChooseFolder("/srv/pages");
    EXPECT_TRUE(SelectDirectory("Выберите папку", "", folder));
    EXPECT_EQ(folder, "/srv/pages");

    ASSERT_EQ(dialogs.FolderRequests.size(), 3u);
    EXPECT_EQ(dialogs.FolderRequests[0].InitialDir, "");
    EXPECT_EQ(dialogs.FolderRequests[1].InitialDir, there);
    EXPECT_EQ(dialogs.FolderRequests[2].Caption, "Выберите папку");
}

// No answer is queued, so the dialog counts as cancelled and FileName is untouched.
TEST_F(ScriptedDialogs, AnUnscriptedDialogIsCancelledAndCounted)
{
    TOpenDialog od;
    od.FileName = "keep.tif";
    EXPECT_FALSE(od.Execute());
    EXPECT_EQ(od.FileName, "keep.tif");
    EXPECT_EQ(dialogs.UnscriptedDialogs, 1);
}

namespace {

// Every file below folder, relative to it.
std::vector<std::string> FilesBelow(const QString& folder)
{
    std::vector<std::string> files;
    // Hidden and System are included so dot-files count too; relative paths let two listings be
    // compared directly.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files.push_back(QDir(folder).relativeFilePath(it.next()).toStdString());
    return files;
}

}  // namespace

TEST(QtDialogs, OpenDialogShowsTheFilterEntriesAndAnswersTheChoiceWithoutTouchingTheUsersConfiguration)
{
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QString chosen = pictures.filePath("scan.tif");
    {
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString home = QString::fromStdString(TestHome());
    // Snapshot of the test home, compared after the dialog to prove nothing was written there.
    const std::vector<std::string> homeBefore = FilesBelow(home);

    QStringList shownFilters;
    // The action runs once, from the open dialog's modal loop, and accepts with the second shown
    // entry and the created file.
    WhenShown<QFileDialog> user([&](QFileDialog& dialog) {
        shownFilters = dialog.nameFilters();
        dialog.selectNameFilter(shownFilters.value(1));
        dialog.selectFile(chosen);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    TOpenDialog od;
    od.Filter = "Все поддерживаемые форматы|*.tif;*.gif|Все файлы|*.*";
    od.InitialDir = pictures.path().toStdString();
    ASSERT_TRUE(od.Execute());
    ASSERT_TRUE(user.Done());

    // ';' becomes a space inside the parentheses and "*.*" is shown as "*". The 1-based
    // FilterIndex of the second entry is 2.
    EXPECT_EQ(shownFilters, (QStringList{"Все поддерживаемые форматы (*.tif *.gif)", "Все файлы (*)"}));
    EXPECT_EQ(od.FileName, chosen.toStdString());
    EXPECT_EQ(od.FilterIndex, 2);

    // Qt saved its dialog state, but into the private folder, not the user's configuration.
    EXPECT_EQ(FilesBelow(home), homeBefore);
    // The sandbox must exist, lie outside home, and hold the state Qt wrote.
    const QString sandbox = QString::fromStdString(Application->SettingsSandboxPath());
    ASSERT_FALSE(sandbox.isEmpty());
    EXPECT_FALSE(sandbox.startsWith(home));
    EXPECT_FALSE(FilesBelow(sandbox).empty());
}

TEST(QtDialogs, FolderChooserAnswersTheChosenFolderAndCancelLeavesItAlone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir("pages"));
    const QString pages = root.filePath("pages");

    std::string folder = root.path().toStdString();
    QString startedIn, title;
    WhenShown<QFileDialog> user([&](QFileDialog& dialog) {
        startedIn = dialog.directory().absolutePath();
        title = dialog.windowTitle();
        // Selecting the subfolder and accepting answers with its absolute path.
        dialog.selectFile(pages);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(SelectDirectory("Выберите папку, в которую будут сохранены файлы", "", folder));
    EXPECT_EQ(startedIn, root.path());
    EXPECT_EQ(title, "Выберите папку, в которую будут сохранены файлы");
    EXPECT_EQ(folder, pages.toStdString());

    // user has already fired and stopped its timer, so only cancel acts on this second dialog. It
    // rejects, leaving folder as chosen before.
    WhenShown<QFileDialog> cancel([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    EXPECT_EQ(folder, pages.toStdString());
}

// ---- The save dialog's extension ------------------------------------------------------------

TEST(SaveDialogExtension, ComesFromTheChosenEntryWhenItNamesOneElseFromTheDefault)
{
    // Five entries: JPEG, BMP (whose patterns give ".bmp"), All ("*.*"), Odd (a '?' wildcard) and
    // None (no patterns), indexed 1 to 5.
    const std::vector<TFileFilter> filters =
        ParseFileFilter("JPEG|*.jpg|BMP|*.bmp;*.dib|All|*.*|Odd|*.t?f|None|");
    struct Case {
        const char* typed;
        int filterIndex;
        const char* defaultExt;
        const char* result;
    };
    const Case cases[] = {
        {"/out/page", 2, "jpeg", "/out/page.bmp"},
        {"/out/page", 1, "jpeg", "/out/page.jpg"},
        {"/out/page", 3, "jpeg", "/out/page.jpeg"},    // "*.*" names no extension
        {"/out/page", 4, "jpeg", "/out/page.jpeg"},    // nor does a wildcard
        {"/out/page", 5, "jpeg", "/out/page.jpeg"},    // nor does an entry without patterns
        {"/out/page", 9, "jpeg", "/out/page.jpeg"},    // an entry that does not exist
        {"/out/page", 2, "", "/out/page"},             // no default: nothing is added
        {"/out/page.png", 2, "jpeg", "/out/page.png"}, // a typed extension stays
        {"/out.d/page", 2, "jpeg", "/out.d/page.bmp"}, // a dot in a folder is no extension
        {"page", 2, "jpeg", "page.bmp"},
    };
    // For example, "/out/page" with index 2 takes ".bmp" from BMP, while index 3 finds no
    // extension in "*.*" and falls back to ".jpeg".
    for (const Case& c : cases)
        EXPECT_EQ(WithSaveDialogExtension(c.typed, filters, c.filterIndex, c.defaultExt), c.result)
            << c.typed << " " << c.filterIndex;
}

TEST_F(ScriptedDialogs, ASaveNameTypedWithoutAnExtensionTakesTheChosenEntrys)
{
    TSaveDialog save;
    save.DefaultExt = "jpeg";
    save.Filter = "JPEG|*.jpg|BMP|*.bmp";
    // A bare name with entry 2 comes back as "/out/page.bmp", not with the DefaultExt "jpeg".
    dialogs.ChooseFile("/out/page", 2);
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(save.FileName, "/out/page.bmp");
    EXPECT_EQ(save.FilterIndex, 2);

    // An open dialog adds nothing.
    TOpenDialog open;
    open.DefaultExt = "jpeg";
    open.Filter = save.Filter;
    dialogs.ChooseFile("/in/page", 2);
    ASSERT_TRUE(open.Execute());
    // The same bare name through an open dialog keeps no added extension.
    EXPECT_EQ(open.FileName, "/in/page");
}

namespace {

// The save dialog's file-type list and name field, as a user reaches them.
struct SaveDialogParts {
    QComboBox* Types = nullptr;
    QLineEdit* Name = nullptr;
};
SaveDialogParts PartsOf(QFileDialog& dialog)
{
    // Finds the widgets by the object names Qt gives inside its own file dialog; findChild yields
    // nullptr if either is absent.
    return {dialog.findChild<QComboBox*>("fileTypeCombo"), dialog.findChild<QLineEdit*>("fileNameEdit")};
}

bool RussianCatalogueInstalled()
{
    // Looks for qtbase_ru.qm in Qt's translations folder.
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm");
}

}  // namespace

TEST(QtDialogs, ASaveNameTypedWithoutAnExtensionTakesTheChosenFiltersAndIsAskedAboutAsSuch)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        // An existing page.bmp makes the overwrite question appear once the bare name gains its
        // extension.
        QFile existing(folder.filePath("page.bmp"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    }
    QString question;
    // Set up before the dialog so its timer is already polling when the question box opens; it
    // answers Yes.
    WhenShown<QMessageBox> overwrite([&](QMessageBox& box) {
        question = box.text();
        box.button(QMessageBox::Yes)->click();
    });
    WhenShown<QFileDialog> user([&](QFileDialog& dialog) {
        const SaveDialogParts parts = PartsOf(dialog);
        ASSERT_NE(parts.Types, nullptr);
        ASSERT_NE(parts.Name, nullptr);
        // The user picks "BMP" in the list and types a bare name.
        QTest::keyClick(parts.Types, Qt::Key_Down);
        QTest::keyClicks(parts.Name, "page");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    TSaveDialog save;
    save.DefaultExt = "jpeg";
    save.Filter = "JPEG|*.jpg|BMP|*.bmp";
    save.Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
    save.InitialDir = folder.path().toStdString();
    ASSERT_TRUE(save.Execute());
    ASSERT_TRUE(user.Done());
    EXPECT_EQ(save.FileName, folder.filePath("page.bmp").toStdString());
    EXPECT_EQ(save.FilterIndex, 2);
    // The question was about the file that is written, not about "page".
    ASSERT_TRUE(overwrite.Done());
    EXPECT_TRUE(question.contains("page.bmp")) << question.toStdString();
}

TEST(QtDialogs, SpeakRussianWhenQtsCatalogueIsInstalled)
{
    // Without the catalogue Qt's own texts stay untranslated, so the test is skipped.
    if (!RussianCatalogueInstalled()) GTEST_SKIP() << "qtbase_ru.qm is not installed (scripts/deps.sh installs it)";

    QString title, acceptText, cancelText, nameLabel;
    WhenShown<QFileDialog> look([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        // If the named button box or label is missing, the strings stay empty and the checks below
        // fail.
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox")) {
            if (QPushButton* accept = buttons->button(QDialogButtonBox::Save)) acceptText = accept->text();
            if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) cancelText = cancel->text();
        }
        if (auto* label = dialog.findChild<QLabel*>("fileNameLabel")) nameLabel = label->text();
        dialog.reject();
    });
    TSaveDialog save;
    save.Filter = "JPEG|*.jpg";
    // The dialog was rejected, so Execute returns false.
    EXPECT_FALSE(save.Execute());
    ASSERT_TRUE(look.Done());
    EXPECT_EQ(title, "Сохранить как");
    EXPECT_EQ(acceptText, "&Сохранить");
    EXPECT_EQ(cancelText, "Отмена");
    EXPECT_EQ(nameLabel, "&Имя файла:");

    QStringList boxButtons;
    WhenShown<QMessageBox> answer([&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) boxButtons << button->text();
        box.button(QMessageBox::No)->click();
    });
    MessageBox("Pagolin", "Заменить?", TMessageIcon::Question, TMessageButtons::YesNoCancel);
    ASSERT_TRUE(answer.Done());
    // Sorted so the check does not depend on the order of the box's buttons.
    boxButtons.sort();
    EXPECT_EQ(boxButtons, (QStringList{"&Да", "&Нет", "Отмена"}));
}

TEST(QtDialogs, ShowTheNormalCursorOverAWaitAndRepaintTheWindowsAfterwards)
{
    TForm window;
    window.SetBounds(10, 10, 200, 100);
    window.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Widget()));

    // Counts paint events reaching the window; returning false lets each paint go through.
    struct PaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) ++Paints;
            return false;
        }
    } counter;
    // Delivers the events still queued from showing before counting starts.
    QCoreApplication::processEvents();
    window.Widget()->installEventFilter(&counter);

    const QCursor* shownDuringDialog = nullptr;
    // Only printed when an override cursor was seen, so this start value just marks "none read".
    Qt::CursorShape shapeDuringDialog = Qt::BitmapCursor;
    int paintsBeforeClosing = -1;
    WhenShown<QMessageBox> answer([&](QMessageBox& box) {
        // Read while the box is up: no override cursor should be active then.
        shownDuringDialog = QGuiApplication::overrideCursor();
        if (shownDuringDialog) shapeDuringDialog = shownDuringDialog->shape();
        paintsBeforeClosing = counter.Paints;
        box.button(QMessageBox::Ok)->click();
    });
    {
        // Sets the wait cursor as an application override until the scope ends.
        ScopedWaitCursor waitCursor;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        MessageBox("Pagolin", "Готово", TMessageIcon::Information);
        ASSERT_TRUE(answer.Done());
        EXPECT_EQ(shownDuringDialog, nullptr) << "shape " << shapeDuringDialog;
        // Repainted at once, before the caller goes on: no event loop has run since.
        EXPECT_GT(counter.Paints, paintsBeforeClosing);
        // The wait cursor comes back after the box closes, while the outer scope still lives.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            // A nested wait cursor keeps the hourglass, and leaving it does not drop the outer
            // one.
            ScopedWaitCursor nested;
            EXPECT_EQ(Screen->Cursor(), crHourGlass);
        }
        EXPECT_EQ(Screen->Cursor(), crHourGlass);
    }
    // Only after the outer scope ends does the cursor return to default with no override left.
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // counter is destroyed before window at the end of the test, so the filter is removed first.
    window.Widget()->removeEventFilter(&counter);
}
