// pagolin-info --gif: the GIF document as our reader reads it, with its warnings and the error
// that ended the reading. What was read before an error is reported too.

#include <optional>
#include <vector>

#include "gif/gif_image.h"
#include "json.h"
#include "report.h"

namespace {

struct FrameInfo {
    int left, top, width, height;
    bool interlaced;
    int localColors;
    bool transparent;
    std::optional<int> transparentIndex;
    int disposal, delay;
    std::optional<std::string> crc;
};

struct GifInfo {
    int width = 0, height = 0, globalColors = 0;
    std::vector<FrameInfo> frames;
    std::optional<int> loopCount;
    std::vector<std::string> comments;
    std::vector<std::pair<std::string, std::string>> warnings;
    std::optional<std::string> error;
};

GifInfo Examine(const std::string& file)
{
    GifInfo info;
    TGIFImage image;
    image.OnGIFWarning = [&info](TObject* sender, WarningSeverity, const std::string& message) {
        info.warnings.emplace_back(sender ? sender->ClassName() : "", message);
    };
    try {
        TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
        image.LoadFromStream(stream);
    } catch (const std::exception& e) {
        info.error = e.what();
    }
    image.OnGIFWarning = nullptr;

    info.width = image.Width();
    info.height = image.Height();
    info.globalColors = image.GlobalColorMap().EntryCount;
    for (int i = 0; i < image.Frames->Count(); ++i) {
        TGIFSubImage& frame = *image.Frames->Frame(i);
        const TGIFGraphicControlExtension* control = frame.ControlExtension;
        FrameInfo f{frame.Left(),
                    frame.Top(),
                    frame.Width(),
                    frame.Height(),
                    frame.IsInterlaced(),
                    frame.LocalColorMap->EntryCount,
                    frame.HasTransparency,
                    control ? std::optional<int>(control->TransparentIndex()) : std::nullopt,
                    control ? control->Disposal() : 0,
                    control ? control->Delay() : 0,
                    std::nullopt};
        if (frame.Pixels() && frame.PixelBytes() > 0)
            f.crc = Crc32Hex(frame.Pixels(), static_cast<std::size_t>(frame.PixelBytes()));
        info.frames.push_back(f);
        TGIFExtensionList& extensions = *frame.FrameExtensions;
        for (int k = 0; k < extensions.Count(); ++k) {
            TGIFExtension* extension = extensions.Extension(k);
            if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(extension); loop && !info.loopCount)
                info.loopCount = loop->LoopCount;
            if (auto* comment = dynamic_cast<TGIFCommentExtension*>(extension))
                for (const auto& line : comment->CommentLines.Items()) info.comments.push_back(line);
        }
    }
    return info;
}

template <class T>
std::string OrNull(const std::optional<T>& value, std::string (*render)(const T&))
{
    return value ? render(*value) : "null";
}

std::string IntText(const int& v) { return std::to_string(v); }
std::string StringText(const std::string& v) { return JsonString(v); }

void WriteJson(const std::string& file, const GifInfo& info, std::ostream& out)
{
    JsonArray frames;
    for (const FrameInfo& f : info.frames) {
        frames.Add(JsonObject()
                       .Int("left", f.left)
                       .Int("top", f.top)
                       .Int("width", f.width)
                       .Int("height", f.height)
                       .Bool("interlaced", f.interlaced)
                       .Int("local_colors", f.localColors)
                       .Bool("transparent", f.transparent)
                       .Raw("transparent_index", OrNull(f.transparentIndex, IntText))
                       .Int("disposal", f.disposal)
                       .Int("delay", f.delay)
                       .Raw("pixels_crc32", OrNull(f.crc, StringText))
                       .Text());
    }
    JsonArray comments;
    for (const auto& c : info.comments) comments.Add(JsonString(c));
    JsonArray warnings;
    for (const auto& [sender, message] : info.warnings)
        warnings.Add(JsonObject().Str("sender", sender).Str("message", message).Text());
    out << JsonObject()
               .Str("file", file)
               .Raw("screen", JsonObject().Int("width", info.width).Int("height", info.height).Text())
               .Int("global_colors", info.globalColors)
               .Raw("frames", frames.Text())
               .Raw("loop_count", OrNull(info.loopCount, IntText))
               .Raw("comments", comments.Text())
               .Raw("warnings", warnings.Text())
               .Raw("error", OrNull(info.error, StringText))
               .Text()
        << "\n";
}

void WriteText(const std::string& file, const GifInfo& info, std::ostream& out)
{
    out << file << ": GIF, logical screen " << info.width << " x " << info.height << ", global colour table "
        << info.globalColors << " entries, " << info.frames.size() << " frame(s)\n";
    for (std::size_t i = 0; i < info.frames.size(); ++i) {
        const FrameInfo& f = info.frames[i];
        out << "  frame " << i << ": " << f.width << " x " << f.height << " at (" << f.left << ", " << f.top << ")"
            << (f.interlaced ? ", interlaced" : "") << ", local colour table " << f.localColors << " entries";
        if (f.transparent) out << ", transparent index " << *f.transparentIndex;
        out << ", disposal " << f.disposal << ", delay " << f.delay << ", pixels crc32 " << f.crc.value_or("none") << "\n";
    }
    out << "  loop count: " << (info.loopCount ? std::to_string(*info.loopCount) : "none") << "\n";
    for (const auto& c : info.comments) out << "  comment: " << JsonString(c) << "\n";
    for (const auto& [sender, message] : info.warnings) out << "  warning (" << sender << "): " << message << "\n";
    if (info.error) out << "  error: " << *info.error << "\n";
}

}  // namespace

void ReportGif(const std::string& file, bool json, std::ostream& out)
{
    GifInfo info;
    try {
        info = Examine(file);
    } catch (const std::exception& e) {
        info.error = e.what();
    }
    if (json) WriteJson(file, info, out);
    else WriteText(file, info, out);
}
