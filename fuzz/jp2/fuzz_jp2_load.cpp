// The graphic's load path on arbitrary bytes: detection by content, OpenJPEG for JP2 and JPC,
// our PNM codec, and the copy into the bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jp2/jp2img.h"
#include "platform/system/sysutils.h"

volatile unsigned gSink;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeJP2Codecs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    TJP2Image image;
    try {
        image.LoadFromStream(stream);
    } catch (const EOutOfMemory&) {
        // A declared size beyond the budget is refused before decoding.
    }
    // Whatever was decoded must be readable to its last byte.
    const std::size_t rowBytes = (std::size_t(image.Width()) * image.BitsPerPixel() + 7) / 8;
    unsigned sum = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (std::size_t i = 0; i < rowBytes; ++i) sum += image.ScanLine(y)[i];
    gSink = sum;
    return 0;
}
