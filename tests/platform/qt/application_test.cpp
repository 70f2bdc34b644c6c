/*
 * Tests for the Qt application layer: how an exception's text is shown, how the title comes from
 * the executable's name, the barrier that turns exceptions from user clicks into messages while
 * program calls still raise, message boxes, and the order in which the run loop ends and forms are
 * destroyed. Fixtures that watch messages install a TScriptedDialogs through ScopedDialogService,
 * so messages are recorded instead of shown. The message box test answers a real QMessageBox
 * through WhenShown. The tests use the global Application object, whose presence the title test
 * checks first.
 */
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/qt/application.h"
#include "platform/qt/controls.h"
#include "platform/dialogs/scripted_dialogs.h"
#include "qt_test_support.h"

TEST(ExceptionDisplayText, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // A full stop is added only when the last character sorts after '.': '/' comes right after it
    // and gets one, '!' and '-' come before it and do not, and an empty message stays empty.
    const Case cases[] = {
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},             // '!' sorts before '.'
        {"abc-", "abc-"},             // so does '-'
        {"abc/", "abc/."},            // '/' sorts right after '.'
        {"файл", "файл."},            // last character, not last (signed) byte
        {"Не смог загрузить файл /tmp/a.xyz", "Не смог загрузить файл /tmp/a.xyz."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExceptionDisplayText(c.message), c.shown) << c.message;
}

TEST(ApplicationTitle, IsTheFileNameCutBeforeItsFirstDotWithTheRestLowerCased)
{
    struct Case {
        const char* path;
        const char* title;
    };
    // Only the file name counts: it is cut at its first dot, its first character is kept as it is
    // and the rest is lower-cased, so "PAGOLIN.Demo.exe" gives "PAGOLIN" and then "Pagolin", and
    // ".hidden" is cut at its start, giving "".
    const Case cases[] = {
        {"/usr/bin/pagolin", "pagolin"},
        {"/opt/PAGOLIN.Demo.exe", "Pagolin"},
        {"/a.b/c.d/ViewerX", "Viewerx"},  // dots in folders do not count
        {"/home/u/ПРОСМОТР.bin", "Просмотр"},
        {"/x/.hidden", ""},
        {"relative/Tool", "Tool"},
    };
    for (const Case& c : cases) EXPECT_EQ(ApplicationTitleFromFileName(c.path), c.title) << c.path;
}

TEST(ApplicationTitle, ComesFromTheRunningExecutable)
{
    ASSERT_NE(Application, nullptr);
    // The expected title is this test program's own executable name.
    EXPECT_EQ(Application->Title(), "test_platform_qt");
}

namespace {

struct BarrierFixture : ::testing::Test {
    TScriptedDialogs dialogs;
    ScopedDialogService installed{dialogs};
};

}  // namespace

using ExceptionBarrier = BarrierFixture;

TEST_F(ExceptionBarrier, ShowsWhatAUserClickRaisesAndTheProgramGoesOn)
{
    TToolButton button;
    int clicks = 0;
    button.OnClick = [&](TObject*) {
        ++clicks;
        throw EInvalidGraphic("Не смог загрузить файл a.gif");
    };
    // The widget is resized so that the simulated click lands inside it.
    auto* widget = static_cast<QToolButton*>(button.Widget());
    widget->resize(60, 20);
    QTest::mouseClick(widget, Qt::LeftButton);
    QTest::mouseClick(widget, Qt::LeftButton);

    EXPECT_EQ(clicks, 2);
    // Each click reaches the handler and yields one message, so the barrier swallowed the first
    // exception and the second click still worked.
    ASSERT_EQ(dialogs.Messages.size(), 2u);
    const TScriptedDialogs::Message& shown = dialogs.Messages[0];
    EXPECT_EQ(shown.Title, Application->Title());
    EXPECT_EQ(shown.Text, "Не смог загрузить файл a.gif.");
    EXPECT_EQ(shown.Icon, TMessageIcon::Error);
    EXPECT_EQ(shown.Buttons, TMessageButtons::OK);
}

TEST_F(ExceptionBarrier, CatchesStandardAndForeignExceptionsToo)
{
    Guarded([] { throw std::runtime_error("disk full"); });
    Guarded([] { throw 42; });
    ASSERT_EQ(dialogs.Messages.size(), 2u);
    EXPECT_EQ(dialogs.Messages[0].Text, "disk full.");
    // An exception that is not a std::exception has no text of its own, so a fixed text is shown.
    EXPECT_EQ(dialogs.Messages[1].Text, "Unknown error.");
}

TEST_F(ExceptionBarrier, AProgramCallRaisesIntoItsCaller)
{
    TToolButton button;
    button.OnClick = [](TObject*) { throw EConvertError("'' is not a valid integer value"); };
    // A direct Click() goes through no barrier, so the exception reaches the caller and nothing is
    // shown.
    EXPECT_THROW(button.Click(), EConvertError);
    EXPECT_TRUE(dialogs.Messages.empty());
}

TEST(MessageBoxes, ShowFileNamesAsPlainTextWithTitleAndIcon)
{
    QString text, title;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenShown<QMessageBox> answer([&](QMessageBox& box) {
        text = box.text();
        title = box.windowTitle();
        format = box.textFormat();
        icon = box.icon();
        // Pressing No must come back from MessageBox as mrNo.
        box.button(QMessageBox::No)->click();
    });
    const TModalResult result =
        MessageBox("Pagolin", "<b>a.gif</b>", TMessageIcon::Error, TMessageButtons::YesNo);
    ASSERT_TRUE(answer.Done());
    EXPECT_EQ(result, mrNo);
    EXPECT_EQ(text, "<b>a.gif</b>");
    EXPECT_EQ(title, "Pagolin");
    // Plain text keeps the markup literal, so a file name with tags is shown as it is.
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(ApplicationRun, ClosingTheMainFormEndsTheLoopAndDestroysTheFormsNewestFirst)
{
    std::vector<std::string> log;
    TForm* main = Application->CreateForm<TForm>();
    TForm* second = Application->CreateForm<TForm>();
    ASSERT_EQ(Application->MainForm(), main);
    main->OnDestroy = [&](TObject*) { log.push_back("main"); };
    second->OnDestroy = [&](TObject*) { log.push_back("second"); };
    // A zero timer runs once the loop is running, so it sees the main form shown and then closes
    // it.
    QTimer::singleShot(0, main->Widget(), [&] {
        log.push_back("shown:" + std::to_string(main->Widget()->isVisible()));
        main->Close();
    });
    // Only a guard against a hang: closing the main form ends the loop at once.
    QTimer guard;
    guard.setSingleShot(true);
    // If closing failed to end the loop, this logs "hung", which fails the comparison below, and
    // stops the loop.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        log.push_back("hung");
        Application->Terminate();
    });
    guard.start(20000);
    Application->Run();
    // The second form is destroyed before the main one, newest first.
    EXPECT_EQ(log, (std::vector<std::string>{"shown:1", "second", "main"}));
    EXPECT_EQ(Application->MainForm(), nullptr);
}
