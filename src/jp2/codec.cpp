/*
 * Implements the codec layer: names for colour families and component types, sample blocks from
 * OpenJPEG's allocator sized against the memory budget, a CodecImage whose area grows as
 * components are added, and a process-wide format table. DecodeImage, DecodeImageInto and
 * EncodeImage check the stream's mode, pick a format by id or by detection, and hand off to that
 * format's function pointers. The table is empty until InitCodecFormats or AddCodecFormat fills
 * it, so lookups before that find nothing. Option text and numbers are parsed here too, and fatal
 * conditions raise the general exception.
 */
#include "codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "openjpeg_codec.h"
#include "platform/system/sysutils.h"
#include "pnm_codec.h"

namespace jp2 {

const char* ColorFamilyName(ColorFamily family)
{
    switch (family) {
    case ColorFamily::Gray: return "grey";
    case ColorFamily::Rgb: return "rgb";
    case ColorFamily::YCbCr: return "ycbcr";
    case ColorFamily::Other: break;
    }
    return "other";
}

const char* ComponentTypeName(ComponentType type)
{
    switch (type) {
    case ComponentType::Gray: return "grey";
    case ComponentType::Red: return "red";
    case ComponentType::Green: return "green";
    case ComponentType::Blue: return "blue";
    case ComponentType::Y: return "y";
    case ComponentType::Cb: return "cb";
    case ComponentType::Cr: return "cr";
    case ComponentType::Opacity: return "opacity";
    case ComponentType::Unknown: break;
    }
    return "unknown";
}

// ---- Samples -------------------------------------------------------------------------------

void FreeSampleBlock(void* block) noexcept { opj_image_data_free(block); }

void SampleFree::operator()(std::int32_t* samples) const noexcept { FreeSampleBlock(samples); }

SampleStorage AllocateSamples(std::uint64_t count)
{
    // Any EOutOfMemory from BudgetedSize is not caught here and reaches the caller.
    std::uint64_t bytes = BudgetedSize({count, sizeof(std::int32_t)});
    // A zero-sized request still yields a block, so that "no storage" always means failure.
    void* block = opj_image_data_alloc(static_cast<OPJ_SIZE_T>(std::max<std::uint64_t>(bytes, 4)));
    // A null block from a failed allocation becomes empty storage, which AddComponent tests for.
    return SampleStorage(static_cast<std::int32_t*>(block));
}

std::unique_ptr<SampleMatrix> SampleMatrix::Create(std::uint32_t rows, std::uint32_t cols)
{
    try {
        // The count is taken back from the budgeted byte size, and a matrix with no rows or
        // columns still gets a one-element array.
        std::uint64_t count = BudgetedSize({rows, cols, sizeof(std::int32_t)}) / sizeof(std::int32_t);
        // Not cleared: whoever fills a matrix writes what it reads back.
        auto data = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(std::max<std::uint64_t>(count, 1)));
        return std::unique_ptr<SampleMatrix>(new SampleMatrix(rows, cols, std::move(data)));
    } catch (const EOutOfMemory&) {
        // Over the budget or out of memory alike, the caller gets null rather than an exception.
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// ---- Images --------------------------------------------------------------------------------

void CodecImage::SetArea(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom)
{
    FLeft = left;
    FTop = top;
    // Right and bottom never fall below left and top, so Width and Height cannot wrap: SetArea(10,
    // 0, 5, 8) gives width 0 and height 8.
    FRight = std::max(left, right);
    FBottom = std::max(top, bottom);
    // From now on GrowArea returns early, so later components no longer widen the area.
    FAreaSet = true;
}

const ImageComponent& CodecImage::Component(int index) const
{
    // An index out of range throws through CodecAssertionFailed rather than reading past the
    // vector.
    if (index < 0 || index >= ComponentCount()) CodecAssertionFailed();
    return FComponents[static_cast<std::size_t>(index)];
}

int CodecImage::ComponentByType(ComponentType type) const
{
    // The first match in component order wins, so a later duplicate type is never found here.
    for (std::size_t i = 0; i < FComponents.size(); ++i)
        if (FComponents[i].type == type) return static_cast<int>(i);
    return -1;
}

void CodecImage::SetComponentType(int index, ComponentType type)
{
    if (index < 0 || index >= ComponentCount()) CodecAssertionFailed();
    FComponents[static_cast<std::size_t>(index)].type = type;
}

void CodecImage::GrowArea(const ComponentParams& p)
{
    // An area set by the decoder wins over the components' own extents.
    if (FAreaSet) return;
    // Extents are summed in 64 bits: left 2, hstep 2, width 5 gives right 12.
    std::uint64_t right = p.left + std::uint64_t{p.hstep} * p.width;
    std::uint64_t bottom = p.top + std::uint64_t{p.vstep} * p.height;
    // A component reaching past the 32-bit grid is cut at UINT32_MAX rather than wrapping to a
    // small value.
    auto clamp = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
    // Callers run this before pushing the component, so an empty list means the first one, whose
    // extent becomes the area outright instead of being merged with the zero start values.
    if (FComponents.empty()) {
        FLeft = p.left;
        FTop = p.top;
        FRight = clamp(right);
        FBottom = clamp(bottom);
        return;
    }
    FLeft = std::min(FLeft, p.left);
    FTop = std::min(FTop, p.top);
    FRight = std::max(FRight, clamp(right));
    FBottom = std::max(FBottom, clamp(bottom));
}

bool CodecImage::AddComponent(const ComponentParams& params)
{
    if (params.hstep == 0 || params.vstep == 0) return false;
    SampleStorage samples = AllocateSamples(std::uint64_t{params.width} * params.height);
    // A failed allocation returns before GrowArea, so the area and the component list stay as they
    // were.
    if (!samples) return false;
    GrowArea(params);
    FComponents.push_back(ImageComponent{params, ComponentType::Unknown, std::move(samples)});
    return true;
}

void CodecImage::AdoptComponent(const ComponentParams& params, ComponentType type, SampleStorage samples)
{
    // Null storage throws through CodecAssertionFailed before the area or the list changes.
    if (!samples) CodecAssertionFailed();
    GrowArea(params);
    FComponents.push_back(ImageComponent{params, type, std::move(samples)});
}

SampleStorage CodecImage::TakeSamples(int index)
{
    if (index < 0 || index >= ComponentCount()) CodecAssertionFailed();
    // The moved-out storage leaves a null pointer behind, which ValidRegion refuses, so reads and
    // writes of that component fail afterwards.
    return std::move(FComponents[static_cast<std::size_t>(index)].samples);
}

bool CodecImage::ValidRegion(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                             const SampleMatrix& matrix) const
{
    if (index < 0 || index >= ComponentCount()) return false;
    const ImageComponent& c = FComponents[static_cast<std::size_t>(index)];
    if (!c.samples) return false;
    // Sums are in 64 bits so a large x plus w cannot wrap past the width check; the region must
    // also fit the matrix from its top-left corner.
    return std::uint64_t{x} + w <= c.params.width && std::uint64_t{y} + h <= c.params.height &&
           w <= matrix.Cols() && h <= matrix.Rows();
}

bool CodecImage::ReadComponent(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                               SampleMatrix& matrix) const
{
    if (!ValidRegion(index, x, y, w, h, matrix)) return false;
    const ImageComponent& c = FComponents[static_cast<std::size_t>(index)];
    for (std::uint32_t r = 0; r < h; ++r) {
        // ValidRegion has kept y + r below the height, so each row starts at the component's row
        // offset plus x and is copied as one block of w samples.
        const std::int32_t* from = c.samples.get() + std::size_t{y + r} * c.params.width + x;
        std::memcpy(matrix.Row(r), from, std::size_t{w} * sizeof(std::int32_t));
    }
    return true;
}

bool CodecImage::WriteComponent(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                const SampleMatrix& matrix)
{
    if (!ValidRegion(index, x, y, w, h, matrix)) return false;
    ImageComponent& c = FComponents[static_cast<std::size_t>(index)];
    for (std::uint32_t r = 0; r < h; ++r) {
        std::int32_t* to = c.samples.get() + std::size_t{y + r} * c.params.width + x;
        std::memcpy(to, matrix.Row(r), std::size_t{w} * sizeof(std::int32_t));
    }
    return true;
}

// ---- Format table --------------------------------------------------------------------------

namespace {
std::vector<FormatInfo>& FormatTable()
{
    // A function-local static, so the table exists on first use whatever the order of static
    // initialisation.
    static std::vector<FormatInfo> table;
    return table;
}

const FormatOps* OpsOf(int format)
{
    // Several entries may share one id, as the three PNM extensions do; the first in table order
    // gives the operations.
    for (const FormatInfo& info : FormatTable())
        if (info.Id == format) return info.Ops;
    return nullptr;
}
}  // namespace

void InitCodecFormats()
{
    // Clearing first lets repeated calls rebuild the table without duplicate entries.
    ClearCodecFormats();
    const char* pnm = "Portable Graymap/Pixmap (PNM)";
    AddCodecFormat(0, "pnm", "pnm", pnm, &PnmFormatOps());
    AddCodecFormat(0, "pnm", "pgm", pnm, &PnmFormatOps());
    AddCodecFormat(0, "pnm", "ppm", pnm, &PnmFormatOps());
    AddCodecFormat(1, "jp2", "jp2", "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)", &Jp2FormatOps());
    AddCodecFormat(2, "jpc", "jpc", "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)", &JpcFormatOps());
}

bool AddCodecFormat(int id, const std::string& name, const std::string& extension, const std::string& description,
                    const FormatOps* ops)
{
    if (id < 0 || !ops) return false;
    // Ids and names are not checked for duplicates; lookups by id or name take the earliest entry.
    FormatTable().push_back(FormatInfo{id, name, extension, description, ops});
    return true;
}

void ClearCodecFormats() { FormatTable().clear(); }

std::vector<FormatInfo> CodecFormats() { return FormatTable(); }

int CodecFormatFromName(const std::string& name)
{
    for (const FormatInfo& info : FormatTable())
        if (info.Name == name) return info.Id;
    return -1;
}

int DetectCodecFormat(CodecStream& stream)
{
    // Formats without a Validate are skipped; the three PNM entries share their operations, so PNM
    // validation runs three times on a stream it rejects before JP2 is tried.
    for (const FormatInfo& info : FormatTable())
        if (info.Ops->Validate && info.Ops->Validate(stream)) return info.Id;
    return -1;
}

std::unique_ptr<CodecImage> DecodeImage(CodecStream& stream, int format, const std::string& options)
{
    if (stream.StreamMode() != CodecStream::Mode::Read) return nullptr;
    // A failed detection yields −1, which no entry can have since AddCodecFormat rejects negative
    // ids, so the lookup below returns null.
    if (format < 0) format = DetectCodecFormat(stream);
    const FormatOps* ops = OpsOf(format);
    if (!ops || !ops->Decode) return nullptr;
    return ops->Decode(stream, options);
}

bool DecodeImageInto(CodecStream& stream, int format, ImageSink& sink)
{
    if (stream.StreamMode() != CodecStream::Mode::Read) return false;
    if (format < 0) format = DetectCodecFormat(stream);
    const FormatOps* ops = OpsOf(format);
    if (!ops) return false;
    // A format with DecodeInto gets the sink directly; otherwise the image is decoded whole with
    // no options and handed to Whole.
    if (ops->DecodeInto) return ops->DecodeInto(stream, sink);
    if (!ops->Decode) return false;
    std::unique_ptr<CodecImage> image = ops->Decode(stream, "");
    return image && sink.Whole(*image);
}

bool EncodeImage(CodecImage& image, CodecStream& stream, int format, const std::string& options)
{
    if (stream.StreamMode() != CodecStream::Mode::Write) return false;
    const FormatOps* ops = OpsOf(format);
    if (!ops || !ops->Encode) return false;
    return ops->Encode(image, stream, options);
}

// ---- Options and fatal conditions -----------------------------------------------------------

std::vector<std::pair<std::string, std::string>> ParseCodecOptions(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::size_t i = 0;
    // Blank is a space or any of tab, newline, vertical tab, form feed and carriage return.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // Reached only after trailing blanks, when the skip above ran to the end and left an empty
        // word.
        if (i == start) break;
        std::string word = text.substr(start, i - start);
        // Splits at the first '=', so "rate=0.5 tiles a=b=c" gives (rate, 0.5), (tiles, empty) and
        // (a, b=c).
        std::size_t eq = word.find('=');
        if (eq == std::string::npos) options.emplace_back(word, std::string());
        else options.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    return options;
}

double CodecTextToNumber(const std::string& text)
{
    std::string number = Trim(text);
    // from_chars takes a leading minus but not a plus, so one plus sign is dropped first.
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    if (number.empty()) return 0.0;
    // With a comma as separator, " +1,5 " becomes "1.5" and parses to 1.5, while "1.5" is refused
    // since a point is not the separator.
    if (DecimalSeparator != '.') {
        if (number.find('.') != std::string::npos) return 0.0;
        std::replace(number.begin(), number.end(), DecimalSeparator, '.');
    }
    double value = 0.0;
    const char* end = number.data() + number.size();
    auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::general);
    // Trailing text, out-of-range values, infinities and NaN all give 0.0, the same as an empty
    // text.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return 0.0;
    return value;
}

// Thrown rather than returned, so Component, SetComponentType, TakeSamples and AdoptComponent
// leave by exception on a bad index or null samples.
void CodecAbort() { throw Exception("Abort."); }

void CodecAssertionFailed() { throw Exception("Assert error."); }

}  // namespace jp2
