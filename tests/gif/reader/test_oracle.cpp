// Every corpus GIF that giflib reads without error must come out of our reader with the same
// frames: bounds, colour tables, pixels, graphic control fields and loop count.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "gif_fixture.h"
#include "gif_load.h"
#include "giflib_oracle.h"

namespace fs = std::filesystem;

namespace {

// Flattens a giflib colour map to RGB bytes. A null map gives no bytes, so a frame without a local
// table matches our empty local map.
std::vector<std::uint8_t> Table(const ColorMapObject* map)
{
    std::vector<std::uint8_t> out;
    if (!map) return out;
    for (int i = 0; i < map->ColorCount; ++i) out.insert(out.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    return out;
}

// Only the entries in use are copied, leaving out the padding that capacity adds.
std::vector<std::uint8_t> Table(const TGIFColorMap& map)
{
    return std::vector<std::uint8_t>(map.Entries.begin(), map.Entries.begin() + map.EntryCount * 3);
}

// Returns the loop count of the first NSLoop application extension, searching frames in order and
// each frame's extensions in order. It returns nullopt when there is none.
std::optional<int> OurLoopCount(giftest::TestDocument& image)
{
    for (int i = 0; i < image.Frames->Count(); ++i) {
        TGIFExtensionList& list = *image.Frames->Frame(i)->FrameExtensions;
        for (int k = 0; k < list.Count(); ++k)
            if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(list.Extension(k))) return loop->LoopCount;
    }
    return std::nullopt;
}

// Compares what giflib read with what we read; answers the number of frames compared.
int CompareWithGiflib(const std::string& name, const std::vector<std::uint8_t>& bytes, GifFileType* gif)
{
    SCOPED_TRACE(name);
    giftest::Loaded ours = giftest::Load(bytes);
    // Every file that giflib accepts must also load here without error.
    EXPECT_EQ(ours.Error, "");
    EXPECT_EQ(Table(ours.Image->GlobalColorMap()), Table(gif->SColorMap));
    std::vector<TGIFSubImage*> frames = giftest::ImageFrames(*ours.Image);
    EXPECT_EQ(frames.size(), static_cast<std::size_t>(gif->ImageCount));
    int compared = 0;
    for (int i = 0; i < gif->ImageCount && i < static_cast<int>(frames.size()); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const SavedImage& theirs = gif->SavedImages[i];
        TGIFSubImage& frame = *frames[static_cast<std::size_t>(i)];
        const GifImageDesc& d = theirs.ImageDesc;
        EXPECT_EQ(frame.Left(), d.Left);
        EXPECT_EQ(frame.Top(), d.Top);
        EXPECT_EQ(Table(*frame.LocalColorMap), Table(d.ColorMap));
        EXPECT_EQ(frame.IsInterlaced(), d.Interlace);
        if (d.Width == 0 || d.Height == 0) continue;  // ours takes the logical screen's size then
        EXPECT_EQ(frame.Width(), d.Width);
        EXPECT_EQ(frame.Height(), d.Height);
        std::size_t size = static_cast<std::size_t>(d.Width) * static_cast<std::size_t>(d.Height);
        EXPECT_EQ(static_cast<std::size_t>(frame.PixelBytes()), size);
        // When the sizes differ, the memcmp below would read past one of the buffers, so the frame
        // is skipped.
        if (static_cast<std::size_t>(frame.PixelBytes()) != size) continue;
        EXPECT_EQ(std::memcmp(frame.Pixels(), theirs.RasterBits, size), 0) << "pixels differ";

        GraphicsControlBlock gcb;
        // A control block from giflib means ours must also have one, and none means ours must have
        // none. Our transparent index is compared as -1 when transparency is off, since giflib
        // reports no transparent colour as -1.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            EXPECT_NE(frame.ControlExtension, nullptr);
            if (!frame.ControlExtension) continue;
            EXPECT_EQ(frame.ControlExtension->Disposal(), gcb.DisposalMode);
            EXPECT_EQ(frame.ControlExtension->Delay(), gcb.DelayTime);
            EXPECT_EQ(frame.ControlExtension->UserInput(), gcb.UserInputFlag);
            EXPECT_EQ(frame.ControlExtension->Transparent() ? frame.ControlExtension->TransparentIndex() : -1,
                      gcb.TransparentColor);
        } else {
            EXPECT_EQ(frame.ControlExtension, nullptr);
        }
        // Only frames that reach the full comparison are counted toward the total.
        ++compared;
    }
    EXPECT_EQ(OurLoopCount(*ours.Image), giforacle::LoopCount(gif));
    return compared;
}

}  // namespace

TEST(GiflibOracle, EveryCorpusFileGiflibReadsMatches)
{
    std::vector<std::string> files = giforacle::CorpusFiles();
    // The corpus is found relative to the current directory, so a run from elsewhere fails here
    // rather than passing on an empty corpus.
    ASSERT_GT(files.size(), 100u) << "corpus not found from " << fs::current_path();
    int agreed = 0, framesCompared = 0;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> bytes = giforacle::ReadFile(file);
        giforacle::MemorySource source{bytes.data(), bytes.size()};
        giforacle::GifHandle gif = giforacle::Slurp(source);
        // Slurp gives a null handle when giflib fails to read the file.
        if (!gif) {
            // giflib refuses it: ours must end as a document or one of the named errors.
            giftest::Loaded ours = giftest::Load(bytes);
            // Ours may either finish loading or throw, but only GIFException or EOutOfMemory are
            // accepted.
            EXPECT_TRUE(ours.Error.empty() || ours.ErrorClass == "GIFException" || ours.ErrorClass == "EOutOfMemory")
                << file << ": " << ours.ErrorClass;
            continue;
        }
        if (fs::path(file).filename() == "unknown-extension.gif") {
            // giflib passes over an unregistered extension label; this reader refuses it.
            EXPECT_EQ(giftest::Load(bytes).Error, "Unknown extension type");
            continue;
        }
        framesCompared += CompareWithGiflib(file, bytes, gif.get());
        ++agreed;
    }
    // These minimums make sure the corpus exercised real comparisons, not only skips.
    EXPECT_GT(agreed, 60);
    EXPECT_GT(framesCompared, 600);
}

TEST(GiflibOracle, EncodedFixturesDecodeAlikeInBothReaders)
{
    // Random index data through our encoder: a check of the fixture helper and of the reader.
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        int width = 1 + static_cast<int>(rng() % 90), height = 1 + static_cast<int>(rng() % 70);
        int bits = 1 + static_cast<int>(rng() % 8);
        giffix::Bytes indices(static_cast<std::size_t>(width * height));
        // Values stay below 2^bits. In about a quarter of rounds they are further reduced modulo 2
        // to 0 or 1, which gives long runs.
        for (auto& v : indices) v = static_cast<std::uint8_t>(rng() % (1u << bits) % (rng() % 4 == 0 ? 2 : 256));
        giffix::GifBuilder b;
        // The minimum code size is never below 2, even for a one-bit table.
        b.Header().Screen(width, height, 1 << bits).Frame(0, 0, width, height, indices, std::max(bits, 2)).Trailer();
        giforacle::MemorySource source{b.Data().data(), b.Data().size()};
        giforacle::GifHandle gif = giforacle::Slurp(source);
        ASSERT_TRUE(gif) << round;
        // giflib's raster must equal the indices, which checks our encoder without relying on our
        // reader.
        ASSERT_EQ(std::vector<std::uint8_t>(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + indices.size()), indices);
        // Each image has a single frame, so exactly one frame must be compared.
        EXPECT_EQ(CompareWithGiflib("round " + std::to_string(round), b.Data(), gif.get()), 1);
    }
}
