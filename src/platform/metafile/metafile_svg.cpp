#include "metafile_svg.h"

#include <emf2svg.h>
#include <uemf.h>
#include <uemf_safe.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/system/bytes.h"
#include "metafile_bytes.h"
#include "metafile_wmf.h"
#include "platform/system/sysutils.h"

namespace {

constexpr std::uint32_t EmrSetWindowExtEx = 9;
constexpr std::uint32_t EmrSetViewportExtEx = 11;
constexpr std::uint32_t EmrSetMapMode = 17;
constexpr std::uint32_t EmrScaleViewportExtEx = 31;
constexpr std::uint32_t EmrScaleWindowExtEx = 32;
constexpr std::uint32_t EmrSaveDC = 33;
constexpr std::uint32_t EmrRestoreDC = 34;
constexpr std::uint32_t EmrSetWorldTransform = 35;
constexpr std::uint32_t EmrModifyWorldTransform = 36;
constexpr std::uint32_t EmrCreatePen = 38;
constexpr std::uint32_t EmrExtCreatePen = 95;
constexpr std::uint32_t PenGeometric = 0x00010000;

// How many device pixels one logical unit spans, as far as line widths care.
struct Mapping {
    std::uint32_t Mode = 1;  // MM_TEXT
    double WindowX = 1, WindowY = 1, ViewportX = 1, ViewportY = 1;
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1;
};

struct Transform {
    double M11, M12, M21, M22;
};

// The converter takes pen widths as device pixels without applying the mapping mode or the
// world transform, while it maps every coordinate. So pens are rewritten with their widths
// already mapped, which is what the picture's own player would draw. Everything else passes
// through unchanged.
class PenWidthMapper {
public:
    explicit PenWidthMapper(const ByteReader& in) : FIn(in)
    {
        // Reference device size in pixels and millimetres give its resolution for the
        // metric and English map modes.
        const double px = in.I32(72), mm = in.I32(80);
        if (px > 0 && mm > 0) FPixelsPerMm = px / mm;
    }

    // Answers the record to hand on (a rewritten pen, or empty to keep the original).
    std::vector<std::uint8_t> Visit(std::size_t pos, std::uint32_t type, std::uint32_t size)
    {
        switch (type) {
        case EmrSetMapMode:
            if (size >= 12) FState.Mode = FIn.U32(pos + 8);
            break;
        case EmrSetWindowExtEx:
            if (size >= 16) Extent(pos, FState.WindowX, FState.WindowY);
            break;
        case EmrSetViewportExtEx:
            if (size >= 16) Extent(pos, FState.ViewportX, FState.ViewportY);
            break;
        case EmrScaleWindowExtEx:
            if (size >= 24) Scale(pos, FState.WindowX, FState.WindowY);
            break;
        case EmrScaleViewportExtEx:
            if (size >= 24) Scale(pos, FState.ViewportX, FState.ViewportY);
            break;
        case EmrSaveDC:
            if (FSaved.size() < MaxSavedStates) FSaved.push_back(FState);
            break;
        case EmrRestoreDC:
            if (size >= 12) Restore(FIn.I32(pos + 8));
            break;
        case EmrSetWorldTransform:
            if (size >= 32) SetWorld(ReadTransform(pos + 8));
            break;
        case EmrModifyWorldTransform:
            if (size >= 36) ModifyWorld(ReadTransform(pos + 8), FIn.U32(pos + 32));
            break;
        case EmrCreatePen:
            if (size >= 28) return RewriteCreatePen(pos);
            break;
        case EmrExtCreatePen:
            if (size >= 52) return RewriteExtCreatePen(pos, size);
            break;
        default: break;
        }
        return {};
    }

private:
    static constexpr std::size_t MaxSavedStates = 4096;

    void Extent(std::size_t pos, double& x, double& y) const
    {
        const std::int32_t cx = FIn.I32(pos + 8), cy = FIn.I32(pos + 12);
        if (cx != 0) x = cx;
        if (cy != 0) y = cy;
    }
    void Scale(std::size_t pos, double& x, double& y) const
    {
        const std::int32_t xNum = FIn.I32(pos + 8), xDenom = FIn.I32(pos + 12);
        const std::int32_t yNum = FIn.I32(pos + 16), yDenom = FIn.I32(pos + 20);
        if (xNum != 0 && xDenom != 0) x = x * xNum / xDenom;
        if (yNum != 0 && yDenom != 0) y = y * yNum / yDenom;
    }
    void Restore(std::int32_t which)
    {
        // Negative: relative to the newest saved state; positive: the n-th saved state.
        std::size_t keep;
        if (which < 0) {
            const std::size_t back = static_cast<std::size_t>(-static_cast<std::int64_t>(which));
            if (back > FSaved.size()) return;
            keep = FSaved.size() - back;
        } else {
            if (which == 0 || static_cast<std::size_t>(which) > FSaved.size()) return;
            keep = static_cast<std::size_t>(which) - 1;
        }
        FState = FSaved[keep];
        FSaved.resize(keep);
    }
    Transform ReadTransform(std::size_t at) const
    {
        return {FIn.F32(at), FIn.F32(at + 4), FIn.F32(at + 8), FIn.F32(at + 12)};
    }
    void SetWorld(const Transform& t)
    {
        FState.M11 = t.M11;
        FState.M12 = t.M12;
        FState.M21 = t.M21;
        FState.M22 = t.M22;
    }
    void ModifyWorld(const Transform& t, std::uint32_t mode)
    {
        const Transform w{FState.M11, FState.M12, FState.M21, FState.M22};
        switch (mode) {
        case 1: SetWorld({1, 0, 0, 1}); break;  // identity
        case 2:                                 // left multiply: t * w
            SetWorld({t.M11 * w.M11 + t.M12 * w.M21, t.M11 * w.M12 + t.M12 * w.M22, t.M21 * w.M11 + t.M22 * w.M21,
                      t.M21 * w.M12 + t.M22 * w.M22});
            break;
        case 3:  // right multiply: w * t
            SetWorld({w.M11 * t.M11 + w.M12 * t.M21, w.M11 * t.M12 + w.M12 * t.M22, w.M21 * t.M11 + w.M22 * t.M21,
                      w.M21 * t.M12 + w.M22 * t.M22});
            break;
        case 4: SetWorld(t); break;
        default: break;
        }
    }

    // Device pixels per logical unit for line widths.
    double WidthScale() const
    {
        double mapping = 1;
        switch (FState.Mode) {
        case 2: mapping = FPixelsPerMm * 0.1; break;           // 0.1 mm
        case 3: mapping = FPixelsPerMm * 0.01; break;          // 0.01 mm
        case 4: mapping = FPixelsPerMm * 0.254; break;         // 0.01 inch
        case 5: mapping = FPixelsPerMm * 0.0254; break;        // 0.001 inch
        case 6: mapping = FPixelsPerMm * 25.4 / 1440; break;   // twips
        case 7:                                                // isotropic
        case 8:                                                // anisotropic
            mapping = std::sqrt(std::abs(FState.ViewportX / FState.WindowX * FState.ViewportY / FState.WindowY));
            break;
        default: break;
        }
        const double world = std::sqrt(std::abs(FState.M11 * FState.M22 - FState.M12 * FState.M21));
        const double scale = mapping * world;
        return std::isfinite(scale) ? scale : 1;
    }

    std::uint32_t MapWidth(double logical) const
    {
        const double px = std::round(logical * WidthScale());
        if (!(px >= 1)) return 1;
        return px > 1e6 ? 1000000u : static_cast<std::uint32_t>(px);
    }

    std::vector<std::uint8_t> RewriteCreatePen(std::size_t pos) const
    {
        const std::uint32_t handle = FIn.U32(pos + 8);
        const std::uint32_t style = FIn.U32(pos + 12);
        const std::int32_t width = FIn.I32(pos + 16);
        const std::uint32_t color = FIn.U32(pos + 24);
        U_COLORREF colorRef;
        std::memcpy(&colorRef, &color, sizeof colorRef);
        // Width 0 is the one-pixel cosmetic pen; any other width is in logical units.
        const std::uint32_t extStyle = width == 0 ? (style & 0xFF) : ((style & 0xFF) | PenGeometric);
        const std::uint32_t extWidth = width == 0 ? 1 : MapWidth(std::abs(static_cast<double>(width)));
        std::unique_ptr<U_EXTLOGPEN, decltype(&std::free)> pen(
            extlogpen_set(extStyle, extWidth, U_BS_SOLID, colorRef, 0, 0, nullptr), &std::free);
        if (!pen) return {};
        std::vector<std::uint8_t> record;
        AppendEmfRecord(record, U_EMREXTCREATEPEN_set(handle, nullptr, 0, nullptr, pen.get()));
        return record;
    }

    std::vector<std::uint8_t> RewriteExtCreatePen(std::size_t pos, std::uint32_t size) const
    {
        const std::uint32_t style = FIn.U32(pos + 28);
        if (!(style & PenGeometric)) return {};
        std::vector<std::uint8_t> copy(FIn.Data() + pos, FIn.Data() + pos + size);
        const std::uint32_t width = MapWidth(FIn.U32(pos + 32));
        bytes::PutU32(copy.data() + 32, width);
        return copy;
    }

    const ByteReader& FIn;
    double FPixelsPerMm = 96 / 25.4;
    Mapping FState;
    std::vector<Mapping> FSaved;
};

// The picture frame (0.01 mm, in the header) in the converter's user space, which is the
// reference device's pixels less the bounds' top-left corner.
SvgPicture FrameViewBox(const ByteReader& in)
{
    SvgPicture view;
    const double boundsLeft = in.I32(8), boundsTop = in.I32(12);
    const double frameLeft = in.I32(24), frameTop = in.I32(28), frameRight = in.I32(32), frameBottom = in.I32(36);
    const double devX = in.I32(72), devY = in.I32(76), mmX = in.I32(80), mmY = in.I32(84);
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0 || frameRight <= frameLeft || frameBottom <= frameTop) {
        // No usable frame: the bounds, which are inclusive.
        view.ViewWidth = static_cast<double>(in.I32(16)) - boundsLeft + 1;
        view.ViewHeight = static_cast<double>(in.I32(20)) - boundsTop + 1;
        if (view.ViewWidth <= 0 || view.ViewHeight <= 0) view.ViewWidth = view.ViewHeight = 0;
        return view;
    }
    const double perHmmX = devX / (mmX * 100), perHmmY = devY / (mmY * 100);
    view.ViewX = frameLeft * perHmmX - boundsLeft;
    view.ViewY = frameTop * perHmmY - boundsTop;
    view.ViewWidth = (frameRight - frameLeft) * perHmmX;
    view.ViewHeight = (frameBottom - frameTop) * perHmmY;
    return view;
}

// The converter reads the header's description and pixel format wherever their offsets
// point, and reads a description of no stated length up to a terminator that may not be
// there. Neither affects the drawing, so the header handed over names neither.
void DropHeaderExtras(std::vector<std::uint8_t>& emf)
{
    constexpr std::size_t descriptionCount = 60, descriptionOffset = 64;
    constexpr std::size_t pixelFormatSize = 88, pixelFormatOffset = 92;
    const std::uint32_t headerSize = ByteReader(emf.data(), emf.size()).U32(4);
    bytes::PutU32(emf.data() + descriptionCount, 0);
    bytes::PutU32(emf.data() + descriptionOffset, 0);
    if (headerSize >= pixelFormatOffset + 4) {
        bytes::PutU32(emf.data() + pixelFormatSize, 0);
        bytes::PutU32(emf.data() + pixelFormatOffset, 0);
    }
}

}  // namespace

SvgPicture EmfToSvg(const std::vector<std::uint8_t>& emf, const SvgPicture& viewBox)
{
    const ByteReader in(emf.data(), emf.size());
    PenWidthMapper pens(in);
    std::vector<std::uint8_t> prepared;
    prepared.reserve(emf.size());
    // The converter trusts every count and offset inside a record; libuemf's own check of
    // each record against its size comes first, so a damaged record stops here.
    std::vector<std::uint8_t> aligned;
    for (std::size_t pos = 0;;) {
        const std::uint32_t type = in.U32(pos);
        const std::uint32_t size = in.U32(pos + 4);
        aligned.assign(emf.begin() + static_cast<std::ptrdiff_t>(pos),
                       emf.begin() + static_cast<std::ptrdiff_t>(pos + size));
        if (!U_emf_record_safe(reinterpret_cast<const char*>(aligned.data())))
            throw EInvalidGraphic(Format("Invalid metafile: the record at offset %zu is damaged", pos));
        const std::vector<std::uint8_t> replaced = pens.Visit(pos, type, size);
        const std::vector<std::uint8_t>& out = replaced.empty() ? aligned : replaced;
        prepared.insert(prepared.end(), out.begin(), out.end());
        if (type == EmrEof) break;
        pos += size;
    }
    DropHeaderExtras(prepared);
    // The header's byte count must follow the rewritten pens.
    if (prepared.size() > 0xFFFFFFFFu) throw EInvalidGraphic("Invalid metafile: too large");
    const std::uint32_t total = static_cast<std::uint32_t>(prepared.size());
    bytes::PutU32(prepared.data() + 48, total);

    char nameSpace[] = "";
    generatorOptions options{};
    options.nameSpace = nameSpace;
    options.verbose = false;
    // This converter draws no EMF+ record; with EMF+ handling on it would skip the EMF
    // records that dual files carry for players like it.
    options.emfplus = false;
    options.svgDelimiter = true;
    char* out = nullptr;
    std::size_t outLength = 0;
    const int ok = emf2svg(reinterpret_cast<char*>(prepared.data()), prepared.size(), &out, &outLength, &options);
    std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
    if (!ok || !out) throw EInvalidGraphic("Invalid metafile: the EMF converter rejected it");

    SvgPicture picture = viewBox.ViewWidth > 0 ? viewBox : FrameViewBox(in);
    picture.Document.assign(out, outLength);
    return picture;
}

SvgPicture MetafileToSvg(TMetafileHeader& header, const std::vector<std::uint8_t>& bytes)
{
    if (header.Kind == TMetafileKind::mkEmf) return EmfToSvg(bytes, SvgPicture{});
    WmfAsEmf converted = WmfToEmf(header, bytes);
    if (converted.Emf.empty()) return {};
    return EmfToSvg(converted.Emf, converted.ViewBox);
}
