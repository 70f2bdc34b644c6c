#pragma once
// The one door to the image library. Every call the viewer makes into it goes through these
// functions, which take and answer opaque handles and plain data only, so that the library
// runs in a separate, restartable process without the callers noticing. Two libraries answer
// them: the engine (imaging/engine), which calls FreeImage in its own process and is linked
// by the imaging worker pagolin-imaging alone, and the client (imaging/worker/client), which
// the viewer and pagolin-info link and which sends each call to that worker.
//
// Failures are answers, never exceptions: a null handle, false, 0 or an empty text. The one
// exception is EOutOfMemory from PrepareDisplay, when a display conversion would exceed the
// memory budget.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/graphics.h"

namespace imagelib {

// Opaque handles; callers never look inside. Null is "none".
struct ImageObject;
using ImageHandle = ImageObject*;
struct DocumentObject;
using DocumentHandle = DocumentObject*;

// The library's format codes (-1 is unknown) and image types, with the library's numbering.
using Format = int;
inline constexpr Format FIF_UNKNOWN = -1;
// The formats the worker's budgets name.
inline constexpr Format FIF_JPEG = 2;
inline constexpr Format FIF_J2K = 30;
inline constexpr Format FIF_JP2 = 31;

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

// Routes the library's own diagnostics to the per-call messages instead of the console. Every
// entry below does it on first use; code that also calls the library directly (tests,
// benchmarks) calls this first.
void Initialize();

// ---- Format table ---------------------------------------------------------------------------

// The format that the name's extension belongs to.
Format FormatFromFileName(const std::string& fileName);
// The format read from the file's signature (FIF_UNKNOWN when none matches).
Format FileTypeFromContent(const std::string& fileName);
bool SupportsReading(Format format);
// The extensions without dots joined by ","; empty when the library answers none.
std::string ExtensionList(Format format);
// The library's description; empty when it answers none.
std::string Description(Format format);

// The errors the library reported while it read a file in one call (its own messages, less
// those marked as warnings, and its TIFF codec's errors), in order and shortened; empty when
// the call went cleanly. A call that answers a page or a document and errors too has read
// damaged data: a page it could not read whole, or a document whose pages it could not all
// find.
using Messages = std::vector<std::string>;

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags, Messages* messages = nullptr);
void CloseDocument(DocumentHandle document, int flags);
int PageCount(DocumentHandle document);
// Lends a page; null when the page cannot be decoded or is already lent.
ImageHandle LockPage(DocumentHandle document, int page, Messages* messages = nullptr);
void UnlockPage(DocumentHandle document, ImageHandle page, bool changed);

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel);
ImageHandle Load(Format format, const std::string& fileName, int flags, Messages* messages = nullptr);
void Unload(ImageHandle image);

ImageType TypeOf(ImageHandle image);
int BitsPerPixel(ImageHandle image);
int Width(ImageHandle image);
int Height(ImageHandle image);

// An image's pixels as a device-independent bitmap the platform can take as it is: bits
// per pixel 1, 4, 8, 16 (with bit masks), 24 or 32, rows bottom-up and padded to 4 bytes,
// with a colour table for palette depths. Images whose own layout the screen would misread
// are converted first: 16-bit samples scaled by the range they use, floating-point samples
// of 0..1 shown linearly (high-dynamic-range colour tone-mapped), other sample types scaled
// from their smallest to their largest value. Pixels with alpha, and palette pages with a
// transparency table, come blended over the background colour. Valid while the image it was
// made from lives.
class DisplayPixels {
public:
    DisplayPixels() = default;
    ~DisplayPixels() { Unload(FCopy); }
    DisplayPixels(DisplayPixels&& other) noexcept { *this = std::move(other); }
    DisplayPixels& operator=(DisplayPixels&& other) noexcept
    {
        if (this != &other) {
            Unload(FCopy);
            FHeader = other.FHeader;
            FColors = std::move(other.FColors);
            FBits = std::exchange(other.FBits, nullptr);
            FConverted = std::exchange(other.FConverted, false);
            FCopy = std::exchange(other.FCopy, nullptr);
            FSharedBits = std::exchange(other.FSharedBits, nullptr);
            FSharedPixels = std::move(other.FSharedPixels);
        }
        return *this;
    }
    DisplayPixels(const DisplayPixels&) = delete;
    DisplayPixels& operator=(const DisplayPixels&) = delete;

    bool Empty() const { return FBits == nullptr; }
    const TBitmapInfoHeader& Header() const { return FHeader; }
    const std::vector<TRGBQuad>& Colors() const { return FColors; }
    const std::uint8_t* Bits() const { return FBits; }
    // Whether the pixels come from a conversion rather than from the image itself.
    bool Converted() const { return FConverted; }
    // Pixels made in another process lie in a private mapping of this process's own, which a
    // bitmap may keep as its pixel memory, writes included, by keeping Keeper with it: the
    // bits then, else null (the bits are the image's own).
    std::uint8_t* SharedBits() const { return FSharedBits; }
    const std::shared_ptr<const void>& Keeper() const { return FSharedPixels; }

private:
    friend DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background);
    TBitmapInfoHeader FHeader;
    std::vector<TRGBQuad> FColors;
    const std::uint8_t* FBits = nullptr;
    bool FConverted = false;
    ImageHandle FCopy = nullptr;  // owned, unloaded with this object: the converted image
    // Keeps the memory FBits points into while the pixels were made in another process.
    std::shared_ptr<const void> FSharedPixels;
    std::uint8_t* FSharedBits = nullptr;
};

// Empty for a null image or one the library cannot convert. background is 0xRRGGBB.
DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background = 0xFFFFFF);

// ---- Export ----------------------------------------------------------------------------------
//
// Both writes below have the library write into a temporary file beside the file named,
// which replaces it in one step once the library reports success: when anything fails the
// file named stays as it was, and no partial or empty file is ever left.

// Whether the library says it writes the image in the format as it is: it writes the format,
// takes the image's type and, for a standard bitmap, its bits per pixel. The library may still
// refuse when it writes (JPEG says yes to 32 bits but takes only CMYK ones); the writes below
// find that out before they touch the file.
bool WritesAsIs(Format format, ImageHandle image);

// Writes the image as it is, only when WritesAsIs.
bool Save(Format format, ImageHandle image, const std::string& fileName, int flags);

// Writes the image as it is when the format takes it, else converted to the nearest depth
// the format takes: 1- and 4-bit pages to 8 bits (grey stays grey), other palette pages and
// 16-bit colour to 24 bits, 32 bits with alpha blended over white (alpha is kept wherever
// the format holds it), and 16-bit grey, 48/64-bit, integer and floating-point pages through
// the display's conversions. A palette page with a transparency table is written as it is (or
// with alpha) only in a format that keeps the transparency, and flattened over white to 24
// bits otherwise (JPEG, BMP). A 32-bit image whose fourth bytes are all 0 is taken as 24-bit
// colour with padding. False when no depth the format takes can be written.
bool Export(Format format, ImageHandle image, const std::string& fileName, int flags);

}  // namespace imagelib
