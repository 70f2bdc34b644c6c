/*
 * Builds a 5 x 3 Dib at a chosen depth and, separately, the colour each of its pixels must show,
 * so a test can load BmpFile(Pattern(bits, topDown)) and compare every pixel with
 * PatternColor(bits, x, y). Depths up to 8 store indices into PatternColors, 16 bits packs three
 * 5-bit channels from Five, and other depths store PatternColor itself as blue, green, red bytes.
 */
#pragma once
// A small test picture in every DIB depth, with the colour each pixel must show.

#include "fixtures.h"

namespace fx {

inline constexpr int PatternWidth = 5;  // odd, so rows need padding at every depth
inline constexpr int PatternHeight = 3;

inline std::vector<TRGBQuad> PatternColors(int bits)
{
    std::vector<TRGBQuad> colors;
    // Two entries for 1 bit and sixteen for 4 cover every index PatternIndex can give; other
    // depths get ten, matching its % 10.
    int count = bits == 1 ? 2 : bits == 4 ? 16 : 10;
    for (int i = 0; i < count; ++i)
        colors.push_back(Quad(static_cast<std::uint8_t>(i * 16 + 5), static_cast<std::uint8_t>(250 - i * 13),
                              static_cast<std::uint8_t>(i * 7)));
    return colors;
}

inline int PatternIndex(int bits, int x, int y)
{
    if (bits == 1) return (x + y) & 1;
    // For example, x = 4, y = 2 gives (4 + 10) % 16 = 14.
    if (bits == 4) return (x + 5 * y) % 16;
    return (3 * x + y) % 10;
}

// 5-bit channel values of the 16-bit pattern.
inline int Five(int c, int x, int y) { return c == 0 ? (x * 7) % 32 : c == 1 ? (y * 9 + 3) % 32 : ((x + y) * 5) % 32; }
// Expands a channel by truncating division: 31 of 31 gives 255, 16 gives 4080 / 31 = 131.
inline std::uint8_t Scale(int v, int max) { return static_cast<std::uint8_t>(v * 255 / max); }

inline TColor PatternColor(int bits, int x, int y)
{
    if (bits <= 8) {
        TRGBQuad q = PatternColors(bits)[static_cast<std::size_t>(PatternIndex(bits, x, y))];
        return RGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // At x = 4 the red channel is 28, expected as 28 * 255 / 31 = 230.
    if (bits == 16) return RGBColor(Scale(Five(0, x, y), 31), Scale(Five(1, x, y), 31), Scale(Five(2, x, y), 31));
    // Every term stays within a byte on the 5 x 3 grid: at x = 4, y = 2 it gives 163, 161, 87.
    return RGBColor(static_cast<std::uint8_t>(x * 40 + 3), static_cast<std::uint8_t>(y * 80 + 1),
                    static_cast<std::uint8_t>(x * y * 10 + 7));
}

// Rows are always built top row first; TopDown only changes the order DibBytes writes them in and
// the sign of the height field.
inline Dib Pattern(int bits, bool topDown)
{
    Dib d;
    d.Width = PatternWidth;
    d.Height = PatternHeight;
    d.Bits = bits;
    d.TopDown = topDown;
    if (bits <= 8) d.Colors = PatternColors(bits);
    for (int y = 0; y < d.Height; ++y) {
        Bytes row;
        switch (bits) {
        case 1:
        case 4: {
            // (5 * bits + 7) / 8 gives 1 byte at 1 bit and 3 at 4 bits; DibBytes pads each to 4.
            row.assign(static_cast<std::size_t>((d.Width * bits + 7) / 8), 0);
            for (int x = 0; x < d.Width; ++x) {
                int v = PatternIndex(bits, x, y);
                int bit = x * bits;
                // The first pixel takes the high bits: at 4 bits x = 0 shifts by 4 and x = 1 by 0,
                // and at 1 bit x = 0 shifts by 7.
                row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            }
            break;
        }
        case 8:
            for (int x = 0; x < d.Width; ++x) row.push_back(static_cast<std::uint8_t>(PatternIndex(8, x, y)));
            break;
        case 16:
            // Red goes in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, leaving the top bit
            // clear; Put16 writes the low byte first.
            for (int x = 0; x < d.Width; ++x) Put16(row, (Five(0, x, y) << 10) | (Five(1, x, y) << 5) | Five(2, x, y));
            break;
        default:
            for (int x = 0; x < d.Width; ++x) {
                TColor c = PatternColor(bits, x, y);
                row.push_back(GetBValue(c));
                row.push_back(GetGValue(c));
                row.push_back(GetRValue(c));
                // The fourth byte is zero at 32 bits; 24-bit rows have three bytes per pixel.
                if (bits == 32) row.push_back(0);
            }
        }
        d.Rows.push_back(row);
    }
    return d;
}

}  // namespace fx
