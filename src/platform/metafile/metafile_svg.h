#pragma once
// Conversion of a checked metafile into SVG: EMF through libemf2svg, WMF by way of EMF.

#include <cstdint>
#include <vector>

#include "metafile.h"

// Answers the picture as SVG. For a plain WMF whose header gives no size, fills in the
// header's size from what the picture draws. Raises EInvalidGraphic when a record is
// damaged or the library rejects the file.
SvgPicture MetafileToSvg(TMetafileHeader& header, const std::vector<std::uint8_t>& bytes);

// The EMF part of it: the bytes are a whole EMF file whose records were walked already.
// A view box of width 0 takes the picture frame from the EMF header.
SvgPicture EmfToSvg(const std::vector<std::uint8_t>& emf, const SvgPicture& viewBox);
