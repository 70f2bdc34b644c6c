#pragma once
// A codec stream: what the codecs read from and write to, standing over a host TStream.
// It starts at the host stream's current position, never seeks the host before that
// position, and never closes or frees the host.

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/system/classes.h"

namespace jp2 {

class CodecStream {
public:
    enum class Mode { Read, Write };

    CodecStream(TStream& host, Mode mode);
    CodecStream(const CodecStream&) = delete;
    CodecStream& operator=(const CodecStream&) = delete;

    Mode StreamMode() const { return FMode; }
    TStream& Host() { return FHost; }

    // Up to count bytes; fewer (0 at the end) when the host has no more. Errors the host
    // raises pass through.
    std::int64_t Read(void* buffer, std::int64_t count);
    // True when all count bytes were written.
    bool Write(const void* buffer, std::int64_t count);
    // Position relative to where the codec stream started.
    std::int64_t Tell();
    // Moves to offset bytes after the start; false for a negative offset.
    bool SeekTo(std::int64_t offset);
    // Bytes from the start to the host's end.
    std::int64_t Length();
    // Reads up to count bytes and moves back, so that the next Read sees them again.
    std::int64_t Peek(void* buffer, std::int64_t count);

    // C libraries must not be unwound through: their callbacks keep the host's error here
    // and report a plain failure; RaiseKeptError raises it once the library has returned.
    void KeepError(std::exception_ptr error);
    bool HasKeptError() const { return static_cast<bool>(FKeptError); }
    void RaiseKeptError();

private:
    TStream& FHost;
    Mode FMode;
    std::int64_t FBase;
    std::exception_ptr FKeptError;
};

// Opens a codec stream over stream with the mode letters "rb" (read) or "wb" (write);
// none for any other mode.
std::unique_ptr<CodecStream> OpenCodecStream(TStream& stream, const char* mode);

}  // namespace jp2
