/*
 * Reads Windows metafiles, checks their structure, turns them into SVG once at load time and draws
 * that SVG through a renderer the host installs. ParseMetafileHeader tells WMF, placeable WMF and
 * EMF apart, walks every record to the end record and derives a 96 dpi size, throwing
 * EInvalidGraphic on damage. LoadFromStream parses and converts before it replaces the graphic's
 * data. Draw takes the renderer under a lock, asks for only the visible part of the stretched
 * picture and blends the premultiplied result onto the canvas surface.
 */
#include "metafile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "metafile_bytes.h"
#include "metafile_svg.h"
#include "platform/system/sysutils.h"

namespace {

// A placeable WMF starts with this key and a 22-byte header, which comes before the 18-byte
// standard header.
constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::size_t PlaceableHeaderSize = 22;
constexpr std::size_t WmfHeaderSize = 18;
constexpr std::uint16_t WmfEof = 0x0000;
constexpr std::uint16_t WmfSetMapMode = 0x0103;
constexpr std::uint16_t WmfSetWindowExt = 0x020C;

// The EMF header record comes first, is at least 88 bytes, and carries its signature at byte 40.
constexpr std::uint32_t EmrHeader = 1;
constexpr std::uint32_t EmrComment = 70;
constexpr std::uint32_t EmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t EmfHeaderMinSize = 88;
constexpr std::uint32_t EmfPlusCommentId = 0x2B464D45;  // "EMF+"

// Format errors get a common prefix; truncation is thrown directly as "Metafile is truncated".
[[noreturn]] void Invalid(const std::string& reason) { throw EInvalidGraphic("Invalid metafile: " + reason); }

// A length of units with unitsPerInch to the inch, in pixels at 96 dpi, rounded.
int ToPixels(std::int64_t length, std::int64_t unitsPerInch)
{
    // Takes the absolute length so mirrored boxes still give a positive size, rounds half up and
    // clamps to int. Example: 1440 twips at 1440 per inch gives (138240 + 720) / 1440 = 96.
    // unitsPerInch must be above 0.
    const std::int64_t px = (std::abs(length) * 96 + unitsPerInch / 2) / unitsPerInch;
    return static_cast<int>(std::min<std::int64_t>(px, std::numeric_limits<int>::max()));
}

void CheckExtent(int width, int height)
{
    // Called by ParseMetafileHeader and again in LoadFromStream after conversion.
    if (width > MaxMetafileExtent || height > MaxMetafileExtent)
        throw EInvalidGraphic(Format("Metafile is too large (%d x %d pixels)", width, height));
}

// Walks the WMF records that follow the standard header at `start`. Answers the map mode and
// window extent the picture sets first, which give a plain WMF its size.
struct WmfScan {
    int MapMode = 0;
    bool HasWindowExt = false;
    int ExtX = 0, ExtY = 0;
};

WmfScan WalkWmfRecords(const ByteReader& in, std::size_t start, std::size_t size)
{
    WmfScan scan;
    std::size_t pos = start;
    for (;;) {
        if (!in.Has(pos, 6)) throw EInvalidGraphic("Metafile is truncated");
        // The size is stored in 16-bit words. Widening to 64 bits before doubling keeps a huge
        // count from wrapping. Has(pos, 6) guarantees pos <= size, so size - pos cannot underflow.
        const std::uint64_t bytes = std::uint64_t{in.U32(pos)} * 2;
        const std::uint16_t function = in.U16(pos + 4);
        // A record shorter than its own 6-byte size and function fields would not advance pos, and
        // the loop would never end.
        if (bytes < 6) Invalid(Format("record of %llu bytes at offset %zu", static_cast<unsigned long long>(bytes), pos));
        if (bytes > size - pos) throw EInvalidGraphic("Metafile is truncated");
        // The walk ends only here; running past the data throws, so every accepted WMF has an end
        // record.
        if (function == WmfEof) return scan;
        // Once a nonzero map mode or a window extent is stored, later records of that kind are
        // ignored.
        if (function == WmfSetMapMode && bytes >= 8 && scan.MapMode == 0) scan.MapMode = in.U16(pos + 6);
        if (function == WmfSetWindowExt && bytes >= 10 && !scan.HasWindowExt) {
            // The parameters come in reverse order: y, then x.
            scan.ExtY = std::abs(static_cast<int>(in.I16(pos + 6)));
            scan.ExtX = std::abs(static_cast<int>(in.I16(pos + 8)));
            scan.HasWindowExt = true;
        }
        pos += static_cast<std::size_t>(bytes);
    }
}

void CheckWmfStandardHeader(const ByteReader& in, std::size_t at)
{
    if (!in.Has(at, WmfHeaderSize)) throw EInvalidGraphic("Metafile is truncated");
    const std::uint16_t type = in.U16(at);
    const std::uint16_t headerWords = in.U16(at + 2);
    // Nine words is the 18-byte standard header size.
    if ((type != 1 && type != 2) || headerWords != 9) Invalid("the WMF header is damaged");
}

// Pixels at 96 dpi for a plain WMF's window extent in the given map mode. Map modes with
// no fixed unit (text, isotropic, anisotropic) count one logical unit as one pixel.
void PlainWmfSize(const WmfScan& scan, TMetafileHeader& header)
{
    if (!scan.HasWindowExt) return;
    std::int64_t unitsPerInch = 96;
    // Example: an extent of 2540 in mode 3 gives (243840 + 1270) / 2540 = 96 pixels.
    switch (scan.MapMode) {
    case 2: unitsPerInch = 254; break;   // 0.1 mm
    case 3: unitsPerInch = 2540; break;  // 0.01 mm
    case 4: unitsPerInch = 100; break;   // 0.01 inch
    case 5: unitsPerInch = 1000; break;  // 0.001 inch
    case 6: unitsPerInch = 1440; break;  // twips
    default: break;
    }
    header.Width = ToPixels(scan.ExtX, unitsPerInch);
    header.Height = ToPixels(scan.ExtY, unitsPerInch);
}

TMetafileHeader ParseWmf(const ByteReader& in, std::size_t size)
{
    TMetafileHeader header;
    std::size_t standard = 0;
    // The placeable case takes its size from the bounding box and units per inch, and its standard
    // header starts at byte 22. Otherwise the standard header starts at 0.
    if (in.Has(0, 4) && in.U32(0) == PlaceableKey) {
        if (!in.Has(0, PlaceableHeaderSize)) throw EInvalidGraphic("Metafile is truncated");
        header.Kind = TMetafileKind::mkPlaceableWmf;
        header.BoundingBox = Rect(in.I16(6), in.I16(8), in.I16(10), in.I16(12));
        header.UnitsPerInch = in.U16(14);
        // A zero here would divide by zero in ToPixels.
        if (header.UnitsPerInch == 0) Invalid("the placeable header gives 0 units per inch");
        // The placeable header's checksum is often wrong in files that display fine, so it is not checked.
        header.Width = ToPixels(header.BoundingBox.Right - header.BoundingBox.Left, header.UnitsPerInch);
        header.Height = ToPixels(header.BoundingBox.Bottom - header.BoundingBox.Top, header.UnitsPerInch);
        standard = PlaceableHeaderSize;
    } else {
        header.Kind = TMetafileKind::mkWmf;
    }
    CheckWmfStandardHeader(in, standard);
    // Both kinds are walked so that damaged records are rejected, but only a plain WMF takes its
    // size from the scan.
    const WmfScan scan = WalkWmfRecords(in, standard + WmfHeaderSize, size);
    if (header.Kind == TMetafileKind::mkWmf) PlainWmfSize(scan, header);
    return header;
}

TMetafileHeader ParseEmf(const ByteReader& in, std::size_t size)
{
    TMetafileHeader header;
    header.Kind = TMetafileKind::mkEmf;
    const std::uint32_t headerSize = in.U32(4);
    // The header record's own size is checked before its fields: at least 88 bytes, 4-aligned and
    // inside the data.
    if (headerSize < EmfHeaderMinSize || headerSize % 4 != 0) Invalid("the EMF header is damaged");
    if (headerSize > size) throw EInvalidGraphic("Metafile is truncated");
    if (in.U32(40) != EmfSignature) Invalid("the EMF signature is missing");

    const TRect bounds = Rect(in.I32(8), in.I32(12), in.I32(16), in.I32(20));
    header.Frame = Rect(in.I32(24), in.I32(28), in.I32(32), in.I32(36));
    const std::int64_t frameW = std::int64_t{header.Frame.Right} - header.Frame.Left;
    const std::int64_t frameH = std::int64_t{header.Frame.Bottom} - header.Frame.Top;
    // The frame is in 0.01 mm, with 2540 to the inch. A 21000-wide frame gives (2016000 + 1270) /
    // 2540 = 794 pixels.
    if (frameW > 0 && frameH > 0) {
        header.Width = ToPixels(frameW, 2540);
        header.Height = ToPixels(frameH, 2540);
    } else {
        // No usable frame: fall back to the bounds, which are inclusive device pixels.
        const std::int64_t w = std::int64_t{bounds.Right} - bounds.Left + 1;
        const std::int64_t h = std::int64_t{bounds.Bottom} - bounds.Top + 1;
        // Inverted bounds, or bounds one pixel wide, leave the size at 0 x 0.
        if (w > 1 && h > 1) {
            header.Width = static_cast<int>(std::min<std::int64_t>(w, std::numeric_limits<int>::max()));
            header.Height = static_cast<int>(std::min<std::int64_t>(h, std::numeric_limits<int>::max()));
        }
    }

    // The walk starts at 0, so the header is the first record and must appear only there. Every
    // record is at least 8 bytes and 4-aligned, and the walk stops only at EmrEof.
    std::size_t pos = 0;
    for (;;) {
        if (!in.Has(pos, 8)) throw EInvalidGraphic("Metafile is truncated");
        const std::uint32_t type = in.U32(pos);
        const std::uint32_t bytes = in.U32(pos + 4);
        if (bytes < 8 || bytes % 4 != 0) Invalid(Format("record of %u bytes at offset %zu", bytes, pos));
        if (bytes > size - pos) throw EInvalidGraphic("Metafile is truncated");
        if (pos == 0 && type != EmrHeader) Invalid("the EMF header is damaged");
        if (pos != 0 && type == EmrHeader) Invalid(Format("a second header at offset %zu", pos));
        if (type == EmrEof) break;
        // EMF+ records travel in comments: size, then the data size, then the "EMF+" tag.
        if (type == EmrComment && bytes >= 16 && in.U32(pos + 12) == EmfPlusCommentId) header.HasEmfPlus = true;
        pos += bytes;
    }
    return header;
}

// The renderer lives in a function-local static that is read or replaced only while holding this
// lock.
std::mutex rendererLock;
std::shared_ptr<MetafileRenderer>& InstalledRenderer()
{
    static std::shared_ptr<MetafileRenderer> renderer;
    return renderer;
}

// Intersection of a and b, computed without overflow.
TRect Intersect(const TRect& a, const TRect& b)
{
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
    return r.IsEmpty() ? TRect{} : r;
}

std::uint8_t Over(std::uint8_t src, std::uint8_t dst, std::uint8_t alpha)
{
    // src is premultiplied, so only dst is scaled by the uncovered share, rounded. Example: src
    // 100, dst 200, alpha 128 gives 100 + 25527 / 255 = 200.
    return static_cast<std::uint8_t>(src + (dst * (255 - alpha) + 127) / 255);
}

// Composites premultiplied BGRA pixels onto the surface at area's place.
void Composite(TCanvas& canvas, const TRect& area, const std::vector<std::uint8_t>& pixels)
{
    TBitmap& surface = canvas.Surface();
    const int bpp = surface.BitsPerPixel();
    // area must lie inside the surface; Draw passes the clipped rectangle.
    const std::size_t stride = static_cast<std::size_t>(area.Width()) * 4;
    for (int y = 0; y < area.Height(); ++y) {
        const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(y) * stride;
        if (bpp == 32 || bpp == 24) {
            const int step = bpp / 8;
            std::uint8_t* dst = surface.ScanLine(area.Top + y) + static_cast<std::size_t>(area.Left) * step;
            for (int x = 0; x < area.Width(); ++x, src += 4, dst += step) {
                const std::uint8_t a = src[3];
                if (a == 0) continue;
                // BGR bytes blend directly. On a 32-bit target the fourth byte blends with the
                // source alpha.
                for (int c = 0; c < step; ++c) dst[c] = Over(src[c < 3 ? c : 3], dst[c], a);
            }
        } else {
            // Palette and 16-bit surfaces: go through the canvas, which maps colours.
            for (int x = 0; x < area.Width(); ++x, src += 4) {
                const std::uint8_t a = src[3];
                if (a == 0) continue;
                const TColor old = canvas.Pixel(area.Left + x, area.Top + y);
                canvas.SetPixel(area.Left + x, area.Top + y,
                                RGBColor(Over(src[2], GetRValue(old), a), Over(src[1], GetGValue(old), a),
                                         Over(src[0], GetBValue(old), a)));
            }
        }
    }
}

}  // namespace

TMetafileHeader ParseMetafileHeader(const std::uint8_t* data, std::size_t size)
{
    const ByteReader in(data, size);
    TMetafileHeader header;
    // The placeable key is checked first, then an EMF header record with its signature, and last a
    // plain WMF whose first words are type 1 or 2 and header size 9.
    if (in.Has(0, 4) && in.U32(0) == PlaceableKey)
        header = ParseWmf(in, size);
    else if (in.Has(0, 44) && in.U32(0) == EmrHeader && in.U32(40) == EmfSignature)
        header = ParseEmf(in, size);
    else if (in.Has(0, 4) && (in.U16(0) == 1 || in.U16(0) == 2) && in.U16(2) == 9)
        header = ParseWmf(in, size);
    else
        throw EInvalidGraphic("Not a Windows metafile");
    CheckExtent(header.Width, header.Height);
    return header;
}

std::shared_ptr<MetafileRenderer> SetMetafileRenderer(std::shared_ptr<MetafileRenderer> renderer)
{
    std::lock_guard guard(rendererLock);
    // The swap hands the previous renderer back through the parameter.
    std::swap(InstalledRenderer(), renderer);
    return renderer;
}

std::shared_ptr<MetafileRenderer> GetMetafileRenderer()
{
    std::lock_guard guard(rendererLock);
    // Returns a copy, so a caller keeps the renderer alive even if another thread replaces it.
    return InstalledRenderer();
}

void RegisterMetafileFileFormats()
{
    // Both extensions map to one class, which tells the formats apart from the bytes themselves.
    TPicture::RegisterPlatformFileFormat("wmf", "Metafiles", GraphicClassOf<TMetafile>("TMetafile"));
    TPicture::RegisterPlatformFileFormat("emf", "Enhanced Metafiles", GraphicClassOf<TMetafile>("TMetafile"));
}

// Bytes holds the file as read, for SaveToStream. Header and Svg are derived from it once, at
// load.
struct TMetafile::Data {
    std::vector<std::uint8_t> Bytes;
    TMetafileHeader Header;
    SvgPicture Svg;
};

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::Draw(TCanvas& canvas, const TRect& rect)
{
    if (!FData || FData->Svg.Document.empty() || rect.IsEmpty()) return;
    const std::int64_t width = std::int64_t{rect.Right} - rect.Left;
    const std::int64_t height = std::int64_t{rect.Bottom} - rect.Top;
    // Width and height are computed in 64 bits because the corners may lie far apart. A span past
    // int range draws nothing.
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max()) return;
    const std::shared_ptr<MetafileRenderer> renderer = GetMetafileRenderer();
    if (!renderer) return;

    TBitmap& surface = canvas.Surface();
    const TRect visible = Intersect(rect, Rect(0, 0, surface.Width(), surface.Height()));
    if (visible.IsEmpty()) return;
    // Only the part that lands on the surface is rendered, however large the destination.
    const TRect area = Rect(visible.Left - rect.Left, visible.Top - rect.Top, visible.Right - rect.Left,
                            visible.Bottom - rect.Top);
    // area is in rect's own coordinates. Example: rect -50,0,150,100 on a 100 x 80 surface gives
    // visible 0,0,100,80 and area 50,0,150,80, so the picture renders at 200 x 100 and 32000 bytes
    // are expected.
    const std::uint64_t bytes = BudgetedSize({static_cast<std::uint64_t>(area.Width()),
                                              static_cast<std::uint64_t>(area.Height()), 4});
    const std::vector<std::uint8_t> pixels =
        renderer->Render(FData->Svg, static_cast<int>(width), static_cast<int>(height), area);
    // Any other size, including the empty vector a renderer returns on failure, leaves the canvas
    // as it was.
    if (pixels.size() != bytes) return;
    Composite(canvas, visible, pixels);
}

bool TMetafile::GetEmpty() { return !FData; }
int TMetafile::GetWidth() { return FWidth; }
int TMetafile::GetHeight() { return FHeight; }

void TMetafile::SetWidth(int value) { SetExtent(FWidth, value, "width"); }
void TMetafile::SetHeight(int value) { SetExtent(FHeight, value, "height"); }

void TMetafile::SetExtent(int& extent, int value, const char* what)
{
    // A value equal to the current one sends no change notification.
    if (value < 0 || value > MaxMetafileExtent)
        throw EInvalidGraphicOperation(Format("Invalid metafile %s %d", what, value));
    if (value == extent) return;
    extent = value;
    Changed(this);
}

void TMetafile::LoadFromStream(TStream& stream)
{
    const std::int64_t available = stream.Size() - stream.Position();
    if (available <= 0) throw EInvalidGraphic("Not a Windows metafile (the file is empty)");
    // The budget is checked before the buffer is allocated.
    CheckMemoryBudget(static_cast<std::uint64_t>(available));

    // Everything is built in a new Data first. If reading, parsing or converting throws, the
    // graphic keeps its previous data and size.
    auto data = std::make_shared<Data>();
    data->Bytes.resize(static_cast<std::size_t>(available));
    stream.ReadBuffer(data->Bytes.data(), available);
    data->Header = ParseMetafileHeader(data->Bytes.data(), data->Bytes.size());
    data->Svg = MetafileToSvg(data->Header, data->Bytes);
    // MetafileToSvg takes the header by non-const reference, so the extent is checked again
    // afterwards.
    CheckExtent(data->Header.Width, data->Header.Height);

    FData = std::move(data);
    FWidth = FData->Header.Width;
    FHeight = FData->Header.Height;
    Changed(this);
}

void TMetafile::SaveToStream(TStream& stream)
{
    if (FData && !FData->Bytes.empty())
        stream.WriteBuffer(FData->Bytes.data(), static_cast<std::int64_t>(FData->Bytes.size()));
}

void TMetafile::Assign(TObject* source)
{
    if (auto* other = dynamic_cast<TMetafile*>(source)) {
        // Self-assignment returns without a change notification. Sources that are not metafiles go
        // to the base class.
        if (other == this) return;
        FData = other->FData;
        FWidth = other->FWidth;
        FHeight = other->FHeight;
        Changed(this);
        return;
    }
    TGraphic::Assign(source);
}

TMetafileKind TMetafile::Kind() const { return FData ? FData->Header.Kind : TMetafileKind::mkNone; }
bool TMetafile::EmfPlus() const { return FData && FData->Header.HasEmfPlus; }

const SvgPicture& TMetafile::Svg() const
{
    // The static empty picture lets the method return a reference even before any load.
    static const SvgPicture none;
    return FData ? FData->Svg : none;
}
