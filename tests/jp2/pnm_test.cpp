// Our PNM codec: decoding P1 to P6 from small fixtures and from the corpus (FreeImage as the
// oracle), malformed headers, and raw P5/P6 encoding.

#include <FreeImage.h>
#include <gtest/gtest.h>

#include "jp2/codec.h"
#include "jp2_fixtures.h"

using namespace jp2;
using namespace jp2test;

namespace {

std::unique_ptr<CodecImage> DecodeBytes(const Bytes& bytes)
{
    TMemoryStream host(bytes);
    CodecStream stream(host, CodecStream::Mode::Read);
    return DecodeImage(stream, CodecFormatFromName("pnm"), "");
}

std::vector<std::int32_t> Samples(const CodecImage& image, int component)
{
    const ImageComponent& c = image.Component(component);
    const std::int32_t* s = c.samples.get();
    return std::vector<std::int32_t>(s, s + std::size_t{c.params.width} * c.params.height);
}

struct PnmCase {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
    int prec;
    std::vector<std::vector<std::int32_t>> planes;  // grey, or red, green, blue
};

class Jp2PnmDecode : public testing::TestWithParam<PnmCase> {};

TEST_P(Jp2PnmDecode, GivesTheSamples)
{
    const PnmCase& c = GetParam();
    auto image = DecodeBytes(TextBytes(c.bytes));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), c.width);
    EXPECT_EQ(image->Height(), c.height);
    ASSERT_EQ(image->ComponentCount(), static_cast<int>(c.planes.size()));
    if (c.planes.size() == 1) {
        EXPECT_EQ(image->Family(), ColorFamily::Gray);
        EXPECT_EQ(image->ComponentByType(ComponentType::Gray), 0);
    } else {
        EXPECT_EQ(image->Family(), ColorFamily::Rgb);
        EXPECT_EQ(image->ComponentByType(ComponentType::Red), 0);
        EXPECT_EQ(image->ComponentByType(ComponentType::Green), 1);
        EXPECT_EQ(image->ComponentByType(ComponentType::Blue), 2);
    }
    for (int i = 0; i < image->ComponentCount(); ++i) {
        const ComponentParams& p = image->Component(i).params;
        EXPECT_EQ(p.prec, c.prec);
        EXPECT_FALSE(p.sgnd);
        EXPECT_EQ(p.hstep, 1u);
        EXPECT_EQ(p.vstep, 1u);
        EXPECT_EQ(Samples(*image, i), c.planes[static_cast<std::size_t>(i)]) << "component " << i;
    }
}

using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Jp2PnmDecode,
    testing::Values(
        // In bitmaps 1 is black: it becomes the darkest sample.
        PnmCase{"PlainBitmap", "P1\n2 2\n1 0\n0 1\n", 2, 2, 1, {{0, 1, 1, 0}}},
        PnmCase{"PlainBitmapWithoutBlanks", "P1 3 1\n101", 3, 1, 1, {{0, 1, 0}}},
        PnmCase{"PlainGreyWithComments", "P2\n# made by hand\n2 1 # size\n255\n0 #c\n255\n", 2, 1, 8, {{0, 255}}},
        // A maxval that is no power of two less one still reaches the top of its precision.
        PnmCase{"PlainGreyMaxval100", "P2 3 1 100 0 50 100", 3, 1, 7, {{0, 64, 127}}},
        PnmCase{"PlainGrey16Bit", "P2 2 1 65535 65535 1", 2, 1, 16, {{65535, 1}}},
        PnmCase{"PlainGreyAboveMaxvalIsCut", "P2 2 1 15 20 99999999999", 2, 1, 4, {{15, 15}}},
        PnmCase{"PlainColour", "P3 2 1 255 1 2 3 4 5 6", 2, 1, 8, {{1, 4}, {2, 5}, {3, 6}}},
        PnmCase{"RawBitmapPaddedRows", "P4\n9 2\n\x80\x80\xFF\x00"s, 9, 2, 1,
                {{0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        PnmCase{"RawGrey", "P5 3 1 255\n\x00\x7F\xFF"s, 3, 1, 8, {{0, 127, 255}}},
        PnmCase{"RawGreyCommentsEverywhere", "P5#a\n2#b\n1 #c\n255\n\x07\x08"s, 2, 1, 8, {{7, 8}}},
        PnmCase{"RawGreyBlankByteIsData", "P5 2 1 255\n \n"s, 2, 1, 8, {{32, 10}}},
        PnmCase{"RawGrey16BitBigEndian", "P5 2 1 65535\n\x12\x34\xFF\xFE"s, 2, 1, 16, {{0x1234, 0xFFFE}}},
        PnmCase{"RawGreyMaxval1000", "P5 2 1 1000\n\x03\xE8\x01\xF4"s, 2, 1, 10, {{1023, 512}}},
        PnmCase{"RawColour", "P6 2 1 255\n\x01\x02\x03\x04\x05\x06"s, 2, 1, 8, {{1, 4}, {2, 5}, {3, 6}}},
        PnmCase{"RawColour16Bit", "P6 1 1 65535\n\x00\x01\x01\x00\xFF\xFF"s, 1, 1, 16, {{1}, {256}, {65535}}},
        PnmCase{"TrailingBytesIgnored", "P5 1 1 255\n\x09 and more"s, 1, 1, 8, {{9}}}),
    [](const testing::TestParamInfo<PnmCase>& info) { return std::string(info.param.name); });

TEST(Jp2PnmDecode, RefusesMalformedFiles)
{
    const std::pair<const char*, std::string> cases[] = {
        {"zero width", "P5 0 1 255\n\x00"s},
        {"zero height", "P5 1 0 255\n\x00"s},
        {"zero maxval", "P5 1 1 0\n\x00"s},
        {"maxval above 65535", "P5 1 1 65536\n\x00\x00"s},
        {"width beyond 31 bits", "P5 2147483648 1 255\n\x00"s},
        {"width of many digits", "P5 99999999999999999999 1 255\n\x00"s},
        {"negative size", "P6 -1 -1 255\n"s},
        {"no data", "P5 1 1 255\n"s},
        {"short raw grey", "P5 2 2 255\n\x00\x00\x00"s},
        {"short raw colour", "P6 1 1 255\n\x01\x02"s},
        {"short raw 16 bit", "P5 1 1 65535\n\x01"s},
        {"short raw bitmap", "P4 9 2\n\x80\x80\xFF"s},
        {"short plain grey", "P2 2 1 255 7"s},
        {"letter in plain grey", "P2 1 1 255 x"s},
        {"negative plain sample", "P2 1 1 255 -1"s},
        {"bad plain bit", "P1 2 1 0 2"s},
        {"short plain colour", "P3 1 1 255 1 2"s},
        {"no blank after maxval", "P5 1 1 255"s},
        {"letter after maxval", "P5 1 1 255x\x00"s},
        {"letter in width", "P5 1x 1 255\n\x00"s},
        {"magic only", "P5"s},
        {"unknown magic", "P7 1 1 255\n\x00"s},
        {"huge size, little data", "P5 60000 60000 255\n\x00\x00"s},
    };
    for (const auto& [why, bytes] : cases) EXPECT_EQ(DecodeBytes(TextBytes(bytes)), nullptr) << why;
}

// ---- Corpus, FreeImage as the oracle ---------------------------------------------------------

struct FreeImageBitmap {
    FIBITMAP* dib;
    explicit FreeImageBitmap(const std::string& path)
        : dib(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0))
    {
    }
    ~FreeImageBitmap()
    {
        if (dib) FreeImage_Unload(dib);
    }
    // Sample of channel c (0 red or grey, 1 green, 2 blue) at (x, y), y counted from the top.
    std::int32_t Sample(unsigned x, unsigned y, int c) const
    {
        BYTE* line = FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib) - 1 - y));
        switch (FreeImage_GetImageType(dib)) {
        case FIT_UINT16: return reinterpret_cast<const WORD*>(line)[x];
        case FIT_RGB16: {
            const FIRGB16& p = reinterpret_cast<const FIRGB16*>(line)[x];
            return c == 0 ? p.red : c == 1 ? p.green : p.blue;
        }
        default: break;
        }
        switch (FreeImage_GetBPP(dib)) {
        case 1: {
            const RGBQUAD& q = FreeImage_GetPalette(dib)[(line[x / 8] >> (7 - x % 8)) & 1];
            return q.rgbRed ? 1 : 0;
        }
        case 8: return line[x];
        case 24: return line[x * 3 + (c == 0 ? FI_RGBA_RED : c == 1 ? FI_RGBA_GREEN : FI_RGBA_BLUE)];
        default: return -1;
        }
    }
};

class Jp2PnmCorpus : public testing::TestWithParam<const char*> {};

TEST_P(Jp2PnmCorpus, MatchesFreeImage)
{
    const std::string path = kCorpus + "pnm/" + GetParam();
    auto image = DecodeBytes(ReadFileBytes(path));
    ASSERT_NE(image, nullptr);
    FreeImageBitmap oracle(path);
    ASSERT_NE(oracle.dib, nullptr);
    ASSERT_EQ(image->Width(), FreeImage_GetWidth(oracle.dib));
    ASSERT_EQ(image->Height(), FreeImage_GetHeight(oracle.dib));
    int mismatches = 0;
    for (int c = 0; c < image->ComponentCount(); ++c) {
        const std::int32_t* s = image->Component(c).samples.get();
        for (std::uint32_t y = 0; y < image->Height(); ++y)
            for (std::uint32_t x = 0; x < image->Width(); ++x)
                if (s[std::size_t{y} * image->Width() + x] != oracle.Sample(x, y, c) && ++mismatches < 5)
                    ADD_FAILURE() << "component " << c << " at " << x << "," << y;
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, Jp2PnmCorpus,
                         testing::Values("libtiff-minisblack-1c-8b.pgm", "libtiff-miniswhite-1c-1b.pbm",
                                         "libtiff-rgb-3c-16b.ppm", "pillow-hopper.ppm", "pillow-hopper_16bit.pgm",
                                         "pillow-hopper_16bit_plain.pgm", "pillow-hopper_8bit_plain.pgm",
                                         "pillow-hopper_8bit_plain.ppm", "wuffs-peacock.ppm"),
                         FileParamName);

// FreeImage cannot read plain bitmaps whose digits have no blanks between them; the raw
// bitmap of the same picture is the witness instead.
TEST(Jp2PnmCorpus, PlainBitmapWithoutBlanksMatchesItsPicture)
{
    auto image = DecodeBytes(ReadFileBytes(kCorpus + "pnm/pillow-hopper_1bit_plain.pbm"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 128u);
    EXPECT_EQ(image->Height(), 128u);
    EXPECT_EQ(image->Component(0).params.prec, 1);
    // Rebuild the file from the samples, raw, and let FreeImage read it back.
    TempDir dir;
    Bytes raw = TextBytes("P4 128 128\n");
    const std::int32_t* s = image->Component(0).samples.get();
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; x += 8) {
            std::uint8_t byte = 0;
            for (std::uint32_t b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>(byte << 1 | (s[y * 128 + x + b] ? 0 : 1));
            raw.push_back(byte);
        }
    WriteFileBytes(dir.File("raw.pbm"), raw);
    FreeImageBitmap oracle(dir.File("raw.pbm"));
    ASSERT_NE(oracle.dib, nullptr);
    // Count black pixels in both: the file has a picture, not a blank page.
    int black = 0;
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; ++x) {
            EXPECT_EQ(oracle.Sample(x, y, 0), s[y * 128 + x]);
            black += s[y * 128 + x] == 0;
        }
    EXPECT_GT(black, 128 * 128 / 10);
    EXPECT_LT(black, 128 * 128 * 9 / 10);
}

TEST(Jp2PnmCorpus, NegativeSizeIsRefused)
{
    EXPECT_EQ(DecodeBytes(ReadFileBytes(kCorpus + "pnm/pillow-negative_size.ppm")), nullptr);
}

// ---- Encoding ------------------------------------------------------------------------------------

std::unique_ptr<CodecImage> MakeImage(ColorFamily family, std::vector<ComponentType> types, std::uint32_t w,
                                      std::uint32_t h, int prec, std::int32_t (*value)(int c, std::uint32_t x,
                                                                                     std::uint32_t y))
{
    auto image = std::make_unique<CodecImage>();
    image->SetFamily(family);
    ComponentParams p;
    p.width = w;
    p.height = h;
    p.prec = prec;
    for (std::size_t c = 0; c < types.size(); ++c) {
        EXPECT_TRUE(image->AddComponent(p));
        image->SetComponentType(static_cast<int>(c), types[c]);
        std::int32_t* s = image->Component(static_cast<int>(c)).samples.get();
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) s[y * w + x] = value(static_cast<int>(c), x, y);
    }
    return image;
}

Bytes EncodeBytes(CodecImage& image, bool* ok)
{
    TMemoryStream host;
    CodecStream stream(host, CodecStream::Mode::Write);
    *ok = EncodeImage(image, stream, CodecFormatFromName("pnm"), "rate=0.5 ");
    return host.Bytes();
}

TEST(Jp2PnmEncode, WritesRawGreyAndColourAt8Bits)
{
    bool ok = false;
    auto grey = MakeImage(ColorFamily::Gray, {ComponentType::Gray}, 3, 2, 8,
                          [](int, std::uint32_t x, std::uint32_t y) { return std::int32_t(x * 100 + y); });
    EXPECT_EQ(EncodeBytes(*grey, &ok), TextBytes("P5\n3 2\n255\n\x00\x64\xC8\x01\x65\xC9"s));
    EXPECT_TRUE(ok);
    // Components stored blue first still come out red, green, blue.
    auto colour = MakeImage(ColorFamily::Rgb, {ComponentType::Blue, ComponentType::Green, ComponentType::Red}, 2, 1,
                            8, [](int c, std::uint32_t x, std::uint32_t) { return std::int32_t(c * 10 + x); });
    EXPECT_EQ(EncodeBytes(*colour, &ok), TextBytes("P6\n2 1\n255\n\x14\x0A\x00\x15\x0B\x01"s));
    EXPECT_TRUE(ok);
}

TEST(Jp2PnmEncode, ScalesOtherPrecisionsToBytes)
{
    bool ok = false;
    auto deep = MakeImage(ColorFamily::Gray, {ComponentType::Gray}, 4, 1, 12, [](int, std::uint32_t x, std::uint32_t) {
        const std::int32_t v[] = {4095, 2048, 0, -7};
        return v[x];
    });
    EXPECT_EQ(EncodeBytes(*deep, &ok), TextBytes("P5\n4 1\n255\n\xFF\x80\x00\x00"s));
    EXPECT_TRUE(ok);
}

TEST(Jp2PnmEncode, RefusesWhatItCannotWrite)
{
    bool ok = true;
    auto other = MakeImage(ColorFamily::Other, {ComponentType::Unknown}, 1, 1, 8, [](int, auto, auto) { return 0; });
    EncodeBytes(*other, &ok);
    EXPECT_FALSE(ok);
    auto noBlue = MakeImage(ColorFamily::Rgb, {ComponentType::Red, ComponentType::Green}, 1, 1, 8,
                            [](int, auto, auto) { return 0; });
    EncodeBytes(*noBlue, &ok);
    EXPECT_FALSE(ok);
    auto empty = MakeImage(ColorFamily::Gray, {ComponentType::Gray}, 0, 0, 8, [](int, auto, auto) { return 0; });
    EXPECT_TRUE(EncodeBytes(*empty, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(Jp2PnmEncode, RoundTripsThroughTheDecoder)
{
    bool ok = false;
    auto colour = MakeImage(ColorFamily::Rgb, {ComponentType::Red, ComponentType::Green, ComponentType::Blue}, 17, 5,
                            8, [](int c, std::uint32_t x, std::uint32_t y) { return std::int32_t((c * 77 + x * 13 + y * 31) % 256); });
    auto back = DecodeBytes(EncodeBytes(*colour, &ok));
    ASSERT_TRUE(ok);
    ASSERT_NE(back, nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(Samples(*back, c), Samples(*colour, c));
}

}  // namespace
