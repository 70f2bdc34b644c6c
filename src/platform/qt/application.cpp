#include "application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QObject>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <iterator>
#include <mutex>
#include <utility>

#include "controls.h"
#include "metafile_renderer.h"
#include "platform/system/threads.h"
#include "qthost_p.h"

TApplication* Application = nullptr;

std::string ApplicationTitleFromFileName(const std::string& exePath)
{
    QString name = QFileInfo(ToQString(exePath)).fileName();
    qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return {};
    // The first character may be a surrogate pair; it keeps its case.
    qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return FromQString(name.left(firstLength) + name.mid(firstLength).toLower());
}

std::string ExceptionDisplayText(const std::string& message)
{
    if (message.empty()) return message;
    // A multi-byte UTF-8 character ends in a byte of 0x80 or above, and every such character
    // sorts after "."; comparing the last byte as unsigned answers for the last character.
    auto last = static_cast<unsigned char>(message.back());
    return last > static_cast<unsigned char>('.') ? message + "." : message;
}

namespace {

std::string CurrentTitle()
{
    if (Application) return Application->Title();
    QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return ApplicationTitleFromFileName(FromQString(exe.symLinkTarget()));
}

}  // namespace

void ShowException(const std::exception& error)
{
    MessageBox(CurrentTitle(), ExceptionDisplayText(error.what()), TMessageIcon::Error, TMessageButtons::OK);
}

void ShowCurrentException() noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            ShowException(error);
        } catch (...) {
            ShowException(Exception("Unknown error"));
        }
    } catch (...) {
        // The display itself failed (no memory for the message box); nothing more can be done
        // without letting the error into Qt.
    }
}

// ---- Termination signals --------------------------------------------------------------------

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the pipe without a lock");

// What the signal handler reaches: plain, lock-free state only.
std::atomic<int> signalPipeWriteEnd{-1};
volatile std::sig_atomic_t lastTerminationSignal = 0;
struct sigaction previousActions[std::size(kTerminationSignals)];
bool installedActions[std::size(kTerminationSignals)] = {};

extern "C" void OnTerminationSignal(int signal)
{
    const int savedErrno = errno;
    lastTerminationSignal = signal;
    const int fd = signalPipeWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TTerminationSignals::TTerminationSignals()
{
    if (signalPipeWriteEnd.load() >= 0) throw EInvalidOperation("Termination signals are caught already");
    // Without a pipe the signals keep their default action: the program still ends.
    if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        FPipe[0] = FPipe[1] = -1;
        return;
    }
    lastTerminationSignal = 0;
    signalPipeWriteEnd.store(FPipe[1]);

    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int signal : kTerminationSignals) {
        sigaddset(&action.sa_mask, signal);
        sigaddset(&unblock, signal);
    }
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        struct sigaction current = {};
        sigaction(kTerminationSignals[i], nullptr, &current);
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        installedActions[i] = sigaction(kTerminationSignals[i], &action, &previousActions[i]) == 0;
    }
    // A mask inherited from the parent must not hold them back; one already pending arrives now.
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

TTerminationSignals::~TTerminationSignals()
{
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        if (installedActions[i]) sigaction(kTerminationSignals[i], &previousActions[i], nullptr);
        installedActions[i] = false;
    }
    if (FPipe[0] < 0) return;
    signalPipeWriteEnd.store(-1);
    close(FPipe[0]);
    close(FPipe[1]);
}

int TTerminationSignals::Received() const { return lastTerminationSignal; }

void TTerminationSignals::Drain()
{
    unsigned char bytes[16];
    while (read(FPipe[0], bytes, sizeof bytes) > 0) {
    }
}

// ---- Waiting inside a blocking call ---------------------------------------------------------------

namespace {

// Both on the GUI thread only.
bool waitingInCall = false;
std::vector<std::function<void()>> heldBack;

// Keeps the windows alive while the GUI thread waits inside a call: window-system work
// (exposed areas, geometry, the cursor) and pending repaints run, user input stays queued for
// afterwards, and calls of the program's own are held back (RunOutsideWait). A paint that
// waits again finds the wait taken and does nothing.
void PaintWhileWaiting()
{
    if (waitingInCall || !IsMainThread() || !QCoreApplication::instance()) return;
    waitingInCall = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    waitingInCall = false;
    // Back to the queue: the next tick of the wait holds them again, the loop runs them after it.
    for (std::function<void()>& call : std::exchange(heldBack, {}))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [call = std::move(call)] { RunOutsideWait(call); }, Qt::QueuedConnection);
}

}  // namespace

bool HostWaiting() { return waitingInCall && IsMainThread(); }

void RunOutsideWait(std::function<void()> call)
{
    if (HostWaiting())
        heldBack.push_back(std::move(call));
    else
        call();
}

// ---- The application ----------------------------------------------------------------------------

namespace {

// What the wake-up hook reaches. A worker may hold a copy of the hook while the application
// shuts down, so the target is cleared under the lock before it goes.
struct WakeTarget {
    std::mutex Lock;
    QObject* Target = nullptr;

    void Wake()
    {
        std::lock_guard guard(Lock);
        if (Target)
            QMetaObject::invokeMethod(Target, [] { RunOutsideWait([] { CheckSynchronize(); }); }, Qt::QueuedConnection);
    }
};

// The host's part in every modal dialog. A wait cursor is for work, so the dialog shows the
// normal one; once it has closed, the windows it covered are repainted at once, so that the
// work that follows does not run under a picture of the closed dialog.
class ModalHost : public TModalHost {
public:
    void BeginModal() override
    {
        FSuspended.push_back(Screen->Cursor());
        Screen->SetCursor(crDefault);
    }

    void EndModal() override
    {
        if (!FSuspended.empty()) {
            Screen->SetCursor(FSuspended.back());
            FSuspended.pop_back();
        }
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) window->repaint();
    }

private:
    std::vector<TCursor> FSuspended;
};

}  // namespace

struct TApplication::Host {
    std::unique_ptr<QApplication> App;
    // Made only once Qt is up: a start that fails inside Qt (no display) aborts and would
    // leave the folder behind.
    std::unique_ptr<QTemporaryDir> SettingsSandbox;
    std::unique_ptr<QTranslator> QtTranslation;
    std::unique_ptr<QSocketNotifier> SignalNotifier;
    ModalHost Modal;
    TModalHost* PreviousModal = nullptr;
    // A termination signal came: the loop that runs ends, and so does any loop started later
    // (quitting while no loop runs would do nothing).
    bool TerminationReceived = false;
    std::unique_ptr<TDialogService> Dialogs;
    TDialogService* PreviousDialogs = nullptr;
    // Runs the synchronised calls of worker threads on the GUI thread.
    std::unique_ptr<QObject> Waker = std::make_unique<QObject>();
    std::shared_ptr<WakeTarget> Wake = std::make_shared<WakeTarget>();
    // Terminate was called: a loop that waits inside a handler ends its wait.
    bool QuitRequested = false;
};

TApplication::TApplication(int& argc, char** argv) : FHost(std::make_unique<Host>())
{
    if (Application) throw EInvalidOperation("The application object exists already");

    FHost->App = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt's file dialog saves its history and last folder into the user's configuration
    // ("QtProject"); the program keeps no state between runs, so Qt's own settings go to a
    // private folder that is removed at exit. The paths must be set before the first dialog.
    FHost->SettingsSandbox = std::make_unique<QTemporaryDir>();
    if (FHost->SettingsSandbox->isValid()) {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, FHost->SettingsSandbox->path());
            QSettings::setPath(format, QSettings::SystemScope, FHost->SettingsSandbox->path());
        }
    }

    // The program speaks Russian whatever the desktop's language, and so do Qt's own dialogs
    // and buttons when Qt's Russian catalogue is installed.
    auto translation = std::make_unique<QTranslator>();
    if (translation->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translation.get()))
        FHost->QtTranslation = std::move(translation);

    // Qt sets the C locale from the environment; take the user's decimal separator from it,
    // then keep numbers in library calls (printf, strtod) independent of the locale.
    InitDecimalSeparatorFromLocale();
    std::setlocale(LC_NUMERIC, "C");

    FTitle = ApplicationTitleFromFileName(FromQString(QCoreApplication::applicationFilePath()));

    if (QScreen* screen = QGuiApplication::primaryScreen()) SetScreenColorDepth(screen->depth());
    // Metafiles draw through Qt SVG from now on.
    InstallMetafileRenderer();

    SetMainThread();
    FHost->Wake->Target = FHost->Waker.get();
    SetWakeMainThreadHook([wake = FHost->Wake] { wake->Wake(); });
    SetMessagePumpHook([host = FHost.get()] {
        // Inside a blocking call's wait nothing but paint work may run.
        if (!HostWaiting()) QCoreApplication::processEvents();
        return !host->QuitRequested;
    });
    SetWaitHook(PaintWhileWaiting);

    FHost->Dialogs = MakeQtDialogService();
    FHost->PreviousDialogs = SetDialogService(FHost->Dialogs.get());
    FHost->PreviousModal = SetModalHost(&FHost->Modal);
    Application = this;
    // Calls queued before the hook was installed must not wait for the next one.
    FHost->Wake->Wake();
}

TApplication::~TApplication()
{
    DestroyForms();
    SetWaitHook(nullptr);
    SetMessagePumpHook(nullptr);
    SetWakeMainThreadHook(nullptr);
    {
        std::lock_guard guard(FHost->Wake->Lock);
        FHost->Wake->Target = nullptr;
    }
    // Run what workers queued meanwhile, so none of them waits for a loop that is gone, and let
    // the threads finish their last steps before the process tears down what they use.
    while (CheckSynchronize()) {
    }
    WaitForRunningThreads(5000);
    SetDialogService(FHost->PreviousDialogs);
    SetModalHost(FHost->PreviousModal);
    FHost->SignalNotifier.reset();
    Screen->SetCursor(crDefault);
    RemoveMetafileRenderer();
    Application = nullptr;
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form)
{
    TForm* raw = form.get();
    FForms.push_back(std::move(form));
    if (!FMainForm) FMainForm = raw;
    raw->DoCreate();
}

void TApplication::DestroyForm(TForm* form)
{
    for (auto it = FForms.begin(); it != FForms.end(); ++it) {
        if (it->get() != form) continue;
        std::unique_ptr<TForm> owned = std::move(*it);
        FForms.erase(it);
        if (FMainForm == form) FMainForm = nullptr;
        Guarded([&] { owned->DoDestroy(); });
        return;
    }
}

void TApplication::DestroyForms()
{
    while (!FForms.empty()) DestroyForm(FForms.back().get());
}

void TApplication::Run()
{
    if (!FMainForm) return;
    TForm* main = FMainForm;
    main->OnClose = [this, previous = main->OnClose](TObject* sender) {
        if (previous) previous(sender);
        Terminate();
    };
    main->Show();
    FHost->QuitRequested = false;  // a new loop: no quit pending
    if (FHost->TerminationReceived)
        QMetaObject::invokeMethod(FHost->App.get(), [this] { Terminate(); }, Qt::QueuedConnection);
    QApplication::exec();
    FHost->QuitRequested = false;  // the loop it was meant for has ended
    DestroyForms();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

void TApplication::Terminate()
{
    FHost->QuitRequested = true;
    QCoreApplication::quit();
}

void TApplication::ShowException(const std::exception& error) { ::ShowException(error); }

void TApplication::QuitOn(TTerminationSignals& caught)
{
    if (caught.ReadEnd() < 0) return;
    FHost->SignalNotifier = std::make_unique<QSocketNotifier>(caught.ReadEnd(), QSocketNotifier::Read);
    QObject::connect(FHost->SignalNotifier.get(), &QSocketNotifier::activated, FHost->SignalNotifier.get(),
                     [this, &caught] {
                         caught.Drain();
                         FHost->TerminationReceived = true;
                         Terminate();
                     });
}

std::string TApplication::SettingsSandboxPath() const
{
    return FHost->SettingsSandbox && FHost->SettingsSandbox->isValid() ? FromQString(FHost->SettingsSandbox->path())
                                                                        : std::string();
}
