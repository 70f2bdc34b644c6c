// TJP2Image encoding: the option text handed to the codec, formats chosen by name and by file
// extension, pixel-format conversions, and round trips checked by OpenJPEG and our decoder.

#include <gtest/gtest.h>

#include <filesystem>

#include "jp2/codec.h"
#include "jp2/jp2img.h"
#include "jp2_fixtures.h"

using namespace jp2test;

namespace {

// A bitmap of the format and size whose bytes follow a pattern with no two neighbours alike.
std::unique_ptr<TJP2Image> Patterned(TPixelFormat format, int width, int height)
{
    // Each row holds width times BitsPerPixel/8 bytes, so pf24bit fills 3 bytes per pixel and
    // pf8bit 1; a format under 8 bits per pixel would give 0 and leave its rows as they are.
    auto image = std::make_unique<TJP2Image>();
    image->SetPixelFormat(format);
    image->SetSize(width, height);
    const int bytes = image->BitsPerPixel() / 8;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->ScanLine(y);
        // The (i % 3) * 80 term keeps neighbouring bytes apart; in row 0 the first bytes are 0,
        // 117 (37+80), 234 (74+160) and 111, each kept to its low 8 bits.
        for (int i = 0; i < width * bytes; ++i) row[i] = static_cast<std::uint8_t>((i * 37 + y * 11 + (i % 3) * 80) & 0xFF);
    }
    return image;
}

// ---- The option text ------------------------------------------------------------------------------

// A stand-in codec under the names "jp2" and "jpc" that records what it is handed.
struct Captured {
    // How many times the codec was entered; tests compare it before and after a call to prove a
    // name reached no codec.
    int calls = 0;
    std::string options;
    // The DecimalSeparator the codec saw while running, not the one the caller had set.
    char separator = 0;
    int components = 0;
    jp2::ColorFamily family = jp2::ColorFamily::Other;
    // When set, Capture reports failure by returning false, which EncodeJP2Stream passes on.
    bool fail = false;
    // When set, Capture calls jp2::CodecAbort before returning, so the tests can watch an
    // exception leave the codec.
    bool raise = false;
};
// Capture is a plain function the codec table calls, so what it records has to live in this
// global; SetUp resets it before each test.
Captured gCaptured;

bool Capture(jp2::CodecImage& image, jp2::CodecStream&, const std::string& options)
{
    ++gCaptured.calls;
    gCaptured.options = options;
    gCaptured.separator = DecimalSeparator;
    gCaptured.components = image.ComponentCount();
    gCaptured.family = image.Family();
    // Aborting comes after every field is recorded, so a raising call still leaves the options and
    // separator to check.
    if (gCaptured.raise) jp2::CodecAbort();
    return !gCaptured.fail;
}
// Only the middle slot is filled; the encode tests reach Capture through it, so that slot is the
// one encoding calls.
const jp2::FormatOps kCaptureOps{nullptr, Capture, nullptr};

class Jp2EncodeOptions : public testing::Test {
protected:
    void SetUp() override
    {
        // The codec table is cleared and only "jp2" and "jpc" are registered, so every encode in
        // this fixture lands in Capture and other names find nothing.
        gCaptured = Captured{};
        jp2::ClearCodecFormats();
        jp2::AddCodecFormat(1, "jp2", "jp2", "capture", &kCaptureOps);
        jp2::AddCodecFormat(2, "jpc", "jpc", "capture", &kCaptureOps);
        // The separator is saved because one test changes it, and TearDown must put it back for
        // later tests.
        FSaved = DecimalSeparator;
    }
    void TearDown() override
    {
        DecimalSeparator = FSaved;
        // The real codecs are registered again, since the round-trip tests further down need them.
        jp2::InitCodecFormats();
    }
    char FSaved = '.';
};

struct RateCase {
    const char* name;
    TPixelFormat format;
    int width, height;
    float rate;
    const char* options;
};

TEST_F(Jp2EncodeOptions, SaveToStreamHandsTheRateAsText)
{
    // A rate of 0, or one whose magnitude is at most 0.0001, takes an automatic value: 1 at 2500
    // pixels or fewer, a smaller value above that which differs between grey and colour. Other
    // rates pass through as text, even negative ones.
    const RateCase cases[] = {
        {"colour 100x100, automatic", pf24bit, 100, 100, 0.0f, "rate=0.453711122274399 "},
        {"grey 100x100, automatic", pf8bit, 100, 100, 0.0f, "rate=0.499444454908371 "},
        {"2500 pixels, automatic", pf24bit, 50, 50, 0.0f, "rate=1 "},
        {"2500 grey pixels, automatic", pf8bit, 2500, 1, 0.0f, "rate=1 "},
        {"2501 pixels, automatic", pf24bit, 2501, 1, 0.0f, "rate=0.481496304273605 "},
        {"magnitude 0.0001 is automatic", pf24bit, 100, 100, 0.0001f, "rate=0.453711122274399 "},
        {"negative magnitude 0.0001 is automatic", pf24bit, 100, 100, -0.0001f, "rate=0.453711122274399 "},
        {"just above 0.0001", pf24bit, 100, 100, 0.00011f, "rate=0.000110000000859145 "},
        {"0.25", pf24bit, 100, 100, 0.25f, "rate=0.25 "},
        {"0.1 widened from 32 bits", pf24bit, 100, 100, 0.1f, "rate=0.100000001490116 "},
        {"1", pf8bit, 100, 100, 1.0f, "rate=1 "},
        {"large", pf8bit, 10, 10, 123456792.0f, "rate=123456792 "},
        {"negative", pf8bit, 10, 10, -0.5f, "rate=-0.5 "},
    };
    for (const RateCase& c : cases) {
        auto image = Patterned(c.format, c.width, c.height);
        image->Rate = c.rate;
        TMemoryStream stream;
        // The rate reaches the codec only as text; each case expects "rate=" with up to 15
        // significant digits and a trailing space.
        image->SaveToStream(stream);
        EXPECT_EQ(gCaptured.options, c.options) << c.name;
        // A pf8bit bitmap goes to the codec as one component and a pf24bit bitmap as three.
        EXPECT_EQ(gCaptured.components, c.format == pf8bit ? 1 : 3) << c.name;
    }
}

TEST_F(Jp2EncodeOptions, NewImagesUseTheAutomaticRate)
{
    TJP2Image image;
    // A new image starts at 0, so it takes the automatic rate from the cases above.
    EXPECT_EQ(image.Rate, 0.0f);
}

TEST_F(Jp2EncodeOptions, OptionsFollowTheRate)
{
    auto image = Patterned(pf24bit, 10, 10);
    TMemoryStream stream;
    EXPECT_TRUE(EncodeJP2Stream(stream, *image, "jpc", 0.5f, "mode=real numrlvls=3"));
    // Extra options follow the rate text after its space; with none, the text ends in that space.
    EXPECT_EQ(gCaptured.options, "rate=0.5 mode=real numrlvls=3");
}

TEST_F(Jp2EncodeOptions, TheDecimalSeparatorIsAPointWhileTheCodecRuns)
{
    // A comma separator would put "0,25" in the option text; the codec must still see a point, and
    // the caller's comma must come back afterwards.
    DecimalSeparator = ',';
    auto image = Patterned(pf24bit, 100, 100);
    image->Rate = 0.25f;
    TMemoryStream stream;
    image->SaveToStream(stream);
    EXPECT_EQ(gCaptured.options, "rate=0.25 ");
    EXPECT_EQ(gCaptured.separator, '.');
    EXPECT_EQ(DecimalSeparator, ',');

    // Also when the codec raises: the exception passes, the separator comes back.
    gCaptured.raise = true;
    try {
        // The same image and stream are reused; the second save differs only in the codec raising.
        image->SaveToStream(stream);
        ADD_FAILURE() << "the codec's exception was swallowed";
    } catch (const Exception& e) {
        // The message comes from jp2::CodecAbort, which passes through SaveToStream unchanged.
        EXPECT_EQ(e.Message(), "Abort.");
    }
    EXPECT_EQ(DecimalSeparator, ',');
}

TEST_F(Jp2EncodeOptions, TheResultIsTheCodecs)
{
    auto image = Patterned(pf8bit, 4, 4);
    TMemoryStream stream;
    // An empty name still reaches a registered codec here.
    EXPECT_TRUE(EncodeJP2Stream(stream, *image, "", 0.0f, ""));
    EXPECT_EQ(gCaptured.calls, 1);
    gCaptured.fail = true;
    EXPECT_FALSE(EncodeJP2Stream(stream, *image, "jp2", 0.0f, ""));
    // SaveToStream ignores a failing codec result, though EncodeJP2Stream reports it.
    EXPECT_NO_THROW(image->SaveToStream(stream));
    // Names without a codec reach no codec.
    for (const char* name : {"JP2", "pnm", "pgm", "bmp"}) {
        const int before = gCaptured.calls;
        EXPECT_FALSE(EncodeJP2Stream(stream, *image, name, 0.0f, "")) << name;
        EXPECT_EQ(gCaptured.calls, before) << name;
    }
}

TEST_F(Jp2EncodeOptions, EightBitBitmapsAreGreyAndOthersBecomeColour)
{
    // pf1bit and pf32bit bitmaps are converted to pf24bit before encoding, and the bitmap keeps
    // the new format after the save.
    const std::pair<TPixelFormat, int> cases[] = {{pf8bit, 1}, {pf1bit, 3}, {pf24bit, 3}, {pf32bit, 3}};
    for (auto [format, components] : cases) {
        auto image = std::make_unique<TJP2Image>();
        image->SetPixelFormat(format);
        image->SetSize(3, 3);
        TMemoryStream stream;
        image->SaveToStream(stream);
        EXPECT_EQ(gCaptured.components, components);
        EXPECT_EQ(gCaptured.family, components == 1 ? jp2::ColorFamily::Gray : jp2::ColorFamily::Rgb);
        EXPECT_EQ(image->PixelFormat(), components == 1 ? pf8bit : pf24bit) << "stays converted";
    }
}

// ---- Real codecs ---------------------------------------------------------------------------------

struct RoundTrip {
    const char* format;
    TPixelFormat pixels;
    int width, height;
};

class Jp2EncodeRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(Jp2EncodeRoundTrip, IsLossless)
{
    const RoundTrip& c = GetParam();
    auto image = Patterned(c.pixels, c.width, c.height);
    // A rate of 1 is what makes the round trip lossless, so the decoded pixels must equal the
    // originals.
    image->Rate = 1.0f;
    TMemoryStream stream;
    ASSERT_TRUE(EncodeJP2Stream(stream, *image, c.format, image->Rate, ""));
    // The encoded bytes are kept so the OpenJPEG check can read them after our decoder has used
    // the stream.
    const Bytes written = stream.Bytes();

    TJP2Image back;
    // Decoding starts at the beginning, since the encoder leaves the position at the end.
    stream.SetPosition(0);
    ASSERT_TRUE(DecodeJP2Stream(stream, back));
    EXPECT_EQ(back.PixelFormat(), c.pixels);
    EXPECT_EQ(Pixels(back), Pixels(*image));

    // OpenJPEG reads the same samples: red, green, blue (or grey), 8 bits, unsigned.
    if (std::string(c.format) == "pnm") return;
    auto oracle = OracleDecode(written, std::string(c.format) == "jp2" ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    ASSERT_TRUE(oracle);
    const std::size_t n = c.pixels == pf8bit ? 1 : 3;
    ASSERT_EQ(oracle->comps.size(), n);
    if (std::string(c.format) == "jp2") {
        // The colour space is checked only for "jp2" output; for "jpc" the test asks only about
        // components.
        EXPECT_EQ(oracle->colorSpace, n == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const OracleComponent& comp = oracle->comps[k];
        EXPECT_EQ(comp.prec, 8u);
        EXPECT_FALSE(comp.sgnd);
        ASSERT_EQ(comp.w, std::uint32_t(c.width));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Scan lines store a pixel as blue, green, red, so component k is byte 2 - k: red
                // (k 0) is byte 2 and blue (k 2) is byte 0; grey has one byte.
                const std::size_t byte = n == 1 ? 0 : 2 - k;  // red is the third byte of a pixel
                ASSERT_EQ(comp.data[std::size_t(y) * c.width + x], image->ScanLine(y)[x * n + byte]);
            }
    }
}

// The sizes include a single pixel and one-pixel-wide or two-pixel-high strips, beside ordinary
// rectangles.
INSTANTIATE_TEST_SUITE_P(Formats, Jp2EncodeRoundTrip,
                         testing::Values(RoundTrip{"jp2", pf24bit, 37, 23}, RoundTrip{"jp2", pf8bit, 37, 23},
                                         RoundTrip{"jpc", pf24bit, 50, 50}, RoundTrip{"jpc", pf8bit, 1, 1},
                                         RoundTrip{"pnm", pf24bit, 37, 23}, RoundTrip{"pnm", pf8bit, 3, 100},
                                         RoundTrip{"jp2", pf24bit, 1, 300}, RoundTrip{"jpc", pf24bit, 300, 2}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             // Builds test names such as "jp2Colour37x23" or "jpcGrey1x1".
                             return std::string(info.param.format) + (info.param.pixels == pf8bit ? "Grey" : "Colour") +
                                    std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(Jp2Encode, TheRateBoundsTheSize)
{
    // Noise does not compress: only the rate can make the file small.
    auto image = std::make_unique<TJP2Image>();
    image->SetPixelFormat(pf24bit);
    image->SetSize(200, 200);
    std::uint32_t seed = 12345;
    for (int y = 0; y < 200; ++y)
        for (int i = 0; i < 600; ++i) {
            // A linear congruential step; the top 8 bits of each seed become one byte, which gives
            // data close to random.
            seed = seed * 1103515245u + 12345u;
            image->ScanLine(y)[i] = static_cast<std::uint8_t>(seed >> 24);
        }
    // 200 x 200 pixels x 3 bytes = 120000 raw bytes.
    const double raw = 200.0 * 200.0 * 3.0;
    std::vector<std::size_t> sizes;
    for (float rate : {1.0f, 0.5f, 0.1f}) {
        TMemoryStream stream;
        ASSERT_TRUE(EncodeJP2Stream(stream, *image, "jpc", rate, ""));
        sizes.push_back(stream.Bytes().size());
        if (rate < 1.0f) {
            // Each lossy size may exceed its share of the raw size by 5% plus 200 bytes: at 0.5
            // the bound is 63200 bytes, at 0.1 it is 12800.
            EXPECT_LE(sizes.back(), raw * rate * 1.05 + 200) << rate;
        }
    }
    // At rate 1 the noise stays above 108000 bytes, so the smaller lossy sizes come from the rate.
    EXPECT_GT(sizes[0], raw * 0.9) << "lossless noise stays about its raw size";
    EXPECT_LT(sizes[2], sizes[1]);
}

TEST(Jp2Encode, WritesAtTheStreamPositionAndLeavesTheStreamOpen)
{
    auto image = Patterned(pf8bit, 8, 8);
    TMemoryStream stream;
    // Three bytes written first show that the encoder appends at the current position instead of
    // rewinding.
    stream.Write("abc", 3);
    image->SaveToStream(stream);
    const Bytes bytes = stream.Bytes();
    ASSERT_GT(bytes.size(), 15u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 3), TextBytes("abc"));
    // SaveToStream with no format chosen writes these 12 JP2 signature bytes straight after the
    // prefix.
    EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 15),
              (Bytes{0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}));
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(bytes.size()));
    // A further write still succeeds, so the encoder did not close or replace the stream.
    EXPECT_EQ(stream.Write("z", 1), 1);
}

TEST(Jp2Encode, FailuresAreSilent)
{
    TMemoryStream stream;
    TJP2Image empty;
    // An image with no pixels cannot be encoded; the stream function returns false and
    // SaveToStream stays quiet.
    EXPECT_FALSE(EncodeJP2Stream(stream, empty, "jp2", 0.0f, ""));
    EXPECT_NO_THROW(empty.SaveToStream(stream));
    auto image = Patterned(pf24bit, 8, 8);
    image->Rate = -0.5f;  // no size can be a negative fraction of the raw size
    // With the real codec a negative rate fails, whereas Capture above received "rate=-0.5" as
    // plain text.
    EXPECT_FALSE(EncodeJP2Stream(stream, *image, "jp2", image->Rate, ""));
    EXPECT_NO_THROW(image->SaveToStream(stream));
}

TEST(Jp2Encode, AnEightBitBitmapIsWrittenAsItsPaletteIndices)
{
    auto image = std::make_unique<TJP2Image>();
    image->SetPixelFormat(pf8bit);
    image->SetSize(3, 1);
    TLogPalette colours;
    // The palette is set but not used: the JPEG 2000 data carries the indices as grey samples, so
    // the colours must not show up.
    colours.palPalEntry = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}};
    image->SetPalette(CreatePalette(colours));
    image->ScanLine(0)[0] = 2;
    image->ScanLine(0)[1] = 0;
    image->ScanLine(0)[2] = 1;
    TMemoryStream stream;
    image->SaveToStream(stream);
    auto oracle = OracleDecode(stream.Bytes(), OPJ_CODEC_JP2);
    ASSERT_TRUE(oracle);
    ASSERT_EQ(oracle->comps.size(), 1u);
    EXPECT_EQ(oracle->colorSpace, OPJ_CLRSPC_GRAY);
    // The indices 2, 0, 1 come back exactly as stored, one grey sample per pixel.
    EXPECT_EQ(oracle->comps[0].data, (std::vector<std::int32_t>{2, 0, 1}));
}

TEST(Jp2Encode, OneAndThirtyTwoBitBitmapsAreWrittenAsRgb)
{
    for (TPixelFormat format : {pf1bit, pf32bit}) {
        auto image = std::make_unique<TJP2Image>();
        image->SetPixelFormat(format);
        image->SetSize(2, 1);
        // White and black are set through the canvas so each source format stores them its own
        // way; after conversion each of the three components reads 255 then 0.
        image->Canvas().SetPixel(0, 0, clWhite);
        image->Canvas().SetPixel(1, 0, clBlack);
        TMemoryStream stream;
        image->SaveToStream(stream);
        EXPECT_EQ(image->PixelFormat(), pf24bit);
        auto oracle = OracleDecode(stream.Bytes(), OPJ_CODEC_JP2);
        ASSERT_TRUE(oracle);
        ASSERT_EQ(oracle->comps.size(), 3u);
        for (const OracleComponent& c : oracle->comps) EXPECT_EQ(c.data, (std::vector<std::int32_t>{255, 0}));
    }
}

// ---- Files ----------------------------------------------------------------------------------------

TEST(Jp2EncodeFile, TheExtensionNamesTheFormat)
{
    const Bytes jp2Signature{0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    struct Case {
        const char* name;
        Bytes head;  // empty: the file is created and stays empty
    };
    // Only the lowercase extensions "jpc", "pnm" and "jp2" choose a format, and a file name
    // without an extension gets jp2; the dot in the directory name "some.dir" does not count. Any
    // other extension, "JP2" included, leaves an empty file.
    const Case cases[] = {
        {"picture.jpc", {0xFF, 0x4F, 0xFF, 0x51}},
        {"picture.pnm", TextBytes("P6\n5 4\n255\n")},
        {"picture", jp2Signature},
        {"picture.jp2", jp2Signature},
        {"some.dir/picture", jp2Signature},
        {"picture.JP2", {}},
        {"picture.pgm", {}},
        {"picture.ppm", {}},
        {"picture.ras", {}},
        {"picture.mif", {}},
        {"picture.bmp", {}},
    };
    TempDir dir;
    std::filesystem::create_directory(dir.File("some.dir"));
    for (const Case& c : cases) {
        auto image = Patterned(pf24bit, 5, 4);
        const std::string path = dir.File(c.name);
        // Writing old content first shows that every save recreates the file, even when nothing is
        // then written to it.
        WriteFileBytes(path, TextBytes("old content"));
        ASSERT_NO_THROW(image->SaveToFile(path)) << c.name;
        const Bytes bytes = ReadFileBytes(path);
        if (c.head.empty()) {
            EXPECT_TRUE(bytes.empty()) << c.name;
            continue;
        }
        ASSERT_GE(bytes.size(), c.head.size()) << c.name;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head) << c.name;
        // And the file reads back as the picture.
        TPicture picture;
        TJP2Image back;
        TFileStream file(path, fmOpenRead);
        // Each file that was written, PNM included, must decode back to the saved pixels.
        ASSERT_TRUE(DecodeJP2Stream(file, back)) << c.name;
        EXPECT_EQ(Pixels(back), Pixels(*image)) << c.name;
    }
}

TEST(Jp2EncodeFile, AFileThatCannotBeCreatedRaises)
{
    TempDir dir;
    auto image = Patterned(pf8bit, 2, 2);
    // A directory that does not exist makes both calls raise EFCreateError, while encoding
    // failures in a stream return false or stay silent.
    EXPECT_THROW(image->SaveToFile(dir.File("missing/picture.jp2")), EFCreateError);
    EXPECT_THROW(EncodeJP2File(dir.File("missing/picture.jp2"), *image, "", 0.0f), EFCreateError);
}

}  // namespace
