// The DIB writer: what it refuses, the bitmap file image it hands to the target bitmap, and
// the row order (rows numbered from the top, stored bottom-up).

#include <gtest/gtest.h>

#include <climits>

#include "bitmap_support.h"
#include "gif/graphic/gif_dib.h"

namespace {

using bmtest::RaisedBy;

// A bitmap that keeps a copy of the file image it is loaded from.
class CapturingBitmap : public TBitmap {
public:
    // Records every byte from the stream's current position to its end, counts the call in Loads,
    // then returns to that same position so the base loader reads exactly the bytes that were
    // captured. Without the rewind the base LoadFromStream would start at the end and read
    // nothing.
    void LoadFromStream(TStream& stream) override
    {
        ++Loads;
        // The start is kept rather than assumed to be zero, so the capture and the rewind both
        // work even when the stream is not positioned at its beginning.
        const std::int64_t start = stream.Position();
        FileImage.assign(static_cast<std::size_t>(stream.Size() - start), 0);
        EXPECT_EQ(stream.Read(FileImage.data(), static_cast<std::int64_t>(FileImage.size())),
                  static_cast<std::int64_t>(FileImage.size()));
        stream.SetPosition(start);
        TBitmap::LoadFromStream(stream);
    }
    // Reads four bytes little-endian, lowest byte first. at() throws std::out_of_range when the
    // offset runs past the captured image, so a short file image fails the test instead of reading
    // beyond the vector.
    std::uint32_t U32(std::size_t offset) const
    {
        return static_cast<std::uint32_t>(FileImage.at(offset) | FileImage.at(offset + 1) << 8 |
                                          FileImage.at(offset + 2) << 16 | FileImage.at(offset + 3) << 24);
    }
    // Two-byte little-endian read, with the same bounds check through at().
    std::uint16_t U16(std::size_t offset) const
    {
        return static_cast<std::uint16_t>(FileImage.at(offset) | FileImage.at(offset + 1) << 8);
    }
    std::vector<std::uint8_t> FileImage;
    int Loads = 0;
};

// One refused construction: the format and size handed to TDIBWriter and the exception text it
// must raise. Name becomes the test-name suffix.
struct RefusedCase {
    const char* Name;
    TPixelFormat Format;
    int Width, Height;
    const char* Error;
};

class GifDIBWriterRefuses : public testing::TestWithParam<RefusedCase> {};

// The writer is built inside RaisedBy so that the constructor's exception is caught and its text
// compared. A plain TBitmap is enough because nothing should ever reach it.
TEST_P(GifDIBWriterRefuses, WithTheNamedError)
{
    const RefusedCase& c = GetParam();
    TBitmap bitmap;
    EXPECT_EQ(RaisedBy([&] { TDIBWriter writer(&bitmap, c.Format, c.Width, c.Height, nullptr); }), c.Error);
}

// Five formats are refused at any size. pf8bit and pf24bit are accepted formats, so they are
// refused only when one dimension is zero. The FormatBeforeSize case has both faults and expects
// the format message, which fixes the order of the two checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, GifDIBWriterRefuses,
    testing::Values(RefusedCase{"OneBit", pf1bit, 4, 4, "GIFException: Unsupported PixelFormat"},
                    RefusedCase{"FourBits", pf4bit, 4, 4, "GIFException: Unsupported PixelFormat"},
                    RefusedCase{"SixteenBits", pf16bit, 4, 4, "GIFException: Unsupported PixelFormat"},
                    RefusedCase{"ThirtyTwoBits", pf32bit, 4, 4, "GIFException: Unsupported PixelFormat"},
                    RefusedCase{"DeviceFormat", pfDevice, 4, 4, "GIFException: Unsupported PixelFormat"},
                    // The format is checked before the size.
                    RefusedCase{"FormatBeforeSize", pf1bit, 0, 0, "GIFException: Unsupported PixelFormat"},
                    RefusedCase{"ZeroWidth", pf8bit, 0, 4, "GIFException: Invalid image dimensions"},
                    RefusedCase{"ZeroHeight", pf8bit, 4, 0, "GIFException: Invalid image dimensions"},
                    RefusedCase{"ZeroWidth24", pf24bit, 0, 3, "GIFException: Invalid image dimensions"},
                    RefusedCase{"ZeroHeight24", pf24bit, 3, 0, "GIFException: Invalid image dimensions"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

// For both accepted formats, any index outside 0..height-1 is refused. This includes the int
// extremes, which must not wrap into range through arithmetic.
TEST(GifDIBWriter, ScanLineOutsideTheRowsIsAnInvalidGraphicOperation)
{
    for (TPixelFormat format : {pf8bit, pf24bit}) {
        // 4 equals the height, the first index past the last row; -1 is the first one before row
        // 0.
        for (int row : {-1, 4, 5, INT_MIN, INT_MAX}) {
            SCOPED_TRACE("format " + std::to_string(format) + ", row " + std::to_string(row));
            TBitmap bitmap;
            TDIBWriter writer(&bitmap, format, 3, 4, nullptr);
            EXPECT_EQ(RaisedBy([&] { writer.RowAddress(row); }),
                      "EInvalidGraphicOperation: Scan line index out of range");
            // The first and the last row stay reachable after the refusal.
            EXPECT_NE(writer.RowAddress(0), nullptr);
            // With a height of 4 the last valid index is 3.
            EXPECT_NE(writer.RowAddress(3), nullptr);
        }
    }
}

TEST(GifDIBWriter, RowZeroIsTheTopRowThoughItIsStoredLast)
{
    CapturingBitmap bitmap;
    TLogPalette log;
    // Fills all 256 entries, with entry i having red = i, so the palette covers every 8-bit index.
    for (int i = 0; i < 256; ++i)
        log.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(i), 0, 0, 0});
    PaletteHandle palette(CreatePalette(log));
    // rowSize is 8 because 5 one-byte pixels round up to the next multiple of 4.
    const int width = 5, height = 4, rowSize = 8;
    TDIBWriter writer(&bitmap, pf8bit, width, height, palette.get());
    // Each pixel gets 10 * (r + 1) + x, so its value names both its row and its column: row 0
    // holds 10..14 and row 3 holds 40..44.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) writer.RowAddress(r)[x] = static_cast<std::uint8_t>(10 * (r + 1) + x);
    // Row 0 lies height - 1 rows after the last one in the pixel block.
    EXPECT_EQ(writer.RowAddress(0) - writer.RowAddress(height - 1), (height - 1) * rowSize);
    // Finish passes the whole file image to the bitmap through one LoadFromStream call, which the
    // Loads check below confirms.
    writer.Finish();

    ASSERT_EQ(bitmap.Loads, 1);
    // Pixel data starts after the 14-byte file header, the 40-byte info header and 256 four-byte
    // colour entries: 14 + 40 + 1024 = 1078.
    const std::size_t pixels = 14 + 1064;
    // 1078 + 4 rows * 8 bytes = 1110 bytes in all.
    ASSERT_EQ(bitmap.FileImage.size(), pixels + static_cast<std::size_t>(height * rowSize));
    // The first stored row is the bottom one, the last stored row the top one.
    EXPECT_EQ(bitmap.FileImage[pixels], 40);
    // The fourth stored row, at pixels + 24, starts with 10, which is row 0's first pixel. The
    // first stored row starts with 40, which is row 3's first pixel.
    EXPECT_EQ(bitmap.FileImage[pixels + 3 * rowSize], 10);

    // Once the file image is loaded, the bitmap's own ScanLine numbers rows from the top again, so
    // the values written through RowAddress come back at the same indices.
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) EXPECT_EQ(bitmap.ScanLine(r)[x], 10 * (r + 1) + x) << r << "," << x;
}

TEST(GifDIBWriter, ANegativeHeightStoresTheRowsTopDown)
{
    CapturingBitmap bitmap;
    // rowSize is 4 because 2 one-byte pixels are padded to a multiple of 4.
    const int width = 2, rows = 3, rowSize = 4;
    // A height of -3 means 3 rows stored top-down.
    TDIBWriter writer(&bitmap, pf8bit, width, -rows, nullptr);
    // Here addresses grow with the index: row 2 lies 8 bytes after row 0, the reverse of the
    // bottom-up layout.
    EXPECT_EQ(writer.RowAddress(rows - 1) - writer.RowAddress(0), (rows - 1) * rowSize);
    // The row count is the absolute height, so index 3 is the first one refused.
    EXPECT_EQ(RaisedBy([&] { writer.RowAddress(rows); }), "EInvalidGraphicOperation: Scan line index out of range");
    for (int r = 0; r < rows; ++r) std::fill_n(writer.RowAddress(r), width, static_cast<std::uint8_t>(r + 1));
    writer.Finish();
    ASSERT_EQ(bitmap.Loads, 1);
    // The info-header height at offset 22 keeps its sign. It is read back as int32 to compare with
    // -3.
    EXPECT_EQ(static_cast<std::int32_t>(bitmap.U32(22)), -rows);
    // Pixel data still starts at 14 + 1064, because the 256-entry table is written for pf8bit even
    // without a palette. The first stored byte is row 0's value, 1.
    EXPECT_EQ(bitmap.FileImage[14 + 1064], 1) << "row 0 stored first";
    ASSERT_EQ(bitmap.Height(), rows);
    for (int r = 0; r < rows; ++r) EXPECT_EQ(bitmap.ScanLine(r)[0], r + 1);
}

TEST(GifDIBWriter, EightBitFileImageTakesTheColoursOfAFourEntryPalette)
{
    CapturingBitmap bitmap;
    // The entries carry different flags (PC_NOCOLLAPSE, PC_RESERVED, 0). The table checks below
    // show that only the colours are written, each with a zero fourth byte.
    PaletteHandle palette(bmtest::PaletteOf({{0x10, 0x20, 0x30, PC_NOCOLLAPSE},
                                             {0x40, 0x50, 0x60, PC_NOCOLLAPSE},
                                             {0x70, 0x80, 0x90, PC_RESERVED},
                                             {0xA0, 0xB0, 0xC0, 0}}));
    const int width = 5, height = 3;
    TDIBWriter writer(&bitmap, pf8bit, width, height, palette.get());
    for (int r = 0; r < height; ++r) std::fill_n(writer.RowAddress(r), width, static_cast<std::uint8_t>(r));
    writer.Finish();
    ASSERT_EQ(bitmap.Loads, 1);

    // headerBlock = 40 + 256 * 4. rowSize 8 holds the 5 pixels of a row.
    const std::size_t rowSize = 8, headerBlock = 1064;
    ASSERT_EQ(bitmap.FileImage.size(), 14 + headerBlock + rowSize * height);
    EXPECT_EQ(bitmap.U16(0), 0x4D42);
    // The file size field: 14 + 1064 + 3 * 8 = 1102.
    EXPECT_EQ(bitmap.U32(2), 14 + headerBlock + rowSize * height);
    // The four reserved bytes after the size are zero.
    EXPECT_EQ(bitmap.U32(6), 0u);
    // The pixel data offset: 14 + 1064 = 1078.
    EXPECT_EQ(bitmap.U32(10), 14 + headerBlock);
    // The info header starts at 14 and its size field is 40.
    EXPECT_EQ(bitmap.U32(14), 40u);
    EXPECT_EQ(bitmap.U32(18), static_cast<std::uint32_t>(width));
    EXPECT_EQ(bitmap.U32(22), static_cast<std::uint32_t>(height));
    // One plane, 8 bits per pixel.
    EXPECT_EQ(bitmap.U16(26), 1);
    EXPECT_EQ(bitmap.U16(28), 8);
    // Offsets 30 to 42 hold compression, image size and the two resolutions; all four are written
    // as zero.
    EXPECT_EQ(bitmap.U32(30), 0u);
    EXPECT_EQ(bitmap.U32(34), 0u);
    EXPECT_EQ(bitmap.U32(38), 0u);
    EXPECT_EQ(bitmap.U32(42), 0u);
    // The colours-used field is 256 even though the palette has only 4 entries.
    EXPECT_EQ(bitmap.U32(46), 256u);
    EXPECT_EQ(bitmap.U32(50), 4u) << "important colours: the entries taken from the palette";
    // Blue, green, red and a zero byte per entry; entries 4 to 255 all zero.
    const std::vector<std::uint8_t> firstFour{0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0, 0x90, 0x80, 0x70, 0, 0xC0, 0xB0, 0xA0, 0};
    // The table starts at 54 (14 + 40). The first 16 bytes hold the four entries.
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap.FileImage.begin() + 54, bitmap.FileImage.begin() + 54 + 16), firstFour);
    EXPECT_TRUE(std::all_of(bitmap.FileImage.begin() + 54 + 16, bitmap.FileImage.begin() + 54 + 1024,
                            [](std::uint8_t v) { return v == 0; }));

    // The table read back from the loaded bitmap must match the bytes in the file image.
    const std::vector<TRGBQuad> table = bitmap.ColorTable();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], (TRGBQuad{0x30, 0x20, 0x10, 0}));
    EXPECT_EQ(table[1], (TRGBQuad{0x60, 0x50, 0x40, 0}));
    EXPECT_EQ(table[2], (TRGBQuad{0x90, 0x80, 0x70, 0}));
    EXPECT_EQ(table[3], (TRGBQuad{0xC0, 0xB0, 0xA0, 0}));
    for (std::size_t i = 4; i < table.size(); ++i) EXPECT_EQ(table[i], TRGBQuad{}) << "entry " << i;
    // Row 0 was filled with index 0 and row 2 with index 2. PixelColor reports red first, so entry
    // 0's stored bytes come back reversed.
    EXPECT_EQ(bitmap.PixelColor(0, 0), RGBColor(0x10, 0x20, 0x30));
    EXPECT_EQ(bitmap.PixelColor(4, 2), RGBColor(0x70, 0x80, 0x90));
}

TEST(GifDIBWriter, EightBitsWithoutAPaletteHaveAnAllZeroColourTable)
{
    CapturingBitmap bitmap;
    TDIBWriter writer(&bitmap, pf8bit, 2, 2, nullptr);
    writer.RowAddress(0)[0] = 7;
    writer.Finish();
    ASSERT_EQ(bitmap.Loads, 1);
    // Without a palette the file image still reserves all 256 entries, and the important-colours
    // count falls to 0.
    EXPECT_EQ(bitmap.U32(46), 256u);
    EXPECT_EQ(bitmap.U32(50), 0u);
    EXPECT_TRUE(std::all_of(bitmap.FileImage.begin() + 54, bitmap.FileImage.begin() + 54 + 1024,
                            [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(bitmap.ScanLine(0)[0], 7);
}

TEST(GifDIBWriter, TwentyFourBitsHaveNoColourTableAndPaddedRows)
{
    CapturingBitmap bitmap;
    const int width = 3, height = 2;
    const std::size_t rowSize = 12;  // 9 bytes padded to 4
    TDIBWriter writer(&bitmap, pf24bit, width, height, nullptr);
    // The layout is bottom-up here too: row 0 lies one padded row (12 bytes) after row 1.
    EXPECT_EQ(writer.RowAddress(0) - writer.RowAddress(1), static_cast<std::ptrdiff_t>(rowSize));
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            // Each pixel takes 3 bytes stored blue, green, red. Blue encodes row and column, and
            // red encodes the column.
            std::uint8_t* p = writer.RowAddress(r) + 3 * x;
            p[0] = static_cast<std::uint8_t>(0x10 * r + x);  // blue
            p[1] = 0x80;                                     // green
            p[2] = static_cast<std::uint8_t>(0xF0 - x);      // red
        }
    writer.Finish();
    ASSERT_EQ(bitmap.Loads, 1);
    // 14 + 40 + 2 * 12 = 78 bytes: no colour table sits between the headers and the pixels.
    ASSERT_EQ(bitmap.FileImage.size(), 14 + 40 + rowSize * height);
    EXPECT_EQ(bitmap.U32(2), 14 + 40 + rowSize * height);
    EXPECT_EQ(bitmap.U32(10), 14u + 40u);
    EXPECT_EQ(bitmap.U16(28), 24);
    // Both colour counts are zero at 24 bits.
    EXPECT_EQ(bitmap.U32(46), 0u);
    EXPECT_EQ(bitmap.U32(50), 0u);

    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    // RGBColor takes red first, so the expectation lists the stored bytes in reverse order.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(bitmap.PixelColor(x, r),
                      RGBColor(static_cast<std::uint8_t>(0xF0 - x), 0x80, static_cast<std::uint8_t>(0x10 * r + x)))
                << r << "," << x;
}

TEST(GifDIBWriter, NothingIsLoadedWithoutARow)
{
    CapturingBitmap bitmap;
    {
        // No RowAddress call is made before Finish, and the writer is destroyed at the end of the
        // block. Neither Finish nor destruction loads anything into the bitmap.
        TDIBWriter writer(&bitmap, pf8bit, 4, 4, nullptr);
        writer.Finish();
    }
    EXPECT_EQ(bitmap.Loads, 0);
    EXPECT_TRUE(bitmap.Empty());
}

}  // namespace
