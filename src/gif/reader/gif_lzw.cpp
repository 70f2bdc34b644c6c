#include "gif/reader/gif_lzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "gif/reader/gif_document.h"
#include "gif/reader/gif_stream_io.h"

// Decodes a frame's LZW data into its pixel buffer: variable-width codes read LSB first from the
// data sub-blocks, a code table of 4096 entries rebuilt at every clear code, strings expanded
// into the frame row by row (interlaced frames in their four passes), and the warnings and errors
// of damaged data ("Decoder bit buffer under-run", "Circular decoder table entry" …) raised as
// the rest of the reader raises them.
//
// Where the data is damaged it deliberately reads differently from the classic table-driven
// reader: when a sub-block ends inside a code it loads further sub-blocks until the code is
// whole, instead of taking stale bits from the buffer (which, after a few hundred short blocks,
// reads past it); a prefix chain that loops or runs longer than the table raises an error
// instead of overrunning the expansion stack. Well-formed data decodes exactly as there.
//
// Built for speed:
//  - the stream is read ahead in large pieces (TGIFReadBuffer), never byte by byte;
//  - a code is one unaligned 64-bit load, a shift and a mask;
//  - while the code table is well formed (every entry's prefix is an older entry), a string is
//    copied whole from where it first appeared in the output, instead of being walked and
//    pushed onto the expansion stack one value at a time;
//  - interlaced frames are decoded in stream order and their rows moved into place afterwards.
// Corrupt data that makes the table ill-formed (a code past the next free code, or a non-literal
// right after a clear code) switches to the value-by-value table walk until the next clear code.

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 8192;
constexpr int BitBufferSize = 2 + 256;

constexpr std::array<std::uint32_t, 16> BitMask = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                                                   0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF};

inline std::uint64_t Load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Copies a string that appeared earlier in the output (it ends at or before dst), cut to room
// bytes. Short strings move as two 8-byte words, both loaded before either is stored; the bytes
// written past the string are overwritten by the next string or restored when decoding ends.
inline void CopyEarlier(std::uint8_t* out, std::uint64_t dst, std::uint64_t src, std::uint32_t length, std::uint64_t room)
{
    if (length <= 16 && room >= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, out + src, 8);
        std::memcpy(&b, out + src + 8, 8);
        std::memcpy(out + dst, &a, 8);
        std::memcpy(out + dst + 8, &b, 8);
        return;
    }
    std::memcpy(out + dst, out + src, static_cast<std::size_t>(std::min<std::uint64_t>(length, room)));
}

// A string's shape in the well-formed table: its length and its first value.
constexpr std::uint32_t ShapeLength(std::uint32_t shape) { return shape & 0xFFFu; }
constexpr std::uint8_t ShapeFirst(std::uint32_t shape) { return static_cast<std::uint8_t>(shape >> 24); }
constexpr std::uint32_t LiteralShape(int value) { return 1u | static_cast<std::uint32_t>(value) << 24; }

// The decoder's tables take about 60 KiB. One decoder serves every frame a thread decodes, so
// that a file of many small frames does not set up that much memory for each of them.
class Decoder {
public:
    // Prepares the decoding of one frame.
    void Begin(TGIFReadBuffer& in, const LzwTarget& target, const LzwWarning& warn);

    // Decodes; answers the number of pixels stored in stream order.
    std::uint64_t Run();
    std::uint64_t Stored() const { return FPos; }

private:
    int CodeRequest(int n)
    {
        if (FBitPos + n >= FBitLimit) return CodeRequestRefill(n);
        std::uint64_t v = Load64(FBits.data() + (FBitPos >> 3));
        int code = static_cast<int>((v >> (FBitPos & 7)) & BitMask[static_cast<std::size_t>(n)]);
        FBitPos += n;
        return code;
    }
    int CodeRequestRefill(int n);
    bool Refill(bool firstInRequest);
    void StartTable(int minCodeSize);
    void BecomeIrregular();
    int ClearSequence();
    void SkipToTerminator();
    void FastString(int code);
    void FastRun();
    void FastLoopFar();
    void FastLoopNearEnd();
    void SlowString(int code);
    void Grow(int prefix, int suffix);
    void GrowRegular(int prefix, std::uint64_t offset, std::uint32_t shape);
    void AdvanceNextFree();
    void CopyString(std::uint64_t dst, std::uint64_t src, std::uint32_t length);

    TGIFReadBuffer* FIn = nullptr;
    std::uint8_t* FOut = nullptr;
    std::uint64_t FTotal = 0;
    const LzwWarning* FWarn = nullptr;

    // Bit buffer: bytes 0 and 1 carry the last two bytes of the previous sub-block, bytes 2 on
    // hold the current one. It is never cleared: bytes past the current sub-block keep what
    // earlier sub-blocks left, and a code that runs past the end of the data reads them. The
    // extra bytes at the end let every code be read with one 8-byte load.
    std::array<std::uint8_t, BitBufferSize + 8> FBits{};
    int FBitPos = 0;
    int FBitLimit = 0;
    int FLastByte = 2;
    bool FFirstRequest = true;
    bool FDataEnded = false;

    int FMinCodeSize = 0;
    int FCodeSize = 0;
    int FClearCode = 0;
    int FEndCode = 0;
    int FNextFree = 0;
    int FSizeLimit = 0;
    int FTouched = 0;  // entries from the clear code up to here may differ from a fresh table
    int FFirstCode = 0;
    int FOldCode = 0;
    bool FRegular = false;

    std::array<std::uint16_t, TableSize> FPrefix{};
    std::array<std::uint8_t, TableSize> FSuffix{};
    // For the well-formed table: where each string first appeared in the output, and its shape:
    // its length (bits 0-11; no string outgrows the table) and its first value (bits 24-31), so
    // that a string one value longer has the shape one more. The walk's suffixes are rebuilt
    // from these when decoding switches to it (a suffix is a string's last value, which stands
    // in the output where the string first appeared); its prefixes are kept as they are made.
    std::array<std::uint32_t, TableSize> FOffset{};
    std::array<std::uint32_t, TableSize> FShape{};
    // Each literal value at its own index, with room for a 16-byte read past the last.
    std::array<std::uint8_t, 256 + 16> FLiterals{};
    std::array<std::uint16_t, StackSize> FStack{};

    std::uint64_t FPos = 0;      // pixels stored, in stream order
    std::uint64_t FPrevPos = 0;  // where the old code's string starts in the output
    std::uint64_t FPending = 0;  // values of the last string that did not fit
};

void Decoder::Begin(TGIFReadBuffer& in, const LzwTarget& target, const LzwWarning& warn)
{
    FIn = &in;
    FOut = target.Pixels;
    FTotal = std::uint64_t{target.Width} * target.Height;
    FWarn = &warn;
    FBits.fill(0);
    FBitPos = 0;
    FBitLimit = 0;
    FLastByte = 2;
    FFirstRequest = true;
    FDataEnded = false;
    // Entries at and above the clear code of the last frame may hold that frame's strings, or
    // the literals of a larger clear code: they count as touched, so that they read as a fresh
    // table's whenever the value-by-value walk can reach them.
    FTouched = std::max(FTouched, FClearCode + 2);
    FMinCodeSize = FCodeSize = FClearCode = FEndCode = FNextFree = FSizeLimit = 0;
    FFirstCode = FOldCode = 0;
    FRegular = false;
    FPos = FPrevPos = FPending = 0;
}

std::uint64_t Decoder::Run()
{
    std::uint8_t minCodeSize;
    if (!FIn->GetByte(minCodeSize)) return 0;
    StartTable(std::min<int>(minCodeSize, 8));

    while (FPos < FTotal) {
        if (FRegular) {
            FastRun();
            if (FPos >= FTotal) break;
        }
        int code = CodeRequest(FCodeSize);
        if (code < 0) return FPos;
        if (code == FClearCode) {
            code = ClearSequence();
            if (code < 0) return FPos;
            // The code after a clear code is delivered as it is, whatever its value.
            FOut[FPos] = static_cast<std::uint8_t>(code);
            FPrevPos = FPos++;
            if (code < FClearCode) FRegular = true;
            else BecomeIrregular();
            continue;
        }
        if (code == FEndCode) {
            SkipToTerminator();
            return FPos;
        }
        if (FRegular) FastString(code);
        else SlowString(code);
    }

    // Every pixel is stored: one more value is requested and dropped. It normally is the end
    // code, which moves the stream past the image data.
    if (FPending > 0) return FPos;
    int code = CodeRequest(FCodeSize);
    if (code < 0) return FPos;
    if (code == FClearCode) ClearSequence();
    else if (code == FEndCode) SkipToTerminator();
    else if (!FRegular) SlowString(code);  // may still meet a circular entry
    return FPos;
}

void Decoder::StartTable(int minCodeSize)
{
    FMinCodeSize = minCodeSize;
    FClearCode = 1 << minCodeSize;
    FEndCode = FClearCode + 1;
    FCodeSize = FMinCodeSize + 1;
    FNextFree = FClearCode + 2;
    FSizeLimit = 2 * FClearCode;
    // Entries below the clear code never change; the rest start as prefix 0, suffix 0.
    for (int i = 0; i < FClearCode; ++i) {
        FPrefix[static_cast<std::size_t>(i)] = 0;
        FSuffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        FShape[static_cast<std::size_t>(i)] = LiteralShape(i);
        FLiterals[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    // The clear and end codes are never reset by a switch to the table walk, which may still
    // reach them as prefixes.
    for (int i = FClearCode; i < FClearCode + 2; ++i) {
        FPrefix[static_cast<std::size_t>(i)] = 0;
        FSuffix[static_cast<std::size_t>(i)] = 0;
    }
    FTouched = std::max(FTouched, FNextFree);
}

// The switch to the value-by-value walk, which reads prefixes and suffixes. The suffixes of the
// entries made since the clear code are rebuilt from the output. Entries from the next free code
// on read as prefix 0, suffix 0 in a fresh table; only the walk can reach them, so they are reset
// here rather than at every clear code.
void Decoder::BecomeIrregular()
{
    if (FRegular) {
        for (int i = FClearCode + 2; i < FNextFree; ++i) {
            const auto e = static_cast<std::size_t>(i);
            FSuffix[e] = FOut[FOffset[e] + ShapeLength(FShape[e]) - 1];
        }
    }
    FRegular = false;
    for (int i = FNextFree; i < FTouched; ++i) {
        FPrefix[static_cast<std::size_t>(i)] = 0;
        FSuffix[static_cast<std::size_t>(i)] = 0;
    }
    FTouched = FNextFree;
}

// A clear code: reset the table and take the next code that is not a clear code.
int Decoder::ClearSequence()
{
    FCodeSize = FMinCodeSize + 1;
    FSizeLimit = 2 * FClearCode;
    FNextFree = FClearCode + 2;
    int code;
    do {
        code = CodeRequest(FCodeSize);
    } while (code == FClearCode);
    FFirstCode = FOldCode = code;
    return code;
}

// The end code: unless the Block Terminator has been read, skip the remaining sub-blocks.
void Decoder::SkipToTerminator()
{
    if (FDataEnded) return;
    std::uint8_t size;
    while (FIn->GetByte(size) && size != 0) SkipBytes(*FIn, size);
}

int Decoder::CodeRequestRefill(int n)
{
    if (FFirstRequest) {
        FFirstRequest = false;
        return FClearCode;
    }
    if (FDataEnded) {
        if (FBitPos >= FBitLimit) (*FWarn)("Decoder bit buffer under-run");
        return -1;
    }
    if (!Refill(true)) return -1;
    // Sub-blocks shorter than a code: keep loading until the code is whole, so that it never
    // takes stale bits while the data goes on.
    while (!FDataEnded && FBitPos + n > FBitLimit)
        if (!Refill(false)) break;
    std::uint64_t v = Load64(FBits.data() + (FBitPos >> 3));
    int code = static_cast<int>((v >> (FBitPos & 7)) & BitMask[static_cast<std::size_t>(n)]);
    FBitPos += n;
    return code;
}

// Loads the next sub-block into the bit buffer. The first load of a request carries the last two
// bytes over before it reads the size byte; a further load reads the size byte first so that a
// missing one leaves the buffer as it was.
bool Decoder::Refill(bool firstInRequest)
{
    auto carry = [this] {
        FBits[0] = FBits[static_cast<std::size_t>(FLastByte - 2)];
        FBits[1] = FBits[static_cast<std::size_t>(FLastByte - 1)];
    };
    std::uint8_t size;
    if (firstInRequest) {
        carry();
        if (!FIn->GetByte(size)) return false;
    } else {
        if (!FIn->GetByte(size)) return false;
        carry();
    }
    int count = size;
    if (count == 0) {
        FDataEnded = true;
    } else {
        std::int64_t remaining = FIn->Remaining();
        if (count > remaining) {
            (*FWarn)("Premature end of data");
            count = static_cast<int>(remaining);
        }
        if (count > 0) ReadExactly(*FIn, FBits.data() + 2, count);
    }
    FLastByte = 2 + count;
    FBitPos = FBitPos - FBitLimit + 16;
    FBitLimit = (2 + count) * 8;
    return true;
}

void Decoder::Grow(int prefix, int suffix)
{
    if (FNextFree > TableSize - 1) return;
    FPrefix[static_cast<std::size_t>(FNextFree)] = static_cast<std::uint16_t>(prefix);
    FSuffix[static_cast<std::size_t>(FNextFree)] = static_cast<std::uint8_t>(suffix);
    AdvanceNextFree();
}

void Decoder::GrowRegular(int prefix, std::uint64_t offset, std::uint32_t shape)
{
    if (FNextFree > TableSize - 1) return;
    const auto e = static_cast<std::size_t>(FNextFree);
    FPrefix[e] = static_cast<std::uint16_t>(prefix);
    FOffset[e] = static_cast<std::uint32_t>(offset);
    FShape[e] = shape;
    AdvanceNextFree();
}

// After an entry is made: the next free code, and the code width once the codes need more bits.
void Decoder::AdvanceNextFree()
{
    ++FNextFree;
    FTouched = std::max(FTouched, FNextFree);
    if (FNextFree >= FSizeLimit && FSizeLimit <= TableSize - 1) {
        FSizeLimit *= 2;
        ++FCodeSize;
    }
}

void Decoder::CopyString(std::uint64_t dst, std::uint64_t src, std::uint32_t length)
{
    CopyEarlier(FOut, dst, src, length, FTotal - dst);
}

void Decoder::FastString(int code)
{
    const int incoming = code;
    const int nextFree = FNextFree;
    const std::uint32_t oldShape = FShape[static_cast<std::size_t>(FOldCode)];
    std::uint32_t shape;
    if (code >= nextFree) {
        // Not in the table yet: the old string followed by its own first value.
        shape = oldShape + 1;
        CopyString(FPos, FPrevPos, ShapeLength(oldShape));
        if (FPos + ShapeLength(oldShape) < FTotal) FOut[FPos + ShapeLength(oldShape)] = ShapeFirst(shape);
    } else if (code < FClearCode) {
        shape = LiteralShape(code);
        FOut[FPos] = ShapeFirst(shape);
    } else {
        shape = FShape[static_cast<std::size_t>(code)];
        CopyString(FPos, FOffset[static_cast<std::size_t>(code)], ShapeLength(shape));
    }
    FFirstCode = ShapeFirst(shape);
    GrowRegular(FOldCode, FPrevPos, oldShape + 1);
    // A code past the next free code leaves the old code pointing at an entry not yet made.
    if (incoming > nextFree) BecomeIrregular();
    FOldCode = incoming;
    FPrevPos = FPos;
    FPos += ShapeLength(shape);
    if (FPos > FTotal) {
        FPending = FPos - FTotal;
        FPos = FTotal;
    }
}

// The hot loop: codes that lie wholly in the bit buffer, are neither clear nor end codes and do
// not run past the next free code are decoded here, with the state in locals (stores through
// the byte pointer would otherwise make the compiler reload every field after each pixel).
// Anything else is left, unread, to the code-at-a-time path. A string is copied whole from
// where it appeared (a literal from the literal row), as one 16-byte word when it is no longer:
// what the word writes past the string is overwritten by the next. The loop runs while such a
// word fits in the frame; a longer string that does not fit is left to the end-of-frame loop.
// A code not yet in the table is the old string plus the old string's first value: that value
// is stored first, where the string begins, and copying the old string one value longer picks
// it up, since the copy reads before it writes. Kept out of line: inlined into the frame's
// decoding, the loop ran short of registers for its state.
__attribute__((noinline)) void Decoder::FastLoopFar()
{
    constexpr std::uint64_t Word = 16;
    if (FTotal < Word) return;
    std::uint8_t* const out = FOut;
    const std::uint64_t total = FTotal;
    const std::uint64_t lastWord = total - Word;
    const int clear = FClearCode;

    std::size_t bitPos = static_cast<std::size_t>(FBitPos);
    int codeSize = FCodeSize;
    // A code starting before this bit lies wholly in the buffer.
    auto stopFor = [this](int size) { return static_cast<std::size_t>(std::max(FBitLimit - size, 0)); };
    std::size_t bitStop = stopFor(codeSize);
    std::uint32_t mask = BitMask[static_cast<std::size_t>(codeSize)];
    int nextFree = FNextFree;
    // Up to here a new entry needs no more than its store: the table is not full, and the codes
    // do not widen.
    int plainGrowth = codeSize < 12 ? static_cast<int>(mask) : TableSize;
    int oldCode = FOldCode;
    std::uint32_t oldShape = FShape[static_cast<std::size_t>(oldCode)];
    std::uint64_t pos = FPos;
    std::uint64_t prevPos = FPrevPos;

    while (pos <= lastWord && bitPos < bitStop) {
        const std::uint64_t v = Load64(FBits.data() + (bitPos >> 3));
        const int code = static_cast<int>((v >> (bitPos & 7)) & mask);
        if (code > nextFree || static_cast<unsigned>(code - clear) < 2u) break;

        const auto c = static_cast<std::size_t>(code);
        std::uint32_t shape = FShape[c];
        // Both sources are worked out and one chosen without a branch: whether a literal or a
        // table string comes next is not predictable.
        const std::uint8_t* const literal = FLiterals.data() + code;
        const std::uint8_t* const earlier = out + FOffset[c];
        const std::uint8_t* src = code < clear ? literal : earlier;
        // This one is a branch, rarely taken: choosing without one would make each string wait
        // for the one before. Its store is harmless if the string is then left to the
        // end-of-frame loop, which stores the same value there.
        if (code == nextFree) {
            shape = oldShape + 1;
            src = out + prevPos;
            out[pos] = ShapeFirst(shape);
        }
        const std::uint32_t length = ShapeLength(shape);
        if (length <= Word) {
            std::uint8_t word[Word];
            std::memcpy(word, src, Word);
            std::memcpy(out + pos, word, Word);
        } else {
            if (length > total - pos) break;
            std::memmove(out + pos, src, length);
        }
        bitPos += static_cast<std::size_t>(codeSize);
        if (nextFree <= TableSize - 1) {
            const auto e = static_cast<std::size_t>(nextFree);
            FPrefix[e] = static_cast<std::uint16_t>(oldCode);
            FOffset[e] = static_cast<std::uint32_t>(prevPos);
            FShape[e] = oldShape + 1;
            if (++nextFree > plainGrowth) {
                ++codeSize;
                mask = BitMask[static_cast<std::size_t>(codeSize)];
                bitStop = stopFor(codeSize);
                plainGrowth = codeSize < 12 ? static_cast<int>(mask) : TableSize;
            }
        }
        oldShape = shape;
        oldCode = code;
        prevPos = pos;
        pos += length;
    }

    FBitPos = static_cast<int>(bitPos);
    FCodeSize = codeSize;
    FSizeLimit = 1 << codeSize;
    FNextFree = nextFree;
    FTouched = std::max(FTouched, nextFree);
    FOldCode = oldCode;
    FFirstCode = ShapeFirst(oldShape);
    FPos = pos;
    FPrevPos = prevPos;
}

// The end of the frame: as the loop above, but each string is cut to the room left.
void Decoder::FastLoopNearEnd()
{
    std::uint8_t* const out = FOut;
    const std::uint64_t total = FTotal;
    const int clear = FClearCode;

    int bitPos = FBitPos;
    int codeSize = FCodeSize;
    std::uint32_t mask = BitMask[static_cast<std::size_t>(codeSize)];
    int nextFree = FNextFree;
    int sizeLimit = FSizeLimit;
    int oldCode = FOldCode;
    std::uint32_t oldShape = FShape[static_cast<std::size_t>(oldCode)];
    std::uint64_t pos = FPos;
    std::uint64_t prevPos = FPrevPos;
    std::uint64_t pending = FPending;

    while (pos < total && bitPos + codeSize < FBitLimit) {
        const std::uint64_t v = Load64(FBits.data() + (bitPos >> 3));
        const int code = static_cast<int>((v >> (bitPos & 7)) & mask);
        if (code > nextFree || code == clear || code == clear + 1) break;
        bitPos += codeSize;

        std::uint32_t shape;
        const std::uint64_t room = total - pos;
        if (code < clear) {
            shape = LiteralShape(code);
            out[pos] = ShapeFirst(shape);
        } else if (code == nextFree) {
            // Not in the table yet: the old string followed by its own first value.
            shape = oldShape + 1;
            CopyEarlier(out, pos, prevPos, ShapeLength(oldShape), room);
            if (ShapeLength(oldShape) < room) out[pos + ShapeLength(oldShape)] = ShapeFirst(shape);
        } else {
            shape = FShape[static_cast<std::size_t>(code)];
            CopyEarlier(out, pos, FOffset[static_cast<std::size_t>(code)], ShapeLength(shape), room);
        }
        if (nextFree <= TableSize - 1) {
            const auto e = static_cast<std::size_t>(nextFree);
            FPrefix[e] = static_cast<std::uint16_t>(oldCode);
            FOffset[e] = static_cast<std::uint32_t>(prevPos);
            FShape[e] = oldShape + 1;
            ++nextFree;
            if (nextFree >= sizeLimit && sizeLimit <= TableSize - 1) {
                sizeLimit *= 2;
                ++codeSize;
                mask = BitMask[static_cast<std::size_t>(codeSize)];
            }
        }
        oldShape = shape;
        oldCode = code;
        prevPos = pos;
        const std::uint32_t length = ShapeLength(shape);
        if (length > room) {
            pending = length - room;
            pos = total;
        } else {
            pos += length;
        }
    }

    FBitPos = bitPos;
    FCodeSize = codeSize;
    FNextFree = nextFree;
    FTouched = std::max(FTouched, nextFree);
    FSizeLimit = sizeLimit;
    FOldCode = oldCode;
    FFirstCode = ShapeFirst(oldShape);
    FPos = pos;
    FPrevPos = prevPos;
    FPending = pending;
}

void Decoder::FastRun()
{
    FastLoopFar();
    FastLoopNearEnd();
}

// The table walk, value by value, for a table that corrupt data has made ill-formed. A chain
// of prefixes that is circular or longer than the expansion stack is an error; nothing is ever
// written past the stack.
void Decoder::SlowString(int code)
{
    int sp = 0;
    auto push = [&](int value) {
        if (sp == StackSize) throw GIFException("Circular decoder table entry");
        FStack[static_cast<std::size_t>(sp++)] = static_cast<std::uint16_t>(value);
    };
    const int incoming = code;
    if (code >= FNextFree) {
        push(FFirstCode);
        code = FOldCode;
    }
    while (code >= FClearCode) {
        const auto c = static_cast<std::size_t>(code);
        push(FSuffix[c]);
        if (FPrefix[c] == code) throw GIFException("Circular decoder table entry");
        code = FPrefix[c];
    }
    FFirstCode = FSuffix[static_cast<std::size_t>(code)];
    push(FFirstCode);
    Grow(FOldCode, FFirstCode);
    FOldCode = incoming;
    while (sp > 0 && FPos < FTotal) FOut[FPos++] = static_cast<std::uint8_t>(FStack[static_cast<std::size_t>(--sp)]);
    FPending = static_cast<std::uint64_t>(sp);
}

// Moves the rows of an interlaced frame, decoded in stream order, to their display places.
// Stream rows from decodedRows on hold only the fill value; moving one onto another is skipped,
// so that memory the data never reached stays untouched.
void PlaceInterlacedRows(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t decodedRows)
{
    std::vector<std::uint32_t> order = InterlacedRowOrder(height);
    std::vector<std::uint32_t> source(height);  // display row r comes from stream row source[r]
    for (std::uint32_t j = 0; j < height; ++j) source[order[j]] = j;
    std::vector<std::uint8_t> saved(width);
    std::vector<bool> done(height, false);
    auto row = [&](std::uint32_t r) { return pixels + std::size_t{r} * width; };
    for (std::uint32_t start = 0; start < height; ++start) {
        if (done[start] || source[start] == start) continue;
        std::memcpy(saved.data(), row(start), width);
        std::uint32_t r = start;
        for (;;) {
            done[r] = true;
            std::uint32_t s = source[r];
            bool fillOntoFill = r >= decodedRows && s >= decodedRows;
            if (s == start) {
                if (!fillOntoFill) std::memcpy(row(r), saved.data(), width);
                break;
            }
            if (!fillOntoFill) std::memcpy(row(r), row(s), width);
            r = s;
        }
    }
}

}  // namespace

std::vector<std::uint32_t> InterlacedRowOrder(std::uint32_t height)
{
    std::vector<std::uint32_t> order;
    order.reserve(height);
    std::uint32_t pass = 0, step = 8, row = 0;
    for (std::uint32_t i = 0; i < height; ++i) {
        order.push_back(row);
        row += step;
        while (row >= height) {
            if (pass > 0) step /= 2;
            ++pass;
            row = step / 2;
        }
    }
    return order;
}

void DecodeLzwFrame(TStream& stream, const LzwTarget& target, const LzwWarning& warn)
{
    std::unique_ptr<TGIFReadBuffer> holder;
    TGIFReadBuffer& in = TGIFReadBuffer::Over(stream, holder);
    // The thread's decoder, taken for the time of the call: a warning handler that decodes
    // another GIF meanwhile gets a decoder of its own.
    thread_local std::unique_ptr<Decoder> spare;
    std::unique_ptr<Decoder> decoder = spare ? std::move(spare) : std::make_unique<Decoder>();
    struct GiveBack {
        std::unique_ptr<Decoder>& Held;
        ~GiveBack()
        {
            if (!spare) spare = std::move(Held);
        }
    } giveBack{decoder};
    decoder->Begin(in, target, warn);
    // The pixels are put in order also when an error ends the decoding, so that what was
    // decoded stands where it belongs.
    auto finish = [&](std::uint64_t stored) {
        std::uint64_t total = std::uint64_t{target.Width} * target.Height;
        if (total == 0) return;
        // Fill what the data left unwritten; in a buffer that already holds the fill value,
        // only undo what short-string copies wrote past the last string.
        std::uint64_t dirtyEnd = target.Filled ? std::min<std::uint64_t>(total, stored + 16) : total;
        if (stored < dirtyEnd) std::memset(target.Pixels + stored, target.Fill, static_cast<std::size_t>(dirtyEnd - stored));
        if (target.Interlaced) {
            auto decodedRows = static_cast<std::uint32_t>((stored + target.Width - 1) / target.Width);
            PlaceInterlacedRows(target.Pixels, target.Width, target.Height, decodedRows);
        }
    };
    try {
        finish(decoder->Run());
    } catch (const GIFException&) {
        finish(decoder->Stored());
        throw;
    }
}
