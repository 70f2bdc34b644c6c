#pragma once
// Small helpers that build GIF bytes in tests: a code writer, an LZW encoder, sub-block framing
// and a block builder with ways to write broken data.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace giffix {

using Bytes = std::vector<std::uint8_t>;

// Packs codes LSB-first, as GIF image data holds them.
class CodeWriter {
public:
    void Put(int code, int bits)
    {
        FAcc |= static_cast<std::uint64_t>(code) << FBits;
        FBits += bits;
        while (FBits >= 8) {
            FBytes.push_back(static_cast<std::uint8_t>(FAcc & 0xFF));
            FAcc >>= 8;
            FBits -= 8;
        }
    }
    Bytes Finish()
    {
        if (FBits > 0) FBytes.push_back(static_cast<std::uint8_t>(FAcc & 0xFF));
        FAcc = 0;
        FBits = 0;
        return FBytes;
    }

private:
    Bytes FBytes;
    std::uint64_t FAcc = 0;
    int FBits = 0;
};

// Writes hand-chosen codes at the widths a decoder expects: the decoder adds a table entry for
// every code but the first after a clear code, and widens codes when the table reaches 2^width.
class CodeStream {
public:
    explicit CodeStream(int minCodeSize) : FMin(minCodeSize), FClear(1 << minCodeSize) { Reset(); }
    CodeStream& Code(int code)
    {
        FWriter.Put(code, FWidth);
        if (code == FClear) {
            Reset();
        } else if (FFirst) {
            FFirst = false;
        } else if (FNext <= 4095) {
            ++FNext;
            if (FNext >= FLimit && FLimit <= 4095) {
                FLimit *= 2;
                ++FWidth;
            }
        }
        return *this;
    }
    CodeStream& Codes(std::initializer_list<int> codes)
    {
        for (int c : codes) Code(c);
        return *this;
    }
    int Clear() const { return FClear; }
    int End() const { return FClear + 1; }
    Bytes Finish() { return FWriter.Finish(); }

private:
    void Reset()
    {
        FNext = FClear + 2;
        FLimit = 2 * FClear;
        FWidth = FMin + 1;
        FFirst = true;
    }
    CodeWriter FWriter;
    int FMin, FClear, FNext = 0, FLimit = 0, FWidth = 0;
    bool FFirst = true;
};

// A standard GIF LZW encoder (clear code first, end code last). Code widths follow the
// decoder's own table growth, so the output is what any GIF decoder expects.
inline Bytes LzwEncode(const Bytes& indices, int minCodeSize, bool withEnd = true)
{
    CodeWriter writer;
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::unordered_map<std::uint32_t, int> dict;
    int nextEnc = 0, decNext = 0, decLimit = 0, decWidth = 0;
    bool first = true;
    auto reset = [&] {
        dict.clear();
        nextEnc = clear + 2;
        decNext = clear + 2;
        decLimit = 2 * clear;
        decWidth = minCodeSize + 1;
        first = true;
    };
    auto emit = [&](int code) {
        writer.Put(code, decWidth);
        if (code == clear) {
            reset();
            return;
        }
        if (first) {
            first = false;
            return;
        }
        if (decNext <= 4095) {
            ++decNext;
            if (decNext >= decLimit && decLimit <= 4095) {
                decLimit *= 2;
                ++decWidth;
            }
        }
    };
    reset();
    emit(clear);
    if (!indices.empty()) {
        int prefix = indices[0];
        for (std::size_t i = 1; i < indices.size(); ++i) {
            int c = indices[i];
            std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(c);
            auto it = dict.find(key);
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            emit(prefix);
            if (nextEnc < 4096) dict[key] = nextEnc++;
            else emit(clear);
            prefix = c;
        }
        emit(prefix);
    }
    if (withEnd) emit(end);
    return writer.Finish();
}

// Frames data as sub-blocks of at most blockSize bytes, with a Block Terminator unless told not to.
inline Bytes SubBlocks(const Bytes& data, int blockSize = 255, bool terminator = true)
{
    Bytes out;
    for (std::size_t i = 0; i < data.size(); i += static_cast<std::size_t>(blockSize)) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blockSize), data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    if (terminator) out.push_back(0);
    return out;
}

// The LZW Minimum Code Size byte followed by the sub-blocks of the encoded indices.
inline Bytes ImageData(const Bytes& indices, int minCodeSize = 2, int blockSize = 255)
{
    Bytes out{static_cast<std::uint8_t>(minCodeSize)};
    Bytes blocks = SubBlocks(LzwEncode(indices, minCodeSize), blockSize);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// Appends GIF blocks in the order called.
class GifBuilder {
public:
    GifBuilder& Raw(const Bytes& bytes)
    {
        FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    GifBuilder& Raw(std::initializer_list<std::uint8_t> bytes) { return Raw(Bytes(bytes)); }
    GifBuilder& Text(const std::string& text) { return Raw(Bytes(text.begin(), text.end())); }
    GifBuilder& U16(int value) { return Raw({static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)}); }

    GifBuilder& Header(const std::string& signature = "GIF89a") { return Text(signature); }
    // Logical Screen Descriptor; globalColors 0 for none, else 2..256 (a power of two).
    GifBuilder& Screen(int width, int height, int globalColors = 0, std::uint8_t background = 0, std::uint8_t aspect = 0)
    {
        U16(width).U16(height);
        Raw({static_cast<std::uint8_t>(globalColors ? 0x80 | SizeBits(globalColors) : 0), background, aspect});
        if (globalColors) Colors(globalColors);
        return *this;
    }
    // count triplets with entry i = (i, 255 - i, i * 3 mod 256).
    GifBuilder& Colors(int count)
    {
        for (int i = 0; i < count; ++i)
            Raw({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)});
        return *this;
    }
    GifBuilder& Gce(int disposal = 0, bool transparent = false, std::uint8_t index = 0, int delay = 0)
    {
        Raw({0x21, 0xF9, 0x04, static_cast<std::uint8_t>((disposal & 7) << 2 | (transparent ? 1 : 0))});
        return U16(delay).Raw({index, 0x00});
    }
    GifBuilder& Comment(const std::vector<std::string>& blocks)
    {
        Raw({0x21, 0xFE});
        for (const auto& b : blocks) {
            Raw({static_cast<std::uint8_t>(b.size())});
            Text(b);
        }
        return Raw({0x00});
    }
    // An application extension with Block Size 11 and the given data sub-blocks (terminator added).
    GifBuilder& App(const std::string& identifier, const std::vector<Bytes>& blocks)
    {
        Raw({0x21, 0xFF, 0x0B});
        Text(identifier);
        for (const auto& b : blocks) {
            Raw({static_cast<std::uint8_t>(b.size())});
            Raw(b);
        }
        return Raw({0x00});
    }
    GifBuilder& Loop(int count) { return App("NETSCAPE2.0", {{0x01, static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8)}}); }
    // Image Descriptor; localColors 0 for none.
    GifBuilder& Descriptor(int left, int top, int width, int height, int localColors = 0, bool interlaced = false)
    {
        Raw({0x2C});
        U16(left).U16(top).U16(width).U16(height);
        std::uint8_t packed = static_cast<std::uint8_t>((localColors ? 0x80 | SizeBits(localColors) : 0) | (interlaced ? 0x40 : 0));
        Raw({packed});
        if (localColors) Colors(localColors);
        return *this;
    }
    // A whole frame: descriptor and the LZW-encoded indices (stored in display order; an
    // interlaced frame is encoded in interlaced row order).
    GifBuilder& Frame(int left, int top, int width, int height, const Bytes& indices, int minCodeSize = 2,
                      bool interlaced = false, int localColors = 0)
    {
        Descriptor(left, top, width, height, localColors, interlaced);
        return Raw(ImageData(indices, minCodeSize));
    }
    GifBuilder& Trailer() { return Raw({0x3B}); }
    const Bytes& Data() const { return FBytes; }

private:
    static std::uint8_t SizeBits(int colors)
    {
        std::uint8_t bits = 0;
        while ((2 << bits) < colors) ++bits;
        return bits;
    }
    Bytes FBytes;
};

// The indices of a 2 x 2 frame.
inline const Bytes Pixels4{1, 2, 3, 0};

// A screen of width x height with a 4-colour table, then whatever the test adds.
inline GifBuilder Start(int width = 2, int height = 2)
{
    GifBuilder b;
    b.Header().Screen(width, height, 4);
    return b;
}

}  // namespace giffix
