/*
 * Wraps the image library's handles in the viewer's objects: TFreeBitmap owns one image,
 * TFreeWinBitmap turns it into a screen bitmap, and TFreeMultiBitmap opens a multi-page document
 * and lends its pages. A lent page is recorded on both sides, in the page image's FLender and in
 * the document's FBorrowers. HandBack is the one place that clears both, so whichever side goes
 * first returns the page to the document, and the other then finds nothing left to return. Every
 * library call goes through imagelib, which reports failure as a null handle or false.
 */
#include "FreeBitmap.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/graphics/pixels.h"

// ---- TFreeBitmap ------------------------------------------------------------------------------

TFreeBitmap::TFreeBitmap(imagelib::ImageType imageType, int width, int height, int bitsPerPixel)
{
    // Any size that is not above zero leaves FImage null, so IsValid answers false.
    if (width > 0 && height > 0 && bitsPerPixel > 0)
        FImage = imagelib::Allocate(imageType, width, height, bitsPerPixel);
}

TFreeBitmap::~TFreeBitmap() { Release(); }

void TFreeBitmap::Release()
{
    if (!FImage) return;
    // A lent page goes back with changed false. HandBack nulls FImage and FLender and drops this
    // object from the lender's FBorrowers, so nothing is left to unload here.
    if (FLender) {
        // Unloading a lent page would leave the document holding a dangling page.
        FLender->HandBack(*this, false);
        return;
    }
    imagelib::Unload(FImage);
    FImage = nullptr;
}

void TFreeBitmap::Clear() { Release(); }

bool TFreeBitmap::TakeImage(imagelib::ImageHandle newImage)
{
    if (!newImage) return false;
    // Releasing first hands a lent page back, so FLender is null afterwards until LockPage sets it
    // again.
    Release();
    FImage = newImage;
    return true;
}

bool TFreeBitmap::Load(const std::string& fileName, int flags)
{
    // The signature is tried before the extension, so a file with a misleading extension is still
    // read as what it holds.
    imagelib::Format format = imagelib::FileTypeFromContent(fileName);
    if (format == imagelib::FIF_UNKNOWN) format = imagelib::FormatFromFileName(fileName);
    if (format == imagelib::FIF_UNKNOWN || !imagelib::SupportsReading(format)) return false;
    // The held image is released only once the format is known to be readable. If the library then
    // fails to load, the object is left empty and answers false.
    Release();
    FImage = imagelib::Load(format, fileName, flags, &FLoadMessages);
    return FImage != nullptr;
}

bool TFreeBitmap::CanSaveAs(imagelib::Format format) const
{
    // With no image or an unknown format the answer is false without asking the library.
    if (!FImage || format == imagelib::FIF_UNKNOWN) return false;
    return imagelib::WritesAsIs(format, FImage);
}

bool TFreeBitmap::Save(const std::string& fileName, int flags) const
{
    const imagelib::Format format = imagelib::FormatFromFileName(fileName);
    // The library answers false for a format that does not take the image as it is.
    if (!FImage || format == imagelib::FIF_UNKNOWN) return false;
    return imagelib::Save(format, FImage, fileName, flags);
}

bool TFreeBitmap::Export(const std::string& fileName, int flags) const
{
    const imagelib::Format format = imagelib::FormatFromFileName(fileName);
    if (!FImage || format == imagelib::FIF_UNKNOWN) return false;
    return imagelib::Export(format, FImage, fileName, flags);
}

// ---- TFreeWinBitmap ---------------------------------------------------------------------------

void TFreeWinBitmap::Clear() { TFreeBitmap::Clear(); }

HBITMAP TFreeWinBitmap::ToDeviceBitmap(HBITMAP recycled, TColor background) const
{
    // spare owns recycled from the start, so each early return and the in-place path delete it;
    // only the final CreateDIBitmap call takes it over.
    OwnedBitmapHandle spare(recycled);
    if (!HasImage()) return nullptr;
    // background goes over as 0xRRGGBB. An EOutOfMemory from PrepareDisplay passes straight to the
    // caller, and spare still deletes recycled.
    const imagelib::DisplayPixels pixels = imagelib::PrepareDisplay(Handle(), pixels::RgbValue(background));
    if (pixels.Empty()) return nullptr;
    const auto& colors = pixels.Colors();
    // Only palette depths come with colours; otherwise the table is passed as null with a count of
    // 0.
    const TRGBQuad* table = colors.empty() ? nullptr : colors.data();
    // Pixels the worker made are shown where they lie when the bitmap can hold them as they
    // are: no second copy of a page in this process.
    if (pixels.SharedBits())
        if (HBITMAP inPlace = CreateDIBitmapInPlace(pixels.Header(), pixels.SharedBits(), pixels.Keeper(), table,
                                                    static_cast<int>(colors.size())))
            return inPlace;
    // The bits are copied when they are the image's own, or when the in-place bitmap could not be
    // made.
    return CreateDIBitmap(pixels.Header(), pixels.Bits(), table, static_cast<int>(colors.size()), spare.release());
}

// ---- TFreeMultiBitmap -------------------------------------------------------------------------

TFreeMultiBitmap::TFreeMultiBitmap(bool keepCacheInMemory) : FKeepCacheInMemory(keepCacheInMemory) {}

TFreeMultiBitmap::~TFreeMultiBitmap()
{
    // Closing hands each lent page back, so page images that outlive the document hold no page of
    // it.
    if (IsOpen()) Close(0);
}

bool TFreeMultiBitmap::Open(const std::string& fileName, bool createNew, bool readOnly, int flags)
{
    if (IsOpen()) Close(0);  // never drop an open handle
    const imagelib::Format format = imagelib::FormatFromFileName(fileName);
    FFileName = fileName;
    // FFileName is set even when the open fails.
    FDocument = imagelib::OpenDocument(format, fileName, createNew, readOnly, FKeepCacheInMemory, flags, &FMessages);
    return FDocument != nullptr;
}

void TFreeMultiBitmap::Close(int flags)
{
    while (!FBorrowers.empty()) HandBack(*FBorrowers.back(), false);
    // Each HandBack above erased the last borrower, so the loop ended with FBorrowers empty.
    // CloseDocument does nothing for a null handle, so Close on a closed document changes nothing.
    imagelib::CloseDocument(FDocument, flags);
    FDocument = nullptr;
}

int TFreeMultiBitmap::GetPageCount() const { return IsOpen() ? imagelib::PageCount(FDocument) : 0; }

void TFreeMultiBitmap::LockPage(int page, TFreeBitmap* pageImage)
{
    // A page image holding an image releases it inside TakeImage before taking the page. A null
    // answer from the library leaves the page image as it was and records nothing.
    if (!IsOpen() || !pageImage) return;
    if (pageImage->TakeImage(imagelib::LockPage(FDocument, page, &FMessages))) {
        pageImage->FLender = this;
        FBorrowers.push_back(pageImage);
    }
}

void TFreeMultiBitmap::UnlockPage(TFreeBitmap* pageImage, bool changed)
{
    if (!IsOpen() || !pageImage || !pageImage->FImage) return;
    // The lender may be another document; the page goes back to whichever one lent it.
    if (pageImage->FLender) {
        pageImage->FLender->HandBack(*pageImage, changed);
        return;
    }
    // Not lent by any document (an image read with Load): the library would ignore it.
    imagelib::Unload(pageImage->FImage);
    pageImage->FImage = nullptr;
}

void TFreeMultiBitmap::HandBack(TFreeBitmap& pageImage, bool changed)
{
    // changed tells the library whether the page's pixels were modified and must be kept.
    imagelib::UnlockPage(FDocument, pageImage.FImage, changed);
    pageImage.FImage = nullptr;
    pageImage.FLender = nullptr;
    // Erase-remove drops every pointer to this page image, so no stale entry is left for Close to
    // hand back.
    FBorrowers.erase(std::remove(FBorrowers.begin(), FBorrowers.end(), &pageImage), FBorrowers.end());
}
