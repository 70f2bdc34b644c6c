/*
 * Builds the test images with the image library itself: standard bitmaps and predictable page
 * patterns, written as single images or multi-page files, TIFF bytes assembled by hand for damaged
 * files, and orientation patches for JPEG and TIFF bytes. MakeBitmap and MakePage make the pixels,
 * the Write functions put them in files, and TopDownRgb, PageRgbOverWhite,
 * TransparentPalettePixel, RgbOver and CompareWithPattern let a test predict and check what it
 * reads back. A global test environment silences the library and its TIFF codec and initialises
 * the library before any test runs. The library keeps rows bottom-up, so every top-down helper
 * turns y into height − 1 − y.
 */
#include "ImageFixtures.h"


#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "imaging/ImageLibrary.h"

namespace {

// Drops every message the library reports.
void IgnoreMessage(FREE_IMAGE_FORMAT, const char*) {}

using TiffHandler = void (*)(const char*, const char*, va_list);
using TiffHandlerSetter = TiffHandler (*)(TiffHandler);

// Fixtures call the library directly; keep its diagnostics, and those of its TIFF codec,
// out of the test output. Where this program runs the library through ImageLibrary.h, that
// layer's own hooks are installed over these.
struct QuietLibrary : ::testing::Environment {
    void SetUp() override
    {
        FreeImage_SetOutputMessage(IgnoreMessage);
        for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
            if (void* setter = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<TiffHandlerSetter>(setter)(nullptr);
        imagelib::Initialize();
    }
};
// Registered during static initialisation so it is in place before any test in any linked file
// runs; the test framework owns the environment from here, and the variable exists only to make
// the call.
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
            // Palette depths give at least two entries, so count − 1 is never zero; at 1 bit entry
            // 0 is red 255, blue 0 and entry 1 red 0, blue 255, with green from i × 37 + seed,
            // unlike a grey ramp.
            palette[i].rgbRed = static_cast<BYTE>(255 - i * 255 / (count - 1));
            palette[i].rgbGreen = static_cast<BYTE>(i * 37 + seed);
            palette[i].rgbBlue = static_cast<BYTE>(i * 255 / (count - 1));
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (bpp <= 8) {
                // At 4 bits, pixel (3, 5) with seed 0 takes index (3 + 10) % 16 = 13; y here
                // counts library rows, from the bottom.
                BYTE index = static_cast<BYTE>((x + 2 * y + seed) % (1 << bpp));
                FreeImage_SetPixelIndex(dib.get(), x, y, &index);
            } else {
                // RGBQUAD is blue, green, red, reserved, so x × 7 + seed lands in blue; each
                // channel wraps at 256 through the cast.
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
    // Creates a new file in read-write mode with the pages cached in memory; seed i keeps each
    // page's pixels different.
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(format, fileName.c_str(), TRUE, FALSE, TRUE, 0);
    if (!document) throw std::runtime_error("cannot create " + fileName);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Dib page = MakeBitmap(pages[i].Width, pages[i].Height, pages[i].Bpp, static_cast<int>(i));
        FreeImage_AppendPage(document, page.get());
    }
    // The file is written only when the document closes, so a false answer here is the only sign
    // the write failed.
    if (!FreeImage_CloseMultiBitmap(document, 0)) throw std::runtime_error("cannot write " + fileName);
}

void WriteImage(FREE_IMAGE_FORMAT format, const std::string& fileName, const PageShape& page, int seed)
{
    Dib dib = MakeBitmap(page.Width, page.Height, page.Bpp, seed);
    if (!FreeImage_Save(format, dib.get(), fileName.c_str(), 0)) throw std::runtime_error("cannot write " + fileName);
}

void WriteBytes(const std::string& fileName, const std::string& bytes)
{
    // Binary, so the bytes reach the file unchanged; the stream's state is checked after writing.
    std::ofstream out(fileName, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + fileName);
}

unsigned TopDownRgb(FIBITMAP* dib, int x, int y)
{
    // The library's row 0 is the bottom one, so the top row y = 0 is row height − 1.
    const int row = static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y;
    RGBQUAD c{};
    if (FreeImage_GetBPP(dib) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(dib, x, row, &index);
        c = FreeImage_GetPalette(dib)[index];
    } else {
        FreeImage_GetPixelColor(dib, x, row, &c);
    }
    // Packed as 0xRRGGBB whatever the depth, palette pages through their palette entry.
    return (unsigned{c.rgbRed} << 16) | (unsigned{c.rgbGreen} << 8) | c.rgbBlue;
}

namespace {

// 0 at the top left, 1 at the bottom right, row by row.
double Ramp(int width, int height, int x, int y)
{
    const int last = width * height - 1;
    // Width 4, height 2: (1, 1) is sample 5 of 7, about 0.714; a 1 × 1 page has no span and gives
    // 0.
    return last > 0 ? static_cast<double>(y * width + x) / last : 0.0;
}

// Rounded to nearest: Scaled(0.5) = 128.
BYTE Scaled(double value) { return static_cast<BYTE>(value * 255.0 + 0.5); }
WORD Scaled16(double value) { return static_cast<WORD>(value * 65535.0 + 0.5); }

// Every third diagonal is black: (0, 0), (1, 2), (3, 0).
bool FaxBlack(int x, int y) { return (x + y) % 3 == 0; }

template <typename Pixel>
Pixel* TopDownRow(FIBITMAP* dib, int y)
{
    return reinterpret_cast<Pixel*>(FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y));
}

}  // namespace

unsigned PageAlpha(int x)
{
    // By column, repeating: x = 4 gives 128.
    static const unsigned alphas[] = {0, 128, 255};
    return alphas[x % 3];
}

Dib MakePage(PageKind kind, int width, int height)
{
    struct Shape {
        FREE_IMAGE_TYPE type;
        int bpp;
    };
    // Indexed by PageKind's value, so this list must keep the enum's order.
    static const Shape shapes[] = {{FIT_BITMAP, 1}, {FIT_BITMAP, 32}, {FIT_UINT16, 16}, {FIT_FLOAT, 32},
                                   {FIT_RGB16, 48}, {FIT_RGBA16, 64}, {FIT_RGBF, 96}};
    const Shape shape = shapes[static_cast<int>(kind)];
    Dib dib(FreeImage_AllocateT(shape.type, width, height, shape.bpp));
    if (!dib) throw std::runtime_error("cannot allocate a fixture page");
    if (kind == PageKind::Fax) {
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        // Index 0 white, index 1 black, so FaxBlack's pixels take index 1.
        palette[0] = RGBQUAD{255, 255, 255, 0};
        palette[1] = RGBQUAD{0, 0, 0, 0};
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = Ramp(width, height, x, y);
            switch (kind) {
            case PageKind::Fax: {
                BYTE index = FaxBlack(x, y) ? 1 : 0;
                FreeImage_SetPixelIndex(dib.get(), x, height - 1 - y, &index);
                break;
            }
            case PageKind::Rgba: {
                const unsigned rgb = PageRgbOverWhite(PageKind::Rgb48, width, height, x, y);
                // The Rgb48 pattern at 8 bits, unpacked low byte first because RGBQUAD starts with
                // blue; the alpha comes from the column.
                RGBQUAD c{static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16),
                          static_cast<BYTE>(PageAlpha(x))};
                FreeImage_SetPixelColor(dib.get(), x, height - 1 - y, &c);
                break;
            }
            case PageKind::Grey16: TopDownRow<WORD>(dib.get(), y)[x] = Scaled16(t); break;
            case PageKind::GreyFloat: TopDownRow<float>(dib.get(), y)[x] = static_cast<float>(t); break;
            // Red rises with t, green falls, blue stays at 32768, which PageRgbOverWhite predicts
            // as 0x80 at 8 bits.
            case PageKind::Rgb48: TopDownRow<FIRGB16>(dib.get(), y)[x] = FIRGB16{Scaled16(t), Scaled16(1 - t), 32768};
                break;
            case PageKind::Rgba64:
                TopDownRow<FIRGBA16>(dib.get(), y)[x] = FIRGBA16{Scaled16(t), Scaled16(1 - t), 32768, 65535};
                break;
            case PageKind::RgbFloat:
                TopDownRow<FIRGBF>(dib.get(), y)[x] =
                    FIRGBF{static_cast<float>(t), static_cast<float>(1 - t), 0.5f};
                break;
            }
        }
    }
    return dib;
}

unsigned PageRgbOverWhite(PageKind kind, int width, int height, int x, int y)
{
    const double t = Ramp(width, height, x, y);
    switch (kind) {
    case PageKind::Fax: return FaxBlack(x, y) ? 0x000000 : 0xFFFFFF;
    case PageKind::Grey16:
    // Multiplying by 0x010101 repeats the grey in every channel: t = 0.5 gives 0x808080.
    case PageKind::GreyFloat: return Scaled(t) * 0x010101u;
    case PageKind::Rgba: {
        const unsigned rgb = PageRgbOverWhite(PageKind::Rgb48, width, height, x, y);
        const double a = PageAlpha(x) / 255.0;
        unsigned out = 0;
        for (int shift : {16, 8, 0}) {
            const double channel = (rgb >> shift) & 0xFF;
            // Blend over white: a channel of 0 under alpha 128 (a ≈ 0.502) becomes 255 × 0.498 ≈
            // 127.
            out |= unsigned{Scaled((channel * a + 255 * (1 - a)) / 255.0)} << shift;
        }
        return out;
    }
    case PageKind::Rgb48:
    case PageKind::Rgba64:
    case PageKind::RgbFloat: return (unsigned{Scaled(t)} << 16) | (unsigned{Scaled(1 - t)} << 8) | 0x80;
    }
    // Reached only for a value outside the enum.
    return 0;
}

void WriteTiffPages(const std::string& fileName, const std::vector<FIBITMAP*>& pages, int flags)
{
    FIMULTIBITMAP* document = FreeImage_OpenMultiBitmap(FIF_TIFF, fileName.c_str(), TRUE, FALSE, TRUE, 0);
    if (!document) throw std::runtime_error("cannot create " + fileName);
    // The pages stay the caller's; they are not unloaded here.
    for (FIBITMAP* page : pages) FreeImage_AppendPage(document, page);
    if (!FreeImage_CloseMultiBitmap(document, flags)) throw std::runtime_error("cannot write " + fileName);
}

namespace {

// Little-endian, as the "II" header promises: the low byte first.
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

// Wraps at 256: (1, 1) gives 42.
unsigned char RawTiffSample(int x, int y) { return static_cast<unsigned char>(x * 13 + y * 29); }

std::string RawTiff(const std::vector<RawTiffPage>& pages)
{
    // "II" marks little-endian and 42 is TIFF's magic number; with no pages the first-directory
    // offset stays 0.
    std::string out = "II";
    Put16(out, 42);
    Put32(out, 0);  // the first directory's offset, filled in below
    // Position of the 4-byte field the next directory's offset is patched into: 4 for the header,
    // then the end of each directory.
    std::size_t link = 4;  // where the offset of the next directory goes
    for (const RawTiffPage& page : pages) {
        std::string strip = page.Strip;
        if (strip.empty())
            for (int y = 0; y < page.Height; ++y)
                for (int x = 0; x < page.Width; ++x) strip += static_cast<char>(RawTiffSample(x, y));
        // The flagged offset lies far past the end of any file these tests write; otherwise the
        // strip starts where it is appended.
        const auto stripOffset = static_cast<std::uint32_t>(page.StripOutsideFile ? 0x7FFFFF00 : out.size());
        out += strip;
        // A directory must start on an even offset, so an odd length gets one pad byte.
        if (out.size() % 2) out += '\0';
        const auto directory = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i) out[link + i] = static_cast<char>((directory >> (8 * i)) & 0xFF);
        // Tag, field type (3 short, 4 long) and value, in ascending tag order as TIFF requires;
        // rows per strip equal the height, so the page is one strip.
        const std::uint32_t entries[][3] = {
            {256, 3, static_cast<std::uint32_t>(page.Width)},  {257, 3, static_cast<std::uint32_t>(page.Height)},
            {258, 3, static_cast<std::uint32_t>(page.BitsPerSample)},
            {259, 3, static_cast<std::uint32_t>(page.Compression)},
            {262, 3, 1},  // min-is-black
            {273, 4, stripOffset},  {277, 3, 1}, {278, 3, static_cast<std::uint32_t>(page.Height)},
            {279, 4, static_cast<std::uint32_t>(strip.size())}};
        Put16(out, static_cast<unsigned>(std::size(entries)));
        for (const auto& [tag, type, value] : entries) {
            Put16(out, tag);
            Put16(out, type);
            Put32(out, 1);
            if (type == 3) {
                // A short sits in the low half of the 4-byte value field, the rest padded with
                // zero.
                Put16(out, value);
                Put16(out, 0);
            } else {
                Put32(out, value);
            }
        }
        link = out.size();
        // The next-directory offset is left 0; the next page patches it through link, and the last
        // page's 0 ends the chain.
        Put32(out, 0);
    }
    return out;
}

namespace {
constexpr BYTE kPaletteAlpha[6] = {0, 255, 128, 64, 200, 1};
// Indices cycle over 2 entries at 1 bit and 6 otherwise: (3, 1) at 4 bits is entry 5.
unsigned PaletteIndex(int bpp, int x, int y) { return static_cast<unsigned>(x + 2 * y) % (bpp == 1 ? 2u : 6u); }
// Entry 0 is 0x14C805 and entry 5 is 0xDC325A.
unsigned PaletteRgb(unsigned i) { return ((40 * i + 20) << 16) | ((200 - 30 * i) << 8) | (17 * i + 5); }
}  // namespace

std::string WriteTransparentPalettePage(const std::string& stem, int width, int height, int bpp)
{
    // Only 8 bits go to PNG; 1 and 4 bits go to GIF.
    const bool png = bpp == 8;
    const std::string fileName = stem + (png ? ".png" : ".gif");
    Dib dib(FreeImage_Allocate(width, height, bpp));
    if (!dib) throw std::runtime_error("cannot allocate a fixture image");
    RGBQUAD* palette = FreeImage_GetPalette(dib.get());
    const unsigned count = FreeImage_GetColorsUsed(dib.get());
    for (unsigned i = 0; i < count; ++i) {
        // Entries past 5, present at 4 and 8 bits, get a plain grey; the pixels never use them.
        const unsigned rgb = i < 6 ? PaletteRgb(i) : 0x808080;
        palette[i] = RGBQUAD{static_cast<BYTE>(rgb & 0xFF), static_cast<BYTE>((rgb >> 8) & 0xFF),
                             static_cast<BYTE>(rgb >> 16), 0};
    }
    // The table covers only the entries the pixels use: 2 at 1 bit, 6 otherwise.
    FreeImage_SetTransparencyTable(dib.get(), const_cast<BYTE*>(kPaletteAlpha), bpp == 1 ? 2 : 6);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE index = static_cast<BYTE>(PaletteIndex(bpp, x, y));
            // Rows are flipped so y counts from the top, matching TransparentPalettePixel.
            FreeImage_SetPixelIndex(dib.get(), x, height - 1 - y, &index);
        }
    if (!FreeImage_Save(png ? FIF_PNG : FIF_GIF, dib.get(), fileName.c_str(), 0))
        throw std::runtime_error("cannot write " + fileName);
    return fileName;
}

PaletteAlphaPixel TransparentPalettePixel(int bpp, int x, int y)
{
    const unsigned i = PaletteIndex(bpp, x, y);
    // GIF holds one wholly transparent entry, the first.
    return {PaletteRgb(i), bpp == 8 ? kPaletteAlpha[i] : i == 0 ? 0u : 255u};
}

unsigned RgbOver(unsigned rgb, unsigned alpha, unsigned background)
{
    unsigned out = 0;
    for (int shift : {16, 8, 0}) {
        const unsigned c = (rgb >> shift) & 0xFF, under = (background >> shift) & 0xFF;
        // Adding 127 before dividing rounds to nearest: 0 under alpha 128 over white gives (32385
        // + 127) / 255 = 127.
        out |= ((c * alpha + under * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

unsigned TopDownAlpha(FIBITMAP* dib, int x, int y)
{
    RGBQUAD c{};
    FreeImage_GetPixelColor(dib, x, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y, &c);
    return c.rgbReserved;
}

// Sums the absolute difference of each 8-bit channel over every pixel, then divides by 3 × width ×
// height for the mean.
PatternDifference CompareWithPattern(FIBITMAP* dib, PageKind kind, int width, int height)
{
    PatternDifference d;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned got = TopDownRgb(dib, x, y);
            const unsigned want = PageRgbOverWhite(kind, width, height, x, y);
            for (int shift : {16, 8, 0}) {
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                // Subtracts the smaller from the larger, so the unsigned difference never wraps.
                const unsigned diff = static_cast<unsigned>(a > b ? a - b : b - a);
                d.Mean += diff;
                if (diff > d.Largest) d.Largest = diff;
            }
        }
    }
    d.Mean /= 3.0 * width * height;
    return d;
}

// ---- Colour profiles and orientation ---------------------------------------------------------------

std::string ReadAll(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WithExifOrientation(const std::string& jpeg, int orientation)
{
    // A little-endian TIFF header, one directory of one entry (274, SHORT, 1 value), no next.
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) +
                             static_cast<char>(orientation) + std::string(7, '\0');
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The APP1 length is big-endian and counts its own two bytes besides the payload.
    const std::size_t length = payload.size() + 2;
    const std::string segment =
        std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + payload;
    // The segment goes right after the 2-byte start-of-image marker, ahead of every other segment.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string WithTiffOrientation(std::string tiff, int page, int orientation)
{
    const auto u16 = [&](std::size_t at) {
        // Little-endian; a read past the end gives 0, so walking damaged bytes stops rather than
        // reading out of range.
        return at + 2 <= tiff.size() ? unsigned(std::uint8_t(tiff[at])) | unsigned(std::uint8_t(tiff[at + 1])) << 8 : 0u;
    };
    const auto u32 = [&](std::size_t at) { return std::size_t{u16(at)} | std::size_t{u16(at + 2)} << 16; };
    // Only little-endian files are handled; any other answers empty.
    if (tiff.size() < 8 || tiff.compare(0, 2, "II") != 0) return {};
    std::size_t directory = u32(4);
    // Each directory is a 2-byte count, 12 bytes an entry, then the next offset; a chain that ends
    // before the page leaves 0 and answers empty.
    for (int index = 0; index < page && directory != 0; ++index) directory = u32(directory + 2 + 12 * u16(directory));
    if (directory == 0) return {};
    const unsigned count = u16(directory);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (u16(entry) == 274) {
            // Byte 8 of an entry is the low byte of its short value, and an orientation fits in
            // it.
            tiff[entry + 8] = static_cast<char>(orientation);
            return tiff;
        }
    }
    return {};
}

}  // namespace fixtures
