// Pages with an embedded colour profile show in sRGB, and pages with an orientation show
// upright, as ImageMagick (the oracle, run as `convert`) shows the same files. The profiles
// are made here with Little CMS's own functions, so the tests carry no profile files.

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/icc_profiles.h"
#include "ImageFixtures.h"
#include "imaging/FreeBitmap.h"
#include "platform/graphics/graphics.h"

using fixtures::Dib;
using fixtures::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Profiles ------------------------------------------------------------------------------------

using testprofiles::Saved;

Bytes SrgbProfile() { return Saved(cmsCreate_sRGBProfile()); }
Bytes ProPhotoProfile() { return testprofiles::ProPhoto(); }
Bytes AdobeCompatibleProfile() { return testprofiles::AdobeCompatible(); }
Bytes GreyProfile() { return testprofiles::Grey(); }
Bytes CmykProfile() { return testprofiles::Cmyk(); }
Bytes DamagedProfile() { return testprofiles::Damaged(); }

// ---- Files -------------------------------------------------------------------------------------

// Inks in smooth runs, as a 32-bit CMYK page (C, M, Y, K in memory order).
Dib CmykPicture(int width, int height)
{
    Dib dib(FreeImage_Allocate(width, height, 32));
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = static_cast<BYTE>((x * 255) / width);
            row[4 * x + 1] = static_cast<BYTE>((y * 255) / height);
            row[4 * x + 2] = static_cast<BYTE>(((x + y) * 200) / (width + height));
            row[4 * x + 3] = static_cast<BYTE>((x * 60) / width);
        }
    }
    return dib;
}

// A colourful picture with smooth runs (JPEG keeps it close) and saturated corners.
Dib Picture(int width, int height, bool grey)
{
    Dib dib(FreeImage_Allocate(width, height, grey ? 8 : 24));
    if (grey) {
        RGBQUAD* palette = FreeImage_GetPalette(dib.get());
        for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if (grey) {
                row[x] = static_cast<BYTE>((x * 255) / (width - 1));
                continue;
            }
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(40 + (x * 200) / width);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(250 - (y * 230) / height);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(((x + y) * 255) / (width + height));
        }
    }
    return dib;
}

std::string Big32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The PNG's bytes with an iCCP chunk of the profile after its header chunk. libpng writes
// only profiles it can read, so a damaged one is put in by hand.
std::string WithIccpChunk(const std::string& png, const Bytes& profile)
{
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, profile.data(), static_cast<uLong>(profile.size()), 9) != Z_OK)
        return {};
    compressed.resize(size);
    const std::string body = std::string("iCCPicc\0\0", 9) + compressed;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    const std::string chunk = Big32(static_cast<std::uint32_t>(body.size() - 4)) + body + Big32(static_cast<std::uint32_t>(crc));
    const std::size_t afterHeader = 8 + 12 + 13;
    return png.size() < afterHeader ? std::string() : png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

// The JP2 file's bytes with its header's colour box replaced by one of method 2 that holds the
// profile (the library writes JP2 files with an enumerated colour space only).
std::string WithColourBox(const std::string& jp2, const Bytes& profile)
{
    const auto big = [&](std::size_t at) {
        return at + 4 <= jp2.size() ? std::uint32_t(std::uint8_t(jp2[at])) << 24 | std::uint32_t(std::uint8_t(jp2[at + 1])) << 16 |
                                          std::uint32_t(std::uint8_t(jp2[at + 2])) << 8 | std::uint8_t(jp2[at + 3])
                                    : 0u;
    };
    std::string out;
    for (std::size_t at = 0; at + 8 <= jp2.size();) {
        const std::uint32_t length = big(at);
        if (length < 8 || at + length > jp2.size()) return {};
        if (jp2.compare(at + 4, 4, "jp2h") != 0) {
            out += jp2.substr(at, length);
        } else {
            std::string header;
            for (std::size_t sub = at + 8; sub + 8 <= at + length;) {
                const std::uint32_t subLength = big(sub);
                if (subLength < 8 || sub + subLength > at + length) return {};
                if (jp2.compare(sub + 4, 4, "colr") != 0) header += jp2.substr(sub, subLength);
                sub += subLength;
            }
            const std::string colr = std::string("colr\x02\0\0", 7) + std::string(profile.begin(), profile.end());
            header += Big32(static_cast<std::uint32_t>(colr.size() + 4)) + colr;
            out += Big32(static_cast<std::uint32_t>(header.size() + 8)) + "jp2h" + header;
        }
        at += length;
    }
    return out;
}

void WriteWithProfile(FREE_IMAGE_FORMAT format, const std::string& file, FIBITMAP* dib, const Bytes& profile, int flags)
{
    if (format == FIF_JP2) {
        ASSERT_TRUE(FreeImage_Save(format, dib, file.c_str(), flags));
        const std::string bytes = WithColourBox(fixtures::ReadAll(file), profile);
        ASSERT_FALSE(bytes.empty());
        fixtures::WriteBytes(file, bytes);
        return;
    }
    if (format == FIF_PNG) {
        ASSERT_TRUE(FreeImage_Save(format, dib, file.c_str(), flags));
        const std::string bytes = WithIccpChunk(fixtures::ReadAll(file), profile);
        ASSERT_FALSE(bytes.empty());
        fixtures::WriteBytes(file, bytes);
        return;
    }
    if (!profile.empty())
        FreeImage_CreateICCProfile(dib, const_cast<std::uint8_t*>(profile.data()), static_cast<long>(profile.size()));
    // The library writes a 32-bit page as CMYK when its profile says so.
    if (FreeImage_GetBPP(dib) == 32) FreeImage_GetICCProfile(dib)->flags |= FIICC_COLOR_IS_CMYK;
    ASSERT_TRUE(FreeImage_Save(format, dib, file.c_str(), flags));
}

using fixtures::ReadAll;

// ---- The oracle ---------------------------------------------------------------------------------

bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

struct Rgb {
    int Width = 0;
    int Height = 0;
    Bytes Pixels;  // R, G, B, top row first
};

// ImageMagick's picture of the file after the operations, as 8-bit RGB.
Rgb Oracle(const std::string& file, const std::string& operations, const TempDir& dir)
{
    const std::string out = dir.File("oracle.ppm");
    // Decoded as the library decodes JPEG files read with flags 0: the fast transform and no
    // smoothing of the colour samples.
    const std::string command = "convert -define jpeg:dct-method=ifast -define jpeg:fancy-upsampling=off '" + file + "' " + operations + " -depth 8 -type TrueColor 'ppm:" + out + "' 2>/dev/null";
    Rgb rgb;
    if (std::system(command.c_str()) != 0) return rgb;
    const std::string bytes = ReadAll(out);
    int maxval = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &rgb.Width, &rgb.Height, &maxval, &consumed) != 3 || maxval != 255)
        return Rgb();
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    const std::size_t size = std::size_t(rgb.Width) * rgb.Height * 3;
    if (bytes.size() < start + size) return Rgb();
    rgb.Pixels.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
    return rgb;
}

// What the viewer shows of the file: read as one image, or as page 0 of a document.
Rgb Shown(const std::string& file, bool asDocument)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap page;
    if (asDocument) {
        if (!document.Open(file, false, true, 0)) return Rgb();
        document.LockPage(0, &page);
    } else if (!page.Load(file, 0)) {
        return Rgb();
    }
    TBitmap bitmap;
    bitmap.SetHandle(page.ToDeviceBitmap());
    Rgb rgb;
    rgb.Width = bitmap.Width();
    rgb.Height = bitmap.Height();
    for (int y = 0; y < rgb.Height; ++y)
        for (int x = 0; x < rgb.Width; ++x) {
            const TColor c = bitmap.PixelColor(x, y);
            rgb.Pixels.insert(rgb.Pixels.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
        }
    if (asDocument) document.UnlockPage(&page, false);
    return rgb;
}

// The file's pixels as the library reads them, without any conversion.
Rgb Stored(const std::string& file, FREE_IMAGE_FORMAT format)
{
    Dib dib(FreeImage_Load(format, file.c_str(), 0));
    Rgb rgb;
    if (!dib) return rgb;
    rgb.Width = static_cast<int>(FreeImage_GetWidth(dib.get()));
    rgb.Height = static_cast<int>(FreeImage_GetHeight(dib.get()));
    for (int y = 0; y < rgb.Height; ++y)
        for (int x = 0; x < rgb.Width; ++x) {
            const unsigned c = fixtures::TopDownRgb(dib.get(), x, y);
            rgb.Pixels.insert(rgb.Pixels.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
    return rgb;
}

int LargestDifference(const Rgb& a, const Rgb& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.Pixels.size() && i < b.Pixels.size(); ++i)
        largest = std::max(largest, std::abs(int{a.Pixels[i]} - int{b.Pixels[i]}));
    return largest;
}

// ---- Colour profiles ------------------------------------------------------------------------------

struct ProfileCase {
    const char* Name;
    Bytes (*Profile)();
    bool Grey;
    bool Readable;
    // Each channel within this many levels of the oracle's. ImageMagick converts the darkest
    // greys of a grey JPEG a little darker than Little CMS itself does (level 3 to 2, where
    // Little CMS, at 16 bits, gives 4.8): one level more is allowed there.
    int Tolerance = 2;
    bool Cmyk = false;
};

struct FormatCase {
    const char* Extension;
    FREE_IMAGE_FORMAT Format;
    int Flags;
};

class ProfileTest : public ::testing::TestWithParam<std::tuple<ProfileCase, FormatCase>> {};

TEST_P(ProfileTest, ShowsTheColoursImageMagickConvertsToSrgb)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh installs it)";
    const auto& [profileCase, formatCase] = GetParam();
    TempDir dir;
    const std::string file = dir.File(std::string("page.") + formatCase.Extension);
    const Bytes profile = profileCase.Profile();
    ASSERT_FALSE(profile.empty());
    Dib picture = profileCase.Cmyk ? CmykPicture(48, 32) : Picture(48, 32, profileCase.Grey);
    WriteWithProfile(formatCase.Format, file, picture.get(), profile, formatCase.Flags);

    const Bytes srgb = SrgbProfile();
    fixtures::WriteBytes(dir.File("srgb.icc"), std::string(srgb.begin(), srgb.end()));
    // A profile that cannot be read is ignored: the stored colours show, as the library reads
    // them (ImageMagick refuses a PNG with such a profile altogether).
    const Rgb stored = Stored(file, formatCase.Format);
    const Rgb expected =
        profileCase.Readable ? Oracle(file, "-intent Perceptual -profile '" + dir.File("srgb.icc") + "'", dir) : stored;
    ASSERT_GT(expected.Width, 0) << "ImageMagick did not convert " << file;

    // The library opens only TIFF of these as a document.
    for (bool asDocument : {false, formatCase.Format == FIF_TIFF}) {
        const Rgb shown = Shown(file, asDocument);
        ASSERT_EQ(shown.Width, expected.Width);
        ASSERT_EQ(shown.Height, expected.Height);
        EXPECT_LE(LargestDifference(shown, expected), profileCase.Tolerance) << (asDocument ? "page of a document" : "one image");
    }
    // The test means something only where the profile changes the colours.
    if (profileCase.Readable && std::string(profileCase.Name) != "sRGB") {
        EXPECT_GT(LargestDifference(stored, expected), 6);
    }
}

const ProfileCase kProfiles[] = {
    {"sRGB", SrgbProfile, false, true},
    {"ProPhoto", ProPhotoProfile, false, true},
    {"AdobeRgbCompatible", AdobeCompatibleProfile, false, true},
    {"Grey", GreyProfile, true, true, 3},
    {"Damaged", DamagedProfile, false, false},
};
const FormatCase kFormats[] = {{"jpg", FIF_JPEG, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444},
                               {"tif", FIF_TIFF, TIFF_NONE},
                               {"png", FIF_PNG, PNG_DEFAULT},
                               {"jp2", FIF_JP2, 1}};  // lossless

// CMYK pages come as JPEG and TIFF (PNG and JP2 hold no inks). Both ImageMagick and the viewer
// interpolate in a table Little CMS samples from the profile, each within two levels of its
// exact result (platform_colour_tests), so they may lie four apart.
INSTANTIATE_TEST_SUITE_P(Cmyk, ProfileTest,
                         ::testing::Combine(::testing::Values(ProfileCase{"CMYK", CmykProfile, false, true, 4, true}),
                                            ::testing::Values(kFormats[0], kFormats[1])),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Extension;
                         });

INSTANTIATE_TEST_SUITE_P(Files, ProfileTest, ::testing::Combine(::testing::ValuesIn(kProfiles), ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Extension;
                         });

// ---- Orientation ------------------------------------------------------------------------------------

struct OrientedCase {
    const char* Extension;
    bool Tiff;
};

class OrientationTest : public ::testing::TestWithParam<std::tuple<OrientedCase, int>> {};

TEST_P(OrientationTest, ShowsThePageAsImageMagickAutoOrientsIt)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh installs it)";
    const auto& [format, orientation] = GetParam();
    TempDir dir;
    const std::string plain = dir.File(std::string("plain.") + format.Extension);
    Dib picture = Picture(30, 20, false);
    ASSERT_TRUE(FreeImage_Save(format.Tiff ? FIF_TIFF : FIF_JPEG, picture.get(), plain.c_str(),
                               format.Tiff ? TIFF_NONE : JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444));
    const std::string bytes = ReadAll(plain);
    const std::string oriented = format.Tiff ? fixtures::WithTiffOrientation(bytes, 0, orientation) : fixtures::WithExifOrientation(bytes, orientation);
    ASSERT_FALSE(oriented.empty());
    const std::string file = dir.File(std::string("oriented.") + format.Extension);
    fixtures::WriteBytes(file, oriented);

    const Rgb expected = Oracle(file, "-auto-orient", dir);
    ASSERT_EQ(expected.Width, orientation >= 5 ? 20 : 30);
    for (bool asDocument : {false, format.Tiff}) {
        const Rgb shown = Shown(file, asDocument);
        ASSERT_EQ(shown.Width, expected.Width);
        ASSERT_EQ(shown.Height, expected.Height);
        EXPECT_EQ(shown.Pixels, expected.Pixels) << (asDocument ? "page of a document" : "one image");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OrientationTest,
                         ::testing::Combine(::testing::Values(OrientedCase{"jpg", false}, OrientedCase{"tif", true}),
                                            ::testing::Range(1, 9)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Extension) + "_" + std::to_string(std::get<1>(info.param));
                         });

// An orientation no file should hold (0, 9, 255) is no turn at all.
TEST(ColourAndOrientation, UnknownOrientationsShowThePageAsStored)
{
    TempDir dir;
    Dib picture = Picture(30, 20, false);
    const std::string tiff = dir.File("plain.tif"), jpeg = dir.File("plain.jpg");
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, picture.get(), tiff.c_str(), TIFF_NONE));
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, picture.get(), jpeg.c_str(), JPEG_QUALITYSUPERB));
    const Rgb storedTiff = Shown(tiff, false), storedJpeg = Shown(jpeg, false);
    for (int orientation : {0, 9, 255}) {
        const std::string file = dir.File("odd.tif");
        fixtures::WriteBytes(file, fixtures::WithTiffOrientation(ReadAll(tiff), 0, orientation));
        for (bool asDocument : {false, true}) {
            const Rgb shown = Shown(file, asDocument);
            EXPECT_EQ(shown.Width, 30) << orientation;
            EXPECT_EQ(shown.Pixels, storedTiff.Pixels) << orientation;
        }
        const std::string photo = dir.File("odd.jpg");
        fixtures::WriteBytes(photo, fixtures::WithExifOrientation(ReadAll(jpeg), orientation));
        const Rgb shown = Shown(photo, false);
        EXPECT_EQ(shown.Width, 30) << orientation;
        EXPECT_EQ(shown.Pixels, storedJpeg.Pixels) << orientation;
    }
}

// What is written stays as stored: the page's own pixels, not the display's.
TEST(ColourAndOrientation, SavedPageKeepsItsStoredPixels)
{
    TempDir dir;
    const std::string plain = dir.File("plain.tif");
    Dib picture = Picture(30, 20, false);
    WriteWithProfile(FIF_TIFF, plain, picture.get(), ProPhotoProfile(), TIFF_NONE);
    const std::string file = dir.File("page.tif");
    fixtures::WriteBytes(file, fixtures::WithTiffOrientation(ReadAll(plain), 0, 6));

    TFreeWinBitmap page;
    ASSERT_TRUE(page.Load(file, 0));
    TBitmap shown;
    shown.SetHandle(page.ToDeviceBitmap());
    EXPECT_EQ(shown.Width(), 20);
    EXPECT_EQ(shown.Height(), 30);
    const std::string saved = dir.File("saved.bmp");
    ASSERT_TRUE(page.Export(saved, 0));
    Dib back(FreeImage_Load(FIF_BMP, saved.c_str(), 0));
    ASSERT_TRUE(back);
    ASSERT_EQ(FreeImage_GetWidth(back.get()), 30u);
    ASSERT_EQ(FreeImage_GetHeight(back.get()), 20u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(fixtures::TopDownRgb(back.get(), x, y), fixtures::TopDownRgb(picture.get(), x, y)) << x << "," << y;
}

}  // namespace
