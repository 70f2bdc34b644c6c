/*
 * Builds the metafile bytes the tests load. MakeEmf and MakeWmf write real files through libuemf
 * into one shared temporary folder and read them back. MakeEmfPlus wraps hand-serialised EMF+
 * records in a single EMF comment, and TinyWmf and TinyEmf assemble headers and records word by
 * word without the library. The libuemf builders follow one order: open a track and a handle
 * table, append the header, then drawing records, then the end record, finish, and read the file.
 * Every libuemf status goes through Check, so a failed call throws rather than returning
 * half-written bytes.
 */
#include "metafile_fixtures.h"

#include <uemf.h>
#include <uemf_utf.h>
#include <uwmf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "../../support/temp_dir.h"

namespace fixture {
namespace {

// One folder for the whole run, removed with everything in it when the run ends.
std::filesystem::path TempDir()
{
    // A function-local static is built on the first call, so every helper in the run writes into
    // the same folder.
    static const testsupport::TempDir folder;
    return folder.Path();
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Copies the whole file as raw bytes; the default-constructed iterator marks end of stream.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Check(int status, const char* what)
{
    // Any nonzero libuemf status throws with the call's name, which fails the test that asked for
    // the fixture.
    if (status != 0) throw std::runtime_error(std::string("libuemf failed: ") + what);
}

// Owns what libuemf allocates for an EMF being written.
struct EmfWriter {
    EMFTRACK* Track = nullptr;
    EMFHANDLES* Handles = nullptr;
    std::filesystem::path Path;

    // Opens the track on a file in the shared folder and creates the handle table that the
    // object-creating helpers in MakeEmf register their brushes, pens and fonts in.
    explicit EmfWriter(const std::string& name) : Path(TempDir() / name)
    {
        Check(emf_start(Path.c_str(), 1 << 14, 1 << 12, &Track), "emf_start");
        Check(emf_htable_create(128, 128, &Handles), "emf_htable_create");
    }
    ~EmfWriter()
    {
        if (Track) emf_free(&Track);
        if (Handles) emf_htable_free(&Handles);
    }
    void Append(char* record) { Check(emf_append(reinterpret_cast<U_ENHMETARECORD*>(record), Track, 1), "emf_append"); }
    // Adds the end record itself, so callers append only drawing records; the bytes are read from
    // disk only after emf_finish has written the file and the track is freed.
    std::vector<std::uint8_t> Finish()
    {
        Append(U_EMREOF_set(0, nullptr, Track));
        Check(emf_finish(Track, Handles), "emf_finish");
        emf_free(&Track);
        return ReadFile(Path);
    }
};

void AppendEmfHeader(EmfWriter& w)
{
    // 960 device pixels to 254 mm make the reference device 96 dpi, so logical units are pixels.
    const U_RECTL bounds{0, 0, Width - 1, Height - 1};
    // The frame is in 0.01 mm. 100 px at 96 dpi gives 100 * 2540 / 96 = 2645 (the .83 is dropped),
    // and 80 px gives 2116. The bounds are inclusive, hence Width - 1 and Height - 1.
    const U_RECTL frame{0, 0, Width * 2540 / 96, Height * 2540 / 96};
    w.Append(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, U_SIZEL{960, 960}, U_SIZEL{254, 254}, 0));
    // Text map mode keeps a logical unit equal to a device pixel. The transparent background mode
    // keeps text from painting a box behind its glyphs.
    w.Append(U_EMRSETMAPMODE_set(U_MM_TEXT));
    w.Append(U_EMRSETBKMODE_set(U_TRANSPARENT));
}

// Serialises little-endian values into a byte vector (EMF+ records are built by hand).
struct Bytes {
    std::vector<std::uint8_t> Data;
    void U16(std::uint16_t v)
    {
        // Low byte first, so 0x1234 is stored as 34 then 12.
        Data.push_back(static_cast<std::uint8_t>(v));
        Data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v)
    {
        // The low half goes first, which keeps the little-endian order at 32 bits.
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void F32(float f)
    {
        std::uint32_t v;
        // memcpy moves the float's bit pattern unchanged instead of converting its value to an
        // integer.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
};

}  // namespace

std::vector<std::uint8_t> MakeEmf()
{
    EmfWriter w("picture.emf");
    AppendEmfHeader(w);
    uint32_t brush = 0, pen = 0, font = 0;

    // A solid red brush with the stock null pen selected fills the rectangle without drawing an
    // outline around it.
    w.Append(createbrushindirect_set(&brush, w.Handles, logbrush_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)));
    w.Append(selectobject_set(brush, w.Handles));
    w.Append(selectobject_set(U_NULL_PEN, w.Handles));
    w.Append(U_EMRRECTANGLE_set(U_RECTL{RectLeft, RectTop, RectRight, RectBottom}));

    // The pen width is the point's x, LineWidth = 4 logical units, which is 4 pixels under the
    // text mapping.
    w.Append(createpen_set(&pen, w.Handles, logpen_set(U_PS_SOLID, U_POINT{LineWidth, 0}, U_RGB(0, 0, 255))));
    w.Append(selectobject_set(pen, w.Handles));
    w.Append(U_EMRMOVETOEX_set(U_POINTL{LineLeft, LineY}));
    w.Append(U_EMRLINETO_set(U_POINTL{LineRight, LineY}));

    uint16_t* face = U_Utf8ToUtf16le("DejaVu Sans", 0, nullptr);
    // A negative height asks for a character height of TextBottom - TextTop = 16 pixels rather
    // than a cell height.
    const U_LOGFONT logFont = logfont_set(-(TextBottom - TextTop), 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_ANSI_CHARSET,
                                          U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY,
                                          U_DEFAULT_PITCH, face);
    std::free(face);
    w.Append(extcreatefontindirectw_set(&font, w.Handles, reinterpret_cast<const char*>(&logFont), nullptr));
    w.Append(selectobject_set(font, w.Handles));
    w.Append(U_EMRSETTEXTCOLOR_set(U_RGB(0, 0, 0)));
    w.Append(U_EMRSETTEXTALIGN_set(U_TA_TOP | U_TA_LEFT));
    size_t chars = 0;
    // chars receives the converted length and becomes the string's count in the text record.
    uint16_t* text = U_Utf8ToUtf16le("HH", 0, &chars);
    // Fixed advances of 12 per glyph make the run 24 pixels wide. Starting at TextLeft = 64, it
    // ends at 88, inside a text box that reaches 98.
    uint32_t advances[] = {12, 12};
    char* emrText = emrtext_set(U_POINTL{TextLeft, TextTop}, static_cast<U_NUM_STR>(chars), 2, text, U_ETO_NONE,
                                U_RCL_DEF, advances);
    std::free(text);
    w.Append(U_EMREXTTEXTOUTW_set(U_RCL_DEF, U_GM_COMPATIBLE, 1.0f, 1.0f, reinterpret_cast<PU_EMRTEXT>(emrText)));
    std::free(emrText);
    return w.Finish();
}

std::vector<std::uint8_t> MakeEmfPlus()
{
    EmfWriter w("plus.emf");
    AppendEmfHeader(w);

    Bytes plus;
    plus.U32(0x2B464D45);  // "EMF+"
    // Header: EMF+ only, 96 dpi.
    plus.U16(0x4001);
    plus.U16(0);
    plus.U32(28);
    plus.U32(16);
    plus.U32(0xDBC01002);
    plus.U32(0);
    plus.U32(96);
    plus.U32(96);
    // FillRects with an inline colour (opaque green) and one float rectangle.
    plus.U16(0x400A);
    // The total size is 36: 12 for the head, 4 for the colour, 4 for the count and 16 for the
    // rectangle's four floats. The data size leaves out the 12-byte head.
    plus.U16(0x8000);
    plus.U32(12 + 8 + 16);
    plus.U32(8 + 16);
    plus.U32(0xFF00FF00);
    plus.U32(1);
    // The rectangle is given as left, top, width, height, so 20, 20, 40, 30 for the fixture's box.
    plus.F32(RectLeft);
    plus.F32(RectTop);
    plus.F32(RectRight - RectLeft);
    plus.F32(RectBottom - RectTop);
    // End of the EMF+ records.
    plus.U16(0x4002);
    plus.U16(0);
    plus.U32(12);
    plus.U32(0);
    // All the EMF+ bytes go into one comment record. The file has no EMF drawing records, so a
    // reader that skips EMF+ draws nothing.
    w.Append(U_EMRCOMMENT_set(static_cast<U_CBDATA>(plus.Data.size()), reinterpret_cast<const char*>(plus.Data.data())));
    return w.Finish();
}

std::vector<std::uint8_t> MakeWmf(WmfHeaderKind kind)
{
    // Each header kind gets its own file name, so building one kind never overwrites the other.
    const std::filesystem::path path = TempDir() / (kind == WmfHeaderKind::Placeable ? "placeable.wmf" : "plain.wmf");
    WMFTRACK* track = nullptr;
    WMFHANDLES* handles = nullptr;
    Check(wmf_start(path.c_str(), 1 << 14, 1 << 12, &track), "wmf_start");
    Check(wmf_htable_create(128, 128, &handles), "wmf_htable_create");
    // Holds references rather than copies, so it frees whatever track and handles hold when the
    // function leaves, including when Check throws.
    struct Cleanup {
        WMFTRACK*& t;
        WMFHANDLES*& h;
        ~Cleanup()
        {
            if (t) wmf_free(&t);
            if (h) wmf_htable_free(&h);
        }
    } cleanup{track, handles};
    auto append = [&](char* record) {
        Check(wmf_append(reinterpret_cast<U_METARECORD*>(record), track, 1), "wmf_append");
    };

    // The placeable header's size is in inches; at 96 units per inch a unit is a pixel.
    U_PAIRF size{Width / 96.0f, Height / 96.0f};
    Check(wmf_header_append(reinterpret_cast<U_METARECORD*>(
                                U_WMRHEADER_set(kind == WmfHeaderKind::Placeable ? &size : nullptr, 96)),
                            track, 1),
          "wmf_header_append");
    append(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
    append(U_WMRSETWINDOWORG_set(U_POINT16{0, 0}));
    // A window of Width x Height from origin 0 is what gives the plain file its size, since it has
    // no placeable box.
    append(U_WMRSETWINDOWEXT_set(U_POINT16{Width, Height}));
    append(U_WMRSETBKMODE_set(U_TRANSPARENT));

    uint32_t brush = 0, pen = 0, font = 0;
    append(wcreatebrushindirect_set(&brush, handles, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(255, 0, 0), 0)));
    append(wselectobject_set(brush, handles));
    // The rectangle is drawn with a null pen, so only the red fill appears.
    append(wcreatepenindirect_set(&pen, handles, U_PEN_set(U_PS_NULL, 1, U_RGB(0, 0, 0))));
    append(wselectobject_set(pen, handles));
    append(U_WMRRECTANGLE_set(U_RECT16{RectLeft, RectTop, RectRight, RectBottom}));

    uint32_t linePen = 0;
    // The line's pen is LineWidth units wide; a window equal to the picture's size keeps that 4
    // pixels when drawn at its own size.
    append(wcreatepenindirect_set(&linePen, handles, U_PEN_set(U_PS_SOLID, LineWidth, U_RGB(0, 0, 255))));
    append(wselectobject_set(linePen, handles));
    append(U_WMRMOVETO_set(U_POINT16{LineLeft, LineY}));
    append(U_WMRLINETO_set(U_POINT16{LineRight, LineY}));

    char face[] = "DejaVu Sans";
    U_FONT* logFont = U_FONT_set(-(TextBottom - TextTop), 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_ANSI_CHARSET,
                                 U_OUT_DEFAULT_PRECIS, U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH, face);
    // The font record is built from logFont before logFont is freed.
    append(wcreatefontindirect_set(&font, handles, logFont));
    std::free(logFont);
    append(wselectobject_set(font, handles));
    append(U_WMRSETTEXTCOLOR_set(U_RGB(0, 0, 0)));
    append(U_WMRSETTEXTALIGN_set(U_TA_TOP | U_TA_LEFT));
    char text[] = "HH";
    append(U_WMRTEXTOUT_set(U_POINT16{TextLeft, TextTop}, text));

    append(U_WMREOF_set());
    // The file is read only after wmf_finish; the track and handle table are freed when the
    // function returns.
    Check(wmf_finish(track), "wmf_finish");
    return ReadFile(path);
}

std::vector<std::uint8_t> TinyWmf(const PlaceableBox* placeable, const std::vector<std::vector<std::uint16_t>>& records)
{
    Bytes out;
    if (placeable) {
        // The placeable header is the key, a zero handle, the four box words, units per inch and a
        // zero reserved double word. Its checksum is the XOR of the ten 16-bit words before it,
        // the first 20 bytes.
        out.U32(0x9AC6CDD7);
        out.U16(0);
        for (std::int16_t v : {placeable->Left, placeable->Top, placeable->Right, placeable->Bottom})
            out.U16(static_cast<std::uint16_t>(v));
        out.U16(placeable->Inch);
        out.U32(0);
        std::uint16_t checksum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            checksum ^= static_cast<std::uint16_t>(out.Data[i] | (out.Data[i + 1] << 8));
        out.U16(checksum);
    }
    // The total is in 16-bit words: 9 for this header, 3 for the end record, and for each record
    // its own words plus 2 for its 32-bit size. With one record {0x0102, 1} that is 9 + 3 + 4 = 16
    // and the largest is 4; with no records the largest stays 3, the end record.
    std::uint32_t words = 9 + 3;
    std::uint32_t largest = 3;
    for (const auto& r : records) {
        words += static_cast<std::uint32_t>(r.size()) + 2;
        largest = std::max<std::uint32_t>(largest, static_cast<std::uint32_t>(r.size()) + 2);
    }
    // Type 1 is the in-memory kind, and 9 is this header's size in words.
    out.U16(1);  // in memory
    out.U16(9);
    out.U16(0x0300);
    out.U32(words);
    out.U16(0);
    out.U32(largest);
    out.U16(0);
    for (const auto& r : records) {
        // Each record's size counts its own two size words as well as the function and parameters.
        out.U32(static_cast<std::uint32_t>(r.size()) + 2);
        for (std::uint16_t w : r) out.U16(w);
    }
    // The end record is three words: a size of 3 and a zero function.
    out.U32(3);
    out.U16(0);
    return out.Data;
}

std::vector<std::uint8_t> TinyEmf(const std::int32_t frame[4], const std::int32_t bounds[4],
                                  const std::vector<std::uint8_t>& records)
{
    Bytes out;
    // The header's order puts bounds before frame, whatever the parameter order. Its 88 bytes are
    // type, size, bounds, frame, signature, version, total bytes, record count, handle count,
    // reserved, description count and offset, and palette entries. Then comes a device of 960 x
    // 960 pixels over 254 x 254 mm, which is 96 dpi.
    out.U32(1);
    out.U32(88);
    for (int i = 0; i < 4; ++i) out.U32(static_cast<std::uint32_t>(bounds[i]));
    for (int i = 0; i < 4; ++i) out.U32(static_cast<std::uint32_t>(frame[i]));
    out.U32(0x464D4520);
    out.U32(0x10000);
    // The total counts the 88-byte header, the raw records and the 20-byte end record.
    out.U32(static_cast<std::uint32_t>(88 + records.size() + 20));
    out.U32(2);
    out.U16(1);
    out.U16(0);
    out.U32(0);
    out.U32(0);
    out.U32(0);
    out.U32(960);
    out.U32(960);
    out.U32(254);
    out.U32(254);
    out.Data.insert(out.Data.end(), records.begin(), records.end());
    // The five words of the end record; its size, 20, appears twice.
    for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) out.U32(v);
    return out.Data;
}

std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::filesystem::path path = TempDir() / name;
    // Any earlier file of the same name is truncated. A failed open or write leaves the stream
    // bad, and the function throws with the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

}  // namespace fixture
