// Extract and Extract all: what is written, under which names, in which format.

#include <algorithm>
#include <filesystem>

#include "MainFormSupport.h"

namespace fs = std::filesystem;

namespace {

std::string MakeDocument(const fixtures::TempDir& dir, const std::string& name, const std::vector<int>& depths)
{
    std::vector<fixtures::PageShape> pages;
    for (std::size_t i = 0; i < depths.size(); ++i)
        pages.push_back({10 + static_cast<int>(i), 5 + static_cast<int>(i), depths[i]});
    const std::string file = dir.File(name);
    fixtures::WriteMultiPage(file, pages);
    return file;
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Written {
    FREE_IMAGE_FORMAT format;
    unsigned width, height;
};

Written Examine(const fs::path& file)
{
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file.c_str(), 0);
    fixtures::Dib dib(FreeImage_Load(format, file.c_str(), 0));
    if (!dib) return {format, 0, 0};
    return {format, FreeImage_GetWidth(dib.get()), FreeImage_GetHeight(dib.get())};
}

class ExtractAllTest : public MainFormTest {
protected:
    fixtures::TempDir target;
};

TEST_F(ExtractAllTest, WritesEveryPageAsJpegUnderTheFilesName)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24, 8}));
    dialogs.ChooseFolder(target.Path().string());  // without a trailing delimiter
    Click(form->ToolButton3);
    ASSERT_EQ(dialogs.FolderRequests.size(), 1u);
    EXPECT_EQ(dialogs.FolderRequests[0].Caption, "Выберите папку, в которую будут сохранены файлы");
    EXPECT_EQ(dialogs.FolderRequests[0].InitialDir, "");
    EXPECT_EQ(dialogs.FolderRequests[0].Root, "");
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"scan_0.JPG", "scan_1.JPG", "scan_2.JPG"}));
    for (int i = 0; i < 3; ++i) {
        const Written w = Examine(target.Path() / ("scan_" + std::to_string(i) + ".JPG"));
        EXPECT_EQ(w.format, FIF_JPEG);
        EXPECT_EQ(w.width, 10u + i);
        EXPECT_EQ(w.height, 5u + i);
    }
    // The picture on show and the list are left alone; the page image holds the last page.
    EXPECT_EQ(Shown(), "TBitmap 10x5");
    EXPECT_EQ(form->cbPages->ItemIndex(), 0);
    EXPECT_EQ(form->PageImage()->Width(), 12);
}

TEST_F(ExtractAllTest, WritesBitmapsWhenAskedAndKeepsTheirPixels)
{
    Open(MakeDocument(dir, "scan.tif", {24, 8, 1}));
    Click(form->CheckBox1);
    dialogs.ChooseFolder(target.Path().string() + "/");
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"scan_0.BMP", "scan_1.BMP", "scan_2.BMP"}));
    const int depths[] = {24, 8, 1};
    for (int i = 0; i < 3; ++i) {
        const std::string file = (target.Path() / ("scan_" + std::to_string(i) + ".BMP")).string();
        fixtures::Dib written(FreeImage_Load(FIF_BMP, file.c_str(), 0));
        ASSERT_TRUE(written);
        fixtures::Dib page = fixtures::MakeBitmap(10 + i, 5 + i, depths[i], i);
        for (int y = 0; y < 5 + i; ++y)
            for (int x = 0; x < 10 + i; ++x)
                ASSERT_EQ(fixtures::TopDownRgb(written.get(), x, y), fixtures::TopDownRgb(page.get(), x, y))
                    << "page " << i << " pixel " << x << "," << y;
    }
}

TEST_F(ExtractAllTest, DropsOnlyTheLastExtensionOfTheName)
{
    Open(MakeDocument(dir, "a.b.tif", {24, 24}));
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"a.b_0.JPG", "a.b_1.JPG"}));
}

TEST_F(ExtractAllTest, HandlesNamesOutsideAscii)
{
    Open(MakeDocument(dir, "скан страниц.tif", {24, 24}));
    ASSERT_EQ(form->cbPages->Items().Count(), 2);
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"скан страниц_0.JPG", "скан страниц_1.JPG"}));
}

TEST_F(ExtractAllTest, SkipsAPageJpegCannotHoldAndWritesTheRest)
{
    Open(MakeDocument(dir, "mixed.tif", {24, 1, 24}));
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    EXPECT_EQ(FilesIn(target.Path()), (std::vector<std::string>{"mixed_0.JPG", "mixed_2.JPG"}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ExtractAllTest, DoesNothingWhenTheChooserIsCancelledOrTheFolderIsGone)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    dialogs.CancelFolder();
    Click(form->ToolButton3);
    dialogs.ChooseFolder((target.Path() / "gone").string());
    Click(form->ToolButton3);
    EXPECT_EQ(dialogs.FolderRequests.size(), 2u);
    EXPECT_TRUE(FilesIn(target.Path()).empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ExtractAllTest, DoesNothingWhenTheFileIsNoLongerThere)
{
    const std::string file = MakeDocument(dir, "scan.tif", {24, 24});
    Open(file);
    fs::remove(file);
    Click(form->ToolButton3);
    EXPECT_TRUE(dialogs.FolderRequests.empty());
}

TEST(ChooseTargetFolder, EndsAChosenFolderWithOneDelimiter)
{
    struct Case {
        const char* caption;
        bool accept;
        const char* answer;
        const char* askedCaption;
        const char* folder;
    };
    const Case cases[] = {
        {"Pick", true, "/tmp/out", "Pick", "/tmp/out/"},
        {"Pick", true, "/tmp/out/", "Pick", "/tmp/out/"},
        {"Pick", true, "/", "Pick", "/"},
        {"Pick", false, "", "Pick", ""},
        {"", true, "/tmp", "Выберите папку", "/tmp/"},
    };
    for (const Case& c : cases) {
        TScriptedDialogs dialogs;
        ScopedDialogService installed(dialogs);
        if (c.accept)
            dialogs.ChooseFolder(c.answer);
        else
            dialogs.CancelFolder();
        std::string folder;
        TMainForm::ChooseTargetFolder(c.caption, folder);
        EXPECT_EQ(folder, c.folder) << c.answer;
        ASSERT_EQ(dialogs.FolderRequests.size(), 1u);
        EXPECT_EQ(dialogs.FolderRequests[0].Caption, c.askedCaption);
    }
}

// ---- Extract ------------------------------------------------------------------------------------

TEST_F(MainFormTest, ExtractSavesTheSelectedPageUnderTheTypedName)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24, 24}));
    Click(form->ToolButton6);
    const std::string out = dir.File("out.jpg");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    const TFileDialogRequest& request = dialogs.FileRequests.back();
    EXPECT_EQ(request.Kind, TFileDialogKind::Save);
    EXPECT_EQ(request.FileName, "");
    EXPECT_EQ(request.DefaultExt, "jpeg");
    EXPECT_TRUE(request.OverwritePrompt);
    ASSERT_EQ(request.Filters.size(), 2u);
    EXPECT_EQ(request.Filters[0].Description, "JPEG");
    const Written w = Examine(out);
    EXPECT_EQ(w.format, FIF_JPEG);
    EXPECT_EQ(w.width, 11u);
    EXPECT_EQ(Shown(), "TBitmap 11x6");
}

TEST_F(MainFormTest, ExtractWritesTheFormatOfTheTypedExtension)
{
    struct Case {
        const char* name;
        bool written;
        FREE_IMAGE_FORMAT format;
    };
    const Case cases[] = {{"page.png", true, FIF_PNG}, {"page.BMP", true, FIF_BMP}, {"page.qqq", false, FIF_UNKNOWN}};
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    for (const Case& c : cases) {
        const std::string out = dir.File(c.name);
        dialogs.ChooseFile(out);
        Click(form->ToolButton8);
        EXPECT_EQ(fs::exists(out), c.written) << c.name;
        if (c.written) {
            EXPECT_EQ(Examine(out).format, c.format) << c.name;
        }
    }
}

TEST_F(MainFormTest, ExtractOfAPageJpegCannotHoldWritesNothing)
{
    Open(MakeDocument(dir, "fax.tif", {1, 1}));
    const std::string out = dir.File("fax.jpg");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MainFormTest, ExtractSavesTheSingleImageShown)
{
    // The library lends no page of a PNG document; the image on show is what gets saved.
    const std::string file = dir.File("picture.png");
    fixtures::WriteImage(FIF_PNG, file, {9, 4, 24});
    Open(file);
    const std::string out = dir.File("copy.bmp");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    const Written w = Examine(out);
    EXPECT_EQ(w.format, FIF_BMP);
    EXPECT_EQ(w.width, 9u);
    EXPECT_EQ(w.height, 4u);
    EXPECT_TRUE(form->PageImage()->HasImage());
}

TEST_F(MainFormTest, ExtractCancelledOrWithoutADocumentSavesNothing)
{
    Open(MakeDocument(dir, "scan.tif", {24, 24}));
    dialogs.CancelFile();
    Click(form->ToolButton8);
    EXPECT_TRUE(form->PageImage()->HasImage());

    // After a registry picture Extract stays enabled but has no page to save.
    fixtures::WriteBytes(dir.File("x.pgt"), std::string("PGT") + char(3) + char(2));
    Open(dir.File("x.pgt"));
    ASSERT_TRUE(form->ToolButton8->Enabled());
    const std::string out = dir.File("nothing.jpg");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
