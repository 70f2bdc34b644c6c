/*
 * Checks that TBitmap reads BMP bytes built by the fx helpers from pattern.h, and writes them
 * back, pixel for pixel. Each file comes from fx::BmpFile over an fx::Dib description and is
 * loaded through a memory stream or a temporary file. The result is compared with the fx pattern's
 * colours and, for bottom-up files, with FreeImage decoding the same bytes. Further cases cover
 * header variants, bitfields, run-length data and rows with junk padding. Malformed, oversized or
 * truncated input must raise EInvalidGraphic, EOutOfMemory or the named error, and a failed load
 * must leave the earlier picture in place.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/graphics/bmpfile.h"
#include "pattern.h"

namespace {

// Compares every pixel with the colour the callback gives for (x, y), reporting the coordinates of
// each mismatch.
void ExpectPattern(TBitmap& bitmap, const std::function<TColor(int, int)>& expected)
{
    // ASSERT returns from this helper on a size mismatch, so the loop below never reads outside
    // the bitmap.
    ASSERT_EQ(bitmap.Width(), fx::PatternWidth);
    ASSERT_EQ(bitmap.Height(), fx::PatternHeight);
    for (int y = 0; y < fx::PatternHeight; ++y)
        for (int x = 0; x < fx::PatternWidth; ++x)
            EXPECT_EQ(bitmap.PixelColor(x, y), expected(x, y)) << "pixel " << x << "," << y;
}

void Load(TBitmap& bitmap, const fx::Bytes& bytes)
{
    // Wraps the bytes in a memory stream so each test can load without touching the disk.
    TMemoryStream stream(bytes);
    bitmap.LoadFromStream(stream);
}

// FreeImage reads the same bytes as an independent reference.
TColor FreeImageColor(const fx::Bytes& bytes, int x, int y)
{
    // FreeImage_OpenMemory takes a non-const pointer, hence the const_cast; the buffer is only
    // read here.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_BMP, memory, 0);
    // clNone is returned when FreeImage cannot decode the bytes, so the caller's comparison fails
    // instead of dereferencing a null bitmap.
    TColor result = clNone;
    if (dib) {
        RGBQUAD q{};
        unsigned height = FreeImage_GetHeight(dib);
        // Palette images give an index, which is looked up in FreeImage's palette to get the
        // colour.
        if (FreeImage_GetBPP(dib) <= 8) {
            BYTE index = 0;
            // FreeImage numbers scanlines from the bottom, so top-based row y maps to height - 1 -
            // y; with height 4, y = 0 reads scanline 3.
            FreeImage_GetPixelIndex(dib, static_cast<unsigned>(x), height - 1 - static_cast<unsigned>(y), &index);
            q = FreeImage_GetPalette(dib)[index];
        } else {
            FreeImage_GetPixelColor(dib, static_cast<unsigned>(x), height - 1 - static_cast<unsigned>(y), &q);
        }
        result = RGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue);
        // The bitmap is unloaded before its memory stream is closed, and the stream is closed
        // whether or not decoding succeeded.
        FreeImage_Unload(dib);
    }
    FreeImage_CloseMemory(memory);
    return result;
}

// A run-length encoded bitmap (compression 1 for 8 bits, 2 for 4 bits).
fx::Dib Rle(int width, int height, int bits, std::vector<TRGBQuad> colors, fx::Bytes data)
{
    fx::Dib d;
    d.Width = width;
    d.Height = height;
    d.Bits = bits;
    // Any depth other than 8 gets compression 2, so callers pass only 8 or 4.
    d.Compression = bits == 8 ? 1 : 2;
    d.Colors = std::move(colors);
    // The encoded stream goes in Compressed rather than Rows, so fx::BmpFile writes it as-is.
    d.Compressed = std::move(data);
    return d;
}

// One row of a bitfield bitmap.
fx::Dib Bitfields(int width, int bits, std::uint32_t red, std::uint32_t green, std::uint32_t blue, fx::Bytes row)
{
    fx::Dib d;
    d.Width = width;
    d.Height = 1;
    d.Bits = bits;
    // Masks hold the red, green and blue masks in that order.
    d.Compression = BI_BITFIELDS;
    d.Masks[0] = red;
    d.Masks[1] = green;
    d.Masks[2] = blue;
    d.Rows.push_back(std::move(row));
    return d;
}

// One read case: the file's bit depth, its row order, and the pixel format the loaded bitmap must
// report.
struct ReadCase {
    int Bits;
    bool TopDown;
    TPixelFormat Format;
};

class BmpRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(BmpRead, EveryPixelShowsItsColour)
{
    const ReadCase c = GetParam();
    fx::Bytes file = fx::BmpFile(fx::Pattern(c.Bits, c.TopDown));
    TBitmap bitmap;
    Load(bitmap, file);
    EXPECT_EQ(bitmap.PixelFormat(), c.Format);
    ExpectPattern(bitmap, [&](int x, int y) { return fx::PatternColor(c.Bits, x, y); });
    if (!c.TopDown) {  // FreeImage agrees on the bottom-up files it reads
        for (int y = 0; y < fx::PatternHeight; ++y)
            for (int x = 0; x < fx::PatternWidth; ++x) EXPECT_EQ(bitmap.PixelColor(x, y), FreeImageColor(file, x, y));
    }
}

// Each depth is read in both row orders; 4-bit files load as pf8bit and 16-bit files as pf24bit,
// so those depths widen on load.
INSTANTIATE_TEST_SUITE_P(Depths, BmpRead,
                         ::testing::Values(ReadCase{1, false, pf1bit}, ReadCase{1, true, pf1bit},
                                           ReadCase{4, false, pf8bit}, ReadCase{4, true, pf8bit},
                                           ReadCase{8, false, pf8bit}, ReadCase{8, true, pf8bit},
                                           ReadCase{16, false, pf24bit}, ReadCase{16, true, pf24bit},
                                           ReadCase{24, false, pf24bit}, ReadCase{24, true, pf24bit},
                                           ReadCase{32, false, pf32bit}, ReadCase{32, true, pf32bit}));

// Pictures tall enough to be read in several blocks, rows with padding the file fills with
// junk, and a file that ends without the last row's padding; from memory and from a file.
struct ManyRowsCase {
    int Bits;
    bool TopDown;
    bool LastPaddingMissing;
    bool FromFile = false;
};

class BmpManyRows : public ::testing::TestWithParam<ManyRowsCase> {};

// Uses a 1001 x 301 picture with deterministic pseudo-random row bytes, so row order and a missing
// padding tail are both visible.
TEST_P(BmpManyRows, EveryRowArrivesInItsPlaceWithItsPaddingCleared)
{
    const ManyRowsCase c = GetParam();
    fx::Dib d;
    d.Width = 1001;
    d.Height = 301;
    d.Bits = c.Bits;
    d.TopDown = c.TopDown;
    if (c.Bits <= 8)
        for (int i = 0; i < (1 << c.Bits); ++i) {
            // Spreads the palette evenly over 0..255: for 8 bits entry i gets i, for 1 bit the two
            // entries get 0 and 255.
            const auto v = static_cast<std::uint8_t>(i * 255 / ((1 << c.Bits) - 1));
            d.Colors.push_back(fx::Quad(v, static_cast<std::uint8_t>(255 - v), v));
        }
    // Bytes of real pixel data per row, rounded up to whole bytes: 1001 x 24 bits gives 3003, and
    // 1001 x 1 bit gives (1001 + 7) / 8 = 126.
    const std::size_t used = (static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(c.Bits) + 7) / 8;
    std::uint32_t seed = 7;
    for (int y = 0; y < d.Height; ++y) {
        fx::Bytes row(used);
        for (std::uint8_t& b : row) {
            // A linear congruential step from a fixed seed, so every run builds the same rows; the
            // top byte is taken as the pixel byte.
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        d.Rows.push_back(std::move(row));
    }
    fx::Bytes file = fx::BmpFile(d);
    const std::size_t stride = fx::Padded(used);
    // Assumes the pixel array is the last part of the file, so its offset is the file size minus
    // all padded rows.
    const std::size_t pixels = file.size() - stride * static_cast<std::size_t>(d.Height);
    for (int i = 0; i < d.Height; ++i)
        for (std::size_t k = used; k < stride; ++k) file[pixels + static_cast<std::size_t>(i) * stride + k] = 0xA5;
    // Drops only the padding of the last row stored in the file; that row's pixel bytes stay
    // complete.
    if (c.LastPaddingMissing) file.resize(file.size() - (stride - used));

    TBitmap bitmap;
    if (c.FromFile) {
        // The process id keeps concurrent test processes from sharing one temporary file.
        const std::string path =
            (std::filesystem::temp_directory_path() / ("pagolin-bmp-rows-" + std::to_string(::getpid()) + ".bmp")).string();
        {
            // The inner scope closes the output stream before LoadFromFile opens the same path.
            TFileStream out(path, fmCreate);
            out.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
        }
        bitmap.LoadFromFile(path);
        std::filesystem::remove(path);
    } else {
        Load(bitmap, file);
    }
    ASSERT_EQ(bitmap.Width(), d.Width);
    ASSERT_EQ(bitmap.Height(), d.Height);
    ASSERT_EQ(bitmap.BitsPerPixel(), c.Bits);
    // The loaded bitmap keeps the same padded stride as the file, so ScanLine rows line up byte
    // for byte with d.Rows.
    ASSERT_EQ(bitmap.RowStride(), stride);
    for (int y = 0; y < d.Height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        ASSERT_TRUE(std::equal(row, row + used, d.Rows[static_cast<std::size_t>(y)].begin())) << "row " << y;
        // Padding must read back as zero, not the 0xA5 planted above.
        for (std::size_t k = used; k < stride; ++k) ASSERT_EQ(row[k], 0) << "padding of row " << y;
    }
    if (c.Bits <= 8) {
        const std::vector<TRGBQuad> table = bitmap.ColorTable();
        ASSERT_EQ(table.size(), d.Colors.size());
        // Only the red channel is compared, which is enough to tell the evenly spread entries
        // apart.
        for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].rgbRed, d.Colors[i].rgbRed);
    }
}

// The last three cases load from a temporary file instead of memory.
INSTANTIATE_TEST_SUITE_P(Depths, BmpManyRows,
                         ::testing::Values(ManyRowsCase{24, false, false}, ManyRowsCase{24, true, false},
                                           ManyRowsCase{24, false, true}, ManyRowsCase{24, true, true},
                                           ManyRowsCase{8, false, true}, ManyRowsCase{8, true, false},
                                           ManyRowsCase{1, false, true}, ManyRowsCase{32, false, false},
                                           ManyRowsCase{24, false, true, true}, ManyRowsCase{24, true, false, true},
                                           ManyRowsCase{8, false, false, true}));

// An 8-bit file keeps its raw indices and its colour table instead of being converted to colours.
TEST(BmpRead, PaletteBitmapsKeepTheirIndicesAndTable)
{
    TBitmap bitmap;
    Load(bitmap, fx::BmpFile(fx::Pattern(8, false)));
    EXPECT_EQ(bitmap.ColorTable(), fx::PatternColors(8));
    for (int y = 0; y < fx::PatternHeight; ++y)
        for (int x = 0; x < fx::PatternWidth; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], fx::PatternIndex(8, x, y));
}

TEST(BmpRead, HeaderVariants)
{
    struct Variant {
        const char* Name;
        std::uint32_t HeaderSize;
        int Bits;
        std::uint32_t Compression;
        std::uint32_t Masks[3];
    };
    // The 12-byte core header stores three-byte palette entries; the mask values matter only for
    // the BI_BITFIELDS rows.
    const Variant variants[] = {
        {"core header, 3-byte colours", 12, 8, BI_RGB, {0, 0, 0}},
        {"V4 header", 108, 24, BI_RGB, {0, 0, 0}},
        {"V5 header", 124, 8, BI_RGB, {0, 0, 0}},
        {"16 bits 5-5-5 bitfields", 40, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
        {"V5 with 16-bit bitfields", 124, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.Name);
        fx::Dib d = fx::Pattern(v.Bits, false);
        d.HeaderSize = v.HeaderSize;
        d.Compression = v.Compression;
        // Copies all three masks over the pattern's own, including zeros for BI_RGB.
        std::copy(std::begin(v.Masks), std::end(v.Masks), d.Masks);
        TBitmap bitmap;
        Load(bitmap, fx::BmpFile(d));
        ExpectPattern(bitmap, [&](int x, int y) { return fx::PatternColor(v.Bits, x, y); });
    }
}

TEST(BmpRead, BitfieldsOf565AndSwapped32)
{
    // 16 bits, 5-6-5: pure red, pure green, mid blue.
    fx::Bytes row;
    fx::Put16(row, 0xF800);
    fx::Put16(row, 0x07E0);
    fx::Put16(row, 0x0010);
    TBitmap bitmap;
    Load(bitmap, fx::BmpFile(Bitfields(3, 16, 0xF800, 0x07E0, 0x001F, row)));
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(bitmap.PixelColor(1, 0), RGBColor(0, 255, 0));
    // The expected value is 16 x 255 / 31 truncated, which is 131, rather than the 132 that
    // rounding or bit replication would give.
    EXPECT_EQ(bitmap.PixelColor(2, 0), RGBColor(0, 0, 131));  // 16 of 31

    // 32 bits with red in the low byte.
    Load(bitmap, fx::BmpFile(Bitfields(1, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, {0x11, 0x22, 0x33, 0x00})));
    // The little-endian bytes form 0x00332211, so the 0xFF mask takes red from the lowest byte,
    // giving 0x11.
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(0x11, 0x22, 0x33));
}

TEST(BmpRead, RunLengthEncoded)
{
    // 8 bits, 4 x 3: bottom row "run of 3 of index 1, then index 2", middle row skipped by
    // a delta, top row a literal run of 4.
    const std::vector<TRGBQuad> colors = {fx::Quad(0, 0, 0), fx::Quad(255, 0, 0), fx::Quad(0, 255, 0),
                                          fx::Quad(0, 0, 255)};
    // ScanLine(0) is the top row, so the first encoded (bottom) row lands in expected[2]; the
    // delta leaves the middle row at index 0.
    fx::Dib d = Rle(4, 3, 8, colors,
                    {3, 1, 1, 2, 0, 0,        // bottom row
                     0, 2, 0, 1,              // delta: up one row
                     0, 4, 3, 2, 1, 0, 0, 0,  // literal run of 4 (even, no pad), end of line
                     0, 1});                  // end of bitmap
    TBitmap bitmap;
    Load(bitmap, fx::BmpFile(d));
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    // Rows are listed top to bottom as ScanLine numbers them.
    const std::uint8_t expected[3][4] = {{3, 2, 1, 0}, {0, 0, 0, 0}, {1, 1, 1, 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], expected[y][x]) << x << "," << y;

    // 4 bits: a run alternates its two nibbles; a literal run of 3 nibbles pads to a word.
    fx::Dib f = Rle(4, 2, 4, colors, {4, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1});
    Load(bitmap, fx::BmpFile(f));
    // The literal run writes 3, 2, 1 into the top row; its fourth pixel is never written and stays
    // index 0.
    const std::uint8_t expected4[2][4] = {{3, 2, 1, 0}, {1, 2, 1, 2}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(bitmap.ScanLine(y)[x], expected4[y][x]) << x << "," << y;
}

struct RoundTrip {
    TPixelFormat Format;
    // FileBits is the depth requested of the writer.
    int FileBits;  // 0: the bitmap's own
    bool TopDown;
};

class BmpRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BmpRoundTrip, WrittenFileReadsBackTheSamePixels)
{
    const RoundTrip c = GetParam();
    // A pf8bit source comes from a 4-bit file when the case writes 4 bits, so the writer gets an
    // image whose indices fit.
    int sourceBits = c.Format == pf1bit ? 1 : c.Format == pf8bit ? (c.FileBits == 4 ? 4 : 8) : c.Format == pf24bit ? 24 : 32;
    TBitmap original;
    Load(original, fx::BmpFile(fx::Pattern(sourceBits, false)));
    ASSERT_EQ(original.PixelFormat(), c.Format);

    TMemoryStream written;
    WriteBitmapFile(original, written, BmpWriteOptions{c.FileBits, c.TopDown});
    const fx::Bytes& bytes = written.Bytes();
    // Header fields say what was asked for.
    ASSERT_GE(bytes.size(), 54u);
    // The signed height sits little-endian at byte offset 22; a top-down file stores it negated.
    std::int32_t height = bytes[22] | (bytes[23] << 8) | (bytes[24] << 16) | (bytes[25] << 24);
    EXPECT_EQ(height, c.TopDown ? -fx::PatternHeight : fx::PatternHeight);
    // The bit count sits at offset 28; only its low byte is checked.
    EXPECT_EQ(bytes[28], c.FileBits ? c.FileBits : sourceBits);

    TBitmap copy;
    Load(copy, bytes);
    // A pfDevice original reads back as pf32bit; every other format reads back unchanged.
    EXPECT_EQ(copy.PixelFormat(), c.Format == pfDevice ? pf32bit : c.Format);
    ExpectPattern(copy, [&](int x, int y) { return original.PixelColor(x, y); });
    if (!c.TopDown) {
        for (int y = 0; y < fx::PatternHeight; ++y)
            for (int x = 0; x < fx::PatternWidth; ++x) EXPECT_EQ(FreeImageColor(bytes, x, y), original.PixelColor(x, y));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTrip,
                         ::testing::Values(RoundTrip{pf1bit, 0, false}, RoundTrip{pf1bit, 0, true},
                                           RoundTrip{pf8bit, 4, false}, RoundTrip{pf8bit, 4, true},
                                           RoundTrip{pf8bit, 0, false}, RoundTrip{pf8bit, 0, true},
                                           RoundTrip{pf24bit, 0, false}, RoundTrip{pf24bit, 0, true},
                                           RoundTrip{pf32bit, 0, false}, RoundTrip{pf32bit, 0, true}));

// Index 200 cannot be stored in a 4-bit file, whose indices run from 0 to 15, so writing must
// throw EInvalidGraphicOperation.
TEST(BmpWrite, FourBitsRefusesAnImageWithMoreColours)
{
    TBitmap bitmap;
    Load(bitmap, fx::BmpFile(fx::Pattern(8, false)));
    bitmap.ScanLine(0)[0] = 200;
    TMemoryStream out;
    EXPECT_THROW(WriteBitmapFile(bitmap, out, BmpWriteOptions{4, false}), EInvalidGraphicOperation);
}

TEST(BmpWrite, EmptyBitmapWritesNothing)
{
    TBitmap bitmap;
    TMemoryStream out;
    // Saving a bitmap with no size must leave the stream empty rather than write a header.
    bitmap.SaveToStream(out);
    EXPECT_EQ(out.Size(), 0);
}

TEST(BmpRead, MalformedFilesRaiseTheNamedError)
{
    const fx::Bytes good = fx::BmpFile(fx::Pattern(8, false));
    // Offsets: 10 is the pixel offset, 14 the info header size, 18 width, 22 height, 28 bit count,
    // 30 compression.
    const std::vector<fx::Damage> damages = {
        {"wrong magic", [](fx::Bytes& b) { b[1] = 'X'; }},
        {"unknown header size", [](fx::Bytes& b) { fx::Set32(b, 14, 41); }},
        {"zero width", [](fx::Bytes& b) { fx::Set32(b, 18, 0); }},
        {"negative width", [](fx::Bytes& b) { fx::Set32(b, 18, 0xFFFFFFFB); }},
        {"zero height", [](fx::Bytes& b) { fx::Set32(b, 22, 0); }},
        {"most negative height", [](fx::Bytes& b) { fx::Set32(b, 22, 0x80000000); }},
        {"bit count 7", [](fx::Bytes& b) { b[28] = 7; }},
        {"JPEG compression", [](fx::Bytes& b) { fx::Set32(b, 30, 4); }},
        {"RLE8 on 24 bits", [](fx::Bytes& b) { b[28] = 24; fx::Set32(b, 30, 1); }},
        {"pixel offset past the end", [](fx::Bytes& b) { fx::Set32(b, 10, 100000); }},
        {"pixels cut short", [](fx::Bytes& b) { b.resize(b.size() - 9); }},
        {"header cut short", [](fx::Bytes& b) { b.resize(30); }},
        {"only the file header", [](fx::Bytes& b) { b.resize(14); }},
        {"empty", [](fx::Bytes& b) { b.clear(); }},
    };
    // Hands the good file and the damages to fx::ExpectEachDamageFails with the message the
    // failures must carry.
    fx::ExpectEachDamageFails<TBitmap>(good, damages, "Bitmap image is not valid");
}

TEST(BmpRead, AFileCutShortInItsRowsRaisesTheNamedError)
{
    fx::Bytes file = fx::BmpFile(fx::Pattern(24, false));
    // Same truncation as "pixels cut short" above, but read through a file stream instead of
    // memory.
    file.resize(file.size() - 9);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pagolin-bmp-cut-" + std::to_string(::getpid()) + ".bmp")).string();
    {
        TFileStream out(path, fmCreate);
        out.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    }
    TBitmap bitmap;
    EXPECT_THROW(bitmap.LoadFromFile(path), EInvalidGraphic);
    std::filesystem::remove(path);
}

TEST(BmpRead, RunLengthDataThatEndsEarlyIsInvalid)
{
    const std::vector<TRGBQuad> blackWhite = {fx::Quad(0, 0, 0), fx::Quad(255, 255, 255)};
    // A run of four pixels of index 1 and an end-of-line, then the data stops with the second row
    // unfinished and no end-of-bitmap marker.
    fx::Dib d = Rle(4, 2, 8, blackWhite, {4, 1, 0, 0});  // one row of two, no end marker
    TBitmap bitmap;
    EXPECT_THROW(Load(bitmap, fx::BmpFile(d)), EInvalidGraphic);
    // A literal run claims 9 indices, but only two bytes follow.
    d.Compressed = {0, 9, 1, 1};  // literal run longer than the data
    EXPECT_THROW(Load(bitmap, fx::BmpFile(d)), EInvalidGraphic);
}

TEST(BmpRead, SizesBeyondTheMemoryBudgetRaiseOutOfMemory)
{
    fx::Bytes file = fx::BmpFile(fx::Pattern(24, false));
    // 100000 x 100000 pixels at 24 bits would need about 3 x 10^10 bytes, so the reader must
    // refuse with EOutOfMemory.
    fx::Set32(file, 18, 100000);
    fx::Set32(file, 22, 100000);
    TBitmap bitmap;
    EXPECT_THROW(Load(bitmap, file), EOutOfMemory);
}

TEST(BmpRead, AFailedLoadKeepsTheFormerPicture)
{
    TBitmap bitmap;
    Load(bitmap, fx::BmpFile(fx::Pattern(24, false)));
    fx::Bytes bad = fx::BmpFile(fx::Pattern(8, false));
    // Cut to 40 bytes, inside the info header, so the load fails before any pixel is read.
    bad.resize(40);
    EXPECT_THROW(Load(bitmap, bad), EInvalidGraphic);
    // The earlier 24-bit picture must survive the failed load unchanged.
    ExpectPattern(bitmap, [](int x, int y) { return fx::PatternColor(24, x, y); });
}

// Every truncation and every single-bit flip ends in a picture or a named error.
TEST(BmpRead, TruncationAndBitFlipSweep)
{
    // The seeds are a bottom-up 8-bit file, a top-down 4-bit file, a 16-bit file and a run-length
    // file.
    std::vector<fx::Bytes> seeds = {fx::BmpFile(fx::Pattern(8, false)), fx::BmpFile(fx::Pattern(4, true)),
                                    fx::BmpFile(fx::Pattern(16, false))};
    fx::Dib rle = Rle(4, 2, 8, {fx::Quad(0, 0, 0), fx::Quad(255, 255, 255)}, {4, 1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1});
    seeds.push_back(fx::BmpFile(rle));
    fx::SweepResult result = fx::Sweep(seeds, [](const fx::Bytes& bytes) {
        TBitmap bitmap;
        Load(bitmap, bytes);
        // Counts as a picture when the load leaves a non-empty bitmap; a thrown named error counts
        // as an error.
        return !bitmap.Empty();
    });
    // Others counts outcomes that were neither; both other counters must be non-zero so each
    // outcome actually occurred.
    EXPECT_EQ(result.Others, 0);
    EXPECT_GT(result.Pictures, 0);
    EXPECT_GT(result.Errors, 0);
}

}  // namespace
