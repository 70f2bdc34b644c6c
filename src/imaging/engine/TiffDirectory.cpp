/*
 * Reads a TIFF file's header, then walks its chain of image directories by raw file offsets to
 * pull one page's orientation, photometric interpretation, samples per pixel and ICC profile tags.
 * ReadTiffPageTags builds a TiffWalk on another reader of the file and hands it a list of
 * directory offsets. Page extends that list only as far as the page needs, and TagsIn reads the
 * page's 12-byte entries. Byte order comes from the header and is set in FLittle before any
 * multi-byte value is decoded, so the header must be read first. Any failed read or malformed
 * structure yields the default tags.
 */
#include "TiffDirectory.h"

#include <cstdint>
#include <cstdio>
#include <set>

#include "FileReader.h"

namespace imagelib {

namespace {

class TiffWalk {
public:
    explicit TiffWalk(const FileReader& file) : FFile(file.AnotherReader()) {}

    TiffPageTags Page(int page, TiffDirectories& known)
    {
        std::uint8_t header[8];
        if (!ReadAt(0, header, 8)) return {};
        if (header[0] == 'I' && header[1] == 'I') FLittle = true;
        else if (header[0] == 'M' && header[1] == 'M') FLittle = false;
        else return {};
        if (U16(header + 2) != 42) return {};  // BigTIFF and others: left alone
        // known[0] is the first directory, whose offset the header holds in its bytes 4 to 7.
        if (known.empty()) known.push_back(U32(header + 4));
        // The chain is walked on from the last directory known; one that loops ends it.
        std::set<std::uint32_t> seen(known.begin(), known.end());
        // For page 2 with known holding only the first offset, this loops twice and appends the
        // second and third. A 0 that gets appended marks the chain's end, so later calls stop at
        // the check below.
        while (known.size() <= static_cast<std::size_t>(page)) {
            const std::uint32_t offset = known.back();
            if (offset == 0) return {};
            std::uint8_t countBytes[2], next[4];
            // A directory is a 2-byte entry count, that many 12-byte entries, then a 4-byte next
            // offset. With 10 entries at offset 8, the next offset sits at 8+2+120=130. The
            // arithmetic is done in 64 bits so it cannot wrap.
            if (!ReadAt(offset, countBytes, 2) || !ReadAt(std::uint64_t{offset} + 2 + 12ull * U16(countBytes), next, 4)) return {};
            const std::uint32_t following = U32(next);
            if (following != 0 && !seen.insert(following).second) return {};
            known.push_back(following);
        }
        const std::uint32_t offset = known[static_cast<std::size_t>(page)];
        std::uint8_t countBytes[2];
        if (offset == 0 || !ReadAt(offset, countBytes, 2)) return {};
        return TagsIn(offset + 2, U16(countBytes));
    }

private:
    TiffPageTags TagsIn(std::uint64_t entries, unsigned count)
    {
        TiffPageTags tags;
        unsigned photometric = 0, samples = 1;
        bool profile = false;
        for (unsigned i = 0; i < count; ++i) {
            std::uint8_t entry[12];
            if (!ReadAt(entries + 12ull * i, entry, 12)) return {};
            const unsigned tag = U16(entry);
            // The tags read here are SHORT, one value, held in the entry itself.
            const bool oneShort = U16(entry + 2) == 3 && U32(entry + 4) >= 1;
            const unsigned value = U16(entry + 8);
            if (tag == 274 && oneShort && value >= 1 && value <= 8) tags.Orientation = static_cast<int>(value);
            else if (tag == 262 && oneShort) photometric = value;
            else if (tag == 277 && oneShort) samples = value;
            else if (tag == 34675) profile = U32(entry + 4) > 0;
        }
        // Photometric 5 is separated colour.
        tags.CmykWithProfile = photometric == 5 && samples >= 4 && profile;  // separated: inks
        return tags;
    }

    bool ReadAt(std::uint64_t offset, std::uint8_t* target, unsigned length)
    {
        // Offsets beyond the positive range of a 32-bit long are refused before the cast.
        if (offset > 0x7FFFFFFFull) return false;
        return FFile.Seek(static_cast<long>(offset), SEEK_SET) == 0 && FFile.Read(target, 1, length) == length;
    }
    unsigned U16(const std::uint8_t* p) const { return FLittle ? p[0] | p[1] << 8 : p[0] << 8 | p[1]; }
    std::uint32_t U32(const std::uint8_t* p) const
    {
        return FLittle ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                       : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
    }

    FileReader FFile;
    bool FLittle = true;
};

}  // namespace

TiffPageTags ReadTiffPageTags(const FileReader& file, int page, TiffDirectories* known)
{
    if (page < 0) return {};
    TiffDirectories own;
    return TiffWalk(file).Page(page, known ? *known : own);
}

}  // namespace imagelib
