#pragma once
// Conversion of a checked metafile into SVG by the metafile libraries.

#include <cstdint>
#include <string>
#include <vector>

#include "metafile.h"

// Answers the picture as an SVG document whose view box covers the metafile's picture.
// Raises EInvalidGraphic when the library rejects the file.
std::string MetafileToSvg(const TMetafileHeader& header, const std::vector<std::uint8_t>& bytes);
