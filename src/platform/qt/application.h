#pragma once
// The application object: the Qt event loop, the application title, the default exception
// display and the exception barrier that every handler called from Qt passes.

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/classes.h"

class TForm;

// Ends the program cleanly on SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, a closed terminal):
// from the moment it exists, such a signal is kept until the application it is given to
// (TApplication::QuitOn) quits its event loop as closing the main form does, so everything is
// torn down and nothing is left behind. Make it before the application, keep it until the end
// of main; one at a time. The signal handler only writes to a pipe (async-signal-safe).
class TTerminationSignals {
public:
    TTerminationSignals();
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // The last signal received, 0 for none.
    int Received() const;
    // The end that becomes readable when a signal has come.
    int ReadEnd() const { return FPipe[0]; }
    // Empties the pipe once its signals are taken care of.
    void Drain();

private:
    int FPipe[2] = {-1, -1};
};

// The title the platform derives from the executable's path: the file name without its
// folder, cut before its first ".", every character after the first in lower case.
std::string ApplicationTitleFromFileName(const std::string& exePath);

// The text the default exception display shows: the message, followed by a full stop when
// its last character sorts after ".". An empty message stays empty.
std::string ExceptionDisplayText(const std::string& message);

// Shows an error the way the platform's default handler does: an error box titled with the
// application title, with the error icon and an OK button, through the dialog service.
void ShowException(const std::exception& error);
// The same for the exception being handled (call it inside a catch block only).
void ShowCurrentException() noexcept;

// The exception barrier: runs handler; whatever it raises is shown by the default display
// and the program goes on. Nothing crosses into Qt.
template <class Handler>
void Guarded(Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowCurrentException();
    }
}

class TApplication : public TObject {
public:
    PAGOLIN_CLASS_NAME(TApplication)
    // Creates the Qt application (argc and argv must outlive it), installs the Qt dialog
    // service, the main-thread wake-up for Synchronize, the screen depth and the decimal
    // separator, and keeps Qt's own settings away from the user's configuration.
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    const std::string& Title() const { return FTitle; }
    void SetTitle(std::string title) { FTitle = std::move(title); }

    // Makes a form owned by the application and runs its OnCreate. The first form made
    // becomes the main form; closing it ends Run.
    template <class T, class... Args>
    T* CreateForm(Args&&... args)
    {
        auto form = std::make_unique<T>(std::forward<Args>(args)...);
        T* result = form.get();
        AdoptForm(std::move(form));
        return result;
    }
    // Runs the form's OnDestroy and frees it (forms made by CreateForm only).
    void DestroyForm(TForm* form);
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and runs the event loop until it closes; then every form is
    // destroyed, newest first, each after its OnDestroy.
    void Run();
    // Handles the pending events once.
    void ProcessMessages();
    void Terminate();

    void ShowException(const std::exception& error);

    // A termination signal that caught receives makes the event loop quit, as closing the main
    // form does (at once when it runs, as soon as it starts otherwise). caught must outlive
    // the application.
    void QuitOn(TTerminationSignals& caught);

    // Where Qt's own settings go while the program runs (a private folder removed at exit).
    std::string SettingsSandboxPath() const;

private:
    void AdoptForm(std::unique_ptr<TForm> form);
    void DestroyForms();

    struct Host;
    std::unique_ptr<Host> FHost;
    std::string FTitle;
    std::vector<std::unique_ptr<TForm>> FForms;
    TForm* FMainForm = nullptr;
};

// The one application object while it exists, nullptr otherwise.
extern TApplication* Application;
