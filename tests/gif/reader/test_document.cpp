// The document model: colour tables, frames, graphic control fields, versions, the warning
// path and the extension registries.

#include <gtest/gtest.h>

#include <cstring>

#include "gif/reader/gif_extension_registry.h"
#include "gif_load.h"

namespace {

// Recorder hooks a document's warning callback so a test can compare the sender's class name and
// the message of each warning, and it expects severity 1 for every warning. The lambda captures
// this, so the document must not warn after its Recorder is gone.
struct Recorder {
    explicit Recorder(giftest::TestDocument& image)
    {
        image.OnGIFWarning = [this](TObject* sender, WarningSeverity severity, const std::string& message) {
            EXPECT_EQ(severity, 1);
            warnings.push_back({sender->ClassName(), message});
        };
    }
    std::vector<giftest::Warning> warnings;
};

// Fill writes byte values 0, 1, 2, … across count entries, so entry k holds {3k, 3k+1, 3k+2}. With
// count 3, entry 2 is {6, 7, 8}. ReserveEntries runs first so that Entries has room for count * 3
// bytes.
void Fill(TGIFColorMap& map, int count)
{
    map.ReserveEntries(count);
    for (int i = 0; i < count * 3; ++i) map.Entries[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The number of entries in use is kept apart from the capacity, so it is set only after the
    // bytes are written.
    map.EntryCount = count;
}

}  // namespace

TEST(GifColorMap, CapacityRule)
{
    // Capacity rounds the request up to a power of two between 16 and 256. A request of 17 gives
    // 32, 225 gives 256, and 300 is held at 256. A smaller later request never shrinks it: 32
    // followed by 5 stays at 32.
    struct Case {
        int before, reserve, capacity;
    } cases[] = {{0, 1, 16}, {0, 16, 16}, {0, 17, 32}, {0, 33, 64}, {0, 225, 256}, {0, 256, 256}, {0, 300, 256}, {32, 5, 32}, {16, 16, 16}};
    for (const Case& c : cases) {
        giftest::TestDocument image;
        TGIFColorMap& map = image.GlobalColorMap();
        if (c.before) map.ReserveEntries(c.before);
        map.ReserveEntries(c.reserve);
        EXPECT_EQ(map.EntryCapacity, c.capacity) << c.before << " then " << c.reserve;
        // Entries always holds three bytes for each slot of capacity, whether or not the slot is
        // in use. For example, 64 slots give 192 bytes.
        EXPECT_EQ(map.Entries.size(), static_cast<std::size_t>(c.capacity) * 3);
    }
}

TEST(GifColorMap, IndexBits)
{
    // Expected bits are the smallest b with 2^b >= count, except that 0 entries give 0 bits. For
    // example, 5 entries need 3 bits and 129 entries need 8.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {128, 7}, {129, 8}, {256, 8}};
    for (auto [count, bits] : cases) {
        giftest::TestDocument image;
        Fill(image.GlobalColorMap(), count);
        EXPECT_EQ(image.GlobalColorMap().IndexBits(), bits) << count;
    }
}

TEST(GifColorMap, ColorAtAndItsFallbacks)
{
    giftest::TestDocument image;
    Recorder rec(image);
    TGIFColorMap& map = image.GlobalColorMap();
    // On an empty table ColorAt both reports a warning and throws. The inner catch checks the
    // message and rethrows, so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                map.ColorAt(0);
            } catch (const GIFException& e) {
                EXPECT_STREQ(e.what(), "Color table is empty");
                throw;
            }
        },
        GIFException);
    ASSERT_EQ(rec.warnings.size(), 1u);
    EXPECT_EQ(rec.warnings[0], (giftest::Warning{"TGIFGlobalColorMap", "Invalid color index"}));

    map.ReserveEntries(2);
    // Assigning the six bytes shrinks Entries, so the resize restores 16 * 3 bytes to match the
    // capacity rule.
    map.Entries = {0x12, 0x34, 0x56, 1, 2, 3};
    map.Entries.resize(16 * 3);
    map.EntryCount = 2;
    // ColorAt packs red into the low byte, then green, then blue. The entry {0x12, 0x34, 0x56}
    // therefore becomes 0x00563412.
    EXPECT_EQ(map.ColorAt(0), 0x00563412);
    EXPECT_EQ(map.ColorAt(1), 0x00030201);
    // Indices outside 0..EntryCount-1, here -1 and 2, fall back to entry 0 with a warning each.
    // Together with the warning from the empty table that makes three.
    EXPECT_EQ(map.ColorAt(-1), 0x00563412);
    EXPECT_EQ(map.ColorAt(2), 0x00563412);
    EXPECT_EQ(rec.warnings.size(), 3u);
}

TEST(GifColorMap, PaletteOfTheEntriesInUse)
{
    giftest::TestDocument image;
    TGIFColorMap& map = image.GlobalColorMap();
    EXPECT_FALSE(map.CreatePaletteHandle());
    Fill(map, 3);
    PaletteHandle palette = map.CreatePaletteHandle();
    ASSERT_TRUE(palette);
    ASSERT_EQ(GetPaletteEntryCount(palette.get()), 3);
    TPaletteEntry entries[3];
    ASSERT_EQ(GetPaletteEntries(palette.get(), 0, 3, entries), 3);
    // The palette holds only the EntryCount entries (3), not the 16 of capacity. Each entry
    // carries PC_NOCOLLAPSE.
    EXPECT_EQ(entries[2], (TPaletteEntry{6, 7, 8, PC_NOCOLLAPSE}));
}

TEST(GifColorMap, LoadEntriesReadsExactlyAndClearsSorted)
{
    giftest::TestDocument image;
    TGIFColorMap& map = image.GlobalColorMap();
    map.Sorted = true;
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7});
    // LoadEntries reads exactly 2 * 3 bytes and leaves the seventh unread. It sets the capacity by
    // the rounding rule and clears Sorted.
    map.LoadEntries(stream, 2);
    EXPECT_EQ(map.EntryCount, 2);
    EXPECT_EQ(map.EntryCapacity, 16);
    EXPECT_FALSE(map.Sorted);
    EXPECT_EQ(stream.Position(), 6);
    // Only one byte is left where six are needed, so the read throws.
    EXPECT_THROW(map.LoadEntries(stream, 2), GIFException);
}

TEST(GifFrame, PixelsAndCoordinates)
{
    giftest::TestDocument image;
    TGIFSubImage frame(&image);
    // As the checks below show, field 5 sets a width of 3 and field 7 a height of 2. That gives
    // PixelBytes 6 and rows 3 bytes apart.
    frame.SetField16(5, 3);
    frame.SetField16(7, 2);
    // Allocation goes through the document's ReservePixelBytes, which is why PixelBytesInUse
    // follows it.
    frame.AllocatePixels();
    EXPECT_EQ(frame.PixelBytes(), 6);
    EXPECT_EQ(image.PixelBytesInUse(), 6u);
    // Pixels are stored row by row: (2, 1) lands at 1 * 3 + 2 = 5.
    frame.PixelAt(2, 1) = 9;
    EXPECT_EQ(frame.Pixels()[5], 9);
    EXPECT_EQ(frame.RowStart(1), frame.Pixels() + 3);
    // Both coordinates are checked against their range on each side, and any miss throws.
    EXPECT_THROW(frame.PixelAt(3, 0), GIFException);
    EXPECT_THROW(frame.PixelAt(-1, 0), GIFException);
    EXPECT_THROW(frame.RowStart(2), GIFException);
    EXPECT_FALSE(frame.IsEmpty());
    frame.ReleasePixels();
    EXPECT_EQ(image.PixelBytesInUse(), 0u);

    // With a width of 0 the frame allocates nothing and counts as empty, so EnsurePixels throws.
    frame.SetField16(5, 0);
    frame.AllocatePixels();
    EXPECT_EQ(frame.Pixels(), nullptr);
    EXPECT_EQ(frame.PixelBytes(), 0);
    EXPECT_TRUE(frame.IsEmpty());
    try {
        frame.EnsurePixels();
        ADD_FAILURE() << "no error";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), "Image is empty");
    }
}

TEST(GifFrame, BoundsGrowTheScreenWithWarnings)
{
    giftest::TestDocument image;
    Recorder rec(image);
    TGIFSubImage frame(&image);
    // The screen grows to left + width and top + height. Here that is 1 + 3 = 4 by 2 + 4 = 6, and
    // the frame's pixels come to 3 * 4 = 12.
    frame.SetFrameBounds(1, 2, 3, 4);  // an empty screen grows without warnings
    EXPECT_EQ(image.Width(), 4);
    EXPECT_EQ(image.Height(), 6);
    EXPECT_TRUE(rec.warnings.empty());
    EXPECT_EQ(frame.PixelBytes(), 12);
    // Left 2 with width 3 needs a screen 5 wide against the current 4. The screen grows to 5 and
    // two warnings are raised, in this order.
    frame.SetFrameBounds(2, 2, 3, 4);
    EXPECT_EQ(image.Width(), 5);
    std::vector<giftest::Warning> expected{{"TGIFSubImage", "Image width too small for contained frames"},
                                           {"TGIFSubImage", "Image exceeds Logical Screen size"}};
    EXPECT_EQ(rec.warnings, expected);
}

TEST(GifFrame, EffectiveColorMapAndVersions)
{
    giftest::TestDocument image;
    EXPECT_EQ(image.FormatVersion(), VersionUnknown);
    auto owned = std::make_unique<TGIFSubImage>(&image);
    TGIFSubImage* frame = owned.get();
    image.Frames->Add(std::move(owned));
    // EffectiveColorMap prefers a local map that has entries, then a global map that has entries.
    // When both are empty it answers the local map.
    EXPECT_EQ(&frame->EffectiveColorMap(), frame->LocalColorMap.get());
    Fill(image.GlobalColorMap(), 4);
    EXPECT_EQ(&frame->EffectiveColorMap(), &image.GlobalColorMap());
    Fill(*frame->LocalColorMap, 2);
    EXPECT_EQ(&frame->EffectiveColorMap(), frame->LocalColorMap.get());

    EXPECT_EQ(image.FormatVersion(), Version87a);
    // The two-bit value matches the 4-entry global table, by the IndexBits rule above.
    EXPECT_EQ(image.IndexBits(), 2);
    EXPECT_EQ(image.ResolutionBits(), 1);
    // Any frame extension, here a comment, lifts the document's version to 89a. The header's own
    // version is read from its stored ScreenBlock bytes, so it changes only when those bytes
    // change.
    frame->FrameExtensions->Add(std::make_unique<TGIFCommentExtension>(frame));
    EXPECT_EQ(image.FormatVersion(), Version89a);
    EXPECT_EQ(image.FileHeader->FormatVersion(), Version87a);
    image.FileHeader->ScreenBlock[6] = 49;
    EXPECT_EQ(image.FileHeader->FormatVersion(), Version89a);
}

TEST(GifGraphicControl, FieldsAndTheirFrame)
{
    giftest::TestDocument image;
    Recorder rec(image);
    TGIFSubImage frame(&image);
    // The 4-entry local map bounds the transparent index: 3 is accepted, while 4 is stored as 0
    // with a warning.
    Fill(*frame.LocalColorMap, 4);
    // Only the first graphic control extension built for a frame becomes its ControlExtension, and
    // a second one does not replace it.
    auto first = std::make_unique<TGIFGraphicControlExtension>(&frame);
    auto second = std::make_unique<TGIFGraphicControlExtension>(&frame);
    EXPECT_EQ(frame.ControlExtension, first.get());
    EXPECT_EQ(first->ControlBlock, (std::array<std::uint8_t, 6>{4, 0, 0, 0, 0, 0}));

    first->ControlBlock[1] = 0xE3;
    first->SetDisposal(9);  // low three bits only
    EXPECT_EQ(first->Disposal(), 1);
    // Disposal lives in bits 2–4 of ControlBlock[1]. 0xE3 with disposal 9 & 7 = 1 gives (0xE3 &
    // ~0x1C) | (1 << 2) = 0xE7, and 0x1C reads back as 7.
    EXPECT_EQ(first->ControlBlock[1], 0xE7);
    first->ControlBlock[1] = 0x1C;
    EXPECT_EQ(first->Disposal(), 7);

    // The transparency flag is passed on to the frame even from an extension that is not the
    // frame's control.
    second->SetTransparent(true);
    EXPECT_TRUE(frame.HasTransparency);
    second->SetTransparentIndex(3);
    EXPECT_EQ(second->TransparentIndex(), 3);
    second->SetTransparentIndex(4);
    EXPECT_EQ(second->TransparentIndex(), 0);
    ASSERT_EQ(rec.warnings.size(), 1u);
    EXPECT_EQ(rec.warnings[0], (giftest::Warning{"TGIFGraphicControlExtension", "Invalid color index"}));

    // Freeing one that is not the frame's control leaves ControlExtension; its flag clears the frame's.
    second.reset();
    EXPECT_FALSE(frame.HasTransparency);
    EXPECT_EQ(frame.ControlExtension, first.get());
    // Freeing the frame's own control extension clears ControlExtension.
    first.reset();
    EXPECT_EQ(frame.ControlExtension, nullptr);
}

TEST(GifList, DeleteRemoveAndClear)
{
    giftest::TestDocument image;
    TGIFSubImage frame(&image);
    TGIFExtensionList& list = *frame.FrameExtensions;
    list.Add(std::make_unique<TGIFGraphicControlExtension>(&frame));
    list.Add(std::make_unique<TGIFCommentExtension>(&frame));
    list.Add(std::make_unique<TGIFCommentExtension>(&frame));
    EXPECT_NE(frame.ControlExtension, nullptr);
    // Remove gives ownership back to the caller and drops the item from the list.
    std::unique_ptr<TGIFItem> taken = list.Remove(list.Item(2));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(list.Count(), 2);
    taken.reset();  // freeing an unlisted extension leaves the list alone
    EXPECT_EQ(list.Count(), 2);
    // Delete frees the item, and because it is the frame's control extension, ControlExtension is
    // cleared as well.
    list.Delete(0);
    EXPECT_EQ(frame.ControlExtension, nullptr);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(GifRegistries, LaterEntriesWinAndRegistriesComeBack)
{
    TExtensionList& labels = ExtensionRegistry();
    EXPECT_EQ(labels.Find(0xF9), TGIFGraphicControlExtension::Class());
    EXPECT_EQ(labels.Find(0x02), nullptr);
    // Adding a class under a label that is already registered makes Find return the newer class.
    labels.Add(TGIFCommentExtension::Class(), 0xF9);
    EXPECT_EQ(labels.Find(0xF9), TGIFCommentExtension::Class());

    // The application registry is keyed by the 11-byte identifier and matches it exactly, so a
    // different last character finds nothing.
    TAppExtensionList::Identifier id{};
    std::memcpy(id.data(), "ANIMEXTS1.0", 11);
    EXPECT_EQ(AppExtensionRegistry().Find(id), TGIFAppExtNSLoop::Class());
    std::memcpy(id.data(), "ANIMEXTS1.1", 11);
    EXPECT_EQ(AppExtensionRegistry().Find(id), nullptr);

    // Freeing drops the override. The next access builds the default registry again, with its four
    // label entries.
    FreeExtensionRegistries();
    EXPECT_EQ(ExtensionRegistry().Find(0xF9), TGIFGraphicControlExtension::Class());
    EXPECT_EQ(ExtensionRegistry().Entries().size(), 4u);

    // A registered class is created with the frame as owner.
    giftest::TestDocument image;
    TGIFSubImage frame(&image);
    // The class found for label 0xFE makes an instance owned by the frame, and through the frame
    // by its document.
    std::unique_ptr<TGIFExtension> made = ExtensionRegistry().Find(0xFE)->CreateForFrame(&frame);
    EXPECT_STREQ(made->ClassName(), "TGIFCommentExtension");
    EXPECT_EQ(made->OwnerFrame, &frame);
    EXPECT_EQ(made->OwnerImage, &image);
}
