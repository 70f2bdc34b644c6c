/*
 * Puts a codec stream over a host TStream, measuring every offset from the host position seen when
 * the stream is built. Read, Write, SeekTo, Tell and Length turn these offsets into host calls and
 * host results. Peek reads and then seeks back. Errors kept by callbacks wait in one slot until
 * RaiseKeptError. OpenCodecStream picks the mode from its letters.
 */
#include "codec_stream.h"

#include <string_view>

namespace jp2 {

CodecStream::CodecStream(TStream& host, Mode mode) : FHost(host), FMode(mode), FBase(host.Position()) {}

std::int64_t CodecStream::Read(void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    std::int64_t got = FHost.Read(buffer, count);
    return got < 0 ? 0 : got;
}

bool CodecStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return true;
    return FHost.Write(buffer, count) == count;
}

std::int64_t CodecStream::Tell() { return FHost.Position() - FBase; }

bool CodecStream::SeekTo(std::int64_t offset)
{
    // Keeps FBase + offset from overflowing, so offsets past INT64_MAX - FBase fail.
    if (offset < 0 || offset > INT64_MAX - FBase) return false;
    return FHost.Seek(FBase + offset, soFromBeginning) == FBase + offset;
}

std::int64_t CodecStream::Length()
{
    std::int64_t size = FHost.Size() - FBase;
    // A host that has shrunk below the base gives 0.
    return size < 0 ? 0 : size;
}

std::int64_t CodecStream::Peek(void* buffer, std::int64_t count)
{
    // The position is taken before reading, so that the host can be moved back to it.
    std::int64_t at = Tell();
    std::int64_t got = Read(buffer, count);
    SeekTo(at);
    return got;
}

void CodecStream::KeepError(std::exception_ptr error)
{
    // The first error kept wins; later ones are dropped.
    if (!FKeptError) FKeptError = std::move(error);
}

void CodecStream::RaiseKeptError()
{
    if (FKeptError) {
        // Cleared before rethrowing, so a second call raises nothing.
        std::exception_ptr error = std::move(FKeptError);
        FKeptError = nullptr;
        std::rethrow_exception(error);
    }
}

std::unique_ptr<CodecStream> OpenCodecStream(TStream& stream, const char* mode)
{
    // A null mode counts as empty text and so opens nothing.
    std::string_view letters = mode ? mode : "";
    if (letters == "rb") return std::make_unique<CodecStream>(stream, CodecStream::Mode::Read);
    if (letters == "wb") return std::make_unique<CodecStream>(stream, CodecStream::Mode::Write);
    return nullptr;
}

}  // namespace jp2
