/*
 * Reading helpers for the GIF readers, and the read-ahead buffer they share. TGIFReadBuffer keeps
 * its own position in FPos and moves the underlying stream only when Fill needs more bytes or Sync
 * is called, so Seek is just arithmetic. A plain TMemoryStream is read in place, with its whole
 * memory as the buffer; other streams are copied in pieces that grow with each refill.
 */
#include "gif/reader/gif_stream_io.h"

#include <algorithm>
#include <memory>
#include <typeinfo>

#include "gif/reader/gif_document.h"

void ReadExactly(TStream& stream, void* buffer, std::int64_t count)
{
    if (count <= 0) return;
    if (stream.Read(buffer, count) != count) throw GIFException("Premature end of data");
}

bool ReadByte(TStream& stream, std::uint8_t& value)
{
    // When the stream is a read buffer, this takes the inline path and avoids a virtual Read per
    // byte.
    if (auto* buffered = dynamic_cast<TGIFReadBuffer*>(&stream)) return buffered->GetByte(value);
    return stream.Read(&value, 1) == 1;
}

std::uint8_t ReadOneByte(TStream& stream)
{
    std::uint8_t value = 0;
    // A failed read may leave value unset, so it is reset to 0.
    if (!ReadByte(stream, value)) value = 0;
    return value;
}

void StepBack(TStream& stream) { stream.Seek(-1, soFromCurrent); }

void SkipBytes(TStream& stream, std::int64_t count)
{
    if (count <= 0) return;
    std::int64_t position = stream.Position();
    std::int64_t size = stream.Size();
    // The target is clamped to the end: at position 90 of 100, skipping 20 lands on 100. A
    // position already past the end stays where it is.
    std::int64_t target = position < size ? position + std::min(count, size - position) : position;
    stream.Seek(target, soFromBeginning);
}

// ---- TGIFReadBuffer -------------------------------------------------------------------------

namespace {
constexpr std::size_t MaxChunk = std::size_t{1} << 18;
}

TGIFReadBuffer::TGIFReadBuffer(TStream& base)
    : FBase(base), FSize(base.Size()), FPos(base.Position()), FBasePos(FPos), FBufStart(FPos)
{
    // Only a plain memory stream: a derived one may read differently from its bytes.
    if (typeid(base) == typeid(TMemoryStream) && FSize > 0) {
        FData = static_cast<TMemoryStream&>(base).Memory();
        FBufStart = 0;
        FLength = static_cast<std::size_t>(FSize);
        FInPlace = true;
    }
}

TGIFReadBuffer::~TGIFReadBuffer()
{
    if (FAbandoned) return;
    try {
        Sync();
    } catch (...) {
        // A stream that cannot seek any more has nothing left to restore.
    }
}

void TGIFReadBuffer::Sync()
{
    // The position Seek returns is stored, so a seek that falls short still leaves FBasePos true.
    if (FBasePos != FPos) FBasePos = FBase.Seek(FPos, soFromBeginning);
}

TGIFReadBuffer& TGIFReadBuffer::Over(TStream& stream, std::unique_ptr<TGIFReadBuffer>& holder)
{
    if (auto* buffered = dynamic_cast<TGIFReadBuffer*>(&stream)) return *buffered;
    holder = std::make_unique<TGIFReadBuffer>(stream);
    return *holder;
}

// Refills the buffer from the current position. Reads grow from a small first piece so that a
// reader of many small frames does not pull far ahead of what it uses.
bool TGIFReadBuffer::Fill()
{
    if (FInPlace || FPos < 0 || FPos >= FSize) return false;
    if (FBasePos != FPos) FBasePos = FBase.Seek(FPos, soFromBeginning);
    // If the underlying stream cannot reach FPos, the buffer reports the end of data.
    if (FBasePos != FPos) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(FChunk), FSize - FPos));
    if (FBuffer.size() < want) FBuffer.resize(want);
    std::int64_t got = FBase.Read(FBuffer.data(), static_cast<std::int64_t>(want));
    if (got <= 0) {
        FLength = 0;
        // The empty buffer sits at FPos, so the next read tries Fill again.
        FBufStart = FPos;
        return false;
    }
    FBufStart = FPos;
    FLength = static_cast<std::size_t>(got);
    FData = FBuffer.data();
    FBasePos = FPos + got;
    // Piece sizes run 4096, 8192 and so on, up to MaxChunk.
    FChunk = std::min(FChunk * 2, MaxChunk);
    return true;
}

std::int64_t TGIFReadBuffer::Read(void* buffer, std::int64_t count)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        // Fill runs only when FPos lies outside the buffered range, so a seek back inside the
        // buffer reuses its bytes.
        if (!(FPos >= FBufStart && FPos < FBufEnd()) && !Fill()) break;
        std::int64_t available = FBufEnd() - FPos;
        std::int64_t n = std::min(available, count - done);
        std::memcpy(out + done, FData + (FPos - FBufStart), static_cast<std::size_t>(n));
        FPos += n;
        done += n;
    }
    return done;
}

std::int64_t TGIFReadBuffer::Seek(std::int64_t offset, int origin)
{
    std::int64_t target = FPos;
    switch (origin) {
    case soFromBeginning: target = offset; break;
    case soFromCurrent: target = FPos + offset; break;
    case soFromEnd: target = FSize + offset; break;
    default: break;
    }
    // Negative targets become 0. Targets past FSize are kept, and reads there return 0 bytes
    // because Fill refuses.
    FPos = std::max<std::int64_t>(target, 0);
    return FPos;
}
