#pragma once
// The GIF document: items that mirror the blocks of a GIF file (header, frames, extensions,
// trailer), the lists that own them, colour tables, the format-version rules, the path by
// which recoverable problems (warnings) reach the image, and what the document asks of the
// image that owns it (TGIFDocumentHost).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gif/reader/gif_pixel_arena.h"
#include "platform/system/classes.h"
#include "platform/graphics/graphics.h"
#include "platform/system/sysutils.h"

class TGIFDocumentHost;
class TGIFImageList;
class TGIFGlobalColorMap;
class TGIFSubImage;
class MaskBits;
class TGIFExtension;
class TGIFGraphicControlExtension;

// Every error of the GIF graphic.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
    const char* ClassName() const noexcept override { return "GIFException"; }
};

enum TGIFVersion : std::uint8_t { VersionUnknown = 0, Version87a = 1, Version89a = 2 };

// Passed with each warning; every warning this graphic raises uses 1.
using WarningSeverity = std::uint8_t;

// Build each frame's bitmap while loading. Nothing in this program sets it.
extern bool RenderOnLoad;

// What the document's items ask of the image that owns them, and nothing more: the graphic
// class implements it, so that reading needs nothing of drawing.
class TGIFDocumentHost {
public:
    // A recoverable problem, with the item, list or colour table that found it.
    virtual void ReportWarning(TObject* sender, WarningSeverity severity, const std::string& message) = 0;
    // The image's frames; none while the image is being destroyed.
    virtual TGIFImageList* DocumentFrames() = 0;
    virtual TGIFGlobalColorMap& GlobalColorMap() const = 0;
    // Over the whole document.
    virtual int IndexBits() const = 0;
    virtual int ResolutionBits() const = 0;
    // The logical screen, and its growth to hold a frame.
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void GrowScreenWidth(std::uint16_t value) = 0;
    virtual void GrowScreenHeight(std::uint16_t value) = 0;
    // Pixel memory: frames' pixels and bitmaps count against one limit per image. Reserving
    // raises EOutOfMemory beyond it.
    virtual void ReservePixelBytes(std::uint64_t bytes) = 0;
    virtual void ReturnPixelBytes(std::uint64_t bytes) = 0;
    // The global colours changed: the image's palette goes (with none given).
    virtual void SetPalette(HPALETTE value) = 0;
    // A frame's colours or palette changed what the image shows.
    virtual void Changed(TObject* sender) = 0;
    virtual void SetPaletteModified(bool value) = 0;
    // Reading progress.
    virtual void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                          const TRect& rect, const std::string& message) = 0;
    // A frame has been read while RenderOnLoad is set: its bitmap is to be built now.
    virtual void RenderLoadedFrame(TGIFSubImage& frame) = 0;

    virtual ~TGIFDocumentHost() = default;
};

// ---- Items and lists -------------------------------------------------------------------------

// A part of the document, owned by an image (or by a list of the image).
class TGIFItem : public TObject {
public:
    PAGOLIN_CLASS_NAME(TGIFItem)
    explicit TGIFItem(TGIFDocumentHost* image) : OwnerImage(image) {}
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    virtual TGIFVersion FormatVersion() const { return Version87a; }
    virtual void Warn(WarningSeverity severity, const std::string& message);
    // Reads the item from the stream's current position.
    virtual void LoadFromStream(TStream& stream) = 0;
    // Opens the file for reading (others denied writing) and reads the item from it.
    void LoadFromFile(const std::string& fileName);

    TGIFDocumentHost* OwnerImage;
};

// An owning, ordered list of items. Deleting an entry frees the item.
class TGIFList : public TObject {
public:
    PAGOLIN_CLASS_NAME(TGIFList)
    explicit TGIFList(TGIFDocumentHost* image) : OwnerImage(image) {}
    ~TGIFList() override;
    TGIFList(const TGIFList&) = delete;
    TGIFList& operator=(const TGIFList&) = delete;

    virtual void Warn(WarningSeverity severity, const std::string& message);
    virtual void LoadFromStream(TStream& stream, TObject* parent) = 0;

    int Count() const { return static_cast<int>(ItemList.size()); }
    // Raises GIFException "List index out of bounds (%d)" outside 0 .. Count() - 1.
    TGIFItem* Item(int index) const;
    // Takes the item out of the list without freeing it; the caller owns it then.
    std::unique_ptr<TGIFItem> Remove(TGIFItem* item);
    void Delete(int index);
    void Clear();

    TGIFDocumentHost* OwnerImage;

protected:
    int AppendItem(std::unique_ptr<TGIFItem> item);
    std::vector<std::unique_ptr<TGIFItem>> ItemList;
};

// The frames of an image, in file order.
class TGIFImageList : public TGIFList {
public:
    PAGOLIN_CLASS_NAME(TGIFImageList)
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& stream, TObject* parent) override;
    TGIFSubImage* Frame(int index) const;
    int Add(std::unique_ptr<TGIFSubImage> frame);

    // Where the frames being read get their pixels.
    PixelArena& FramePixelMemory() { return FPixelMemory; }

private:
    PixelArena FPixelMemory;
};

// The extensions that precede one frame's Image Descriptor, in file order.
class TGIFExtensionList : public TGIFList {
public:
    PAGOLIN_CLASS_NAME(TGIFExtensionList)
    using TGIFList::TGIFList;
    void LoadFromStream(TStream& stream, TObject* parent) override;
    TGIFExtension* Extension(int index) const;
    int Add(std::unique_ptr<TGIFExtension> extension);
};

// ---- Colour tables ---------------------------------------------------------------------------

class TGIFColorMap : public TObject {
public:
    PAGOLIN_CLASS_NAME(TGIFColorMap)
    TGIFColorMap() = default;
    TGIFColorMap(const TGIFColorMap&) = delete;
    TGIFColorMap& operator=(const TGIFColorMap&) = delete;

    virtual void Warn(WarningSeverity severity, const std::string& message) = 0;
    // Drops what was derived from the table's colours.
    virtual void ContentChanged() = 0;
    void Assign(const TGIFColorMap& source);

    void ClearEntries();
    void ReserveEntries(int count);
    // Reads count (2..256) triplets from the stream; a shortfall raises "Premature end of data".
    void LoadEntries(TStream& stream, int count);
    // R + G*256 + B*65536 of the entry; an index out of range warns and takes entry 0.
    TColor ColorAt(int index);
    int IndexBits() const;
    // A logical palette of the entries in use (each marked PC_NOCOLLAPSE); none for an empty table.
    PaletteHandle CreatePaletteHandle() const;

    // Colour triplets R, G, B, EntryCapacity of them.
    std::vector<std::uint8_t> Entries;
    std::int32_t EntryCount = 0;
    std::int32_t EntryCapacity = 0;
    bool Sorted = false;
};

class TGIFHeader;

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    PAGOLIN_CLASS_NAME(TGIFGlobalColorMap)
    explicit TGIFGlobalColorMap(TGIFHeader* header) : OwnerHeader(header) {}
    ~TGIFGlobalColorMap() override;
    void Warn(WarningSeverity severity, const std::string& message) override;
    void ContentChanged() override;
    TGIFHeader* OwnerHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    PAGOLIN_CLASS_NAME(TGIFLocalColorMap)
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : OwnerFrame(frame) {}
    ~TGIFLocalColorMap() override;
    void Warn(WarningSeverity severity, const std::string& message) override;
    void ContentChanged() override;
    TGIFSubImage* OwnerFrame;
};

// ---- Header ----------------------------------------------------------------------------------

// The Logical Screen Descriptor and the Global Color Table.
class TGIFHeader : public TGIFItem {
public:
    PAGOLIN_CLASS_NAME(TGIFHeader)
    explicit TGIFHeader(TGIFDocumentHost* image);
    ~TGIFHeader() override;

    TGIFVersion FormatVersion() const override;
    void LoadFromStream(TStream& stream) override;
    void RecomputePackedFields();

    std::uint16_t ScreenWidth() const { return static_cast<std::uint16_t>(ScreenBlock[0] | ScreenBlock[1] << 8); }
    std::uint16_t ScreenHeight() const { return static_cast<std::uint16_t>(ScreenBlock[2] | ScreenBlock[3] << 8); }
    void SetScreenWidth(std::uint16_t value);
    void SetScreenHeight(std::uint16_t value);
    std::uint8_t PackedFields() const { return ScreenBlock[4]; }
    std::uint8_t BackgroundColorIndex() const { return ScreenBlock[5]; }
    std::uint8_t PixelAspectRatio() const { return ScreenBlock[6]; }

    // Logical Screen Width and Height (16-bit each), packed fields, Background Color Index,
    // Pixel Aspect Ratio, as in the file.
    std::array<std::uint8_t, 7> ScreenBlock{};
    std::unique_ptr<TGIFGlobalColorMap> GlobalColorMap;
};

// ---- Frames ----------------------------------------------------------------------------------

// One frame: its Image Descriptor, Local Color Table, the extensions read before it and its
// decoded colour indices.
class TGIFSubImage : public TGIFItem {
public:
    PAGOLIN_CLASS_NAME(TGIFSubImage)
    explicit TGIFSubImage(TGIFDocumentHost* image);
    ~TGIFSubImage() override;

    TGIFVersion FormatVersion() const override;
    void LoadFromStream(TStream& stream) override;

    std::uint16_t Left() const { return Field16(1); }
    std::uint16_t Top() const { return Field16(3); }
    std::uint16_t Width() const { return Field16(5); }
    std::uint16_t Height() const { return Field16(7); }
    std::uint8_t PackedFields() const { return DescriptorBlock[9]; }
    TRect FrameRect() const { return Rect(Left(), Top(), Left() + Width(), Top() + Height()); }
    bool IsInterlaced() const { return (PackedFields() & 0x40) != 0; }
    bool IsEmpty() const;

    TGIFColorMap& EffectiveColorMap();
    int IndexBits() const { return LocalColorMap->IndexBits(); }
    int ResolutionBits() const { return IndexBits() - 1; }

    // Width x height bytes, all set to fill (none when the product is 0). The pixels of one
    // image together stay within the memory budget; beyond it this raises EOutOfMemory.
    void AllocatePixels(std::uint8_t fill = 0);
    void ReleasePixels();
    void EnsurePixels();
    std::uint8_t* RowStart(int row);
    std::uint8_t& PixelAt(int x, int y);
    std::uint8_t* Pixels() const { return FPixels.get(); }
    std::int32_t PixelBytes() const { return FPixelBytes; }

    void SetFrameBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height);
    void ClearFrame();

    // ---- Bitmap, mask and palette ----
    // The document holds them and lets them go (gif_document.cpp); the graphic builds and draws
    // them (gif/graphic/gif_frame_bitmap.cpp), and nothing in reading calls that half.
    // The frame as a bitmap of its own size, built on first use (dithered to the web palette
    // when the image wants dithering); none for an empty frame or a cancelled build.
    TBitmap* RenderedBitmap();
    // The bitmap as it is now, never built here.
    TBitmap* CurrentBitmap() const { return FBitmap.get(); }
    // 1 bit per pixel, 1 where the pixel is transparent; none when no pixel is.
    TBitmap* FrameMask() const { return FMask.get(); }
    // Builds the bitmap again when the mask is still wanted; answers whether a mask exists.
    bool HasMaskBitmap();
    void FreeBitmap();
    void FreeMask()
    {
        FMask.reset();
        MaskWanted = true;
    }
    // The bitmap's palette, the cached one, a new web palette when dithering, the local
    // table's, or else the image's (not cached). The frame or the bitmap owns the result.
    HPALETTE FramePaletteHandle();
    HPALETTE FramePalette() const { return FFramePalette.get(); }
    // Takes ownership of palette; a bitmap made with another palette is freed.
    void ReplaceFramePalette(HPALETTE palette);
    // The colours the frame is shown with changed: its palette and bitmap go.
    void ColorsChanged();
    // The frame at its place in dest, which stands for the whole logical screen: scaled, or
    // repeated at every screen step when tiled; through its mask when transparent.
    void DrawFrame(TCanvas& canvas, const TRect& dest, bool transparent, bool tiled);
    // The frame's rectangle on the logical screen scaled into dest; empty for a 0-sized screen.
    TRect ScaleFrameRect(const TRect& dest) const;
    void StretchDrawFrame(TCanvas& canvas, const TRect& rect, bool transparent, bool tiled);
    // Frame-sized tiles from (rect.left + left, rect.top + top) at every screen width to the
    // right and every screen height down while they start inside rect; none for a 0-sized screen.
    std::vector<TRect> TileGrid(const TRect& rect) const;

    // The mask is still to be built with the next bitmap.
    bool MaskWanted = true;

    // Raw descriptor access for the reader.
    void SetField16(int offset, std::uint16_t value)
    {
        DescriptorBlock[offset] = static_cast<std::uint8_t>(value & 0xFF);
        DescriptorBlock[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    std::unique_ptr<TGIFLocalColorMap> LocalColorMap;
    // Image Separator, Left, Top, Width, Height (16-bit each), packed fields, as in the file.
    std::array<std::uint8_t, 10> DescriptorBlock{0x2C};
    std::unique_ptr<TGIFExtensionList> FrameExtensions;
    bool HasTransparency = false;
    TGIFGraphicControlExtension* ControlExtension = nullptr;

private:
    std::uint16_t Field16(int offset) const
    {
        return static_cast<std::uint16_t>(DescriptorBlock[offset] | DescriptorBlock[offset + 1] << 8);
    }
    void DecodePixels(TStream& stream);
    // Width x height bytes for the decoder to write, counted like AllocatePixels; answers
    // whether every byte already holds fill.
    bool AllocatePixelsToDecode(std::uint8_t fill, TStream& stream);
    void FreeContent();
    std::unique_ptr<TBitmap> BuildBitmap();
    // The palette a build on the main thread uses: FramePaletteHandle, or greys (in own) where
    // no colour table gives one. Elsewhere the same colours, without filling any cache.
    HPALETTE PaletteForBuild(PaletteHandle& own);
    HPALETTE PaletteForBuildElsewhere(PaletteHandle& own, bool dither);
    void BuildPlain(TBitmap& bitmap, HPALETTE palette);
    void BuildDithered(TBitmap& bitmap, HPALETTE palette);
    void RenderingProgress(TProgressStage stage, std::uint8_t percent, bool redraw);
    std::unique_ptr<MaskBits> StartMask();
    void AdoptMask(const MaskBits& bits);

    PixelArena::Block FPixels;
    std::int32_t FPixelBytes = 0;
    std::unique_ptr<TBitmap> FBitmap;
    // What the bitmap counts against the image's pixel memory.
    std::uint64_t FBitmapBytes = 0;
    std::unique_ptr<TBitmap> FMask;
    PaletteHandle FFramePalette;
};

// Copies sourceRect of source onto destRect, stretching as needed, and keeps the destination
// where the mask (of the source's size) has a 1. Raises EOutOfResources "Out of system
// resources" when the source or the mask has no pixels.
void MaskedStretchBlit(TCanvas& dest, const TRect& destRect, TBitmap& source, const TRect& sourceRect, TBitmap& mask);

// The trailer byte.
class TGIFTrailer : public TGIFItem {
public:
    PAGOLIN_CLASS_NAME(TGIFTrailer)
    using TGIFItem::TGIFItem;
    void LoadFromStream(TStream& stream) override;
};

// ---- Extensions ------------------------------------------------------------------------------

// A class reference for extensions: its class-level constructor and its class lookup.
struct TGIFExtensionClassInfo;
using TGIFExtensionClass = const TGIFExtensionClassInfo*;

struct TGIFExtensionClassInfo {
    const char* Name;
    // Creates an instance with the frame as owner.
    std::unique_ptr<TGIFExtension> (*CreateForFrame)(TGIFSubImage* frame);
    // May read ahead in the stream; answers the class to use instead of self (or self, or none).
    TGIFExtensionClass (*RefineClass)(TGIFExtensionClass self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
public:
    PAGOLIN_CLASS_NAME(TGIFExtension)
    explicit TGIFExtension(TGIFSubImage* frame);
    ~TGIFExtension() override;

    TGIFVersion FormatVersion() const override { return Version89a; }
    virtual std::uint8_t ExtensionLabel() const = 0;
    virtual TGIFExtensionClass ClassType() const = 0;
    // Reads and checks the introducer and the label; every extension starts its reading here.
    void LoadFromStream(TStream& stream) override;

    // With the stream just after an Extension Introducer: the class to instantiate, or none.
    // Leaves the stream where it found it, except when the label itself is missing.
    static TGIFExtensionClass FindExtensionClass(TStream& stream);

    TGIFSubImage* OwnerFrame;
};

// The disposal methods a graphic control extension gives a frame: what becomes of the frame's
// area before the next frame is drawn. Methods 4 to 7 are undefined.
constexpr std::uint8_t DisposeUnspecified = 0;   // drawn as DisposeLeaveInPlace
constexpr std::uint8_t DisposeLeaveInPlace = 1;  // the frame is left as drawn
constexpr std::uint8_t DisposeRestoreBackground = 2;
constexpr std::uint8_t DisposeRestorePrevious = 3;

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFGraphicControlExtension)
    explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
    ~TGIFGraphicControlExtension() override;
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    std::uint8_t ExtensionLabel() const override { return 0xF9; }
    void LoadFromStream(TStream& stream) override;

    bool Transparent() const { return (ControlBlock[1] & 0x01) != 0; }
    void SetTransparent(bool value);
    bool UserInput() const { return (ControlBlock[1] & 0x02) != 0; }
    std::uint8_t Disposal() const { return static_cast<std::uint8_t>((ControlBlock[1] >> 2) & 0x07); }
    void SetDisposal(std::uint8_t value);
    std::uint16_t Delay() const { return static_cast<std::uint16_t>(ControlBlock[2] | ControlBlock[3] << 8); }
    std::uint8_t TransparentIndex() const { return ControlBlock[4]; }
    void SetTransparentIndex(std::uint8_t value);

    // Block Size, packed fields, Delay Time (16-bit), Transparent Color Index, Block Terminator.
    std::array<std::uint8_t, 6> ControlBlock{4, 0, 0, 0, 0, 0};
};

class TGIFTextExtension : public TGIFExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFTextExtension)
    using TGIFExtension::TGIFExtension;
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    std::uint8_t ExtensionLabel() const override { return 0x01; }
    void LoadFromStream(TStream& stream) override;

    TStringList TextLines;
    // Block Size, grid left, top, width, height (16-bit each), cell width, cell height,
    // foreground and background colour indices.
    std::array<std::uint8_t, 13> TextBlock{12};
};

class TGIFCommentExtension : public TGIFExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFCommentExtension)
    using TGIFExtension::TGIFExtension;
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    std::uint8_t ExtensionLabel() const override { return 0xFE; }
    void LoadFromStream(TStream& stream) override;

    TStringList CommentLines;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFApplicationExtension)
    using TGIFExtension::TGIFExtension;
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    std::uint8_t ExtensionLabel() const override { return 0xFF; }
    void LoadFromStream(TStream& stream) override;
    // Reads the data sub-blocks after the identifier. This class has no reader of its own: it
    // is chosen only for a Block Size of 12 or more, which this graphic does not support.
    virtual void LoadAppData(TStream& stream);
    std::string Identifier() const { return std::string(AppIdentifier.begin(), AppIdentifier.end()); }

    // Application Identifier (8 bytes) and Authentication Code (3 bytes).
    std::array<std::uint8_t, 11> AppIdentifier{};
};

// One data sub-block kept as it was read.
struct TGIFBlock {
    explicit TGIFBlock(std::uint8_t byteCount) : ByteCount(byteCount), Bytes(byteCount, 0) {}
    std::uint8_t ByteCount;
    std::vector<std::uint8_t> Bytes;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFUnknownAppExtension)
    using TGIFApplicationExtension::TGIFApplicationExtension;
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    void LoadAppData(TStream& stream) override;

    std::vector<std::unique_ptr<TGIFBlock>> DataBlocks;
};

// The looping extension ("NETSCAPE2.0", also read for "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    PAGOLIN_CLASS_NAME(TGIFAppExtNSLoop)
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    static TGIFExtensionClass Class();
    TGIFExtensionClass ClassType() const override { return Class(); }
    void LoadAppData(TStream& stream) override;

    std::uint16_t LoopCount = 0;
    std::uint32_t BufferLength = 0;
};

// The loop count of the frame's first looping extension; none when it has none (a count of 0
// asks for endless repetition). A document's loop count is that of its first frame with one.
std::optional<std::uint16_t> FrameLoopCount(const TGIFSubImage& frame);

// ---- The whole document ----------------------------------------------------------------------

// The largest of the global table's IndexBits and every frame's.
int DocumentIndexBits(const TGIFColorMap& globalColors, const TGIFImageList& frames);
// The largest of the global table's IndexBits - 1 and every frame's ResolutionBits: -1 when
// every table is empty. The Color Resolution bits of the file are not used.
int DocumentResolutionBits(const TGIFColorMap& globalColors, const TGIFImageList& frames);
// The highest version a frame needs, looking no further than the first that needs 89a;
// VersionUnknown without frames.
TGIFVersion DocumentFormatVersion(const TGIFImageList& frames);
// Widens the logical screen so that it holds every frame.
void GrowScreenToFrames(TGIFHeader& header, const TGIFImageList& frames);

// The message of reading's progress notices.
extern const std::string GIFLoadingMessage;

// Reads a GIF stream into an empty document of host: the header, the frames and the trailer;
// then the logical screen grows to hold every frame. The stream is left where the reading
// ended, or where it began when the reading fails (the error goes on to the caller).
void ReadGIFDocument(TStream& stream, TGIFHeader& header, TGIFImageList& frames, TGIFDocumentHost& host);
