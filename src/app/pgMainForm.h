#pragma once
// The main window: a two-row tool bar over the page view. It owns the document and the
// page image for its whole life; every command works on those two and on the controls.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/FreeBitmap.h"
#include "platform/dialogs/dialogs.h"
#include "platform/qt/controls.h"

// Asks that the controls take the desktop's visual style. The host's widgets always do, so
// the component only marks the setting.
class TXPManifest : public TObject {
public:
    PAGOLIN_CLASS_NAME(TXPManifest)
};

class TMainForm : public TForm {
public:
    PAGOLIN_CLASS_NAME(TMainForm)
    TMainForm();
    ~TMainForm() override;

    // Components, in declaration order. The form owns them.
    TToolBar* ToolBar = nullptr;
    TToolButton* tbLoad = nullptr;
    TToolButton* ToolButton1 = nullptr;
    TToolButton* tbClose = nullptr;
    TToolButton* ToolButton2 = nullptr;
    TComboBox* cbPages = nullptr;
    TLabel* Label1 = nullptr;
    TImage* Image1 = nullptr;
    TToolButton* ToolButton3 = nullptr;
    TToolButton* ToolButton4 = nullptr;
    TXPManifest* XPManifest1 = nullptr;
    TToolButton* ToolButton5 = nullptr;
    TToolButton* ToolButton6 = nullptr;
    TToolButton* ToolButton7 = nullptr;
    TToolButton* ToolButton8 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TCheckBox* CheckBox1 = nullptr;
    TToolButton* ToolButton9 = nullptr;
    TCheckBox* CheckBox2 = nullptr;
    TOpenDialog* OD = nullptr;

    // Shown on the tool bar only while Extract all runs: how many pages are written, and the
    // button (or Esc) that stops the loop after the page in hand.
    TLabel* ExtractProgress = nullptr;
    TToolButton* ExtractStop = nullptr;

    // Handlers, in declaration order.
    void tbLoadClick(TObject* Sender);
    void tbCloseClick(TObject* Sender);
    void cbPagesChange(TObject* Sender);
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void ToolButton3Click(TObject* Sender);
    void ToolButton5Click(TObject* Sender);
    void ToolButton6Click(TObject* Sender);
    void ToolButton8Click(TObject* Sender);
    void CheckBox2Click(TObject* Sender);

    // Read access for tests and tools.
    const TFreeMultiBitmap* Document() const { return FDocument.get(); }
    const TFreeWinBitmap* PageImage() const { return FPageImage.get(); }

    // Called after each page Extract all has handled, with the number handled and the page
    // count, once the window shows the progress.
    std::function<void(int done, int total)> OnExtractProgress;

    // Runs the folder chooser with caption; afterwards a non-empty folder ends in a path
    // delimiter. The chooser's own answer is not used.
    static void ChooseTargetFolder(const std::string& caption, std::string& folder);

private:
    void CreateComponents();
    void CreateExtractProgress();
    void CreateZoomKeys();
    // Writes one page for Extract all; false when it was not written.
    bool ExtractPage(int page, const std::string& target);
    void CloseDocument();
    void OpenFile(const std::string& fileName);
    void ShowPage(int pageIndex);
    // Hands the bitmap handle to the picture's bitmap, which owns it from then on.
    void ShowDeviceBitmap(HBITMAP bitmap);
    void AttachPagesChange();
    void DetachPagesChange();
    // Selects the page list's entry and shows it, as the user's choice of it does; nothing
    // while the list is disabled or has no such entry.
    void ChoosePage(int index);

    std::unique_ptr<TFreeMultiBitmap> FDocument;
    std::unique_ptr<TFreeWinBitmap> FPageImage;
    std::vector<std::unique_ptr<TObject>> FComponents;  // the components that are not controls
    bool FExtractStopRequested = false;
};

// The application's main form while it exists.
extern TMainForm* MainForm;
