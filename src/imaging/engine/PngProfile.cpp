#include "PngProfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ColourProfile.h"
#include "FileReader.h"
#include "platform/colour/colour_profile.h"

namespace imagelib {

namespace {

// An iCCP chunk larger than this is not read: a profile compresses to less than its size.
constexpr std::uint32_t kLargestChunk = static_cast<std::uint32_t>(colour::MaxProfileBytes);

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The iCCP chunk's data, read before the first IDAT chunk (where the format puts it); empty
// when there is none.
std::vector<std::uint8_t> ChunkData(FileReader& file)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t head[8];
    if (file.Seek(0, SEEK_SET) != 0 || file.Read(head, 1, 8) != 8 || std::memcmp(head, signature, 8) != 0) return {};
    std::uint64_t at = 8;
    for (;;) {
        if (at > 0x7FFFFFFFull || file.Seek(static_cast<long>(at), SEEK_SET) != 0 || file.Read(head, 1, 8) != 8) return {};
        const std::uint32_t length = BigEndian32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return {};
        if (std::memcmp(head + 4, "iCCP", 4) == 0) {
            if (length > kLargestChunk) return {};
            std::vector<std::uint8_t> data(length);
            if (length > 0 && file.Read(data.data(), 1, length) != length) return {};
            return data;
        }
        at += 12ull + length;  // length, type, data, CRC
    }
}

// The profile inflated from the chunk's data: a name of 1 to 79 bytes ended by 0, the
// compression method 0, then the zlib stream.
std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& chunk)
{
    const auto end = std::find(chunk.begin(), chunk.begin() + static_cast<long>(std::min<std::size_t>(chunk.size(), 80)), 0);
    const std::size_t start = static_cast<std::size_t>(end - chunk.begin()) + 2;
    if (end == chunk.end() || start > chunk.size() || chunk[start - 1] != 0) return {};
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    std::vector<std::uint8_t> profile;
    std::uint8_t buffer[16384];
    stream.next_in = const_cast<Bytef*>(chunk.data() + start);
    stream.avail_in = static_cast<uInt>(chunk.size() - start);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        profile.insert(profile.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        if (profile.size() > colour::MaxProfileBytes) status = Z_MEM_ERROR;
        else if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? profile : std::vector<std::uint8_t>();
}

}  // namespace

void NotePngProfile(FIBITMAP* dib, const FileReader& file)
{
    if (!dib || CarriesProfile(dib)) return;
    FileReader reader = file.AnotherReader();
    const std::vector<std::uint8_t> profile = Inflated(ChunkData(reader));
    if (!profile.empty()) NoteProfile(dib, profile.data(), profile.size());
}

}  // namespace imagelib
