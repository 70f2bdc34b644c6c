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

// Pages beyond MakeBitmap's, each with a pattern a test can predict: a bilevel fax page
// (1 bit, min-is-white), 32-bit colour with alpha (transparent, half and opaque columns),
// and the library's deep sample types, whose samples span their whole range.
enum class PageKind { Fax, Rgba, Grey16, GreyFloat, Rgb48, Rgba64, RgbFloat };
Dib MakePage(PageKind kind, int width, int height);
// The colour of MakePage's pattern at (x, y) counted from the top row, scaled to 8 bits and,
// where it has alpha, blended over white; as 0xRRGGBB.
unsigned PageRgbOverWhite(PageKind kind, int width, int height, int x, int y);
// The alpha of the Rgba pattern at (x, y).
unsigned PageAlpha(int x);
// Writes the pages as one multi-page TIFF, with the save flags (TIFF_CCITTFAX4 for fax pages).
void WriteTiffPages(const std::string& fileName, const std::vector<FIBITMAP*>& pages, int flags = 0);
// The alpha at (x, y) counted from the top row of a 32-bit image.
unsigned TopDownAlpha(FIBITMAP* dib, int x, int y);
// How far an image read back is from the page pattern it was written from (PageRgbOverWhite):
// the mean and the largest difference over every channel of every pixel.
struct PatternDifference {
    double Mean = 0;
    unsigned Largest = 0;
};
PatternDifference CompareWithPattern(FIBITMAP* dib, PageKind kind, int width, int height);

// A palette page of 1, 4 or 8 bits with a transparency table: entries 0 to 5 (0 and 1 at one
// bit) in turn along rows and columns, entry 0 wholly transparent, 1 opaque, the others
// partly. Written to stem + ".png" at 8 bits; at fewer to stem + ".gif", which the library
// reads back at its own depth (PNG comes back as 8 bits), with entry 0 transparent and the
// others opaque. Answers the file's name.
std::string WriteTransparentPalettePage(const std::string& stem, int width, int height, int bpp);
// Its colour (0xRRGGBB) and alpha at (x, y) counted from the top row, as the file holds them.
struct PaletteAlphaPixel {
    unsigned Rgb;
    unsigned Alpha;
};
PaletteAlphaPixel TransparentPalettePixel(int bpp, int x, int y);
// Colour over background (both 0xRRGGBB) with alpha, rounded as the display rounds.
unsigned RgbOver(unsigned rgb, unsigned alpha, unsigned background);

// One page of a TIFF written byte by byte (little-endian, one strip, grey), so that a test
// can make exactly the damage it needs.
struct RawTiffPage {
    int Width = 16;
    int Height = 8;
    int BitsPerSample = 8;
    int Compression = 1;               // 1 none, 5 LZW
    std::string Strip;                 // the strip's bytes; empty: RawTiffSample's, uncompressed
    bool StripOutsideFile = false;     // the strip's offset points past the file's end
};
// The grey value of the empty-strip pattern at (x, y), top row first.
unsigned char RawTiffSample(int x, int y);
// The file: the header, then for each page its strip and its directory.
std::string RawTiff(const std::vector<RawTiffPage>& pages);

// ---- Colour profiles and orientation ---------------------------------------------------------------

std::string ReadAll(const std::string& fileName);
// The JPEG's bytes with an EXIF block that holds the orientation alone, after its start marker.
std::string WithExifOrientation(const std::string& jpeg, int orientation);
// The bytes of a little-endian TIFF (as the library writes them, with an orientation tag of
// 1 on each page) with the orientation tag of the page's directory set; empty when it has none.
std::string WithTiffOrientation(std::string tiff, int page, int orientation);

}  // namespace fixtures
