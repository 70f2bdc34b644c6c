// Pages that carry an orientation show upright in the window, at their upright size; pages
// that also carry a colour profile are still written out as the file stores them.

#include <filesystem>

#include "../support/icc_profiles.h"
#include "MainFormSupport.h"

namespace fs = std::filesystem;

namespace {

// A picture whose every pixel differs from its neighbours, so a turned or converted copy
// cannot pass for it.
fixtures::Dib Picture(int width, int height)
{
    fixtures::Dib dib(FreeImage_Allocate(width, height, 24));
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib.get(), y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(30 + 7 * x);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(200 - 9 * y);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(11 * x + 5 * y);
        }
    }
    return dib;
}

class OrientedPageTest : public MainFormTest {
protected:
    // A two-page TIFF: page 0 as stored, page 1 turned a quarter clockwise (orientation 6)
    // and in ProPhoto RGB.
    std::string WriteDocument()
    {
        const std::string plain = dir.File("plain.tif");
        fixtures::Dib first = Picture(30, 20), second = Picture(30, 20);
        std::vector<unsigned char> profile = testprofiles::ProPhoto();
        FreeImage_CreateICCProfile(second.get(), profile.data(), static_cast<long>(profile.size()));
        fixtures::WriteTiffPages(plain, {first.get(), second.get()}, TIFF_NONE);
        const std::string file = dir.File("turned.tif");
        const std::string bytes = fixtures::WithTiffOrientation(fixtures::ReadAll(plain), 1, 6);
        EXPECT_FALSE(bytes.empty());
        fixtures::WriteBytes(file, bytes);
        return file;
    }

    void ExpectStoredPixels(const std::string& file)
    {
        fixtures::Dib written(FreeImage_Load(FIF_BMP, file.c_str(), 0));
        ASSERT_TRUE(written) << file;
        ASSERT_EQ(FreeImage_GetWidth(written.get()), 30u);
        ASSERT_EQ(FreeImage_GetHeight(written.get()), 20u);
        fixtures::Dib stored = Picture(30, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(fixtures::TopDownRgb(written.get(), x, y), fixtures::TopDownRgb(stored.get(), x, y)) << x << "," << y;
    }
};

TEST_F(OrientedPageTest, ShowsATurnedPageAtItsUprightSize)
{
    Open(WriteDocument());
    EXPECT_EQ(Shown(), "TBitmap 30x20");
    Choose(1);
    EXPECT_EQ(Shown(), "TBitmap 20x30");
    // The stored page is the library's, as it was.
    EXPECT_EQ(form->PageImage()->Width(), 30);
    // Its top-left pixel is the stored bottom-left one, turned and converted from ProPhoto.
    TBitmap* shown = form->Image1->Picture().Bitmap();
    ASSERT_NE(shown, nullptr);
    const TColor corner = shown->PixelColor(0, 0);
    fixtures::Dib stored = Picture(30, 20);
    EXPECT_NE(unsigned(GetRValue(corner)) << 16 | unsigned(GetGValue(corner)) << 8 | GetBValue(corner),
              fixtures::TopDownRgb(stored.get(), 0, 19));
}

TEST_F(OrientedPageTest, ShowsAnOrientedJpegUpright)
{
    const std::string plain = dir.File("plain.jpg");
    fixtures::Dib picture = Picture(30, 20);
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, picture.get(), plain.c_str(), 0));
    const std::string file = dir.File("photo.jpg");
    fixtures::WriteBytes(file, fixtures::WithExifOrientation(fixtures::ReadAll(plain), 8));
    Open(file);
    EXPECT_EQ(Shown(), "TBitmap 20x30");
}

TEST_F(OrientedPageTest, ExtractWritesTheStoredPixels)
{
    Open(WriteDocument());
    Choose(1);
    const std::string out = dir.File("page.bmp");
    dialogs.ChooseFile(out);
    Click(form->ToolButton8);
    ExpectStoredPixels(out);
    EXPECT_EQ(Shown(), "TBitmap 20x30");
}

TEST_F(OrientedPageTest, ExtractAllWritesTheStoredPixels)
{
    Open(WriteDocument());
    fixtures::TempDir target;
    Click(form->CheckBox1);
    dialogs.ChooseFolder(target.Path().string());
    Click(form->ToolButton3);
    ExpectStoredPixels((target.Path() / "turned_0.BMP").string());
    ExpectStoredPixels((target.Path() / "turned_1.BMP").string());
}

}  // namespace
