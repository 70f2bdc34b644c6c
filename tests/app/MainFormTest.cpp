// The main window: its settings, the control states after each command, Back and Next, the
// animation switch and the Load command's error.

#include <filesystem>

#include "MainFormSupport.h"
#include "imaging/OpenOutcome.h"

namespace {

// The state of a freshly shown window, and of one closed with neither box ticked: a count of 0, an
// empty disabled list, no selection, and every button and box disabled and unticked.
const ControlState kStart{"Страница (всего 0): ", false, {}, -1, false, false, false, false, false, false, false, false};

// A document of n pages; page i is (10 + i) x (5 + i) pixels, or 16 (i + 1) square for an
// icon file, whose entries the library writes only in such sizes.
std::string MakeDocument(const fixtures::TempDir& dir, const std::string& name, int pageCount,
                         FREE_IMAGE_FORMAT format = FIF_TIFF, int bpp = 24)
{
    // For example, 3 TIFF pages are 10x5, 11x6 and 12x7, while 3 icon entries are 16x16, 32x32 and
    // 48x48.
    std::vector<fixtures::PageShape> pages;
    for (int i = 0; i < pageCount; ++i)
        pages.push_back(format == FIF_ICO ? fixtures::PageShape{16 * (i + 1), 16 * (i + 1), bpp}
                                          : fixtures::PageShape{10 + i, 5 + i, bpp});
    const std::string file = dir.File(name);
    fixtures::WriteMultiPage(file, pages, format);
    return file;
}

std::string MakeTestPicture(const fixtures::TempDir& dir, const std::string& name)
{
    const std::string file = dir.File(name);
    // Five bytes, the header and then width 3 and height 2, which the registry shows as
    // "TTestPicture 3x2".
    fixtures::WriteBytes(file, std::string("PGT") + char(3) + char(2));
    return file;
}

TEST_F(MainFormTest, StartsWithTheDesignedWindowAndControls)
{
    EXPECT_EQ(form->Caption(), "Pagolin Demo");
    EXPECT_EQ(form->BoundsRect(), Bounds(291, 147, 696, 480));
    EXPECT_EQ(form->Position(), poDesigned);
    EXPECT_EQ(form->Color(), clBtnFace);
    EXPECT_EQ(form->Font().Name, "MS Shell Dlg 2");
    EXPECT_EQ(form->Font().Height, -11);

    EXPECT_EQ(form->ToolBar->ButtonWidth(), 69);
    EXPECT_EQ(form->ToolBar->ButtonHeight(), 21);
    EXPECT_EQ(form->ToolBar->Indent(), 3);
    // Each button paired with the caption it must carry.
    const std::vector<std::pair<TToolButton*, const char*>> buttons = {
        {form->tbLoad, "Загрузить"},   {form->tbClose, "Закрыть"},         {form->ToolButton5, "< Назад"},
        {form->ToolButton6, "Далее >"}, {form->ToolButton8, "Извлечь"}, {form->ToolButton3, "Извлечь все"}};
    for (const auto& [button, caption] : buttons) EXPECT_EQ(button->Caption(), caption);
    for (TToolButton* separator :
         {form->ToolButton1, form->ToolButton2, form->ToolButton7, form->ToolButton4, form->ToolButton9})
        EXPECT_EQ(separator->Style(), tbsSeparator);
    EXPECT_EQ(form->ToolButton1->Width(), 8);
    EXPECT_EQ(form->ToolButton7->Width(), 8);
    EXPECT_TRUE(form->ToolButton4->Wrap());
    EXPECT_FALSE(form->ToolButton4->Enabled());
    EXPECT_FALSE(form->ToolButton7->Enabled());
    EXPECT_TRUE(form->tbLoad->Enabled());
    EXPECT_TRUE(form->tbClose->Enabled());

    // Two rows, in the designed order.
    EXPECT_EQ(form->ToolBar->RowCount(), 2);
    const TControl* firstRow[] = {form->tbLoad,  form->ToolButton1, form->tbClose,     form->ToolButton2, form->Label1,
                                  form->cbPages, form->ToolButton7, form->ToolButton5, form->ToolButton6, form->ToolButton4};
    const TControl* secondRow[] = {form->ToolButton8, form->ToolButton3, form->CheckBox1, form->ToolButton9,
                                   form->CheckBox2};
    for (const TControl* c : firstRow) EXPECT_EQ(form->ToolBar->RowOf(c), 0) << c->ClassName();
    for (const TControl* c : secondRow) EXPECT_EQ(form->ToolBar->RowOf(c), 1) << c->ClassName();
    // Left edges must strictly increase along the first row, so the list above is also the
    // left-to-right order.
    for (std::size_t i = 1; i < std::size(firstRow); ++i) EXPECT_LT(firstRow[i - 1]->Left(), firstRow[i]->Left());

    EXPECT_EQ(form->Label1->Layout(), tlCenter);
    EXPECT_EQ(form->cbPages->Style(), csDropDownList);
    EXPECT_EQ(form->cbPages->DropDownCount(), 15);
    EXPECT_EQ(form->cbPages->Width(), 60);
    EXPECT_EQ(form->CheckBox1->Caption(), "Сохранить все как BMP (JPG по умолчанию)");
    // Check boxes keep their designed width unless the font needs more room for the caption.
    EXPECT_GE(form->CheckBox1->Width(), 244);
    EXPECT_EQ(form->CheckBox2->Caption(), "Включить анимацию");
    EXPECT_GE(form->CheckBox2->Width(), 139);

    EXPECT_EQ(form->Image1->Align(), alClient);
    EXPECT_TRUE(form->Image1->Center());
    EXPECT_TRUE(form->Image1->Proportional());
    EXPECT_FALSE(form->Image1->Stretch());

    EXPECT_EQ(form->SaveDialog1->DefaultExt, "jpeg");
    EXPECT_EQ(form->SaveDialog1->Filter, "JPEG|*.jpg|BMP|*.bmp");
    EXPECT_EQ(form->SaveDialog1->Options, (TOpenOptions{ofOverwritePrompt, ofHideReadOnly, ofEnableSizing}));
    EXPECT_EQ(form->OD->Options, (TOpenOptions{ofHideReadOnly, ofEnableSizing}));
    EXPECT_EQ(form->OD->FilterIndex, 1);

    // A fresh window has nothing open and nothing on show, besides its controls being in the start
    // state.
    EXPECT_EQ(State(), kStart);
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(form->Document()->IsOpen());
    EXPECT_FALSE(form->PageImage()->HasImage());
}

// ---- The columns of the state table ---------------------------------------------------------------

TEST_F(MainFormTest, OpensAOnePageFileAsASingleImage)
{
    const std::string file = dir.File("picture.png");
    // A 9x4 PNG opens as a single image: the count reads 1, the list stays disabled and empty, and
    // Extract is the only command enabled.
    fixtures::WriteImage(FIF_PNG, file, {9, 4, 24});
    Open(file);
    EXPECT_EQ(State(), (ControlState{"Страница (всего 1): ", false, {}, -1, false, false, true, false, false, false,
                                     false, false}));
    EXPECT_EQ(Shown(), "TBitmap 9x4");
    EXPECT_TRUE(form->Document()->IsOpen());
    EXPECT_TRUE(form->PageImage()->HasImage());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormTest, OpensAMultiPageFileAsADocumentAndShowsPageZero)
{
    const std::string file = MakeDocument(dir, "scan.tif", 3);
    Open(file);
    // With three pages the list holds "0" to "2" with page 0 selected, Back is off on the first
    // page, and Next, both extract commands and the format box are on.
    EXPECT_EQ(State(), (ControlState{"Страница (всего 3): ", true, {"0", "1", "2"}, 0, false, true, true, true, true,
                                     false, false, false}));
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    // The page on show carries the page's own pixels.
    auto* bitmap = dynamic_cast<TBitmap*>(form->Image1->Picture().Graphic());
    ASSERT_NE(bitmap, nullptr);
    fixtures::Dib page0 = fixtures::MakeBitmap(10, 5, 24, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            const TColor c = bitmap->PixelColor(x, y);
            // Packs the three channels as 0xRRGGBB so they compare directly with the fixture's
            // top-down value. The first mismatch stops the test and reports its coordinates.
            const unsigned rgb = (unsigned{GetRValue(c)} << 16) | (unsigned{GetGValue(c)} << 8) | GetBValue(c);
            ASSERT_EQ(rgb, fixtures::TopDownRgb(page0.get(), x, y)) << x << "," << y;
        }
}

TEST_F(MainFormTest, LeavesTheAnimationSwitchOffForTiffDocumentsOnly)
{
    struct Case {
        const char* name;
        FREE_IMAGE_FORMAT format;
        bool enabled;
    };
    // The letter case of the extension varies to show that TIFF is recognised regardless of case.
    // Only the icon document enables the switch.
    const Case cases[] = {{"a.tif", FIF_TIFF, false},
                          {"b.TIF", FIF_TIFF, false},
                          {"c.tiff", FIF_TIFF, false},
                          {"d.TiFf", FIF_TIFF, false},
                          {"e.ico", FIF_ICO, true}};
    for (const Case& c : cases) {
        // Each case opens in the same window and replaces the previous document.
        Open(MakeDocument(dir, c.name, 2, c.format, 32));
        EXPECT_EQ(form->cbPages->Items().Count(), 2) << c.name;
        EXPECT_EQ(form->CheckBox2->Enabled(), c.enabled) << c.name;
    }
}

TEST_F(MainFormTest, ShowsAFileTheLibraryCannotOpenThroughThePictureRegistry)
{
    // The image library cannot open this file, so it is shown through the registered class and no
    // document or page image is held.
    Open(MakeTestPicture(dir, "x.pgt"));
    EXPECT_EQ(State(), (ControlState{"Страница (всего 1): ", false, {}, -1, false, false, false, false, false, false,
                                     false, false}));
    EXPECT_EQ(Shown(), "TTestPicture 3x2");
    EXPECT_FALSE(form->Document()->IsOpen());
    EXPECT_FALSE(form->PageImage()->HasImage());
}

TEST_F(MainFormTest, RegistryOutcomeAfterADocumentKeepsExtractAndTheFormatChoice)
{
    Open(MakeDocument(dir, "scan.tif", 3));
    Click(form->CheckBox1);
    Open(MakeTestPicture(dir, "x.pgt"));
    // Extract stays enabled and the format box keeps its tick, though disabled. Next, Back, the
    // list and the switch go off.
    EXPECT_EQ(State(), (ControlState{"Страница (всего 1): ", false, {}, -1, false, false, true, false, false, true,
                                     false, false}));
    EXPECT_FALSE(form->Document()->IsOpen());
}

TEST_F(MainFormTest, CloseEmptiesEverythingButKeepsTheCheckMarks)
{
    Open(MakeDocument(dir, "e.ico", 2, FIF_ICO, 32));
    Click(form->CheckBox1);
    Click(form->tbClose);
    // Close resets the count to 0 and disables everything, but the format box stays ticked and the
    // open dialog still holds the last file name.
    EXPECT_EQ(State(), (ControlState{"Страница (всего 0): ", false, {}, -1, false, false, false, false, false, true,
                                     false, false}));
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(form->Document()->IsOpen());
    EXPECT_FALSE(form->PageImage()->HasImage());
    EXPECT_FALSE(form->OD->FileName.empty());
}

TEST_F(MainFormTest, CloseAfterARegistryPictureEmptiesThePicture)
{
    Open(MakeTestPicture(dir, "x.pgt"));
    Click(form->tbClose);
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(State(), kStart);
}

TEST_F(MainFormTest, CloseWithNothingOpenReportsNothing)
{
    Click(form->tbClose);
    EXPECT_EQ(State(), kStart);
    // No message box at all, not even a non-error one.
    EXPECT_TRUE(dialogs.Messages.empty());
}

TEST_F(MainFormTest, CloseOfASingleImageFreesIt)
{
    const std::string file = dir.File("picture.bmp");
    // An 8-bit BMP, so a palette image also counts as a single image that Close frees.
    fixtures::WriteImage(FIF_BMP, file, {9, 4, 8});
    Open(file);
    ASSERT_TRUE(form->PageImage()->HasImage());
    Click(form->tbClose);
    EXPECT_FALSE(form->PageImage()->HasImage());
    EXPECT_FALSE(form->Document()->IsOpen());
}

// ---- Failed opens ---------------------------------------------------------------------------------

TEST_F(MainFormTest, AFailedOpenNamesTheFileAndLeavesTheOtherControlsAsTheyWere)
{
    Open(MakeDocument(dir, "scan.tif", 3));
    const std::string unknown = dir.File("notes.qqq");
    fixtures::WriteBytes(unknown, "plain text");
    const std::string missing = dir.File("nothere.tif");
    // Two failures in a row, one for an unknown extension and one for a missing file, after a good
    // document.
    Open(unknown);
    Open(missing);
    // One error per failed open, in order, each naming its own file.
    EXPECT_EQ(Errors(), (std::vector<std::string>{LoadFailureMessage(unknown) + ".", LoadFailureMessage(missing) + "."}));
    // The list stays enabled with a count of 3 but loses its entries and selection, and the
    // commands stay as the document left them.
    EXPECT_EQ(State(), (ControlState{"Страница (всего 3): ", true, {}, -1, false, true, true, true, true, false, false,
                                     false}));
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(form->Document()->IsOpen());
}

TEST_F(MainFormTest, ADocumentWithoutPagesFailsWithAnEmptyEnabledList)
{
    const std::string file = dir.File("empty.tif");
    // Sixty-four filler bytes under a .tif name give no pages: the open fails, yet the list is
    // left enabled and empty with a count of 0.
    fixtures::WriteBytes(file, std::string(64, 'x'));
    Open(file);
    EXPECT_EQ(Errors(), std::vector<std::string>{LoadFailureMessage(file) + "."});
    EXPECT_EQ(State(), (ControlState{"Страница (всего 0): ", true, {}, -1, false, false, false, false, false, false,
                                     false, false}));
}

TEST_F(MainFormTest, TheOpenDialogGetsTheFilterAnEmptyNameAndTheLastEntryChosen)
{
    const std::string file = MakeDocument(dir, "scan.tif", 1);
    // The scripted dialog reports filter 20 as chosen, so the second request starts from filter 20
    // while the first started from 1.
    dialogs.ChooseFile(file, 20);
    Click(form->tbLoad);
    OpenCancelled();
    ASSERT_EQ(dialogs.FileRequests.size(), 2u);
    EXPECT_EQ(dialogs.FileRequests[0].Kind, TFileDialogKind::Open);
    EXPECT_EQ(dialogs.FileRequests[0].Filters.size(), 32u);
    EXPECT_EQ(dialogs.FileRequests[0].Filters[0].Description, "Все поддерживаемые форматы");
    EXPECT_EQ(dialogs.FileRequests[0].FilterIndex, 1);
    EXPECT_EQ(dialogs.FileRequests[1].FilterIndex, 20);
    // The second request offers no file name, not the one opened before.
    EXPECT_EQ(dialogs.FileRequests[1].FileName, "");
}

TEST_F(MainFormTest, CancellingTheOpenDialogKeepsTheDocumentButForgetsTheFile)
{
    Open(MakeDocument(dir, "e.ico", 3, FIF_ICO, 32));
    // Moves to page 1 first, so the state compared afterwards is one from the middle of the
    // document.
    Click(form->ToolButton6);
    const ControlState before = State();
    OpenCancelled();
    EXPECT_EQ(State(), before);
    EXPECT_EQ(form->OD->FileName, "");
    EXPECT_TRUE(form->Document()->IsOpen());

    // Extract all has no file to start from.
    Click(form->ToolButton3);
    // No folder is requested, because the command returns before asking.
    EXPECT_TRUE(dialogs.FolderRequests.empty());

    // The animation switch reads the empty name through the registry, and so does its unticking.
    Click(form->CheckBox2);
    EXPECT_TRUE(form->CheckBox2->Checked());
    Click(form->CheckBox2);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Unknown picture file extension (.)",
                                                  "Unknown picture file extension (.)"}));
    EXPECT_FALSE(form->Document()->IsOpen());
    EXPECT_EQ(Shown(), "");
}

// ---- Back and Next ---------------------------------------------------------------------------------

struct Step {
    // Pick chooses an entry in the page list. Back and Next click their buttons.
    enum { Back, Next, Pick } action;
    int pick;            // the entry chosen, for Pick
    const char* shown;   // the picture afterwards
    bool back, next;     // the buttons afterwards
};

TEST_F(MainFormTest, StepsThroughFivePages)
{
    Open(MakeDocument(dir, "five.tif", 5));
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    EXPECT_FALSE(form->ToolButton5->Enabled());
    EXPECT_TRUE(form->ToolButton6->Enabled());
    // Next runs up to the last page, Back runs down to the first, and then list picks jump around.
    // Back is off only on page 0 and Next only on page 4.
    const Step steps[] = {
        {Step::Next, 0, "TBitmap 11x6", true, true},  {Step::Next, 0, "TBitmap 12x7", true, true},
        {Step::Next, 0, "TBitmap 13x8", true, true},  {Step::Next, 0, "TBitmap 14x9", true, false},
        {Step::Back, 0, "TBitmap 13x8", true, true},  {Step::Back, 0, "TBitmap 12x7", true, true},
        {Step::Back, 0, "TBitmap 11x6", true, true},  {Step::Back, 0, "TBitmap 10x5", false, true},
        {Step::Pick, 4, "TBitmap 14x9", true, false}, {Step::Pick, 2, "TBitmap 12x7", true, true},
        {Step::Pick, 0, "TBitmap 10x5", false, true},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.action == Step::Back) Click(form->ToolButton5);
        if (step.action == Step::Next) Click(form->ToolButton6);
        if (step.action == Step::Pick) Choose(step.pick);
        EXPECT_EQ(Shown(), step.shown);
        EXPECT_EQ(form->ToolButton5->Enabled(), step.back);
        EXPECT_EQ(form->ToolButton6->Enabled(), step.next);
        // step.shown + 8 skips "TBitmap " so stoi reads the width, and the width minus 10 is the
        // page. For example, "TBitmap 13x8" gives 13, so the list must read "3".
        EXPECT_EQ(form->cbPages->Text(), std::to_string(std::stoi(step.shown + 8) - 10));
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormTest, StepsNowhereInAOnePageDocument)
{
    // The library opens this as a document of one page that it can neither lend nor load,
    // which the open says.
    const std::string file = dir.File("broken.png");
    fixtures::WriteBytes(file, std::string(64, 'x'));
    Open(file);
    // Next starts enabled although there is only one page. Extract, extract all and both boxes are
    // on too.
    EXPECT_EQ(State(), (ControlState{"Страница (всего 1): ", true, {"0"}, 0, false, true, true, true, true, false,
                                     true, false}));
    EXPECT_EQ(Shown(), "TBitmap 0x0");
    // Next then Back toggles the two buttons, while the selection stays on entry 0 throughout.
    Click(form->ToolButton6);
    EXPECT_FALSE(form->ToolButton6->Enabled());
    EXPECT_TRUE(form->ToolButton5->Enabled());
    Click(form->ToolButton5);
    EXPECT_FALSE(form->ToolButton5->Enabled());
    EXPECT_TRUE(form->ToolButton6->Enabled());
    EXPECT_EQ(form->cbPages->ItemIndex(), 0);
    // The only error is the one from the open, so stepping adds none.
    EXPECT_EQ(Errors(), std::vector<std::string>{LoadFailureMessage(file) + "."});
}

TEST_F(MainFormTest, DisabledButtonsTakeNoClicks)
{
    Open(MakeDocument(dir, "scan.tif", 3));
    Click(form->ToolButton5);  // Back is disabled on page 0
    EXPECT_EQ(form->cbPages->ItemIndex(), 0);
    EXPECT_EQ(Shown(), "TBitmap 10x5");
}

// ---- The animation switch ---------------------------------------------------------------------------

TEST_F(MainFormTest, TheAnimationSwitchShowsTheRegistryPictureOverTheDocument)
{
    Open(MakeDocument(dir, "e.ico", 3, FIF_ICO, 32));
    Click(form->CheckBox2);
    EXPECT_TRUE(form->CheckBox2->Checked());
    // Only the "TIcon " prefix is checked, because the size this picture reports is not fixed
    // here.
    EXPECT_EQ(Shown().rfind("TIcon ", 0), 0u) << Shown();
    EXPECT_TRUE(form->Document()->IsOpen());
    EXPECT_TRUE(form->cbPages->Enabled());

    // A page chosen meanwhile replaces the picture; the switch stays on.
    Choose(1);
    // Entry 1 of the icon document is 32x32, from MakeDocument's 16 (i + 1) rule.
    EXPECT_EQ(Shown(), "TBitmap 32x32");
    EXPECT_TRUE(form->CheckBox2->Checked());

    // Switching off opens the file afresh at page 0.
    Click(form->CheckBox2);
    EXPECT_FALSE(form->CheckBox2->Checked());
    // 16x16 is page 0, the page the file reopens at.
    EXPECT_EQ(Shown(), "TBitmap 16x16");
    EXPECT_EQ(form->cbPages->ItemIndex(), 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormTest, ARegistryOpenWithTheSwitchOnReadsTheFileTwiceAndEndsWithItOff)
{
    Open(MakeDocument(dir, "e.ico", 2, FIF_ICO, 32));
    Click(form->CheckBox2);
    ASSERT_TRUE(form->CheckBox2->Checked());
    Open(MakeTestPicture(dir, "x.pgt"));
    // One Load with the switch on reads the test picture twice.
    EXPECT_EQ(TTestPicture::Reads, 2);
    EXPECT_FALSE(form->CheckBox2->Checked());
    EXPECT_FALSE(form->CheckBox2->Enabled());
    EXPECT_EQ(Shown(), "TTestPicture 3x2");
    EXPECT_EQ(form->Label1->Caption(), "Страница (всего 1): ");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormTest, AfterCloseTheSwitchMayStayOnAndTheNextDocumentKeepsIt)
{
    Open(MakeDocument(dir, "e.ico", 2, FIF_ICO, 32));
    Click(form->CheckBox2);
    // Close leaves the switch ticked but disabled.
    Click(form->tbClose);
    EXPECT_TRUE(form->CheckBox2->Checked());
    EXPECT_FALSE(form->CheckBox2->Enabled());
    // A new icon document enables the switch again with its tick kept.
    Open(MakeDocument(dir, "f.ico", 2, FIF_ICO, 32));
    EXPECT_TRUE(form->CheckBox2->Checked());
    EXPECT_TRUE(form->CheckBox2->Enabled());
}

}  // namespace
