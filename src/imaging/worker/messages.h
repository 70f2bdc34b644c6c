#pragma once
// The messages of the conversation between the viewer and the imaging worker, each read and
// written in one place for both sides.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol.h"

namespace imageworker {

// What the viewer keeps of an image the worker holds; id 0 is "no image".
struct ImageInfo {
    std::uint32_t Id = 0;
    std::int32_t Type = 0;
    std::int32_t BitsPerPixel = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
void Put(Writer& out, const ImageInfo& info);
ImageInfo GetImageInfo(Reader& in);

// What the library reported during one call; at most MaxMessages texts.
inline constexpr std::uint32_t MaxMessages = 64;
inline constexpr std::uint32_t MaxMessageBytes = 1024;
void Put(Writer& out, const std::vector<std::string>& messages);
std::vector<std::string> GetMessages(Reader& in);

}  // namespace imageworker
