#pragma once
// The conversation between the viewer and the imaging worker: one request frame, one
// response frame, over a connected stream socket. A frame is a 32-bit little-endian length
// and that many payload bytes; a response may carry one file descriptor (shared pixel
// memory). Every length read is checked against the frame and against fixed maxima. This
// file holds the frame's rules and its reading and writing; messages.h the messages.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace imageworker {

enum class Op : std::uint16_t {
    FormatFromFileName = 1,
    FileTypeFromContent,
    FormatInfo,
    OpenDocument,
    CloseDocument,
    LockPage,
    UnlockPage,
    Allocate,
    Load,
    Unload,
    Save,
    PrepareDisplay,
    WritesAsIs,
    Export,
};

enum class Status : std::uint8_t {
    Ok = 0,
    OutOfMemory = 1,  // followed by the message text
    BadRequest = 2,
};

inline constexpr std::uint32_t MaxFrameBytes = 1u << 20;
inline constexpr std::uint32_t MaxTextBytes = 64u * 1024;
inline constexpr std::uint32_t MaxColors = 256;

// A frame that breaks the rules; the connection is not to be trusted after it.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    Writer& U8(std::uint8_t value);
    Writer& U16(std::uint16_t value);
    Writer& U32(std::uint32_t value);
    Writer& I32(std::int32_t value) { return U32(static_cast<std::uint32_t>(value)); }
    Writer& U64(std::uint64_t value);
    Writer& Bool(bool value) { return U8(value ? 1 : 0); }
    Writer& Text(const std::string& text);
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
};

// Reads a payload front to back; any read past its end, or a text longer than the maximum,
// raises ProtocolError.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : FBytes(bytes) {}
    // It keeps a reference to the bytes, which must outlive it.
    explicit Reader(const std::vector<std::uint8_t>&& bytes) = delete;
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64();
    bool Bool();
    std::string Text();
    // Raises ProtocolError unless every byte was read.
    void End() const;

private:
    const std::uint8_t* Take(std::size_t count);
    const std::vector<std::uint8_t>& FBytes;
    std::size_t FPos = 0;
};

}  // namespace imageworker
