/*
 * Shows the host's file, folder and message dialogs as Qt widgets behind the TDialogService that
 * MakeQtDialogService hands out, each parented to DialogOwner and run modally through exec. The
 * file dialog turns the request's filters into Qt name filters. FilterIndexOf maps the entry the
 * user picked back to a 1-based index into those filters. It is used when the answer is returned,
 * and also in FileDialog::accept to choose the extension a saved name gets before Qt confirms
 * overwriting it.
 */
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "application.h"
#include "qthost_p.h"

// Picks a parent in this order: an open modal dialog, so a nested dialog stacks above it; then the
// focused window; then the main form's widget. With none of these it answers nullptr, and the
// dialog has no parent.
QWidget* DialogOwner()
{
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    if (Application && Application->MainForm()) return Application->MainForm()->Widget();
    return nullptr;
}

namespace {

// "desc (pat pat)", the form Qt's dialogs parse; "*.*" means every file, as on the platform.
QString QtNameFilter(const TFileFilter& filter)
{
    // Each pattern maps one to one, so {"Images", {"*.png", "*.*"}} becomes "Images (*.png *)".
    QStringList patterns;
    for (const std::string& pattern : filter.Patterns)
        patterns << (pattern == "*.*" ? QStringLiteral("*") : ToQString(pattern));
    // An entry with no patterns still lists every file rather than none.
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    return ToQString(filter.Description) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// The 1-based entry of filters that the dialog's selected filter text names, 0 when none.
// With the patterns hidden, the dialog answers the entry as shown, its description.
int FilterIndexOf(const QString& selected, const QStringList& shown, const std::vector<TFileFilter>& filters)
{
    // shown was built with one entry per filter, so i indexes both lists alike. The full entry and
    // the trimmed description both match, which covers the form Qt reports when details are
    // hidden.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString description = ToQString(filters[static_cast<std::size_t>(i)].Description).trimmed();
        if (selected == shown.at(i) || selected == description) return static_cast<int>(i) + 1;
    }
    return 0;
}

// A file dialog whose typed name without an extension takes the extension of the filter
// entry chosen when the user accepts, before the dialog asks about overwriting that name.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* owner, const TFileDialogRequest& request, QStringList shownFilters)
        : QFileDialog(owner), FRequest(request), FShownFilters(std::move(shownFilters))
    {
    }

    // Runs before QFileDialog::accept, so the suffix set here is already on the name when Qt
    // checks for an existing file and asks about overwriting.
    void accept() override
    {
        if (acceptMode() == QFileDialog::AcceptSave) {
            const int index = FilterIndexOf(selectedNameFilter(), FShownFilters, FRequest.Filters);
            // Qt appends the default suffix only to a name typed without one, so a name with its
            // own extension keeps it.
            setDefaultSuffix(ToQString(SaveDialogExtension(FRequest.Filters, index, FRequest.DefaultExt)));
        }
        QFileDialog::accept();
    }

private:
    // Refers to the caller's request, so it is valid only while RunFileDialog, which holds this
    // dialog on its stack, is running.
    const TFileDialogRequest& FRequest;
    QStringList FShownFilters;
};

class QtDialogs : public TDialogService {
public:
    TFileDialogAnswer RunFileDialog(const TFileDialogRequest& request) override
    {
        QStringList filters;
        for (const TFileFilter& filter : request.Filters) filters << QtNameFilter(filter);
        // The shown filter strings go to the dialog as well, so accept can match the selection
        // against exactly what is listed.
        FileDialog dialog(DialogOwner(), request, filters);
        // Qt's own dialog, not the desktop's: the desktop's dialogs keep a history of their own.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        const bool save = request.Kind == TFileDialogKind::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Only an open dialog can require an existing file; a save dialog takes a new name.
        dialog.setFileMode(!save && request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
        if (!request.Title.empty()) dialog.setWindowTitle(ToQString(request.Title));
        if (!request.DefaultExt.empty()) dialog.setDefaultSuffix(ToQString(request.DefaultExt));

        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // An index outside 1..filters.size(), such as 0, selects the first entry.
            const int index = request.FilterIndex >= 1 && request.FilterIndex <= filters.size() ? request.FilterIndex : 1;
            dialog.selectNameFilter(filters.at(index - 1));
        }

        // A folder that has gone since leaves the dialog where it would open anyway.
        if (!request.InitialDir.empty() && QFileInfo(ToQString(request.InitialDir)).isDir())
            dialog.setDirectory(ToQString(request.InitialDir));
        if (!request.FileName.empty()) {
            const QFileInfo preset(ToQString(request.FileName));
            // Applied after InitialDir, so a preset name with a folder part wins: "docs/a.txt"
            // opens in the absolute form of "docs" with "a.txt" filled in.
            if (request.FileName.find('/') != std::string::npos) dialog.setDirectory(preset.absolutePath());
            dialog.selectFile(preset.fileName());
        }

        // Cancelling, or accepting with nothing selected, answers a default-constructed answer.
        if (dialog.exec() != QDialog::Accepted) return {};
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return {};
        TFileDialogAnswer answer;
        answer.Accepted = true;
        answer.FileName = FromQString(chosen.first());
        // Answers 0 when the selected filter matches no entry, as happens with no filters at all.
        answer.FilterIndex = FilterIndexOf(dialog.selectedNameFilter(), filters, request.Filters);
        return answer;
    }

    TFolderAnswer BrowseForFolder(const TFolderRequest& request) override
    {
        QFileDialog dialog(DialogOwner(), ToQString(request.Caption));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFileMode(QFileDialog::Directory);
        // InitialDir takes precedence over Root, and unlike the file dialog neither is checked for
        // existence.
        if (!request.InitialDir.empty()) {
            dialog.setDirectory(ToQString(request.InitialDir));
        } else if (!request.Root.empty()) {
            dialog.setDirectory(ToQString(request.Root));
        }
        if (dialog.exec() != QDialog::Accepted) return {};
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return {};
        return {true, FromQString(chosen.first())};
    }

    TModalResult ShowMessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                                TMessageButtons buttons) override
    {
        QMessageBox box(DialogOwner());
        box.setWindowTitle(ToQString(title));
        // Messages quote file names, which must never be read as markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(ToQString(text));
        switch (icon) {
        case TMessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
        case TMessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case TMessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case TMessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
        case TMessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        switch (buttons) {
        case TMessageButtons::OK: box.setStandardButtons(QMessageBox::Ok); break;
        case TMessageButtons::OKCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case TMessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case TMessageButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        }
        // Any result other than Ok, Yes or No, Cancel included, maps to mrCancel.
        switch (box.exec()) {
        case QMessageBox::Ok: return mrOk;
        case QMessageBox::Yes: return mrYes;
        case QMessageBox::No: return mrNo;
        default: return mrCancel;
        }
    }
};

}  // namespace

// The caller owns the service; every dialog it shows is created and destroyed within one call.
std::unique_ptr<TDialogService> MakeQtDialogService() { return std::make_unique<QtDialogs>(); }
