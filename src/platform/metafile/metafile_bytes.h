#pragma once
// Little-endian field reads for the metafile readers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/system/sysutils.h"

// The record type that ends an EMF file, for every reader that walks its records.
inline constexpr std::uint32_t EmrEof = 14;

// Little-endian reads from a bounds-checked buffer; every read past the end raises.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

    bool Has(std::size_t offset, std::size_t count) const { return offset <= FSize && count <= FSize - offset; }
    std::uint16_t U16(std::size_t offset) const
    {
        Need(offset, 2);
        return static_cast<std::uint16_t>(FData[offset] | (FData[offset + 1] << 8));
    }
    std::uint32_t U32(std::size_t offset) const
    {
        Need(offset, 4);
        return static_cast<std::uint32_t>(FData[offset]) | (static_cast<std::uint32_t>(FData[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(FData[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(FData[offset + 3]) << 24);
    }
    std::int16_t I16(std::size_t offset) const { return static_cast<std::int16_t>(U16(offset)); }
    std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
    float F32(std::size_t offset) const { return std::bit_cast<float>(U32(offset)); }
    const std::uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    void Need(std::size_t offset, std::size_t count) const
    {
        if (!Has(offset, count)) throw EInvalidGraphic("Metafile is truncated");
    }
    const std::uint8_t* FData;
    std::size_t FSize;
};

// Appends an EMF record that libuemf made (its size is at byte 4) and frees it. Answers
// false for a null record.
inline bool AppendEmfRecord(std::vector<std::uint8_t>& out, char* made)
{
    const std::unique_ptr<char, decltype(&std::free)> record(made, &std::free);
    if (!record) return false;
    std::uint32_t size;
    std::memcpy(&size, record.get() + 4, sizeof size);
    out.insert(out.end(), record.get(), record.get() + size);
    return true;
}
