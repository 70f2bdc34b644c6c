/*
 * Routes every dialog and message box to one process-wide service, held in an atomic pointer, and
 * falls back to a headless service when none is installed. MessageBox, TOpenDialog::Execute and
 * SelectDirectory each wrap their service call in a ModalScope, so the installed modal host hears
 * BeginModal before the call and EndModal after it, even if the call throws. The filter helpers
 * turn the platform's "desc|pat;pat" text into entries and work out the extension a save dialog
 * appends. The setters swap pointers with exchange and return the previous one, so callers can
 * restore it.
 */
#include "dialogs.h"

#include <atomic>
#include <cstdio>

#include "platform/system/sysutils.h"

namespace {

// Without a window there is nobody to ask: dialogs are cancelled, messages go to stderr.
class HeadlessDialogs : public TDialogService {
public:
    TFileDialogAnswer RunFileDialog(const TFileDialogRequest&) override { return {}; }
    TFolderAnswer BrowseForFolder(const TFolderRequest&) override { return {}; }
    TModalResult ShowMessageBox(const std::string& title, const std::string& text, TMessageIcon,
                                TMessageButtons buttons) override
    {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        // Nobody can answer a question here, so nothing is confirmed.
        return buttons == TMessageButtons::OK ? mrOk : mrCancel;
    }
};

// A function-local static is built on first use, so the fallback exists even when DialogService
// runs before any service is installed.
HeadlessDialogs& Headless()
{
    static HeadlessDialogs headless;
    return headless;
}

// Null means the headless fallback for the service and no host for modality.
std::atomic<TDialogService*> currentService{nullptr};
std::atomic<TModalHost*> currentModalHost{nullptr};

// Brackets one modal dialog with the host's part.
class ModalScope {
public:
    // The host is read once, so EndModal reaches the same host that got BeginModal even if
    // SetModalHost replaces it while the dialog is open.
    ModalScope() : FHost(currentModalHost.load())
    {
        if (FHost) FHost->BeginModal();
    }
    ~ModalScope()
    {
        if (FHost) FHost->EndModal();
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    TModalHost* FHost;
};

// Only spaces and tabs are stripped: "  *.jpg\t" gives "*.jpg", and an all-blank pattern gives an
// empty string.
std::string Trimmed(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Empty fields are kept ("a||b" gives "a", "", "b"; empty text gives one empty field), so
// descriptions and patterns stay paired by position.
std::vector<std::string> Split(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(delimiter, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<TFileFilter> ParseFileFilter(const std::string& filter)
{
    std::vector<TFileFilter> entries;
    if (filter.empty()) return entries;
    std::vector<std::string> fields = Split(filter, '|');
    // Fields are taken in pairs: "JPEG|*.jpg;*.jpeg|Bitmap" has three fields and yields one entry.
    // An entry whose patterns are all blank is still kept, with no patterns.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        TFileFilter entry;
        entry.Description = fields[i];
        for (const std::string& pattern : Split(fields[i + 1], ';')) {
            std::string p = Trimmed(pattern);
            if (!p.empty()) entry.Patterns.push_back(std::move(p));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string SaveDialogExtension(const std::vector<TFileFilter>& filters, int filterIndex,
                                const std::string& defaultExt)
{
    if (defaultExt.empty()) return {};
    if (filterIndex < 1 || static_cast<std::size_t>(filterIndex) > filters.size()) return defaultExt;
    const std::vector<std::string>& patterns = filters[static_cast<std::size_t>(filterIndex - 1)].Patterns;
    if (patterns.empty()) return defaultExt;
    const std::string& first = patterns.front();
    // Only a plain "*.ext" names an extension; "*.*", "*" and wildcards in it do not.
    if (first.size() < 3 || first.compare(0, 2, "*.") != 0) return defaultExt;
    const std::string extension = first.substr(2);
    if (extension.find_first_of("*?.") != std::string::npos) return defaultExt;
    return extension;
}

std::string WithSaveDialogExtension(const std::string& name, const std::vector<TFileFilter>& filters,
                                    int filterIndex, const std::string& defaultExt)
{
    // Only '/' separates folders. A dot anywhere in the file name counts as an extension,
    // ".profile" included. A name ending in '/' is returned unchanged. With filter "*.pdf",
    // "docs/report" becomes "docs/report.pdf".
    const std::size_t slash = name.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? name : name.substr(slash + 1);
    if (fileName.empty() || fileName.find('.') != std::string::npos) return name;
    const std::string extension = SaveDialogExtension(filters, filterIndex, defaultExt);
    return extension.empty() ? name : name + "." + extension;
}

TModalHost* SetModalHost(TModalHost* host) { return currentModalHost.exchange(host); }

TDialogService& DialogService()
{
    TDialogService* service = currentService.load();
    return service ? *service : Headless();
}

TDialogService* SetDialogService(TDialogService* service) { return currentService.exchange(service); }

TModalResult MessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                        TMessageButtons buttons)
{
    ModalScope modal;
    return DialogService().ShowMessageBox(title, text, icon, buttons);
}

bool TOpenDialog::Execute()
{
    TFileDialogRequest request;
    request.Kind = FKind;
    request.Title = Title;
    request.Filters = ParseFileFilter(Filter);
    request.FilterIndex = FilterIndex;
    request.FileName = FileName;
    request.InitialDir = InitialDir;
    request.DefaultExt = DefaultExt;
    request.OverwritePrompt = Options.Contains(ofOverwritePrompt);
    request.FileMustExist = Options.Contains(ofFileMustExist);
    // A file that must exist implies that its path must exist too.
    request.PathMustExist = Options.Contains(ofPathMustExist) || request.FileMustExist;

    TFileDialogAnswer answer;
    {
        ModalScope modal;
        answer = DialogService().RunFileDialog(request);
    }
    if (!answer.Accepted) return false;
    FileName = answer.FileName;
    // An answer of 0 means the service does not know the entry, so the previous FilterIndex stays.
    if (answer.FilterIndex > 0) FilterIndex = answer.FilterIndex;
    return true;
}

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& folder)
{
    if (!folder.empty() && !DirectoryExists(folder)) folder.clear();
    TFolderRequest request{caption, root, folder};
    TFolderAnswer answer;
    {
        ModalScope modal;
        answer = DialogService().BrowseForFolder(request);
    }
    if (!answer.Accepted) return false;
    folder = answer.Folder;
    return true;
}
