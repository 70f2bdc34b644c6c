#pragma once
// The JP2 file format and the bare JPEG-2000 code stream, through OpenJPEG.

#include "codec.h"

namespace jp2 {

const FormatOps& Jp2FormatOps();
const FormatOps& JpcFormatOps();

// The worker threads a decode of the JP2 file or code stream at the stream's position would
// give the library, from its main header; −1 when the header cannot be read. Reads nothing
// the decode would miss: the stream is left where it was.
int DecodeThreadsForStream(CodecStream& stream);

// The image area and the coded components the main header of the JP2 file or code stream at
// the stream's position declares, before any decoding (a JP2 palette's colours are not among
// them); false when the header cannot be read. The stream is left where it was.
bool ReadStreamLayout(CodecStream& stream, ImageLayout& layout);

}  // namespace jp2
