#include "gif_lzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "gif_document.h"
#include "gif_stream_io.h"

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
    template <bool NearEnd>
    void FastLoop();
    void SlowString(int code);
    void Grow(int prefix, int suffix);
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
    // For the well-formed table: where the string first appeared in the output, its length and
    // its first value, together so that one load fetches them.
    struct Entry {
        std::uint32_t Offset;
        std::uint16_t Length;
        std::uint8_t First;
        std::uint8_t Unused;
    };
    std::array<Entry, TableSize> FEntries{};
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
        FEntries[static_cast<std::size_t>(i)] = Entry{0, 1, static_cast<std::uint8_t>(i), 0};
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

// Entries from the next free code on read as prefix 0, suffix 0 in a fresh table. Only the
// value-by-value walk can reach them, so they are reset when decoding switches to it rather
// than at every clear code.
void Decoder::BecomeIrregular()
{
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
    const auto old = static_cast<std::size_t>(FOldCode);
    const std::uint32_t oldLength = FEntries[old].Length;
    std::uint32_t length;
    std::uint8_t first;
    if (code >= nextFree) {
        // Not in the table yet: the old string followed by its own first value.
        length = oldLength + 1;
        first = FEntries[old].First;
        CopyString(FPos, FPrevPos, oldLength);
        if (FPos + oldLength < FTotal) FOut[FPos + oldLength] = first;
    } else if (code < FClearCode) {
        length = 1;
        first = static_cast<std::uint8_t>(code);
        FOut[FPos] = first;
    } else {
        const auto c = static_cast<std::size_t>(code);
        length = FEntries[c].Length;
        first = FEntries[c].First;
        CopyString(FPos, FEntries[c].Offset, length);
    }
    FFirstCode = first;
    if (nextFree <= TableSize - 1) {
        const auto e = static_cast<std::size_t>(nextFree);
        FEntries[e] = Entry{static_cast<std::uint32_t>(FPrevPos), static_cast<std::uint16_t>(oldLength + 1), FEntries[old].First, 0};
        Grow(FOldCode, first);
    }
    // A code past the next free code leaves the old code pointing at an entry not yet made.
    if (incoming > nextFree) BecomeIrregular();
    FOldCode = incoming;
    FPrevPos = FPos;
    FPos += length;
    if (FPos > FTotal) {
        FPending = FPos - FTotal;
        FPos = FTotal;
    }
}

// The hot loop: codes that lie wholly in the bit buffer, are neither clear nor end codes and do
// not run past the next free code are decoded here, with the state in locals (stores through
// the byte pointer would otherwise make the compiler reload every field after each pixel).
// Anything else is left, unread, to the code-at-a-time path. While the frame has room for the
// longest string and a word of slack, the loop needs no end-of-frame checks.
template <bool NearEnd>
void Decoder::FastLoop()
{
    std::uint8_t* const out = FOut;
    const std::uint64_t total = FTotal;
    const std::uint8_t* const bits = FBits.data();
    const int bitLimit = FBitLimit;
    const int clear = FClearCode;
    std::uint16_t* const prefix = FPrefix.data();
    std::uint8_t* const suffix = FSuffix.data();
    Entry* const entries = FEntries.data();
    const std::uint8_t* const literals = FLiterals.data();
    // Far from the end: stop when fewer than this many bytes are left.
    constexpr std::uint64_t Slack = TableSize + 16;

    int bitPos = FBitPos;
    int codeSize = FCodeSize;
    std::uint32_t mask = BitMask[static_cast<std::size_t>(codeSize)];
    int nextFree = FNextFree;
    int sizeLimit = FSizeLimit;
    int oldCode = FOldCode;
    std::uint64_t pos = FPos;
    std::uint64_t prevPos = FPrevPos;
    std::uint64_t pending = FPending;

    for (;;) {
        if constexpr (NearEnd) {
            if (pos >= total) break;
        } else {
            if (total - pos < Slack) break;
        }
        if (bitPos + codeSize >= bitLimit) break;
        const std::uint64_t v = Load64(bits + (bitPos >> 3));
        const int code = static_cast<int>((v >> (bitPos & 7)) & mask);
        if (code > nextFree || code == clear || code == clear + 1) break;
        bitPos += codeSize;

        const Entry oldEntry = entries[oldCode];
        Entry entry;
        std::uint32_t stringLength;
        if constexpr (!NearEnd) {
            // Far from the end every kind of code takes the same path, so that the choice between
            // a literal, a table string and the old string plus its first value costs no branch:
            // copy from the right source, then store the last value (which completes the
            // old-string case and rewrites what the others already have).
            const bool pending = code == nextFree;
            const Entry table = entries[code];
            stringLength = pending ? oldEntry.Length + 1u : table.Length;
            entry.First = pending ? oldEntry.First : table.First;
            const std::uint8_t last = pending ? oldEntry.First : suffix[code];
            const std::uint8_t* src = code < clear ? literals + code : out + table.Offset;
            src = pending ? out + prevPos : src;
            if (stringLength <= 16) {
                std::uint64_t a, b;
                std::memcpy(&a, src, 8);
                std::memcpy(&b, src + 8, 8);
                std::memcpy(out + pos, &a, 8);
                std::memcpy(out + pos + 8, &b, 8);
            } else {
                std::memcpy(out + pos, src, stringLength - 1u);
            }
            out[pos + stringLength - 1] = last;
        } else if (code < clear) {
            stringLength = 1;
            entry.First = static_cast<std::uint8_t>(code);
            out[pos] = entry.First;
        } else {
            std::uint64_t src;
            std::uint32_t copyLength;
            if (code == nextFree) {
                // Not in the table yet: the old string followed by its own first value.
                stringLength = oldEntry.Length + 1u;
                entry.First = oldEntry.First;
                src = prevPos;
                copyLength = oldEntry.Length;
            } else {
                entry = entries[code];
                stringLength = entry.Length;
                src = entry.Offset;
                copyLength = stringLength;
            }
            const std::uint64_t room = total - pos;
            CopyEarlier(out, pos, src, copyLength, room);
            if (code == nextFree && copyLength < room) out[pos + copyLength] = entry.First;
        }
        if (nextFree <= TableSize - 1) {
            prefix[nextFree] = static_cast<std::uint16_t>(oldCode);
            suffix[nextFree] = entry.First;
            entries[nextFree] = Entry{static_cast<std::uint32_t>(prevPos), static_cast<std::uint16_t>(oldEntry.Length + 1u),
                                      oldEntry.First, 0};
            ++nextFree;
            if (nextFree >= sizeLimit && sizeLimit <= TableSize - 1) {
                sizeLimit *= 2;
                ++codeSize;
                mask = BitMask[static_cast<std::size_t>(codeSize)];
            }
        }
        oldCode = code;
        prevPos = pos;
        if (NearEnd && stringLength > total - pos) {
            pending = stringLength - (total - pos);
            pos = total;
        } else {
            pos += stringLength;
        }
    }

    FBitPos = bitPos;
    FCodeSize = codeSize;
    FNextFree = nextFree;
    FTouched = std::max(FTouched, nextFree);
    FSizeLimit = sizeLimit;
    FOldCode = oldCode;
    FFirstCode = entries[oldCode].First;
    FPos = pos;
    FPrevPos = prevPos;
    FPending = pending;
}

void Decoder::FastRun()
{
    FastLoop<false>();
    FastLoop<true>();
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
