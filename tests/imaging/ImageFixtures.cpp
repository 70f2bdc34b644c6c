#include "ImageFixtures.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "imaging/ImageLibrary.h"

namespace {
// Fixtures call the library directly; keep its diagnostics out of the test output.
struct QuietLibrary : ::testing::Environment {
    void SetUp() override { imagelib::Initialize(); }
};
[[maybe_unused]] ::testing::Environment* const quietLibrary = ::testing::AddGlobalTestEnvironment(new QuietLibrary);
}  // namespace

namespace fixtures {

Dib MakeBitmap(int width, int height, int bpp, int seed)
{
    Dib dib(FreeImage_Allocate(width, height, bpp));
    if (!dib) throw std::runtime_error("cannot allocate a fixture image");
    if (bpp <= 8) {
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        const unsigned count = FreeImage_GetColorsUsed(dib.get());
        for (unsigned i = 0; i < count; ++i) {
            palette[i].rgbRed = static_cast<BYTE>(255 - i * 255 / (count - 1));
            palette[i].rgbGreen = static_cast<BYTE>(i * 37 + seed);
            palette[i].rgbBlue = static_cast<BYTE>(i * 255 / (count - 1));
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (bpp <= 8) {
                BYTE index = static_cast<BYTE>((x + 2 * y + seed) % (1 << bpp));
                FreeImage_SetPixelIndex(dib.get(), x, y, &index);
            } else {
                RGBQUAD c{static_cast<BYTE>(x * 7 + seed), static_cast<BYTE>(y * 13 + seed),
                          static_cast<BYTE>(x * y + 3 * seed), 255};
                FreeImage_SetPixelColor(dib.get(), x, y, &c);
            }
        }
    }
    return dib;
}

void WriteMultiPage(const std::string& fileName, const std::vector<PageShape>& pages, FREE_IMAGE_FORMAT format)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(format, fileName.c_str(), TRUE, FALSE, TRUE, 0);
    if (!document) throw std::runtime_error("cannot create " + fileName);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Dib page = MakeBitmap(pages[i].Width, pages[i].Height, pages[i].Bpp, static_cast<int>(i));
        FreeImage_AppendPage(document, page.get());
    }
    if (!FreeImage_CloseMultiBitmap(document, 0)) throw std::runtime_error("cannot write " + fileName);
}

void WriteImage(FREE_IMAGE_FORMAT format, const std::string& fileName, const PageShape& page, int seed)
{
    Dib dib = MakeBitmap(page.Width, page.Height, page.Bpp, seed);
    if (!FreeImage_Save(format, dib.get(), fileName.c_str(), 0)) throw std::runtime_error("cannot write " + fileName);
}

void WriteBytes(const std::string& fileName, const std::string& bytes)
{
    std::ofstream out(fileName, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + fileName);
}

unsigned TopDownRgb(FIBITMAP* dib, int x, int y)
{
    const int row = static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y;
    RGBQUAD c{};
    if (FreeImage_GetBPP(dib) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(dib, x, row, &index);
        c = FreeImage_GetPalette(dib)[index];
    } else {
        FreeImage_GetPixelColor(dib, x, row, &c);
    }
    return (unsigned{c.rgbRed} << 16) | (unsigned{c.rgbGreen} << 8) | c.rgbBlue;
}

}  // namespace fixtures
