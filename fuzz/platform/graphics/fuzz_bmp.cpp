// Bitmap files: every input is a picture or a named error; pictures can be drawn and saved.

#include <cstddef>
#include <cstdint>

#include "platform/graphics/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Run-length data can legally ask for pictures up to the memory budget from a few bytes;
    // those only cost time here, so headers above 16 million pixels are left to the unit tests.
    if (size >= 26) {
        auto field = [&](std::size_t at) {
            return static_cast<std::int32_t>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                                             (static_cast<std::uint32_t>(data[at + 3]) << 24));
        };
        std::int64_t w = field(18), h = field(22);
        if (w < 0) w = -w;
        if (h < 0) h = -h;
        if (w * h > (std::int64_t{1} << 24)) return 0;
    }
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    TBitmap bitmap;
    try {
        bitmap.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        return 0;
    } catch (const EOutOfMemory&) {
        return 0;
    }
    TBitmap screen;
    screen.SetSize(7, 5);
    TDisplayCanvas display(screen);
    bitmap.Draw(display, Rect(0, 0, 7, 5));
    bitmap.Draw(screen.Canvas(), Rect(1, 1, 30, 3));
    if (static_cast<std::uint64_t>(bitmap.Width()) * static_cast<std::uint64_t>(bitmap.Height()) < (1u << 20)) {
        TMemoryStream out;
        bitmap.SaveToStream(out);
        out.SetPosition(0);
        TBitmap again;
        again.LoadFromStream(out);
    }
    return 0;
}
