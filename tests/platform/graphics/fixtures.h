#pragma once
// Byte fixtures for bitmap and icon files, built field by field independently of the code
// under test.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/classes.h"
#include "platform/graphics/graphics.h"

namespace fx {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void Set32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A device-independent bitmap described row by row (top row first, unpadded bytes).
struct Dib {
    int Width = 0, Height = 0, Bits = 8;
    bool TopDown = false;
    std::uint32_t Compression = 0;
    std::uint32_t HeaderSize = 40;
    std::uint32_t Masks[3] = {0, 0, 0};
    std::vector<TRGBQuad> Colors;
    std::vector<Bytes> Rows;
    Bytes Compressed;  // used instead of Rows when set
};

inline std::size_t Padded(std::size_t n) { return (n + 3) / 4 * 4; }

// Info header, masks, colour table and pixel rows (no file header).
inline Bytes DibBytes(const Dib& d, int heightField)
{
    Bytes b;
    const bool core = d.HeaderSize == 12;
    Put32(b, d.HeaderSize);
    if (core) {
        Put16(b, static_cast<std::uint32_t>(d.Width));
        Put16(b, static_cast<std::uint32_t>(heightField));
        Put16(b, 1);
        Put16(b, static_cast<std::uint32_t>(d.Bits));
    } else {
        Put32(b, static_cast<std::uint32_t>(d.Width));
        Put32(b, static_cast<std::uint32_t>(heightField));
        Put16(b, 1);
        Put16(b, static_cast<std::uint32_t>(d.Bits));
        Put32(b, d.Compression);
        Put32(b, 0);  // image size
        Put32(b, 2835);
        Put32(b, 2835);
        Put32(b, static_cast<std::uint32_t>(d.Colors.size()));
        Put32(b, 0);
        if (d.HeaderSize >= 52) {
            for (std::uint32_t m : d.Masks) Put32(b, m);
            while (b.size() < d.HeaderSize) b.push_back(0);
        } else if (d.Compression == BI_BITFIELDS) {
            for (std::uint32_t m : d.Masks) Put32(b, m);
        }
    }
    for (const TRGBQuad& q : d.Colors) {
        b.push_back(q.rgbBlue);
        b.push_back(q.rgbGreen);
        b.push_back(q.rgbRed);
        if (!core) b.push_back(0);
    }
    if (!d.Compressed.empty()) {
        b.insert(b.end(), d.Compressed.begin(), d.Compressed.end());
        return b;
    }
    for (int i = 0; i < d.Height; ++i) {
        const Bytes& row = d.Rows[static_cast<std::size_t>(d.TopDown ? i : d.Height - 1 - i)];
        Bytes padded = row;
        padded.resize(Padded(row.size()), 0);
        b.insert(b.end(), padded.begin(), padded.end());
    }
    return b;
}

inline Bytes BmpFile(const Dib& d)
{
    Bytes body = DibBytes(d, d.TopDown ? -d.Height : d.Height);
    std::size_t headerBytes = d.HeaderSize + (d.HeaderSize == 40 && d.Compression == BI_BITFIELDS ? 12 : 0) +
                              d.Colors.size() * (d.HeaderSize == 12 ? 3 : 4);
    Bytes file{'B', 'M'};
    Put32(file, static_cast<std::uint32_t>(14 + body.size()));
    Put32(file, 0);
    Put32(file, static_cast<std::uint32_t>(14 + headerBytes));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

inline TRGBQuad Quad(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGBQuad{b, g, r, 0}; }

// A named way of spoiling a good file.
struct Damage {
    const char* Name;
    std::function<void(Bytes&)> Apply;
};

// Applies each damage to a copy of good and loads it into a new Graphic: each must raise
// EInvalidGraphic with message and leave the graphic empty.
template <class Graphic>
void ExpectEachDamageFails(const Bytes& good, const std::vector<Damage>& damages, const char* message)
{
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.Name);
        Bytes bad = good;
        d.Apply(bad);
        Graphic graphic;
        TMemoryStream stream(bad);
        try {
            graphic.LoadFromStream(stream);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_TRUE(graphic.Empty());
    }
}

struct SweepResult {
    int Pictures = 0;  // loads that gave a picture that is not empty
    int Errors = 0;    // loads that raised EInvalidGraphic or EOutOfMemory
    int Others = 0;    // loads that "succeeded" with nothing to show
};

// Loads every truncation and every single-bit flip of each seed. load answers whether the
// graphic it loaded is non-empty; any exception but the two named errors escapes.
template <class Load>
SweepResult Sweep(const std::vector<Bytes>& seeds, Load load)
{
    SweepResult result;
    auto attempt = [&](const Bytes& bytes) {
        try {
            ++(load(bytes) ? result.Pictures : result.Others);
        } catch (const EInvalidGraphic&) {
            ++result.Errors;
        } catch (const EOutOfMemory&) {
            ++result.Errors;
        }
    };
    for (const Bytes& seed : seeds) {
        for (std::size_t n = 0; n < seed.size(); ++n) attempt(Bytes(seed.begin(), seed.begin() + static_cast<long>(n)));
        for (std::size_t i = 0; i < seed.size(); ++i)
            for (int bit = 0; bit < 8; ++bit) {
                Bytes flipped = seed;
                flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
                attempt(flipped);
            }
    }
    return result;
}

}  // namespace fx
