// The engine's answer to ImageLibrary.h: the functions there, over the library's documents and
// bitmaps. Names go to the library as UTF-8, which is what its file calls take on this system.
// What the library reports, the screen conversions, the checked reads, the pixel budget and
// the writes live in files of their own beside this one.

#include "imaging/ImageLibrary.h"

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CheckedIO.h"
#include "ColourProfile.h"
#include "Dib.h"
#include "DisplayMemory.h"
#include "FileReader.h"
#include "Jp2Profile.h"
#include "Jpeg2000Pages.h"
#include "LibraryMessages.h"
#include "Orientation.h"
#include "PixelBudget.h"
#include "PixelWork.h"
#include "PngProfile.h"
#include "ReplaceFile.h"
#include "ScreenConversion.h"
#include "TiffDirectory.h"
#include "Writing.h"
#include "platform/system/sysutils.h"

namespace imagelib {

static_assert(FIF_UNKNOWN == ::FIF_UNKNOWN && FIF_JPEG == ::FIF_JPEG && FIF_J2K == ::FIF_J2K && FIF_JP2 == ::FIF_JP2);
static_assert(int{FIT_BITMAP} == int{::FIT_BITMAP} && int{FIT_UINT16} == int{::FIT_UINT16} &&
              int{FIT_RGBAF} == int{::FIT_RGBAF});

void Initialize() { Ready(); }

namespace {

FIBITMAP* Lib(ImageHandle image) { return reinterpret_cast<FIBITMAP*>(image); }
ImageHandle Ours(FIBITMAP* image) { return reinterpret_cast<ImageHandle>(image); }
FREE_IMAGE_FORMAT Lib(Format format) { return static_cast<FREE_IMAGE_FORMAT>(format); }

BOOL Flag(bool value) { return value ? TRUE : FALSE; }

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

struct LibraryDocumentCloser {
    void operator()(FIMULTIBITMAP* document) const { FreeImage_CloseMultiBitmap(document, 0); }
};
using HeaderDocument = std::unique_ptr<FIMULTIBITMAP, LibraryDocumentCloser>;

}  // namespace

// A document and, for one opened read-only, the file it reads through the checked reads and
// a second, header-only view of the same bytes (opened on first use) that tells a page's
// declared size before the page is decoded. A page that passed is not checked again while
// the document is open (its declared work is kept): paging back and forth reads each page's
// header once. JPEG-2000 pages the engine decodes itself are lent from here, not from the
// library. (A file
// rewritten in place behind the open document is still bounded by the checked reads and the
// process's limits; one that shrank fails every later page.)
struct DocumentObject {
    FIMULTIBITMAP* Library = nullptr;
    std::unique_ptr<FileReader> File;
    FREE_IMAGE_FORMAT HeaderFormat = ::FIF_UNKNOWN;
    int Flags = 0;
    bool HeadersTried = false;
    std::unique_ptr<FileReader> HeadersFile;  // declared before Headers, so closed after it
    HeaderDocument Headers;
    std::map<int, PixelWork> PagesThatFit;
    std::map<int, FIBITMAP*> OwnPages;  // lent pages the engine decoded, by page number
    TiffDirectories Directories;  // of a TIFF file, as far as its pages were looked at

    // The page's declared work, announced; false when it exceeds the budget.
    bool PageFits(int page)
    {
        auto known = PagesThatFit.find(page);
        if (known == PagesThatFit.end()) {
            const PixelWork work = DeclaredWorkOfPage(page);
            if (!WorkFits(work)) return false;
            known = PagesThatFit.emplace(page, work).first;
        }
        Announce(known->second);
        return true;
    }

private:
    PixelWork DeclaredWorkOfPage(int page)
    {
        if (File && !HeadersTried) {
            HeadersTried = true;
            if (FreeImage_FIFSupportsNoPixels(HeaderFormat)) {
                HeadersFile = std::make_unique<FileReader>(File->AnotherReader());
                Headers.reset(FreeImage_OpenMultiBitmapFromHandle(HeaderFormat, CheckedIO(), HeadersFile.get(),
                                                                  Flags | FIF_LOAD_NOPIXELS));
            }
        }
        if (!Headers) {
            if (!File) return PixelWork{PixelWork::Kind::Reading, HeaderFormat};
            FileReader reader = File->AnotherReader();
            return DeclaredJpeg2000Work(HeaderFormat, reader).value_or(PixelWork{PixelWork::Kind::Reading, HeaderFormat});
        }
        FIBITMAP* header = FreeImage_LockPage(Headers.get(), page);
        const PixelWork work = DeclaredWork(HeaderFormat, header);
        if (header) FreeImage_UnlockPage(Headers.get(), header, FALSE);
        return work;
    }
};

namespace {

// Reads the JPEG page again as CMYK and keeps its sRGB picture for the screen (ColourProfile.h).
// What this read reports is no part of the page's.
void ReadCmykStandIn(FIBITMAP* page, const FileReader& file, int flags)
{
    if (!PixelsFitBudget(FreeImage_GetWidth(page), FreeImage_GetHeight(page), 32 + 24)) return;
    FileReader again = file.AnotherReader();
    const MessageCapture dropped(nullptr);
    const Dib cmyk(FreeImage_LoadFromHandle(::FIF_JPEG, CheckedIO(), &again, flags | JPEG_CMYK));
    if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk.get());
}

// A TIFF page's tags the library leaves out: its orientation, and whether it holds inks with a
// profile, which the library reads as RGB without the profile; such a page is read again as
// CMYK for its stand-in (ColourProfile.h), from a second document when it is a document's
// (inDocument: the document's directories found so far).
void NoteTiffPage(FIBITMAP* page, const FileReader& file, int index, int flags, TiffDirectories* inDocument)
{
    const TiffPageTags tags = ReadTiffPageTags(file, index, inDocument);
    NoteOrientation(page, tags.Orientation);
    if (!tags.CmykWithProfile || !PixelsFitBudget(FreeImage_GetWidth(page), FreeImage_GetHeight(page), 32 + 24)) return;
    FileReader again = file.AnotherReader();
    const MessageCapture dropped(nullptr);
    if (!inDocument) {
        const Dib cmyk(FreeImage_LoadFromHandle(::FIF_TIFF, CheckedIO(), &again, flags | TIFF_CMYK));
        if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk.get());
        return;
    }
    const HeaderDocument document(FreeImage_OpenMultiBitmapFromHandle(::FIF_TIFF, CheckedIO(), &again, flags | TIFF_CMYK));
    if (!document) return;
    FIBITMAP* cmyk = FreeImage_LockPage(document.get(), index);
    if (cmyk && ReadSoundly(again)) KeepCmykStandIn(page, cmyk);
    if (cmyk) FreeImage_UnlockPage(document.get(), cmyk, FALSE);
}

}  // namespace

// ---- Format table ---------------------------------------------------------------------------

Format FormatFromFileName(const std::string& fileName)
{
    Ready();
    return FreeImage_GetFIFFromFilename(fileName.c_str());
}

Format FileTypeFromContent(const std::string& fileName)
{
    Ready();
    const std::unique_ptr<FileReader> file = OpenForReading(fileName);
    if (!file) return FIF_UNKNOWN;
    return FreeImage_GetFileTypeFromHandle(CheckedIO(), file.get(), 0);
}

bool SupportsReading(Format format) { return Ready(), FreeImage_FIFSupportsReading(Lib(format)) != FALSE; }

std::string ExtensionList(Format format) { return Ready(), Text(FreeImage_GetFIFExtensionList(Lib(format))); }
std::string Description(Format format) { return Ready(), Text(FreeImage_GetFIFDescription(Lib(format))); }

// ---- Documents -------------------------------------------------------------------------------

DocumentHandle OpenDocument(Format format, const std::string& fileName, bool createNew, bool readOnly,
                            bool keepCacheInMemory, int flags, Messages* messages)
{
    const MessageCapture capture(messages);
    auto document = std::make_unique<DocumentObject>();
    if (readOnly && !createNew) {
        if (format == FIF_UNKNOWN || !(document->File = OpenForReading(fileName))) return nullptr;
        document->Library = FreeImage_OpenMultiBitmapFromHandle(Lib(format), CheckedIO(), document->File.get(), flags);
        if (document->Library && !ReadSoundly(*document->File)) {
            FreeImage_CloseMultiBitmap(document->Library, 0);
            return nullptr;
        }
        document->HeaderFormat = Lib(format);
        document->Flags = flags;
    } else {
        // Written documents are ours, not a stranger's file.
        document->Library = FreeImage_OpenMultiBitmap(Lib(format), fileName.c_str(), Flag(createNew), Flag(readOnly),
                                                      Flag(keepCacheInMemory), flags);
    }
    return document->Library ? document.release() : nullptr;
}

void CloseDocument(DocumentHandle document, int flags)
{
    if (!document) return;
    const std::unique_ptr<DocumentObject> owned(document);
    for (const auto& [page, image] : owned->OwnPages) FreeImage_Unload(image);
    FreeImage_CloseMultiBitmap(owned->Library, flags);
    ForgetColourTransforms();
}

int PageCount(DocumentHandle document) { return document ? FreeImage_GetPageCount(document->Library) : 0; }

ImageHandle LockPage(DocumentHandle document, int page, Messages* messages)
{
    Ready();
    // The header-only look is no part of the page's read: what it reports is dropped.
    const bool fits = document && document->PageFits(page);
    const MessageCapture capture(messages);
    if (!fits) return nullptr;
    if (document->OwnPages.count(page) != 0) return nullptr;  // lent already
    if (document->File && page == 0) {
        FileReader reader = document->File->AnotherReader();
        if (FIBITMAP* own = DecodeJpeg2000Page(document->HeaderFormat, reader)) {
            if (!ReadSoundly(reader)) {
                FreeImage_Unload(own);
                return nullptr;
            }
            if (document->HeaderFormat == ::FIF_JP2) NoteJp2Profile(own, reader);
            document->OwnPages.emplace(page, own);
            return Ours(own);
        }
    }
    FIBITMAP* image = FreeImage_LockPage(document->Library, page);
    // A document opened for writing reads its own file through the library.
    if (image && document->File && !ReadSoundly(*document->File)) {
        FreeImage_UnlockPage(document->Library, image, FALSE);
        return nullptr;
    }
    DropStandIn(image);
    if (image && document->File && document->HeaderFormat == ::FIF_TIFF)
        NoteTiffPage(image, *document->File, page, document->Flags, &document->Directories);
    return Ours(image);
}

void UnlockPage(DocumentHandle document, ImageHandle page, bool changed)
{
    if (!document || !page) return;
    DropStandIn(Lib(page));
    for (auto own = document->OwnPages.begin(); own != document->OwnPages.end(); ++own) {
        if (own->second != Lib(page)) continue;
        FreeImage_Unload(own->second);  // read-only: there is nothing to write back
        document->OwnPages.erase(own);
        return;
    }
    FreeImage_UnlockPage(document->Library, Lib(page), Flag(changed));
}

// ---- Images ----------------------------------------------------------------------------------

ImageHandle Allocate(ImageType type, int width, int height, int bitsPerPixel)
{
    Ready();
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 || !PixelsFitBudget(width, height, bitsPerPixel)) return nullptr;
    return Ours(FreeImage_AllocateT(static_cast<FREE_IMAGE_TYPE>(type), width, height, bitsPerPixel));
}

ImageHandle Load(Format format, const std::string& fileName, int flags, Messages* messages)
{
    Ready();
    if (messages) messages->clear();
    const std::unique_ptr<FileReader> file = OpenForReading(fileName);
    // The header-only look is no part of the image's read: what it reports is dropped.
    if (!file || !DeclaredSizeFits(Lib(format), *file, flags)) return nullptr;
    const MessageCapture capture(messages);
    file->TakeRefused();
    FIBITMAP* image = (flags & FIF_LOAD_NOPIXELS) ? nullptr : DecodeJpeg2000Page(Lib(format), *file);
    if (!image && file->Seek(0, SEEK_SET) == 0) image = FreeImage_LoadFromHandle(Lib(format), CheckedIO(), file.get(), flags);
    if (image && !ReadSoundly(*file)) {
        FreeImage_Unload(image);
        return nullptr;
    }
    DropStandIn(image);
    if (image && Lib(format) == ::FIF_TIFF) NoteTiffPage(image, *file, 0, flags, nullptr);
    if (image && Lib(format) == ::FIF_PNG) NotePngProfile(image, *file);
    if (image && Lib(format) == ::FIF_JP2) NoteJp2Profile(image, *file);
    if (image && Lib(format) == ::FIF_JPEG && WantsCmykStandIn(image)) ReadCmykStandIn(image, *file, flags);
    return Ours(image);
}

void Unload(ImageHandle image)
{
    if (!image) return;
    DropStandIn(Lib(image));
    if (!ReleaseDisplayCopy(Lib(image))) FreeImage_Unload(Lib(image));
}

ImageType TypeOf(ImageHandle image)
{
    return image ? static_cast<ImageType>(FreeImage_GetImageType(Lib(image))) : FIT_UNKNOWN;
}

int BitsPerPixel(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetBPP(Lib(image))) : 0; }
int Width(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetWidth(Lib(image))) : 0; }
int Height(ImageHandle image) { return image ? static_cast<int>(FreeImage_GetHeight(Lib(image))) : 0; }

// ---- Display ---------------------------------------------------------------------------------

namespace {

// The bitmap the screen is to show, as the steps below make it: the page's own (or its
// stand-in) at first, then each step's copy, which takes the place of the one before.
class ScreenPicture {
public:
    explicit ScreenPicture(FIBITMAP* source) : FSource(source), FShown(source) {}
    ~ScreenPicture() { Unload(Ours(FCopy)); }
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    FIBITMAP* Shown() const { return FShown; }
    // Whether a step made a copy, which is then what is shown.
    bool IsCopy() const { return FCopy != nullptr; }
    // Every copy made here is at most 32 bits a pixel, and of the page's size: EOutOfMemory
    // when one would exceed the memory budget.
    void FitCopy() const { BudgetedSize({FreeImage_GetWidth(FSource), FreeImage_GetHeight(FSource), 4}); }
    // The same as an answer, for the page's colours and orientation: they are extras, and a
    // page whose copy would exceed the budget shows without them rather than not at all.
    bool CopyFits() const
    {
        try {
            FitCopy();
            return true;
        } catch (const EOutOfMemory&) {
            return false;
        }
    }
    // A step's copy (null when the step failed) takes the place of what was shown.
    void Replace(FIBITMAP* copy)
    {
        Unload(Ours(std::exchange(FCopy, copy)));
        FShown = copy;
    }
    // The copy shown, for the caller to own; null when the page's own bitmap is shown.
    FIBITMAP* ReleaseCopy() { return std::exchange(FCopy, nullptr); }

private:
    FIBITMAP* FSource;
    FIBITMAP* FShown;
    FIBITMAP* FCopy = nullptr;
};

// A standard bitmap in place of a layout the screen would misread; false when none is made.
bool InScreenLayout(ScreenPicture& picture)
{
    if (!NeedsConversion(picture.Shown())) return true;
    picture.FitCopy();
    picture.Replace(ConvertForDisplay(picture.Shown()));
    return picture.Shown() && !NeedsConversion(picture.Shown());
}

// The colours as the page's profile means them, before they are blended over the
// background, which is in the screen's colours already.
void InProfileColours(ScreenPicture& picture, FIBITMAP* page)
{
    if (!CarriesProfile(page) || !picture.CopyFits()) return;
    if (FIBITMAP* shown = InSRGB(picture.Shown(), page, picture.IsCopy()); shown && shown != picture.Shown())
        picture.Replace(shown);
}

// Transparency blended over the background; false when the blend cannot be made.
bool OverBackground(ScreenPicture& picture, std::uint32_t background)
{
    if (!HasTransparency(picture.Shown())) return true;
    picture.FitCopy();
    FIBITMAP* blended = BlendedOver(picture.Shown(), background);
    if (!blended) return false;
    picture.Replace(blended);
    return true;
}

// The picture turned upright as the page's file says it is to be seen.
void TurnedUpright(ScreenPicture& picture, FIBITMAP* page)
{
    const int orientation = OrientationOf(page);
    if (orientation == 1 || !picture.CopyFits()) return;
    if (FIBITMAP* upright = Upright(picture.Shown(), orientation)) picture.Replace(upright);
}

// The header of a device-independent bitmap over the bitmap's rows, which the library keeps
// bottom-up; its colours are counted apart (PaletteOf).
TBitmapInfoHeader HeaderOf(FIBITMAP* dib)
{
    const unsigned bpp = FreeImage_GetBPP(dib);
    TBitmapInfoHeader header;
    header.biWidth = static_cast<std::int32_t>(FreeImage_GetWidth(dib));
    header.biHeight = static_cast<std::int32_t>(FreeImage_GetHeight(dib));  // positive: bottom-up rows
    header.biBitCount = static_cast<std::uint16_t>(bpp);
    header.biCompression = BI_RGB;
    if (bpp == 16) {
        header.biCompression = BI_BITFIELDS;
        header.redMask = FreeImage_GetRedMask(dib);
        header.greenMask = FreeImage_GetGreenMask(dib);
        header.blueMask = FreeImage_GetBlueMask(dib);
    }
    return header;
}

// The colour table of a palette depth; empty for the others.
std::vector<TRGBQuad> PaletteOf(FIBITMAP* dib)
{
    std::vector<TRGBQuad> colours;
    if (FreeImage_GetBPP(dib) > 8) return colours;
    const RGBQUAD* palette = FreeImage_GetPalette(dib);
    const unsigned count = palette ? FreeImage_GetColorsUsed(dib) : 0;
    colours.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        colours.push_back(TRGBQuad{palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed, 0});
    return colours;
}

}  // namespace

DisplayPixels PrepareDisplay(ImageHandle image, std::uint32_t background)
{
    DisplayPixels out;
    FIBITMAP* page = Lib(image);
    if (!page || !FreeImage_HasPixels(page)) return out;
    FIBITMAP* source = page;
    if (FIBITMAP* standIn = StandInOf(page)) source = standIn;

    AnnounceImageWork(PixelWork::Kind::Converting, source);
    ScreenPicture picture(source);
    if (!InScreenLayout(picture)) return out;
    InProfileColours(picture, page);
    if (!OverBackground(picture, background)) return out;
    TurnedUpright(picture, page);

    FIBITMAP* dib = picture.Shown();
    out.FHeader = HeaderOf(dib);
    out.FColors = PaletteOf(dib);
    out.FHeader.biClrUsed = static_cast<std::uint32_t>(out.FColors.size());
    out.FBits = FreeImage_GetBits(dib);
    out.FConverted = picture.IsCopy();
    out.FCopy = Ours(picture.ReleaseCopy());
    return out;
}

// ---- Export ----------------------------------------------------------------------------------

bool WritesAsIs(Format format, ImageHandle image)
{
    Ready();
    return HasWritableImage(Lib(image), format) && Claims(Lib(format), Lib(image));
}

bool Save(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    if (!WritesAsIs(format, image)) return false;
    AnnounceImageWork(PixelWork::Kind::Writing, Lib(image), Lib(format));
    FileReplacement file(fileName);
    return file.IsOpen() && WriteAsIs(Lib(format), Lib(image), file, flags) && file.Commit();
}

bool Export(Format format, ImageHandle image, const std::string& fileName, int flags)
{
    Ready();
    if (!HasWritableImage(Lib(image), format)) return false;
    AnnounceImageWork(PixelWork::Kind::Writing, Lib(image), Lib(format));
    FileReplacement file(fileName);
    return file.IsOpen() && WriteNearest(Lib(format), Lib(image), file, flags) && file.Commit();
}

}  // namespace imagelib
