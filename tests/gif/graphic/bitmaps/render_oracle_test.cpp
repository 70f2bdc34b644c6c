// Every corpus GIF that giflib reads and our reader loads: each frame's plain bitmap holds
// giflib's indices, its colour table the frame's colours, and its mask exactly the pixels of
// the transparent index.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "bitmap_support.h"
#include "giflib_oracle.h"

namespace fs = std::filesystem;

namespace {

struct Tally {
    int Frames = 0;
    int Masks = 0;
    int Greys = 0;
};

// Compares frame i of ours with giflib's; adds what it compared to the tally.
void CompareFrame(GifFileType* gif, int i, TGIFSubImage& frame, Tally& tally)
{
    const SavedImage& theirs = gif->SavedImages[i];
    const GifImageDesc& d = theirs.ImageDesc;
    ASSERT_EQ(frame.Width(), d.Width);
    ASSERT_EQ(frame.Height(), d.Height);
    TBitmap* bitmap = frame.RenderedBitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->PixelFormat(), pf8bit);
    ASSERT_EQ(bitmap->Width(), d.Width);
    ASSERT_EQ(bitmap->Height(), d.Height);

    std::array<bool, 256> used{};
    int rowsDiffering = 0;
    for (int y = 0; y < d.Height; ++y) {
        const GifByteType* row = theirs.RasterBits + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width);
        if (!std::equal(row, row + d.Width, bitmap->ScanLine(y))) ++rowsDiffering;
        for (int x = 0; x < d.Width; ++x) used[row[x]] = true;
    }
    EXPECT_EQ(rowsDiffering, 0) << "rows whose indices differ from giflib's";

    // The colours of the indices in use: the local table, else the global one, else frame 0's
    // (the image's palette is then frame 0's); greys without any of them.
    const ColorMapObject* map = d.ColorMap          ? d.ColorMap
                                : gif->SColorMap    ? gif->SColorMap
                                                    : gif->SavedImages[0].ImageDesc.ColorMap;
    const std::vector<TRGBQuad> table = bitmap->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    int coloursDiffering = 0;
    for (int index = 0; index < 256; ++index) {
        if (!used[static_cast<std::size_t>(index)]) continue;
        TRGBQuad expected;
        if (!map) {
            const auto v = static_cast<std::uint8_t>(index);
            expected = TRGBQuad{v, v, v, 0};
        } else if (index < map->ColorCount) {
            const GifColorType& c = map->Colors[index];
            expected = TRGBQuad{c.Blue, c.Green, c.Red, 0};
        } else {
            continue;  // an index beyond the table has no colour of giflib's to compare with
        }
        if (table[static_cast<std::size_t>(index)] != expected) ++coloursDiffering;
    }
    EXPECT_EQ(coloursDiffering, 0) << "colours in use that differ from the frame's table";
    if (!map) ++tally.Greys;

    GraphicsControlBlock gcb;
    const int transparent = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK ? gcb.TransparentColor : -1;
    EXPECT_EQ(frame.HasTransparency, transparent >= 0);
    const TBitmap* mask = frame.FrameMask();
    if (transparent < 0 || !used[static_cast<std::size_t>(transparent)]) {
        EXPECT_EQ(mask, nullptr);
    } else {
        ASSERT_NE(mask, nullptr);
        int bitsDiffering = 0;
        for (int y = 0; y < d.Height; ++y) {
            const GifByteType* row = theirs.RasterBits + static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width);
            for (int x = 0; x < d.Width; ++x)
                if (bmtest::MaskBit(*mask, x, y) != (row[x] == transparent)) ++bitsDiffering;
        }
        EXPECT_EQ(bitsDiffering, 0) << "mask bits that differ from the pixels of index " << transparent;
        ++tally.Masks;
    }
    ++tally.Frames;
    // What was checked is dropped again, so that large files do not pile up bitmaps.
    frame.FreeBitmap();
}

TEST(GifRenderOracle, EveryFramesPlainBitmapMatchesGiflib)
{
    std::vector<std::string> files = giforacle::CorpusFiles();
    ASSERT_GT(files.size(), 100u) << "corpus not found from " << fs::current_path();
    bmtest::DisplayDitherScope display(false);
    int filesCompared = 0;
    Tally tally;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> bytes = giforacle::ReadFile(file);
        giforacle::MemorySource source{bytes.data(), bytes.size()};
        giforacle::GifHandle gif = giforacle::Slurp(source);
        if (!gif) continue;
        giftest::Loaded ours = giftest::Load(bytes);
        // Files giflib reads but ours refuses (an unknown extension label) are the reader's
        // business; its own oracle covers them.
        if (!ours.Error.empty()) continue;
        SCOPED_TRACE(file);
        TGIFImage& image = *ours.Image;
        ASSERT_FALSE(image.NeedsDither());
        std::vector<TGIFSubImage*> frames = giftest::ImageFrames(image);
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(gif->ImageCount));
        for (int i = 0; i < gif->ImageCount; ++i) {
            const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
            if (d.Width == 0 || d.Height == 0) continue;  // ours takes the logical screen's size then
            SCOPED_TRACE("frame " + std::to_string(i));
            CompareFrame(gif.get(), i, *frames[static_cast<std::size_t>(i)], tally);
        }
        ++filesCompared;
    }
    EXPECT_GT(filesCompared, 60);
    EXPECT_GT(tally.Frames, 600);
    EXPECT_GT(tally.Masks, 100);
    EXPECT_GT(tally.Greys, 0);
}

}  // namespace
