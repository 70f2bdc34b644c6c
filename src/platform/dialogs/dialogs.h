#pragma once
// Common dialogs and message boxes behind one small interface. The host installs the real
// implementation (Qt dialogs); tests install a scripted one. Nothing here depends on Qt.

#include <memory>
#include <string>
#include <vector>

#include "platform/system/classes.h"

// ---- The dialog service -----------------------------------------------------------------

enum class TMessageIcon { None, Information, Warning, Error, Question };
enum class TMessageButtons { OK, OKCancel, YesNo, YesNoCancel };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum class TFileDialogKind { Open, Save };

// One filter entry of a file dialog: "JPEG" with the patterns {"*.jpg", "*.jpeg"}.
struct TFileFilter {
    std::string Description;
    std::vector<std::string> Patterns;
    friend bool operator==(const TFileFilter&, const TFileFilter&) = default;
};

// Splits the platform's filter text "desc|pat;pat|desc|pat" into entries. A trailing
// description without patterns is dropped; blanks around patterns are ignored.
std::vector<TFileFilter> ParseFileFilter(const std::string& filter);

// The extension (without a dot) a save dialog adds to a name typed without one: that of the
// chosen filter entry (1-based) when its first pattern names one ("*.bmp"), else defaultExt.
// Nothing is added when defaultExt is empty, as on the platform.
std::string SaveDialogExtension(const std::vector<TFileFilter>& filters, int filterIndex,
                                const std::string& defaultExt);
// name with that extension added when its file name has no extension of its own.
std::string WithSaveDialogExtension(const std::string& name, const std::vector<TFileFilter>& filters,
                                    int filterIndex, const std::string& defaultExt);

struct TFileDialogRequest {
    TFileDialogKind Kind = TFileDialogKind::Open;
    std::string Title;           // empty: the platform's default title
    std::vector<TFileFilter> Filters;
    int FilterIndex = 1;         // 1-based entry shown first
    std::string FileName;        // preset name (may carry a folder)
    std::string InitialDir;
    std::string DefaultExt;      // without a dot; added to a name typed without extension
    bool OverwritePrompt = false;
    bool FileMustExist = false;
    bool PathMustExist = false;
};

struct TFileDialogAnswer {
    bool Accepted = false;
    std::string FileName;  // full name when accepted
    int FilterIndex = 0;   // 1-based entry chosen, 0 when unknown
};

struct TFolderRequest {
    std::string Caption;
    std::string Root;         // empty: the top of the file system
    std::string InitialDir;   // empty: nothing preselected
};

struct TFolderAnswer {
    bool Accepted = false;
    std::string Folder;
};

class TDialogService {
public:
    virtual ~TDialogService() = default;
    virtual TFileDialogAnswer RunFileDialog(const TFileDialogRequest& request) = 0;
    virtual TFolderAnswer BrowseForFolder(const TFolderRequest& request) = 0;
    // Modal message box; answers the button pressed.
    virtual TModalResult ShowMessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                                        TMessageButtons buttons) = 0;
};

// The process-wide service. Until one is installed a fallback answers "cancelled" to every
// dialog and writes message boxes to standard error (for programs without a window).
TDialogService& DialogService();
// Installs service (not owned; nullptr restores the fallback) and answers the previous one.
TDialogService* SetDialogService(TDialogService* service);

// The host's part in every modal dialog and message box: BeginModal before it shows, EndModal
// once it has closed, before the caller goes on. Installed by the host; none by default.
class TModalHost {
public:
    virtual ~TModalHost() = default;
    virtual void BeginModal() = 0;
    virtual void EndModal() = 0;
};
// Installs host (not owned; nullptr for none) and answers the previous one.
TModalHost* SetModalHost(TModalHost* host);

// Installs a service for the lifetime of this object, then restores the previous one.
class ScopedDialogService {
public:
    explicit ScopedDialogService(TDialogService& service) : FPrevious(SetDialogService(&service)) {}
    ~ScopedDialogService() { SetDialogService(FPrevious); }
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    TDialogService* FPrevious;
};

// ---- Message boxes ----------------------------------------------------------------------

TModalResult MessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                        TMessageButtons buttons = TMessageButtons::OK);

// ---- File dialogs -------------------------------------------------------------------------

enum TOpenOption {
    ofReadOnly,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofPathMustExist,
    ofFileMustExist,
    ofEnableSizing,
};

class TOpenOptions {
public:
    TOpenOptions() = default;
    TOpenOptions(std::initializer_list<TOpenOption> options)
    {
        for (TOpenOption o : options) Include(o);
    }
    bool Contains(TOpenOption option) const { return (FBits & Bit(option)) != 0; }
    void Include(TOpenOption option) { FBits |= Bit(option); }
    void Exclude(TOpenOption option) { FBits &= ~Bit(option); }
    friend bool operator==(const TOpenOptions&, const TOpenOptions&) = default;

private:
    static unsigned Bit(TOpenOption option) { return 1u << static_cast<unsigned>(option); }
    unsigned FBits = 0;
};

// The open dialog. Filter is the platform's text "desc|pat;pat|…"; FilterIndex is 1-based.
// Execute runs the dialog modally through the dialog service; on acceptance FileName and
// FilterIndex take the user's choice, on cancel both stay as they were.
class TOpenDialog : public TObject {
public:
    PAGOLIN_CLASS_NAME(TOpenDialog)
    TOpenDialog() = default;

    bool Execute();

    std::string FileName;
    std::string Filter;
    int FilterIndex = 1;
    std::string DefaultExt;
    std::string InitialDir;
    std::string Title;
    TOpenOptions Options{ofHideReadOnly, ofEnableSizing};

protected:
    explicit TOpenDialog(TFileDialogKind kind) : FKind(kind) {}

private:
    TFileDialogKind FKind = TFileDialogKind::Open;
};

class TSaveDialog : public TOpenDialog {
public:
    PAGOLIN_CLASS_NAME(TSaveDialog)
    TSaveDialog() : TOpenDialog(TFileDialogKind::Save) {}
};

// ---- Folder chooser -----------------------------------------------------------------------

// Runs the folder chooser with caption as its title. A folder passed in is kept and
// preselected only when it names an existing directory; otherwise it is emptied and nothing
// is preselected. Only folders of the file system can be chosen. On OK the chosen folder's
// path replaces folder and the answer is true; on cancel folder stays and the answer is false.
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& folder);
