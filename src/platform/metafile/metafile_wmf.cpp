/*
 * Translates a WMF record stream into a complete EMF byte image that the SVG conversion can take.
 * WmfToEmf runs a Translator over the records after the file's headers. Record dispatches each
 * record by its function. The handlers check lengths through Params, build a libuemf record and
 * append it to the body through Emit. While it runs, the Translator keeps its own copy of the WMF
 * object table, the selected pen, brush and font, the window origin with its save stack, and the
 * box around every coordinate drawn. WmfToEmf then picks the window, writes the EMF header and a
 * five-record mapping prelude, copies the body in, closes it with an end record, and patches the
 * header's size, record count and handle count.
 */
#include "metafile_wmf.h"

#include <uemf.h>

#include <iconv.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/bytes.h"
#include "metafile_bytes.h"
#include "platform/system/sysutils.h"

namespace {

// A placeable file has its 22-byte header in front of the 18-byte standard header, so records
// start at byte 40; in a plain file they start at byte 18.
constexpr std::size_t PlaceableHeaderSize = 22;
constexpr std::size_t WmfHeaderSize = 18;
// A slot's EMF handle is its index plus one, so 65534 slots use handles 1 to 65534.
constexpr std::size_t MaxObjects = 65534;  // handles are 16-bit and 0 is reserved
// Caps the origin stack kept for SaveDC. Saves beyond it still emit their EMF record but keep no
// origin.
constexpr std::size_t MaxSavedStates = 4096;

// WMF record functions.
enum : std::uint16_t {
    // Run stops at the first record with this function, so the stream must contain one.
    mrEof = 0x0000,
    mrSaveDC = 0x001E,
    mrRealizePalette = 0x0035,
    mrCreatePalette = 0x00F7,
    mrSetBkMode = 0x0102,
    mrSetMapMode = 0x0103,
    mrSetRop2 = 0x0104,
    mrSetPolyFillMode = 0x0106,
    mrSetStretchBltMode = 0x0107,
    mrRestoreDC = 0x0127,
    mrSelectObject = 0x012D,
    mrSetTextAlign = 0x012E,
    mrDibCreatePatternBrush = 0x0142,
    mrDeleteObject = 0x01F0,
    mrCreatePatternBrush = 0x01F9,
    mrSetBkColor = 0x0201,
    mrSetTextColor = 0x0209,
    mrSetWindowOrg = 0x020B,
    mrSetWindowExt = 0x020C,
    mrSetViewportOrg = 0x020D,
    mrSetViewportExt = 0x020E,
    mrOffsetWindowOrg = 0x020F,
    mrLineTo = 0x0213,
    mrMoveTo = 0x0214,
    mrCreatePenIndirect = 0x02FA,
    mrCreateFontIndirect = 0x02FB,
    mrCreateBrushIndirect = 0x02FC,
    mrPolygon = 0x0324,
    mrPolyline = 0x0325,
    mrScaleWindowExt = 0x0410,
    mrExcludeClipRect = 0x0415,
    mrIntersectClipRect = 0x0416,
    mrEllipse = 0x0418,
    mrRectangle = 0x041B,
    mrSetPixel = 0x041F,
    mrTextOut = 0x0521,
    mrPolyPolygon = 0x0538,
    mrRoundRect = 0x061C,
    mrPatBlt = 0x061D,
    mrCreateRegion = 0x06FF,
    mrArc = 0x0817,
    mrPie = 0x081A,
    mrChord = 0x0830,
    mrDibBitBlt = 0x0940,
    mrExtTextOut = 0x0A32,
    mrDibStretchBlt = 0x0B41,
    mrStretchDib = 0x0F43,
};

// A record made by libuemf, freed with free().
using UemfRecord = std::unique_ptr<char, decltype(&std::free)>;

// iconv from a font's character set to UTF-16LE.
class TextDecoder {
public:
    // When iconv has no converter for the code page, the handle stays at (iconv_t)-1 and Decode
    // falls back to widening each byte.
    explicit TextDecoder(std::uint8_t charset) : FHandle(iconv_open("UTF-16LE", CodePage(charset))) {}
    ~TextDecoder()
    {
        if (FHandle != reinterpret_cast<iconv_t>(-1)) iconv_close(FHandle);
    }
    TextDecoder(const TextDecoder&) = delete;
    TextDecoder& operator=(const TextDecoder&) = delete;

    // Bytes the converter cannot take are shown as Latin-1 characters.
    std::vector<std::uint16_t> Decode(const std::uint8_t* bytes, std::size_t count) const
    {
        // Any failure, whether the converter is missing or iconv stops partway, discards the
        // partial output and widens every input byte to one unit.
        std::vector<std::uint16_t> out;
        if (FHandle != reinterpret_cast<iconv_t>(-1)) {
            // Resets the shift state, so a stateful encoding does not carry over from an earlier
            // call.
            iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
            // Four output bytes per input byte, plus four spare, gives each byte room for up to
            // two UTF-16 units.
            std::vector<char> buffer(count * 4 + 4);
            char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
            std::size_t inLeft = count;
            char* dst = buffer.data();
            std::size_t outLeft = buffer.size();
            if (iconv(FHandle, &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) {
                // Output is little-endian 16-bit pairs. For example, CP1252 bytes 0x41 0x42 fill
                // 0x41 0x00 0x42 0x00, which gives units 0x0041 and 0x0042.
                const std::size_t produced = (buffer.size() - outLeft) / 2;
                out.resize(produced);
                for (std::size_t i = 0; i < produced; ++i)
                    out[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(buffer[2 * i]) |
                                                        (static_cast<std::uint8_t>(buffer[2 * i + 1]) << 8));
                return out;
            }
        }
        out.assign(bytes, bytes + count);
        return out;
    }

private:
    static const char* CodePage(std::uint8_t charset)
    {
        // Any character-set value not listed here, 0 included, is read as CP1252.
        switch (charset) {
        case 128: return "CP932";
        case 129: return "CP949";
        case 134: return "CP936";
        case 136: return "CP950";
        case 161: return "CP1253";
        case 162: return "CP1254";
        case 163: return "CP1258";
        case 177: return "CP1255";
        case 178: return "CP1256";
        case 186: return "CP1257";
        case 204: return "CP1251";
        case 222: return "CP874";
        case 238: return "CP1250";
        case 255: return "CP437";
        default: return "CP1252";
        }
    }
    iconv_t FHandle;
};

// Free marks a reusable slot. Other holds objects that take a WMF index but have no EMF
// counterpart (palettes, regions).
enum class ObjectKind { Free, Pen, Brush, Font, Other };

// Charset and FontHeight are filled only for fonts, so text drawn after the font is selected can
// be decoded and spaced.
struct Slot {
    ObjectKind Kind = ObjectKind::Free;
    std::uint8_t Charset = 0;
    std::int32_t FontHeight = 0;
};

// The parameters of one record, read with checks against the record's own length.
class Params {
public:
    // start is the offset of the first parameter word, just past the record's 6-byte size and
    // function header. bytes is how many parameter bytes follow it.
    Params(const ByteReader& in, std::size_t start, std::size_t bytes) : FIn(in), FStart(start), FBytes(bytes) {}
    std::size_t Bytes() const { return FBytes; }
    bool HasWords(std::size_t words) const { return words <= FBytes / 2; }
    // Written as a subtraction after the offset test, so a large offset or count cannot wrap the
    // sum.
    bool HasBytes(std::size_t offset, std::size_t count) const { return offset <= FBytes && count <= FBytes - offset; }
    // The accessors themselves do not check bounds. Each handler calls HasWords or HasBytes first,
    // and the reads are relative to the record's parameters.
    std::int16_t W(std::size_t word) const { return FIn.I16(FStart + 2 * word); }
    std::uint16_t U(std::size_t word) const { return FIn.U16(FStart + 2 * word); }
    std::uint32_t U32At(std::size_t byte) const { return FIn.U32(FStart + byte); }
    std::int32_t I32At(std::size_t byte) const { return FIn.I32(FStart + byte); }
    std::uint8_t ByteAt(std::size_t byte) const { return FIn.Data()[FStart + byte]; }
    const std::uint8_t* Pointer(std::size_t byte) const { return FIn.Data() + FStart + byte; }

private:
    const ByteReader& FIn;
    std::size_t FStart;
    std::size_t FBytes;
};

// The low three bytes are red, green and blue in that order. The top byte is dropped.
U_COLORREF ColorRef(std::uint32_t value)
{
    return U_RGB(static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16));
}

// A device-independent bitmap taken apart for an EMF record: a normalised info block (40-byte
// header and its colour table) and the pixel bits.
struct Dib {
    std::vector<std::uint8_t> Info;
    // Points into the WMF bytes, not into Info, so it is valid only as long as the input buffer
    // is.
    const std::uint8_t* Bits = nullptr;
    std::uint32_t BitsSize = 0;
    PU_BITMAPINFO BitmapInfo() { return reinterpret_cast<PU_BITMAPINFO>(Info.data()); }
};

// Only uncompressed DIBs with a colour table of RGB entries are taken; anything else is left
// out of the picture rather than handed on half-understood.
std::optional<Dib> ReadDib(const Params& p, std::size_t at, std::uint16_t colorUsage)
{
    // at is the byte offset of the bitmap info header within the parameters. Palette-index colour
    // tables are refused here.
    if (colorUsage != U_DIB_RGB_COLORS || !p.HasBytes(at, 40)) return std::nullopt;
    const std::uint32_t headerSize = p.U32At(at);
    const std::int32_t width = p.I32At(at + 4);
    const std::int32_t height = p.I32At(at + 8);
    const std::uint16_t bitCount = static_cast<std::uint16_t>(p.ByteAt(at + 14) | (p.ByteAt(at + 15) << 8));
    const std::uint32_t compression = p.U32At(at + 16);
    const std::uint32_t colorsUsed = p.U32At(at + 32);
    // A negative height marks a top-down bitmap and is kept. INT32_MIN is refused along with zero
    // width or height.
    if (headerSize < 40 || compression != 0 || width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return std::nullopt;
    std::uint32_t colors = colorsUsed;
    // Tables of 8 bits or fewer are clamped to the full size. For example, a 4-bit bitmap with
    // colorsUsed 0 or 50 gets 16 entries (64 bytes), and an 8-bit one asking for 300 gets 256.
    if (bitCount <= 8) {
        const std::uint32_t full = 1u << bitCount;
        if (colors == 0 || colors > full) colors = full;
    } else {
        colors = std::min<std::uint32_t>(colors, 256);
    }
    // Widened to 64 bits before negating, so the row count is the magnitude of height.
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
    const std::uint64_t stride = DIBRowBytes(static_cast<std::uint64_t>(width), bitCount);
    // A header longer than 40 bytes is skipped over, and its extra fields are not carried into the
    // output.
    const std::uint64_t tableAt = at + std::uint64_t{headerSize};
    const std::uint64_t bitsAt = tableAt + std::uint64_t{colors} * 4;
    // The bits must be in the record, and the decoded picture within the memory budget;
    // otherwise the bitmap is left out and the rest of the picture still shows.
    if (bitsAt > p.Bytes() || rows > (p.Bytes() - bitsAt) / stride) return std::nullopt;
    // Four bytes for each decoded pixel must fit the budget, whatever the bit depth.
    if (static_cast<std::uint64_t>(width) * rows > MemoryBudget / 4) return std::nullopt;
    const std::uint64_t bitsSize = stride * rows;

    // The output header is always 40 bytes and uncompressed. Its image size and colour count are
    // the values worked out above, and every other field is zero.
    U_BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = 0;
    header.biSizeImage = static_cast<std::uint32_t>(bitsSize);
    header.biClrUsed = colors;
    Dib dib;
    dib.Info.resize(sizeof header + std::size_t{colors} * 4);
    std::memcpy(dib.Info.data(), &header, sizeof header);
    if (colors > 0) std::memcpy(dib.Info.data() + sizeof header, p.Pointer(tableAt), std::size_t{colors} * 4);
    dib.Bits = p.Pointer(bitsAt);
    dib.BitsSize = static_cast<std::uint32_t>(bitsSize);
    return dib;
}

// Feed it one record stream through Run, then read Body, Records, Handles and the drawn extent.
// Its state is not reset, so each instance handles one file.
class Translator {
public:
    explicit Translator(const ByteReader& in) : FIn(in) {}

    // Only seeds the tracked origin used by OffsetWindowOrg and RestoreDC. Nothing is emitted, and
    // it must be called before Run to have effect.
    void SetWindowOrigin(int x, int y) { FOrgX = x, FOrgY = y; }

    void Run(std::size_t pos)
    {
        for (;;) {
            // The first field is the record length in 16-bit words. Doubling it gives bytes,
            // computed in 64 bits.
            const std::size_t bytes = static_cast<std::size_t>(std::uint64_t{FIn.U32(pos)} * 2);
            const std::uint16_t function = FIn.U16(pos + 4);
            if (function == mrEof) return;
            // The 6 header bytes are subtracted, so Params sees only the parameters.
            Record(function, Params(FIn, pos + 6, bytes - 6));
            pos += bytes;
        }
    }

    const std::vector<std::uint8_t>& Body() const { return FBody; }
    std::uint32_t Records() const { return FRecords; }
    // Adds one for the reserved handle 0. The EMF header's handle count includes it.
    std::uint32_t Handles() const { return static_cast<std::uint32_t>(FSlots.size()) + 1; }
    bool HasWindowExt() const { return FHasWindowExt; }
    // The extents start inverted, so this stays false until some Track call.
    bool HasDrawn() const { return FMinX <= FMaxX && FMinY <= FMaxY; }
    int MinX() const { return FMinX; }
    int MinY() const { return FMinY; }
    int MaxX() const { return FMaxX; }
    int MaxY() const { return FMaxY; }

private:
    // A record that fails to append is dropped and not counted, so the count written into the
    // header matches the body.
    void Emit(char* made)
    {
        if (AppendEmfRecord(FBody, made)) ++FRecords;
    }

    // Coordinates are tracked as logical units in the file, with no window-origin offset applied.
    // WmfToEmf uses them as the window of a plain file.
    void Track(int x, int y)
    {
        FMinX = std::min(FMinX, x);
        FMinY = std::min(FMinY, y);
        FMaxX = std::max(FMaxX, x);
        FMaxY = std::max(FMaxY, y);
    }

    // WMF rectangles come as bottom, right, top, left from the given word on.
    U_RECTL RectAt(const Params& p, std::size_t word)
    {
        // U_RECTL is left, top, right, bottom, so the four words are taken in reverse. Both
        // corners are tracked.
        const U_RECTL r{p.W(word + 3), p.W(word + 2), p.W(word + 1), p.W(word)};
        Track(r.left, r.top);
        Track(r.right, r.bottom);
        return r;
    }
    U_POINTL PointAt(const Params& p, std::size_t word)  // y, then x
    {
        const U_POINTL pt{p.W(word + 1), p.W(word)};
        Track(pt.x, pt.y);
        return pt;
    }

    static U_RECTL Bounds(const std::vector<U_POINTL>& points)
    {
        // Starts inverted so the first point sets every side. Callers always pass at least one
        // point.
        U_RECTL r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const U_POINTL& pt : points) {
            r.left = std::min(r.left, pt.x);
            r.top = std::min(r.top, pt.y);
            r.right = std::max(r.right, pt.x);
            r.bottom = std::max(r.bottom, pt.y);
        }
        return r;
    }

    // Points stored as x, y pairs from the given word on.
    std::vector<U_POINTL> Points(const Params& p, std::size_t word, std::size_t count)
    {
        std::vector<U_POINTL> points(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each coordinate is a signed 16-bit word, sign-extended into the 32-bit point.
            points[i] = U_POINTL{p.W(word + 2 * i), p.W(word + 2 * i + 1)};
            Track(points[i].x, points[i].y);
        }
        return points;
    }

    // The lowest free object slot, as the player's object table assigns them.
    std::optional<std::size_t> NewSlot(ObjectKind kind)
    {
        // Indices must match what the WMF player assigns, because SelectObject and DeleteObject
        // records refer to them. Example: with slots Pen, Free, Brush, the next object takes index
        // 1 and handle 2.
        auto it = std::find_if(FSlots.begin(), FSlots.end(), [](const Slot& s) { return s.Kind == ObjectKind::Free; });
        std::size_t index;
        if (it != FSlots.end()) {
            index = static_cast<std::size_t>(it - FSlots.begin());
        } else {
            // When the table is full, the caller creates nothing and emits no record.
            if (FSlots.size() >= MaxObjects) return std::nullopt;
            index = FSlots.size();
            FSlots.emplace_back();
        }
        // Resets charset and font height along with the kind.
        FSlots[index] = Slot{kind};
        return index;
    }
    // EMF handle 0 is reserved, so slot n is handle n + 1.
    static std::uint32_t Handle(std::size_t slot) { return static_cast<std::uint32_t>(slot) + 1; }

    void CreatePen(const Params& p)
    {
        // The pen layout is style at word 0, width at word 1, and the colour at bytes 6 to 9,
        // which makes five words. The pen's second width word is not used, and the EMF width's y
        // is zero.
        if (!p.HasWords(5)) return;
        const auto slot = NewSlot(ObjectKind::Pen);
        if (!slot) return;
        const U_POINT width{p.W(1), 0};
        Emit(U_EMRCREATEPEN_set(Handle(*slot), logpen_set(p.U(0), width, ColorRef(p.U32At(6)))));
    }

    void CreateBrush(const Params& p)
    {
        // The brush layout is style at word 0, colour at bytes 2 to 5, and hatch at word 3.
        if (!p.HasWords(4)) return;
        const auto slot = NewSlot(ObjectKind::Brush);
        if (!slot) return;
        std::uint32_t style = p.U(0);
        // Pattern styles need a bitmap, which an indirect brush has not: fill solid instead.
        if (style != U_BS_SOLID && style != U_BS_NULL && style != U_BS_HATCHED) style = U_BS_SOLID;
        Emit(U_EMRCREATEBRUSHINDIRECT_set(Handle(*slot), logbrush_set(style, ColorRef(p.U32At(2)), p.U(3))));
    }

    // Takes a slot like any brush, so later object indices still line up. Fills drawn with it show
    // in mid grey.
    void CreatePlaceholderBrush()
    {
        const auto slot = NewSlot(ObjectKind::Brush);
        if (!slot) return;
        Emit(U_EMRCREATEBRUSHINDIRECT_set(Handle(*slot), logbrush_set(U_BS_SOLID, U_RGB(128, 128, 128), 0)));
    }

    void CreateDibBrush(const Params& p)
    {
        // Word 0 (style) is not read. Word 1 is the colour usage, and the DIB starts at byte 4. An
        // unusable bitmap still yields a placeholder brush, which keeps the slot numbering.
        if (!p.HasWords(2)) return CreatePlaceholderBrush();
        std::optional<Dib> dib = ReadDib(p, 4, p.U(1));
        if (!dib) return CreatePlaceholderBrush();
        const auto slot = NewSlot(ObjectKind::Brush);
        if (!slot) return;
        Emit(U_EMRCREATEDIBPATTERNBRUSHPT_set(Handle(*slot), U_DIB_RGB_COLORS, dib->BitmapInfo(), dib->BitsSize,
                                              reinterpret_cast<const char*>(dib->Bits)));
    }

    void CreateFont(const Params& p)
    {
        // The 18 fixed bytes are five signed words (height, width, escapement, orientation,
        // weight) and then single bytes for italic through pitch and family. The face name starts
        // at byte 18.
        if (!p.HasBytes(0, 18)) return;
        const auto slot = NewSlot(ObjectKind::Font);
        if (!slot) return;
        // Stored in the slot, so SelectObject can pass the charset and height on to later text.
        const std::uint8_t charset = p.ByteAt(13);
        FSlots[*slot].Charset = charset;
        FSlots[*slot].FontHeight = p.W(0);
        // The face name is at most 32 bytes and ends at its first zero or the record's end.
        std::size_t faceLength = 0;
        while (faceLength < 31 && p.HasBytes(18 + faceLength, 1) && p.ByteAt(18 + faceLength) != 0) ++faceLength;
        uint16_t face[U_LF_FACESIZE] = {};
        const std::vector<std::uint16_t> decoded =
            faceLength ? TextDecoder(0).Decode(p.Pointer(18), faceLength) : std::vector<std::uint16_t>{};
        // Leaves at least the last element of face zero, so the name stays terminated.
        std::copy_n(decoded.begin(), std::min<std::size_t>(decoded.size(), U_LF_FACESIZE - 1), face);
        const U_LOGFONT font = logfont_set(p.W(0), p.W(1), p.W(2), p.W(3), p.W(4), p.ByteAt(10), p.ByteAt(11),
                                           p.ByteAt(12), charset, p.ByteAt(14), p.ByteAt(15), p.ByteAt(16),
                                           p.ByteAt(17), face);
        Emit(U_EMREXTCREATEFONTINDIRECTW_set(Handle(*slot), reinterpret_cast<const char*>(&font), nullptr));
    }

    void SelectObject(const Params& p)
    {
        if (!p.HasWords(1)) return;
        // The word is a WMF object index, not an EMF handle.
        const std::size_t index = p.U(0);
        if (index >= FSlots.size()) return;
        const Slot& slot = FSlots[index];
        switch (slot.Kind) {
        // The selected pen and brush are remembered so FillBlock can select them again after its
        // temporary changes.
        case ObjectKind::Pen: FPen = Handle(index); break;
        case ObjectKind::Brush: FBrush = Handle(index); break;
        case ObjectKind::Font:
            FCharset = slot.Charset;
            FFontHeight = slot.FontHeight;
            break;
        // Free and Other slots have nothing in the EMF to select, so nothing is emitted.
        default: return;
        }
        Emit(U_EMRSELECTOBJECT_set(Handle(index)));
    }

    void DeleteObject(const Params& p)
    {
        if (!p.HasWords(1)) return;
        const std::size_t index = p.U(0);
        if (index >= FSlots.size() || FSlots[index].Kind == ObjectKind::Free) return;
        // Other slots were never created in the EMF, so no delete record goes out for them.
        if (FSlots[index].Kind != ObjectKind::Other) Emit(U_EMRDELETEOBJECT_set(Handle(index)));
        // If the deleted object was selected, the tracked selection falls back to the stock
        // objects. A deleted font leaves the text charset and height as they were.
        if (FPen == Handle(index)) FPen = U_BLACK_PEN;
        if (FBrush == Handle(index)) FBrush = U_WHITE_BRUSH;
        FSlots[index] = Slot{};
    }

    void Text(int x, int y, const std::uint8_t* bytes, std::size_t count, std::uint32_t options,
              const U_RECTL& clip, const Params* dxSource, std::size_t dxWord)
    {
        // Only the anchor point joins the drawn extent, not the width of the text.
        if (count == 0) return;
        Track(x, y);
        const std::vector<std::uint16_t> text = TextDecoder(FCharset).Decode(bytes, count);
        if (text.empty()) return;
        // Advances: the file's own when there is one per character, else an estimate from the font.
        std::vector<std::uint32_t> dx(text.size());
        // The file's advances are used only when decoding gave one unit per byte. A multibyte
        // charset that merges bytes falls back to the estimate.
        const bool ownAdvances = dxSource && text.size() == count && dxSource->HasWords(dxWord + count);
        // Three fifths of the font height, at least 1. For example, a height of -20 gives 12, and
        // the default height of 12 gives 7.
        const std::uint32_t estimate = static_cast<std::uint32_t>(std::max(1, std::abs(FFontHeight) * 3 / 5));
        for (std::size_t i = 0; i < dx.size(); ++i)
            dx[i] = ownAdvances ? static_cast<std::uint32_t>(std::abs(dxSource->W(dxWord + i))) : estimate;
        // A zero unit goes after the characters.
        std::vector<std::uint16_t> terminated(text);
        terminated.push_back(0);
        UemfRecord emrText(emrtext_set(U_POINTL{x, y}, static_cast<U_NUM_STR>(text.size()), 2, terminated.data(),
                                       options, clip, dx.data()),
                           &std::free);
        // The buffer from emrtext_set is freed by UemfRecord on every path. If it is null, the
        // text is dropped.
        if (!emrText) return;
        Emit(U_EMREXTTEXTOUTW_set(U_RCL_DEF, U_GM_COMPATIBLE, 1.0f, 1.0f,
                                  reinterpret_cast<PU_EMRTEXT>(emrText.get())));
    }

    void TextOut(const Params& p)
    {
        if (!p.HasWords(1)) return;
        // Layout: length at word 0, then the string from byte 2, padded to an even length, then y
        // and then x.
        const std::size_t length = p.U(0);
        // For example, length 5 pads to 6, so the string fills bytes 2 to 7, y is word 4 and x is
        // word 5, and 12 bytes are required.
        const std::size_t padded = (length + 1) / 2 * 2;
        if (!p.HasBytes(2, padded + 4)) return;
        // No advances are passed, so Text always uses its estimate here.
        Text(p.W(1 + padded / 2 + 1), p.W(1 + padded / 2), p.Pointer(2), length, U_ETO_NONE, U_RCL_DEF, nullptr, 0);
    }

    void ExtTextOut(const Params& p)
    {
        if (!p.HasWords(4)) return;
        // Layout: y, x, character count and options in words 0 to 3. A rectangle follows only when
        // the opaque or clipped flag is set, then the string, then one advance word per character.
        const int y = p.W(0), x = p.W(1);
        const std::int16_t length = p.W(2);
        const std::uint16_t options = p.U(3);
        if (length <= 0) return;
        std::size_t at = 8;
        U_RECTL clip = U_RCL_DEF;
        constexpr std::uint16_t EtoOpaque = 0x0002, EtoClipped = 0x0004;
        if (options & (EtoOpaque | EtoClipped)) {
            if (!p.HasBytes(at, 8)) return;
            // Taken as stored, left, top, right, bottom. It is not added to the drawn extent.
            clip = U_RECTL{p.W(4), p.W(5), p.W(6), p.W(7)};
            at += 8;
        }
        const std::size_t count = static_cast<std::size_t>(length);
        if (!p.HasBytes(at, count)) return;
        // The string is padded to an even length. For example, 3 characters after a rectangle sit
        // at bytes 16 to 18, and the advances start at byte 20 (word 10).
        const std::size_t dxAt = at + (count + 1) / 2 * 2;
        // Only the opaque and clipped flags are passed on in the options.
        Text(x, y, p.Pointer(at), count, options & (EtoOpaque | EtoClipped), clip, &p, dxAt / 2);
    }

    void Poly(const Params& p, bool closed)
    {
        if (!p.HasWords(1)) return;
        // The point count is at word 0, followed by that many x, y pairs. A count of 0 or too few
        // words emits nothing.
        const std::size_t count = p.U(0);
        if (count == 0 || !p.HasWords(1 + 2 * count)) return;
        const std::vector<U_POINTL> points = Points(p, 1, count);
        const U_RECTL bounds = Bounds(points);
        Emit(closed ? U_EMRPOLYGON_set(bounds, static_cast<uint32_t>(count), points.data())
                    : U_EMRPOLYLINE_set(bounds, static_cast<uint32_t>(count), points.data()));
    }

    void PolyPolygon(const Params& p)
    {
        if (!p.HasWords(1)) return;
        const std::size_t polygons = p.U(0);
        // Layout: polygon count, then one point count per polygon, then all points in one run.
        if (polygons == 0 || !p.HasWords(1 + polygons)) return;
        std::vector<std::uint32_t> counts(polygons);
        std::size_t total = 0;
        // counts is kept as the per-polygon list that the EMF record needs. total sums the points.
        for (std::size_t i = 0; i < polygons; ++i) total += counts[i] = p.U(1 + i);
        if (total == 0 || !p.HasWords(1 + polygons + 2 * total)) return;
        const std::vector<U_POINTL> points = Points(p, 1 + polygons, total);
        Emit(U_EMRPOLYPOLYGON_set(Bounds(points), static_cast<uint32_t>(polygons), counts.data(),
                                  static_cast<uint32_t>(total), points.data()));
    }

    // PatBlt and the bitmap-less block transfers fill a rectangle with the brush (or black
    // or white); the other raster operations need the destination and are left out.
    void FillBlock(std::uint32_t rop, int x, int y, int width, int height)
    {
        std::uint32_t brush;
        // Compared with the raster operations exactly. Any other value, including operations that
        // only involve the pattern and the destination, draws nothing.
        if (rop == U_PATCOPY)
            brush = FBrush;
        else if (rop == U_BLACKNESS)
            brush = U_BLACK_BRUSH;
        else if (rop == U_WHITENESS)
            brush = U_WHITE_BRUSH;
        else
            return;
        Track(x, y);
        Track(x + width, y + height);
        // The null pen keeps the rectangle free of an outline, like a block transfer.
        Emit(U_EMRSELECTOBJECT_set(U_NULL_PEN));
        // A stock brush is selected only for the fill, and the current brush is selected again
        // afterwards. The pen is restored last.
        if (brush != FBrush) Emit(U_EMRSELECTOBJECT_set(brush));
        Emit(U_EMRRECTANGLE_set(U_RECTL{x, y, x + width, y + height}));
        if (brush != FBrush) Emit(U_EMRSELECTOBJECT_set(FBrush));
        Emit(U_EMRSELECTOBJECT_set(FPen));
    }

    void StretchDib(const Params& p, std::uint32_t rop, int xDest, int yDest, int wDest, int hDest, int xSrc,
                    int ySrc, int wSrc, int hSrc, std::size_t dibAt, std::uint16_t usage)
    {
        std::optional<Dib> dib = ReadDib(p, dibAt, usage);
        if (!dib) return;
        Track(xDest, yDest);
        Track(xDest + wDest, yDest + hDest);
        // Normalised so a negative destination width or height still gives left ≤ right and top ≤
        // bottom.
        const U_RECTL bounds{std::min(xDest, xDest + wDest), std::min(yDest, yDest + hDest),
                             std::max(xDest, xDest + wDest), std::max(yDest, yDest + hDest)};
        Emit(U_EMRSTRETCHDIBITS_set(bounds, U_POINTL{xDest, yDest}, U_POINTL{wDest, hDest}, U_POINTL{xSrc, ySrc},
                                    U_POINTL{wSrc, hSrc}, U_DIB_RGB_COLORS, rop, dib->BitmapInfo(), dib->BitsSize,
                                    const_cast<char*>(reinterpret_cast<const char*>(dib->Bits))));
    }

    void Record(std::uint16_t function, const Params& p)
    {
        switch (function) {
        case mrSetBkMode:
            if (p.HasWords(1)) Emit(U_EMRSETBKMODE_set(p.U(0)));
            break;
        case mrSetMapMode:
            if (p.HasWords(1)) Emit(U_EMRSETMAPMODE_set(p.U(0)));
            break;
        case mrSetRop2:
            if (p.HasWords(1)) Emit(U_EMRSETROP2_set(p.U(0)));
            break;
        case mrSetPolyFillMode:
            if (p.HasWords(1)) Emit(U_EMRSETPOLYFILLMODE_set(p.U(0)));
            break;
        case mrSetStretchBltMode:
            if (p.HasWords(1)) Emit(U_EMRSETSTRETCHBLTMODE_set(p.U(0)));
            break;
        case mrSetTextAlign:
            if (p.HasWords(1)) Emit(U_EMRSETTEXTALIGN_set(p.U(0)));
            break;
        case mrSetBkColor:
            if (p.HasWords(2)) Emit(U_EMRSETBKCOLOR_set(ColorRef(p.U32At(0))));
            break;
        case mrSetTextColor:
            if (p.HasWords(2)) Emit(U_EMRSETTEXTCOLOR_set(ColorRef(p.U32At(0))));
            break;
        case mrSetWindowOrg:
            if (p.HasWords(2)) {
                // The origin is tracked so OffsetWindowOrg can add to it. The sum is emitted as an
                // absolute origin.
                FOrgY = p.W(0), FOrgX = p.W(1);
                Emit(U_EMRSETWINDOWORGEX_set(U_POINTL{FOrgX, FOrgY}));
            }
            break;
        case mrOffsetWindowOrg:
            if (p.HasWords(2)) {
                FOrgY += p.W(0), FOrgX += p.W(1);
                Emit(U_EMRSETWINDOWORGEX_set(U_POINTL{FOrgX, FOrgY}));
            }
            break;
        case mrSetWindowExt:
            if (p.HasWords(2)) {
                // Lets WmfToEmf know a plain file sets its own window.
                FHasWindowExt = true;
                Emit(U_EMRSETWINDOWEXTEX_set(U_SIZEL{p.W(1), p.W(0)}));
            }
            break;
        case mrScaleWindowExt:
            if (p.HasWords(4)) Emit(U_EMRSCALEWINDOWEXTEX_set(p.W(3), p.W(2), p.W(1), p.W(0)));
            break;
        case mrSetViewportOrg:
        case mrSetViewportExt:
            // The viewport belongs to whoever plays the picture: it maps the picture onto the
            // destination, so the file's own viewport settings are not followed.
            break;
        case mrSaveDC:
            // Only the window origin is saved here. The EMF record itself restores the rest of the
            // state when played.
            if (FSaved.size() < MaxSavedStates) FSaved.push_back({FOrgX, FOrgY});
            Emit(U_EMRSAVEDC_set());
            break;
        case mrRestoreDC:
            if (p.HasWords(1)) {
                const int which = p.W(0);
                // Only negative, relative restores within the stack are taken. For example, with 3
                // saved states, -2 keeps 1 and takes the origin from FSaved[1]. Positive or
                // too-deep values emit nothing.
                if (which < 0 && static_cast<std::size_t>(-which) <= FSaved.size()) {
                    const std::size_t keep = FSaved.size() - static_cast<std::size_t>(-which);
                    FOrgX = FSaved[keep].first, FOrgY = FSaved[keep].second;
                    FSaved.resize(keep);
                    Emit(U_EMRRESTOREDC_set(which));
                }
            }
            break;
        case mrCreatePenIndirect: CreatePen(p); break;
        case mrCreateBrushIndirect: CreateBrush(p); break;
        case mrCreateFontIndirect: CreateFont(p); break;
        case mrDibCreatePatternBrush: CreateDibBrush(p); break;
        case mrCreatePatternBrush: CreatePlaceholderBrush(); break;
        case mrCreatePalette:
        // These take a slot that nothing in the EMF refers to, so later indices still match the
        // player's.
        case mrCreateRegion: NewSlot(ObjectKind::Other); break;
        case mrSelectObject: SelectObject(p); break;
        case mrDeleteObject: DeleteObject(p); break;
        case mrMoveTo:
            if (p.HasWords(2)) Emit(U_EMRMOVETOEX_set(PointAt(p, 0)));
            break;
        case mrLineTo:
            if (p.HasWords(2)) Emit(U_EMRLINETO_set(PointAt(p, 0)));
            break;
        case mrRectangle:
            if (p.HasWords(4)) Emit(U_EMRRECTANGLE_set(RectAt(p, 0)));
            break;
        case mrEllipse:
            if (p.HasWords(4)) Emit(U_EMRELLIPSE_set(RectAt(p, 0)));
            break;
        case mrRoundRect:
            if (p.HasWords(6)) Emit(U_EMRROUNDRECT_set(RectAt(p, 2), U_SIZEL{p.W(1), p.W(0)}));
            break;
        case mrArc:
        case mrPie:
        case mrChord:
            if (p.HasWords(8)) {
                const U_RECTL box = RectAt(p, 4);
                // The start point is words 3 and 2 and the end point words 1 and 0, each as x, y.
                // Unlike the box, they are not added to the drawn extent.
                const U_POINTL start{p.W(3), p.W(2)}, end{p.W(1), p.W(0)};
                Emit(function == mrArc   ? U_EMRARC_set(box, start, end)
                     : function == mrPie ? U_EMRPIE_set(box, start, end)
                                         : U_EMRCHORD_set(box, start, end));
            }
            break;
        case mrSetPixel:
            // The colour is at bytes 0 to 3, with y at word 2 and x at word 3.
            if (p.HasWords(4)) Emit(U_EMRSETPIXELV_set(PointAt(p, 2), ColorRef(p.U32At(0))));
            break;
        case mrPolygon: Poly(p, true); break;
        case mrPolyline: Poly(p, false); break;
        case mrPolyPolygon: PolyPolygon(p); break;
        case mrIntersectClipRect:
            if (p.HasWords(4)) Emit(U_EMRINTERSECTCLIPRECT_set(U_RECTL{p.W(3), p.W(2), p.W(1), p.W(0)}));
            break;
        case mrExcludeClipRect:
            if (p.HasWords(4)) Emit(U_EMREXCLUDECLIPRECT_set(U_RECTL{p.W(3), p.W(2), p.W(1), p.W(0)}));
            break;
        case mrTextOut: TextOut(p); break;
        case mrExtTextOut: ExtTextOut(p); break;
        case mrPatBlt:
            // The raster operation is the double word at the start, then height, width, y and x
            // from word 2 up.
            if (p.HasWords(6)) FillBlock(p.U32At(0), p.W(5), p.W(4), p.W(3), p.W(2));
            break;
        case mrDibBitBlt:
            // Without a bitmap (9 words of parameters) it is a fill, like PatBlt.
            if (p.Bytes() == 18)
                FillBlock(p.U32At(0), p.W(8), p.W(7), p.W(6), p.W(5));
            else if (p.HasWords(8))
                StretchDib(p, p.U32At(0), p.W(7), p.W(6), p.W(5), p.W(4), p.W(3), p.W(2), p.W(5), p.W(4), 16,
                           U_DIB_RGB_COLORS);
            break;
        case mrDibStretchBlt:
            // Eleven words here is the same no-bitmap layout with a source width and height added.
            if (p.Bytes() == 22)
                FillBlock(p.U32At(0), p.W(10), p.W(9), p.W(8), p.W(7));
            else if (p.HasWords(10))
                StretchDib(p, p.U32At(0), p.W(9), p.W(8), p.W(7), p.W(6), p.W(5), p.W(4), p.W(3), p.W(2), 20,
                           U_DIB_RGB_COLORS);
            break;
        case mrStretchDib:
            // This is the only transfer whose colour usage (word 2) comes from the file. The DIB
            // starts at byte 22.
            if (p.HasWords(11))
                StretchDib(p, p.U32At(0), p.W(10), p.W(9), p.W(8), p.W(7), p.W(6), p.W(5), p.W(4), p.W(3), 22,
                           p.U(2));
            break;
        default: break;  // palettes, regions, escapes and the rest draw nothing here
        }
    }

    const ByteReader& FIn;
    // The translated records alone, without header, prelude or end record.
    std::vector<std::uint8_t> FBody;
    std::uint32_t FRecords = 0;
    // Index i here is WMF object i and EMF handle i + 1.
    std::vector<Slot> FSlots;
    // Initial selections are the stock objects that FillBlock and DeleteObject fall back to.
    std::uint32_t FPen = U_BLACK_PEN;
    std::uint32_t FBrush = U_WHITE_BRUSH;
    std::uint8_t FCharset = 0;
    // The height used for the advance estimate until a font is selected.
    std::int32_t FFontHeight = 12;
    int FOrgX = 0, FOrgY = 0;
    std::vector<std::pair<int, int>> FSaved;
    bool FHasWindowExt = false;
    // Inverted until the first Track call, which is what HasDrawn tests.
    int FMinX = INT_MAX, FMinY = INT_MAX, FMaxX = INT_MIN, FMaxY = INT_MIN;
};

// The fixed records must all be present, because the header's counts assume them. So an append
// failure here throws, while Emit only drops the record.
void Append(std::vector<std::uint8_t>& out, char* made)
{
    if (!AppendEmfRecord(out, made)) throw EOutOfMemory();
}

}  // namespace

WmfAsEmf WmfToEmf(TMetafileHeader& header, const std::vector<std::uint8_t>& wmf)
{
    const ByteReader in(wmf.data(), wmf.size());
    // For a placeable file the records start after both headers, and the window origin starts at
    // the bounding box's top left.
    const bool placeable = header.Kind == TMetafileKind::mkPlaceableWmf;
    Translator translator(in);
    if (placeable) translator.SetWindowOrigin(header.BoundingBox.Left, header.BoundingBox.Top);
    translator.Run((placeable ? PlaceableHeaderSize : 0) + WmfHeaderSize);

    // The window the picture is seen through: the placeable header's box, or for a plain
    // file the window its records set (they follow the prelude below and override it), or
    // failing that the box around everything it draws, one unit to the pixel.
    TRect window = header.BoundingBox;
    if (!placeable && !translator.HasWindowExt()) {
        // A plain file that sets no window and draws nothing gives an empty result.
        if (!translator.HasDrawn()) return {};
        // For example, drawing from (-10, 5) to (90, 55) gives a window at -10, 5, and the header
        // takes that window's width and height.
        window = Rect(translator.MinX(), translator.MinY(), translator.MaxX(), translator.MaxY());
        // The clamp only keeps the value one above the limit, so an oversized picture still fails
        // the range check below.
        header.Width = std::min(window.Width(), MaxMetafileExtent + 1);
        header.Height = std::min(window.Height(), MaxMetafileExtent + 1);
    } else if (!placeable) {
        // A plain file that sets its own extent is first seen through the header's size. Its own
        // SetWindowExt records come after the prelude and replace this.
        window = Rect(0, 0, header.Width, header.Height);
    }
    const int width = header.Width, height = header.Height;
    if (width <= 0 || height <= 0 || width > MaxMetafileExtent || height > MaxMetafileExtent) return {};

    // A reference device of 96 dpi (960 pixels to 254 mm), so device units are the picture's pixels.
    std::vector<std::uint8_t> emf;
    // Device bounds in pixels, inclusive, so the right edge is width - 1.
    const U_RECTL bounds{0, 0, width - 1, height - 1};
    // The frame is in 0.01 mm. For example, a width of 96 pixels gives 2540, one inch at 96 dpi.
    const U_RECTL frame{0, 0, static_cast<int32_t>(std::int64_t{width} * 2540 / 96),
                        static_cast<int32_t>(std::int64_t{height} * 2540 / 96)};
    // The reference device is 960 pixels by 254 mm each way, which is 96 dpi. Header fields that
    // depend on the finished file are patched below.
    Append(emf, U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, U_SIZEL{960, 960}, U_SIZEL{254, 254}, 0));
    // Anisotropic mapping stretches the window onto a viewport of exactly width by height pixels.
    Append(emf, U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC));
    Append(emf, U_EMRSETWINDOWORGEX_set(U_POINTL{window.Left, window.Top}));
    // A zero extent is replaced by 1.
    Append(emf, U_EMRSETWINDOWEXTEX_set(U_SIZEL{window.Width() ? window.Width() : 1, window.Height() ? window.Height() : 1}));
    Append(emf, U_EMRSETVIEWPORTORGEX_set(U_POINTL{0, 0}));
    Append(emf, U_EMRSETVIEWPORTEXTEX_set(U_SIZEL{width, height}));
    // The header plus the five mapping records. It is used only in the record count.
    const std::size_t prelude = 6;
    emf.insert(emf.end(), translator.Body().begin(), translator.Body().end());
    // The end record: no palette entries, their offset, and the record's own size.
    const std::size_t eof = emf.size();
    emf.resize(eof + 20);
    bytes::PutU32(emf.data() + eof, 14);
    bytes::PutU32(emf.data() + eof + 4, 20);
    bytes::PutU32(emf.data() + eof + 8, 0);
    bytes::PutU32(emf.data() + eof + 12, 16);
    bytes::PutU32(emf.data() + eof + 16, 20);

    // The header's total byte count at offset 48, its record count at 52, and its 16-bit handle
    // count at 56.
    bytes::PutU32(emf.data() + 48, static_cast<std::uint32_t>(emf.size()));
    // For example, 40 translated records give 6 + 40 + 1 = 47, the last one being the end record.
    bytes::PutU32(emf.data() + 52, static_cast<std::uint32_t>(prelude + translator.Records() + 1));
    bytes::PutU16(emf.data() + 56, static_cast<std::uint16_t>(translator.Handles()));

    WmfAsEmf result;
    result.Emf = std::move(emf);
    // The view box is the picture size in pixels, matching the viewport extent written above.
    result.ViewBox.ViewWidth = width;
    result.ViewBox.ViewHeight = height;
    return result;
}
