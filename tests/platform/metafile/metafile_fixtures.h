#pragma once
// Small metafiles written with libuemf for the tests: a 100 x 80 pixel picture (at 96 dpi)
// with a filled red rectangle, a thick blue horizontal line and a line of black text, on
// nothing (the background is left alone).

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// The picture's geometry, in pixels.
inline constexpr int Width = 100;
inline constexpr int Height = 80;
inline constexpr int RectLeft = 20, RectTop = 20, RectRight = 60, RectBottom = 50;
inline constexpr int LineY = 70, LineLeft = 10, LineRight = 90, LineWidth = 4;
inline constexpr int TextLeft = 64, TextTop = 2, TextRight = 98, TextBottom = 18;

enum class WmfHeaderKind { Placeable, Plain };

std::vector<std::uint8_t> MakeEmf();
std::vector<std::uint8_t> MakeWmf(WmfHeaderKind kind);
// An EMF whose rectangle is drawn only by EMF+ records (a green FillRects), with an EMF
// fallback that draws nothing.
std::vector<std::uint8_t> MakeEmfPlus();

// Hand-built metafiles, for exact control of header fields. A WMF record is its function
// followed by its parameter words; the end record is added.
struct PlaceableBox {
    std::int16_t Left, Top, Right, Bottom;
    std::uint16_t Inch;
};
std::vector<std::uint8_t> TinyWmf(const PlaceableBox* placeable, const std::vector<std::vector<std::uint16_t>>& records);
// A minimal EMF: a header of 88 bytes with the given frame (0.01 mm) and bounds (pixels),
// a 96 dpi reference device, the given raw records, and the end record.
std::vector<std::uint8_t> TinyEmf(const std::int32_t frame[4], const std::int32_t bounds[4],
                                  const std::vector<std::uint8_t>& records = {});

// Writes bytes to a fresh file in a temporary folder and answers its path.
std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace fixture
