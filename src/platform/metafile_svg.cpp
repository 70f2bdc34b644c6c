/*
 * Answers an empty string for every metafile, whatever the header and bytes hold.
 */
#include "metafile_svg.h"

std::string MetafileToSvg(const TMetafileHeader&, const std::vector<std::uint8_t>&)
{
    return {};
}
