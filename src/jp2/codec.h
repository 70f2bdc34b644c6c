#pragma once
// The codec layer under the JPEG-2000 graphic: decoded images as colour-space family plus
// components of integer samples, sample matrices, the table of formats with their decode,
// encode and validate operations, and the option text the encoders take.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec_stream.h"

namespace jp2 {

enum class ColorFamily { Other, Gray, Rgb, YCbCr };

// What a component holds within its image's colour space.
enum class ComponentType { Unknown, Gray, Red, Green, Blue, Y, Cb, Cr, Opacity };

const char* ColorFamilyName(ColorFamily family);      // "grey", "rgb", "ycbcr", "other"
const char* ComponentTypeName(ComponentType type);    // "grey", "red", …, "opacity", "unknown"

// Samples are 32-bit signed integers in an aligned block that OpenJPEG can own as well, so
// images move between our layer and the library without copying.
struct SampleFree {
    void operator()(std::int32_t* samples) const noexcept;
};
using SampleStorage = std::unique_ptr<std::int32_t, SampleFree>;
// Frees a block of samples released from its storage.
void FreeSampleBlock(void* block) noexcept;
// count samples, uninitialised. Raises EOutOfMemory beyond the memory budget; none when the
// allocation fails.
SampleStorage AllocateSamples(std::uint64_t count);

struct ComponentParams {
    std::uint32_t left = 0, top = 0;    // position on the reference grid
    std::uint32_t hstep = 1, vstep = 1;  // sampling steps on the grid
    std::uint32_t width = 0, height = 0; // in samples
    int prec = 8;                        // bits per sample
    bool sgnd = false;
};

struct ImageComponent {
    ComponentParams params;
    ComponentType type = ComponentType::Unknown;
    SampleStorage samples;  // width × height, row by row
};

// rows × cols samples, row by row; new matrices hold no particular values.
class SampleMatrix {
public:
    // None when the matrix exceeds the memory budget or cannot be allocated.
    static std::unique_ptr<SampleMatrix> Create(std::uint32_t rows, std::uint32_t cols);

    std::uint32_t Rows() const { return FRows; }
    std::uint32_t Cols() const { return FCols; }
    std::int32_t* Row(std::uint32_t row) { return FData.get() + std::size_t{row} * FCols; }
    const std::int32_t* Row(std::uint32_t row) const { return FData.get() + std::size_t{row} * FCols; }
    std::int32_t Get(std::uint32_t row, std::uint32_t col) const { return Row(row)[col]; }
    void Set(std::uint32_t row, std::uint32_t col, std::int32_t value) { Row(row)[col] = value; }

private:
    SampleMatrix(std::uint32_t rows, std::uint32_t cols, std::unique_ptr<std::int32_t[]> data)
        : FRows(rows), FCols(cols), FData(std::move(data))
    {
    }
    std::uint32_t FRows, FCols;
    std::unique_ptr<std::int32_t[]> FData;
};

class CodecImage {
public:
    ColorFamily Family() const { return FFamily; }
    void SetFamily(ColorFamily family) { FFamily = family; }

    // The image area on the reference grid: the union of the components' areas unless a
    // decoder sets it from the file.
    std::uint32_t Width() const { return FRight - FLeft; }
    std::uint32_t Height() const { return FBottom - FTop; }
    void SetArea(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom);

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // index must be within 0 .. ComponentCount() - 1.
    const ImageComponent& Component(int index) const;
    // The first component of that type, or −1.
    int ComponentByType(ComponentType type) const;
    void SetComponentType(int index, ComponentType type);

    // Adds a component with room for its samples (unset). False when the samples cannot be
    // allocated; EOutOfMemory beyond the memory budget.
    bool AddComponent(const ComponentParams& params);
    // Adds a component over samples already filled (width × height of them).
    void AdoptComponent(const ComponentParams& params, ComponentType type, SampleStorage samples);
    // Takes a component's samples out of the image; the component keeps its description and
    // holds no samples from then on. index must be within 0 .. ComponentCount() - 1.
    SampleStorage TakeSamples(int index);

    // The ICC profile the file embeds for the image's colours; empty when none.
    const std::vector<std::uint8_t>& Profile() const { return FProfile; }
    void SetProfile(std::vector<std::uint8_t> profile) { FProfile = std::move(profile); }

    // Copies the region (x, y, w, h) of a component into rows 0.., columns 0.. of matrix.
    // False when the region lies outside the component or does not fit the matrix.
    bool ReadComponent(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                       SampleMatrix& matrix) const;
    // Copies rows 0.., columns 0.. of matrix into the region (x, y, w, h) of a component.
    bool WriteComponent(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                        const SampleMatrix& matrix);

private:
    bool ValidRegion(int index, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     const SampleMatrix& matrix) const;
    void GrowArea(const ComponentParams& params);

    ColorFamily FFamily = ColorFamily::Other;
    std::uint32_t FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
    bool FAreaSet = false;
    std::vector<ImageComponent> FComponents;
    std::vector<std::uint8_t> FProfile;
};

// ---- Delivery in tiles ---------------------------------------------------------------------

// What an image holds, before any of its samples.
struct ImageLayout {
    ColorFamily family = ColorFamily::Other;
    std::uint32_t width = 0, height = 0;
    std::vector<ComponentParams> components;
    std::vector<ComponentType> types;  // one per component
};

// One component's samples in a tile, packed as narrow as its precision allows: 1, 2 or 4
// bytes each in the machine's byte order, signed where the component is. The plane need not be
// aligned to its sample size.
struct TilePlane {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t sampleSize = 4;
    bool sgnd = false;
};

// The bytes a packed sample of a precision takes: 1 up to 8 bits, 2 up to 16, else 4.
constexpr std::uint32_t PackedSampleSize(std::uint32_t prec) { return prec <= 8 ? 1 : prec <= 16 ? 2 : 4; }

// The samples of one tile: every component over the same rectangle of the image, each
// component unsampled (steps of 1), width × height samples row by row.
struct TileSamples {
    std::uint32_t left = 0, top = 0;  // in the image, from its top-left corner
    std::uint32_t width = 0, height = 0;
    std::vector<TilePlane> planes;  // one per component of the layout
};

// Receives a decoded image, either whole or a tile at a time.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // The whole image at once; the sink may take components' samples out of it. False when it
    // cannot be taken.
    virtual bool Whole(CodecImage& image) = 0;
    // Tile by tile: Start, then Tile for each tile in any order, then Finish once every tile
    // was given. False from Start asks for the whole image instead; the sink must then be
    // as before. A decode that fails after Start drops what the sink holds with Abandon.
    virtual bool Start(const ImageLayout& layout) = 0;
    virtual bool Tile(const TileSamples& tile) = 0;
    virtual bool Finish() = 0;
    virtual void Abandon() = 0;
};

// ---- Format table ------------------------------------------------------------------------

struct FormatOps {
    // None when the stream holds no image of the format.
    std::unique_ptr<CodecImage> (*Decode)(CodecStream& stream, const std::string& options);
    // False when the image cannot be written in the format.
    bool (*Encode)(CodecImage& image, CodecStream& stream, const std::string& options);
    // True when the stream's next bytes start an image of the format; reads nothing.
    bool (*Validate)(CodecStream& stream);
    // Decodes into the sink, tile by tile where the format and the file allow; none decodes
    // whole through Decode.
    bool (*DecodeInto)(CodecStream& stream, ImageSink& sink) = nullptr;
};

struct FormatInfo {
    int Id;
    std::string Name;
    std::string Extension;
    std::string Description;
    const FormatOps* Ops;
};

// The table holds exactly PNM (pnm, pgm, ppm), JP2 and JPC after this; it starts afresh.
void InitCodecFormats();
// Appends one entry. False when the id is negative or ops is missing.
bool AddCodecFormat(int id, const std::string& name, const std::string& extension,
                    const std::string& description, const FormatOps* ops);
void ClearCodecFormats();
std::vector<FormatInfo> CodecFormats();
// The id of the format whose name is exactly name (case-sensitive), or −1.
int CodecFormatFromName(const std::string& name);
// The first format in table order whose validation accepts the stream, or −1.
int DetectCodecFormat(CodecStream& stream);

// format −1 detects the format from the content. None when nothing could be decoded.
std::unique_ptr<CodecImage> DecodeImage(CodecStream& stream, int format, const std::string& options);
// The same into a sink; false when nothing could be decoded or the sink refused the image.
bool DecodeImageInto(CodecStream& stream, int format, ImageSink& sink);
// False on failure, also for a format without a codec.
bool EncodeImage(CodecImage& image, CodecStream& stream, int format, const std::string& options);

// ---- Options and fatal conditions -----------------------------------------------------------

// "name=value name …" split on blanks; a word without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> ParseCodecOptions(const std::string& text);
// The whole text as a number written with the process-wide DecimalSeparator; 0.0 otherwise.
double CodecTextToNumber(const std::string& text);

// The codec's fatal conditions, raised as the general exception class.
[[noreturn]] void CodecAbort();            // "Abort."
[[noreturn]] void CodecAssertionFailed();  // "Assert error."

}  // namespace jp2
