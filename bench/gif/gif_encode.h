#pragma once
// GIF files made for the benchmarks with giflib's encoder, in memory: full-screen frames over
// one global colour table, each with its delay, and an optional looping extension.

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace gifbench {

struct Frame {
    std::vector<std::uint8_t> Indices;  // Width x Height, rows top first
    int Delay = 0;                      // hundredths of a second; 0 writes no control extension
    int Disposal = 1;                   // do not dispose
};

struct Animation {
    int Width = 0;
    int Height = 0;
    std::array<GifColorType, 256> Colors{};
    std::vector<Frame> Frames;
    std::optional<int> Loops;  // NETSCAPE loop count (0 = for ever)
};

// A deterministic source of numbers for the generated pictures.
class Random {
public:
    explicit Random(std::uint32_t seed) : FState(seed ? seed : 1) {}
    std::uint32_t Next()
    {
        FState ^= FState << 13;
        FState ^= FState >> 17;
        FState ^= FState << 5;
        return FState;
    }

private:
    std::uint32_t FState;
};

inline std::array<GifColorType, 256> DistinctColors()
{
    std::array<GifColorType, 256> colors{};
    for (int i = 0; i < 256; ++i)
        colors[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>((i * 37) & 0xFF),
                                               static_cast<GifByteType>(255 - i)};
    return colors;
}

inline std::vector<std::uint8_t> Encode(const Animation& animation)
{
    struct Sink {
        static int Write(GifFileType* gif, const GifByteType* data, int length)
        {
            auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
            out->insert(out->end(), data, data + length);
            return length;
        }
    };
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Sink::Write, &error);
    if (!gif) throw std::runtime_error("giflib cannot open an encoder");
    struct Closer {
        GifFileType* Gif;
        ColorMapObject* Map = nullptr;
        ~Closer()
        {
            int ignored = 0;
            if (Gif) EGifCloseFile(Gif, &ignored);
            if (Map) GifFreeMapObject(Map);
        }
    } closer{gif};
    closer.Map = GifMakeMapObject(256, animation.Colors.data());
    auto check = [](int result) {
        if (result != GIF_OK) throw std::runtime_error("giflib cannot encode the file");
    };

    EGifSetGifVersion(gif, true);
    check(EGifPutScreenDesc(gif, animation.Width, animation.Height, 8, 0, closer.Map));
    if (animation.Loops) {
        const GifByteType loop[3] = {1, static_cast<GifByteType>(*animation.Loops & 0xFF),
                                     static_cast<GifByteType>(*animation.Loops >> 8)};
        check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
        check(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0"));
        check(EGifPutExtensionBlock(gif, 3, loop));
        check(EGifPutExtensionTrailer(gif));
    }
    for (const Frame& frame : animation.Frames) {
        if (frame.Indices.size() != static_cast<std::size_t>(animation.Width) * static_cast<std::size_t>(animation.Height))
            throw std::runtime_error("a frame's indices do not fill the screen");
        if (frame.Delay > 0) {
            GraphicsControlBlock control{frame.Disposal, false, frame.Delay, NO_TRANSPARENT_COLOR};
            GifByteType bytes[4];
            EGifGCBToExtension(&control, bytes);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes));
        }
        check(EGifPutImageDesc(gif, 0, 0, animation.Width, animation.Height, false, nullptr));
        std::vector<GifPixelType> row(static_cast<std::size_t>(animation.Width));
        for (int y = 0; y < animation.Height; ++y) {
            const auto* source = frame.Indices.data() + static_cast<std::size_t>(y) * row.size();
            row.assign(source, source + row.size());
            check(EGifPutLine(gif, row.data(), animation.Width));
        }
    }
    const int result = EGifCloseFile(gif, &error);
    closer.Gif = nullptr;
    check(result);
    return out;
}

}  // namespace gifbench
