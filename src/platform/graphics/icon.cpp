#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "dib.h"
#include "icon_reader.h"
#include "raster.h"

struct TIcon::Data {
    std::vector<std::uint8_t> FileBytes;
    std::unique_ptr<TBitmap> Image;  // 32 bits, the fourth byte alpha
};

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic("Icon image is not valid"); }

constexpr std::array<std::uint8_t, 8> PngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPng(const std::uint8_t* data, std::size_t size)
{
    return size >= PngSignature.size() && std::equal(PngSignature.begin(), PngSignature.end(), data);
}

struct Candidate {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::int64_t Width = 0, Height = 0;
    int Bits = 0;
    bool Png = false;
};

// Reads the size and depth of one entry from its own header; false when it has none.
bool Describe(Candidate& c)
{
    if (c.Png) {
        // The IHDR chunk follows the signature: length, "IHDR", width, height, depth, colour type.
        if (c.Size < 26) return false;
        const std::uint8_t* p = c.Data + 16;
        c.Width = (static_cast<std::int64_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        c.Height = (static_cast<std::int64_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
        int channels = 1;
        switch (p[9]) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: break;
        }
        c.Bits = p[8] * channels;
        return c.Width > 0 && c.Height > 0;
    }
    bytes::Reader r(c.Data, c.Size);
    dib::Info info;
    if (!dib::ReadInfo(r, info)) return false;
    c.Width = info.Header.biWidth;
    c.Height = info.Header.biHeight / 2;
    c.Bits = info.Header.biBitCount;
    return c.Width > 0 && c.Height > 0;
}

// Deflate, which holds a PNG's pixels, expands its data at most 1032 times.
constexpr std::uint64_t MostDeflateExpansion = 1032;

// Whether the entry's own bytes could hold the pixels its header declares. A PNG's rows
// before filtering take a byte each and their samples; a DIB's colour rows must all be there.
bool DataCouldHold(const Candidate& c)
{
    const std::uint64_t width = static_cast<std::uint64_t>(c.Width), height = static_cast<std::uint64_t>(c.Height);
    if (c.Png) {
        if (c.Bits <= 0) return false;
        const std::uint64_t rowBytes = (width * static_cast<std::uint64_t>(c.Bits) + 7) / 8 + 1;  // 32-bit factors
        // Compared by division: rowBytes x height may exceed 64 bits.
        return rowBytes <= MostDeflateExpansion * c.Size && height <= MostDeflateExpansion * c.Size / rowBytes;
    }
    bytes::Reader r(c.Data, c.Size);
    dib::Info info;
    if (!dib::ReadInfo(r, info)) return false;
    TBitmapInfoHeader colour = info.Header;
    colour.biHeight /= 2;  // the colour rows, then the mask rows
    try {
        const std::uint64_t rows = dib::ImageBytes(colour);
        return rows != 0 && rows <= c.Size;
    } catch (const EOutOfMemory&) {
        return true;  // refused for memory when it is tried
    }
}

// The bytes of pixels decoding the entry allocates: the 32-bit image shown and, for a DIB,
// its colour rows in the pixel model first. Raises EOutOfMemory beyond the memory budget.
std::uint64_t DecodingBytes(const Candidate& c)
{
    const std::uint64_t shown = BudgetedSize({pixels::RowBytes(c.Width, 32), static_cast<std::uint64_t>(c.Height)});
    if (c.Png) return shown;
    const int storedBits = c.Bits <= 1 ? 1 : c.Bits <= 8 ? 8 : c.Bits <= 24 ? 24 : 32;
    const std::uint64_t colour =
        BudgetedSize({pixels::RowBytes(c.Width, storedBits), static_cast<std::uint64_t>(c.Height)});
    CheckMemoryBudget(shown + colour);
    return shown + colour;
}

std::unique_ptr<BitmapObject> DecodePng(const Candidate& c)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image* Image;
        ~Release() { png_image_free(Image); }
    } release{&image};
    if (!png_image_begin_read_from_memory(&image, c.Data, c.Size)) return nullptr;
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX) return nullptr;
    image.format = PNG_FORMAT_BGRA;
    // The size charged for is the one the entry's header declared; libpng reads the same one.
    if (image.width != static_cast<std::uint64_t>(c.Width) || image.height != static_cast<std::uint64_t>(c.Height))
        return nullptr;
    // Every row is written by the decode (the stride holds no padding at 32 bits); a decode that
    // fails early has touched only the rows it reached.
    auto result = pixels::AllocateUnfilled(static_cast<int>(image.width), static_cast<int>(image.height), pf32bit);
    if (!png_image_finish_read(&image, nullptr, result->Pixels.data(), static_cast<png_int_32>(result->Stride), nullptr))
        return nullptr;
    return result;
}

std::unique_ptr<BitmapObject> DecodeDib(const Candidate& c)
{
    bytes::Reader r(c.Data, c.Size);
    dib::Info info;
    if (!dib::ReadInfo(r, info)) return nullptr;
    TBitmapInfoHeader h = info.Header;
    if (h.biHeight <= 0) return nullptr;
    h.biHeight /= 2;  // the colour rows, then the mask rows
    std::vector<TRGBQuad> colors;
    if (!dib::ReadColors(r, info, dib::TableEntries(info), colors)) return nullptr;
    const std::uint64_t colorBytes = dib::ImageBytes(h);
    if (colorBytes == 0 || !r.Has(static_cast<std::size_t>(colorBytes))) return nullptr;
    auto colorImage = dib::FromBits(h, r.Here(), static_cast<std::size_t>(colorBytes), colors.data(),
                                    static_cast<int>(colors.size()));
    if (!colorImage) return nullptr;
    r.Seek(r.Position() + static_cast<std::size_t>(colorBytes));

    const int width = colorImage->Width, height = colorImage->Height;
    auto result = pixels::Allocate(width, height, pf32bit);
    bool hasAlpha = false;
    if (colorImage->Bits == 32)
        for (int y = 0; y < height && !hasAlpha; ++y)
            for (int x = 0; x < width; ++x)
                if (colorImage->Row(y)[4 * x + 3] != 0) {
                    hasAlpha = true;
                    break;
                }
    // The mask: 1 bit per pixel, bottom-up; missing mask rows leave the pixels opaque.
    const std::size_t maskRow = static_cast<std::size_t>(pixels::RowBytes(width, 1));
    const bool maskThere = r.Has(maskRow * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* mask = maskThere ? r.Here() + static_cast<std::size_t>(height - 1 - y) * maskRow : nullptr;
        std::uint8_t* d = result->Row(y);
        for (int x = 0; x < width; ++x, d += 4) {
            std::uint32_t rgb = pixels::RgbPixel(*colorImage, x, y);
            d[0] = static_cast<std::uint8_t>(rgb);
            d[1] = static_cast<std::uint8_t>(rgb >> 8);
            d[2] = static_cast<std::uint8_t>(rgb >> 16);
            if (hasAlpha)
                d[3] = colorImage->Row(y)[4 * x + 3];
            else
                d[3] = mask && ((mask[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
        }
    }
    return result;
}

}  // namespace

namespace icon {

bool Allowance::Take(std::uint64_t bytes)
{
    if (bytes > FLeft) return false;
    FLeft -= bytes;
    FSpent += bytes;
    return true;
}

std::unique_ptr<BitmapObject> DecodeBest(std::span<const std::uint8_t> file, Allowance& allowance)
{
    bytes::Reader r(file.data(), file.size());
    std::uint16_t reserved = 0, type = 0, count = 0;
    if (!r.U16(reserved) || !r.U16(type) || !r.U16(count)) Invalid();
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) Invalid();
    std::vector<Candidate> candidates;
    for (int i = 0; i < count; ++i) {
        std::uint8_t skip8 = 0;
        std::uint16_t skip16 = 0;
        std::uint32_t size = 0, offset = 0;
        if (!r.U8(skip8) || !r.U8(skip8) || !r.U8(skip8) || !r.U8(skip8) || !r.U16(skip16) || !r.U16(skip16) ||
            !r.U32(size) || !r.U32(offset))
            Invalid();
        if (offset >= file.size() || size == 0) continue;
        Candidate c;
        c.Data = file.data() + offset;
        c.Size = std::min<std::size_t>(size, file.size() - offset);
        c.Png = IsPng(c.Data, c.Size);
        if (Describe(c) && DataCouldHold(c)) candidates.push_back(c);
    }
    // Largest first, then deepest.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Sizes come from 32-bit fields, so their products fit in 64 unsigned bits.
        const auto areaA = static_cast<std::uint64_t>(a.Width) * static_cast<std::uint64_t>(a.Height);
        const auto areaB = static_cast<std::uint64_t>(b.Width) * static_cast<std::uint64_t>(b.Height);
        if (areaA != areaB) return areaA > areaB;
        return a.Bits > b.Bits;
    });
    // Each entry tried is paid for from the file's one allowance before anything is allocated
    // for it, so entries that fail late (or one entry listed many times) cost the file no more
    // than one budget in all.
    bool refusedForMemory = false;
    for (const Candidate& c : candidates) {
        std::uint64_t cost = 0;
        try {
            cost = DecodingBytes(c);
        } catch (const EOutOfMemory&) {
            refusedForMemory = true;
            continue;
        }
        if (!allowance.Take(cost)) {
            refusedForMemory = true;
            continue;
        }
        std::unique_ptr<BitmapObject> image = c.Png ? DecodePng(c) : DecodeDib(c);
        if (image) return image;
    }
    if (refusedForMemory) throw EOutOfMemory();
    Invalid();
}

}  // namespace icon

TIcon::TIcon() : FData(std::make_unique<Data>()) {}

TIcon::~TIcon() = default;

void TIcon::Draw(TCanvas& canvas, const TRect& rect)
{
    if (!FData->Image || FData->Image->Empty()) return;
    raster::BlitOptions options;
    options.Alpha = true;
    options.Smooth = canvas.IsDisplay();
    raster::Blit(canvas, rect, *FData->Image->Handle(), Rect(0, 0, FData->Image->Width(), FData->Image->Height()),
                 options);
}

bool TIcon::GetEmpty() { return !FData->Image || FData->Image->Empty(); }
int TIcon::GetWidth() { return FData->Image ? FData->Image->Width() : 0; }
int TIcon::GetHeight() { return FData->Image ? FData->Image->Height() : 0; }
void TIcon::SetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }
void TIcon::SetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }

void TIcon::LoadFromStream(TStream& stream)
{
    const std::int64_t left = stream.Size() - stream.Position();
    if (left < 6) Invalid();
    CheckMemoryBudget(static_cast<std::uint64_t>(left));
    std::vector<std::uint8_t> file;
    try {
        file.resize(static_cast<std::size_t>(left));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    if (stream.Read(file.data(), left) != left) Invalid();

    icon::Allowance allowance(MemoryBudget);
    std::unique_ptr<BitmapObject> image = icon::DecodeBest(file, allowance);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetHandle(image.release());
    FData->Image = std::move(bitmap);
    FData->FileBytes = std::move(file);
    Changed(this);
}

void TIcon::SaveToStream(TStream& stream)
{
    if (!FData->FileBytes.empty())
        stream.WriteBuffer(FData->FileBytes.data(), static_cast<std::int64_t>(FData->FileBytes.size()));
}

const TBitmap* TIcon::Image() const { return FData->Image.get(); }
