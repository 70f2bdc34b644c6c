#pragma once
// The viewer's two objects over the image library: the multi-page document and the page
// image, the one image that is on show or about to be saved.
//
// Nothing here raises an error or reports one: the library's failures show as false, a
// null handle, a page count of 0 or a bitmap handle of 0. (ToDeviceBitmap alone may raise
// EOutOfMemory when the display bitmap would exceed the memory budget.)

#include <memory>
#include <string>
#include <vector>

#include "ImageLibrary.h"
#include "platform/system/classes.h"
#include "platform/graphics/graphics.h"

class TFreeMultiBitmap;

// Owns a bitmap handle that nobody has taken over yet.
struct BitmapHandleDeleter {
    void operator()(HBITMAP bitmap) const { DeleteBitmap(bitmap); }
};
using OwnedBitmapHandle = std::unique_ptr<BitmapObject, BitmapHandleDeleter>;

class TFreeObject : public TObject {
public:
    PAGOLIN_CLASS_NAME(TFreeObject)
    // The validity test; each kind of object answers whether it holds its handle.
    virtual bool IsValid() const { return false; }
};

// Owns one image handle, or holds a page lent by a document. A lent page is never unloaded
// here: it goes back to the document that lent it.
class TFreeBitmap : public TFreeObject {
public:
    PAGOLIN_CLASS_NAME(TFreeBitmap)
    // Allocates an image only when width, height and bits per pixel are all above zero.
    explicit TFreeBitmap(imagelib::ImageType imageType = imagelib::FIT_BITMAP, int width = 0, int height = 0,
                         int bitsPerPixel = 0);
    ~TFreeBitmap() override;
    TFreeBitmap(const TFreeBitmap&) = delete;
    TFreeBitmap& operator=(const TFreeBitmap&) = delete;

    bool IsValid() const override { return FImage != nullptr; }
    bool HasImage() const { return IsValid(); }
    // Releases the image held, if any.
    virtual void Clear();
    // Holds the new image, releasing any image held before; a null handle changes nothing
    // and answers false.
    bool TakeImage(imagelib::ImageHandle newImage);
    // Reads the file as one image, the format found from its signature or else its name.
    // A format the library cannot read answers false and keeps the image held.
    bool Load(const std::string& fileName, int flags = 0);
    // What the library reported while the last Load read its file (see imagelib::Messages).
    const imagelib::Messages& LoadMessages() const { return FLoadMessages; }
    // Whether the library says it writes the image held in the format as it is.
    bool CanSaveAs(imagelib::Format format) const;
    // Writes the image as it is in the format that the name's extension belongs to. The file
    // is replaced only when the whole image was written; otherwise it stays as it was.
    bool Save(const std::string& fileName, int flags = 0) const;
    // The same, but an image the format cannot take as it is is converted to the nearest
    // depth the format takes (imagelib::Export).
    bool Export(const std::string& fileName, int flags = 0) const;

    imagelib::ImageHandle Handle() const { return FImage; }
    // Whether the image held is a page lent by a document.
    bool IsLent() const { return FLender != nullptr; }
    int Width() const { return imagelib::Width(FImage); }
    int Height() const { return imagelib::Height(FImage); }
    int BitsPerPixel() const { return imagelib::BitsPerPixel(FImage); }

protected:
    void Release();

private:
    friend class TFreeMultiBitmap;
    imagelib::ImageHandle FImage = nullptr;
    TFreeMultiBitmap* FLender = nullptr;  // the document that lent FImage, or none
    imagelib::Messages FLoadMessages;
};

class TFreeWinBitmap : public TFreeBitmap {
public:
    PAGOLIN_CLASS_NAME(TFreeWinBitmap)
    using TFreeBitmap::TFreeBitmap;
    void Clear() override;
    // A bitmap in the screen's format made from the image's pixels and colour table, which
    // the caller owns; 0 when no image is held or it cannot be shown.
    HBITMAP ToDeviceBitmap() const { return ToDeviceBitmap(nullptr); }
    // The same, built in the memory of recycled, a display bitmap that is no longer shown
    // (consumed in any case), so paging through a document reuses one buffer. Pixels with
    // alpha are blended over background, the colour the bitmap is shown on.
    HBITMAP ToDeviceBitmap(HBITMAP recycled, TColor background = clBtnFace) const;
};

class TFreeMultiBitmap : public TFreeObject {
public:
    PAGOLIN_CLASS_NAME(TFreeMultiBitmap)
    explicit TFreeMultiBitmap(bool keepCacheInMemory = false);
    // A document still open is closed, with flags 0.
    ~TFreeMultiBitmap() override;
    TFreeMultiBitmap(const TFreeMultiBitmap&) = delete;
    TFreeMultiBitmap& operator=(const TFreeMultiBitmap&) = delete;

    bool IsValid() const override { return FDocument != nullptr; }
    bool IsOpen() const { return IsValid(); }
    // Callers close an open document before they open another.
    bool Open(const std::string& fileName, bool createNew, bool readOnly, int flags = 0);
    // Pages still lent are taken back first.
    void Close(int flags = 0);
    int GetPageCount() const;
    // The file the document was last opened from.
    const std::string& FileName() const { return FFileName; }
    // What the library reported while the last Open or LockPage read the file (see
    // imagelib::Messages).
    const imagelib::Messages& LibraryMessages() const { return FMessages; }
    // Only when open and a page image is given: the page image takes the page, if the
    // library lends it.
    void LockPage(int page, TFreeBitmap* pageImage);
    // Only when open: the page image gives up its image. A page lent by this document goes
    // back to it; an image the document did not lend is unloaded. With the document closed
    // nothing happens and the page image keeps its image.
    void UnlockPage(TFreeBitmap* pageImage, bool changed = false);

private:
    friend class TFreeBitmap;
    void HandBack(TFreeBitmap& pageImage, bool changed);
    imagelib::DocumentHandle FDocument = nullptr;
    bool FKeepCacheInMemory;
    std::string FFileName;
    imagelib::Messages FMessages;
    std::vector<TFreeBitmap*> FBorrowers;  // page images holding a page lent by this document
};
