// TJP2Image decoding: from fixtures written by OpenJPEG, from images a stand-in codec hands
// over, and from the corpus with OpenJPEG's own decode as the oracle.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>

#include "jp2/codec.h"
#include "jp2/jp2img.h"
#include "jp2_fixtures.h"

using namespace jp2test;

namespace {

// Load decodes through LoadFromStream. The memory stream is destroyed on return and only the
// decoded graphic is kept.
std::unique_ptr<TJP2Image> Load(const Bytes& bytes)
{
    auto image = std::make_unique<TJP2Image>();
    TMemoryStream stream(bytes);
    image->LoadFromStream(stream);
    return image;
}

// Grey builds a one-component image whose component matches the image size. The samples are given
// row by row, w × h of them.
OracleImage Grey(std::uint32_t w, std::uint32_t h, std::uint32_t prec, std::vector<std::int32_t> samples,
                 bool sgnd = false)
{
    OracleComponent c;
    c.w = w;
    c.h = h;
    c.prec = prec;
    c.sgnd = sgnd;
    c.data = std::move(samples);
    return OracleImage{w, h, OPJ_CLRSPC_GRAY, {c}};
}

// The samples are i × 5 for 48 positions, 0 to 235, so at 8 bits every byte equals its sample. The
// palette must be 256 grey levels, each flagged PC_NOCOLLAPSE, and the colour table must match it.
TEST(Jp2Decode, GreyCodeStreamGivesAnEightBitBitmapWithAGreyPalette)
{
    std::vector<std::int32_t> samples(16 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(i * 5);
    auto image = Load(OracleEncode(Grey(16, 3, 8, samples), OPJ_CODEC_J2K));
    ASSERT_EQ(image->PixelFormat(), pf8bit);
    ASSERT_EQ(image->Width(), 16);
    ASSERT_EQ(image->Height(), 3);
    EXPECT_EQ(Pixels(*image), Bytes(samples.begin(), samples.end()));
    std::vector<TPaletteEntry> entries(256);
    ASSERT_EQ(GetPaletteEntries(image->GetPalette(), 0, 256, entries.data()), 256);
    for (int i = 0; i < 256; ++i) {
        auto level = static_cast<std::uint8_t>(i);
        EXPECT_EQ(entries[static_cast<std::size_t>(i)], (TPaletteEntry{level, level, level, PC_NOCOLLAPSE})) << i;
    }
    const std::vector<TRGBQuad> table = image->ColorTable();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[200], (TRGBQuad{200, 200, 200, 0}));
}

// With no colour space, a four-component code stream is shown as 24-bit. Components 0, 1 and 2
// become red, green and blue, and component 3 is dropped. At pixel (1,1) that gives red 5, green
// 65, blue 125, stored in the order blue, green, red.
TEST(Jp2Decode, ColourCodeStreamShowsItsFirstThreeComponentsAsRedGreenBlue)
{
    OracleImage rgba{4, 2, OPJ_CLRSPC_UNSPECIFIED, {}};
    for (int c = 0; c < 4; ++c)
        rgba.comps.push_back(MakeComponent(4, 2, 8, [c](auto x, auto y) { return std::int32_t(c * 60 + x * 4 + y); }));
    auto image = Load(OracleEncode(rgba, OPJ_CODEC_J2K));
    ASSERT_EQ(image->PixelFormat(), pf24bit);
    ASSERT_EQ(image->Width(), 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t* p = image->ScanLine(y) + 3 * x;
            EXPECT_EQ(p[0], 120 + x * 4 + y);  // blue: component 2
            EXPECT_EQ(p[1], 60 + x * 4 + y);   // green
            EXPECT_EQ(p[2], 0 + x * 4 + y);    // red
        }
}

// Each case encodes one sample at a given precision and signedness and gives the byte expected for
// it.
struct Scaling {
    std::uint32_t prec;
    bool sgnd;
    std::int32_t sample;
    std::uint8_t byte;
};

class Jp2DecodeScaling : public testing::TestWithParam<Scaling> {};

// The sample is the first of a two-sample row, so only ScanLine(0)[0] is checked.
TEST_P(Jp2DecodeScaling, MapsThePrecisionOntoBytes)
{
    const Scaling& s = GetParam();
    auto image = Load(OracleEncode(Grey(2, 1, s.prec, {s.sample, 0}, s.sgnd), OPJ_CODEC_J2K));
    ASSERT_EQ(image->Width(), 2);
    EXPECT_EQ(image->ScanLine(0)[0], s.byte);
    EXPECT_EQ(s.byte, ExpectedByte(s.sample, s.prec));  // the oracle's rule agrees
}

// Every row fits sample × 255 / (2^prec − 1), rounded to nearest, keeping the low byte. At 12
// bits, 2048 gives 127.53, so 128, and 2047 gives 127.47, so 127. At 4 bits, 8 gives exactly 136.
// Signed −8 at 12 bits gives −0.498, so 0. Signed −1 at 8 bits gives −1, whose low byte is 255.
INSTANTIATE_TEST_SUITE_P(Samples, Jp2DecodeScaling,
                         testing::Values(Scaling{12, false, 4095, 255}, Scaling{12, false, 2048, 128},
                                         Scaling{12, false, 2047, 127}, Scaling{12, false, 8, 0},
                                         Scaling{12, false, 9, 1}, Scaling{1, false, 1, 255}, Scaling{1, false, 0, 0},
                                         Scaling{4, false, 8, 136}, Scaling{16, false, 65535, 255},
                                         Scaling{16, false, 32768, 128}, Scaling{8, false, 200, 200},
                                         // The sign is not consulted.
                                         Scaling{8, true, -1, 255}, Scaling{8, true, -128, 128},
                                         Scaling{12, true, -2048, 128}, Scaling{12, true, -8, 0}));

// Every pixel of an image whose components have sampling steps: the sample at
// (x / hstep, y / vstep), cut at the image's right and bottom edges. Red is either full size
// or subsampled like the others.
TEST(Jp2Decode, EnlargesSubsampledComponentsByTheirSteps)
{
    // Green and blue always use step 2. Red uses either step 1 or step 2, so both a full-size and
    // a subsampled first component are covered.
    for (std::uint32_t redStep : {1u, 2u})
        for (auto [w, h] : {std::pair{5u, 3u}, std::pair{6u, 4u}, std::pair{1u, 1u}, std::pair{7u, 2u}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " red step " + std::to_string(redStep));
            OracleImage img{w, h, OPJ_CLRSPC_SRGB, {}};
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t step = c == 0 ? redStep : 2;
                // A component is ceil(w / step) × ceil(h / step) in size. For w = 5 and step 2
                // that is 3 columns, and the last column covers only x = 4.
                img.comps.push_back(MakeComponent((w + step - 1) / step, (h + step - 1) / step, 8,
                                                  [c](auto x, auto y) { return std::int32_t(100 * c + 10 * y + x); },
                                                  step, step));
            }
            // Each image is checked both as a bare code stream and inside a JP2 file.
            for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_J2K, OPJ_CODEC_JP2}) {
                auto image = Load(OracleEncode(img, format));
                ASSERT_EQ(image->Width(), int(w));
                ASSERT_EQ(image->Height(), int(h));
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x) {
                        const std::uint8_t* p = image->ScanLine(int(y)) + 3 * x;
                        // Bytes are stored blue, green, red, so p[2] is red. With red step 2,
                        // pixel (3,1) reads red sample column 1, row 0, which is 1.
                        EXPECT_EQ(p[2], 10 * (y / redStep) + x / redStep) << x << "," << y;
                        EXPECT_EQ(p[1], 100 + 10 * (y / 2) + x / 2) << x << "," << y;
                        EXPECT_EQ(p[0], 200 + 10 * (y / 2) + x / 2) << x << "," << y;
                    }
            }
        }
}

// With step 3, the 5 × 3 image has a 2 × 1 grey component. Columns 0–2 show sample 1 and columns
// 3–4 show sample 2. The single component row is repeated for all three image rows.
TEST(Jp2Decode, EnlargesASubsampledGreyComponent)
{
    OracleImage img{5, 3, OPJ_CLRSPC_GRAY,
                    {MakeComponent(2, 1, 8, [](auto x, auto) { return std::int32_t(x + 1); }, 3, 3)}};
    auto image = Load(OracleEncode(img, OPJ_CODEC_JP2));
    ASSERT_EQ(image->PixelFormat(), pf8bit);
    EXPECT_EQ(Pixels(*image), (Bytes{1, 1, 1, 2, 2, 1, 1, 1, 2, 2, 1, 1, 1, 2, 2}));
}

// The second component is flagged as opacity. The result stays 8-bit and shows only the grey
// samples x·50 + 1, which are 1, 51 and 101.
TEST(Jp2Decode, GreyWithOpacityShowsTheGreyComponentAlone)
{
    OracleImage img{3, 1, OPJ_CLRSPC_GRAY, {}};
    img.comps.push_back(MakeComponent(3, 1, 8, [](auto x, auto) { return std::int32_t(x * 50 + 1); }));
    img.comps.push_back(MakeComponent(3, 1, 8, [](auto, auto) { return 7; }));
    img.comps[1].alpha = 1;
    auto image = Load(OracleEncode(img, OPJ_CODEC_JP2));
    ASSERT_EQ(image->PixelFormat(), pf8bit);
    EXPECT_EQ(Pixels(*image), (Bytes{1, 51, 101}));
}

// ---- YCbCr -----------------------------------------------------------------------------------------

TEST(Jp2YCbCr, TablesHoldTheRoundedCoefficients)
{
    // The tables are filled by BuildYCbCrTables, so it runs before they are read. Calling it again
    // in later tests is harmless for these checks.
    BuildYCbCrTables();
    struct Entry {
        const std::array<std::int32_t, 256>* table;
        int index, value;
    };
    // Each table is indexed by the chroma byte and is 0 at 128. The two ends have opposite signs,
    // and the magnitude at 0 is one or two larger than at 255: CrToR gives 178 at 255 and −179 at
    // 0.
    const Entry entries[] = {
        {&CbToG, 255, -44}, {&CrToG, 255, -91}, {&CrToR, 255, 178}, {&CbToB, 255, 225}, {&CrToR, 0, -179},
        {&CbToB, 0, -227},  {&CbToG, 0, 44},    {&CrToG, 0, 91},    {&CrToR, 128, 0},   {&CbToG, 128, 0},
    };
    for (const Entry& e : entries) EXPECT_EQ((*e.table)[static_cast<std::size_t>(e.index)], e.value) << e.index;
}

// Each case adds one Y, Cb, Cr triplet, and the whole row is converted in place to blue, green,
// red. For Y = Cb = Cr = 255, green is 255 − 44 − 91 = 120, while blue and red go past 255 and are
// clamped. For all zeros, green is 0 + 44 + 91 = 135, and blue and red are clamped to 0.
TEST(Jp2YCbCr, ConvertsRowsInPlace)
{
    BuildYCbCrTables();
    struct Case {
        std::uint8_t y, cb, cr, b, g, r;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128}, {255, 255, 255, 255, 120, 255}, {0, 0, 0, 0, 135, 0},
        {100, 128, 200, 100, 49, 201},  {50, 200, 128, 178, 25, 50},
    };
    std::vector<std::uint8_t> row;
    for (const Case& c : cases) row.insert(row.end(), {c.y, c.cb, c.cr});
    YCbCrToBGRRow(row.data(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ((std::array<int, 3>{row[3 * i], row[3 * i + 1], row[3 * i + 2]}), (std::array<int, 3>{c.b, c.g, c.r}))
            << "pixel " << i;
    }
    // A count of 0 or below must leave the bytes untouched.
    std::vector<std::uint8_t> untouched{1, 2, 3};
    YCbCrToBGRRow(untouched.data(), 0);
    YCbCrToBGRRow(untouched.data(), -1);
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
}

// An sYCC JP2 file goes through the same conversion. The pixel (100, 128, 200) becomes blue 100,
// green 49, red 201. The all-255 pixel becomes 255, 120, 255, as in the row test.
TEST(Jp2YCbCr, SyccFilesAreConvertedAfterTheirThirdComponent)
{
    OracleImage img{2, 1, OPJ_CLRSPC_SYCC, {}};
    img.comps.push_back(MakeComponent(2, 1, 8, [](auto x, auto) { return x ? 255 : 100; }));
    img.comps.push_back(MakeComponent(2, 1, 8, [](auto x, auto) { return x ? 255 : 128; }));
    img.comps.push_back(MakeComponent(2, 1, 8, [](auto x, auto) { return x ? 255 : 200; }));
    auto image = Load(OracleEncode(img, OPJ_CODEC_JP2));
    ASSERT_EQ(image->PixelFormat(), pf24bit);
    EXPECT_EQ(Pixels(*image), (Bytes{100, 49, 201, 255, 120, 255}));
}

// ---- What the codec hands over ---------------------------------------------------------------------

// A stand-in codec that recognises the bytes "FIX" and hands over a prepared image.
std::unique_ptr<jp2::CodecImage> gPrepared;

// HandOver ignores both the stream and the option text.
std::unique_ptr<jp2::CodecImage> HandOver(jp2::CodecStream&, const std::string&) { return std::move(gPrepared); }
// IsFixture only peeks at the three bytes, which leaves the stream position for the decoder.
bool IsFixture(jp2::CodecStream& stream)
{
    char head[3] = {};
    return stream.Peek(head, 3) == 3 && std::string(head, 3) == "FIX";
}
// These operations set a decoder and a detect function, with a null middle slot.
const jp2::FormatOps kFixtureOps{HandOver, nullptr, IsFixture};

// During these tests the table holds only this one row. Any stream that starts with the three
// marker bytes is decoded into whatever gPrepared holds. TearDown drops an image that was never
// handed over and rebuilds the standard table.
class Jp2DecodeHandedOver : public testing::Test {
protected:
    void SetUp() override
    {
        jp2::ClearCodecFormats();
        jp2::AddCodecFormat(9, "fix", "fix", "fixture", &kFixtureOps);
    }
    void TearDown() override
    {
        gPrepared.reset();
        jp2::InitCodecFormats();
    }
    // The returned reference stays valid only until a decode moves the image out of gPrepared.
    static jp2::CodecImage& Prepare(jp2::ColorFamily family)
    {
        gPrepared = std::make_unique<jp2::CodecImage>();
        gPrepared->SetFamily(family);
        return *gPrepared;
    }
    // The component is one row high and as wide as the sample list. An ASSERT failure here returns
    // only from Add, not from the calling test. Samples are copied into the buffer that
    // AddComponent allocated.
    static void Add(jp2::CodecImage& image, jp2::ComponentType type, int prec, std::vector<std::int32_t> samples)
    {
        jp2::ComponentParams p;
        p.width = static_cast<std::uint32_t>(samples.size());
        p.height = 1;
        p.prec = prec;
        ASSERT_TRUE(image.AddComponent(p));
        const int index = image.ComponentCount() - 1;
        image.SetComponentType(index, type);
        std::copy(samples.begin(), samples.end(), image.Component(index).samples.get());
    }
    // A 2 × 1 colour bitmap holding something, to see whether a load changes it.
    static std::unique_ptr<TJP2Image> Holding()
    {
        // All six bytes are set to 0x5A, so any change a failed load made would show.
        auto image = std::make_unique<TJP2Image>();
        image->SetPixelFormat(pf24bit);
        image->SetSize(2, 1);
        std::fill_n(image->ScanLine(0), 6, std::uint8_t{0x5A});
        return image;
    }
    static void LoadFixture(TJP2Image& image)
    {
        TMemoryStream stream(TextBytes("FIX"));
        image.LoadFromStream(stream);
    }
};

// A precision of 40 is scaled as 31 bits. 0x7FFFFFFF gives 255, and 2^30 × 255 / (2^31 − 1) ≈
// 127.5 rounds to 128.
TEST_F(Jp2DecodeHandedOver, PrecisionsOf32BitsOrMoreCountAs31AndNoneAs1)
{
    jp2::CodecImage& img = Prepare(jp2::ColorFamily::Gray);
    Add(img, jp2::ComponentType::Gray, 40, {0x7FFFFFFF, 0x40000000, 0});
    auto image = std::make_unique<TJP2Image>();
    LoadFixture(*image);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 128, 0}));

    // A precision of 0 is scaled as 1 bit, so 1 gives 255. The second load reuses the same
    // graphic.
    jp2::CodecImage& none = Prepare(jp2::ColorFamily::Gray);
    Add(none, jp2::ComponentType::Gray, 0, {1, 0});
    LoadFixture(*image);
    EXPECT_EQ(Pixels(*image), (Bytes{255, 0}));
}

// In every case DecodeJP2Stream returns false, and the 24-bit bitmap keeps its format and its six
// 0x5A bytes. The cases are: an unknown family, a colour family missing one of its needed
// components, and no image handed over at all.
TEST_F(Jp2DecodeHandedOver, OtherFamiliesAndMissingComponentsLeaveTheGraphicAsItWas)
{
    // The lambdas capture nothing, so each one converts to a plain function pointer.
    const std::pair<const char*, void (*)()> cases[] = {
        {"other family", [] { Add(Prepare(jp2::ColorFamily::Other), jp2::ComponentType::Red, 8, {1, 2}); }},
        {"rgb without blue",
         [] {
             jp2::CodecImage& img = Prepare(jp2::ColorFamily::Rgb);
             Add(img, jp2::ComponentType::Red, 8, {1, 2});
             Add(img, jp2::ComponentType::Green, 8, {1, 2});
             Add(img, jp2::ComponentType::Opacity, 8, {1, 2});
         }},
        {"grey without a grey component", [] { Add(Prepare(jp2::ColorFamily::Gray), jp2::ComponentType::Y, 8, {1, 2}); }},
        {"ycbcr without cr",
         [] {
             jp2::CodecImage& img = Prepare(jp2::ColorFamily::YCbCr);
             Add(img, jp2::ComponentType::Y, 8, {1, 2});
             Add(img, jp2::ComponentType::Cb, 8, {1, 2});
         }},
        {"nothing decoded", [] { gPrepared.reset(); }},
    };
    for (const auto& [why, prepare] : cases) {
        prepare();
        auto image = Holding();
        // The lambda is called at once, so the stream's lifetime ends with the decode.
        EXPECT_FALSE([&] {
            TMemoryStream stream(TextBytes("FIX"));
            return DecodeJP2Stream(stream, *image);
        }()) << why;
        EXPECT_EQ(image->PixelFormat(), pf24bit) << why;
        EXPECT_EQ(Pixels(*image), Bytes(6, 0x5A)) << why;
    }
}

// The image area is 2 × 1 but the component is 3 samples wide, and the decode reports failure.
TEST_F(Jp2DecodeHandedOver, AComponentLargerThanTheImageFailsTheDecode)
{
    jp2::CodecImage& img = Prepare(jp2::ColorFamily::Gray);
    img.SetArea(0, 0, 2, 1);
    Add(img, jp2::ComponentType::Gray, 8, {1, 2, 3});
    auto image = Holding();
    TMemoryStream stream(TextBytes("FIX"));
    EXPECT_FALSE(DecodeJP2Stream(stream, *image));
}

// Components are chosen by type, not by position. The opacity and unknown components, each holding
// 9s, never appear. Blue, green and red are gathered from positions 1, 4 and 3 into the pixels
// (1,3,5) and (2,4,6).
TEST_F(Jp2DecodeHandedOver, ComponentsOfOtherTypesAreNeitherReadNorShown)
{
    jp2::CodecImage& img = Prepare(jp2::ColorFamily::Rgb);
    Add(img, jp2::ComponentType::Opacity, 8, {9, 9});
    Add(img, jp2::ComponentType::Blue, 8, {1, 2});
    Add(img, jp2::ComponentType::Unknown, 8, {9, 9});
    Add(img, jp2::ComponentType::Red, 8, {5, 6});
    Add(img, jp2::ComponentType::Green, 8, {3, 4});
    auto image = std::make_unique<TJP2Image>();
    LoadFixture(*image);
    EXPECT_EQ(Pixels(*image), (Bytes{1, 3, 5, 2, 4, 6}));
}

// Components that cover only part of the image area leave the rest white, also over a graphic
// that held a picture of the same size before; in YCbCr the white of a covered row goes through
// the conversion like its samples.
TEST_F(Jp2DecodeHandedOver, WhatNoComponentCoversIsWhite)
{
    struct Case {
        const char* why;
        jp2::ColorFamily family;
        std::vector<jp2::ComponentType> types;
        Bytes expected;  // 3 × 2 pixels, the components cover the first two of the top row
    };
    using T = jp2::ComponentType;
    // The components are 2 × 1 inside a 3 × 2 area. In YCbCr the samples are all 0, so the two
    // covered pixels convert to 0, 135, 0. The white of the third top-row pixel is converted as Y
    // = Cb = Cr = 255, giving 255, 120, 255. The bottom row is left white without conversion.
    const std::vector<Case> cases = {
        {"rgb", jp2::ColorFamily::Rgb, {T::Red, T::Green, T::Blue},
         {1, 1, 1, 2, 2, 2, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"grey", jp2::ColorFamily::Gray, {T::Gray}, {1, 2, 255, 255, 255, 255}},
        {"ycbcr", jp2::ColorFamily::YCbCr, {T::Y, T::Cb, T::Cr},
         {0, 135, 0, 0, 135, 0, 255, 120, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        jp2::CodecImage& img = Prepare(c.family);
        img.SetArea(0, 0, 3, 2);
        const std::vector<std::int32_t> samples =
            c.family == jp2::ColorFamily::YCbCr ? std::vector<std::int32_t>{0, 0} : std::vector<std::int32_t>{1, 2};
        for (T type : c.types) Add(img, type, 8, samples);
        TJP2Image image;
        // Each bitmap is first made the same size as the decode result and filled with 0x5A. This
        // shows that the load overwrites uncovered pixels instead of keeping them.
        image.SetPixelFormat(c.types.size() == 1 ? pf8bit : pf24bit);
        image.SetSize(3, 2);
        for (int y = 0; y < 2; ++y) std::fill_n(image.ScanLine(y), 3 * c.types.size(), std::uint8_t{0x5A});
        LoadFixture(image);
        EXPECT_EQ(Pixels(image), c.expected) << c.why;
        if (c.family == jp2::ColorFamily::Gray) {
            // The bottom-right pixel is outside every component, and its colour must read back as
            // clWhite.
            EXPECT_EQ(image.PixelColor(2, 1), clWhite) << c.why;
        }
    }
}

// The step after the codec on its own gives what the whole decode gives, from one decode.
TEST(Jp2Decode, CopyingTheCodecsImageGivesTheDecodedBitmap)
{
    // Each file is decoded once through the codec layer and once through Load. The bitmap
    // CopyCodecImage builds must match Load's bitmap in format, width, pixels and palette size.
    for (const char* name : {"opj-p0_05.j2k", "opj-file1.jp2", "opj-basn4a08.jp2"}) {
        const Bytes file = ReadFileBytes(kCorpus + "jp2/" + name);
        TMemoryStream stream(file);
        std::unique_ptr<jp2::CodecStream> codecStream = jp2::OpenCodecStream(stream, "rb");
        std::unique_ptr<jp2::CodecImage> decoded = jp2::DecodeImage(*codecStream, -1, "");
        ASSERT_TRUE(decoded) << name;
        TJP2Image copied;
        ASSERT_TRUE(CopyCodecImage(*decoded, copied)) << name;
        std::unique_ptr<TJP2Image> loaded = Load(file);
        EXPECT_EQ(copied.PixelFormat(), loaded->PixelFormat()) << name;
        EXPECT_EQ(copied.Width(), loaded->Width()) << name;
        EXPECT_EQ(Pixels(copied), Pixels(*loaded)) << name;
        EXPECT_EQ(copied.ColorTable().size(), loaded->ColorTable().size()) << name;
    }
}

// Every byte of the bitmap's rows, padding included.
Bytes RowBytes(TJP2Image& image)
{
    Bytes bytes;
    for (int y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = image.ScanLine(y);
        bytes.insert(bytes.end(), row, row + image.RowStride());
    }
    return bytes;
}

// A decoded image of w × h samples a component, made the same way every time it is asked for.
std::unique_ptr<jp2::CodecImage> Decoded(jp2::ColorFamily family, std::vector<jp2::ComponentType> types,
                                         std::uint32_t w, std::uint32_t h, int prec, bool sgnd, std::uint32_t step)
{
    auto image = std::make_unique<jp2::CodecImage>();
    image->SetFamily(family);
    image->SetArea(0, 0, w, h);
    std::uint32_t seed = 12345;
    for (jp2::ComponentType type : types) {
        jp2::ComponentParams p;
        p.hstep = p.vstep = step;
        p.width = (w + step - 1) / step;
        p.height = (h + step - 1) / step;
        p.prec = prec;
        p.sgnd = sgnd;
        // The function returns nullptr if AddComponent refuses the parameters.
        if (!image->AddComponent(p)) return nullptr;
        const int index = image->ComponentCount() - 1;
        image->SetComponentType(index, type);
        std::int32_t* samples = image->Component(index).samples.get();
        // The shift is done in 64 bits, so 1 << prec cannot overflow for any precision up to 31.
        const std::int64_t range = std::int64_t{1} << prec, low = sgnd ? -range / 2 : 0;
        for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
            seed = seed * 1103515245u + 12345u;
            // seed >> 8 leaves 24 bits, which covers even the 16-bit range of 65,536 before the
            // modulo.
            samples[i] = static_cast<std::int32_t>(low + static_cast<std::int64_t>(seed >> 8) % range);
        }
    }
    return image;
}

// Making the bitmap in the memory of the decoded samples gives, byte for byte and padding
// included, the bitmap copying gives: narrow pictures, whose rows of pixels come nearest to the
// samples still to be read, precisions that are scaled, signed samples, YCbCr. Subsampled
// components are copied, their samples left in the image.
TEST(Jp2Decode, TakingTheCodecsSamplesGivesTheCopiedBitmap)
{
    using T = jp2::ComponentType;
    using F = jp2::ColorFamily;
    struct Case {
        const char* why;
        F family;
        std::vector<T> types;
        int prec;
        bool sgnd;
        std::uint32_t step;
    };
    const std::vector<Case> cases = {
        {"grey", F::Gray, {T::Gray}, 8, false, 1},
        {"rgb", F::Rgb, {T::Red, T::Green, T::Blue}, 8, false, 1},
        {"rgb, 12 bits scaled", F::Rgb, {T::Red, T::Green, T::Blue}, 12, false, 1},
        {"grey, 16 bits scaled", F::Gray, {T::Gray}, 16, false, 1},
        {"rgb, signed", F::Rgb, {T::Red, T::Green, T::Blue}, 8, true, 1},
        {"ycbcr", F::YCbCr, {T::Y, T::Cb, T::Cr}, 8, false, 1},
        {"rgb with opacity first", F::Rgb, {T::Opacity, T::Red, T::Green, T::Blue}, 8, false, 1},
        {"rgb subsampled", F::Rgb, {T::Red, T::Green, T::Blue}, 8, false, 2},
    };
    // The widths run from 1 to 7 so that rows of 3-byte or 1-byte pixels need different amounts of
    // padding.
    for (const Case& c : cases)
        for (std::uint32_t w : {1u, 2u, 3u, 5u, 7u})
            for (std::uint32_t h : {1u, 3u}) {
                const std::string why = std::string(c.why) + " " + std::to_string(w) + "x" + std::to_string(h);
                std::unique_ptr<jp2::CodecImage> original = Decoded(c.family, c.types, w, h, c.prec, c.sgnd, c.step);
                // The two images are built identically because TakeCodecImage changes the one it
                // is given. The copy therefore needs its own image.
                std::unique_ptr<jp2::CodecImage> spent = Decoded(c.family, c.types, w, h, c.prec, c.sgnd, c.step);
                ASSERT_TRUE(original && spent) << why;
                TJP2Image copied, taken;
                ASSERT_TRUE(CopyCodecImage(*original, copied)) << why;
                ASSERT_TRUE(TakeCodecImage(*spent, taken)) << why;
                EXPECT_EQ(taken.PixelFormat(), copied.PixelFormat()) << why;
                EXPECT_EQ(taken.Width(), copied.Width()) << why;
                EXPECT_EQ(taken.Height(), copied.Height()) << why;
                EXPECT_EQ(RowBytes(taken), RowBytes(copied)) << why;
                EXPECT_EQ(taken.ColorTable().size(), copied.ColorTable().size()) << why;
                int emptied = 0;
                // A component counts as emptied when its sample buffer is null after the take.
                for (int i = 0; i < spent->ComponentCount(); ++i) emptied += spent->Component(i).samples ? 0 : 1;
                // Without subsampling exactly one component is emptied, even when there are four.
                // With step 2, every component keeps its samples.
                EXPECT_EQ(emptied, c.step == 1 ? 1 : 0) << why;
            }
}

// An image whose samples were taken is not shown again: the copy refuses it.
TEST(Jp2Decode, AnImageWhoseSamplesWereTakenIsRefused)
{
    using T = jp2::ComponentType;
    // After one take, a copy and a second take both return false, and the second bitmap stays at
    // width 0.
    std::unique_ptr<jp2::CodecImage> image = Decoded(jp2::ColorFamily::Gray, {T::Gray}, 4, 2, 8, false, 1);
    ASSERT_TRUE(image);
    TJP2Image first, second;
    ASSERT_TRUE(TakeCodecImage(*image, first));
    EXPECT_FALSE(CopyCodecImage(*image, second));
    EXPECT_FALSE(TakeCodecImage(*image, second));
    EXPECT_EQ(second.Width(), 0);
}

// ---- Streams and files ----------------------------------------------------------------------------

TEST(Jp2Decode, LeavesTheMemoryStreamUsableAndReadsFromItsPosition)
{
    // The code stream starts after a 6-byte prefix, and decoding starts at the stream's position.
    // Afterwards the stream keeps its size and can still be read from the start and written to.
    Bytes jpc = OracleEncode(Grey(2, 2, 8, {1, 2, 3, 4}), OPJ_CODEC_J2K);
    Bytes bytes = TextBytes("prefix");
    bytes.insert(bytes.end(), jpc.begin(), jpc.end());
    TMemoryStream stream(bytes);
    stream.SetPosition(6);
    TJP2Image image;
    EXPECT_TRUE(DecodeJP2Stream(stream, image));
    EXPECT_EQ(Pixels(image), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    char head[6];
    EXPECT_EQ(stream.Read(head, 6), 6);
    EXPECT_EQ(std::string(head, 6), "prefix");
    EXPECT_EQ(stream.Write("x", 1), 1);
}

class Jp2Registry : public testing::Test {
protected:
    // Registration adds TJP2Image's formats to the global picture registry. ResetRegistry in
    // TearDown takes them out again for later tests.
    void SetUp() override { TJP2Image::RegisterJP2FileFormats(); }
    void TearDown() override { TPicture::ResetRegistry(); }
};

// The five entries must appear in this order. pgm is not among them, so loading a .pgm file raises
// EInvalidGraphic even though its bytes are a valid PNM.
TEST_F(Jp2Registry, HoldsTheFiveExtensionsWithTheirDescriptions)
{
    std::vector<std::pair<std::string, std::string>> ours;
    for (const TPicture::FileFormat& f : TPicture::FileFormats())
        if (f.GraphicClass.Name == "TJP2Image") ours.emplace_back(f.Extension, f.Description);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"jp2", "Jpeg 2000 (Jp2) images"}, {"jpc", "Jpeg 2000 (Jpc) images"}, {"pnm", "Pnm images"},
        {"ras", "Ras images"},             {"mif", "Mif images"}};
    EXPECT_EQ(ours, expected);
    TempDir dir;
    WriteFileBytes(dir.File("a.pgm"), TextBytes("P5 1 1 255\n\x01"));
    TPicture picture;
    EXPECT_THROW(picture.LoadFromFile(dir.File("a.pgm")), EInvalidGraphic);
}

// Any registered extension selects TJP2Image, and the file's content then decides the result. The
// raster and MIF bytes load without an exception but give an empty graphic of width 0. JP2 bytes
// give width 3 under all four extensions.
TEST_F(Jp2Registry, ContentDecidesWhateverTheExtension)
{
    TempDir dir;
    const Bytes jp2 = OracleEncode(Grey(3, 2, 8, {1, 2, 3, 4, 5, 6}), OPJ_CODEC_JP2);
    const Bytes sunRaster{0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8,
                          0,    0,    0,    2,    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0};
    const Bytes mif = TextBytes("DEPTH = 4;\nWIDTH = 8;\nADDRESS_RADIX = HEX;\nDATA_RADIX = HEX;\nCONTENT BEGIN\n"
                                "0 : 12;\nEND;\n");
    struct Case {
        const char* name;
        const Bytes* bytes;
        int width;
    };
    const Case cases[] = {{"sun.ras", &sunRaster, 0}, {"table.mif", &mif, 0}, {"jp2.ras", &jp2, 3},
                          {"jp2.mif", &jp2, 3},       {"jp2.pnm", &jp2, 3},   {"jp2.jpc", &jp2, 3}};
    for (const Case& c : cases) {
        WriteFileBytes(dir.File(c.name), *c.bytes);
        TPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(dir.File(c.name))) << c.name;
        ASSERT_NE(picture.Graphic(), nullptr) << c.name;
        EXPECT_STREQ(picture.Graphic()->ClassName(), "TJP2Image") << c.name;
        EXPECT_EQ(picture.Width(), c.width) << c.name;
        EXPECT_EQ(picture.Graphic()->Empty(), c.width == 0) << c.name;
    }
}

// ---- Corpus, OpenJPEG as the oracle -----------------------------------------------------------------

enum class Family { Grey, Rgb, YCbCr, None };

// How an image OpenJPEG decoded is to be shown: a bare code stream by its component count, a
// JP2 file by its colour box (an ICC profile by the colour space it names).
Family FamilyOf(const OracleImage& o, OPJ_CODEC_FORMAT format, const Bytes& file)
{
    // A bare code stream has no colour box, so three or more components count as colour and fewer
    // count as grey.
    if (format == OPJ_CODEC_J2K) return o.comps.size() >= 3 ? Family::Rgb : Family::Grey;
    switch (o.colorSpace) {
    case OPJ_CLRSPC_SRGB: return Family::Rgb;
    case OPJ_CLRSPC_GRAY: return Family::Grey;
    case OPJ_CLRSPC_SYCC: return Family::YCbCr;
    default: break;
    }
    // The corpus' ICC-profiled file names "RGB " as its profile's colour space.
    const std::string text(file.begin(), file.end());
    const std::size_t colr = text.find("colr");
    // Byte 4 after "colr" is the method. The profile starts 7 bytes after "colr", and the ICC
    // header names its data colour space at profile offset 16.
    if (colr != std::string::npos && colr + 5 < text.size() && file[colr + 4] == 2 &&
        text.compare(colr + 7 + 16, 4, "RGB ") == 0)
        return Family::Rgb;
    return Family::None;
}

// The ICC profile of a JP2 file's colour box of method 2; empty when it has none. The box's
// length is its first four bytes, before its type.
Bytes ProfileOf(const Bytes& file)
{
    const std::string text(file.begin(), file.end());
    const std::size_t colr = text.find("colr");
    // The box length is read from the four bytes before "colr". If the text is not found, or there
    // is no room for those bytes and the method byte, the result is empty.
    if (colr == std::string::npos || colr < 4 || colr + 7 > file.size() || file[colr + 4] != 2) return {};
    const std::size_t length = std::size_t{file[colr - 4]} << 24 | std::size_t{file[colr - 3]} << 16 |
                               std::size_t{file[colr - 2]} << 8 | file[colr - 1];
    // The box needs at least 11 bytes: 8 for the header and 3 for method, precedence and
    // approximation. The profile runs from colr + 7 to the box end at colr − 4 + length. A length
    // of exactly 11 gives an empty profile.
    if (length < 11 || colr - 4 + length > file.size()) return {};
    return Bytes(file.begin() + static_cast<long>(colr + 7), file.begin() + static_cast<long>(colr - 4 + length));
}

// What the graphic shows of a colour pixel the file stores in its profile's colours: the
// colour Little CMS converts it to in sRGB.
class SrgbOracle {
public:
    // An empty or unreadable profile leaves no transform, and Converts is then false. Both
    // profiles are closed once the transform exists or has failed.
    explicit SrgbOracle(const Bytes& profile)
    {
        if (profile.empty()) return;
        cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (in && srgb) FTransform = cmsCreateTransform(in, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
        if (in) cmsCloseProfile(in);
        if (srgb) cmsCloseProfile(srgb);
    }
    ~SrgbOracle()
    {
        if (FTransform) cmsDeleteTransform(FTransform);
    }
    // Copying is deleted because each object owns its transform and frees it in the destructor.
    SrgbOracle(const SrgbOracle&) = delete;
    SrgbOracle& operator=(const SrgbOracle&) = delete;
    bool Converts() const { return FTransform != nullptr; }
    // Convert changes one blue-green-red pixel in place. It must only be called when Converts is
    // true.
    void Convert(std::uint8_t* bgr) const { cmsDoTransform(FTransform, bgr, bgr, 1); }

private:
    cmsHTRANSFORM FTransform = nullptr;
};

class Jp2Corpus : public testing::TestWithParam<const char*> {};

TEST_P(Jp2Corpus, MatchesOpenJpeg)
{
    const std::string name = GetParam();
    const Bytes file = ReadFileBytes(kCorpus + "jp2/" + name);
    const OPJ_CODEC_FORMAT format = name.ends_with(".jp2") ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K;
    // When the reference decode fails, the family is None, and the graphic must then be empty.
    std::optional<OracleImage> oracle = OracleDecode(file, format);
    std::unique_ptr<TJP2Image> image;
    ASSERT_NO_THROW(image = Load(file));
    const Family family = oracle ? FamilyOf(*oracle, format, file) : Family::None;
    if (family == Family::None) {
        EXPECT_TRUE(image->Empty());
        EXPECT_EQ(image->Width(), 0);
        return;
    }
    // Colour components in slot order (blue, green, red or Y, Cb, Cr), opacity skipped.
    std::vector<const OracleComponent*> colour;
    for (const OracleComponent& c : oracle->comps)
        if (c.alpha == 0 || format == OPJ_CODEC_J2K) colour.push_back(&c);
    std::vector<const OracleComponent*> slots;
    // Colour slots are filled in byte order. RGB is reversed to blue, green, red, while YCbCr
    // keeps Y, Cb, Cr for the later conversion.
    if (family == Family::Grey) slots = {colour[0]};
    else if (family == Family::Rgb) slots = {colour[2], colour[1], colour[0]};
    else slots = {colour[0], colour[1], colour[2]};

    ASSERT_EQ(image->Width(), int(oracle->width));
    ASSERT_EQ(image->Height(), int(oracle->height));
    ASSERT_EQ(image->PixelFormat(), family == Family::Grey ? pf8bit : pf24bit);
    // The conversion below reads the tables, so they must be built first.
    BuildYCbCrTables();
    const std::size_t bpp = slots.size();
    // A colour file with an ICC profile shows in sRGB, each channel within a level of Little
    // CMS's own conversion; every other file shows its samples exactly.
    const SrgbOracle srgb(family == Family::Rgb ? ProfileOf(file) : Bytes());
    // With an sRGB transform, each channel may differ by one level from Little CMS's result.
    // Without one, every byte must match exactly.
    const int tolerance = srgb.Converts() ? 1 : 0;
    int mismatches = 0;
    for (std::uint32_t y = 0; y < oracle->height; ++y) {
        const std::uint8_t* row = image->ScanLine(int(y));
        for (std::uint32_t x = 0; x < oracle->width; ++x) {
            std::uint8_t want[3] = {};
            for (std::size_t i = 0; i < bpp; ++i) {
                const OracleComponent& c = *slots[i];
                const std::uint32_t cx = x / c.dx, cy = y / c.dy;
                // Each component is sampled at (x / dx, y / dy). A position outside the component
                // gives 0.
                want[i] = cx < c.w && cy < c.h ? ExpectedByte(c.data[std::size_t{cy} * c.w + cx], c.prec) : 0;
            }
            if (family == Family::YCbCr) YCbCrToBGRRow(want, 1);
            if (srgb.Converts()) srgb.Convert(want);
            // Every mismatch is counted, but only the first five produce a failure message.
            for (std::size_t i = 0; i < bpp; ++i)
                if (std::abs(int{row[x * bpp + i]} - int{want[i]}) > tolerance && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " byte " << i << ": " << int(row[x * bpp + i])
                                  << " != " << int(want[i]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Jp2Corpus,
                         testing::Values("opj-Bretagne1_ht.j2k", "opj-basn4a08.jp2", "opj-basn6a08.jp2",
                                         "opj-broken1.jp2", "opj-file1.jp2", "opj-file2.jp2", "opj-file3.jp2",
                                         "opj-file4.jp2", "opj-file6.jp2", "opj-file7.jp2", "opj-file9.jp2",
                                         "opj-issue559-eci-090-CIELab.jp2", "opj-kodak_2layers_lrcp.j2c",
                                         "opj-p0_05.j2k", "opj-p0_08.j2k", "opj-p1_04.j2k", "opj-pacs.ge.j2k",
                                         "opj-subsampling_1.jp2", "opj-zoo2.jp2", "pillow-not_enough_data.jp2",
                                         "pillow-test-card-lossy-tiled.jp2"),
                         FileParamName);

// The files whose family the graphic shows, so that the sweep above is no run of empty images.
TEST(Jp2Corpus, ShowsEveryFileOfAKnownFamily)
{
    // Each of these files must show a non-empty picture, so the corpus sweep is not passing on
    // empty graphics alone.
    for (const char* name : {"opj-file1.jp2", "opj-file2.jp2", "opj-file4.jp2", "opj-file7.jp2", "opj-p1_04.j2k",
                             "opj-basn6a08.jp2", "opj-basn4a08.jp2"}) {
        auto image = Load(ReadFileBytes(kCorpus + "jp2/" + name));
        EXPECT_FALSE(image->Empty()) << name;
    }
    // The CIELab file must load as an empty picture.
    EXPECT_TRUE(Load(ReadFileBytes(kCorpus + "jp2/opj-issue559-eci-090-CIELab.jp2"))->Empty());
}

}  // namespace
