/*
 * Tests the file and folder dialogs in three layers. ParseFileFilter splits the
 * "name|patterns|name|patterns" text into entries. TScriptedDialogs, installed as the dialog
 * service, answers each dialog from queued choices and records every request, so the wrappers'
 * handling of names, filter indexes and cancels can be checked without a window. Finally, real
 * QFileDialog windows are driven by WhenShown callbacks that act as the user. They also confirm
 * that the state Qt saves goes to the settings sandbox rather than into the run's home folder.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/qt/application.h"
#include "platform/scripted_dialogs.h"
#include "qt_test_support.h"

TEST(FileFilter, SplitsThePlatformsFilterText)
{
    using F = std::vector<TFileFilter>;
    struct Case {
        const char* text;
        F expected;
    };
    // Patterns split on ';' with surrounding spaces dropped. A trailing name without a pattern
    // field is dropped, an empty pattern field gives an entry with no patterns, and empty text
    // gives no entries.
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
struct ScriptedFixture : ::testing::Test {
    TScriptedDialogs dialogs;
    // Members are destroyed in reverse order, so the service is uninstalled before the scripted
    // dialogs it points to are destroyed.
    ScopedDialogService installed{dialogs};
};
}  // namespace

using ScriptedDialogs = ScriptedFixture;

TEST_F(ScriptedDialogs, OpenDialogKeepsTheChosenNameAndFilterAndKeepsThemOnCancel)
{
    TOpenDialog od;
    od.Filter = "Все|*.tif;*.gif|GIF|*.gif";
    // The next file dialog accepts this name with filter entry 2; entries count from 1.
    dialogs.ChooseFile("/data/scan.gif", 2);
    ASSERT_TRUE(od.Execute());
    EXPECT_EQ(od.FileName, "/data/scan.gif");
    EXPECT_EQ(od.FilterIndex, 2);

    dialogs.CancelFile();
    EXPECT_FALSE(od.Execute());
    // A cancel leaves the name and filter entry of the last accepted dialog unchanged.
    EXPECT_EQ(od.FileName, "/data/scan.gif");
    EXPECT_EQ(od.FilterIndex, 2);

    ASSERT_EQ(dialogs.FileRequests.size(), 2u);
    const TFileDialogRequest& second = dialogs.FileRequests[1];
    EXPECT_EQ(second.Kind, TFileDialogKind::Open);
    EXPECT_EQ(second.FilterIndex, 2);  // the next dialog starts on the entry last accepted
    EXPECT_EQ(second.Filters.size(), 2u);
    EXPECT_FALSE(second.FileMustExist);  // the platform's default options let any name through
    EXPECT_FALSE(second.OverwritePrompt);
    EXPECT_TRUE(dialogs.ScriptUsedUp());
}

TEST_F(ScriptedDialogs, SaveDialogAsksBeforeOverwritingWhenToldTo)
{
    TSaveDialog save;
    save.DefaultExt = "jpeg";
    save.Filter = "JPEG|*.jpg|BMP|*.bmp";
    save.Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
    dialogs.ChooseFile("/out/page.bmp");
    ASSERT_TRUE(save.Execute());
    ASSERT_EQ(dialogs.FileRequests.size(), 1u);
    EXPECT_EQ(dialogs.FileRequests[0].Kind, TFileDialogKind::Save);
    EXPECT_TRUE(dialogs.FileRequests[0].OverwritePrompt);
    EXPECT_EQ(dialogs.FileRequests[0].DefaultExt, "jpeg");
    EXPECT_EQ(save.FileName, "/out/page.bmp");
    // A choice made without an index answers the first entry.
    EXPECT_EQ(save.FilterIndex, 1);
}

TEST_F(ScriptedDialogs, FolderChooserPreselectsOnlyAnExistingFolder)
{
    QTemporaryDir existing;
    ASSERT_TRUE(existing.isValid());
    const std::string there = existing.path().toStdString();

    std::string folder = there + "/missing";
    dialogs.CancelFolder();
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    // A folder that does not exist is not offered as the start, as the first request's empty
    // InitialDir shows, and a cancel then leaves the folder empty.
    EXPECT_EQ(folder, "");

    folder = there;
    dialogs.CancelFolder();
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    // An existing folder is offered as the start and is kept when the user cancels.
    EXPECT_EQ(folder, there);

    dialogs.ChooseFolder("/srv/pages");
    EXPECT_TRUE(SelectDirectory("Выберите папку", "", folder));
    EXPECT_EQ(folder, "/srv/pages");

    ASSERT_EQ(dialogs.FolderRequests.size(), 3u);
    EXPECT_EQ(dialogs.FolderRequests[0].InitialDir, "");
    EXPECT_EQ(dialogs.FolderRequests[1].InitialDir, there);
    EXPECT_EQ(dialogs.FolderRequests[2].Caption, "Выберите папку");
}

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
    // Hidden and System are included so that dot files, such as Qt's configuration, are also
    // counted.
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
    const std::vector<std::string> homeBefore = FilesBelow(home);

    QStringList shownFilters;
    WhenShown<QFileDialog> user([&](QFileDialog& dialog) {
        shownFilters = dialog.nameFilters();
        // shownFilters is zero-based, so value(1) picks the second entry, which the dialog reports
        // as FilterIndex 2.
        dialog.selectNameFilter(shownFilters.value(1));
        dialog.selectFile(chosen);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    TOpenDialog od;
    od.Filter = "Все поддерживаемые форматы|*.tif;*.gif|Все файлы|*.*";
    od.InitialDir = pictures.path().toStdString();
    ASSERT_TRUE(od.Execute());
    ASSERT_TRUE(user.Done());

    // Qt shows each entry as "name (patterns)", with ';' turned into spaces and "*.*" shown as
    // "*".
    EXPECT_EQ(shownFilters, (QStringList{"Все поддерживаемые форматы (*.tif *.gif)", "Все файлы (*)"}));
    EXPECT_EQ(od.FileName, chosen.toStdString());
    EXPECT_EQ(od.FilterIndex, 2);

    // Qt saved its dialog state, but into the private folder, not the user's configuration.
    EXPECT_EQ(FilesBelow(home), homeBefore);
    const QString sandbox = QString::fromStdString(Application->SettingsSandboxPath());
    ASSERT_FALSE(sandbox.isEmpty());
    // The sandbox lies outside the home folder, so writing there cannot alter homeBefore's
    // listing.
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
        // The dialog starts in the folder passed in, because that folder exists.
        startedIn = dialog.directory().absolutePath();
        title = dialog.windowTitle();
        dialog.selectFile(pages);
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    ASSERT_TRUE(SelectDirectory("Выберите папку, в которую будут сохранены файлы", "", folder));
    EXPECT_EQ(startedIn, root.path());
    EXPECT_EQ(title, "Выберите папку, в которую будут сохранены файлы");
    EXPECT_EQ(folder, pages.toStdString());

    WhenShown<QFileDialog> cancel([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(SelectDirectory("Выберите папку", "", folder));
    // A rejected folder chooser leaves the folder as it was, here the one chosen above.
    EXPECT_EQ(folder, pages.toStdString());
}
