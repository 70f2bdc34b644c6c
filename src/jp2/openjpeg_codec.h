#pragma once
// The JP2 file format and the bare JPEG-2000 code stream, through OpenJPEG.

#include "codec.h"

namespace jp2 {

const FormatOps& Jp2FormatOps();
const FormatOps& JpcFormatOps();

}  // namespace jp2
