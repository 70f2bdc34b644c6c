// The choice of OpenJPEG's worker threads per file, and decodes that take each way through the
// library (whole with threads, tile by tile, whole as a fallback) against OpenJPEG's own decode.

#include <gtest/gtest.h>

#include "jp2/codec_stream.h"
#include "jp2/codec_threads.h"
#include "jp2/jp2img.h"
#include "jp2/openjpeg_codec.h"
#include "jp2_fixtures.h"

using namespace jp2;
using namespace jp2test;

namespace {

// One row of the thread-choice table. In the layouts, the fields are read from the numbers: image
// size, tile size, tile count and code-blocks per tile. For example, 48 tiles of 512 cover 4000 ×
// 3000.
struct ThreadCase {
    const char* what;
    StreamLayout layout;
    // The core count handed in; 0 and 1 both yield no workers.
    int cores;
    // The expected answer, where 0 means decode without worker threads.
    int threads;
};

// Code-blocks of 64 × 64 over three components, as the library's encoder writes by default.
constexpr std::uint64_t Blocks(std::uint64_t w, std::uint64_t h, std::uint64_t comps = 3)
{
    // Rounds each side up to whole 64-pixel blocks. For example, Blocks(4000, 3000) = 63 × 47 × 3
    // = 8883, and Blocks(512, 512) = 8 × 8 × 3 = 192.
    return ((w + 63) / 64) * ((h + 63) / 64) * comps;
}

TEST(Jp2DecodeThreads, ChoosesFromTheHeadersLayoutAndTheCores)
{
    const ThreadCase cases[] = {
        {"one large tile, two cores", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000)}, 2, 2},
        {"one large tile, one core", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000)}, 1, 0},
        {"one large tile, many cores: one worker per 128 blocks", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000)}, 64, 64},
        {"one large tile, four cores", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000)}, 4, 4},
        {"large grey tile", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000, 1)}, 2, 2},
        {"tiles of 512 in colour", {4000, 3000, 512, 512, 48, Blocks(512, 512)}, 2, 2},
        {"tiles of 512 in colour, eight cores: one worker per 128 blocks", {4000, 3000, 512, 512, 48, Blocks(512, 512)}, 8, 2},
        {"tiles of 256 in colour: too few blocks a tile", {4000, 3000, 256, 256, 192, Blocks(256, 256)}, 2, 0},
        {"tiles of 1024 in colour", {4000, 3000, 1024, 1024, 12, Blocks(1024, 1024)}, 2, 2},
        {"small picture in colour", {480, 640, 480, 640, 1, Blocks(480, 640)}, 2, 2},
        {"tiny picture", {300, 200, 300, 200, 1, Blocks(300, 200)}, 2, 0},
        {"just a quarter megapixel, just enough blocks", {512, 512, 512, 512, 1, 128}, 2, 2},
        {"a pixel short of a quarter megapixel", {512, 511, 512, 511, 1, 128}, 2, 0},
        {"a block short", {512, 512, 512, 512, 1, 127}, 2, 0},
        {"large image, huge code-blocks", {4000, 3000, 4000, 3000, 1, 3}, 2, 0},
        {"no tiles", {4000, 3000, 4000, 3000, 0, Blocks(4000, 3000)}, 2, 0},
        {"no cores reported", {4000, 3000, 4000, 3000, 1, Blocks(4000, 3000)}, 0, 0},
    };
    // The case's text is streamed into the failure message, so a mismatch names its row.
    for (const ThreadCase& c : cases) EXPECT_EQ(DecodeThreadsFor(c.layout, c.cores), c.threads) << c.what;
}

TEST(Jp2DecodeThreads, CoresPresentIsAtLeastOne) { EXPECT_GE(CoresPresent(), 1); }

// An image with detail in every component: what the decode gives must be OpenJPEG's.
OracleImage Detailed(std::uint32_t w, std::uint32_t h, std::uint32_t comps, std::uint32_t prec, bool sgnd = false)
{
    OracleImage image{w, h, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB, {}};
    // Samples span 2^prec values, starting at 0 or, when signed, at minus half the range. For
    // example, 8 signed bits give −128 to 127.
    const std::int64_t range = std::int64_t{1} << prec, low = sgnd ? -(range / 2) : 0;
    for (std::uint32_t c = 0; c < comps; ++c)
        image.comps.push_back(MakeComponent(
            w, h, prec,
            [=](std::uint32_t x, std::uint32_t y) {
                // Weights differ per component and the x·y term adds detail inside rows, so a
                // swapped or shifted component shows as mismatches.
                const std::uint64_t v = x * (c + 1) * 37u + y * (3 - c) * 11u + ((x * y) >> 3);
                // Taking v modulo the range and then adding low keeps every sample inside the
                // component's precision.
                return static_cast<std::int32_t>(low + static_cast<std::int64_t>(v % static_cast<std::uint64_t>(range)));
            },
            1, 1, sgnd));
    return image;
}

// The bitmap against the oracle's samples: grey, or the first three components as red, green,
// blue; every component unsampled.
void ExpectOraclePixels(const OracleImage& want, TJP2Image& got)
{
    ASSERT_EQ(got.Width(), int(want.width));
    ASSERT_EQ(got.Height(), int(want.height));
    // Three or more components give 24-bit pixels, and any fourth component (opacity) is not
    // compared.
    const std::size_t bpp = want.comps.size() >= 3 ? 3 : 1;
    ASSERT_EQ(got.PixelFormat(), bpp == 3 ? pf24bit : pf8bit);
    int mismatches = 0;
    for (std::uint32_t y = 0; y < want.height; ++y) {
        const std::uint8_t* row = got.ScanLine(int(y));
        for (std::uint32_t x = 0; x < want.width; ++x)
            for (std::size_t slot = 0; slot < bpp; ++slot) {
                // Slots run blue, green, red. So slot 0 reads component 2, and slot 2 reads
                // component 0; with one component, slot 0 reads component 0.
                const OracleComponent& c = want.comps[bpp - 1 - slot];
                const std::uint8_t expected = ExpectedByte(c.data[std::size_t{y} * c.w + x], c.prec);
                // Only the first five mismatches are printed, but all of them are counted for the
                // final check.
                if (row[bpp * x + slot] != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " slot " << slot << ": " << int(row[bpp * x + slot])
                                  << " != " << int(expected);
            }
    }
    EXPECT_EQ(mismatches, 0);
}

// Opens a codec stream over the bytes and asks for the thread count from the header alone.
int ThreadsFor(const Bytes& bytes)
{
    TMemoryStream stream(bytes);
    std::unique_ptr<CodecStream> codecStream = OpenCodecStream(stream, "rb");
    const int threads = DecodeThreadsForStream(*codecStream);
    // A header read that moved the stream would make the decode that follows start in the wrong
    // place.
    EXPECT_EQ(stream.Position(), 0) << "the header's look must leave the stream where it was";
    return threads;
}

TEST(Jp2DecodeThreads, ALargeSingleTileDecodesAsOpenJpegDoes)
{
    // Large enough for worker threads wherever two cores are present.
    const OracleImage image = Detailed(1600, 1000, 3, 8);
    // Both the raw code stream and its JP2 wrapper go through the same thread choice and decode.
    for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_J2K, OPJ_CODEC_JP2}) {
        const Bytes bytes = OracleEncode(image, format);
        // 1200 code-blocks of 64 × 64: one worker per 128, as many as there are cores.
        EXPECT_EQ(ThreadsFor(bytes), CoresPresent() >= 2 ? std::min(CoresPresent(), 9) : 0);
        TMemoryStream stream(bytes);
        TJP2Image got;
        // DecodeJP2Stream reports success as a bool; the pixels are then compared one by one.
        ASSERT_TRUE(DecodeJP2Stream(stream, got));
        ExpectOraclePixels(image, got);
    }
}

TEST(Jp2DecodeThreads, TiledFilesOfLargeTilesGetThreads)
{
    const int cores = CoresPresent();
    // This is 3 × 2 tiles of 512, with 192 code-blocks each, the same tiles the table grants two
    // workers to.
    EXPECT_EQ(ThreadsFor(OracleEncode(Detailed(1100, 700, 3, 8), OPJ_CODEC_J2K, 512)), cores >= 2 ? 2 : 0);
}

TEST(Jp2DecodeThreads, TinyAndFinelyTiledFilesGetNoThreadsAndUnreadableOnesNone)
{
    // 300 × 200 is below a quarter megapixel, so no workers are used.
    EXPECT_EQ(ThreadsFor(OracleEncode(Detailed(300, 200, 3, 8), OPJ_CODEC_JP2)), 0);
    // Tiles of 128 hold 2 × 2 × 3 = 12 code-blocks each, far under 128.
    EXPECT_EQ(ThreadsFor(OracleEncode(Detailed(1600, 1000, 3, 8), OPJ_CODEC_J2K, 128)), 0);
    // −1, unlike 0, marks a header that could not be read.
    EXPECT_EQ(ThreadsFor(TextBytes("not a code stream at all")), -1);
}

// ---- Tile by tile ------------------------------------------------------------------------------

struct TiledCase {
    const char* what;
    std::uint32_t width, height, comps, prec, tile;
    bool sgnd;
    OPJ_CODEC_FORMAT format;
};

class Jp2DecodeTiles : public testing::TestWithParam<TiledCase> {};

TEST_P(Jp2DecodeTiles, MatchesOpenJpegOnEveryTile)
{
    const TiledCase& c = GetParam();
    const OracleImage image = Detailed(c.width, c.height, c.comps, c.prec, c.sgnd);
    // The third argument is the tile size. The decode must match across partial edge tiles, signed
    // samples and precisions other than 8.
    const Bytes bytes = OracleEncode(image, c.format, c.tile);
    TMemoryStream stream(bytes);
    TJP2Image got;
    ASSERT_TRUE(DecodeJP2Stream(stream, got));
    ExpectOraclePixels(image, got);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Jp2DecodeTiles,
    testing::Values(TiledCase{"ColourCodeStream", 300, 200, 3, 8, 64, false, OPJ_CODEC_J2K},
                    TiledCase{"ColourJp2EdgeTilesPartial", 301, 199, 3, 8, 64, false, OPJ_CODEC_JP2},
                    TiledCase{"Grey16Bits", 200, 130, 1, 16, 48, false, OPJ_CODEC_JP2},
                    TiledCase{"Grey12Bits", 130, 200, 1, 12, 32, false, OPJ_CODEC_J2K},
                    TiledCase{"SignedGrey8Bits", 100, 100, 1, 8, 32, true, OPJ_CODEC_J2K},
                    TiledCase{"SignedColour10Bits", 120, 90, 3, 10, 40, true, OPJ_CODEC_J2K},
                    // Bytes that are scaled, and signed samples of two bytes.
                    TiledCase{"Colour5Bits", 90, 70, 3, 5, 32, false, OPJ_CODEC_J2K},
                    TiledCase{"SignedGrey16Bits", 70, 90, 1, 16, 32, true, OPJ_CODEC_J2K},
                    TiledCase{"ColourWithOpacity", 150, 100, 4, 8, 64, false, OPJ_CODEC_JP2},
                    TiledCase{"OneTileOnly", 64, 64, 3, 8, 64, false, OPJ_CODEC_JP2},
                    // Its code stream box runs on far beyond the header bytes the decode looks at.
                    TiledCase{"ColourJp2OfSomeSize", 700, 600, 3, 8, 128, false, OPJ_CODEC_JP2},
                    // Tiles of enough code-blocks for the library's worker threads on two cores.
                    TiledCase{"ColourTilesWithWorkerThreads", 1100, 700, 3, 8, 512, false, OPJ_CODEC_J2K}),
    [](const testing::TestParamInfo<TiledCase>& info) { return std::string(info.param.what); });

// Cut short or damaged, a tiled file shows what the library's whole decode shows of it, or, where
// that fails, leaves the graphic as it was.
TEST(Jp2DecodeTiles, ADamagedFileShowsWhatTheWholeDecodeShows)
{
    const OracleImage image = Detailed(256, 192, 3, 8);
    // Tiles of 64 over 256 × 192 make 4 × 3 tiles, so damage lands inside one tile while others
    // stay whole.
    const Bytes whole = OracleEncode(image, OPJ_CODEC_J2K, 64);
    std::vector<Bytes> damaged;
    // Keeps all but the last two bytes, three quarters of the stream, and one fifth of it.
    for (std::size_t keep : {whole.size() - 2, whole.size() * 3 / 4, whole.size() / 5})
        damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    for (std::size_t at : {whole.size() / 3, whole.size() / 2, whole.size() * 4 / 5}) {
        damaged.push_back(whole);
        // XORs 24 bytes with 0x5A from each point, stopping before the last two bytes of the
        // stream.
        for (std::size_t k = at; k < at + 24 && k + 2 < whole.size(); ++k) damaged.back()[k] ^= 0x5A;
    }
    int shown = 0, refused = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        // OpenJPEG's own decode of the same bytes decides which outcome is expected.
        std::optional<OracleImage> oracle = OracleDecode(damaged[i], OPJ_CODEC_J2K);
        TJP2Image got;
        got.SetPixelFormat(pf24bit);
        got.SetSize(3, 2);
        // Puts a marker in the 3 × 2 graphic's second row so that a refusal can be shown to leave
        // the pixels untouched.
        got.ScanLine(1)[4] = 77;
        TMemoryStream stream(damaged[i]);
        bool ok = false;
        try {
            ok = DecodeJP2Stream(stream, got);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        // Success must match the oracle exactly. A decode that succeeds where OpenJPEG fails, or
        // the reverse, stops the loop.
        ASSERT_EQ(ok, oracle.has_value());
        if (oracle) {
            ++shown;
            ExpectOraclePixels(*oracle, got);
        } else {
            ++refused;
            EXPECT_EQ(got.Width(), 3);
            EXPECT_EQ(got.Height(), 2);
            EXPECT_EQ(got.ScanLine(1)[4], 77);
        }
    }
    // Both ways out are taken.
    EXPECT_GT(shown, 0);
    // Without a refusal among the cases, the check that a failed decode leaves the graphic
    // unchanged would never run.
    EXPECT_GT(refused, 0);
}

}  // namespace
