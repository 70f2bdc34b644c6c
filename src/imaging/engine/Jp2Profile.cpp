/*
 * Finds the ICC profile in a JP2 file's colour box and notes it with a decoded image. Boxes walks
 * the file's box structure through a reader of its own, each box bounded by the end of the box
 * that holds it. ColourBoxProfile checks the opening signature, finds the header box among the
 * top-level boxes, then the colour box inside it, and reads the profile bytes. NoteJp2Profile
 * attaches the result only to an image that has no profile yet.
 */
#include "Jp2Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "ColourProfile.h"
#include "FileReader.h"
#include "platform/colour/colour_profile.h"

namespace imagelib {

namespace {

// Offsets are absolute in the file; Contents is 8 bytes past the box's start, or 16 bytes past it
// when the box gives a 64-bit length.
struct Box {
    std::uint32_t Type = 0;
    std::uint64_t Contents = 0;  // offset of the box's contents
    std::uint64_t End = 0;       // offset just past the box
};

// Packs four characters big-endian, first character in the top byte, so the value compares
// directly with a type read by Big.
constexpr std::uint32_t TypeOf(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
           std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

class Boxes {
public:
    // FSize, the file's byte count, is the limit for top-level boxes.
    explicit Boxes(const FileReader& file) : FFile(file.AnotherReader()), FSize(file.Bytes().Size()) {}

    bool Read(std::uint64_t at, std::uint8_t* target, unsigned length)
    {
        // Offsets above 0x7FFFFFFF are refused because Seek takes a long; a short read also fails.
        return at <= 0x7FFFFFFFull && FFile.Seek(static_cast<long>(at), SEEK_SET) == 0 &&
               FFile.Read(target, 1, length) == length;
    }

    // The box at the offset, within the limit (the file's end or its superbox's).
    std::optional<Box> At(std::uint64_t at, std::uint64_t limit)
    {
        std::uint8_t head[16];
        if (at + 8 > limit || !Read(at, head, 8)) return std::nullopt;
        // A length of 1 means a 64-bit length follows the type, and a length of 0 means the box
        // runs to the limit; for example, at 12 with length 20, Contents is 20 and End is 32.
        std::uint64_t length = Big(head, 4);
        Box box{static_cast<std::uint32_t>(Big(head + 4, 4)), at + 8, 0};
        if (length == 1) {
            if (at + 16 > limit || !Read(at + 8, head + 8, 8)) return std::nullopt;
            length = Big(head + 8, 8);
            box.Contents = at + 16;
        } else if (length == 0) {
            length = limit - at;  // to the end
        }
        // Rejects a length shorter than the box's own head and one past the limit, so End stays
        // within the limit and is always beyond at; Find therefore always moves forward.
        if (length < box.Contents - at || length > limit - at) return std::nullopt;
        box.End = at + length;
        return box;
    }

    // The first box of the type among those from the offset to the limit.
    std::optional<Box> Find(std::uint32_t type, std::uint64_t from, std::uint64_t limit)
    {
        // Stops at the first malformed box, so a matching box after it is never found.
        for (std::uint64_t at = from; at < limit;) {
            const std::optional<Box> box = At(at, limit);
            if (!box) return std::nullopt;
            if (box->Type == type) return box;
            at = box->End;
        }
        return std::nullopt;
    }

    std::uint64_t Size() const { return FSize; }

private:
    // Big-endian value of count bytes.
    static std::uint64_t Big(const std::uint8_t* p, int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | p[i];
        return value;
    }

    FileReader FFile;
    std::uint64_t FSize;
};

std::vector<std::uint8_t> ColourBoxProfile(const FileReader& file)
{
    Boxes boxes(file);
    static const std::uint8_t signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    std::uint8_t head[12];
    if (!boxes.Read(0, head, 12) || std::memcmp(head, signature, 12) != 0) return {};
    const std::optional<Box> header = boxes.Find(TypeOf("jp2h"), 12, boxes.Size());
    if (!header) return {};
    const std::optional<Box> colour = boxes.Find(TypeOf("colr"), header->Contents, header->End);
    // The contents need at least three bytes, the method byte and the two after it, because the
    // profile starts after them.
    if (!colour || colour->End - colour->Contents < 3) return {};
    std::uint8_t method = 0;
    if (!boxes.Read(colour->Contents, &method, 1) || (method != 2 && method != 3)) return {};
    // For example, contents at 100 and End at 603 give a 500-byte profile; an empty profile or one
    // over the cap gives nothing.
    const std::uint64_t size = colour->End - colour->Contents - 3;
    if (size == 0 || size > colour::MaxProfileBytes) return {};
    std::vector<std::uint8_t> profile(static_cast<std::size_t>(size));
    if (!boxes.Read(colour->Contents + 3, profile.data(), static_cast<unsigned>(size))) return {};
    return profile;
}

}  // namespace

void NoteJp2Profile(FIBITMAP* dib, const FileReader& file)
{
    if (!dib || CarriesProfile(dib)) return;
    const std::vector<std::uint8_t> profile = ColourBoxProfile(file);
    if (!profile.empty()) NoteProfile(dib, profile.data(), profile.size());
}

}  // namespace imagelib
