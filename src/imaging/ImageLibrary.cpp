// The only file that talks to FreeImage. Names go to the library as UTF-8, which is what
// its file calls take on this system.

#include "ImageLibrary.h"

#include <FreeImage.h>
#include <dlfcn.h>

#include <cstdarg>
#include <utility>

#include "platform/sysutils.h"

namespace imagelib {

// These checks tie the local numbering to the library's, which every static_cast between Format or
// ImageType and the library's enums relies on. Only the unknown format and three image types are
// checked.
static_assert(FIF_UNKNOWN == ::FIF_UNKNOWN);
static_assert(int{FIT_BITMAP} == int{::FIT_BITMAP} && int{FIT_UINT16} == int{::FIT_UINT16} &&
              int{FIT_RGBAF} == int{::FIT_RGBAF});

namespace {

// Message hook that drops each message the library sends.
void DiscardMessage(FREE_IMAGE_FORMAT, const char*) {}

using TiffHandler = void (*)(const char*, const char*, va_list);
using TiffHandlerSetter = TiffHandler (*)(TiffHandler);

// The library reports through its message hook, except its TIFF codec, whose own default
// handlers print to stderr (unknown EXIF tags and the like). Both are silenced once. The
// TIFF codec is a dependency of the library's, so its setters are looked up rather than
// linked, and simply skipped when absent.
void SilenceDiagnostics()
{
    FreeImage_SetOutputMessage(DiscardMessage);
    // RTLD_DEFAULT searches the objects already loaded into the process. Passing a null handler
    // makes the TIFF codec call no handler at all.
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"}) {
        if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
            auto setter = reinterpret_cast<TiffHandlerSetter>(symbol);
            setter(nullptr);
        }
    }
}

void Ready()
{
    // A function-local static is initialised once, on the first call, and C++ makes that
    // thread-safe, so concurrent first calls still silence diagnostics once.
    static const bool silenced = (SilenceDiagnostics(), true);
    (void)silenced;
}

}  // namespace

void Initialize() { Ready(); }

namespace {

// The opaque handles are the library's own pointers reinterpreted, so converting back and forth
// loses nothing and null stays null.
FIBITMAP* Lib(ImageHandle image) { return reinterpret_cast<FIBITMAP*>(image); }
ImageHandle Ours(FIBITMAP* image) { return reinterpret_cast<ImageHandle>(image); }
FIMULTIBITMAP* Lib(DocumentHandle document) { return reinterpret_cast<FIMULTIBITMAP*>(document); }
DocumentHandle Ours(FIMULTIBITMAP* document) { return reinterpret_cast<DocumentHandle>(document); }
FREE_IMAGE_FORMAT Lib(Format format) { return static_cast<FREE_IMAGE_FORMAT>(format); }

BOOL Flag(bool value) { return value ? TRUE : FALSE; }

// A null text from the library becomes an empty string, the failure answer.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// The depths a device-independent bitmap takes directly; any other depth is converted.
bool IsDirectDepth(unsigned bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// A layout the screen would misread is converted with the library's own conversions:
// 16-bit grey keeps its high byte, other sample types are scaled linearly to 8-bit grey,
// 48/64-bit colour drops to 8 bits per channel and floating-point colour is tone-mapped.
FIBITMAP* ConvertForDisplay(FIBITMAP* dib)
{
    switch (FreeImage_GetImageType(dib)) {
    // A standard bitmap reaches this only with a depth that is not direct, and is widened to 32
    // bits.
    case ::FIT_BITMAP: return FreeImage_ConvertTo32Bits(dib);
    case ::FIT_UINT16: return FreeImage_ConvertTo8Bits(dib);
    case ::FIT_INT16:
    case ::FIT_UINT32:
    case ::FIT_INT32:
    case ::FIT_FLOAT:
    case ::FIT_DOUBLE:
    // TRUE asks for linear scaling from the smallest to the largest value into 8-bit grey.
    case ::FIT_COMPLEX: return FreeImage_ConvertToStandardType(dib, TRUE);
    case ::FIT_RGB16: return FreeImage_ConvertTo24Bits(dib);
    case ::FIT_RGBA16: return FreeImage_ConvertTo32Bits(dib);
    case ::FIT_RGBF: return FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0);
    // Tone mapping is given RGB float, so alpha is dropped first. The intermediate is unloaded
    // whether or not the mapping succeeds.
    case ::FIT_RGBAF: {
        FIBITMAP* rgb = FreeImage_ConvertToRGBF(dib);
        if (!rgb) return nullptr;
        FIBITMAP* mapped = FreeImage_ToneMapping(rgb, FITMO_DRAGO03, 0, 0);
        FreeImage_Unload(rgb);
        return mapped;
    }
    // Other types answer null, which PrepareDisplay turns into an empty result.
    default: return nullptr;
    }
}

bool NeedsConversion(FIBITMAP* dib)
{
    return FreeImage_GetImageType(dib) != ::FIT_BITMAP || !IsDirectDepth(FreeImage_GetBPP(dib));
}

}  // namespace

// ---- Format table ---------------------------------------------------------------------------

Format FormatFromFileName(const std::string& fileName)
{
    // Entries that query the format table or make a handle call Ready first. Calls that only take
    // a handle skip it, since a handle from OpenDocument, Allocate or Load means Ready has already
    // run.
    Ready();
    return FreeImage_GetFIFFromFilename(fileName.c_str());
}

Format FileTypeFromContent(const std::string& fileName)
{
    Ready();
    return FreeImage_GetFileType(fileName.c_str(), 0);
}

// The comma operator runs Ready, then answers the query's result.
bool SupportsReading(Format format) { return Ready(), FreeImage_FIFSupportsReading(Lib(format)) != FALSE; }
bool SupportsWriting(Format format) { return Ready(), FreeImage_FIFSupportsWriting(Lib(format)) != FALSE; }

bool SupportsExportBpp(Format format, int bitsPerPixel)
{
    Ready();
    return FreeImage_FIFSupportsExportBPP(Lib(format), bitsPerPixel) != FALSE;
}

bool SupportsExportType(Format format, ImageType type)
{
    Ready();
    return FreeImage_FIFSupportsExportType(Lib(format), static_cast<FREE_IMAGE_TYPE>(type)) != FALSE;
}

std::string ExtensionList(Format format) { return Ready(), Text(FreeImage_GetFIFExtensionList(Lib(format))); }
std::string Description(Format format) { return Ready(), Text(FreeImage_GetFIFDescription(Lib(format))); }

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags)
{
    Ready();
    return Ours(FreeImage_OpenMultiBitmap(Lib(format), fileName.c_str(), Flag(createNew), Flag(readOnly),
                                          Flag(keepCacheInMemory), flags));
}

void CloseDocument(DocumentHandle document, int flags)
{
    // A null document is ignored, so closing twice does nothing.
    if (document) FreeImage_CloseMultiBitmap(Lib(document), flags);
}

int PageCount(DocumentHandle document) { return document ? FreeImage_GetPageCount(Lib(document)) : 0; }

ImageHandle LockPage(DocumentHandle document, int page)
{
    return document ? Ours(FreeImage_LockPage(Lib(document), page)) : nullptr;
}

void UnlockPage(DocumentHandle document, ImageHandle page, bool changed)
{
    // Either handle null does nothing; changed tells the library whether to keep the page's edits.
    if (document && page) FreeImage_UnlockPage(Lib(document), Lib(page), Flag(changed));
}

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel)
{
    Ready();
    // Sizes that are not above zero are refused before the library sees them.
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return nullptr;
    return Ours(FreeImage_AllocateT(static_cast<FREE_IMAGE_TYPE>(type), width, height, bitsPerPixel));
}

ImageHandle Load(Format format, const std::string& fileName, int flags)
{
    Ready();
    return Ours(FreeImage_Load(Lib(format), fileName.c_str(), flags));
}

void Unload(ImageHandle image)
{
    if (image) FreeImage_Unload(Lib(image));
}

bool Save(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    Ready();
    // A null image answers false without calling the library.
    return image && FreeImage_Save(Lib(format), Lib(image), fileName.c_str(), flags) != FALSE;
}

ImageType TypeOf(ImageHandle image)
{
    // A null image answers FIT_UNKNOWN; the cast relies on the matching numbering checked above.
    return image ? static_cast<ImageType>(FreeImage_GetImageType(Lib(image))) : FIT_UNKNOWN;
}

int BitsPerPixel(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetBPP(Lib(image))) : 0; }
int Width(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetWidth(Lib(image))) : 0; }
int Height(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetHeight(Lib(image))) : 0; }

// ---- Display ---------------------------------------------------------------------------------

DisplayPixels::~DisplayPixels() { Unload(FConverted); }

// The source's FBits and FConverted are nulled, so only the new object unloads the converted
// image.
DisplayPixels::DisplayPixels(DisplayPixels&& other) noexcept
    : FHeader(other.FHeader),
      FColors(std::move(other.FColors)),
      FBits(std::exchange(other.FBits, nullptr)),
      FConverted(std::exchange(other.FConverted, nullptr))
{
}

DisplayPixels& DisplayPixels::operator=(DisplayPixels&& other) noexcept
{
    // The self-check stops an object from unloading the conversion it is about to take over. The
    // old conversion is unloaded before the new one is taken.
    if (this != &other) {
        Unload(FConverted);
        FHeader = other.FHeader;
        FColors = std::move(other.FColors);
        FBits = std::exchange(other.FBits, nullptr);
        FConverted = std::exchange(other.FConverted, nullptr);
    }
    return *this;
}

DisplayPixels PrepareDisplay(ImageHandle image)
{
    DisplayPixels out;
    FIBITMAP* dib = Lib(image);
    // A null image, or one loaded without pixels, answers empty.
    if (!dib || !FreeImage_HasPixels(dib)) return out;

    if (NeedsConversion(dib)) {
        // The converted copy is at most 32 bits a pixel.
        BudgetedSize({FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), 4});
        // out owns the converted image from here, so every later return, empty or not, unloads it
        // with out.
        out.FConverted = Ours(ConvertForDisplay(dib));
        dib = Lib(out.FConverted);
        // A failed conversion, or one still not in a direct layout, answers a fresh empty object.
        // out is then destroyed and unloads the copy.
        if (!dib || NeedsConversion(dib)) return DisplayPixels();
    }

    const unsigned bpp = FreeImage_GetBPP(dib);
    TBitmapInfoHeader& header = out.FHeader;
    header.biWidth = static_cast<std::int32_t>(FreeImage_GetWidth(dib));
    header.biHeight = static_cast<std::int32_t>(FreeImage_GetHeight(dib));  // positive: bottom-up rows
    header.biBitCount = static_cast<std::uint16_t>(bpp);
    header.biCompression = BI_RGB;
    // 16-bit pixels carry their channel masks, read from the image, instead of a fixed layout.
    if (bpp == 16) {
        header.biCompression = BI_BITFIELDS;
        header.redMask = FreeImage_GetRedMask(dib);
        header.greenMask = FreeImage_GetGreenMask(dib);
        header.blueMask = FreeImage_GetBlueMask(dib);
    }
    // Only palette depths get a colour table. Entries keep their order with the reserved byte
    // zeroed, and a missing palette gives a count of 0.
    if (bpp <= 8) {
        const RGBQUAD* palette = FreeImage_GetPalette(dib);
        const unsigned count = palette ? FreeImage_GetColorsUsed(dib) : 0;
        out.FColors.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            out.FColors.push_back(TRGBQuad{palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed, 0});
        header.biClrUsed = count;
    }
    // FBits points into the converted copy when there is one, else into the caller's image, which
    // must outlive the result.
    out.FBits = FreeImage_GetBits(dib);
    return out;
}

}  // namespace imagelib
