// Icon files: every input is a picture or a named error; pictures can be drawn.

#include <cstddef>
#include <cstdint>

#include "platform/graphics/graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    TIcon icon;
    try {
        icon.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
        return 0;
    } catch (const EOutOfMemory&) {
        return 0;
    }
    TBitmap screen;
    screen.SetSize(6, 6);
    TDisplayCanvas display(screen);
    icon.Draw(display, Rect(0, 0, 6, 6));
    screen.Canvas().Draw(-2, -2, &icon);
    return 0;
}
