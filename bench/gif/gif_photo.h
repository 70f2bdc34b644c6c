#pragma once
// Photo-like GIFs for the benchmarks: smooth random scenes with fine texture, reduced to a
// 6 x 7 x 6 colour cube with noise dithering, as a photo turned into a GIF is. Their LZW data
// has the short matches of real photos (about 0.7 to 0.9 bytes per pixel, like the corpus
// photos).
//
// Animations show a textured ball wandering over a still background. Plain ones store every
// frame whole; optimised ones store, after the first frame, only the rectangle that changed,
// with the unchanged pixels in it transparent, as GIF optimisers write them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gif_encode.h"

namespace gifbench {

namespace photo {

constexpr int RedLevels = 6, GreenLevels = 7, BlueLevels = 6;
constexpr int TransparentIndex = 255;  // outside the colour cube

inline std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

inline double Unit(std::uint32_t h) { return static_cast<double>(h >> 8) / 16777216.0; }

// Lattice noise: random values at the corners of cells of the given size, blended smoothly.
inline double LatticeNoise(double x, double y, double cell, std::uint32_t seed)
{
    const double fx = x / cell, fy = y / cell;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    double tx = fx - x0, ty = fy - y0;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(x0));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(y0));
    const double a = Unit(Hash(ix, iy, seed)), b = Unit(Hash(ix + 1, iy, seed));
    const double c = Unit(Hash(ix, iy + 1, seed)), d = Unit(Hash(ix + 1, iy + 1, seed));
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

// Large shapes on the scale of the picture, with texture down to cells of finest pixels.
inline double Scene(double x, double y, double size, std::uint32_t seed, double finest)
{
    double value = 0, weight = 0, amplitude = 1;
    for (double cell = size / 3; cell >= finest; cell /= 2.5, amplitude *= 0.7) {
        value += amplitude * LatticeNoise(x, y, cell, seed++);
        weight += amplitude;
    }
    return value / weight;
}

inline std::uint8_t Quantise(const double rgb[3], int x, int y)
{
    constexpr int levels[3] = {RedLevels, GreenLevels, BlueLevels};
    int q[3];
    for (int c = 0; c < 3; ++c) {
        // Film grain, then a random threshold between two levels.
        const std::uint32_t h = Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 977u + c);
        const double grain = 0.3 * (Unit(h * 0x9E3779B9u) - 0.5);
        const int v = static_cast<int>(std::clamp(rgb[c] + grain, 0.0, 1.0) * (levels[c] - 1) + Unit(h));
        q[c] = std::min(v, levels[c] - 1);
    }
    return static_cast<std::uint8_t>((q[0] * GreenLevels + q[1]) * BlueLevels + q[2]);
}

inline std::array<GifColorType, 256> CubeColors()
{
    std::array<GifColorType, 256> colors{};
    for (int r = 0; r < RedLevels; ++r)
        for (int g = 0; g < GreenLevels; ++g)
            for (int b = 0; b < BlueLevels; ++b)
                colors[static_cast<std::size_t>((r * GreenLevels + g) * BlueLevels + b)] = {
                    static_cast<GifByteType>(r * 255 / (RedLevels - 1)), static_cast<GifByteType>(g * 255 / (GreenLevels - 1)),
                    static_cast<GifByteType>(b * 255 / (BlueLevels - 1))};
    return colors;
}

// The scene's colour at (x, y): three noise fields, the first one deciding light and shade.
inline void SceneColor(double x, double y, double size, std::uint32_t seed, double rgb[3])
{
    const double light = Scene(x, y, size, seed, 2);
    const double hue1 = Scene(x, y, size * 1.5, seed + 101, size / 40), hue2 = Scene(x, y, size * 1.5, seed + 202, size / 40);
    rgb[0] = 1.6 * light * (0.55 + 0.6 * (hue1 - 0.5)) - 0.1;
    rgb[1] = 1.6 * light * (0.55 + 0.6 * (hue2 - 0.5)) - 0.1;
    rgb[2] = 1.6 * light * (0.55 - 0.3 * (hue1 + hue2 - 1)) - 0.1;
}

}  // namespace photo

// A still of the given size.
inline std::vector<std::uint8_t> PhotoGif(int width, int height, std::uint32_t seed, bool interlaced)
{
    Animation animation;
    animation.Width = width;
    animation.Height = height;
    animation.Colors = photo::CubeColors();
    Frame frame;
    frame.Interlaced = interlaced;
    frame.Indices.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const double size = std::max(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double rgb[3];
            photo::SceneColor(x, y, size, seed, rgb);
            frame.Indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                photo::Quantise(rgb, x, y);
        }
    animation.Frames.push_back(std::move(frame));
    return Encode(animation);
}

// frames frames of width x height; optimised ones store only what changed after the first.
inline std::vector<std::uint8_t> PhotoAnimationGif(int width, int height, int frames, bool optimised)
{
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const double size = std::max(width, height);
    std::vector<std::uint8_t> background(pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double rgb[3];
            photo::SceneColor(x, y, size, 7, rgb);
            background[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                photo::Quantise(rgb, x, y);
        }

    Animation animation;
    animation.Width = width;
    animation.Height = height;
    animation.Colors = photo::CubeColors();
    animation.Loops = 0;
    const double radius = size / 6;
    std::vector<std::uint8_t> previous;
    for (int f = 0; f < frames; ++f) {
        // The ball's centre runs along a Lissajous curve; its texture turns as it goes.
        const double t = 2 * 3.14159265358979 * f / frames;
        const double cx = width / 2.0 + (width / 2.0 - radius) * std::sin(2 * t);
        const double cy = height / 2.0 + (height / 2.0 - radius) * std::sin(3 * t + 0.5);
        std::vector<std::uint8_t> picture = background;
        const int y0 = std::max(0, static_cast<int>(cy - radius)), y1 = std::min(height, static_cast<int>(cy + radius) + 1);
        const int x0 = std::max(0, static_cast<int>(cx - radius)), x1 = std::min(width, static_cast<int>(cx + radius) + 1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy > radius * radius) continue;
                const double u = dx * std::cos(t) - dy * std::sin(t) + 1000, v = dx * std::sin(t) + dy * std::cos(t) + 1000;
                double rgb[3];
                photo::SceneColor(u, v, radius * 4, 31, rgb);
                const double shade = 1.15 - 0.5 * std::sqrt(dx * dx + dy * dy) / radius;
                for (double& c : rgb) c *= shade;
                picture[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    photo::Quantise(rgb, x, y);
            }

        Frame frame;
        frame.Delay = 4;
        if (!optimised || previous.empty()) {
            frame.Indices = picture;
        } else {
            int left = width, top = height, right = -1, bottom = -1;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                    if (picture[i] == previous[i]) continue;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            if (right < 0) left = top = right = bottom = 0;  // nothing changed: one transparent pixel
            frame.Left = left;
            frame.Top = top;
            frame.Width = right - left + 1;
            frame.Height = bottom - top + 1;
            frame.Transparent = photo::TransparentIndex;
            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
                    frame.Indices.push_back(picture[i] == previous[i] ? std::uint8_t{photo::TransparentIndex} : picture[i]);
                }
        }
        previous = std::move(picture);
        animation.Frames.push_back(std::move(frame));
    }
    return Encode(animation);
}

}  // namespace gifbench
