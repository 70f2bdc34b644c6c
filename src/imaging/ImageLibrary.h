#pragma once
// The one door to the image library. Every call the viewer makes into it goes through these
// functions, which take and answer opaque handles and plain data only, so the library can
// later live in a separate, restartable process without the callers noticing.
//
// Failures are answers, never exceptions: a null handle, false, 0 or an empty text. The one
// exception is EOutOfMemory from PrepareDisplay, when a display conversion would exceed the
// memory budget.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"

namespace imagelib {

// Opaque handles; callers never look inside. Null is "none".
struct ImageObject;
using ImageHandle = ImageObject*;
struct DocumentObject;
using DocumentHandle = DocumentObject*;

// The library's format codes (-1 is unknown) and image types, with the library's numbering.
using Format = int;
inline constexpr Format FIF_UNKNOWN = -1;

enum ImageType : int {
    FIT_UNKNOWN = 0,
    FIT_BITMAP = 1,
    FIT_UINT16 = 2,
    FIT_INT16 = 3,
    FIT_UINT32 = 4,
    FIT_INT32 = 5,
    FIT_FLOAT = 6,
    FIT_DOUBLE = 7,
    FIT_COMPLEX = 8,
    FIT_RGB16 = 9,
    FIT_RGBA16 = 10,
    FIT_RGBF = 11,
    FIT_RGBAF = 12,
};

// Silences the library's own diagnostics. Every entry below does it on first use; code that
// also calls the library directly (tests, benchmarks) calls this first.
void Initialize();

// ---- Format table ---------------------------------------------------------------------------

// The format that the name's extension belongs to.
Format FormatFromFileName(const std::string& fileName);
// The format read from the file's signature (FIF_UNKNOWN when none matches).
Format FileTypeFromContent(const std::string& fileName);
bool SupportsReading(Format format);
bool SupportsWriting(Format format);
bool SupportsExportBpp(Format format, int bitsPerPixel);
bool SupportsExportType(Format format, ImageType type);
// The extensions without dots joined by ","; empty when the library answers none.
std::string ExtensionList(Format format);
// The library's description; empty when it answers none.
std::string Description(Format format);

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags);
void CloseDocument(DocumentHandle document, int flags);
int PageCount(DocumentHandle document);
// Lends a page; null when the page cannot be decoded or is already lent.
ImageHandle LockPage(DocumentHandle document, int page);
void UnlockPage(DocumentHandle document, ImageHandle page, bool changed);

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel);
ImageHandle Load(Format format, const std::string& fileName, int flags);
void Unload(ImageHandle image);
bool Save(Format format, ImageHandle image, const std::string& fileName, int flags);

ImageType TypeOf(ImageHandle image);
int BitsPerPixel(ImageHandle image);
int Width(ImageHandle image);
int Height(ImageHandle image);

// An image's pixels as a device-independent bitmap the platform can take as it is: bits
// per pixel 1, 4, 8, 16 (with bit masks), 24 or 32, rows bottom-up and padded to 4 bytes,
// with a colour table for palette depths. Images whose own layout the screen would misread
// (16-bit grey, 48/64-bit colour, integer, float and complex samples) are converted with
// the library's own conversions first. Valid while the image it was made from lives.
class DisplayPixels {
public:
    DisplayPixels() = default;
    ~DisplayPixels();
    DisplayPixels(DisplayPixels&& other) noexcept;
    DisplayPixels& operator=(DisplayPixels&& other) noexcept;
    DisplayPixels(const DisplayPixels&) = delete;
    DisplayPixels& operator=(const DisplayPixels&) = delete;

    bool Empty() const { return FBits == nullptr; }
    const TBitmapInfoHeader& Header() const { return FHeader; }
    const std::vector<TRGBQuad>& Colors() const { return FColors; }
    const std::uint8_t* Bits() const { return FBits; }
    // Whether the pixels come from a conversion rather than from the image itself.
    bool Converted() const { return FConverted != nullptr; }

private:
    friend DisplayPixels PrepareDisplay(ImageHandle image);
    TBitmapInfoHeader FHeader;
    std::vector<TRGBQuad> FColors;
    const std::uint8_t* FBits = nullptr;
    ImageHandle FConverted = nullptr;  // owned; unloaded with this object
};

// Empty for a null image or one the library cannot convert.
DisplayPixels PrepareDisplay(ImageHandle image);

}  // namespace imagelib
