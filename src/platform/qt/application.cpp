#include "application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <clocale>
#include <mutex>

#include "controls.h"
#include "metafile_renderer.h"
#include "platform/threads.h"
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

namespace {

// What the wake-up hook reaches. A worker may hold a copy of the hook while the application
// shuts down, so the target is cleared under the lock before it goes.
struct WakeTarget {
    std::mutex Lock;
    QObject* Target = nullptr;

    void Wake()
    {
        std::lock_guard guard(Lock);
        if (Target) QMetaObject::invokeMethod(Target, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    }
};

}  // namespace

struct TApplication::Host {
    std::unique_ptr<QApplication> App;
    QTemporaryDir SettingsSandbox;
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

    // Qt's file dialog saves its history and last folder into the user's configuration
    // ("QtProject"); the program keeps no state between runs, so Qt's own settings go to a
    // private folder that is removed at exit. The paths must be set before Qt reads them.
    if (FHost->SettingsSandbox.isValid()) {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, FHost->SettingsSandbox.path());
            QSettings::setPath(format, QSettings::SystemScope, FHost->SettingsSandbox.path());
        }
    }

    FHost->App = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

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
        QCoreApplication::processEvents();
        return !host->QuitRequested;
    });

    FHost->Dialogs = MakeQtDialogService();
    FHost->PreviousDialogs = SetDialogService(FHost->Dialogs.get());
    Application = this;
    // Calls queued before the hook was installed must not wait for the next one.
    FHost->Wake->Wake();
}

TApplication::~TApplication()
{
    DestroyForms();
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

std::string TApplication::SettingsSandboxPath() const
{
    return FHost->SettingsSandbox.isValid() ? FromQString(FHost->SettingsSandbox.path()) : std::string();
}
