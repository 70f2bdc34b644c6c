#pragma once
// Reading helpers of the GIF readers, and a read-ahead buffer that lets them read a caller's
// stream in large pieces while behaving, position for position, like the stream itself.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/system/classes.h"

// Reads exactly count bytes; a shortfall raises GIFException "Premature end of data".
void ReadExactly(TStream& stream, void* buffer, std::int64_t count);
// Reads one byte; false when none arrives.
bool ReadByte(TStream& stream, std::uint8_t& value);
// Reads one byte without reporting a missing one. At the end of the stream it answers 0, which
// ends looping data and makes a missing Block Size an unsupported one.
std::uint8_t ReadOneByte(TStream& stream);
// Steps back one byte (a relative seek of -1).
void StepBack(TStream& stream);
// Skips count bytes forward, stopping at the end of the stream.
void SkipBytes(TStream& stream, std::int64_t count);

// A read-only stream over another stream that reads it ahead in large pieces. Its position,
// size and reads are those of the underlying stream; Sync (also run by the destructor unless
// Abandon was called) leaves the underlying stream at the position read up to here.
class TGIFReadBuffer final : public TStream {
public:
    PAGOLIN_CLASS_NAME(TGIFReadBuffer)
    explicit TGIFReadBuffer(TStream& base);
    ~TGIFReadBuffer() override;
    TGIFReadBuffer(const TGIFReadBuffer&) = delete;
    TGIFReadBuffer& operator=(const TGIFReadBuffer&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return FSize; }

    // The fast forms the decoders use.
    bool GetByte(std::uint8_t& value)
    {
        if (FPos >= FBufStart && FPos < FBufEnd()) {
            value = FData[static_cast<std::size_t>(FPos - FBufStart)];
            ++FPos;
            return true;
        }
        return Read(&value, 1) == 1;
    }
    std::int64_t Tell() const { return FPos; }
    std::int64_t Remaining() const { return FPos < FSize ? FSize - FPos : 0; }

    void Sync();
    void Abandon() { FAbandoned = true; }

    // The read buffer the stream stands on: itself when it is one, otherwise a new one over it
    // (held in holder).
    static TGIFReadBuffer& Over(TStream& stream, std::unique_ptr<TGIFReadBuffer>& holder);

private:
    std::int64_t FBufEnd() const { return FBufStart + static_cast<std::int64_t>(FLength); }
    bool Fill();

    TStream& FBase;
    std::int64_t FSize;
    std::int64_t FPos;
    std::int64_t FBasePos;  // where the underlying stream stands
    std::int64_t FBufStart = 0;
    std::size_t FLength = 0;
    std::size_t FChunk = 4096;
    std::vector<std::uint8_t> FBuffer;
    // The bytes from FBufStart on: FBuffer's, or all of a memory stream's, which are then read
    // in place.
    const std::uint8_t* FData = nullptr;
    bool FInPlace = false;
    bool FAbandoned = false;
};
