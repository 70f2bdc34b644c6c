// Damaged files: every truncation and every single flipped byte of small JP2, JPC and PNM
// files. Each outcome is a picture or a refusal, never another error or a crash.

#include <gtest/gtest.h>

#include "jp2/jp2img.h"
#include "jp2_fixtures.h"

using namespace jp2test;

namespace {

volatile unsigned gSink;

// Loads the bytes into a graphic that already holds a 1 × 1 picture; answers whether the
// graphic changed.
bool LoadChanges(const Bytes& bytes)
{
    TJP2Image image;
    image.SetPixelFormat(pf24bit);
    image.SetSize(1, 1);
    TMemoryStream stream(bytes);
    try {
        image.LoadFromStream(stream);
    } catch (const EOutOfMemory&) {
        return false;
    }
    // A changed graphic is a whole picture: every byte of every row is read (a sanitizer build
    // catches any that is not there).
    const std::size_t rowBytes = std::size_t(image.Width()) * (image.BitsPerPixel() / 8);
    unsigned sum = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) sum += image.ScanLine(y)[i];
    gSink = sum;
    return image.Width() != 1 || image.Height() != 1 || image.PixelFormat() != pf24bit;
}

struct SweepCase {
    const char* name;
    Bytes bytes;
};

class Jp2Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Jp2Sweep, TruncationsAndFlippedBytesAreSafe)
{
    const Bytes& good = GetParam().bytes;
    ASSERT_TRUE(LoadChanges(good));
    int decodedTruncations = 0;
    for (std::size_t n = 0; n < good.size(); ++n)
        decodedTruncations += LoadChanges(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    // The last bytes of a code stream (its end marker) may go; the header may not.
    EXPECT_LT(decodedTruncations, static_cast<int>(good.size()) / 2);
    for (std::size_t i = 0; i < good.size(); ++i)
        for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes bad = good;
            bad[i] ^= mask;
            LoadChanges(bad);
        }
}

Bytes GreyJpc()
{
    return OracleEncode(OracleImage{9, 7, OPJ_CLRSPC_GRAY,
                                    {MakeComponent(9, 7, 8, [](auto x, auto y) { return std::int32_t(x * 20 + y); })}},
                        OPJ_CODEC_J2K);
}

Bytes SubsampledJp2()
{
    OracleImage img{7, 5, OPJ_CLRSPC_SYCC, {}};
    img.comps.push_back(MakeComponent(7, 5, 8, [](auto x, auto y) { return std::int32_t(x * 30 + y); }));
    for (int c = 0; c < 2; ++c)
        img.comps.push_back(MakeComponent(4, 3, 8, [](auto x, auto y) { return std::int32_t(100 + x - y); }, 2, 2));
    return OracleEncode(img, OPJ_CODEC_JP2);
}

INSTANTIATE_TEST_SUITE_P(Files, Jp2Sweep,
                         testing::Values(SweepCase{"GreyJpc", GreyJpc()}, SweepCase{"SubsampledYccJp2", SubsampledJp2()},
                                         SweepCase{"RawPpm", TextBytes("P6 3 2 255\n123456789abcdefghi")},
                                         SweepCase{"PlainPgm", TextBytes("P2\n# c\n3 2\n1000\n0 500 1000\n1 2 3\n")}),
                         [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
