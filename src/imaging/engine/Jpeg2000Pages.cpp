/*
 * Decodes JPEG-2000 files, in JP2 form or as a bare code stream, with the engine's jp2 codec into
 * library bitmaps, and tells a file's declared pixel work before any decoding. CheckedReadStream
 * adapts a FileReader to the TStream the codec reads. PlanFor chooses the bitmap type and depth
 * from the component parameters. BitmapSink, handed to the format's DecodeInto, allocates the
 * bitmap in Start or Whole and fills it tile by tile. Both entry points rewind the reader first
 * and return nothing on refusal or on a caught exception, so the caller can fall back to the
 * library's reader.
 */
#include "Jpeg2000Pages.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "jp2/codec.h"
#include "jp2/openjpeg_codec.h"
#include "platform/system/classes.h"
#include "platform/system/sysutils.h"

namespace imagelib {

namespace {

// The codec reads through a stream; this one reads the file through the engine's checked reads.
class CheckedReadStream : public TStream {
public:
    PAGOLIN_CLASS_NAME(CheckedReadStream)
    explicit CheckedReadStream(FileReader& reader) : FReader(reader) {}

    // Reads in pieces of at most 16 MiB so that each count fits the reader's unsigned length; a 40
    // MiB request reads 16, 16 and then 8. The loop stops at the first short read and returns the
    // bytes actually got.
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        constexpr std::int64_t kPiece = std::int64_t{1} << 24;
        auto* to = static_cast<std::uint8_t*>(buffer);
        std::int64_t done = 0;
        while (done < count) {
            const auto piece = static_cast<unsigned>(std::min(count - done, kPiece));
            const unsigned got = FReader.Read(to + done, 1, piece);
            done += got;
            if (got < piece) break;
        }
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // The base is 0 from the start, the current position, or the file's size from the end. A
    // target outside 0..LONG_MAX leaves the position unchanged. The return value is always the
    // reader's actual position, so the codec sees where the reader really is.
    std::int64_t Seek(std::int64_t offset, int origin) override
    {
        std::int64_t base = 0;
        if (origin == soFromCurrent) base = FReader.Tell();
        if (origin == soFromEnd) base = static_cast<std::int64_t>(FReader.Bytes().Size());
        const std::int64_t target = base + offset;
        if (offset > 0 && target < base) return FReader.Tell();
        if (target >= 0 && target <= LONG_MAX) FReader.Seek(static_cast<long>(target), SEEK_SET);
        return FReader.Tell();
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(FReader.Bytes().Size()); }

private:
    FileReader& FReader;
};

// The bitmap the library's reader makes of an image of these components: when they agree in
// sampling and precision and are 1, 3 or 4 of them, grey, colour or colour with alpha; else
// the first alone, as grey. Up to 8 bits a sample in a standard bitmap, up to 16 in the 16-bit
// types; its size is the first component's.
struct BitmapPlan {
    // The fields hold the library image type, the total bits per pixel, the number of channels
    // written, and the first component's size.
    FREE_IMAGE_TYPE Type = ::FIT_UNKNOWN;
    unsigned BitsPerPixel = 0;
    unsigned Channels = 0;
    std::uint32_t Width = 0, Height = 0;
};

// With three alike components at 12 bits, the plan is FIT_RGB16 at 48 bits; with four alike at 8
// bits, it is FIT_BITMAP at 32 bits; with two components, or components that differ, it is one
// grey channel.
std::optional<BitmapPlan> PlanFor(const std::vector<jp2::ComponentParams>& components)
{
    if (components.empty()) return std::nullopt;
    bool alike = true;
    // Only neighbouring pairs are compared, which is enough because equality carries along the
    // chain; one differing pair makes every component count as unlike.
    for (std::size_t c = 0; c + 1 < components.size(); ++c) {
        const jp2::ComponentParams &a = components[c], &b = components[c + 1];
        alike = alike && a.hstep == b.hstep && a.vstep == b.vstep && a.prec == b.prec;
    }
    const std::size_t count = components.size();
    BitmapPlan plan;
    plan.Channels = alike && (count == 1 || count == 3 || count == 4) ? static_cast<unsigned>(count) : 1;
    const jp2::ComponentParams& first = components.front();
    plan.Width = first.width;
    plan.Height = first.height;
    // Zero sizes and precisions outside 1..16 give no plan.
    if (plan.Width == 0 || plan.Height == 0 || first.prec < 1 || first.prec > 16) return std::nullopt;
    for (unsigned c = 1; c < plan.Channels; ++c)
        if (components[c].width != plan.Width || components[c].height != plan.Height) return std::nullopt;
    // Indexed by channels minus one; the second entry is never chosen, since the channel count is
    // never 2.
    static constexpr FREE_IMAGE_TYPE kWide[] = {::FIT_UINT16, ::FIT_UNKNOWN, ::FIT_RGB16, ::FIT_RGBA16};
    plan.Type = first.prec <= 8 ? ::FIT_BITMAP : kWide[plan.Channels - 1];
    plan.BitsPerPixel = plan.Channels * (first.prec <= 8 ? 8 : 16);
    return plan;
}

// One row of a plane's samples as 32-bit values.
void ReadSamples(const jp2::TilePlane& plane, std::size_t from, std::uint32_t count, std::int32_t* to)
{
    // The plane holds 1-, 2- or other-size samples; signed 1- and 2-byte samples are
    // sign-extended. memcpy is used because the bytes may be unaligned.
    const std::uint8_t* at = plane.bytes + from * plane.sampleSize;
    switch (plane.sampleSize) {
    case 1:
        for (std::uint32_t i = 0; i < count; ++i)
            to[i] = plane.sgnd ? static_cast<std::int8_t>(at[i]) : static_cast<std::int32_t>(at[i]);
        break;
    case 2:
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, at + 2 * i, 2);
            to[i] = plane.sgnd ? static_cast<std::int16_t>(v) : static_cast<std::int32_t>(v);
        }
        break;
    // Any other sample size is taken as 32-bit values copied as they are.
    default: std::memcpy(to, at, std::size_t{count} * 4); break;
    }
}

// Writes tiles (or the whole image as one tile) into the bitmap of the plan. Signed samples
// are moved up by half their range, and every sample is then cut to the bitmap's sample
// size, as the library's reader does.
class BitmapSink : public jp2::ImageSink {
public:
    // Hands the bitmap to the caller; it is null after a refusal, after Abandon, or when Begin
    // failed.
    FIBITMAP* Take() { return FBitmap.release(); }

    // Used when the codec gives the whole image at once: each component's samples are 32-bit, and
    // a component without samples refuses the image.
    bool Whole(jp2::CodecImage& image) override
    {
        std::vector<jp2::ComponentParams> components;
        for (int c = 0; c < image.ComponentCount(); ++c) components.push_back(image.Component(c).params);
        if (!Begin(components)) return false;
        jp2::TileSamples whole{0, 0, FPlan.Width, FPlan.Height, {}};
        for (unsigned c = 0; c < FPlan.Channels; ++c) {
            const jp2::ImageComponent& component = image.Component(static_cast<int>(c));
            if (!component.samples) return Refuse();
            whole.planes.push_back(
                jp2::TilePlane{reinterpret_cast<const std::uint8_t*>(component.samples.get()), 4, component.params.sgnd});
        }
        // A tile that fails drops the bitmap through Refuse.
        return Tile(whole) || Refuse();
    }
    bool Start(const jp2::ImageLayout& layout) override { return Begin(layout.components); }
    bool Tile(const jp2::TileSamples& tile) override
    {
        // The bounds are checked by subtraction so that left plus width cannot overflow; a tile
        // outside the planned image is refused.
        if (!FBitmap || tile.planes.size() < FPlan.Channels || tile.left > FPlan.Width ||
            tile.width > FPlan.Width - tile.left || tile.top > FPlan.Height || tile.height > FPlan.Height - tile.top)
            return false;
        // The row holds channel after channel, each tile.width values long, as PutRow expects.
        std::vector<std::int32_t> row(std::size_t{tile.width} * FPlan.Channels);
        for (std::uint32_t y = 0; y < tile.height; ++y) {
            for (unsigned c = 0; c < FPlan.Channels; ++c)
                ReadSamples(tile.planes[c], std::size_t{y} * tile.width, tile.width, row.data() + std::size_t{c} * tile.width);
            BYTE* line = FreeImage_GetScanLine(FBitmap.get(), static_cast<int>(FPlan.Height - 1 - (tile.top + y)));
            if (FPlan.Type == ::FIT_BITMAP)
                PutRow<BYTE>(line + std::size_t{tile.left} * FPlan.Channels, row.data(), tile.width, kByteSlots);
            else
                PutRow<WORD>(reinterpret_cast<WORD*>(line) + std::size_t{tile.left} * FPlan.Channels, row.data(),
                             tile.width, kWordSlots);
        }
        return true;
    }
    bool Finish() override { return FBitmap != nullptr; }
    void Abandon() override { FBitmap.reset(); }

private:
    // Where red, green, blue and alpha go within a pixel: a standard bitmap keeps the
    // machine's order, the 16-bit types red first.
    static constexpr unsigned kByteSlots[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
    static constexpr unsigned kWordSlots[4] = {0, 1, 2, 3};

    struct Unloader {
        void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
    };

    // Drops the partly built bitmap so that Take and Finish report failure.
    bool Refuse()
    {
        FBitmap.reset();
        return false;
    }

    // Any earlier bitmap is dropped first. Signed components are lifted by half their range, so a
    // signed 8-bit sample of -128 becomes 0.
    bool Begin(const std::vector<jp2::ComponentParams>& components)
    {
        FBitmap.reset();
        const std::optional<BitmapPlan> plan = PlanFor(components);
        if (!plan) return false;
        FPlan = *plan;
        for (unsigned c = 0; c < FPlan.Channels; ++c)
            FOffsets[c] = components[c].sgnd ? std::int32_t{1} << (components[c].prec - 1) : 0;
        // The budget is checked before allocation at bytes per pixel, for example 48 bits giving
        // 6.
        BudgetedSize({FPlan.Width, FPlan.Height, FPlan.BitsPerPixel / 8});
        if (FPlan.Type != ::FIT_BITMAP) {
            FBitmap.reset(FreeImage_AllocateT(FPlan.Type, static_cast<int>(FPlan.Width), static_cast<int>(FPlan.Height)));
        } else {
            FBitmap.reset(FreeImage_Allocate(static_cast<int>(FPlan.Width), static_cast<int>(FPlan.Height),
                                             static_cast<int>(FPlan.BitsPerPixel), FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                             FI_RGBA_BLUE_MASK));
            // An 8-bit grey bitmap gets a ramp palette, so index i shows as grey level i.
            if (FBitmap && FPlan.BitsPerPixel == 8) {
                RGBQUAD* palette = FreeImage_GetPalette(FBitmap.get());
                for (unsigned i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
            }
        }
        return FBitmap != nullptr;
    }

    // One row of the planes' values (plane after plane) into the pixels of a line.
    template <class Sample>
    void PutRow(Sample* to, const std::int32_t* values, std::uint32_t width, const unsigned (&slots)[4]) const
    {
        // One channel is written straight into the line, while several are interleaved at their
        // slots; with three channels, pixel x's channel c lands at x*3 + slots[c].
        const unsigned channels = FPlan.Channels;
        for (unsigned c = 0; c < channels; ++c) {
            const std::int32_t* from = values + std::size_t{c} * width;
            const std::int32_t offset = FOffsets[c];
            Sample* into = to + (channels == 1 ? 0 : slots[c]);
            for (std::uint32_t x = 0; x < width; ++x) into[std::size_t{x} * channels] = static_cast<Sample>(from[x] + offset);
        }
    }

    BitmapPlan FPlan;
    std::int32_t FOffsets[4] = {};
    std::unique_ptr<FIBITMAP, Unloader> FBitmap;
};

// Only JP2 and J2K have codec operations; any other format gets null, so both entry points decline
// it.
const jp2::FormatOps* OpsOf(FREE_IMAGE_FORMAT fif)
{
    return fif == ::FIF_JP2 ? &jp2::Jp2FormatOps() : fif == ::FIF_J2K ? &jp2::JpcFormatOps() : nullptr;
}

}  // namespace

// Reads only the layout, not the samples. Without a plan, for example at a precision above 16, the
// layout's size is reported at 8 bits a pixel.
std::optional<PixelWork> DeclaredJpeg2000Work(FREE_IMAGE_FORMAT fif, FileReader& reader)
{
    const jp2::FormatOps* ops = OpsOf(fif);
    if (!ops || reader.Seek(0, SEEK_SET) != 0) return std::nullopt;
    jp2::ImageLayout layout;
    try {
        CheckedReadStream host(reader);
        jp2::CodecStream stream(host, jp2::CodecStream::Mode::Read);
        if (!ops->Validate(stream) || !jp2::ReadStreamLayout(stream, layout)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Rewinds so that a later read of the same reader starts at the beginning.
    if (reader.Seek(0, SEEK_SET) != 0) return std::nullopt;
    const std::optional<BitmapPlan> plan = PlanFor(layout.components);
    if (!plan) return PixelWork{PixelWork::Kind::Reading, fif, layout.width, layout.height, 8};
    return PixelWork{PixelWork::Kind::Reading, fif, plan->Width, plan->Height, plan->BitsPerPixel};
}

FIBITMAP* DecodeJpeg2000Page(FREE_IMAGE_FORMAT fif, FileReader& reader)
{
    const jp2::FormatOps* ops = OpsOf(fif);
    // Declines formats the codec cannot decode into a sink, as well as a failed rewind.
    if (!ops || !ops->DecodeInto || reader.Seek(0, SEEK_SET) != 0) return nullptr;
    try {
        CheckedReadStream host(reader);
        jp2::CodecStream stream(host, jp2::CodecStream::Mode::Read);
        if (!ops->Validate(stream)) return nullptr;
        BitmapSink sink;
        if (!ops->DecodeInto(stream, sink)) return nullptr;
        return sink.Take();
    } catch (const std::exception&) {
        // Beyond the memory budget, or a read the stream could not make: the library's reader
        // is tried, within the same limits.
        return nullptr;
    }
}

}  // namespace imagelib
