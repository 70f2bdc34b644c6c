#pragma once
// Small files, built byte by byte, of the kinds that crashed, hung or exhausted the image
// library when the viewer ran it in its own process, and the good colour pages the tests
// compare with. Shared by the worker's tests and the main window's.

#include <FreeImage.h>

#include <cstdint>
#include <string>
#include <vector>

namespace malformed {

// Little-endian unless named otherwise.
struct Bytes {
    std::vector<std::uint8_t> data;
    Bytes& U8(std::uint8_t v);
    Bytes& U16(std::uint16_t v);
    Bytes& U32(std::uint32_t v);
    Bytes& BigU32(std::uint32_t v);
    Bytes& Text(const std::string& s);
    Bytes& Append(const std::vector<std::uint8_t>& more);
    Bytes& Fill(std::size_t count, std::uint8_t v);
};

// A PNG that declares width x height RGBA pixels and carries the compressed first row only.
std::vector<std::uint8_t> DeclaredPng(std::uint32_t width, std::uint32_t height);
// An icon whose entries all point at one PNG that declares 30000 x 30000 pixels (3.6 GB).
std::vector<std::uint8_t> IconSharingOneLargePng(int entries);
// An icon whose bitmap header has the sign byte of its height flipped: the library's icon
// reader turns the negative row count into a read of nearly 4 GB into a one-row buffer.
std::vector<std::uint8_t> IconWithFlippedHeight();
// A grey PGM that declares width x height over 16 bytes of data.
std::vector<std::uint8_t> PgmDeclaring(std::uint32_t width, std::uint32_t height);
// A grey strip TIFF whose one page declares 100000 x 100000 pixels over 16 bytes of data.
std::vector<std::uint8_t> TiffDeclaringHugePage();
// A JPEG with an EXIF block whose resolution points far beyond the file, cut off halfway
// through its scan data.
std::vector<std::uint8_t> TruncatedJpegWithExifResolution();

// A 24-bit page of a pattern that seed shifts; the caller unloads it.
FIBITMAP* ColourPage(int width, int height, int seed);

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace malformed
