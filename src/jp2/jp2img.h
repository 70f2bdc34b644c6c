#pragma once
// TJP2Image: a bitmap graphic that reads JP2 files, bare JPEG-2000 code streams and PNM
// files (recognised by content, whatever the extension), and writes its bitmap as JP2, JPC
// or PNM.

#include <array>
#include <cstdint>
#include <string>

#include "platform/graphics/graphics.h"

namespace jp2 {
class CodecImage;
}

class TJP2Image : public TBitmap {
public:
    PAGOLIN_CLASS_NAME(TJP2Image)
    TJP2Image();

    // Compression rate for saving: the target size as a fraction of the raw size. A magnitude
    // of at most 0.0001 asks for a rate chosen from the bitmap's size.
    float Rate = 0.0f;

    void SaveToFile(const std::string& fileName) override;
    // Decoding failures are silent: the graphic then keeps what it held.
    void LoadFromStream(TStream& stream) override;
    // Always writes JP2; failures are silent.
    void SaveToStream(TStream& stream) override;

    // Registers the class with the picture registry for jp2, jpc, pnm, ras and mif.
    static void RegisterJP2FileFormats();

private:
    friend bool CopyCodecImage(const jp2::CodecImage& decoded, TJP2Image& image);
// The same result, made where it can be in the memory of the decoded image's first shown
// component, whose samples it then takes; the image is spent either way.
bool TakeCodecImage(jp2::CodecImage& decoded, TJP2Image& image);
    friend bool TakeCodecImage(jp2::CodecImage& decoded, TJP2Image& image);
    friend class JP2BitmapSink;
    void SetGrayPalette();
};

// Decodes from the stream's current position into the bitmap; true when a picture was
// decoded and copied. The stream is neither closed nor freed.
bool DecodeJP2Stream(TStream& stream, TJP2Image& image);
// The part of DecodeJP2Stream after the codec: copies an image the codec decoded into the bitmap.
// False, with the graphic untouched, for a colour family or components it cannot show.
bool CopyCodecImage(const jp2::CodecImage& decoded, TJP2Image& image);
// The same result, made where it can be in the memory of the decoded image's first shown
// component, whose samples it then takes; the image is spent either way.
bool TakeCodecImage(jp2::CodecImage& decoded, TJP2Image& image);
// Writes the bitmap in the named codec format ("jp2", "jpc", "pnm"; empty means "jp2") at
// the stream's current position; true when the codec reported success.
bool EncodeJP2Stream(TStream& stream, TJP2Image& image, const std::string& formatName, float rate,
                     const std::string& options);
// Creates (or empties) the file and writes the format its extension names. Raises
// EFCreateError when the file cannot be created.
bool EncodeJP2File(const std::string& fileName, TJP2Image& image, const std::string& options, float rate);

// Integer tables for YCbCr to RGB, shared by all images and rebuilt by every YCbCr decode.
extern std::array<std::int32_t, 256> CrToR, CbToB, CrToG, CbToG;
void BuildYCbCrTables();
// Converts count pixels of a 24-bit scan line from (Y, Cb, Cr) to (blue, green, red) in place.
void YCbCrToBGRRow(std::uint8_t* row, int count);

// The unit's start-up: the codec's format table (PNM, JP2, JPC). The exit procedure clears it.
void InitializeJP2Codecs();
void FinalizeJP2Codecs();
