#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "fixtures.h"
#include "platform/graphics/icon_reader.h"

namespace {

struct Entry {
    int Width = 0, Height = 0, Bits = 0;
    fx::Bytes Data;
};

// A DIB icon entry: header with doubled height, colour table, colour rows, AND-mask rows.
Entry DibEntry(const fx::Dib& d, const std::vector<fx::Bytes>& maskRows)
{
    Entry e{d.Width, d.Height, d.Bits, fx::DibBytes(d, 2 * d.Height)};
    for (int i = 0; i < d.Height; ++i) {
        fx::Bytes row = maskRows[static_cast<std::size_t>(d.Height - 1 - i)];
        row.resize(fx::Padded(row.size()), 0);
        e.Data.insert(e.Data.end(), row.begin(), row.end());
    }
    return e;
}

Entry PngEntry(int width, int height, const std::vector<std::uint8_t>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Entry e{width, height, 32, fx::Bytes(size)};
    EXPECT_TRUE(png_image_write_to_memory(&image, e.Data.data(), &size, 0, rgba.data(), 0, nullptr));
    e.Data.resize(size);
    return e;
}

fx::Bytes IcoFile(const std::vector<Entry>& entries)
{
    fx::Bytes file;
    fx::Put16(file, 0);
    fx::Put16(file, 1);
    fx::Put16(file, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        file.push_back(static_cast<std::uint8_t>(e.Width));
        file.push_back(static_cast<std::uint8_t>(e.Height));
        file.push_back(0);
        file.push_back(0);
        fx::Put16(file, 1);
        fx::Put16(file, static_cast<std::uint32_t>(e.Bits));
        fx::Put32(file, static_cast<std::uint32_t>(e.Data.size()));
        fx::Put32(file, offset);
        offset += static_cast<std::uint32_t>(e.Data.size());
    }
    for (const Entry& e : entries) file.insert(file.end(), e.Data.begin(), e.Data.end());
    return file;
}

// 2 x 2, 8 bits: red, lime / blue, white; the white pixel is masked out.
Entry MaskedEntry()
{
    fx::Dib d;
    d.Width = 2;
    d.Height = 2;
    d.Bits = 8;
    d.Colors = {fx::Quad(255, 0, 0), fx::Quad(0, 255, 0), fx::Quad(0, 0, 255), fx::Quad(255, 255, 255)};
    d.Rows = {{0, 1}, {2, 3}};
    return DibEntry(d, {{0x00}, {0x40}});
}

TColor Rgb(const TBitmap& b, int x, int y) { return b.PixelColor(x, y); }
int Alpha(const TBitmap& b, int x, int y) { return b.ScanLine(y)[4 * x + 3]; }

void Load(TIcon& icon, const fx::Bytes& bytes)
{
    TMemoryStream stream(bytes);
    icon.LoadFromStream(stream);
}

TEST(Icon, DibEntryWithItsAndMask)
{
    TIcon icon;
    int changes = 0;
    icon.OnChange = [&](TObject*) { ++changes; };
    Load(icon, IcoFile({MaskedEntry()}));
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(icon.Width(), 2);
    ASSERT_EQ(icon.Height(), 2);
    const TBitmap& image = *icon.Image();
    EXPECT_EQ(image.PixelFormat(), pf32bit);
    EXPECT_EQ(Rgb(image, 0, 0), clRed);
    EXPECT_EQ(Rgb(image, 1, 0), clLime);
    EXPECT_EQ(Rgb(image, 0, 1), clBlue);
    EXPECT_EQ(Alpha(image, 0, 0), 255);
    EXPECT_EQ(Alpha(image, 1, 1), 0);
    EXPECT_TRUE(icon.GetTransparent());

    // Drawn over grey, the masked pixel lets the grey through.
    TBitmap target;
    target.SetSize(2, 2);
    target.Canvas().Brush.Color = RGBColor(50, 50, 50);
    target.Canvas().FillRect(Rect(0, 0, 2, 2));
    target.Canvas().Draw(0, 0, &icon);
    EXPECT_EQ(target.PixelColor(0, 0), clRed);
    EXPECT_EQ(target.PixelColor(1, 1), RGBColor(50, 50, 50));
}

TEST(Icon, ThirtyTwoBitEntryUsesItsAlpha)
{
    fx::Dib d;
    d.Width = 2;
    d.Height = 1;
    d.Bits = 32;
    d.Rows = {{0, 0, 255, 255, 255, 0, 0, 128}};  // opaque red, half-transparent blue
    TIcon icon;
    Load(icon, IcoFile({DibEntry(d, {{0xC0}})}));  // the mask says transparent; alpha wins
    EXPECT_EQ(Alpha(*icon.Image(), 0, 0), 255);
    EXPECT_EQ(Alpha(*icon.Image(), 1, 0), 128);
    TBitmap target;
    target.SetSize(2, 1);
    target.Canvas().Brush.Color = clBlack;
    target.Canvas().FillRect(Rect(0, 0, 2, 1));
    target.Canvas().Draw(0, 0, &icon);
    EXPECT_EQ(target.PixelColor(1, 0), RGBColor(0, 0, 128));
}

TEST(Icon, ChoosesTheLargestThenTheDeepestEntry)
{
    std::vector<std::uint8_t> rgba(3 * 3 * 4, 0);
    for (int i = 0; i < 9; ++i) {
        rgba[4 * i + 1] = 200;                             // green
        rgba[4 * i + 3] = static_cast<std::uint8_t>(i == 4 ? 0 : 255);  // the centre transparent
    }
    TIcon icon;
    Load(icon, IcoFile({MaskedEntry(), PngEntry(3, 3, rgba)}));
    ASSERT_EQ(icon.Width(), 3);
    EXPECT_EQ(Rgb(*icon.Image(), 0, 0), RGBColor(0, 200, 0));
    EXPECT_EQ(Alpha(*icon.Image(), 1, 1), 0);

    // Same size: 1 bit loses to 8 bits whatever the order.
    fx::Dib mono;
    mono.Width = 2;
    mono.Height = 2;
    mono.Bits = 1;
    mono.Colors = {fx::Quad(0, 0, 0), fx::Quad(255, 255, 255)};
    mono.Rows = {{0x00}, {0x00}};
    Load(icon, IcoFile({DibEntry(mono, {{0}, {0}}), MaskedEntry()}));
    EXPECT_EQ(Rgb(*icon.Image(), 0, 0), clRed);
    Load(icon, IcoFile({MaskedEntry(), DibEntry(mono, {{0}, {0}})}));
    EXPECT_EQ(Rgb(*icon.Image(), 0, 0), clRed);
}

TEST(Icon, ABrokenBestEntryFallsBackToTheNext)
{
    Entry broken = PngEntry(4, 4, std::vector<std::uint8_t>(64, 255));
    broken.Data.resize(40);  // the header survives, the image data does not
    TIcon icon;
    Load(icon, IcoFile({broken, MaskedEntry()}));
    EXPECT_EQ(icon.Width(), 2);
}

TEST(Icon, EntriesClaimingHugeSizesAreComparedSafely)
{
    // PNG headers with the largest sizes sort first without overflow, fail to decode, and
    // leave the small entry to be shown.
    Entry huge{0, 0, 32, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}};
    for (int i = 0; i < 8; ++i) huge.Data.push_back(0xFF);
    huge.Data.insert(huge.Data.end(), {8, 6, 0, 0, 0});
    TIcon icon;
    Load(icon, IcoFile({huge, huge, MaskedEntry()}));
    EXPECT_EQ(icon.Width(), 2);
}

void PutBig32(fx::Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutChunk(fx::Bytes& out, const char* type, const fx::Bytes& data)
{
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A sound PNG start declaring width x height RGBA pixels whose data holds the first row only:
// libpng reads its header and starts on its rows.
fx::Bytes PngOfFirstRow(std::uint32_t width, std::uint32_t height)
{
    fx::Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    fx::Bytes header;
    PutBig32(header, width);
    PutBig32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    const std::vector<std::uint8_t> row(1 + std::size_t{width} * 4, 0);
    uLongf packed = compressBound(static_cast<uLong>(row.size()));
    fx::Bytes data(packed);
    EXPECT_EQ(compress2(data.data(), &packed, row.data(), static_cast<uLong>(row.size()), 9), Z_OK);
    data.resize(packed);
    PutChunk(png, "IDAT", data);
    return png;
}

// An icon of count entries that all point at one PNG.
fx::Bytes IconSharingOnePng(int count, const fx::Bytes& png)
{
    fx::Bytes file;
    fx::Put16(file, 0);
    fx::Put16(file, 1);
    fx::Put16(file, static_cast<std::uint32_t>(count));
    const auto offset = static_cast<std::uint32_t>(6 + 16 * count);
    for (int i = 0; i < count; ++i) {
        file.insert(file.end(), {0, 0, 0, 0});
        fx::Put16(file, 1);
        fx::Put16(file, 32);
        fx::Put32(file, static_cast<std::uint32_t>(png.size()));
        fx::Put32(file, offset);
    }
    file.insert(file.end(), png.begin(), png.end());
    return file;
}

// A 64 x 64 RGBA PNG of noise cut off inside its pixel data: its bytes could hold its pixels,
// so it is tried, and fails once its rows run out.
Entry BrokenNoisePng()
{
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : rgba) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    Entry e = PngEntry(64, 64, rgba);
    e.Data.resize(e.Data.size() / 2);
    return e;
}

constexpr std::uint64_t NoisePngBytes = 64 * 64 * 4;

// A file of about a kilobyte whose 64 entries each declare 16384 x 16384 pixels (1 GiB, within the
// budget) over a few bytes: nothing is allocated for any of them.
TEST(Icon, EntriesDeclaringMorePixelsThanTheirBytesCouldHoldAreRefusedUnpaid)
{
    const fx::Bytes file = IconSharingOnePng(64, PngOfFirstRow(16384, 16384));
    EXPECT_LT(file.size(), 1200u);
    icon::Allowance allowance(MemoryBudget);
    EXPECT_THROW(icon::DecodeBest(file, allowance), EInvalidGraphic);
    EXPECT_EQ(allowance.Spent(), 0u);
    TIcon icon;
    try {
        Load(icon, file);
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Icon image is not valid");
    }
}

// Entries that fail late are each paid for before they are tried, from one allowance for the
// whole file, so that many of them (or one listed many times) cost no more than it.
TEST(Icon, EveryEntryTriedIsPaidForFromTheFilesOneAllowance)
{
    const fx::Bytes broken = IcoFile(std::vector<Entry>(8, BrokenNoisePng()));
    icon::Allowance ample(MemoryBudget);
    EXPECT_THROW(icon::DecodeBest(broken, ample), EInvalidGraphic);
    EXPECT_EQ(ample.Spent(), 8 * NoisePngBytes);

    icon::Allowance scant(2 * NoisePngBytes + NoisePngBytes / 2);
    EXPECT_THROW(icon::DecodeBest(broken, scant), EOutOfMemory);
    EXPECT_EQ(scant.Spent(), 2 * NoisePngBytes);

    // A good entry after broken ones is still shown while the allowance lasts.
    const fx::Bytes mixed = IcoFile({BrokenNoisePng(), BrokenNoisePng(), MaskedEntry()});
    icon::Allowance enough(MemoryBudget);
    const std::unique_ptr<BitmapObject> image = icon::DecodeBest(mixed, enough);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width, 2);
    EXPECT_GE(enough.Spent(), 2 * NoisePngBytes);
}

TEST(Icon, SizeCannotChangeAndSavingGivesTheFileBack)
{
    fx::Bytes file = IcoFile({MaskedEntry()});
    TIcon icon;
    Load(icon, file);
    EXPECT_THROW(icon.SetWidth(5), EInvalidGraphicOperation);
    EXPECT_THROW(icon.SetHeight(5), EInvalidGraphicOperation);
    TMemoryStream out;
    icon.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), file);
}

TEST(Icon, MalformedFilesRaiseTheNamedError)
{
    const fx::Bytes good = IcoFile({MaskedEntry()});
    const std::vector<fx::Damage> damages = {
        {"empty", [](fx::Bytes& b) { b.clear(); }},
        {"reserved word set", [](fx::Bytes& b) { b[0] = 1; }},
        {"type 3", [](fx::Bytes& b) { b[2] = 3; }},
        {"no entries", [](fx::Bytes& b) { b[4] = 0; }},
        {"directory cut short", [](fx::Bytes& b) { b.resize(12); }},
        {"entry offset past the end", [](fx::Bytes& b) { fx::Set32(b, 18, 100000); }},
        {"entry header size unknown", [](fx::Bytes& b) { fx::Set32(b, 22, 7); }},
        {"entry height 0", [](fx::Bytes& b) { fx::Set32(b, 30, 0); }},
        {"colour rows cut short", [](fx::Bytes& b) { b.resize(22 + 40 + 16 + 4); }},
    };
    fx::ExpectEachDamageFails<TIcon>(good, damages, "Icon image is not valid");
}

TEST(Icon, TruncationAndBitFlipSweep)
{
    std::vector<std::uint8_t> rgba(2 * 2 * 4, 128);
    const std::vector<fx::Bytes> seeds = {IcoFile({MaskedEntry()}), IcoFile({PngEntry(2, 2, rgba)})};
    fx::SweepResult result = fx::Sweep(seeds, [](const fx::Bytes& bytes) {
        TIcon icon;
        Load(icon, bytes);
        return !icon.Empty();
    });
    EXPECT_EQ(result.Others, 0);
    EXPECT_GT(result.Pictures, 0);
    EXPECT_GT(result.Errors, 0);
}

}  // namespace
