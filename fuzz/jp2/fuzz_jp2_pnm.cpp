// Our PNM codec on arbitrary bytes: decoding, and writing back what it decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jp2/codec.h"
#include "jp2/jp2img.h"
#include "platform/system/sysutils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeJP2Codecs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMemoryStream host(std::vector<std::uint8_t>(data, data + size));
    jp2::CodecStream input(host, jp2::CodecStream::Mode::Read);
    try {
        std::unique_ptr<jp2::CodecImage> image = jp2::DecodeImage(input, jp2::CodecFormatFromName("pnm"), "");
        if (!image) return 0;
        TMemoryStream out;
        jp2::CodecStream output(out, jp2::CodecStream::Mode::Write);
        jp2::EncodeImage(*image, output, jp2::CodecFormatFromName("pnm"), "");
    } catch (const EOutOfMemory&) {
        // A declared size beyond the budget is refused before anything is allocated.
    }
    return 0;
}
