// The LZW decoder: hand-built code sequences with known pixels, the interlaced row order, and
// the decoder against the value-by-value reference model on random and corrupt data.

#include <gtest/gtest.h>

#include <random>

#include "gif/reader/gif_lzw.h"
#include "gif_fixture.h"
#include "lzw_reference.h"

using giffix::Bytes;
using giffix::CodeStream;
using giffix::SubBlocks;
using lzwref::Outcome;

namespace {

Outcome FastDecode(const Bytes& data, std::uint32_t width, std::uint32_t height, bool interlaced, std::uint8_t fill)
{
    return lzwref::DecoderDecode(data, width, height, interlaced, fill);
}

Bytes WithSize(int minCodeSize, const Bytes& blocks)
{
    Bytes out{static_cast<std::uint8_t>(minCodeSize)};
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

struct CodeCase {
    const char* name;
    int minCodeSize;
    std::vector<int> codes;  // -1 stands for the clear code, -2 for the end code
    std::uint32_t width, height;
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
};

std::vector<CodeCase> CodeCases()
{
    return {
        {"literals and end", 2, {-1, 1, 2, 3, 0, -2}, 4, 1, {1, 2, 3, 0}, {}, ""},
        // entries 6 and 7 are added at 3 bits; next free 8 widens codes to 4 bits
        {"widening at 8", 2, {-1, 1, 2, 3, 6, 7, -2}, 7, 1, {1, 2, 3, 1, 2, 2, 3}, {}, ""},
        {"code equal to next free", 2, {-1, 1, 6, -2}, 3, 1, {1, 1, 1}, {}, ""},
        // a code past the next free code stands for the old string plus its first value
        {"code past next free", 2, {-1, 1, 7, -2}, 3, 1, {1, 1, 1}, {}, ""},
        // the code after a clear code is delivered as it is, even the end code (its low 8 bits)
        {"end code right after clear", 2, {-1, -2, 1, -2}, 3, 1, {5, 1, 0}, {}, ""},
        {"minimum size above 8 decodes as 8", 11, {-1, 200, 255, 65, -2}, 4, 1, {200, 255, 65, 0}, {}, ""},
        {"entry that is its own prefix", 2, {-1, 6, 1, 6}, 4, 1, {6, 1, 0, 0}, {}, "Circular decoder table entry"},
        // entry 10 has prefix 15 and entry 15 prefix 10: the walk would never end
        {"prefix cycle through two entries", 3, {-1, 15, 1, 1, 1, 1, 10, 1, 10}, 40, 1, {}, {}, "Circular decoder table entry"},
        {"data ends before the frame is full", 2, {-1, 1, 2}, 4, 1, {1, 2, 0, 0}, {"Decoder bit buffer under-run"}, ""},
        {"zero-size frame still reads its first code", 2, {-1, 3, -2}, 0, 0, {}, {}, ""},
    };
}

Bytes Encode(const CodeCase& c)
{
    CodeStream codes(c.minCodeSize > 8 ? 8 : c.minCodeSize);
    for (int code : c.codes) codes.Code(code == -1 ? codes.Clear() : code == -2 ? codes.End() : code);
    return WithSize(c.minCodeSize, SubBlocks(codes.Finish()));
}

}  // namespace

TEST(LzwDecoder, HandBuiltCodeSequences)
{
    for (const CodeCase& c : CodeCases()) {
        SCOPED_TRACE(c.name);
        Bytes data = Encode(c);
        Outcome fast = FastDecode(data, c.width, c.height, false, 0);
        EXPECT_EQ(fast.Error, c.error);
        if (c.error.empty() || !c.pixels.empty()) {
            EXPECT_EQ(fast.Pixels, c.pixels);
        }
        EXPECT_EQ(fast.Warnings, c.warnings);
        EXPECT_EQ(fast, lzwref::ReferenceDecode(data, c.width, c.height, false, 0));
    }
}

TEST(LzwDecoder, EndCodeSkipsTheRestAndLeavesTheStreamAfterTheTerminator)
{
    // Extra sub-blocks after the end code are skipped up to and including the terminator.
    Bytes codes = CodeStream(2).Codes({4, 1, 2, 5}).Finish();
    Bytes data = WithSize(2, SubBlocks(codes, 255, false));
    Bytes junk = {3, 9, 9, 9, 2, 7, 7, 0};
    data.insert(data.end(), junk.begin(), junk.end());
    data.push_back(0x3B);
    Outcome out = FastDecode(data, 2, 1, false, 0);
    EXPECT_EQ(out.Pixels, (Bytes{1, 2}));
    EXPECT_EQ(out.Position, static_cast<std::int64_t>(data.size()) - 1);
}

TEST(LzwDecoder, TooMuchDataLeavesTheRestUnread)
{
    // Once the frame is full one more value is taken; the end code is never reached.
    Bytes codes = CodeStream(2).Codes({4, 1, 2, 3, 0, 5}).Finish();
    Bytes data = WithSize(2, SubBlocks(codes));
    Outcome out = FastDecode(data, 2, 1, false, 0);
    EXPECT_EQ(out.Pixels, (Bytes{1, 2}));
    EXPECT_LT(out.Position, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(out, lzwref::ReferenceDecode(data, 2, 1, false, 0));
}

TEST(LzwDecoder, MissingImageDataKeepsTheFillValue)
{
    Outcome out = FastDecode({}, 3, 2, false, 7);
    EXPECT_EQ(out.Pixels, Bytes(6, 7));
    EXPECT_TRUE(out.Warnings.empty());
    EXPECT_TRUE(out.Error.empty());
}

TEST(LzwDecoder, SubBlockLongerThanTheStreamWarnsAndUsesWhatIsThere)
{
    Bytes codes = CodeStream(2).Codes({4, 1, 2, 3, 5}).Finish();
    Bytes data{2, 40};  // claims 40 bytes
    data.insert(data.end(), codes.begin(), codes.end());
    Outcome out = FastDecode(data, 3, 1, false, 0);
    EXPECT_EQ(out.Pixels, (Bytes{1, 2, 3}));
    ASSERT_FALSE(out.Warnings.empty());
    EXPECT_EQ(out.Warnings.front(), "Premature end of data");
    EXPECT_EQ(out, lzwref::ReferenceDecode(data, 3, 1, false, 0));
}

TEST(LzwDecoder, OneByteSubBlocksDecodeLikeLongOnes)
{
    // Codes of 9 bits and more span several 1-byte sub-blocks.
    std::mt19937 rng(7);
    Bytes indices(3000);
    for (auto& v : indices) v = static_cast<std::uint8_t>(rng() % 256);
    Bytes encoded = giffix::LzwEncode(indices, 8);
    Outcome longBlocks = FastDecode(WithSize(8, SubBlocks(encoded, 255)), 3000, 1, false, 0);
    Outcome tinyBlocks = FastDecode(WithSize(8, SubBlocks(encoded, 1)), 3000, 1, false, 0);
    EXPECT_EQ(longBlocks.Pixels, indices);
    EXPECT_EQ(tinyBlocks.Pixels, indices);
    EXPECT_TRUE(tinyBlocks.Warnings.empty());
}

TEST(LzwDecoder, FullTableKeepsTwelveBitCodesUntilAClear)
{
    // No clear code when the table fills: the encoder keeps using the full table.
    std::mt19937 rng(11);
    Bytes indices(40000);
    for (auto& v : indices) v = static_cast<std::uint8_t>(rng() % 256);
    Bytes encoded = giffix::LzwEncode(indices, 8);
    Bytes data = WithSize(8, SubBlocks(encoded));
    Outcome out = FastDecode(data, 200, 200, false, 0);
    EXPECT_EQ(out.Pixels, indices);
    EXPECT_EQ(out, lzwref::ReferenceDecode(data, 200, 200, false, 0));
}

TEST(InterlacedRows, OrderIsAPermutationForEveryHeight)
{
    EXPECT_EQ(InterlacedRowOrder(10), (std::vector<std::uint32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
    EXPECT_EQ(InterlacedRowOrder(1), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(InterlacedRowOrder(2), (std::vector<std::uint32_t>{0, 1}));
    for (std::uint32_t h = 1; h <= 65535; h += (h < 300 ? 1 : 997)) {
        auto order = InterlacedRowOrder(h);
        std::vector<bool> seen(h, false);
        for (std::uint32_t row : order) {
            ASSERT_LT(row, h);
            ASSERT_FALSE(seen[row]) << h;
            seen[row] = true;
        }
        ASSERT_EQ(order.size(), h);
    }
}

TEST(InterlacedRows, DecodedRowsLandInDisplayPlaces)
{
    // A 4 x 10 frame whose stream rows hold their stream index.
    Bytes streamOrder;
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 4; ++x) streamOrder.push_back(static_cast<std::uint8_t>(r));
    Bytes data = WithSize(4, SubBlocks(giffix::LzwEncode(streamOrder, 4)));
    Outcome out = FastDecode(data, 4, 10, true, 0);
    const std::uint32_t expectedStreamRow[10] = {0, 5, 3, 6, 2, 7, 4, 8, 1, 9};
    for (int r = 0; r < 10; ++r) EXPECT_EQ(out.Pixels[static_cast<std::size_t>(r) * 4], expectedStreamRow[r]) << r;
    EXPECT_EQ(out, lzwref::ReferenceDecode(data, 4, 10, true, 0));
}

// ---- Against the reference model ------------------------------------------------------------

namespace {

// Random but plausible image data: encoded indices, then corrupted in one of several ways.
Bytes RandomImageData(std::mt19937& rng, std::uint32_t pixels)
{
    int minCodeSize = static_cast<int>(rng() % 9);
    int colors = 1 << std::max(minCodeSize, 1);
    Bytes indices(pixels + rng() % 8);
    int run = 1 + static_cast<int>(rng() % 6);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = (i % static_cast<std::size_t>(run) == 0 || i == 0) ? static_cast<std::uint8_t>(rng() % static_cast<unsigned>(std::min(colors, 1 << std::max(minCodeSize, 1))))
                                                                        : indices[i - 1];
    if (minCodeSize == 0)
        for (auto& v : indices) v = 0;
    Bytes encoded;
    switch (rng() % 4) {
    case 0:  // random codes, clear and end codes among them
    {
        CodeStream codes(minCodeSize);
        codes.Code(codes.Clear());
        int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i) {
            int pick = static_cast<int>(rng() % 20);
            int code = pick == 0 ? codes.Clear() : pick == 1 ? codes.End() : static_cast<int>(rng() % (codes.Clear() + 2 + rng() % 64));
            codes.Code(std::min(code, 4095));
        }
        encoded = codes.Finish();
        break;
    }
    case 1:  // random bytes
        encoded.resize(rng() % 300);
        for (auto& b : encoded) b = static_cast<std::uint8_t>(rng());
        break;
    default:
        encoded = giffix::LzwEncode(indices, minCodeSize, rng() % 4 != 0);
        for (int flips = static_cast<int>(rng() % 3); flips > 0 && !encoded.empty(); --flips)
            encoded[rng() % encoded.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
    }
    int blockSize = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % 255);
    Bytes blocks = SubBlocks(encoded, blockSize, rng() % 5 != 0);
    if (rng() % 4 == 0 && !blocks.empty()) blocks.resize(rng() % blocks.size());  // ends anywhere
    if (rng() % 6 == 0) blocks.insert(blocks.end(), {5, 1, 2, 3, 4, 5, 0});
    Bytes data{static_cast<std::uint8_t>(rng() % 10 == 0 ? 9 + rng() % 10 : minCodeSize)};
    data.insert(data.end(), blocks.begin(), blocks.end());
    return data;
}

}  // namespace

TEST(LzwDecoder, MatchesTheReferenceModelOnRandomAndCorruptData)
{
    std::mt19937 rng(20240611);
    int errors = 0, underRuns = 0;
    for (int iteration = 0; iteration < 6000; ++iteration) {
        // Every twentieth frame is large enough for full tables, long strings and the
        // decoder's word-at-a-time loop far from the frame's end.
        const bool large = iteration % 20 == 0;
        std::uint32_t width = large ? 100 + rng() % 300 : rng() % 40;
        std::uint32_t height = large ? 50 + rng() % 150 : rng() % 30;
        bool interlaced = rng() % 3 == 0;
        std::uint8_t fill = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);
        Bytes data = RandomImageData(rng, width * height);
        Outcome expected = lzwref::ReferenceDecode(data, width, height, interlaced, fill);
        Outcome actual = FastDecode(data, width, height, interlaced, fill);
        ASSERT_EQ(actual.Error, expected.Error) << "iteration " << iteration;
        ASSERT_EQ(actual.Warnings, expected.Warnings) << "iteration " << iteration;
        ASSERT_EQ(actual.Position, expected.Position) << "iteration " << iteration;
        if (actual.Pixels != expected.Pixels) {
            std::string hex;
            for (auto b : data) hex += std::to_string(b) + ",";
            ADD_FAILURE() << width << "x" << height << " i" << interlaced << " f" << int(fill) << " data " << hex;
        }
        ASSERT_EQ(actual.Pixels, expected.Pixels) << "iteration " << iteration;
        errors += !expected.Error.empty();
        for (const auto& w : expected.Warnings) underRuns += w == "Decoder bit buffer under-run";
    }
    // The generator must reach the error and warning paths, or the comparison proves little.
    EXPECT_GT(errors, 10);
    EXPECT_GT(underRuns, 10);
}
