/*
 * Tests for TBitmap and the free functions around it: pixel formats and their padded rows,
 * top-down scan lines, resizing, palettes, conversions between depths, handle ownership, change
 * notification, copying, and the memory budget. DIB headers and bits built by the fx fixtures are
 * turned into bitmaps either by copying or in place, and every result is checked against the
 * pattern's colours from fx::PatternColor. PixelBytes tests follow memory from another allocator
 * until it goes back through its own release. Palette handles and system colour lookup close the
 * file.
 */
#include <gtest/gtest.h>

#include "pattern.h"
#include "platform/graphics/pixels.h"

namespace {

TEST(Bitmap, NewBitmapIsAnEmptyDeviceBitmap)
{
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.PixelFormat(), pfDevice);
    EXPECT_EQ(bitmap.Handle(), nullptr);
    EXPECT_EQ(bitmap.GetPalette(), nullptr);
}

TEST(Bitmap, FormatsHaveTheirBitsAndPaddedRows)
{
    struct Case {
        TPixelFormat Format;
        int Bits;
        std::size_t Stride;  // for a width of 5
    };
    // For a width of 5, rows are padded to four bytes. One bit per pixel needs 5 bits, which pads
    // to 4 bytes. 4 bits are held in 8, giving 5 bytes, which pads to 8. 15 and 16 bits are held
    // in 24, giving 15 bytes, which pads to 16. 32 bits give 20 bytes.
    const Case cases[] = {{pfDevice, 32, 20}, {pf1bit, 1, 4},  {pf4bit, 8, 8},  {pf8bit, 8, 8},
                          {pf15bit, 24, 16}, {pf16bit, 24, 16}, {pf24bit, 24, 16}, {pf32bit, 32, 20}};
    for (const Case& c : cases) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(c.Format);
        bitmap.SetSize(5, 2);
        EXPECT_EQ(bitmap.BitsPerPixel(), c.Bits) << c.Format;
        EXPECT_EQ(bitmap.RowStride(), c.Stride) << c.Format;
        // Consecutive scan lines lie exactly one stride apart in memory.
        EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), static_cast<std::ptrdiff_t>(c.Stride));
    }
    TBitmap custom;
    EXPECT_THROW(custom.SetPixelFormat(pfCustom), EInvalidGraphicOperation);
}

TEST(Bitmap, ScanLineZeroIsTheTopRow)
{
    // A bottom-up file stores the top row last; ScanLine(0) must still be the top row.
    fx::Dib d;
    d.Width = 1;
    d.Height = 2;
    d.Bits = 24;
    // Each row is listed top first as blue, green, red. So the top row's third byte is red at 255.
    d.Rows = {{0, 0, 255}, {255, 0, 0}};  // top red, bottom blue
    TMemoryStream stream(fx::BmpFile(d));
    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    EXPECT_EQ(bitmap.ScanLine(0)[2], 255);
    EXPECT_EQ(bitmap.PixelColor(0, 0), clRed);
    EXPECT_EQ(bitmap.PixelColor(0, 1), clBlue);
    // Rows outside 0 to Height−1 throw instead of returning a pointer.
    EXPECT_THROW(bitmap.ScanLine(2), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(Bitmap, SizeChangesKeepFormatPaletteAndContent)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    TLogPalette grey;
    for (int i = 0; i < 256; ++i)
        grey.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                                 static_cast<std::uint8_t>(i), PC_NOCOLLAPSE});
    HPALETTE palette = CreatePalette(grey);
    bitmap.SetPalette(palette);
    bitmap.SetWidth(3);
    bitmap.SetHeight(2);
    bitmap.ScanLine(0)[0] = 7;
    bitmap.ScanLine(1)[2] = 9;
    // Growing keeps each pixel at its coordinates, and shrinking keeps the top-left corner.
    bitmap.SetSize(4, 3);
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.GetPalette(), palette);
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(7, 7, 7));
    EXPECT_EQ(bitmap.PixelColor(2, 1), RGBColor(9, 9, 9));
    EXPECT_EQ(bitmap.PixelColor(3, 2), clWhite);  // new area is white
    bitmap.SetSize(1, 1);
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(7, 7, 7));
}

TEST(Bitmap, SetPaletteReplacesTheColourTableAndKeepsIndices)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetSize(2, 1);
    // After SetPalette the stored indices stay as they were, and only the colours they name
    // change: index 1 now shows the second entry.
    bitmap.ScanLine(0)[0] = 1;
    bitmap.ScanLine(0)[1] = 0;
    TLogPalette log;
    log.palPalEntry = {TPaletteEntry{10, 20, 30, 0}, TPaletteEntry{200, 100, 50, 0}};
    bitmap.SetPalette(CreatePalette(log));
    EXPECT_EQ(bitmap.ScanLine(0)[0], 1);
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(200, 100, 50));
    EXPECT_EQ(bitmap.PixelColor(1, 0), RGBColor(10, 20, 30));
    ASSERT_EQ(GetPaletteEntryCount(bitmap.GetPalette()), 2);
}

TEST(Bitmap, PaletteOfAPaletteFormatComesFromItsTable)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf1bit);
    // A 1-bit bitmap gets a black and white table without one being set.
    HPALETTE palette = bitmap.GetPalette();
    ASSERT_EQ(GetPaletteEntryCount(palette), 2);
    TPaletteEntry entries[2];
    GetPaletteEntries(palette, 0, 2, entries);
    EXPECT_EQ(entries[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(entries[1], (TPaletteEntry{255, 255, 255, 0}));
    EXPECT_EQ(bitmap.GetPalette(), palette);  // owned by the bitmap and kept
}

TEST(Bitmap, PixelFormatConversions)
{
    TBitmap bitmap;
    TMemoryStream stream(fx::BmpFile(fx::Pattern(8, false)));
    bitmap.LoadFromStream(stream);
    // Up to 24 and 32 bits the colours stay.
    for (TPixelFormat format : {pf24bit, pf32bit, pfDevice, pf24bit}) {
        bitmap.SetPixelFormat(format);
        EXPECT_EQ(bitmap.PixelFormat(), format);
        for (int y = 0; y < fx::PatternHeight; ++y)
            for (int x = 0; x < fx::PatternWidth; ++x) EXPECT_EQ(bitmap.PixelColor(x, y), fx::PatternColor(8, x, y));
    }
    // Down to 8 bits through a palette holding exactly the colours: indices are exact.
    TLogPalette log;
    for (const TRGBQuad& q : fx::PatternColors(8))
        log.palPalEntry.push_back(TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    // Reversing the ten colours makes each colour's new index 9 minus its old one. The 8-bit
    // conversion must look colours up in the new table, not carry the old indices over.
    std::reverse(log.palPalEntry.begin(), log.palPalEntry.end());
    bitmap.SetPalette(CreatePalette(log));
    bitmap.SetPixelFormat(pf8bit);
    for (int y = 0; y < fx::PatternHeight; ++y)
        for (int x = 0; x < fx::PatternWidth; ++x) {
            EXPECT_EQ(bitmap.PixelColor(x, y), fx::PatternColor(8, x, y));
            EXPECT_EQ(bitmap.ScanLine(y)[x], 9 - fx::PatternIndex(8, x, y));
        }
    // To one bit: nearest of black and white.
    TBitmap grey;
    grey.SetPixelFormat(pf24bit);
    grey.SetSize(2, 1);
    // Grey 40 is nearer black; 220, 200, 210 is nearer white.
    grey.Canvas().SetPixel(0, 0, RGBColor(40, 40, 40));
    grey.Canvas().SetPixel(1, 0, RGBColor(220, 200, 210));
    grey.SetPixelFormat(pf1bit);
    EXPECT_EQ(grey.PixelColor(0, 0), clBlack);
    EXPECT_EQ(grey.PixelColor(1, 0), clWhite);
}

TEST(Bitmap, HandleTransferOwnership)
{
    TBitmap bitmap;
    std::vector<std::uint8_t> bits(12, 0);
    // A 3 × 1 bitmap at 32 bits needs 12 bytes.
    HBITMAP handle = CreateBitmap(3, 1, 1, 32, bits.data());
    ASSERT_NE(handle, nullptr);
    int changes = 0;
    bitmap.OnChange = [&](TObject*) { ++changes; };
    bitmap.SetHandle(handle);
    EXPECT_EQ(bitmap.Handle(), handle);
    EXPECT_EQ(bitmap.Width(), 3);
    // Taking a handle notifies once and takes the width from the handle.
    EXPECT_EQ(changes, 1);
    // After release the caller owns the handle, and the bitmap is empty.
    HBITMAP released = bitmap.ReleaseHandle();
    EXPECT_EQ(released, handle);
    EXPECT_TRUE(bitmap.Empty());
    bitmap.SetHandle(released);  // taken back; freed with the bitmap (the leak checker sees it)
    // Setting null empties the bitmap, frees the handle it held, and returns the format to
    // pfDevice.
    bitmap.SetHandle(nullptr);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.PixelFormat(), pfDevice);
}

TEST(Bitmap, EveryContentChangeNotifies)
{
    TBitmap bitmap;
    int changes = 0;
    bitmap.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &bitmap);
        ++changes;
    };
    struct Step {
        const char* Name;
        std::function<void()> Run;
    };
    // Each step must notify exactly once. SetPalette gets a copy of the current table, so even
    // equal colours count as a change.
    const Step steps[] = {
        {"SetSize", [&] { bitmap.SetSize(4, 4); }},
        {"SetWidth", [&] { bitmap.SetWidth(5); }},
        {"SetHeight", [&] { bitmap.SetHeight(6); }},
        {"SetPixelFormat", [&] { bitmap.SetPixelFormat(pf8bit); }},
        {"SetPalette", [&] { bitmap.SetPalette(CopyPalette(bitmap.GetPalette())); }},
        {"FillRect", [&] { bitmap.Canvas().FillRect(Rect(0, 0, 2, 2)); }},
        {"SetPixel", [&] { bitmap.Canvas().SetPixel(1, 1, clRed); }},
        {"CopyRect", [&] { bitmap.Canvas().CopyRect(Rect(0, 0, 1, 1), bitmap.Canvas(), Rect(1, 1, 2, 2)); }},
        {"LoadFromStream", [&] {
             TMemoryStream s(fx::BmpFile(fx::Pattern(1, false)));
             bitmap.LoadFromStream(s);
         }},
        {"Assign", [&] {
             TBitmap other;
             other.SetSize(1, 1);
             bitmap.Assign(&other);
         }},
        {"SetHandle", [&] { bitmap.SetHandle(CreateBitmap(1, 1, 1, 1, nullptr)); }},
    };
    for (const Step& step : steps) {
        int before = changes;
        step.Run();
        EXPECT_EQ(changes, before + 1) << step.Name;
    }
    int before = changes;
    // Re-setting the current size must not notify.
    bitmap.SetSize(bitmap.Width(), bitmap.Height());
    EXPECT_EQ(changes, before) << "a size that does not change is no change";
}

TEST(Bitmap, AssignCopiesPixelsAndRefusesOtherGraphics)
{
    TBitmap source;
    TMemoryStream stream(fx::BmpFile(fx::Pattern(8, false)));
    source.LoadFromStream(stream);
    TBitmap copy;
    copy.Assign(&source);
    // Writing to the source after Assign must not reach the copy, so Assign copies the pixels.
    source.ScanLine(0)[0] = 5;
    EXPECT_EQ(copy.PixelFormat(), pf8bit);
    EXPECT_EQ(copy.PixelColor(0, 0), fx::PatternColor(8, 0, 0));
    TIcon icon;
    try {
        copy.Assign(&icon);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TIcon to a TBitmap");
    }
}

TEST(Bitmap, SizesBeyondTheBudgetRaiseOutOfMemory)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf32bit);
    // 70000² pixels at 4 bytes is about 19.6 GB. 0x7FFFFFFF squared overflows 64 bits when
    // multiplied by 4. Both must raise EOutOfMemory, and the bitmap stays empty.
    EXPECT_THROW(bitmap.SetSize(70000, 70000), EOutOfMemory);
    EXPECT_THROW(bitmap.SetSize(0x7FFFFFFF, 0x7FFFFFFF), EOutOfMemory);
    EXPECT_TRUE(bitmap.Empty());
    // A negative width is a usage error, not a memory error.
    EXPECT_THROW(bitmap.SetSize(-1, 4), EInvalidGraphicOperation);
}

struct DibCase {
    int Bits;
    bool TopDown;
    TPixelFormat Format;
};

class CreateDib : public ::testing::TestWithParam<DibCase> {};

TBitmapInfoHeader HeaderOf(const fx::Dib& d, const DibCase& c)
{
    TBitmapInfoHeader header;
    header.biWidth = d.Width;
    // A negative height marks rows stored top first.
    header.biHeight = c.TopDown ? -d.Height : d.Height;
    header.biBitCount = static_cast<std::uint16_t>(c.Bits);
    return header;
}

TEST_P(CreateDib, KeepsOrConvertsTheDepthAndShowsTheSameColours)
{
    const DibCase c = GetParam();
    fx::Dib d = fx::Pattern(c.Bits, c.TopDown);
    fx::Bytes body = fx::DibBytes(d, c.TopDown ? -d.Height : d.Height);
    const TBitmapInfoHeader header = HeaderOf(d, c);
    // The bits follow the 40-byte header and 4 bytes per colour-table entry.
    const std::size_t bitsAt = 40 + 4 * d.Colors.size();
    TBitmap bitmap;
    bitmap.SetHandle(CreateDIBitmap(header, body.data() + bitsAt, d.Colors.data(), static_cast<int>(d.Colors.size())));
    EXPECT_EQ(bitmap.PixelFormat(), c.Format);
    for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) EXPECT_EQ(bitmap.PixelColor(x, y), fx::PatternColor(c.Bits, x, y));
}

// Depths the bitmap does not hold as they are are widened: 4 bits to pf8bit, 16 bits to pf24bit.
INSTANTIATE_TEST_SUITE_P(Depths, CreateDib,
                         ::testing::Values(DibCase{1, false, pf1bit}, DibCase{4, true, pf8bit},
                                           DibCase{4, false, pf8bit}, DibCase{8, false, pf8bit},
                                           DibCase{8, true, pf8bit}, DibCase{16, false, pf24bit},
                                           DibCase{24, true, pf24bit}, DibCase{24, false, pf24bit},
                                           DibCase{32, false, pf32bit}));

// Where the pixel model holds a DIB's bits as they are, the bitmap keeps them where they lie,
// with the keeper of their memory, and shows what the copying bitmap shows; elsewhere it
// answers 0 and leaves the bits to be copied.
TEST_P(CreateDib, InPlaceKeepsTheBitsWhereTheModelHoldsThemAsTheyAre)
{
    const DibCase c = GetParam();
    fx::Dib d = fx::Pattern(c.Bits, c.TopDown);
    fx::Bytes body = fx::DibBytes(d, c.TopDown ? -d.Height : d.Height);
    const TBitmapInfoHeader header = HeaderOf(d, c);
    std::uint8_t* bits = body.data() + 40 + 4 * d.Colors.size();
    auto keeper = std::make_shared<int>(0);
    const std::weak_ptr<int> kept = keeper;
    HBITMAP made = CreateDIBitmapInPlace(header, bits, std::move(keeper), d.Colors.data(),
                                         static_cast<int>(d.Colors.size()));
    // In-place creation needs rows stored top first in a depth held unchanged. 4 bits (held in 8),
    // 16 bits (held in 24) and any bottom-up file all need copying.
    const bool asTheyAre = c.TopDown && c.Bits != 4 && c.Bits != 16;
    if (!asTheyAre) {
        EXPECT_EQ(made, nullptr);
        // On refusal the keeper passed in is dropped, so nothing keeps the caller's memory alive.
        EXPECT_TRUE(kept.expired());
        return;
    }
    ASSERT_NE(made, nullptr);
    {
        TBitmap bitmap;
        bitmap.SetHandle(made);
        // Row 0 is the caller's buffer itself.
        EXPECT_EQ(bitmap.ScanLine(0), bits);
        EXPECT_EQ(bitmap.PixelFormat(), c.Format);
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) EXPECT_EQ(bitmap.PixelColor(x, y), fx::PatternColor(c.Bits, x, y));
        EXPECT_FALSE(kept.expired());
        // Kept memory is not refilled with the next bitmap's pixels.
        HBITMAP next = CreateDIBitmap(header, bits, d.Colors.data(), static_cast<int>(d.Colors.size()),
                                      bitmap.ReleaseHandle());
        EXPECT_TRUE(kept.expired());
        ASSERT_NE(next, nullptr);
        bitmap.SetHandle(next);
        EXPECT_NE(bitmap.ScanLine(0), bits);
    }
}

TEST(CreateDib, TheBytesOfTheBitmapAreCheckedAgainstTheBudgetBeforeAnyBitIsRead)
{
    // 1000 pixels at 24 bits is 3000 bytes, already a multiple of 4, times 1000 rows.
    TBitmapInfoHeader header{1000, -1000, 16, BI_RGB, 0, 0, 0, 0};
    EXPECT_EQ(DIBitmapBytes(header), 3000u * 1000);  // 16 bits are held in 24
    header.biBitCount = 4;
    EXPECT_EQ(DIBitmapBytes(header), 1000u * 1000);  // 4 bits in 8
    header.biBitCount = 12;
    EXPECT_EQ(DIBitmapBytes(header), 0u);
    // 4 bits of 2^31 pixels fit the budget as they are, but not as the bitmap holds them.
    TBitmapInfoHeader wide{1 << 16, 1 << 15, 4, BI_RGB, 0, 0, 0, 0};
    // The overflow raises EOutOfMemory rather than returning 0 as the unsupported 12-bit depth
    // does.
    EXPECT_THROW(DIBitmapBytes(wide), EOutOfMemory);
}

TEST(CreateDib, BitfieldsAndUnusableHeaders)
{
    // Read as little-endian 16-bit words, these are 0xF800 (red at full) and 0x07E0 (green at
    // full), which is clLime.
    std::vector<std::uint8_t> bits = {0x00, 0xF8, 0xE0, 0x07};  // 5-6-5 red, green
    TBitmapInfoHeader header;
    header.biWidth = 2;
    header.biHeight = 1;
    header.biBitCount = 16;
    header.biCompression = BI_BITFIELDS;
    header.redMask = 0xF800;
    header.greenMask = 0x07E0;
    header.blueMask = 0x001F;
    TBitmap bitmap;
    bitmap.SetHandle(CreateDIBitmap(header, bits.data(), nullptr, 0));
    EXPECT_EQ(bitmap.PixelColor(0, 0), clRed);
    EXPECT_EQ(bitmap.PixelColor(1, 0), clLime);

    // Zero width, zero height, a 12-bit depth, bitfields with all masks zero, and compression
    // value 1 each give null without throwing.
    const TBitmapInfoHeader bad[] = {{0, 1, 24, BI_RGB, 0, 0, 0, 0},
                                     {1, 0, 24, BI_RGB, 0, 0, 0, 0},
                                     {1, 1, 12, BI_RGB, 0, 0, 0, 0},
                                     {1, 1, 24, BI_BITFIELDS, 0, 0, 0, 0},
                                     {1, 1, 8, 1, 0, 0, 0, 0}};
    for (const TBitmapInfoHeader& h : bad) EXPECT_EQ(CreateDIBitmap(h, bits.data(), nullptr, 0), nullptr);
    TBitmapInfoHeader huge{1 << 20, 1 << 20, 32, BI_RGB, 0, 0, 0, 0};
    // 2^20 × 2^20 pixels at 4 bytes is 2^42 bytes, which raises rather than returning null.
    EXPECT_THROW(CreateDIBitmap(huge, bits.data(), nullptr, 0), EOutOfMemory);
}

// Pixel memory from another allocator: the bitmap is made in it without a copy, and it goes
// back through its own release, once, whether the bitmap ends or the bytes move to a larger
// block of ours.
std::vector<std::uint8_t*> gReleased;
void ReleaseToTest(void* block) noexcept
{
    gReleased.push_back(static_cast<std::uint8_t*>(block));
    // Records each block before freeing it with delete[], matching the new[] in the test.
    delete[] static_cast<std::uint8_t*>(block);
}

TEST(PixelBytes, AdoptedMemoryHoldsTheBitmapAndGoesBackThroughItsRelease)
{
    gReleased.clear();
    auto* block = new std::uint8_t[24]{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    {
        TBitmap bitmap;
        // 4 × 3 bytes make rows of exactly 12 bytes, so row 1 starts at byte 12, whose value is
        // 13.
        bitmap.SetHandle(pixels::AllocateIn(PixelBytes::Adopt(block, 24, ReleaseToTest), 4, 2, pf24bit).release());
        EXPECT_EQ(bitmap.ScanLine(0), block);
        EXPECT_EQ(bitmap.ScanLine(1)[0], 13);
        EXPECT_EQ(bitmap.RowStride(), 12u);
        EXPECT_TRUE(gReleased.empty());
    }
    // The adopted block is released once, when the bitmap ends, and not before.
    EXPECT_EQ(gReleased, std::vector<std::uint8_t*>{block});

    gReleased.clear();
    block = new std::uint8_t[4]{9, 8, 7, 6};
    PixelBytes bytes = PixelBytes::Adopt(block, 4, ReleaseToTest);
    PixelBytes copy = bytes;
    bytes.resize(64);
    // The resize to 64 releases the adopted block once, at that point. Both the copy and the
    // resized bytes still read the original four values.
    EXPECT_EQ(gReleased, std::vector<std::uint8_t*>{block});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.data(), bytes.data() + 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(std::vector<std::uint8_t>(copy.data(), copy.data() + 4), (std::vector<std::uint8_t>{9, 8, 7, 6}));
    copy = PixelBytes();
    bytes = PixelBytes();
    // Clearing both afterwards releases nothing more.
    EXPECT_EQ(gReleased.size(), 1u);
}

TEST(CreateBitmap, MonochromeRowsArePaddedToWords)
{
    // 9 pixels wide: two bytes per row. Row 0: pixel 0 and 8 set; row 1: pixel 1.
    const std::uint8_t bits[] = {0x80, 0x80, 0x40, 0x00};
    TBitmap mask;
    mask.SetHandle(CreateBitmap(9, 2, 1, 1, bits));
    ASSERT_EQ(mask.PixelFormat(), pf1bit);
    EXPECT_EQ(mask.PixelColor(0, 0), clWhite);
    EXPECT_EQ(mask.PixelColor(1, 0), clBlack);
    EXPECT_EQ(mask.PixelColor(8, 0), clWhite);
    EXPECT_EQ(mask.PixelColor(1, 1), clWhite);
    EXPECT_EQ(mask.PixelColor(0, 1), clBlack);
    // Zero width and two planes are refused with null.
    EXPECT_EQ(CreateBitmap(0, 1, 1, 1, bits), nullptr);
    EXPECT_EQ(CreateBitmap(1, 1, 2, 1, bits), nullptr);
}

TEST(Palette, EntriesReadBackAndOwnership)
{
    TLogPalette log;
    log.palPalEntry = {{1, 2, 3, PC_NOCOLLAPSE}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    PaletteHandle palette(CreatePalette(log));
    ASSERT_TRUE(palette);
    EXPECT_EQ(GetPaletteEntryCount(palette.get()), 3);
    TPaletteEntry out[3];
    // Asking for 5 entries from index 1 of 3 copies and returns 2. Starting at index 3 returns 0.
    EXPECT_EQ(GetPaletteEntries(palette.get(), 1, 5, out), 2);
    EXPECT_EQ(out[0], (TPaletteEntry{4, 5, 6, 0}));
    EXPECT_EQ(out[1], (TPaletteEntry{7, 8, 9, 0}));
    EXPECT_EQ(GetPaletteEntries(palette.get(), 3, 1, out), 0);
    PaletteHandle copy(CopyPalette(palette.get()));
    EXPECT_NE(copy.get(), palette.get());
    EXPECT_EQ(GetPaletteEntryCount(copy.get()), 3);
    // An empty table makes no palette, and a null palette counts 0 entries.
    EXPECT_EQ(CreatePalette(TLogPalette{}), nullptr);
    EXPECT_EQ(GetPaletteEntryCount(nullptr), 0);
}

TEST(Colors, SystemColoursResolveAndPlainOnesPass)
{
    EXPECT_EQ(ColorToRGB(clRed), clRed);
    // System colours resolve to fixed RGB values; plain RGB colours pass through unchanged.
    EXPECT_EQ(ColorToRGB(clWindow), clWhite);
    EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
    EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(240, 240, 240));
}

}  // namespace
