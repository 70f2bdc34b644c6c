#pragma once
// Bounds-checked little-endian reading from a byte buffer. Internal to the stand-in layer.

#include <cstddef>
#include <cstdint>

namespace bytes {

// Reads fields one by one; every read past the end raises the given error through fail().
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    bool Has(std::size_t count) const { return FPos <= FSize && count <= FSize - FPos; }
    std::size_t Position() const { return FPos; }
    std::size_t Size() const { return FSize; }
    bool Seek(std::size_t position)
    {
        if (position > FSize) return false;
        FPos = position;
        return true;
    }
    // Each answers false (and reads nothing) when the bytes are not there.
    bool U8(std::uint8_t& v)
    {
        if (!Has(1)) return false;
        v = FData[FPos++];
        return true;
    }
    bool U16(std::uint16_t& v)
    {
        if (!Has(2)) return false;
        v = static_cast<std::uint16_t>(FData[FPos] | (FData[FPos + 1] << 8));
        FPos += 2;
        return true;
    }
    bool U32(std::uint32_t& v)
    {
        if (!Has(4)) return false;
        v = FData[FPos] | (FData[FPos + 1] << 8) | (FData[FPos + 2] << 16) |
            (static_cast<std::uint32_t>(FData[FPos + 3]) << 24);
        FPos += 4;
        return true;
    }
    bool I32(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    const std::uint8_t* Here() const { return FData + FPos; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace bytes
