#include "messages.h"

namespace imageworker {

void Put(Writer& out, const ImageInfo& info)
{
    out.U32(info.Id).I32(info.Type).I32(info.BitsPerPixel).I32(info.Width).I32(info.Height);
}

ImageInfo GetImageInfo(Reader& in)
{
    ImageInfo info;
    info.Id = in.U32();
    info.Type = in.I32();
    info.BitsPerPixel = in.I32();
    info.Width = in.I32();
    info.Height = in.I32();
    return info;
}

void Put(Writer& out, const std::vector<std::string>& messages)
{
    const std::size_t count = messages.size() < MaxMessages ? messages.size() : MaxMessages;
    out.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) out.Text(messages[i].substr(0, MaxMessageBytes));
}

std::vector<std::string> GetMessages(Reader& in)
{
    const std::uint32_t count = in.U32();
    if (count > MaxMessages) throw ProtocolError("too many messages");
    std::vector<std::string> messages;
    for (std::uint32_t i = 0; i < count; ++i) messages.push_back(in.Text());
    return messages;
}

}  // namespace imageworker
