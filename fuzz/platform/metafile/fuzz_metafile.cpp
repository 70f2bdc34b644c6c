// Reads arbitrary bytes as a metafile: every outcome is a picture or a named error.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/metafile/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMetafile metafile;
    TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
    try {
        metafile.LoadFromStream(stream);
    } catch (const EInvalidGraphic&) {
    } catch (const EOutOfMemory&) {
    }
    return 0;
}
