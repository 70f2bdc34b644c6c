// The JPEG-2000/PNM decode of a file (--jp2): what the codec layer makes of it (colour
// family and components), then what TJP2Image shows (pixel format, size, pixel CRC-32).

#include <optional>
#include <vector>

#include "jp2/codec.h"
#include "jp2/jp2img.h"
#include "json.h"
#include "platform/system/sysutils.h"
#include "report.h"

namespace {

// Everything the report shows for one file, filled in by Examine, with Error set only when an
// exception ended it.
struct Jp2Examination {
    std::optional<jp2::ColorFamily> Family;  // none when the codec decoded nothing
    // Copied with a null data pointer, so only parameters and types outlive the decoded image.
    std::vector<jp2::ImageComponent> Components;  // parameters and types only
    // True only when the codec decoded the file and CopyCodecImage succeeded.
    bool Decoded = false;
    // Defaults stand only when an exception cuts Examine short; otherwise these are read from the
    // bitmap even when nothing was decoded.
    TPixelFormat Format = pfDevice;
    int Width = 0;
    int Height = 0;
    std::string PixelsCrc;
    std::string Error;
};

// Every listed format gets its own name; pfCustom and any other value fall through to pfCustom.
const char* PixelFormatName(TPixelFormat format)
{
    switch (format) {
    case pfDevice: return "pfDevice";
    case pf1bit: return "pf1bit";
    case pf4bit: return "pf4bit";
    case pf8bit: return "pf8bit";
    case pf15bit: return "pf15bit";
    case pf16bit: return "pf16bit";
    case pf24bit: return "pf24bit";
    case pf32bit: return "pf32bit";
    case pfCustom: break;
    }
    return "pfCustom";
}

void EnsureCodecs()
{
    // Registers the codecs only when none are registered, so later calls do not register them
    // again.
    if (jp2::CodecFormats().empty()) InitializeJP2Codecs();
}

// CRC-32 of the rows top-down, each row's pixels as ScanLine holds them, without padding.
std::string PixelsCrc(TJP2Image& image)
{
    // Bytes per row without padding, rounded up: width 5 at 24 bits per pixel gives (120 + 7) / 8
    // = 15, and width 10 at 1 bit gives 2.
    const std::size_t rowBytes = (std::size_t(image.Width()) * image.BitsPerPixel() + 7) / 8;
    std::vector<std::uint8_t> pixels;
    pixels.reserve(rowBytes * std::size_t(image.Height()));
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.ScanLine(y);
        pixels.insert(pixels.end(), row, row + rowBytes);
    }
    return Crc32Hex(pixels.data(), pixels.size());
}

// One decode serves both parts of the report: the codec's image is described, then copied into
// the bitmap as DecodeJP2Stream copies it.
void Examine(const std::string& file, Jp2Examination& result)
{
    EnsureCodecs();
    TFileStream stream(file, fmOpenRead);
    TJP2Image image;
    // A null stream or a failed decode leaves decoded null, and the report then shows not decoded
    // with no family or components.
    std::unique_ptr<jp2::CodecStream> codecStream = jp2::OpenCodecStream(stream, "rb");
    std::unique_ptr<jp2::CodecImage> decoded = codecStream ? jp2::DecodeImage(*codecStream, -1, "") : nullptr;
    if (decoded) {
        result.Family = decoded->Family();
        for (int i = 0; i < decoded->ComponentCount(); ++i) {
            const jp2::ImageComponent& c = decoded->Component(i);
            // The pixel data pointer is left null; see Components.
            result.Components.push_back(jp2::ImageComponent{c.params, c.type, nullptr});
        }
        result.Decoded = CopyCodecImage(*decoded, image);
    }
    // Read even when nothing was decoded, so the bitmap line then describes the bitmap as
    // TJP2Image left it.
    result.Format = image.PixelFormat();
    result.Width = image.Width();
    result.Height = image.Height();
    result.PixelsCrc = PixelsCrc(image);
}

void WriteText(const std::string& file, const Jp2Examination& r, std::ostream& out)
{
    // The first line gives the decode result, any exception text and the colour family when there
    // is one.
    out << file << ": " << (r.Decoded ? "decoded" : "not decoded");
    if (!r.Error.empty()) out << " (" << r.Error << ")";
    if (r.Family) out << ", family " << jp2::ColorFamilyName(*r.Family);
    out << "\n";
    for (std::size_t i = 0; i < r.Components.size(); ++i) {
        const jp2::ComponentParams& p = r.Components[i].params;
        out << "  component " << i << ": " << jp2::ComponentTypeName(r.Components[i].type) << ", " << p.prec
            << " bits " << (p.sgnd ? "signed" : "unsigned") << ", " << p.width << " x " << p.height << ", steps "
            << p.hstep << " x " << p.vstep << "\n";
    }
    // The bitmap line is left out when an exception ended the examination, since its fields may
    // not have been read.
    if (r.Error.empty())
        out << "  bitmap: " << PixelFormatName(r.Format) << ", " << r.Width << " x " << r.Height << ", pixels crc32 "
            << r.PixelsCrc << "\n";
}

// Keys stay the same for every file: family is null when nothing was decoded, and on an exception
// the bitmap fields are null and an error key is added.
void WriteJson(const std::string& file, const Jp2Examination& r, std::ostream& out)
{
    JsonObject object;
    object.Str("file", file).Bool("decoded", r.Decoded);
    if (r.Family) object.Str("family", jp2::ColorFamilyName(*r.Family));
    else object.Null("family");
    JsonArray components;
    for (const jp2::ImageComponent& c : r.Components)
        components.Add(JsonObject()
                           .Str("type", jp2::ComponentTypeName(c.type))
                           .Int("prec", c.params.prec)
                           .Bool("sgnd", c.params.sgnd)
                           .Int("width", c.params.width)
                           .Int("height", c.params.height)
                           .Int("hstep", c.params.hstep)
                           .Int("vstep", c.params.vstep)
                           .Text());
    object.Raw("components", components.Text());
    if (r.Error.empty()) {
        object.Str("pixel_format", PixelFormatName(r.Format))
            .Int("width", r.Width)
            .Int("height", r.Height)
            .Str("pixels_crc32", r.PixelsCrc);
    } else {
        object.Null("pixel_format").Null("width").Null("height").Null("pixels_crc32").Str("error", r.Error);
    }
    out << object.Text() << "\n";
}

}  // namespace

ReadFailure ReportJp2(const std::string& file, bool json, std::ostream& out)
{
    Jp2Examination result;
    try {
        Examine(file, result);
    } catch (const std::exception& e) {
        // Reset because the exception can come after CopyCodecImage has already set Decoded, for
        // example from PixelsCrc.
        result.Decoded = false;
        result.Error = e.what();
    }
    if (json) WriteJson(file, result, out);
    else WriteText(file, result, out);
    if (result.Decoded) return std::nullopt;
    // With no exception and no decode there is no message, so a fixed one is returned; an empty
    // optional means success.
    return result.Error.empty() ? "the codec could not decode it" : result.Error;
}
