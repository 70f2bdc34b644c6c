#pragma once
// Fixtures for the imaging and main-window tests: images made with the image library itself
// in a temporary folder that is removed afterwards.

#include <FreeImage.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace fixtures {

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Dib = std::unique_ptr<FIBITMAP, DibDeleter>;

using testsupport::TempDir;

// A standard bitmap of 1, 4, 8, 24 or 32 bits whose pixels follow from x, y and seed
// (palette depths get a palette that differs from a grey ramp).
Dib MakeBitmap(int width, int height, int bpp, int seed = 0);

struct PageShape {
    int Width;
    int Height;
    int Bpp;
};
// Writes a multi-page document (TIFF unless told otherwise), page i made by MakeBitmap
// with seed i.
void WriteMultiPage(const std::string& fileName, const std::vector<PageShape>& pages,
                        FREE_IMAGE_FORMAT format = FIF_TIFF);
// Writes one image in the format.
void WriteImage(FREE_IMAGE_FORMAT format, const std::string& fileName, const PageShape& page, int seed = 0);
void WriteBytes(const std::string& fileName, const std::string& bytes);

// The colour at (x, y) counted from the top row, as 0xRRGGBB.
unsigned TopDownRgb(FIBITMAP* dib, int x, int y);

}  // namespace fixtures
