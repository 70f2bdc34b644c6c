#pragma once
// Colours, palettes, device-independent bitmaps, canvases, the abstract graphic and the
// picture with its registry of graphic classes by file extension.
//
// One pixel model serves everything: a bitmap is a device-independent bitmap in memory of
// 1, 8, 24 or 32 bits per pixel, rows top-down, with an optional colour table. The screen
// format is 32-bit BGRX.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/classes.h"

// ---- Geometry -------------------------------------------------------------------------

struct TPoint {
    int X = 0, Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) { return TRect{left, top, right, bottom}; }
inline TRect Bounds(int left, int top, int width, int height) { return TRect{left, top, left + width, top + height}; }

// ---- Colours ----------------------------------------------------------------------------

// 0x00BBGGRR for a plain colour; system colours have the top bit set and index the
// system colour table in the low byte.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);

inline constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return static_cast<TColor>(r | (g << 8) | (b << 16));
}
inline constexpr std::uint8_t GetRValue(TColor c) { return static_cast<std::uint8_t>(c & 0xFF); }
inline constexpr std::uint8_t GetGValue(TColor c) { return static_cast<std::uint8_t>((c >> 8) & 0xFF); }
inline constexpr std::uint8_t GetBValue(TColor c) { return static_cast<std::uint8_t>((c >> 16) & 0xFF); }

// Resolves a system colour to its RGB value; plain colours pass through.
TColor ColorToRGB(TColor color);

// ---- Palettes ---------------------------------------------------------------------------

inline constexpr std::uint8_t PC_RESERVED = 0x01;
inline constexpr std::uint8_t PC_EXPLICIT = 0x02;
inline constexpr std::uint8_t PC_NOCOLLAPSE = 0x04;

struct TPaletteEntry {
    std::uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// A logical palette: a version word and its entries.
struct TLogPalette {
    std::uint16_t palVersion = 0x300;
    std::vector<TPaletteEntry> palPalEntry;
};

// A palette handle is owned by whoever holds it; DeletePalette frees it. 0 is no palette.
struct PaletteObject;
using HPALETTE = PaletteObject*;

HPALETTE CreatePalette(const TLogPalette& logPalette);
HPALETTE CopyPalette(HPALETTE palette);  // 0 for 0
void DeletePalette(HPALETTE palette);
// Number of entries (0 for a null handle).
int GetPaletteEntryCount(HPALETTE palette);
// Copies up to count entries from start into entries; answers the number copied.
int GetPaletteEntries(HPALETTE palette, int start, int count, TPaletteEntry* entries);
// The index of the entry nearest to the colour (squared distance; the first of equals); 0 for
// a null or empty palette.
int GetNearestPaletteIndex(HPALETTE palette, TColor color);

// Owning wrapper for a palette handle.
class PaletteHandle {
public:
    PaletteHandle() = default;
    explicit PaletteHandle(HPALETTE palette) : FPalette(palette) {}
    ~PaletteHandle() { reset(); }
    PaletteHandle(PaletteHandle&& other) noexcept : FPalette(other.release()) {}
    PaletteHandle& operator=(PaletteHandle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    HPALETTE get() const { return FPalette; }
    HPALETTE release()
    {
        HPALETTE p = FPalette;
        FPalette = nullptr;
        return p;
    }
    void reset(HPALETTE palette = nullptr)
    {
        if (FPalette && FPalette != palette) DeletePalette(FPalette);
        FPalette = palette;
    }
    explicit operator bool() const { return FPalette != nullptr; }

private:
    HPALETTE FPalette = nullptr;
};

// ---- Device-independent bitmaps -----------------------------------------------------------

// A colour-table entry as bitmap files hold it.
struct TRGBQuad {
    std::uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// The header of a device-independent bitmap as bitmap files and image libraries describe
// it: a positive height means bottom-up rows, a negative one top-down rows. Rows are
// padded to 4 bytes. Bit counts 1, 4, 8, 16, 24 and 32; 16 and 32 take bitfield masks
// when compression is BI_BITFIELDS (16 bits default to 5-5-5).
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
struct TBitmapInfoHeader {
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = BI_RGB;
    std::uint32_t biClrUsed = 0;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// A bitmap handle stands for a pixel buffer in the pixel model. Handing one to a TBitmap
// transfers ownership; DeleteBitmap frees one nobody took. 0 is no bitmap.
struct BitmapObject;
using HBITMAP = BitmapObject*;

// Makes a bitmap in the screen's format from a DIB (header, bits, colour table). The
// result displays identically to the source; it may keep the source's depth and colour
// table. Raises EOutOfMemory beyond the memory budget; answers 0 for a header it cannot take.
HBITMAP CreateDIBitmap(const TBitmapInfoHeader& header, const void* bits, const TRGBQuad* colors, int colorCount);
// The same, built in the pixel memory of recycled (a bitmap nobody holds any more, consumed
// here as by DeleteBitmap; 0 for none) when that is large enough. A viewer that replaces one
// large bitmap by the next so fills memory it has used before, which costs far less than
// fresh memory.
HBITMAP CreateDIBitmap(const TBitmapInfoHeader& header, const void* bits, const TRGBQuad* colors, int colorCount,
                       HBITMAP recycled);
// The same without a copy where the bitmap can hold the bits as they are (rows top-down, 1,
// 8 or 24 bits, or 32 bits without masks): the bitmap takes the writable memory at bits as
// its own pixel memory, and keeper with it until it is freed. Answers 0 where it cannot; the
// caller then makes the bitmap by copying.
HBITMAP CreateDIBitmapInPlace(const TBitmapInfoHeader& header, std::uint8_t* bits, std::shared_ptr<const void> keeper,
                              const TRGBQuad* colors, int colorCount);
// Bytes in one row of a DIB: width pixels of bitCount bits, padded to whole 32-bit words.
// Exact for every width and bit count a bitmap header can hold (each below 2^32).
constexpr std::uint64_t DIBRowBytes(std::uint64_t width, std::uint64_t bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}
// The bytes of pixels a bitmap CreateDIBitmap makes from such a DIB holds; 0 for a header it
// cannot take. Raises EOutOfMemory beyond the memory budget: the check to make before the
// bits are read, or even mapped.
std::uint64_t DIBitmapBytes(const TBitmapInfoHeader& header);
void DeleteBitmap(HBITMAP bitmap);
// Makes a bitmap from device-dependent bits: rows top-down, each padded to 2 bytes. Bit
// counts 1 (a monochrome bitmap: 0 black, 1 white), 8, 24 and 32; one plane. bits may be
// null (all zero). Answers 0 for a size or format it cannot take.
HBITMAP CreateBitmap(int width, int height, unsigned planes, unsigned bitCount, const void* bits);

// ---- Progress ---------------------------------------------------------------------------

enum TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

// ---- Canvas -----------------------------------------------------------------------------

enum TBrushStyle { bsSolid, bsClear };

// Raster operations used by the graphic classes (the usual ternary codes).
enum TCopyMode : std::uint32_t {
    cmBlackness = 0x00000042,
    cmDstInvert = 0x00550009,
    cmMergePaint = 0x00BB0226,
    cmNotSrcCopy = 0x00330008,
    cmNotSrcErase = 0x001100A6,
    cmSrcAnd = 0x008800C6,
    cmSrcCopy = 0x00CC0020,
    cmSrcErase = 0x00440328,
    cmSrcInvert = 0x00660046,
    cmSrcPaint = 0x00EE0086,
    cmWhiteness = 0x00FF0062,
};

class TGraphic;
class TBitmap;

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// A canvas draws into a bitmap (a memory canvas) or into a window's back buffer (a display
// canvas). Memory canvases stretch nearest-neighbour so results are exact; the display
// canvas smooths when it shrinks a picture. Lock and Unlock serialise drawing across threads.
class TCanvas : public TObject {
public:
    PAGOLIN_CLASS_NAME(TCanvas)
    ~TCanvas() override;

    TBrush Brush;
    TCopyMode CopyMode = cmSrcCopy;
    // Used when a 1-bit source meets a colour target: source bit 0 takes TextColor,
    // bit 1 BackgroundColor (and the reverse for colour to monochrome).
    TColor TextColor = clBlack;
    TColor BackgroundColor = clWhite;

    virtual bool IsDisplay() const = 0;
    // The palette selected into this canvas (0 = none). On a true-colour surface palettes
    // only map colours.
    HPALETTE Palette() const { return FPalette; }
    void SetPalette(HPALETTE palette) { FPalette = palette; }

    void FillRect(const TRect& rect);
    void Draw(int x, int y, TGraphic* graphic);
    void StretchDraw(const TRect& rect, TGraphic* graphic);
    // Copies source's sourceRect into destRect with CopyMode, stretching as needed.
    void CopyRect(const TRect& destRect, TCanvas& source, const TRect& sourceRect);
    TColor Pixel(int x, int y);
    void SetPixel(int x, int y, TColor color);

    void Lock();
    void Unlock();
    bool TryLock();

    // The drawing surface. A memory canvas answers its bitmap; a display canvas its back buffer.
    virtual TBitmap& Surface() = 0;

protected:
    TCanvas() = default;

private:
    std::recursive_mutex FLock;
    HPALETTE FPalette = nullptr;
};

// Stretches sourceRect of source onto destRect of dest with a raster operation.
void StretchBlt(TCanvas& dest, const TRect& destRect, TCanvas& source, const TRect& sourceRect, TCopyMode rop);
// Masked copy: where the 1-bit mask (same size as the source rect) has 0 the source is
// copied, where it has 1 the destination stays.
void MaskedStretchBlt(TCanvas& dest, const TRect& destRect, TCanvas& source, const TRect& sourceRect,
                      TBitmap& mask);

// A display canvas over a 32-bit back buffer that the host owns and shows.
class TDisplayCanvas : public TCanvas {
public:
    PAGOLIN_CLASS_NAME(TDisplayCanvas)
    explicit TDisplayCanvas(TBitmap& backBuffer) : FBuffer(backBuffer) {}
    bool IsDisplay() const override { return true; }
    TBitmap& Surface() override { return FBuffer; }

private:
    TBitmap& FBuffer;
};

// ---- Graphics -----------------------------------------------------------------------------

class TGraphic : public TObject {
public:
    PAGOLIN_CLASS_NAME(TGraphic)
    ~TGraphic() override = default;

    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual bool GetEmpty() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetWidth(int value) = 0;
    virtual void SetHeight(int value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool GetTransparent() { return FTransparent; }
    virtual void SetTransparent(bool value) { FTransparent = value; }
    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file for reading (others denied writing) and calls LoadFromStream.
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);
    // Default: raises EConvertError "Cannot assign a %s to a %s".
    virtual void Assign(TObject* source);
    virtual void AssignTo(TObject* dest);
    virtual void Changed(TObject* Sender);
    virtual void Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                          const TRect& R, const std::string& Msg);

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    // Set by a graphic whose palette changed; whoever shows it clears it once it has redrawn.
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    TGraphic() = default;

private:
    bool FTransparent = false;
    bool FModified = false;
    bool FPaletteModified = false;
};

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TMemoryCanvas;

// A device-independent bitmap in memory. pfDevice is the screen's format, 32-bit BGRX.
// Size changes keep format and palette; ScanLine(0) is the top row; every change of the
// content calls Changed, which fires OnChange.
class TBitmap : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TBitmap)
    TBitmap();
    ~TBitmap() override;

    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    void SetSize(int width, int height);
    HPALETTE GetPalette() override;
    // Takes ownership of the palette handle; it becomes the colour table of a palette format.
    void SetPalette(HPALETTE value) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void Assign(TObject* source) override;

    TPixelFormat PixelFormat() const;
    // Converts the pixels to the new format (colour to fewer bits maps to the palette).
    void SetPixelFormat(TPixelFormat value);
    int BitsPerPixel() const;
    // Bytes between the starts of two rows.
    std::size_t RowStride() const;
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;
    // The colour table of a palette format (empty otherwise).
    std::vector<TRGBQuad> ColorTable() const;
    // The colour shown at (x, y), as RGB.
    TColor PixelColor(int x, int y) const;

    // The bitmap handle. Setting it transfers ownership of the handle to this bitmap, which
    // frees the pixels it held; 0 leaves an empty bitmap. Getting it lends the pixels.
    HBITMAP Handle();
    void SetHandle(HBITMAP value);
    // Gives up the pixel buffer to the caller, leaving an empty bitmap.
    HBITMAP ReleaseHandle();

    TCanvas& Canvas();
    void Dormant() {}
    bool Monochrome() const { return PixelFormat() == pf1bit; }

private:
    friend class TMemoryCanvas;
    void Changing() {}
    void Replace(std::unique_ptr<BitmapObject> image);
    std::unique_ptr<BitmapObject> FImage;  // never null; 0 x 0 when empty
    PaletteHandle FPalette;                // made from the colour table on demand, or given
    std::unique_ptr<TMemoryCanvas> FCanvas;
};

class TMemoryCanvas : public TCanvas {
public:
    PAGOLIN_CLASS_NAME(TMemoryCanvas)
    explicit TMemoryCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
    bool IsDisplay() const override { return false; }
    TBitmap& Surface() override { return FBitmap; }

private:
    TBitmap& FBitmap;
};

// Windows icon files: every entry is read (DIB entries with their AND masks, PNG entries);
// the largest and deepest is shown, with its transparency.
class TIcon : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TIcon)
    TIcon();
    ~TIcon() override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetWidth(int) override;   // raises EInvalidGraphicOperation "Cannot change the size of an icon"
    void SetHeight(int) override;  // the same
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    bool GetTransparent() override { return true; }

    // The shown entry as 32-bit BGRA, top-down, alpha 0 where transparent (empty when none).
    const TBitmap* Image() const;

private:
    struct Data;
    std::unique_ptr<Data> FData;
};

// ---- Picture and registry ----------------------------------------------------------------

using TGraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

// A graphic class as registries hold it: its name and its (virtual) constructor.
struct TGraphicClass {
    std::string Name;
    TGraphicFactory Create;
    friend bool operator==(const TGraphicClass& a, const TGraphicClass& b) { return a.Name == b.Name; }
};

template <class T>
TGraphicClass GraphicClassOf(const char* name)
{
    return TGraphicClass{name, [] { return std::unique_ptr<TGraphic>(std::make_unique<T>()); }};
}

class TPicture : public TObject {
public:
    PAGOLIN_CLASS_NAME(TPicture)
    TPicture();
    ~TPicture() override;

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes ownership; nullptr frees the graphic.
    void SetGraphic(std::unique_ptr<TGraphic> graphic);
    // Replaces a graphic that is no TBitmap by a new empty TBitmap and answers it.
    TBitmap* Bitmap();
    // nullptr frees the graphic.
    void SetBitmap(std::nullptr_t) { SetGraphic(nullptr); }
    int Width() const;
    int Height() const;

    // Looks the extension up in the registry (newest first), makes a graphic of that class
    // and loads it. No entry: EInvalidGraphic "Unknown picture file extension (.%s)". On an
    // error the new graphic is freed and the old one stays.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    // Registry. Extensions are stored in lower case, without their dot.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    // An entry of the platform's own that ResetRegistry keeps, as the built-in icons and
    // bitmaps; the metafile module registers its formats this way at start-up. Registering
    // the same extension and class again changes nothing.
    static void RegisterPlatformFileFormat(const std::string& extension, const std::string& description,
                                           const TGraphicClass& graphicClass);
    static void UnregisterGraphicClass(const TGraphicClass& graphicClass);
    struct FileFormat {
        std::string Extension;
        std::string Description;
        TGraphicClass GraphicClass;
    };
    // Oldest first.
    static std::vector<FileFormat> FileFormats();
    // Restores the registry to the platform's own entries (ico, bmp, and wmf and emf once the
    // metafile module has registered them) and whatever the installed start-up hook adds;
    // tests use it between cases.
    static void ResetRegistry();
    // Installs the procedure ResetRegistry runs after restoring the platform's own entries
    // (start-up code repeats the units' registrations there); an empty one removes it.
    static void SetRegistryResetHook(std::function<void()> hook);
    // Clipboard formats by graphic class; UnregisterGraphicClass drops them too.
    static void RegisterClipboardFormat(unsigned format, const TGraphicClass& graphicClass);
    static bool SupportsClipboardFormat(unsigned format);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void Changed(TObject* Sender);
    void Progress(TObject* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow, const TRect& R,
                  const std::string& Msg);
    void AttachGraphic();
    std::unique_ptr<TGraphic> FGraphic;
};

// ---- Clipboard and display ---------------------------------------------------------------------

// Registers a named clipboard format and answers its number (the same name, the same number).
unsigned RegisterClipboardFormat(const std::string& name);

// Bits per pixel of the display (the host sets it at start-up; 32 until then).
int ScreenColorDepth();
void SetScreenColorDepth(int bitsPerPixel);
