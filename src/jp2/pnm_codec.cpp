/*
 * Reads and writes the Netpbm formats P1 to P6 for the codec layer. Decoding wraps the stream in a
 * buffered ByteSource and parses the header into a PnmHeader. It then checks that enough bytes
 * remain before anything is allocated, builds gray or RGB components whose precision comes from
 * maxval, and fills them row by row through SampleScale. Encoding always writes binary P5 or P6
 * with maxval 255, turning each sample into a byte with ToByte. Validation looks only at the two
 * magic bytes, and PnmFormatOps hands all three functions to the caller together.
 */
#include "pnm_codec.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/system/sysutils.h"

namespace jp2 {
namespace {

// Upper bound for width and height; the header parse is strict, so larger values fail rather than
// being cut.
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;
// The largest maxval, so a raw sample never needs more than two bytes.
constexpr std::uint32_t kMaxMaxval = 65535;

// Buffered reading from a codec stream; Get answers −1 at the end.
class ByteSource {
public:
    // The buffer is 64 KiB; FPos == FLen means it is empty and the next access refills it.
    explicit ByteSource(CodecStream& stream) : FStream(stream), FBuffer(1 << 16) {}

    int Get()
    {
        if (FPos == FLen && !Fill()) return -1;
        return FBuffer[FPos++];
    }
    int Peek()
    {
        if (FPos == FLen && !Fill()) return -1;
        return FBuffer[FPos];
    }
    // Copies across as many refills as needed; returns false if the stream ends first, with the
    // bytes read so far already written to `to`.
    bool ReadBlock(std::uint8_t* to, std::size_t count)
    {
        while (count > 0) {
            if (FPos == FLen && !Fill()) return false;
            std::size_t n = std::min(count, FLen - FPos);
            std::copy_n(FBuffer.data() + FPos, n, to);
            FPos += n;
            to += n;
            count -= n;
        }
        return true;
    }
    // Bytes left: what the buffer holds plus what the stream has after it.
    std::int64_t Remaining() { return static_cast<std::int64_t>(FLen - FPos) + FStream.Length() - FStream.Tell(); }

private:
    // A read of zero bytes marks the end of the stream; FPos is reset before reading so the buffer
    // starts over.
    bool Fill()
    {
        FPos = 0;
        FLen = static_cast<std::size_t>(FStream.Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size())));
        return FLen > 0;
    }
    CodecStream& FStream;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FPos = 0, FLen = 0;
};

// Blank means a space or the ASCII controls 9 to 13 (tab, line feed, vertical tab, form feed,
// carriage return).
bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Skips blanks and '#' comments (to the end of their line).
void SkipBlanks(ByteSource& in)
{
    for (;;) {
        int c = in.Peek();
        if (IsBlank(c)) in.Get();
        else if (c == '#') {
            while (c != -1 && c != '\n' && c != '\r') c = in.Get();
        } else return;
    }
}

// A decimal number after blanks and comments. Values above limit fail when strict, and are
// cut to limit otherwise.
bool ReadNumber(ByteSource& in, std::uint32_t limit, bool strict, std::uint32_t& value)
{
    SkipBlanks(in);
    // At least one digit is required, so a sign or an empty field fails.
    if (!IsDigit(in.Peek())) return false;
    std::uint64_t v = 0;
    while (IsDigit(in.Peek())) {
        v = v * 10 + static_cast<unsigned>(in.Get() - '0');
        if (v > limit) {
            if (strict) return false;
            // Example with limit 255 and the digits "1000": "100" stays 100, then 1000 exceeds 255
            // and becomes 256. Any further digits push v past the limit again and reset it to 256,
            // and in the end the value is cut to 255.
            v = limit + std::uint64_t{1};  // keeps v bounded while the digits run on
        }
    }
    int next = in.Peek();
    // The number must end at a blank, a comment or the end of data, so "12a" is rejected.
    if (next != -1 && !IsBlank(next) && next != '#') return false;
    value = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, limit));
    return true;
}

// Counts the significant bits: 255 gives 8, 256 gives 9, and 0 gives 0.
int BitLength(std::uint32_t v)
{
    int bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

struct PnmHeader {
    // P1 to P3 are plain (ASCII) and P4 to P6 raw; 1 and 4 are bitmaps, 3 and 6 are RGB.
    int magic = 0;  // 1..6
    std::uint32_t width = 0, height = 0, maxval = 1;
    bool Plain() const { return magic <= 3; }
    bool Bitmap() const { return magic == 1 || magic == 4; }
    int Channels() const { return magic == 3 || magic == 6 ? 3 : 1; }
};

// Fields are read in order: 'P', the digit, width, height, then maxval unless the image is a
// bitmap, whose maxval stays 1.
bool ReadHeader(ByteSource& in, PnmHeader& h)
{
    if (in.Get() != 'P') return false;
    int m = in.Get();
    if (m < '1' || m > '6') return false;
    h.magic = m - '0';
    if (!ReadNumber(in, kMaxDimension, true, h.width) || !ReadNumber(in, kMaxDimension, true, h.height)) return false;
    if (h.width == 0 || h.height == 0) return false;
    if (!h.Bitmap()) {
        if (!ReadNumber(in, kMaxMaxval, true, h.maxval) || h.maxval == 0) return false;
    }
    // Raw data follows exactly one blank; plain data may follow more blanks and comments.
    if (!h.Plain() && !IsBlank(in.Get())) return false;
    return true;
}

// Maps samples 0..maxval onto the component's full precision, so that maxval shows as
// white whatever it is; a maxval of 2^n − 1 maps onto itself.
class SampleScale {
public:
    // FTop is the all-ones value at maxval's bit length; for a maxval of 1000 that is 10 bits, so
    // FTop is 1023.
    explicit SampleScale(std::uint32_t maxval)
        : FMaxval(maxval), FTop((std::uint32_t{1} << BitLength(maxval)) - 1)
    {
    }
    int Precision() const { return BitLength(FMaxval); }
    std::int32_t operator()(std::uint32_t v) const
    {
        // Raw data can hold values above maxval, so they are clamped first.
        v = std::min(v, FMaxval);
        if (FTop == FMaxval) return static_cast<std::int32_t>(v);
        // Rounded scaling; for maxval 1000, v = 500 gives (511500 + 500) / 1000 = 512, and v =
        // 1000 gives 1023.
        return static_cast<std::int32_t>((std::uint64_t{v} * FTop + FMaxval / 2) / FMaxval);
    }

private:
    std::uint32_t FMaxval, FTop;
};

bool ReadRaster(ByteSource& in, const PnmHeader& h, std::vector<std::int32_t*>& planes)
{
    const int channels = h.Channels();
    const std::size_t width = h.width;
    const SampleScale scale(h.maxval);
    std::vector<std::uint8_t> row;
    if (!h.Plain()) {
        // A maxval above 255 means two bytes per sample, most significant byte first.
        const std::size_t bytesPerSample = h.maxval > 255 ? 2 : 1;
        // Bitmap rows pack 8 pixels per byte and pad to a whole byte, so a width of 10 takes 2
        // bytes.
        const std::size_t rowBytes = h.Bitmap() ? (width + 7) / 8 : width * channels * bytesPerSample;
        row.resize(rowBytes);
        for (std::uint32_t y = 0; y < h.height; ++y) {
            if (!in.ReadBlock(row.data(), rowBytes)) return false;
            const std::size_t base = std::size_t{y} * width;
            if (h.Bitmap()) {
                // The first pixel sits in the most significant bit of each byte.
                for (std::size_t x = 0; x < width; ++x)
                    planes[0][base + x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 1;  // 1 is black
                continue;
            }
            const std::uint8_t* p = row.data();
            for (std::size_t x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c) {
                    std::uint32_t v = bytesPerSample == 2 ? (std::uint32_t{p[0]} << 8 | p[1]) : p[0];
                    p += bytesPerSample;
                    planes[static_cast<std::size_t>(c)][base + x] = scale(v);
                }
        }
        return true;
    }
    // Plain data is read one sample at a time, with component order interleaved within each pixel.
    for (std::uint32_t y = 0; y < h.height; ++y) {
        const std::size_t base = std::size_t{y} * width;
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                std::int32_t sample;
                if (h.Bitmap()) {
                    // Plain bitmaps need no blanks between their digits.
                    SkipBlanks(in);
                    int d = in.Get();
                    if (d != '0' && d != '1') return false;
                    sample = d == '1' ? 0 : 1;
                } else {
                    std::uint32_t v;
                    // Not strict here: a plain sample above maxval is cut to maxval instead of
                    // failing.
                    if (!ReadNumber(in, h.maxval, false, v)) return false;
                    sample = scale(v);
                }
                planes[static_cast<std::size_t>(c)][base + x] = sample;
            }
    }
    return true;
}

std::unique_ptr<CodecImage> DecodePnm(CodecStream& stream, const std::string&)
{
    ByteSource in(stream);
    PnmHeader h;
    if (!ReadHeader(in, h)) return nullptr;
    const int channels = h.Channels();
    // Every sample takes at least one byte (a digit, or a packed byte per 8 bitmap pixels),
    // so a file too short for its size is turned away before anything is allocated.
    std::uint64_t least;
    // Example: a raw bitmap of 10 by 3 needs at least 2 × 3 = 6 bytes; a plain 4 by 4 gray image
    // needs at least 16, one digit per sample.
    if (h.Bitmap() && !h.Plain()) least = (std::uint64_t{h.width} + 7) / 8 * h.height;
    else least = std::uint64_t{h.width} * h.height * channels * (!h.Plain() && h.maxval > 255 ? 2 : 1);
    // A negative remaining count is treated as zero, so any nonzero need fails.
    if (least > static_cast<std::uint64_t>(std::max<std::int64_t>(in.Remaining(), 0))) return nullptr;
    BudgetedSize({h.width, h.height, static_cast<std::uint64_t>(channels), sizeof(std::int32_t)});

    auto image = std::make_unique<CodecImage>();
    ComponentParams params;
    params.width = h.width;
    params.height = h.height;
    // Bitmaps get 1 bit; otherwise precision is maxval's bit length, for example 8 for 255 and 10
    // for 1000.
    params.prec = h.Bitmap() ? 1 : SampleScale(h.maxval).Precision();
    for (int c = 0; c < channels; ++c)
        if (!image->AddComponent(params)) return nullptr;
    if (channels == 1) {
        image->SetFamily(ColorFamily::Gray);
        image->SetComponentType(0, ComponentType::Gray);
    } else {
        image->SetFamily(ColorFamily::Rgb);
        image->SetComponentType(0, ComponentType::Red);
        image->SetComponentType(1, ComponentType::Green);
        image->SetComponentType(2, ComponentType::Blue);
    }
    std::vector<std::int32_t*> planes;
    // Plane order follows the order in which the components were added, which matches the channel
    // order in the file.
    for (int c = 0; c < channels; ++c) planes.push_back(image->Component(c).samples.get());
    if (!ReadRaster(in, h, planes)) return nullptr;
    return image;
}

// A sample of prec bits as a byte: clamped to the component's range, then scaled.
std::uint8_t ToByte(std::int32_t v, int prec)
{
    // Negative samples become 0 and values above the precision's range become 255.
    if (v <= 0) return 0;
    const std::uint32_t top = (std::uint32_t{1} << prec) - 1;
    std::uint32_t u = std::min(static_cast<std::uint32_t>(v), top);
    if (prec == 8) return static_cast<std::uint8_t>(u);
    // Example with prec 10: top is 1023, and u = 512 gives (130560 + 511) / 1023 = 128.
    return static_cast<std::uint8_t>((std::uint64_t{u} * 255 + top / 2) / top);
}

bool EncodePnm(CodecImage& image, CodecStream& stream, const std::string&)
{
    // Holds the component indices in R, G, B order, or just the gray one; a missing type shows as
    // −1 and is rejected below.
    std::vector<int> used;
    if (image.Family() == ColorFamily::Rgb)
        used = {image.ComponentByType(ComponentType::Red), image.ComponentByType(ComponentType::Green),
                image.ComponentByType(ComponentType::Blue)};
    else if (image.Family() == ColorFamily::Gray) used = {image.ComponentByType(ComponentType::Gray)};
    else return false;
    if (std::find(used.begin(), used.end(), -1) != used.end()) return false;
    const ComponentParams& first = image.Component(used[0]).params;
    const std::uint32_t width = first.width, height = first.height;
    if (width == 0 || height == 0) return false;
    for (int c : used) {
        const ComponentParams& p = image.Component(c).params;
        // Every used component must share the first one's size, be unsubsampled and hold 1 to 16
        // bits.
        if (p.width != width || p.height != height || p.hstep != 1 || p.vstep != 1 || p.prec < 1 || p.prec > 16)
            return false;
    }
    // The header always declares maxval 255, because every sample is written as one byte.
    std::string header = (used.size() == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                         std::to_string(height) + "\n255\n";
    if (!stream.Write(header.data(), static_cast<std::int64_t>(header.size()))) return false;
    // One interleaved row is built per line: for RGB each pixel takes three consecutive bytes.
    std::vector<std::uint8_t> row(std::size_t{width} * used.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::size_t c = 0; c < used.size(); ++c) {
            const ImageComponent& comp = image.Component(used[c]);
            const std::int32_t* from = comp.samples.get() + std::size_t{y} * width;
            for (std::uint32_t x = 0; x < width; ++x)
                row[std::size_t{x} * used.size() + c] = ToByte(from[x], comp.params.prec);
        }
        if (!stream.Write(row.data(), static_cast<std::int64_t>(row.size()))) return false;
    }
    return true;
}

bool ValidatePnm(CodecStream& stream)
{
    std::array<std::uint8_t, 2> magic{};
    // Needs at least two bytes; fewer fails the check.
    if (stream.Peek(magic.data(), 2) != 2) return false;
    return magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
}

}  // namespace

const FormatOps& PnmFormatOps()
{
    // The local static is built once and shared by every caller.
    static const FormatOps ops{DecodePnm, EncodePnm, ValidatePnm};
    return ops;
}

}  // namespace jp2
