#pragma once
// Our own PNM codec: decodes P1 to P6 (plain and raw, maxval up to 65535, comments), encodes
// raw P5 and P6 at 8 bits.

#include "codec.h"

namespace jp2 {

const FormatOps& PnmFormatOps();

}  // namespace jp2
