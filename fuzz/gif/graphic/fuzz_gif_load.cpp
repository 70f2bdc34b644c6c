// Arbitrary bytes into TGIFImage::LoadFromStream. Every outcome must be a document or one of the
// named errors, with the document consistent and the stream back at 0 after an error.

#include <cstdint>
#include <vector>

#include "gif/graphic/gif_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TGIFImage image;
    // The same rule as the default budget, smaller so that each input stays quick.
    image.PixelBudget = std::uint64_t{64} << 20;
    int warnings = 0;
    image.OnGIFWarning = [&warnings](TObject*, WarningSeverity, const std::string&) { ++warnings; };
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    bool failed = false;
    try {
        image.LoadFromStream(stream);
    } catch (const GIFException&) {
        failed = true;
    } catch (const EOutOfMemory&) {
        failed = true;
    }
    if (failed && stream.Position() != 0) __builtin_trap();
    std::uint64_t pixels = 0;
    for (int i = 0; i < image.Frames->Count(); ++i) {
        const TGIFSubImage& frame = *image.Frames->Frame(i);
        if (frame.Pixels() && frame.PixelBytes() != frame.Width() * frame.Height()) __builtin_trap();
        pixels += static_cast<std::uint64_t>(frame.PixelBytes());
    }
    if (pixels != image.PixelBytesInUse()) __builtin_trap();
    return 0;
}
