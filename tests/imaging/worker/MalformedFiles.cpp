/*
 * Builds, in memory, small image files whose headers promise far more pixels or data than their
 * bytes hold, plus one good generated colour page. Bytes is a growing byte buffer whose appenders
 * return the buffer itself, so writes chain left to right in file order. The PNG, icon, PGM, TIFF
 * and JPEG builders lay out each format's fields through it, and the icon builder embeds a PNG
 * from DeclaredPng. The JPEG builder encodes a ColourPage with FreeImage and puts its own EXIF
 * segment in front, and WriteFile puts any result on disk.
 */
#include "MalformedFiles.h"

#include <zlib.h>

#include <fstream>

namespace malformed {

Bytes& Bytes::U8(std::uint8_t v) { return data.push_back(v), *this; }
// Low byte first, so 0xBEEF becomes EF BE; U32 does the same with its low half and then its high
// half.
Bytes& Bytes::U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
Bytes& Bytes::U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
// Most significant byte first, as PNG lengths and CRCs need: 0x01020304 gives 01 02 03 04.
Bytes& Bytes::BigU32(std::uint32_t v) { return U8(v >> 24).U8((v >> 16) & 0xFF).U8((v >> 8) & 0xFF).U8(v & 0xFF); }
Bytes& Bytes::Text(const std::string& s) { return data.insert(data.end(), s.begin(), s.end()), *this; }
Bytes& Bytes::Append(const std::vector<std::uint8_t>& more) { return data.insert(data.end(), more.begin(), more.end()), *this; }
Bytes& Bytes::Fill(std::size_t count, std::uint8_t v) { return data.insert(data.end(), count, v), *this; }

namespace {

// A PNG chunk with its CRC.
void Chunk(Bytes& png, const char* type, const std::vector<std::uint8_t>& body)
{
    // The length counts the body only. The CRC after it covers type and body, so those two are
    // first joined in one buffer that crc32 reads in one pass.
    png.BigU32(static_cast<std::uint32_t>(body.size()));
    Bytes typed;
    typed.Text(type).Append(body);
    png.Append(typed.data);
    png.BigU32(static_cast<std::uint32_t>(::crc32(0, typed.data.data(), static_cast<uInt>(typed.data.size()))));
}

}  // namespace

std::vector<std::uint8_t> DeclaredPng(std::uint32_t width, std::uint32_t height)
{
    Bytes png;
    png.U8(0x89).Text("PNG\r\n\x1a\n");
    Bytes header;
    // IHDR fields: width, height, 8 bits per channel, colour type 6 (RGBA), then compression,
    // filter and interlace methods, all 0.
    header.BigU32(width).BigU32(height).U8(8).U8(6).U8(0).U8(0).U8(0);
    Chunk(png, "IHDR", header.data);
    // One filter byte plus 4 bytes per pixel; a width of 30000 gives 120001. Widening to size_t
    // before the multiply keeps large widths from wrapping in 32 bits.
    std::vector<std::uint8_t> row(1 + std::size_t{width} * 4, 0);
    uLongf packedSize = compressBound(static_cast<uLong>(row.size()));
    std::vector<std::uint8_t> packed(packedSize);
    ::compress(packed.data(), &packedSize, row.data(), static_cast<uLong>(row.size()));
    // compress writes the real length back into packedSize, and the buffer sized by compressBound
    // is trimmed to it.
    packed.resize(packedSize);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});
    return png.data;
}

std::vector<std::uint8_t> IconSharingOneLargePng(int entries)
{
    const std::vector<std::uint8_t> png = DeclaredPng(30000, 30000);
    Bytes ico;
    ico.U16(0).U16(1).U16(static_cast<std::uint16_t>(entries));
    for (int i = 0; i < entries; ++i)
        ico.U8(0).U8(0).U8(0).U8(0).U16(1).U16(32).U32(static_cast<std::uint32_t>(png.size())).U32(6 + 16 * entries);
    return ico.Append(png).data;
}

std::vector<std::uint8_t> IconWithFlippedHeight()
{
    Bytes ico;
    ico.U16(0).U16(1).U16(1);
    const std::uint32_t trailing = 64 * 1024;
    // One 1 x 1 entry whose data, a 40-byte header plus 64 KiB of filler, starts at 22, right
    // after the 6-byte header and the 16-byte entry.
    ico.U8(1).U8(1).U8(0).U8(0).U16(1).U16(32).U32(40 + trailing).U32(22);
    // Header size 40, width 1, height 0xFFFFFFFE (-2 when read as signed), 1 plane, 32 bits, then
    // six zero fields.
    ico.U32(40).U32(1).U32(0xFFFFFFFE).U16(1).U16(32).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    return ico.Fill(trailing, 0x41).data;
}

std::vector<std::uint8_t> PgmDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes pgm;
    pgm.Text("P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
    return pgm.Fill(16, 0x80).data;
}

std::vector<std::uint8_t> TiffDeclaringHugePage()
{
    Bytes tiff;
    tiff.Text("II").U16(42).U32(8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // 8-byte header, 2-byte entry count, nine 12-byte entries and a 4-byte next offset make 122,
    // where the 16 data bytes begin.
    const std::uint32_t dataOffset = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
                             {273, 4, dataOffset}, {277, 3, 1},  {278, 4, 100000}, {279, 4, 16}};
    tiff.U16(9);
    // Every entry has count 1, so its value sits inline. A SHORT written as a little-endian U32
    // lands in the field's first two bytes.
    for (const Entry& e : entries) tiff.U16(e.tag).U16(e.type).U32(1).U32(e.value);
    tiff.U32(0);
    return tiff.Fill(16, 0x80).data;
}


FIBITMAP* ColourPage(int width, int height, int seed)
{
    FIBITMAP* dib = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < width; ++x) {
            // Each channel has its own formula, and the cast wraps it modulo 256. Seed shifts all
            // three, so pages with different seeds differ.
            row[3 * x] = static_cast<BYTE>(x * 7 + seed);
            row[3 * x + 1] = static_cast<BYTE>(y * 13 + seed);
            row[3 * x + 2] = static_cast<BYTE>((x ^ y) + seed);
        }
    }
    return dib;
}

std::vector<std::uint8_t> TruncatedJpegWithExifResolution()
{
    FIBITMAP* page = ColourPage(64, 64, 3);
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, page, memory, JPEG_QUALITYNORMAL);
    FreeImage_Unload(page);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // data points into the memory stream, so the bytes are copied out before CloseMemory.
    const std::vector<std::uint8_t> jpeg(data, data + size);
    FreeImage_CloseMemory(memory);

    Bytes exif;
    // The explicit length keeps both NULs; a plain literal would stop at the first one.
    exif.Text(std::string("Exif\0\0", 6)).Text("II").U16(42).U32(8);
    // Two entries: a RATIONAL at 0x011A whose value offset points far past the 44-byte segment,
    // and a SHORT at 0x0128 holding 2. The next-IFD offset of 0 follows.
    exif.U16(2).U16(0x011A).U16(5).U32(1).U32(0x7FFFFFF0).U16(0x0128).U16(3).U32(1).U32(2).U32(0);
    Bytes out;
    out.U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE1);
    // The segment length is big-endian and counts its own two bytes: 44 + 2 = 46, written as 00
    // 2E.
    out.U8(static_cast<std::uint8_t>((exif.data.size() + 2) >> 8)).U8(static_cast<std::uint8_t>(exif.data.size() + 2));
    out.Append(exif.data);
    // Skips the encoder's own FF D8, which is already written, and keeps half of the rest, which
    // cuts through the scan data.
    out.data.insert(out.data.end(), jpeg.begin() + 2, jpeg.begin() + 2 + (jpeg.size() - 2) / 2);
    return out.data;
}

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    // Binary mode writes the bytes unchanged.
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace malformed
