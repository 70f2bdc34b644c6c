// Frame pixel memory the decoder writes without a fill beforehand: what the data leaves
// unwritten still holds the fill value (the transparent index or 0), also in memory that held
// another image's pixels before; and the arena's blocks stay valid for as long as their frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "gif/reader/gif_lzw.h"
#include "gif/reader/gif_pixel_arena.h"
#include "gif_fixture.h"
#include "gif_load.h"
#include "lzw_reference.h"

using giffix::Bytes;
using giffix::CodeStream;
using giffix::GifBuilder;

namespace {

// Image data of width x height pixels whose LZW codes stop after the first `written` pixels
// (no end code; the terminator follows), so the decoder runs out of bits early.
Bytes CutImageData(std::uint32_t written, std::uint8_t value)
{
    Bytes pixels(written);
    for (std::uint32_t i = 0; i < written; ++i) pixels[i] = static_cast<std::uint8_t>(value + (i % 5));
    Bytes out{8};
    const Bytes blocks = giffix::SubBlocks(giffix::LzwEncode(pixels, 8, false));
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

Bytes WithCodeSize(int minCodeSize, const Bytes& blocks)
{
    Bytes out{static_cast<std::uint8_t>(minCodeSize)};
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// The decoder's contract on a buffer it has to fill itself, against the reference model on a
// buffer set to the fill value beforehand.
TEST(PixelMemory, UnfilledTargetGetsTheFillValueWherever)
{
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t width, height;
        bool interlaced;
    };
    const Case cases[] = {
        {"data ends early", CutImageData(300, 9), 40, 25, false},
        {"interlaced data ends early", CutImageData(300, 9), 40, 25, true},
        {"no image data at all", Bytes{}, 16, 16, false},
        {"only the code size", Bytes{8}, 16, 16, true},
        {"circular entry ends it with an error", WithCodeSize(2, giffix::SubBlocks(CodeStream(2).Codes({4, 1, 7, 7, 7}).Finish())), 8, 8, false},
        {"every pixel written", CutImageData(64, 3), 8, 8, true},
    };
    for (const Case& c : cases) {
        for (std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", fill " + std::to_string(fill));
            const lzwref::Outcome expected = lzwref::ReferenceDecode(c.data, c.width, c.height, c.interlaced, fill);
            // Memory as a previous image left it.
            Bytes pixels(std::size_t{c.width} * c.height, 0xCD);
            TMemoryStream stream(c.data);
            std::string error;
            try {
                DecodeLzwFrame(stream, LzwTarget{pixels.data(), c.width, c.height, c.interlaced, fill, false}, [](const char*) {});
            } catch (const GIFException& e) {
                error = e.Message();
            }
            EXPECT_EQ(error, expected.Error);
            EXPECT_EQ(pixels, expected.Pixels);
        }
    }
}

// A GIF of one frame with the given image data; transparent with index 7 or not.
Bytes OneFrameGif(int width, int height, const Bytes& imageData, bool transparent, bool interlaced)
{
    GifBuilder b;
    b.Header().Screen(width, height, 256).Gce(0, transparent, 7).Descriptor(0, 0, width, height, 0, interlaced);
    b.Raw(imageData).Trailer();
    return b.Data();
}

TEST(PixelMemory, TruncatedFrameHoldsTheFillValueAlsoInReusedMemory)
{
    // Small frames come from the heap, large ones from the arena; each after an image of
    // non-zero pixels of the same size went away, so that its memory may be handed out again.
    struct Size {
        int width, height;
    };
    for (Size size : {Size{200, 150}, Size{1100, 1000}}) {
        const auto width = static_cast<std::uint32_t>(size.width), height = static_cast<std::uint32_t>(size.height);
        for (bool transparent : {false, true}) {
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (transparent ? " transparent" : "") +
                             (interlaced ? " interlaced" : ""));
                {
                    const Bytes dirty = giffix::ImageData(Bytes(std::size_t{width} * height, 0xAB), 8);
                    giftest::Loaded before = giftest::Load(OneFrameGif(size.width, size.height, dirty, false, false));
                    ASSERT_EQ(before.Error, "");
                    ASSERT_EQ(before.Image->Frames->Frame(0)->Pixels()[width * height - 1], 0xAB);
                }
                const std::uint32_t written = width * 3 + 17;
                const Bytes data = CutImageData(written, 20);
                giftest::Loaded cut = giftest::Load(OneFrameGif(size.width, size.height, data, transparent, interlaced));
                ASSERT_EQ(cut.Error, "");
                ASSERT_EQ(cut.Image->Frames->Count(), 1);
                const TGIFSubImage& frame = *cut.Image->Frames->Frame(0);
                const std::uint8_t fill = transparent ? 7 : 0;
                const lzwref::Outcome expected = lzwref::ReferenceDecode(data, width, height, interlaced, fill);
                ASSERT_EQ(frame.PixelBytes(), static_cast<std::int32_t>(expected.Pixels.size()));
                EXPECT_TRUE(std::equal(expected.Pixels.begin(), expected.Pixels.end(), frame.Pixels()));
                // Past the pixels written and the one string that stale bits may still give.
                if (!interlaced) {
                    const std::uint8_t* rest = frame.Pixels() + written + 4096;
                    const std::uint8_t* end = frame.Pixels() + frame.PixelBytes();
                    EXPECT_EQ(std::count(rest, end, fill), end - rest);
                }
            }
        }
    }
}

TEST(PixelMemory, ArenaBlocksOutliveTheArenaAndComeZeroedOnlyWhenFresh)
{
    constexpr std::size_t Big = std::size_t{3} << 20;
    PixelArena::Block kept;
    {
        PixelArena arena;
        // A file that promises little stays on the heap, whose memory is not known to be zero.
        PixelArena::Allocation small = arena.Allocate(1000, 0, 2000);
        ASSERT_TRUE(small.Pixels);
        EXPECT_FALSE(small.Zeroed);
        arena.Finish();

        PixelArena::Allocation first = arena.Allocate(Big, 0, 10 << 20);
        ASSERT_TRUE(first.Pixels);
        PixelArena::Allocation second = arena.Allocate(Big, 1 << 20, 10 << 20);
        ASSERT_TRUE(second.Pixels);
        // A block said to be zero is zero.
        for (PixelArena::Allocation* a : {&first, &second}) {
            if (a->Zeroed) {
                EXPECT_EQ(std::count(a->Pixels.get(), a->Pixels.get() + Big, 0), static_cast<std::ptrdiff_t>(Big));
            }
        }
        EXPECT_GE(second.Pixels.get(), first.Pixels.get() + Big) << "blocks of one chunk do not overlap";
        std::memset(first.Pixels.get(), 0x5A, Big);
        std::memset(second.Pixels.get(), 0x5B, Big);
        kept = std::move(second.Pixels);
        arena.Finish();
    }
    // The arena is gone; the block's chunk is still there.
    EXPECT_EQ(std::count(kept.get(), kept.get() + Big, 0x5B), static_cast<std::ptrdiff_t>(Big));
    kept = PixelArena::Block();

    // The chunk, written all over, is handed out again: not as zero.
    PixelArena arena;
    PixelArena::Allocation again = arena.Allocate(Big, 0, 10 << 20);
    ASSERT_TRUE(again.Pixels);
    EXPECT_FALSE(again.Zeroed);
    if (again.Zeroed) {
        EXPECT_EQ(std::count(again.Pixels.get(), again.Pixels.get() + Big, 0), static_cast<std::ptrdiff_t>(Big));
    }
}

}  // namespace
