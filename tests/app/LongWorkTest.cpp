// Long work in the main window: Extract all of a long document writes every page, also when
// the worker dies in the middle; it shows how far it is, takes input for its stop button only
// and stops after the page in hand. And the window is painted while a slow call into the
// worker runs, with nothing of the program's own running inside that call.

#include <QAbstractButton>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTest>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "MainFormSupport.h"
#include "imaging/worker/client.h"
#include "platform/qt/qthost_p.h"
#include "platform/system/threads.h"

namespace fs = std::filesystem;

namespace {

// Page i is a few pixels in each direction, its size following from i, so that a page written
// under another page's name shows.
fixtures::PageShape ShapeOf(int page) { return {2 + page % 13, 2 + page % 11, 24}; }

std::string MakeLongDocument(const fixtures::TempDir& dir, int pages)
{
    std::vector<fixtures::PageShape> shapes;
    for (int i = 0; i < pages; ++i) shapes.push_back(ShapeOf(i));
    const std::string file = dir.File("long.tif");
    fixtures::WriteMultiPage(file, shapes);
    return file;
}

// The names Extract all gives the first count pages of long.tif, in the order FilesIn sorts.
std::vector<std::string> PageFiles(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("long_" + std::to_string(i) + ".JPG");
    std::sort(names.begin(), names.end());
    return names;
}

std::string ProgressText(int written, int total)
{
    return " Сохранено " + std::to_string(written) + " из " + std::to_string(total) + " ";
}

class LongExtractTest : public MainFormTest {
protected:
    // The file written for page holds that page.
    void ExpectPageWritten(int page)
    {
        const fs::path file = target.Path() / ("long_" + std::to_string(page) + ".JPG");
        fixtures::Dib written(FreeImage_Load(FIF_JPEG, file.c_str(), 0));
        ASSERT_TRUE(written) << file;
        EXPECT_EQ(static_cast<int>(FreeImage_GetWidth(written.get())), ShapeOf(page).Width) << page;
        EXPECT_EQ(static_cast<int>(FreeImage_GetHeight(written.get())), ShapeOf(page).Height) << page;
    }

    void ExtractAll()
    {
        dialogs.ChooseFolder(target.Path().string());
        Click(form->ToolButton3);
    }

    fixtures::TempDir target;
};

TEST_F(LongExtractTest, WritesEveryPageOfALongDocumentAndShowsHowFarItIs)
{
    Open(MakeLongDocument(dir, 300));
    ASSERT_EQ(form->cbPages->Items().Count(), 300);
    const ControlState before = State();
    EXPECT_FALSE(form->ExtractProgress->Visible());
    EXPECT_FALSE(form->ExtractStop->Visible());

    std::vector<std::string> shown;
    int calls = 0;
    form->OnExtractProgress = [&](int done, int total) {
        ++calls;
        EXPECT_EQ(done, calls);
        EXPECT_EQ(total, 300);
        EXPECT_TRUE(form->ExtractProgress->Visible());
        EXPECT_TRUE(form->ExtractStop->Visible());
        if (done == 1 || done % 100 == 0) shown.push_back(form->ExtractProgress->Caption());
    };
    ExtractAll();

    EXPECT_EQ(FilesIn(target.Path()), PageFiles(300));
    for (int page : {0, 1, 150, 298, 299}) ExpectPageWritten(page);
    EXPECT_EQ(shown, (std::vector<std::string>{ProgressText(1, 300), ProgressText(100, 300), ProgressText(200, 300),
                                               ProgressText(300, 300)}));
    // Afterwards the window is as before and the page image holds the last page.
    EXPECT_FALSE(form->ExtractProgress->Visible());
    EXPECT_FALSE(form->ExtractStop->Visible());
    EXPECT_EQ(State(), before);
    EXPECT_EQ(form->PageImage()->Width(), ShapeOf(299).Width);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LongExtractTest, AWorkerThatDiesInTheMiddleIsReplacedAndEveryPageStillWritten)
{
    Open(MakeLongDocument(dir, 300));
    int killed = 0;
    form->OnExtractProgress = [&](int done, int) {
        if (done != 100) return;
        killed = imageworker::WorkerProcessId();
        ASSERT_GT(killed, 0);
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        siginfo_t ended{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(killed), &ended, WEXITED | WNOWAIT), 0);  // dead, not reaped
    };
    ExtractAll();
    ASSERT_GT(killed, 0);

    EXPECT_EQ(FilesIn(target.Path()), PageFiles(300));
    for (int page : {99, 100, 101, 299}) ExpectPageWritten(page);
    EXPECT_TRUE(Errors().empty());
    EXPECT_NE(imageworker::WorkerProcessId(), killed);
    // The document pages as before.
    Choose(150);
    const fixtures::PageShape page = ShapeOf(150);
    EXPECT_EQ(Shown(), "TBitmap " + std::to_string(page.Width) + "x" + std::to_string(page.Height));
    EXPECT_TRUE(Errors().empty());
}

// How the user stops the loop after a page: the stop button, the Esc key, or closing the window.
enum class StopBy { Button, Escape, Close };

struct StopCase {
    const char* name;
    int pages;
    int stopAfter;
    StopBy by;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class ExtractStopTest : public LongExtractTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ExtractStopTest, LeavesExactlyThePagesWrittenSoFarAndReportsNothing)
{
    const StopCase& c = GetParam();
    Open(MakeLongDocument(dir, c.pages));
    const ControlState before = State();
    int calls = 0;
    form->OnExtractProgress = [&](int done, int) {
        ++calls;
        if (done == 2) {
            // The other commands take no input while the loop runs: no close, no page change,
            // no second Extract all.
            Click(form->tbClose);
            Click(form->ToolButton6);
            Click(form->ToolButton3);
            QTest::keyClick(form->Widget(), Qt::Key_W, Qt::ControlModifier);
        }
        if (done != c.stopAfter) return;
        switch (c.by) {
        case StopBy::Button: Click(form->ExtractStop); break;
        case StopBy::Escape: QTest::keyClick(form->Widget(), Qt::Key_Escape); break;
        case StopBy::Close:
            form->Close();
            // Held back until the loop has ended.
            EXPECT_TRUE(form->Widget()->isVisible());
            break;
        }
    };
    ExtractAll();

    EXPECT_EQ(calls, c.stopAfter);
    EXPECT_EQ(FilesIn(target.Path()), PageFiles(c.stopAfter));
    ExpectPageWritten(c.stopAfter - 1);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(dialogs.FolderRequests.size(), 1u);
    // As after a completed loop: the window as it was, the page image on the last page written.
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(form->Document()->IsOpen());
    EXPECT_EQ(form->PageImage()->Width(), ShapeOf(c.stopAfter - 1).Width);
    EXPECT_FALSE(form->ExtractProgress->Visible());
    EXPECT_FALSE(form->ExtractStop->Visible());
    EXPECT_EQ(form->Widget()->isVisible(), c.by != StopBy::Close);
}

INSTANTIATE_TEST_SUITE_P(Stops, ExtractStopTest,
                         ::testing::Values(StopCase{"button_after_50_of_300", 300, 50, StopBy::Button},
                                           StopCase{"escape_after_5", 20, 5, StopBy::Escape},
                                           StopCase{"close_after_3", 20, 3, StopBy::Close}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the paints of a widget made while the GUI thread waits inside a blocking call, and
// tries, from the first of them, what must not work there: a click on a command. Paints outside
// the wait are not its business: a button repaints itself and the window's other due regions
// at once when it is pressed and released, and a click honoured there is an ordinary click.
class PaintProbe : public QObject {
public:
    PaintProbe(QWidget* watched, QAbstractButton* command) : FWatched(watched), FCommand(command)
    {
        FWatched->installEventFilter(this);
    }
    ~PaintProbe() override { FWatched->removeEventFilter(this); }

    std::atomic<bool> InCommand{false};
    std::atomic<int> PaintsInWait{0};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FWatched && event->type() == QEvent::Paint && HostWaiting() && PaintsInWait++ == 0)
            FCommand->click();
        return false;
    }

private:
    QWidget* FWatched;
    QAbstractButton* FCommand;
};

}  // namespace

TEST_F(MainFormTest, TheWindowIsPaintedWhileASlowCallIntoTheWorkerRuns)
{
    Open(MakeLongDocument(dir, 3));
    const int worker = imageworker::WorkerProcessId();
    ASSERT_GT(worker, 0);
    PaintProbe probe(form->Image1->Widget(), qobject_cast<QAbstractButton*>(form->tbClose->Widget()));
    // A stopped worker takes the request and answers only once it runs again.
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);

    std::atomic<bool> synchronised{false};
    std::atomic<bool> synchronisedInCommand{false};
    QWidget* image = form->Image1->Widget();
    std::thread helper([&] {
        // A repaint asked for while the call runs, as when a window closes over the viewer's: it
        // is posted to the GUI thread, which takes it up only inside the command's wait.
        QMetaObject::invokeMethod(image, [image] { image->update(); }, Qt::QueuedConnection);
        // Inside the call the window is painted; a call synchronised meanwhile waits for the end
        // of the command.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (probe.PaintsInWait == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::thread synchronising([&] {
            Synchronize([&] {
                synchronisedInCommand = probe.InCommand.load();
                synchronised = true;
            });
        });
        // Long enough for several ticks of the wait to go by with the call queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(worker, SIGCONT);
        synchronising.join();
    });
    probe.InCommand = true;
    Click(form->ToolButton6);
    probe.InCommand = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!synchronised && std::chrono::steady_clock::now() < deadline) PumpMessages();
    helper.join();

    EXPECT_GT(probe.PaintsInWait, 0);
    EXPECT_TRUE(synchronised);
    EXPECT_FALSE(synchronisedInCommand);
    // The click made inside the call did nothing; the page asked for is shown.
    EXPECT_TRUE(form->Document()->IsOpen());
    EXPECT_EQ(form->cbPages->ItemIndex(), 1);
    const fixtures::PageShape page = ShapeOf(1);
    EXPECT_EQ(Shown(), "TBitmap " + std::to_string(page.Width) + "x" + std::to_string(page.Height));
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(imageworker::WorkerProcessId(), worker);
}
