/*
 * Encodes and decodes frame payloads. Writer appends integers little-endian, lowest byte first,
 * and writes a text as a 32-bit length followed by its bytes. Reader takes values back in the same
 * order and raises ProtocolError on a read past the end, an oversized text or a flag other than 0
 * or 1.
 */
#include "protocol.h"

#include <cstring>

namespace imageworker {

Writer& Writer::U8(std::uint8_t value)
{
    FBytes.push_back(value);
    return *this;
}

Writer& Writer::U16(std::uint16_t value)
{
    // For example, 0x1234 goes out as 0x34 and then 0x12.
    for (int shift = 0; shift < 16; shift += 8) FBytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::U32(std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) FBytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::U64(std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8) FBytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::Text(const std::string& text)
{
    if (text.size() > MaxTextBytes) throw ProtocolError("text too long for a frame");
    U32(static_cast<std::uint32_t>(text.size()));
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
}

const std::uint8_t* Reader::Take(std::size_t count)
{
    // Compared against the bytes left rather than FPos + count, which cannot wrap, because FPos
    // never passes the size.
    if (count > FBytes.size() - FPos) throw ProtocolError("frame ends early");
    const std::uint8_t* at = FBytes.data() + FPos;
    FPos += count;
    return at;
}

std::uint8_t Reader::U8() { return *Take(1); }

std::uint16_t Reader::U16()
{
    const std::uint8_t* p = Take(2);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t Reader::U32()
{
    const std::uint8_t* p = Take(4);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t Reader::U64()
{
    // The low word is read in its own statement so that the two U32 calls happen in order; the
    // operands of | are not sequenced.
    const std::uint64_t low = U32();
    return low | std::uint64_t{U32()} << 32;
}

bool Reader::Bool()
{
    const std::uint8_t value = U8();
    if (value > 1) throw ProtocolError("flag out of range");
    return value == 1;
}

std::string Reader::Text()
{
    const std::uint32_t size = U32();
    // Checked before Take, so a huge declared size fails as too long and not as a short frame.
    if (size > MaxTextBytes) throw ProtocolError("text too long");
    const std::uint8_t* p = Take(size);
    return std::string(reinterpret_cast<const char*>(p), size);
}

void Reader::End() const
{
    // Trailing bytes mean the frame does not match the message read from it.
    if (FPos != FBytes.size()) throw ProtocolError("bytes left over in frame");
}

}  // namespace imageworker
