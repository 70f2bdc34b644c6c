// A JP2 file whose "colr" box carries an ICC profile shows in sRGB, as ImageMagick (the
// oracle, run as `convert`) converts it; a profile that cannot be read leaves the colours as
// decoded.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "jp2/jp2img.h"
#include "../support/icc_profiles.h"
#include "jp2_fixtures.h"

using namespace jp2test;

namespace {

using testprofiles::Damaged;
using testprofiles::Grey;
using testprofiles::ProPhoto;
using testprofiles::Saved;

void Put32(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutBox(Bytes& out, const char* type, const Bytes& contents)
{
    Put32(out, static_cast<std::uint32_t>(contents.size() + 8));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), contents.begin(), contents.end());
}

// A JP2 file around the code stream: signature, file type, header (image header and a colour
// box of method 2, the profile) and the code stream.
Bytes Jp2WithProfile(const Bytes& codeStream, std::uint32_t width, std::uint32_t height, std::uint16_t components,
                     const Bytes& profile)
{
    Bytes file;
    PutBox(file, "jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    PutBox(file, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr;
    Put32(ihdr, height);
    Put32(ihdr, width);
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(components >> 8), static_cast<std::uint8_t>(components), 7, 7, 0, 0});
    Bytes colr = {2, 0, 0};
    colr.insert(colr.end(), profile.begin(), profile.end());
    Bytes header;
    PutBox(header, "ihdr", ihdr);
    PutBox(header, "colr", colr);
    PutBox(file, "jp2h", header);
    PutBox(file, "jp2c", codeStream);
    return file;
}

bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// ImageMagick's conversion of the file to sRGB, as R, G, B bytes top row first.
Bytes Oracle(const std::string& file, const std::string& srgbProfile, const TempDir& dir, int& width, int& height)
{
    const std::string out = dir.File("oracle.ppm");
    const std::string command = "convert '" + file + "' -intent Perceptual -profile '" + srgbProfile +
                                "' -depth 8 -type TrueColor 'ppm:" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    int maxval = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 || maxval != 255) return {};
    const std::size_t start = static_cast<std::size_t>(consumed) + 1, size = std::size_t(width) * height * 3;
    if (bytes.size() < start + size) return {};
    return Bytes(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
}

struct ProfileCase {
    const char* Name;
    Bytes (*Profile)();
    bool Grey;
    bool Readable;
};

class Jp2ProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Jp2ProfileTest, ShowsTheColoursImageMagickConvertsToSrgb)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh installs it)";
    const ProfileCase& c = GetParam();
    const std::uint32_t W = 40, H = 24;
    OracleImage picture{W, H, c.Grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB, {}};
    picture.comps.push_back(MakeComponent(W, H, 8, [](std::uint32_t x, std::uint32_t) { return std::int32_t(40 + 5 * x); }));
    if (!c.Grey) {
        picture.comps.push_back(MakeComponent(W, H, 8, [](std::uint32_t, std::uint32_t y) { return std::int32_t(240 - 9 * y); }));
        picture.comps.push_back(MakeComponent(W, H, 8, [](std::uint32_t x, std::uint32_t y) { return std::int32_t(3 * (x + y)); }));
    }
    const Bytes file = Jp2WithProfile(OracleEncode(picture, OPJ_CODEC_J2K), W, H, c.Grey ? 1 : 3, c.Profile());
    TempDir dir;
    WriteFileBytes(dir.File("page.jp2"), file);
    const Bytes srgb = Saved(cmsCreate_sRGBProfile());
    WriteFileBytes(dir.File("srgb.icc"), srgb);

    TJP2Image image;
    TMemoryStream stream(file);
    image.LoadFromStream(stream);
    ASSERT_EQ(image.Width(), int(W));
    ASSERT_EQ(image.Height(), int(H));

    int width = 0, height = 0;
    // A profile that cannot be read is ignored: the decoded colours show, as the oracle's
    // decode without conversion gives them.
    Bytes expected;
    if (c.Readable) {
        expected = Oracle(dir.File("page.jp2"), dir.File("srgb.icc"), dir, width, height);
        ASSERT_EQ(width, int(W)) << "ImageMagick did not convert the file";
    } else {
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x)
                for (std::size_t k = 0; k < 3; ++k)
                    expected.push_back(static_cast<std::uint8_t>(picture.comps[c.Grey ? 0 : k].data[y * W + x]));
    }
    int largest = 0, changed = 0;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const TColor shown = image.PixelColor(int(x), int(y));
            const std::uint8_t rgb[3] = {GetRValue(shown), GetGValue(shown), GetBValue(shown)};
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t at = (std::size_t{y} * W + x) * 3 + k;
                largest = std::max(largest, std::abs(int{rgb[k]} - int{expected[at]}));
                changed = std::max(changed, std::abs(int{rgb[k]} - int(picture.comps[c.Grey ? 0 : k].data[y * W + x])));
            }
        }
    EXPECT_LE(largest, 2);
    if (c.Readable) {
        EXPECT_GT(changed, 6) << "the profile should change the colours";
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Jp2ProfileTest,
                         ::testing::Values(ProfileCase{"ProPhoto", ProPhoto, false, true}, ProfileCase{"Grey", Grey, true, true},
                                           ProfileCase{"Damaged", Damaged, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
