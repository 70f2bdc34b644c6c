/*
 * ReferenceDecode and DecoderDecode run the same bytes through the model and through
 * DecodeLzwFrame, and each returns an Outcome, so a test can compare the two with the defaulted
 * ==. In the model, DecodeFrame asks ValueRequest for one value per pixel. ValueRequest pops a
 * pending value or pulls a code from CodeRequest, which refills its bit buffer through
 * LoadSubBlock. The table, stack, bit position and end flags persist across these calls, so a
 * Decoder serves a single frame.
 */
#pragma once
// Reference model of GIF frame decoding: the classic table-driven LZW reader followed value by
// value (one value request per pixel, codes built from at most three bytes of a 2 + 256 byte bit
// buffer fed one sub-block at a time, strings walked onto an expansion stack), reading the
// stream one byte at a time. The fast decoder must match it in pixels, warnings, errors and the
// stream position. Two rules go beyond the classic reader, as the decoder has them too: a code
// that a short sub-block leaves incomplete is completed from the following sub-blocks, and a
// prefix chain that would overflow the 8192-entry stack is a circular entry.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gif/reader/gif_document.h"
#include "gif/reader/gif_lzw.h"
#include "platform/system/classes.h"

namespace lzwref {

class Decoder {
public:
    Decoder(TStream& stream, std::function<void(const char*)> warn) : FStream(stream), FWarn(std::move(warn)) {}

    // pixels: width * height bytes already holding the fill value.
    void DecodeFrame(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, bool interlaced)
    {
        std::uint8_t size;
        if (FStream.Read(&size, 1) != 1) return;
        // A size byte above 8 is read as 8. With size 2 the clear code is 4, the end code 5, the
        // first free entry 6, and codes are 3 bits wide.
        FMinCodeSize = size > 8 ? 8 : size;
        FCodeSize = FMinCodeSize + 1;
        FClearCode = 1 << FMinCodeSize;
        FEndCode = FClearCode + 1;
        FNextFree = FClearCode + 2;
        // The code width grows when the next free entry reaches this limit. With size 2, entry 8
        // makes codes 4 bits wide and the limit 16.
        FSizeLimit = 2 * FClearCode;

        bool complete = true;
        if (interlaced) {
            // Pass 0 takes every eighth row from row 0. Each wrap moves to the next pass: row 4
            // with step 8, then row 2 with step 4, then row 1 with step 2. For height 8 the order
            // is 0, 4, 2, 6, 1, 3, 5, 7.
            std::uint32_t pass = 0, step = 8, row = 0;
            for (std::uint32_t i = 0; i < height && complete; ++i) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    int value = ValueRequest();
                    if (value < 0) {
                        complete = false;
                        break;
                    }
                    pixels[std::size_t{row} * width + x] = static_cast<std::uint8_t>(value & 0xFF);
                }
                if (!complete) break;
                row += step;
                while (row >= height) {
                    if (pass > 0) step /= 2;
                    ++pass;
                    row = step / 2;
                }
            }
        } else {
            std::uint64_t total = std::uint64_t{width} * height;
            for (std::uint64_t k = 0; k < total; ++k) {
                int value = ValueRequest();
                if (value < 0) {
                    complete = false;
                    break;
                }
                pixels[k] = static_cast<std::uint8_t>(value & 0xFF);
            }
        }
        // One more request after the last pixel reads the end code, whose handling skips the
        // remaining sub-blocks, so Position lands after the terminator.
        if (complete) (void)ValueRequest();
    }

private:
    int ValueRequest()
    {
        // Values of an earlier expansion come off the stack first; a string of several pixels
        // costs only one code.
        if (!FStack.empty()) return Pop();
        int code = CodeRequest(FCodeSize);
        if (code < 0) return code;
        // A clear code resets the table. Repeated clear codes are skipped, and the code after them
        // is returned as a literal pixel and becomes the previous code.
        if (code == FClearCode) {
            for (int i = 0; i < 4096; ++i) {
                FPrefix[i] = 0;
                FSuffix[i] = i < FClearCode ? i : 0;
            }
            FCodeSize = FMinCodeSize + 1;
            FSizeLimit = 2 * FClearCode;
            FNextFree = FClearCode + 2;
            FStack.clear();
            do {
                code = CodeRequest(FCodeSize);
                FFirstCode = FOldCode = code;
            } while (code == FClearCode);
            return code;
        }
        if (code == FEndCode) {
            // The end code yields -2. Unless a zero-length sub-block was already read, the rest of
            // the sub-blocks are skipped, with each seek clamped to the end of the stream.
            if (FTerminatorSeen) return -2;
            std::uint8_t size;
            while (FStream.Read(&size, 1) == 1 && size != 0) {
                std::int64_t left = FStream.Size() - FStream.Position();
                FStream.Seek(size < left ? size : (left > 0 ? left : 0), soFromCurrent);
            }
            return -2;
        }
        int incoming = code;
        // A code that is not yet in the table stands for the previous string plus its own first
        // value. That value is pushed first because the stack pops in reverse.
        if (code >= FNextFree) {
            Push(FFirstCode);
            code = FOldCode;
        }
        // The walk pushes suffixes from last to first. An entry that is its own prefix would loop
        // forever, so it throws.
        while (code >= FClearCode) {
            Push(FSuffix[code]);
            if (FPrefix[code] == code) throw GIFException("Circular decoder table entry");
            code = FPrefix[code];
        }
        FFirstCode = FSuffix[code];
        Push(FFirstCode);
        // The table stops growing at 4096 entries. The limit is never doubled past 4096, so codes
        // stay at most 12 bits.
        if (FNextFree <= 4095) {
            FPrefix[FNextFree] = FOldCode;
            FSuffix[FNextFree] = FFirstCode;
            ++FNextFree;
            if (FNextFree >= FSizeLimit && FSizeLimit <= 4095) {
                FSizeLimit *= 2;
                ++FCodeSize;
            }
        }
        FOldCode = incoming;
        return Pop();
    }

    int CodeRequest(int n)
    {
        // The first request returns a made-up clear code, so ValueRequest builds the table before
        // reading any data.
        if (FFirstRequest) {
            FFirstRequest = false;
            return FClearCode;
        }
        if (FBitPos + n >= FBitLimit) {
            if (FDataEnded) {
                // The warning comes only when not even part of a code is left; a code cut short at
                // the end just yields -1.
                if (FBitPos >= FBitLimit) FWarn("Decoder bit buffer under-run");
                return -1;
            }
            // The last two bytes of the old sub-block move to the buffer's start, so a code that
            // straddles sub-blocks can still be read in one piece.
            FBuffer.at(0) = FBuffer.at(FLastByte - 2);
            FBuffer.at(1) = FBuffer.at(FLastByte - 1);
            std::uint8_t size;
            if (FStream.Read(&size, 1) != 1) return -1;
            LoadSubBlock(size);
            // A short sub-block that still leaves the code incomplete is topped up from the
            // following sub-blocks.
            while (!FDataEnded && FBitPos + n > FBitLimit) {
                if (FStream.Read(&size, 1) != 1) break;
                FBuffer.at(0) = FBuffer.at(FLastByte - 2);
                FBuffer.at(1) = FBuffer.at(FLastByte - 1);
                LoadSubBlock(size);
            }
        }
        // The code is read as up to three bytes, low byte first. For bit position 13 and n = 12,
        // it takes bytes 1 to 3 and shifts right by 5.
        int first = FBitPos / 8, last = (FBitPos + n) / 8;
        std::uint32_t v = 0;
        for (int k = 0; k <= last - first; ++k) v |= std::uint32_t{FBuffer.at(static_cast<std::size_t>(first + k))} << (8 * k);
        int code = static_cast<int>((v >> (FBitPos % 8)) & ((1u << n) - 1));
        FBitPos += n;
        return code;
    }

    void LoadSubBlock(std::uint8_t size)
    {
        int s = size;
        if (s == 0) {
            FDataEnded = true;
            FTerminatorSeen = true;
        } else {
            std::int64_t remaining = FStream.Size() - FStream.Position();
            // A sub-block longer than what the stream holds warns and keeps only the bytes that
            // remain.
            if (s > remaining) {
                FWarn("Premature end of data");
                s = static_cast<int>(remaining < 0 ? 0 : remaining);
            }
            if (s != 0 && FStream.Read(FBuffer.data() + 2, s) != s) throw GIFException("Premature end of data");
        }
        FLastByte = 2 + s;
        // The bit position moves to its place behind the two carried bytes. On the first fill,
        // position 0 and limit 0 give 16, just past them.
        FBitPos = FBitPos - FBitLimit + 16;
        FBitLimit = (2 + s) * 8;
    }

    void Push(int value)
    {
        // The stack is capped at 8192 entries, and a longer chain counts as a circular entry.
        if (FStack.size() == 8192) throw GIFException("Circular decoder table entry");
        FStack.push_back(value);
    }
    int Pop()
    {
        int value = FStack.back();
        FStack.pop_back();
        return value;
    }

    TStream& FStream;
    std::function<void(const char*)> FWarn;
    int FMinCodeSize = 0, FCodeSize = 0, FClearCode = 0, FEndCode = 0, FNextFree = 0, FSizeLimit = 0;
    int FFirstCode = 0, FOldCode = 0;
    std::vector<int> FPrefix = std::vector<int>(4096, 0);
    std::vector<int> FSuffix = std::vector<int>(4096, 0);
    std::vector<int> FStack;
    std::vector<std::uint8_t> FBuffer = std::vector<std::uint8_t>(2 + 256, 0);
    // FLastByte starts at 2, so the first refill copies bytes 0 and 1 onto themselves. A limit of
    // 0 makes the first real request refill.
    int FBitPos = 0, FBitLimit = 0, FLastByte = 2;
    bool FFirstRequest = true, FDataEnded = false, FTerminatorSeen = false;
};

// What one decoding of a frame produced.
struct Outcome {
    std::vector<std::uint8_t> Pixels;
    std::vector<std::string> Warnings;
    std::string Error;  // empty when none
    std::int64_t Position = 0;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Decodes data (starting at the LZW Minimum Code Size byte) with the reference model.
inline Outcome ReferenceDecode(const std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t height,
                               bool interlaced, std::uint8_t fill)
{
    Outcome out;
    out.Pixels.assign(std::size_t{width} * height, fill);
    TMemoryStream stream(data);
    Decoder decoder(stream, [&](const char* message) { out.Warnings.emplace_back(message); });
    try {
        decoder.DecodeFrame(out.Pixels.data(), width, height, interlaced);
    } catch (const GIFException& e) {
        out.Error = e.Message();
    }
    out.Position = stream.Position();
    return out;
}

// Decodes the same data with the decoder under test.
inline Outcome DecoderDecode(const std::vector<std::uint8_t>& data, std::uint32_t width, std::uint32_t height,
                             bool interlaced, std::uint8_t fill)
{
    Outcome out;
    out.Pixels.assign(std::size_t{width} * height, fill);
    TMemoryStream stream(data);
    // An empty frame passes a null pixel pointer rather than the data of an empty vector.
    LzwTarget target{out.Pixels.empty() ? nullptr : out.Pixels.data(), width, height, interlaced, fill};
    try {
        DecodeLzwFrame(stream, target, [&](const char* message) { out.Warnings.emplace_back(message); });
    } catch (const GIFException& e) {
        out.Error = e.Message();
    }
    // The position shows how far the decoder read, so it can be compared with the model's.
    out.Position = stream.Position();
    return out;
}

}  // namespace lzwref
