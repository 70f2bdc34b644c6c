/*
 * Holds the parsed GIF document: lists that own their items (frames and extensions), colour
 * tables, the header's screen block, and each frame's pixel buffer. Items report warnings and
 * pixel memory to the owning image through TGIFDocumentHost. A change to a colour table drops the
 * palettes and bitmaps made from it, and setting a frame's bounds grows the logical screen.
 * Destructors take an item out of its owner's list before it is freed, so nothing is freed twice.
 * Free functions at the end sum up the whole document: index bits, resolution bits, format version
 * and screen growth.
 */
#include "gif/reader/gif_document.h"

#include <algorithm>
#include <cstring>

bool RenderOnLoad = false;

// ---- TGIFItem, TGIFList -----------------------------------------------------------------------

void TGIFItem::Warn(WarningSeverity severity, const std::string& message)
{
    // Warnings are dropped when there is no owner image.
    if (OwnerImage) OwnerImage->ReportWarning(this, severity, message);
}

void TGIFItem::LoadFromFile(const std::string& fileName)
{
    // Opened for reading while other writers are denied; the stream closes on return.
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// Each item is unlisted before it is freed.
TGIFList::~TGIFList() { Clear(); }

void TGIFList::Warn(WarningSeverity severity, const std::string& message)
{
    if (OwnerImage) OwnerImage->ReportWarning(this, severity, message);
}

// Hands ownership back to the caller, or answers null when the item is not listed. Destructors
// call it and release the answer, so the item is not freed a second time.
std::unique_ptr<TGIFItem> TGIFList::Remove(TGIFItem* item)
{
    auto it = std::find_if(ItemList.begin(), ItemList.end(), [item](const auto& p) { return p.get() == item; });
    if (it == ItemList.end()) return nullptr;
    std::unique_ptr<TGIFItem> owned = std::move(*it);
    ItemList.erase(it);
    return owned;
}

namespace {
void CheckIndex(int index, int count)
{
    // Example: index 3 in a list of 3 items throws "List index out of bounds (3)".
    if (index < 0 || index >= count) throw GIFException(Format("List index out of bounds (%d)", index));
}
}  // namespace

TGIFItem* TGIFList::Item(int index) const
{
    CheckIndex(index, Count());
    return ItemList[static_cast<std::size_t>(index)].get();
}

void TGIFList::Delete(int index)
{
    CheckIndex(index, Count());
    // Unlisted before it is freed, so that its destructor no longer finds it here.
    std::unique_ptr<TGIFItem> item = std::move(ItemList[static_cast<std::size_t>(index)]);
    ItemList.erase(ItemList.begin() + index);
}

// Items are deleted from the front one at a time, so each destructor runs once its item has left
// the list.
void TGIFList::Clear()
{
    while (!ItemList.empty()) Delete(0);
}

// Answers the new item's index, which is always the last one.
int TGIFList::AppendItem(std::unique_ptr<TGIFItem> item)
{
    ItemList.push_back(std::move(item));
    return Count() - 1;
}

// The cast relies on this list holding only frames, as Add accepts.
TGIFSubImage* TGIFImageList::Frame(int index) const { return static_cast<TGIFSubImage*>(Item(index)); }

int TGIFImageList::Add(std::unique_ptr<TGIFSubImage> frame) { return AppendItem(std::move(frame)); }

TGIFExtension* TGIFExtensionList::Extension(int index) const { return static_cast<TGIFExtension*>(Item(index)); }

int TGIFExtensionList::Add(std::unique_ptr<TGIFExtension> extension) { return AppendItem(std::move(extension)); }

// ---- Colour tables --------------------------------------------------------------------------

void TGIFColorMap::Assign(const TGIFColorMap& source)
{
    // Copies entries, count, capacity and the sorted flag, then runs ContentChanged so that
    // palettes and bitmaps made from the old colours go.
    Entries = source.Entries;
    EntryCount = source.EntryCount;
    EntryCapacity = source.EntryCapacity;
    Sorted = source.Sorted;
    ContentChanged();
}

void TGIFColorMap::ClearEntries()
{
    // Frees the storage as well; ContentChanged is not called here.
    Entries.clear();
    Entries.shrink_to_fit();
    EntryCount = 0;
    EntryCapacity = 0;
    Sorted = false;
}

void TGIFColorMap::ReserveEntries(int count)
{
    // Capacity never shrinks. It becomes 16 for up to 16 entries, otherwise rounds up to a
    // multiple of 32, capped at 256, with 3 bytes per entry. Example: 40 becomes 64 entries, 192
    // bytes; 300 becomes 256.
    if (count < EntryCapacity) return;
    int capacity = count <= 16 ? 16 : (count + 31) / 32 * 32;
    EntryCapacity = std::min(capacity, 256);
    Entries.resize(static_cast<std::size_t>(EntryCapacity) * 3, 0);
}

void TGIFColorMap::LoadEntries(TStream& stream, int count)
{
    ClearEntries();
    // The count is clamped to 0..256. A short read throws and leaves EntryCount at 0, since the
    // table was cleared first.
    count = std::clamp(count, 0, 256);
    ReserveEntries(count);
    std::int64_t bytes = std::int64_t{count} * 3;
    if (stream.Read(Entries.data(), bytes) != bytes) throw GIFException("Premature end of data");
    EntryCount = count;
}

TColor TGIFColorMap::ColorAt(int index)
{
    // EntryCount is a public field; never trust it beyond the storage that exists.
    const int usable = std::min<int>(EntryCount, static_cast<int>(Entries.size() / 3));
    if (index < 0 || index >= usable) {
        // An invalid index warns and falls back to entry 0; for example, index 20 with 16 entries
        // gives entry 0's colour. An empty table throws instead.
        Warn(1, "Invalid color index");
        if (usable <= 0) throw GIFException("Color table is empty");
        index = 0;
    }
    const std::uint8_t* rgb = Entries.data() + static_cast<std::size_t>(index) * 3;
    return RGBColor(rgb[0], rgb[1], rgb[2]);
}

int TGIFColorMap::IndexBits() const
{
    // The smallest number of bits, at least 1, whose power of two holds the count: 1 or 2 entries
    // give 1, 5 give 3, 256 give 8, and 0 gives 0.
    if (EntryCount <= 0) return 0;
    int bits = 1;
    while ((1 << bits) < EntryCount) ++bits;
    return bits;
}

PaletteHandle TGIFColorMap::CreatePaletteHandle() const
{
    const int usable = std::min<int>(EntryCount, static_cast<int>(Entries.size() / 3));
    // An empty handle when no entries are usable; otherwise one PC_NOCOLLAPSE entry per colour.
    if (usable <= 0) return PaletteHandle();
    TLogPalette palette;
    palette.palVersion = 0x300;
    for (int i = 0; i < usable; ++i) {
        const std::uint8_t* rgb = Entries.data() + static_cast<std::size_t>(i) * 3;
        palette.palPalEntry.push_back(TPaletteEntry{rgb[0], rgb[1], rgb[2], PC_NOCOLLAPSE});
    }
    return PaletteHandle(CreatePalette(palette));
}

TGIFGlobalColorMap::~TGIFGlobalColorMap()
{
    // Notifies after clearing, so the image's palette and global-coloured bitmaps do not outlive
    // the table.
    ClearEntries();
    ContentChanged();
}

void TGIFGlobalColorMap::Warn(WarningSeverity severity, const std::string& message)
{
    if (OwnerHeader && OwnerHeader->OwnerImage) OwnerHeader->OwnerImage->ReportWarning(this, severity, message);
}

// The image's palette, and the bitmaps of frames without colours of their own, were made from
// these colours.
void TGIFGlobalColorMap::ContentChanged()
{
    // Drops the image's palette, then the palette and bitmap of each frame that has no local
    // colours, since those frames use the global table.
    TGIFDocumentHost* image = OwnerHeader ? OwnerHeader->OwnerImage : nullptr;
    if (!image) return;
    image->SetPalette(nullptr);
    TGIFImageList* frames = image->DocumentFrames();
    if (!frames) return;  // the image is going
    for (int i = 0; i < frames->Count(); ++i) {
        TGIFSubImage* frame = frames->Frame(i);
        if (frame->LocalColorMap->EntryCount == 0) frame->ColorsChanged();
    }
}

TGIFLocalColorMap::~TGIFLocalColorMap()
{
    ClearEntries();
    ContentChanged();
}

void TGIFLocalColorMap::Warn(WarningSeverity severity, const std::string& message)
{
    if (OwnerFrame && OwnerFrame->OwnerImage) OwnerFrame->OwnerImage->ReportWarning(this, severity, message);
}

// The frame's palette, and so its bitmap, was made from these colours.
void TGIFLocalColorMap::ContentChanged()
{
    if (OwnerFrame) OwnerFrame->ColorsChanged();
}

// ---- Header ---------------------------------------------------------------------------------

TGIFHeader::TGIFHeader(TGIFDocumentHost* image) : TGIFItem(image), GlobalColorMap(std::make_unique<TGIFGlobalColorMap>(this)) {}

TGIFHeader::~TGIFHeader() = default;

TGIFVersion TGIFHeader::FormatVersion() const
{
    // Version 89a when the global table is sorted or a pixel aspect ratio is set.
    return GlobalColorMap->Sorted || PixelAspectRatio() != 0 ? Version89a : Version87a;
}

void TGIFHeader::SetScreenWidth(std::uint16_t value)
{
    // Little-endian: a width of 300 is stored as 0x2C, 0x01.
    ScreenBlock[0] = static_cast<std::uint8_t>(value & 0xFF);
    ScreenBlock[1] = static_cast<std::uint8_t>(value >> 8);
}

void TGIFHeader::SetScreenHeight(std::uint16_t value)
{
    ScreenBlock[2] = static_cast<std::uint8_t>(value & 0xFF);
    ScreenBlock[3] = static_cast<std::uint8_t>(value >> 8);
}

void TGIFHeader::RecomputePackedFields()
{
    std::uint8_t packed = 0;
    if (GlobalColorMap->EntryCount > 0) {
        packed |= 0x80;
        if (GlobalColorMap->Sorted) packed |= 0x08;
    }
    // Bit 7 marks a global table and bit 3 a sorted one, bits 4–6 hold the resolution, and bits
    // 0–2 hold index bits minus 1. Example without an owner image: 256 unsorted entries give 0x80
    // | 0x70 | 0x07 = 0xF7.
    int resolution = OwnerImage ? OwnerImage->ResolutionBits() : GlobalColorMap->IndexBits() - 1;
    int index = OwnerImage ? OwnerImage->IndexBits() : GlobalColorMap->IndexBits();
    // Modulo 8 of possibly negative values, as the low three bits of the number.
    packed |= static_cast<std::uint8_t>((static_cast<unsigned>(resolution) & 7u) << 4);
    packed |= static_cast<std::uint8_t>(static_cast<unsigned>(index - 1) & 7u);
    ScreenBlock[4] = packed;
}

// ---- Frames ---------------------------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGIFDocumentHost* image)
    : TGIFItem(image),
      LocalColorMap(std::make_unique<TGIFLocalColorMap>(this)),
      FrameExtensions(std::make_unique<TGIFExtensionList>(image))
{
}

TGIFSubImage::~TGIFSubImage()
{
    // Takes the frame out of the image's frame list if it is still there.
    if (TGIFImageList* frames = OwnerImage ? OwnerImage->DocumentFrames() : nullptr) {
        // Should it still be listed, the list lets go of it without freeing it again.
        if (auto owned = frames->Remove(this)) (void)owned.release();
    }
    // What ClearFrame frees, without its resetting of the bounds: a frame that goes away must
    // not grow the logical screen or warn about it (a frame that failed to load would).
    FreeContent();
    // During unique_ptr reset the member already reads null, so the extensions' destructors skip
    // their own unlisting.
    FrameExtensions.reset();
    LocalColorMap.reset();
    FFramePalette.reset();
}

TGIFVersion TGIFSubImage::FormatVersion() const
{
    // A frame needs version 89a when its local table is sorted or it has any extension.
    return LocalColorMap->Sorted || FrameExtensions->Count() > 0 ? Version89a : Version87a;
}

// A frame is empty when it has no pixel buffer, zero bytes, or a width or height of 0.
bool TGIFSubImage::IsEmpty() const { return !FPixels || FPixelBytes == 0 || Width() == 0 || Height() == 0; }

TGIFColorMap& TGIFSubImage::EffectiveColorMap()
{
    // The local table when it has entries, else the global one when that has entries, else the
    // empty local table.
    if (LocalColorMap->EntryCount > 0) return *LocalColorMap;
    if (OwnerImage && OwnerImage->GlobalColorMap().EntryCount > 0) return OwnerImage->GlobalColorMap();
    return *LocalColorMap;
}

void TGIFSubImage::AllocatePixels(std::uint8_t fill)
{
    // The old buffer's bytes are returned before the new ones are reserved. Example: 100 × 50
    // reserves 5000 bytes, zeroed by calloc when fill is 0 and set by memset otherwise.
    ReleasePixels();
    std::uint64_t bytes = std::uint64_t{Width()} * Height();
    if (bytes == 0) return;
    if (OwnerImage) OwnerImage->ReservePixelBytes(bytes);
    else CheckMemoryBudget(bytes);
    PixelArena::Block pixels(static_cast<std::uint8_t*>(fill == 0 ? std::calloc(bytes, 1) : std::malloc(bytes)));
    if (!pixels) {
        if (OwnerImage) OwnerImage->ReturnPixelBytes(bytes);
        throw EOutOfMemory();
    }
    if (fill != 0) std::memset(pixels.get(), fill, bytes);
    FPixels = std::move(pixels);
    FPixelBytes = static_cast<std::int32_t>(bytes);
}

bool TGIFSubImage::AllocatePixelsToDecode(std::uint8_t fill, TStream& stream)
{
    // Frames listed in an image draw on the list's arena, given the stream position and size. The
    // answer tells the caller whether the buffer already holds fill: true only when the arena
    // zeroed it and fill is 0. The fallback and an empty frame answer true.
    TGIFImageList* frames = OwnerImage ? OwnerImage->DocumentFrames() : nullptr;
    if (!frames) {
        AllocatePixels(fill);
        return true;
    }
    ReleasePixels();
    std::uint64_t bytes = std::uint64_t{Width()} * Height();
    if (bytes == 0) return true;
    OwnerImage->ReservePixelBytes(bytes);
    PixelArena::Allocation memory =
        frames->FramePixelMemory().Allocate(static_cast<std::size_t>(bytes), stream.Position(), stream.Size());
    if (!memory.Pixels) {
        OwnerImage->ReturnPixelBytes(bytes);
        throw EOutOfMemory();
    }
    FPixels = std::move(memory.Pixels);
    FPixelBytes = static_cast<std::int32_t>(bytes);
    return memory.Zeroed && fill == 0;
}

void TGIFSubImage::ReleasePixels()
{
    // The reservation is returned only when an owner made it.
    if (FPixels && OwnerImage) OwnerImage->ReturnPixelBytes(static_cast<std::uint64_t>(FPixelBytes));
    // Assigned, so that the deleter's hold on an arena chunk goes with the block.
    FPixels = PixelArena::Block();
    FPixelBytes = 0;
}

void TGIFSubImage::EnsurePixels()
{
    // Pixels are allocated on first use; a frame without area throws.
    if (!FPixels) AllocatePixels();
    if (FPixelBytes == 0) throw GIFException("Image is empty");
}

std::uint8_t* TGIFSubImage::RowStart(int row)
{
    if (row < 0 || row > Height() - 1) throw GIFException("Invalid pixel coordinates");
    EnsurePixels();
    return FPixels.get() + static_cast<std::size_t>(row) * Width();
}

std::uint8_t& TGIFSubImage::PixelAt(int x, int y)
{
    // Example: (3, 2) in a frame 10 pixels wide is byte 2 × 10 + 3 = 23.
    if (x < 0 || x > Width() - 1) throw GIFException("Invalid pixel coordinates");
    return RowStart(y)[x];
}

void TGIFSubImage::SetFrameBounds(std::uint16_t left, std::uint16_t top, std::uint16_t width, std::uint16_t height)
{
    // Compared before the fields are written. Only a size change replaces the bitmap, mask and
    // pixels; a move keeps them.
    bool resized = width != Width() || height != Height();
    SetField16(1, left);
    SetField16(3, top);
    SetField16(5, width);
    SetField16(7, height);
    if (resized) {
        FreeBitmap();
        FreeMask();
        AllocatePixels();
    }
    if (!OwnerImage) return;
    bool warned = false;
    // Computed as int, so the edge is not cut to 16 bits before the check. Example: a screen 100
    // wide and a frame at left 50, width 80 give 130, which warns and grows the screen to 130. A
    // screen of width 0 grows silently.
    int right = left + width;
    if (OwnerImage->GetWidth() < right) {
        if (OwnerImage->GetWidth() >= 1) {
            Warn(1, "Image width too small for contained frames");
            warned = true;
        }
        OwnerImage->GrowScreenWidth(static_cast<std::uint16_t>(right));
    }
    int bottom = top + height;
    if (OwnerImage->GetHeight() < bottom) {
        if (OwnerImage->GetHeight() >= 1) {
            Warn(1, "Image height too small for contained frames");
            warned = true;
        }
        OwnerImage->GrowScreenHeight(static_cast<std::uint16_t>(bottom));
    }
    // One summary warning when either edge was exceeded.
    if (warned) Warn(1, "Image exceeds Logical Screen size");
}

void TGIFSubImage::FreeBitmap()
{
    // The bitmap's bytes go back to the image's count.
    if (!FBitmap) return;
    FBitmap.reset();
    if (OwnerImage) OwnerImage->ReturnPixelBytes(FBitmapBytes);
    FBitmapBytes = 0;
}

void TGIFSubImage::ColorsChanged()
{
    // Drops the frame's palette; the bitmap is dropped as well when it was made with another
    // palette.
    ReplaceFramePalette(nullptr);
    // A bitmap built from the colours in force before (the global table's, or the local
    // table's without a cached palette) would keep showing them.
    if (FBitmap) {
        FreeBitmap();
        if (OwnerImage) OwnerImage->Changed(this);
    }
}

void TGIFSubImage::ReplaceFramePalette(HPALETTE palette)
{
    // Setting the same palette does nothing. Otherwise the frame takes ownership, and a bitmap
    // with a different palette goes, with the image told that its palette was modified and that it
    // changed.
    if (palette == FFramePalette.get()) return;
    FFramePalette.reset(palette);
    if (FBitmap && FBitmap->GetPalette() != palette) {
        FreeBitmap();
        if (OwnerImage) {
            OwnerImage->SetPaletteModified(true);
            OwnerImage->Changed(this);
        }
    }
}

void TGIFSubImage::FreeContent()
{
    // Clearing the extensions runs their destructors; the flags below are then reset outright,
    // whatever the extensions left.
    FrameExtensions->Clear();
    LocalColorMap->ClearEntries();
    ReleasePixels();
    HasTransparency = false;
    ControlExtension = nullptr;
    FreeBitmap();
    FreeMask();
}

void TGIFSubImage::ClearFrame()
{
    // The frame keeps its left and top, and its size goes to 0 through SetFrameBounds, which
    // releases the size-dependent parts.
    FreeContent();
    SetFrameBounds(Left(), Top(), Width(), 0);
    SetFrameBounds(Left(), Top(), 0, 0);
}

// ---- Extensions -----------------------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame ? frame->OwnerImage : nullptr), OwnerFrame(frame) {}

// Unlists the extension from its frame without freeing it, while the frame's list still exists.
TGIFExtension::~TGIFExtension()
{
    if (OwnerFrame && OwnerFrame->FrameExtensions) {
        if (auto owned = OwnerFrame->FrameExtensions->Remove(this)) (void)owned.release();
    }
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame)
{
    // Only the first control extension becomes the frame's ControlExtension; later ones do not
    // replace it.
    if (frame && !frame->ControlExtension) frame->ControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    if (!OwnerFrame) return;
    // The frame's transparency flag is cleared only if this extension set it, and the link only if
    // it points here.
    if (Transparent()) OwnerFrame->HasTransparency = false;
    if (OwnerFrame->ControlExtension == this) OwnerFrame->ControlExtension = nullptr;
}

void TGIFGraphicControlExtension::SetTransparent(bool value)
{
    // Transparency is bit 0 of the packed byte and is mirrored into the frame's HasTransparency.
    if (value) ControlBlock[1] |= 0x01;
    else ControlBlock[1] &= static_cast<std::uint8_t>(~0x01);
    if (OwnerFrame) OwnerFrame->HasTransparency = value;
}

void TGIFGraphicControlExtension::SetDisposal(std::uint8_t value)
{
    // Disposal occupies bits 2–4: value 2 clears those bits and ORs in 0x08.
    ControlBlock[1] = static_cast<std::uint8_t>((ControlBlock[1] & 0xE3) | ((value & 0x07) << 2));
}

void TGIFGraphicControlExtension::SetTransparentIndex(std::uint8_t value)
{
    if (OwnerFrame) {
        TGIFColorMap& colors = OwnerFrame->EffectiveColorMap();
        // An index beyond a non-empty effective table warns and becomes 0; for example, 20 with 16
        // colours. With an empty table the index is stored unchecked.
        if (colors.EntryCount != 0 && value >= colors.EntryCount) {
            Warn(1, "Invalid color index");
            value = 0;
        }
    }
    ControlBlock[4] = value;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame)
{
    static constexpr char Netscape[] = "NETSCAPE2.0";
    // Copies exactly AppIdentifier.size() bytes of the identifier.
    std::memcpy(AppIdentifier.data(), Netscape, AppIdentifier.size());
}

std::optional<std::uint16_t> FrameLoopCount(const TGIFSubImage& frame)
{
    // The count of the first loop extension in the frame; nullopt when there is none. Play reads
    // this.
    const TGIFExtensionList& extensions = *frame.FrameExtensions;
    for (int k = 0; k < extensions.Count(); ++k)
        if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extensions.Extension(k))) return loop->LoopCount;
    return std::nullopt;
}

// ---- The whole document ---------------------------------------------------------------------

int DocumentIndexBits(const TGIFColorMap& globalColors, const TGIFImageList& frames)
{
    // The largest index bits of the global table and every frame.
    int bits = globalColors.IndexBits();
    for (int i = 0; i < frames.Count(); ++i) bits = std::max(bits, frames.Frame(i)->IndexBits());
    return bits;
}

int DocumentResolutionBits(const TGIFColorMap& globalColors, const TGIFImageList& frames)
{
    // Starts one below the global table's index bits, which is -1 when the table is empty.
    int bits = globalColors.IndexBits() - 1;
    for (int i = 0; i < frames.Count(); ++i) bits = std::max(bits, frames.Frame(i)->ResolutionBits());
    return bits;
}

TGIFVersion DocumentFormatVersion(const TGIFImageList& frames)
{
    // VersionUnknown when there are no frames; the scan stops once a frame needs 89a.
    TGIFVersion version = VersionUnknown;
    for (int i = 0; i < frames.Count(); ++i) {
        version = std::max(version, frames.Frame(i)->FormatVersion());
        if (version == Version89a) break;
    }
    return version;
}

void GrowScreenToFrames(TGIFHeader& header, const TGIFImageList& frames)
{
    // Only grows the screen, never shrinks it, and gives no warnings.
    for (int i = 0; i < frames.Count(); ++i) {
        const TGIFSubImage* frame = frames.Frame(i);
        std::int32_t right = std::int32_t{frame->Left()} + frame->Width();
        if (right > header.ScreenWidth()) header.SetScreenWidth(static_cast<std::uint16_t>(right));
        std::int32_t bottom = std::int32_t{frame->Top()} + frame->Height();
        if (bottom > header.ScreenHeight()) header.SetScreenHeight(static_cast<std::uint16_t>(bottom));
    }
}
