// Good files cut at every byte and with single bytes flipped: every outcome is a document or
// one of the named errors, and the document stays consistent.

#include <gtest/gtest.h>

#include "gif_fixture.h"
#include "gif_load.h"
#include "giflib_oracle.h"

namespace {

// Checks any load, good or bad: a failure throws only the reader's exception or an out-of-memory
// one and rewinds the stream to 0, every frame with a pixel buffer has exactly Width() x Height()
// bytes, and the document's pixel total equals the sum over its frames.
void ExpectSound(const giftest::Loaded& l, const std::string& what)
{
    if (!l.Error.empty()) {
        ASSERT_TRUE(l.ErrorClass == "GIFException" || l.ErrorClass == "EOutOfMemory") << what << ": " << l.ErrorClass;
        ASSERT_EQ(l.Position, 0) << what;
    }
    std::uint64_t pixels = 0;
    for (int i = 0; i < l.Image->Frames->Count(); ++i) {
        TGIFSubImage* frame = l.Image->Frames->Frame(i);
        pixels += static_cast<std::uint64_t>(frame->PixelBytes());
        // Frames without a buffer skip the size check, but their PixelBytes() still add to the
        // total.
        if (frame->Pixels()) {
            ASSERT_EQ(frame->PixelBytes(), frame->Width() * frame->Height()) << what;
        }
    }
    ASSERT_EQ(l.Image->PixelBytesInUse(), pixels) << what;
}

std::vector<std::vector<std::uint8_t>> SweepInputs()
{
    std::vector<std::vector<std::uint8_t>> inputs;
    for (const char* file : {"tests/data/gif/wuffs-animated-red-blue.gif", "tests/data/gif/wuffs-hippopotamus.interlaced.gif",
                             "tests/data/gif/pillow-dispose_bgnd.gif"})
        inputs.push_back(giforacle::ReadFile(file));
    // A fixture that has every kind of block.
    giffix::GifBuilder b;
    // Screen, loop, two-line comment and a transparent graphic control; then a plain text
    // extension, a frame, an application extension and a second 2 x 2 frame.
    b.Header().Screen(6, 4, 4).Loop(3).Comment({"hello", "world"}).Gce(2, true, 1, 7);
    b.Raw({0x21, 0x01, 12, 0, 0, 0, 0, 6, 0, 4, 0, 1, 1, 2, 3, 1, 'x', 0});
    b.Frame(0, 0, 6, 4, giffix::Bytes(24, 2), 2, true, 8).App("ABCDEFGHXYZ", {{1, 2, 3}}).Frame(1, 1, 2, 2, {0, 1, 2, 3}).Trailer();
    inputs.push_back(b.Data());
    return inputs;
}

}  // namespace

// Each input must first load without error so that its frame count can bound those of the cut
// copies.
TEST(GifSweep, TruncatedAtEveryByte)
{
    for (const auto& input : SweepInputs()) {
        ASSERT_GT(input.size(), 100u);
        giftest::Loaded whole = giftest::Load(input);
        ASSERT_EQ(whole.Error, "");
        // n runs from the empty stream up to one byte short of the whole file.
        for (std::size_t n = 0; n < input.size(); ++n) {
            std::vector<std::uint8_t> cut(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
            giftest::Loaded l = giftest::Load(cut);
            ExpectSound(l, "cut at " + std::to_string(n));
            // Nothing is invented: a cut file never has more frames than the whole one.
            ASSERT_LE(l.Image->Frames->Count(), whole.Image->Frames->Count()) << n;
        }
    }
}

TEST(GifSweep, SingleBytesFlipped)
{
    // The low bit, the high bit, every bit and bit 4 of each byte, one pattern per load.
    const std::uint8_t patterns[] = {0x01, 0x80, 0xFF, 0x10};
    for (const auto& input : SweepInputs()) {
        for (std::size_t i = 0; i < input.size(); ++i) {
            for (std::uint8_t p : patterns) {
                std::vector<std::uint8_t> bad = input;
                bad[i] ^= p;
                giftest::Loaded l = giftest::Load(bad);
                ExpectSound(l, "byte " + std::to_string(i) + " ^ " + std::to_string(p));
            }
        }
    }
}
