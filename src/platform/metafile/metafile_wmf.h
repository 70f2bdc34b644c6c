#pragma once
// Translation of a WMF into an EMF, record by record, so that one converter draws both.

#include <cstdint>
#include <vector>

#include "metafile.h"

struct WmfAsEmf {
    std::vector<std::uint8_t> Emf;  // empty when the picture has no size
    SvgPicture ViewBox;             // the picture's part of the converter's user space
};

// The header was read and the records walked by ParseMetafileHeader. A plain WMF without a
// window extent takes the bounding box of what it draws as its size, which this fills in.
// Records too short for their parameters are skipped, as a player would.
WmfAsEmf WmfToEmf(TMetafileHeader& header, const std::vector<std::uint8_t>& wmf);
