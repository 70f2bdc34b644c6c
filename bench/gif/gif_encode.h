#pragma once
// GIF files made for the benchmarks with giflib's encoder, in memory: frames over one global
// colour table (full-screen unless given a rectangle), each with its delay, transparent index
// and interlacing, and an optional looping extension.

#include <gif_lib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace gifbench {

struct Frame {
    std::vector<std::uint8_t> Indices;  // the frame's width x height, rows top first
    int Delay = 0;                      // hundredths of a second
    int Disposal = 1;                   // do not dispose
    int Transparent = -1;               // the transparent index; a control extension is written
                                        // only when this or the delay is set
    bool Interlaced = false;
    // The frame's rectangle on the screen; a width or height of 0 means the whole screen.
    int Left = 0, Top = 0, Width = 0, Height = 0;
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
        const bool whole = frame.Width == 0 || frame.Height == 0;
        const int width = whole ? animation.Width : frame.Width;
        const int height = whole ? animation.Height : frame.Height;
        if (frame.Indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
            throw std::runtime_error("a frame's indices do not fill its rectangle");
        if (frame.Delay > 0 || frame.Transparent >= 0) {
            GraphicsControlBlock control{frame.Disposal, false, frame.Delay,
                                         frame.Transparent >= 0 ? frame.Transparent : NO_TRANSPARENT_COLOR};
            GifByteType bytes[4];
            EGifGCBToExtension(&control, bytes);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes));
        }
        check(EGifPutImageDesc(gif, whole ? 0 : frame.Left, whole ? 0 : frame.Top, width, height, frame.Interlaced, nullptr));
        // An interlaced frame's rows go out in the order of its four passes.
        std::vector<int> rows;
        const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
        for (int p = 0; p < (frame.Interlaced ? 4 : 1); ++p)
            for (int y = frame.Interlaced ? passes[p][0] : 0; y < height; y += frame.Interlaced ? passes[p][1] : 1)
                rows.push_back(y);
        std::vector<GifPixelType> row(static_cast<std::size_t>(width));
        for (int y : rows) {
            const auto* source = frame.Indices.data() + static_cast<std::size_t>(y) * row.size();
            row.assign(source, source + row.size());
            check(EGifPutLine(gif, row.data(), width));
        }
    }
    const int result = EGifCloseFile(gif, &error);
    closer.Gif = nullptr;
    check(result);
    return out;
}

}  // namespace gifbench
