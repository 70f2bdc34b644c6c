#include "pgMainForm.h"

#include <exception>
#include <functional>

#include "imaging/FreeUtils.h"
#include "imaging/OpenOutcome.h"
#include "platform/system/sysutils.h"
#include "platform/system/threads.h"

TMainForm* MainForm = nullptr;

namespace {
const char* const kPageCountCaption = "Страница (всего %d): ";

// A page of the open document that the library cannot lend or read whole; its message is
// the Load command's.
class EPageUnreadable : public Exception {
public:
    using Exception::Exception;
};
}  // namespace

TMainForm::TMainForm()
{
    if (!MainForm) MainForm = this;
    SetCaption("Pagolin Demo");
    SetPosition(poDesigned);
    SetBounds(291, 147, 696, 480);
    SetColor(clBtnFace);
    SetFont(TFont{"MS Shell Dlg 2", -11});
    CreateComponents();
    CreateExtractProgress();
    OnCreate = [this](TObject* sender) { FormCreate(sender); };
    OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
}

TMainForm::~TMainForm()
{
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CreateComponents()
{
    ToolBar = AddControl<TToolBar>();
    ToolBar->SetAlign(alTop);
    ToolBar->SetButtonSize(69, 21);
    ToolBar->SetIndent(3);

    // First row.
    tbLoad = ToolBar->AddButton("Загрузить");
    ToolButton1 = ToolBar->AddSeparator(8);
    tbClose = ToolBar->AddButton("Закрыть");
    ToolButton2 = ToolBar->AddSeparator(8);
    Label1 = ToolBar->AddControl<TLabel>();
    Label1->SetLayout(tlCenter);
    Label1->SetCaption(Format(kPageCountCaption, 0));
    cbPages = ToolBar->AddControl<TComboBox>();
    cbPages->SetStyle(csDropDownList);
    cbPages->SetDropDownCount(15);
    cbPages->SetWidth(60);
    cbPages->SetEnabled(false);
    ToolButton7 = ToolBar->AddSeparator(8);
    ToolButton7->SetEnabled(false);
    ToolButton5 = ToolBar->AddButton("< Назад");
    ToolButton5->SetEnabled(false);
    ToolButton6 = ToolBar->AddButton("Далее >");
    ToolButton6->SetEnabled(false);
    ToolButton4 = ToolBar->AddSeparator(8, true);
    ToolButton4->SetEnabled(false);

    // Second row.
    ToolButton8 = ToolBar->AddButton("Извлечь");
    ToolButton8->SetEnabled(false);
    ToolButton3 = ToolBar->AddButton("Извлечь все");
    ToolButton3->SetEnabled(false);
    CheckBox1 = ToolBar->AddControl<TCheckBox>();
    CheckBox1->SetCaption("Сохранить все как BMP (JPG по умолчанию)");
    CheckBox1->SetWidth(244);
    CheckBox1->SetEnabled(false);
    ToolButton9 = ToolBar->AddSeparator(8);
    CheckBox2 = ToolBar->AddControl<TCheckBox>();
    CheckBox2->SetCaption("Включить анимацию");
    CheckBox2->SetWidth(139);
    CheckBox2->SetEnabled(false);

    Image1 = AddControl<TImage>();
    Image1->SetAlign(alClient);
    Image1->SetCenter(true);
    Image1->SetProportional(true);
    Image1->SetStretch(false);

    auto manifest = std::make_unique<TXPManifest>();
    XPManifest1 = manifest.get();
    FComponents.push_back(std::move(manifest));

    auto saveDialog = std::make_unique<TSaveDialog>();
    SaveDialog1 = saveDialog.get();
    SaveDialog1->DefaultExt = "jpeg";
    SaveDialog1->Filter = "JPEG|*.jpg|BMP|*.bmp";
    SaveDialog1->Options = TOpenOptions{ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
    FComponents.push_back(std::move(saveDialog));

    auto openDialog = std::make_unique<TOpenDialog>();
    OD = openDialog.get();
    FComponents.push_back(std::move(openDialog));

    tbLoad->OnClick = [this](TObject* sender) { tbLoadClick(sender); };
    tbClose->OnClick = [this](TObject* sender) { tbCloseClick(sender); };
    AttachPagesChange();
    ToolButton3->OnClick = [this](TObject* sender) { ToolButton3Click(sender); };
    ToolButton5->OnClick = [this](TObject* sender) { ToolButton5Click(sender); };
    ToolButton6->OnClick = [this](TObject* sender) { ToolButton6Click(sender); };
    ToolButton8->OnClick = [this](TObject* sender) { ToolButton8Click(sender); };
    CheckBox2->OnClick = [this](TObject* sender) { CheckBox2Click(sender); };

    // The usual keys for the tool bar's commands. Left and Right step through the pages also
    // while the page list has the focus: the list itself does nothing with them.
    tbLoad->AddShortCut("Ctrl+O");
    tbClose->AddShortCut("Ctrl+W");
    ToolButton8->AddShortCut("Ctrl+S");
    ToolButton5->AddShortCut("PgUp");
    ToolButton6->AddShortCut("PgDown");
    ToolButton5->AddShortCut("Left");
    ToolButton6->AddShortCut("Right");
    // The first and the last page; Home and End are the page list's own while it has the
    // focus. The keys do nothing while the list is disabled.
    const auto first = [this](TObject*) { ChoosePage(0); };
    const auto last = [this](TObject*) { ChoosePage(cbPages->Items().Count() - 1); };
    cbPages->AddShortCut("Ctrl+Home", first);
    cbPages->AddShortCut("Ctrl+End", last);
    cbPages->AddShortCut("Home", first, cbPages);
    cbPages->AddShortCut("End", last, cbPages);
    CreateZoomKeys();
}

void TMainForm::CreateZoomKeys()
{
    // Zoom keys as desktop viewers have them, about the middle of the view; nothing while no
    // picture is shown.
    const auto zoomKey = [this](const std::string& keys, std::function<void()> zoom) {
        Image1->AddShortCut(keys, [this, zoom](TObject*) {
            if (Image1->Picture().Graphic()) zoom();
        });
    };
    zoomKey("Ctrl+1", [this] { Image1->SetZoom(ActualSize); });
    zoomKey("Ctrl+0", [this] { Image1->ResetView(); });
    for (const char* keys : {"Ctrl++", "Ctrl+=", "Ctrl+Num++"}) zoomKey(keys, [this] { Image1->ZoomIn(); });
    for (const char* keys : {"Ctrl+-", "Ctrl+Num+-"}) zoomKey(keys, [this] { Image1->ZoomOut(); });
}

void TMainForm::ChoosePage(int index)
{
    if (!cbPages->Enabled() || index < 0 || index >= cbPages->Items().Count()) return;
    cbPages->SetItemIndex(index);
    cbPagesChange(cbPages);
}

void TMainForm::CreateExtractProgress()
{
    ExtractProgress = ToolBar->AddControl<TLabel>();
    ExtractProgress->SetLayout(tlCenter);
    ExtractProgress->SetVisible(false);
    ExtractStop = ToolBar->AddButton("Остановить");
    ExtractStop->SetVisible(false);
    ExtractStop->OnClick = [this](TObject*) { FExtractStopRequested = true; };
    ExtractStop->AddShortCut("Esc");
}

void TMainForm::AttachPagesChange()
{
    cbPages->OnChange = [this](TObject* sender) { cbPagesChange(sender); };
}

void TMainForm::DetachPagesChange() { cbPages->OnChange = nullptr; }

// ---- Life cycle ---------------------------------------------------------------------------------

void TMainForm::FormCreate(TObject*)
{
    FDocument = std::make_unique<TFreeMultiBitmap>(false);
    FPageImage = std::make_unique<TFreeWinBitmap>(imagelib::FIT_BITMAP, 0, 0, 0);
}

void TMainForm::FormDestroy(TObject*)
{
    if (FDocument && FDocument->IsOpen()) CloseDocument();
    FDocument.reset();
    if (FPageImage && FPageImage->HasImage()) FPageImage->Clear();
    FPageImage.reset();
}

void TMainForm::CloseDocument()
{
    if (FPageImage->HasImage()) FDocument->UnlockPage(FPageImage.get(), false);
    FDocument->Close(0);
    cbPages->Clear();
    Image1->Picture().SetBitmap(nullptr);
}

void TMainForm::tbCloseClick(TObject*)
{
    if (FDocument->IsOpen()) CloseDocument();
    Image1->Picture().SetBitmap(nullptr);
    Image1->ResetView();
    ToolButton3->SetEnabled(false);
    ToolButton5->SetEnabled(false);
    ToolButton6->SetEnabled(false);
    ToolButton8->SetEnabled(false);
    cbPages->SetEnabled(false);
    CheckBox2->SetEnabled(false);
    Label1->SetCaption(Format(kPageCountCaption, 0));
    CheckBox1->SetEnabled(false);
}

// ---- Opening and showing ------------------------------------------------------------------------

void TMainForm::tbLoadClick(TObject*)
{
    ScopedWaitCursor waitCursor;
    OD->Filter = BuildOpenFilter();
    // The dialog opens in the folder of the file it gave last.
    const std::string lastFolder = ExtractFilePath(OD->FileName);
    if (!lastFolder.empty()) OD->InitialDir = lastFolder;
    OD->FileName.clear();
    if (!OD->Execute()) return;
    try {
        OpenFile(OD->FileName);
    } catch (...) {
        throw Exception(LoadFailureMessage(OD->FileName));
    }
}

void TMainForm::OpenFile(const std::string& fileName)
{
    if (FDocument->IsOpen()) CloseDocument();
    Image1->Picture().SetBitmap(nullptr);
    // A new file starts from the fitted view; paging keeps the zoom and the place.
    Image1->ResetView();

    switch (OpenInLibrary(*FDocument, *FPageImage, fileName)) {
    case OpenOutcome::SingleImage:
        ShowDeviceBitmap(FPageImage->ToDeviceBitmap(nullptr, Image1->BackgroundColor()));
        DetachPagesChange();
        cbPages->Clear();
        Label1->SetCaption(Format(kPageCountCaption, 1));
        ToolButton3->SetEnabled(false);
        ToolButton5->SetEnabled(false);
        ToolButton6->SetEnabled(false);
        ToolButton8->SetEnabled(true);
        CheckBox1->SetEnabled(false);
        cbPages->SetEnabled(false);
        return;

    case OpenOutcome::Document: {
        const int pageCount = FDocument->GetPageCount();
        DetachPagesChange();
        cbPages->Clear();
        for (int page = 0; page < pageCount; ++page) cbPages->Items().Add(IntToStr(page));
        AttachPagesChange();
        Label1->SetCaption(Format(kPageCountCaption, pageCount));
        cbPages->SetEnabled(true);
        cbPages->SetItemIndex(0);
        // A page that cannot be shown is reported once the controls are set as for any
        // document, so that the user can still step to the other pages.
        std::exception_ptr unreadablePage;
        try {
            cbPagesChange(this);
        } catch (const EPageUnreadable&) {
            unreadablePage = std::current_exception();
        }
        if (pageCount > 0) ToolButton6->SetEnabled(true);
        ToolButton3->SetEnabled(true);
        ToolButton8->SetEnabled(true);
        CheckBox1->SetEnabled(true);
        // Animation is for formats the registry reads; a TIFF has no registry graphic.
        const std::string extension = UpperCase(ExtractFileExt(fileName));
        CheckBox2->SetEnabled(extension != ".TIF" && extension != ".TIFF");
        if (unreadablePage) std::rethrow_exception(unreadablePage);
        return;
    }

    case OpenOutcome::Registry:
        Image1->Picture().LoadFromFile(fileName);
        cbPages->Clear();
        cbPages->SetEnabled(false);
        ToolButton3->SetEnabled(false);
        ToolButton5->SetEnabled(false);
        ToolButton6->SetEnabled(false);
        // Unchecking runs CheckBox2Click, which opens the same file again; that inner run
        // comes back here with the box already unchecked.
        CheckBox2->SetChecked(false);
        CheckBox2->SetEnabled(false);
        CheckBox1->SetEnabled(false);
        Label1->SetCaption(Format(kPageCountCaption, 1));
        return;
    }
}

void TMainForm::ShowDeviceBitmap(HBITMAP bitmap)
{
    OwnedBitmapHandle owned(bitmap);
    TBitmap* target = Image1->Picture().Bitmap();
    target->SetHandle(owned.release());
}

void TMainForm::ShowPage(int pageIndex)
{
    if (!FDocument->IsOpen()) return;
    if (FPageImage->HasImage()) FDocument->UnlockPage(FPageImage.get(), false);
    FDocument->LockPage(pageIndex, FPageImage.get());
    // A page the library could not read whole would show blank or black: it goes back, and
    // the user is told instead.
    const bool readWhole = PageReadWhole(*FDocument, *FPageImage);
    if (!readWhole && FPageImage->HasImage()) FDocument->UnlockPage(FPageImage.get(), false);
    // The bitmap of the page shown before gives its memory to the next one.
    HBITMAP previous = nullptr;
    if (auto* shown = dynamic_cast<TBitmap*>(Image1->Picture().Graphic())) previous = shown->ReleaseHandle();
    ShowDeviceBitmap(FPageImage->ToDeviceBitmap(previous, Image1->BackgroundColor()));
    if (!readWhole) throw EPageUnreadable(LoadFailureMessage(FDocument->FileName()));
}

void TMainForm::cbPagesChange(TObject*)
{
    ScopedWaitCursor waitCursor;
    const int page = StrToInt(cbPages->Text());
    // A page that cannot be shown is reported once Back and Next are set as for any page.
    std::exception_ptr unreadablePage;
    try {
        ShowPage(page);
    } catch (const EPageUnreadable&) {
        unreadablePage = std::current_exception();
    }
    const int last = cbPages->Items().Count() - 1;
    if (cbPages->ItemIndex() == last) {
        ToolButton6->SetEnabled(false);
        ToolButton5->SetEnabled(true);
    } else {
        ToolButton6->SetEnabled(true);
    }
    if (cbPages->ItemIndex() == 0) {
        ToolButton5->SetEnabled(false);
        ToolButton6->SetEnabled(true);
    } else {
        ToolButton5->SetEnabled(true);
    }
    if (unreadablePage) std::rethrow_exception(unreadablePage);
}

void TMainForm::CheckBox2Click(TObject*)
{
    ScopedWaitCursor waitCursor;
    Image1->Picture().SetBitmap(nullptr);
    Image1->ResetView();
    if (CheckBox2->Checked())
        Image1->Picture().LoadFromFile(OD->FileName);
    else
        OpenFile(OD->FileName);
}

// ---- Back and Next -----------------------------------------------------------------------------

void TMainForm::ToolButton5Click(TObject*)
{
    ScopedWaitCursor waitCursor;
    if (cbPages->ItemIndex() > 0) {
        cbPages->SetItemIndex(cbPages->ItemIndex() - 1);
        cbPagesChange(this);
    }
    if (cbPages->ItemIndex() == 0) {
        ToolButton5->SetEnabled(false);
        ToolButton6->SetEnabled(true);
    }
}

void TMainForm::ToolButton6Click(TObject*)
{
    ScopedWaitCursor waitCursor;
    const int last = cbPages->Items().Count() - 1;
    if (cbPages->ItemIndex() < last) {
        cbPages->SetItemIndex(cbPages->ItemIndex() + 1);
        cbPagesChange(this);
    }
    if (cbPages->ItemIndex() == last) {
        ToolButton6->SetEnabled(false);
        ToolButton5->SetEnabled(true);
    }
}

// ---- Extraction ---------------------------------------------------------------------------------

namespace {

// Page numbers as the page list shows them, runs of three or more joined: "0, 2, 4-7".
std::string PageNumbers(const std::vector<int>& pages)
{
    std::string text;
    for (std::size_t first = 0; first < pages.size();) {
        std::size_t last = first;
        while (last + 1 < pages.size() && pages[last + 1] == pages[last] + 1) ++last;
        if (!text.empty()) text += ", ";
        text += IntToStr(pages[first]);
        if (last >= first + 2)
            text += "-" + IntToStr(pages[last]);
        else if (last == first + 1)
            text += ", " + IntToStr(pages[last]);
        first = last + 1;
    }
    return text;
}

// Extract all's progress on the tool bar while the loop runs. Meanwhile the window takes
// input for the stop button only and keeps being painted between pages.
class ExtractionShown {
public:
    ExtractionShown(TMainForm& form, int total)
        : FForm(form), FTotal(total), FLimit(form, {form.ExtractStop})
    {
        Update(0);
        FForm.ExtractProgress->SetVisible(true);
        FForm.ExtractStop->SetVisible(true);
    }
    ~ExtractionShown()
    {
        FForm.ExtractProgress->SetVisible(false);
        FForm.ExtractStop->SetVisible(false);
    }
    ExtractionShown(const ExtractionShown&) = delete;
    ExtractionShown& operator=(const ExtractionShown&) = delete;

    void Update(int written) { FForm.ExtractProgress->SetCaption(Format(kExtractProgressCaption, written, FTotal)); }

    // Handles what came meanwhile (the stop button's click among it); false when the window
    // is to close or the program to end.
    bool Continue() { return PumpMessages() && !FLimit.CloseRequested(); }

private:
    static constexpr const char* kExtractProgressCaption = " Сохранено %d из %d ";
    TMainForm& FForm;
    int FTotal;
    ScopedInputLimit FLimit;
};

}  // namespace

void TMainForm::ToolButton8Click(TObject*)
{
    ScopedWaitCursor waitCursor;
    SaveDialog1->FileName.clear();
    SaveDialog1->Execute();
    if (SaveDialog1->FileName.empty()) return;
    // In the single-image state the page image holds the file read as one image, which is
    // the page on show. It is saved as it is: the library lends no page of most one-image
    // formats (JPEG, PNG, BMP), so handing it back and locking page 0 would save nothing.
    const bool singleImage = FPageImage->HasImage() && !FPageImage->IsLent();
    if (!singleImage) {
        if (FPageImage->HasImage()) FDocument->UnlockPage(FPageImage.get(), false);
        if (cbPages->ItemIndex() < 0 && cbPages->Items().Count() > 0) cbPages->SetItemIndex(0);
        const int page = cbPages->ItemIndex() < 0 ? 0 : cbPages->ItemIndex();
        FDocument->LockPage(page, FPageImage.get());
    }
    // A page the library did not read whole would be written black where it failed.
    const bool pageWhole = singleImage || PageReadWhole(*FDocument, *FPageImage);
    if (!pageWhole || !FPageImage->Export(SaveDialog1->FileName, 0))
        throw Exception(Format("Не смог сохранить файл %s", SaveDialog1->FileName.c_str()));
}

void TMainForm::ToolButton3Click(TObject*)
{
    ScopedWaitCursor waitCursor;
    const std::string currentFile = OD->FileName;
    if (!FileExists(currentFile)) return;
    std::string folder;
    std::string extension = ".JPG";
    ChooseTargetFolder("Выберите папку, в которую будут сохранены файлы", folder);
    if (!DirectoryExists(folder)) return;
    if (CheckBox1->Checked()) extension = ".BMP";
    const std::string baseName = ChangeFileExt(ExtractFileName(currentFile), "");
    const int pageCount = FDocument->GetPageCount();
    std::vector<int> notWritten;
    {
        ExtractionShown shown(*this, pageCount);
        FExtractStopRequested = false;
        for (int page = 0; page < pageCount; ++page) {
            const std::string target = folder + baseName + "_" + IntToStr(page) + extension;
            // A page that fails is tried once more: its worker may have died under it, and the
            // next one opens the document again.
            if (!ExtractPage(page, target) && !ExtractPage(page, target)) notWritten.push_back(page);
            shown.Update(page + 1 - static_cast<int>(notWritten.size()));
            if (OnExtractProgress) OnExtractProgress(page + 1, pageCount);
            // The user's stop (or a close of the window, or the end of the program) takes
            // effect here, after the page in hand; the pages after it are not tried.
            if (!shown.Continue() || FExtractStopRequested) break;
        }
    }
    if (!notWritten.empty()) throw Exception(Format("Не смог сохранить страницы: %s", PageNumbers(notWritten).c_str()));
}

bool TMainForm::ExtractPage(int page, const std::string& target)
{
    if (FPageImage->HasImage()) FDocument->UnlockPage(FPageImage.get(), false);
    FDocument->LockPage(page, FPageImage.get());
    return PageReadWhole(*FDocument, *FPageImage) && FPageImage->Export(target, 0);
}

void TMainForm::ChooseTargetFolder(const std::string& caption, std::string& folder)
{
    SelectDirectory(caption.empty() ? "Выберите папку" : caption, "", folder);
    if (!folder.empty()) folder = IncludeTrailingPathDelimiter(folder);
}
