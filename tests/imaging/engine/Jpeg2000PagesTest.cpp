// JPEG-2000 pages decoded by our codec against the library's own reader of the same file, as
// the oracle: the same bitmap type, depth, size, palette, transparency and pixels, for every
// JPEG-2000 file of the test data, read as one image and lent as a document's page.

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ImageLibrary.h"
#include "imaging/engine/FileReader.h"
#include "imaging/engine/Jpeg2000Pages.h"

namespace {

namespace fs = std::filesystem;

struct Unloader {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unloader>;

// Every file of the test data the library takes for a JPEG-2000 file, by its content.
std::vector<std::string> Jpeg2000Files()
{
    imagelib::Initialize();
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator("tests/data")) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().string();
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.c_str(), 0);
        if (fif == FIF_J2K || fif == FIF_JP2) files.push_back(name);
    }
    return files;
}

Bitmap OursOf(const std::string& file)
{
    const std::shared_ptr<imagelib::FileBytes> bytes = imagelib::FileBytes::Open(file);
    if (!bytes) return nullptr;
    imagelib::FileReader reader(bytes);
    return Bitmap(imagelib::DecodeJpeg2000Page(FreeImage_GetFileType(file.c_str(), 0), reader));
}

// The two bitmaps agree in everything the viewer and its writers read of them.
void ExpectSameBitmap(FIBITMAP* ours, FIBITMAP* oracle)
{
    ASSERT_EQ(FreeImage_GetImageType(ours), FreeImage_GetImageType(oracle));
    ASSERT_EQ(FreeImage_GetBPP(ours), FreeImage_GetBPP(oracle));
    ASSERT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(oracle));
    ASSERT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(oracle));
    EXPECT_EQ(FreeImage_GetColorType(ours), FreeImage_GetColorType(oracle));
    EXPECT_EQ(FreeImage_GetRedMask(ours), FreeImage_GetRedMask(oracle));
    EXPECT_EQ(FreeImage_GetBlueMask(ours), FreeImage_GetBlueMask(oracle));
    ASSERT_EQ(FreeImage_GetColorsUsed(ours), FreeImage_GetColorsUsed(oracle));
    if (FreeImage_GetColorsUsed(oracle) != 0) {
        EXPECT_EQ(std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(oracle),
                              FreeImage_GetColorsUsed(oracle) * sizeof(RGBQUAD)),
                  0);
    }
    EXPECT_EQ(FreeImage_IsTransparent(ours), FreeImage_IsTransparent(oracle));
    EXPECT_EQ(FreeImage_GetTransparencyCount(ours), FreeImage_GetTransparencyCount(oracle));
    EXPECT_EQ(FreeImage_HasBackgroundColor(ours), FreeImage_HasBackgroundColor(oracle));
    const unsigned line = FreeImage_GetLine(oracle);
    unsigned differing = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(oracle); ++y)
        differing += std::memcmp(FreeImage_GetScanLine(ours, static_cast<int>(y)),
                                 FreeImage_GetScanLine(oracle, static_cast<int>(y)), line) != 0;
    EXPECT_EQ(differing, 0u) << "rows differ";
}

// The engine's page of the file, read as one image and lent by a document, is the library's
// (whether ours or the library's reader made it).
void ExpectEnginePagesAsTheLibrarys(const std::string& file, FIBITMAP* oracle)
{
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(file.c_str(), 0);
    imagelib::ImageHandle loaded = imagelib::Load(fif, file, 0);
    EXPECT_EQ(loaded != nullptr, oracle != nullptr);
    if (loaded && oracle) ExpectSameBitmap(reinterpret_cast<FIBITMAP*>(loaded), oracle);
    imagelib::Unload(loaded);

    imagelib::DocumentHandle document = imagelib::OpenDocument(fif, file, false, true, false, 0);
    ASSERT_NE(document, nullptr);
    imagelib::ImageHandle page = imagelib::LockPage(document, 0);
    EXPECT_EQ(page != nullptr, oracle != nullptr);
    if (page) {
        // One lend at a time, as the library's own pages.
        EXPECT_EQ(imagelib::LockPage(document, 0), nullptr);
        if (oracle) ExpectSameBitmap(reinterpret_cast<FIBITMAP*>(page), oracle);
    }
    imagelib::UnlockPage(document, page, false);
    imagelib::CloseDocument(document, 0);
}

TEST(Jpeg2000Pages, EveryJpeg2000FileOfTheTestDataDecodesAsTheLibrarysReaderDecodesIt)
{
    const std::vector<std::string> files = Jpeg2000Files();
    ASSERT_GE(files.size(), 15u);
    int ourPages = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(file.c_str(), 0);
        const Bitmap oracle(FreeImage_Load(fif, file.c_str(), 0));
        if (const Bitmap ours = OursOf(file)) {
            ++ourPages;
            ASSERT_NE(oracle, nullptr) << "ours decodes what the library's reader refuses";
            ExpectSameBitmap(ours.get(), oracle.get());
            // What the header declares, before any decoding, is what the decode makes; a JP2
            // palette's colours come only with the decode.
            imagelib::FileReader reader(imagelib::FileBytes::Open(file));
            const std::optional<imagelib::PixelWork> declared = imagelib::DeclaredJpeg2000Work(fif, reader);
            ASSERT_TRUE(declared.has_value());
            EXPECT_EQ(declared->Width, FreeImage_GetWidth(oracle.get()));
            EXPECT_EQ(declared->Height, FreeImage_GetHeight(oracle.get()));
            EXPECT_LE(declared->BitsPerPixel, FreeImage_GetBPP(oracle.get()));
            EXPECT_GE(declared->BitsPerPixel, FreeImage_GetBPP(oracle.get()) / 3);
            EXPECT_EQ(reader.Tell(), 0);
        }
        ExpectEnginePagesAsTheLibrarys(file, oracle.get());
    }
    // Grey, colour, alpha and palettes, 8 and 12-16 bits, subsampled colour, single tiles and
    // many: all are ours but the two files cut short, which neither decodes.
    EXPECT_GE(ourPages, static_cast<int>(files.size()) - 2);
}

TEST(Jpeg2000Pages, OtherFormatsAndBrokenFilesAreLeftToTheLibrary)
{
    const std::string tiff = "tests/data/tiff/pillow-multipage.tiff";
    imagelib::FileReader reader(imagelib::FileBytes::Open(tiff));
    EXPECT_EQ(imagelib::DecodeJpeg2000Page(FIF_TIFF, reader), nullptr);
    EXPECT_EQ(imagelib::DecodeJpeg2000Page(FIF_JP2, reader), nullptr);  // not a JP2 file
    EXPECT_EQ(OursOf("tests/data/jp2/opj-broken1.jp2"), nullptr);
    EXPECT_FALSE(imagelib::DeclaredJpeg2000Work(FIF_TIFF, reader).has_value());
    EXPECT_FALSE(imagelib::DeclaredJpeg2000Work(FIF_J2K, reader).has_value());
}

}  // namespace
