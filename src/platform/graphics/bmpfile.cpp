/*
 * Reads and writes BMP file images against the BitmapObject pixel model. Read parses the 14-byte
 * file header, then reads the info header, masks and colour table as one bounded block. It then
 * chooses a pixel path: RLE data is decoded into an 8-bit image, rows whose file bytes match the
 * model are read straight into the image, and other depths and encodings pass through a buffer to
 * dib::FromBits. Any malformed or short input ends in Invalid(), which throws. Write emits a
 * 40-byte info header, a colour table and uncompressed rows, converting the depth first when
 * options ask for another.
 */
#include "bmpfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "platform/system/bytes.h"
#include "dib.h"

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("Bitmap image is not valid"); }

std::vector<std::uint8_t> ReadBytes(TStream& stream, std::uint64_t count)
{
    // The budget is checked before allocating, and an allocation failure becomes EOutOfMemory. A
    // stream that ends early makes the file invalid, not just short.
    CheckMemoryBudget(count);
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    if (stream.Read(data.data(), static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count)) Invalid();
    return data;
}

// Run-length encoded rows (4 or 8 bits) into an 8-bit bitmap. The data is bottom-up.
void DecodeRle(const std::vector<std::uint8_t>& data, bool four, BitmapObject& image)
{
    // i walks the encoded bytes, and x and line locate the next pixel. next() raises as soon as
    // the data runs out before the end-of-bitmap code.
    std::size_t i = 0;
    int x = 0, line = 0;  // line 0 is the bottom row
    auto next = [&]() -> std::uint8_t {
        if (i >= data.size()) Invalid();
        return data[i++];
    };
    auto put = [&](std::uint8_t index) {
        // Pixels that fall outside the image, from long runs or deltas, are dropped while x still
        // advances. Pixels never reached keep whatever Allocate put there.
        if (x < image.Width && line < image.Height) image.Row(image.Height - 1 - line)[x] = index;
        ++x;
    };
    while (line < image.Height) {
        std::uint8_t count = next();
        std::uint8_t value = next();
        if (count > 0) {
            for (int k = 0; k < count; ++k)
                put(four ? static_cast<std::uint8_t>((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++line;
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // delta
            // A delta moves right and up (toward the top of the image) by the next two bytes,
            // without writing anything.
            x += next();
            line += next();
        } else {  // a literal run, padded to a whole word
            // Example: a 4-bit literal of 5 pixels uses (5 + 1) / 2 = 3 bytes, and the odd count
            // is padded to 4 before the next code.
            std::size_t used = four ? (value + 1u) / 2 : value;
            if (data.size() - i < used) Invalid();
            for (int k = 0; k < value; ++k) {
                std::uint8_t b = data[i + static_cast<std::size_t>(four ? k / 2 : k)];
                put(four ? static_cast<std::uint8_t>((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            // Clamped so that padding missing at the very end does not move i past the data.
            i = std::min(data.size(), i + used + (used & 1));
        }
    }
}

// Rows whose bytes in the file are the pixel model's own: 1, 8 and 24 bits, and 32 bits in the
// usual byte order.
bool StoredAsIs(const TBitmapInfoHeader& h)
{
    switch (h.biBitCount) {
    case 1:
    case 8:
    case 24: return h.biCompression == BI_RGB;
    case 32:
        return h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.redMask == 0xFF0000 &&
                                             h.greenMask == 0xFF00 && h.blueMask == 0xFF);
    default: return false;
    }
}

// Reads such rows straight into the bitmap, with no buffer in between: a bottom-up file's rows
// are scattered to their places as they arrive, many to a read. available bytes follow in the
// stream (at least all rows but the last one's padding). Every byte of the bitmap is written,
// so it may come unfilled.
void ReadRowsInPlace(TStream& stream, BitmapObject& image, bool bottomUp, std::uint64_t available)
{
    // Up to 256 rows are handed to one ReadScattered call.
    constexpr int kBatchRows = 256;
    const std::size_t stride = image.Stride;
    const int height = image.Height;
    const std::size_t used = (static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Bits) + 7) / 8;
    // Reads never go past the bytes the stream actually has, even when the image would need more.
    std::uint64_t left = std::min<std::uint64_t>(available, std::uint64_t{stride} * static_cast<std::uint64_t>(height));
    std::array<TReadTarget, kBatchRows> targets;
    for (int done = 0; done < height;) {
        const int rows = std::min(kBatchRows, height - done);
        std::int64_t asked = 0;
        for (int i = 0; i < rows; ++i) {
            // In a bottom-up file the first stored row belongs in the image's last row.
            const int y = bottomUp ? height - 1 - (done + i) : done + i;
            // Each row takes a full stride of file bytes, but the last may get fewer when the file
            // omits its padding. Fewer than the pixel bytes themselves (used) is invalid.
            const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(stride, left));
            if (static_cast<std::size_t>(count) < used) Invalid();  // no pixel may stay unset
            targets[static_cast<std::size_t>(i)] = TReadTarget{image.Row(y), count};
            left -= static_cast<std::uint64_t>(count);
            asked += count;
        }
        // A short scattered read means the stream ended early.
        if (stream.ReadScattered(std::span(targets.data(), static_cast<std::size_t>(rows))) != asked) Invalid();
        done += rows;
    }
    // Row padding is kept zero, whatever the file had there; this also covers the last row's
    // padding when the file ends without it.
    if (used < stride)
        for (int y = 0; y < height; ++y) std::memset(image.Row(y) + used, 0, stride - used);
}

}  // namespace

namespace bmp {

std::unique_ptr<BitmapObject> Read(TStream& stream)
{
    // Offsets in the file are relative to where the image starts, not to the start of the stream.
    const std::int64_t start = stream.Position();
    std::array<std::uint8_t, 18> head{};
    // The 18 bytes are the 14-byte file header plus the 4-byte info-header size.
    if (stream.Read(head.data(), 18) != 18) Invalid();
    if (head[0] != 'B' || head[1] != 'M') Invalid();
    bytes::Reader headReader(head.data(), head.size());
    std::uint16_t magic = 0;
    std::uint32_t fileSize = 0, reserved = 0, offBits = 0, headerSize = 0;
    headReader.U16(magic);
    headReader.U32(fileSize);
    headReader.U32(reserved);
    headReader.U32(offBits);
    headReader.U32(headerSize);
    // 12 is the core header and 124 the V5 header, and sizes outside that range are rejected.
    if (headerSize < 12 || headerSize > 124) Invalid();

    // The info header, its masks and the colour table, read as one block.
    const std::int64_t available = stream.Size() - start;
    // The block holds the info header, up to 16 bytes of masks and a 256-entry colour table,
    // capped at the stream's end. Reading too far into pixel data does no harm, because the
    // position is set again before the pixels are read.
    const std::uint64_t blockEnd =
        std::min<std::uint64_t>(14u + headerSize + 16u + 1024u, static_cast<std::uint64_t>(std::max<std::int64_t>(available, 0)));
    if (blockEnd < 14u + headerSize) Invalid();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockEnd - 14));
    // The size field was already consumed with the file header, so it is written back at the front
    // to give ReadInfo a whole info header.
    bytes::PutU32(block.data(), headerSize);
    if (stream.Read(block.data() + 4, static_cast<std::int64_t>(block.size() - 4)) !=
        static_cast<std::int64_t>(block.size() - 4))
        Invalid();
    bytes::Reader r(block.data(), block.size());
    dib::Info info;
    if (!dib::ReadInfo(r, info)) Invalid();
    TBitmapInfoHeader& h = info.Header;
    // A height of INT32_MIN is refused because its absolute value does not fit in 32 bits. Zero
    // width or height is refused as well.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) Invalid();
    const std::uint32_t compression = h.biCompression;
    const bool rle = compression == dib::BI_RLE8 || compression == dib::BI_RLE4;
    // RLE images must be bottom-up, with 8 bits for RLE8 and 4 for RLE4.
    if (rle && (h.biHeight < 0 || h.biBitCount != (compression == dib::BI_RLE8 ? 8 : 4))) Invalid();
    if (!rle && dib::ImageBytes(h) == 0) Invalid();

    // A pixel offset inside the headers is ignored; one inside the colour table cuts it.
    std::vector<TRGBQuad> colors;
    std::uint32_t entries = dib::TableEntries(info);
    // r started at file offset 14, so this is the file offset right after the info header and
    // masks.
    const std::uint64_t tableStart = 14u + r.Position();
    const bool offsetValid = offBits >= tableStart;
    if (offsetValid)
        entries = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(entries, (offBits - tableStart) / (info.Core ? 3u : 4u)));
    if (!dib::ReadColors(r, info, entries, colors)) Invalid();
    // Without a usable offset, the pixels are taken to start right after the colours that were
    // read.
    const std::uint64_t pixelStart = offsetValid ? offBits : 14u + r.Position();
    if (pixelStart > static_cast<std::uint64_t>(available)) Invalid();
    stream.SetPosition(start + static_cast<std::int64_t>(pixelStart));
    const std::uint64_t pixelBytesThere = static_cast<std::uint64_t>(available) - pixelStart;

    if (rle) {
        const int height = h.biHeight;
        auto image = pixels::Allocate(h.biWidth, height, pf8bit);
        if (!colors.empty()) image->Colors = colors;
        // The declared image size is used when it is nonzero and within the stream. Otherwise
        // everything up to the stream's end is decoded.
        std::uint64_t size = info.SizeImage != 0 && info.SizeImage <= pixelBytesThere ? info.SizeImage : pixelBytesThere;
        DecodeRle(ReadBytes(stream, size), compression == dib::BI_RLE4, *image);
        return image;
    }

    const std::uint64_t need = dib::ImageBytes(h);
    const std::uint64_t rowBytes = pixels::RowBytes(h.biWidth, h.biBitCount);
    const std::uint64_t lastRow = (static_cast<std::uint64_t>(h.biWidth) * h.biBitCount + 7) / 8;
    // The last row may lack its padding. For example, 2 rows of width 10 at 24 bits with 32-byte
    // rows need 64 bytes, but 32 + 30 = 62 are enough.
    if (pixelBytesThere < need - rowBytes + lastRow) Invalid();
    if (StoredAsIs(h)) {
        const TPixelFormat format = h.biBitCount == 1 ? pf1bit : h.biBitCount == 8 ? pf8bit
                                    : h.biBitCount == 24                            ? pf24bit
                                                                                    : pf32bit;
        // Allocated unfilled because ReadRowsInPlace writes every byte, padding included.
        auto image = pixels::AllocateUnfilled(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, format);
        if (image->Bits <= 8 && !colors.empty()) {
            // A table longer than the depth allows is cut to 1 << Bits entries, and the reserved
            // bytes are zeroed.
            colors.resize(std::min<std::size_t>(colors.size(), std::size_t{1} << image->Bits));
            for (TRGBQuad& q : colors) q.rgbReserved = 0;
            image->Colors = std::move(colors);
        }
        ReadRowsInPlace(stream, *image, h.biHeight > 0, pixelBytesThere);
        return image;
    }
    // At most the needed bytes, and fewer when the stream holds less. FromBits then gets the
    // actual count.
    std::vector<std::uint8_t> bits = ReadBytes(stream, std::min(need, pixelBytesThere));
    auto image = dib::FromBits(h, bits.data(), bits.size(), colors.data(), static_cast<int>(colors.size()));
    if (!image) Invalid();
    // An indexed file with no colour table gets the default colours for its depth.
    if (image->Bits <= 8 && colors.empty()) image->Colors = pixels::DefaultColors(image->Bits);
    return image;
}

void Write(const BitmapObject& source, TStream& stream, const BmpWriteOptions& options)
{
    if (source.Empty()) throw EInvalidGraphicOperation("Cannot save an empty bitmap");
    int bits = options.BitCount ? options.BitCount : source.Bits;
    std::unique_ptr<BitmapObject> converted;
    const BitmapObject* image = &source;
    if (bits == 4) {
        // A 4-bit file is written by packing an 8-bit image, so both the table size and every
        // pixel index are checked before any byte is written.
        if (source.Bits != 8 || source.Colors.size() > 16)
            throw EInvalidGraphicOperation("A 4-bit bitmap file needs at most 16 colours");
        for (int y = 0; y < source.Height; ++y)
            for (int x = 0; x < source.Width; ++x)
                if (source.Row(y)[x] >= 16) throw EInvalidGraphicOperation("A 4-bit bitmap file needs at most 16 colours");
    } else if (bits != source.Bits) {
        TPixelFormat format = bits == 1 ? pf1bit : bits == 8 ? pf8bit : bits == 24 ? pf24bit : bits == 32 ? pf32bit : pfCustom;
        if (format == pfCustom) throw EInvalidGraphicOperation("Unsupported bit count for a bitmap file");
        // Between indexed depths the image keeps its own table. Otherwise the target depth's
        // defaults are used, and for 24 or 32 bits they do not end up in the file.
        converted = pixels::Convert(source, format, source.Bits <= 8 && bits <= 8 ? source.Colors : pixels::DefaultColors(bits));
        image = converted.get();
    }

    const std::uint32_t tableCount = bits <= 8 ? static_cast<std::uint32_t>(image->Colors.size()) : 0;
    const std::uint64_t rowBytes = pixels::RowBytes(image->Width, bits);
    const std::uint64_t pixelBytes = BudgetedSize({rowBytes, static_cast<std::uint64_t>(image->Height)});
    // The file header, the 40-byte info header and 4 bytes per colour. Every header field not set
    // below stays zero, including compression, which means uncompressed rows.
    const std::uint32_t offBits = 14 + 40 + 4 * tableCount;
    std::vector<std::uint8_t> head(offBits, 0);
    head[0] = 'B';
    head[1] = 'M';
    // The file-size and image-size fields are 32 bits wide, so larger values are clamped.
    bytes::PutU32(&head[2], static_cast<std::uint32_t>(std::min<std::uint64_t>(offBits + pixelBytes, 0xFFFFFFFFu)));
    bytes::PutU32(&head[10], offBits);
    bytes::PutU32(&head[14], 40);
    bytes::PutU32(&head[18], static_cast<std::uint32_t>(image->Width));
    // A negative height marks a top-down file.
    bytes::PutU32(&head[22], static_cast<std::uint32_t>(options.TopDown ? -image->Height : image->Height));
    bytes::PutU16(&head[26], 1);
    bytes::PutU16(&head[28], static_cast<std::uint16_t>(bits));
    bytes::PutU32(&head[34], static_cast<std::uint32_t>(std::min<std::uint64_t>(pixelBytes, 0xFFFFFFFFu)));
    bytes::PutU32(&head[46], tableCount);
    for (std::uint32_t i = 0; i < tableCount; ++i) {
        const TRGBQuad& q = image->Colors[i];
        // Entries are stored as blue, green, red, with the reserved byte left at zero.
        std::uint8_t* p = &head[54 + 4 * i];
        p[0] = q.rgbBlue;
        p[1] = q.rgbGreen;
        p[2] = q.rgbRed;
    }
    stream.WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));

    // Each written row is padded to rowBytes, and the bytes past the image's own row stay zero.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
    for (int i = 0; i < image->Height; ++i) {
        int y = options.TopDown ? i : image->Height - 1 - i;
        const std::uint8_t* s = image->Row(y);
        if (bits == 4) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < image->Width; ++x)
                row[static_cast<std::size_t>(x) / 2] |= static_cast<std::uint8_t>((x & 1) ? s[x] : s[x] << 4);
        } else {
            std::memcpy(row.data(), s, std::min<std::size_t>(row.size(), image->Stride));
        }
        stream.WriteBuffer(row.data(), static_cast<std::int64_t>(row.size()));
    }
}

}  // namespace bmp

void WriteBitmapFile(TBitmap& bitmap, TStream& stream, const BmpWriteOptions& options)
{
    // An empty bitmap has no handle, so it raises here instead of writing a file.
    HBITMAP handle = bitmap.Handle();
    if (!handle) throw EInvalidGraphicOperation("Cannot save an empty bitmap");
    bmp::Write(*handle, stream, options);
}
