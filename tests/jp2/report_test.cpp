// pagolin-info --jp2: the report of one file, as text and as JSON.

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>

#include "jp2_fixtures.h"
#include "report.h"

using namespace jp2test;

namespace {

// Formats zlib's CRC-32 of the bytes as eight zero-padded lowercase hex digits, the form the
// report prints after "pixels_crc32". The buffer holds those eight digits plus the terminating
// null.
std::string Crc(const Bytes& bytes)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
    return hex;
}

TEST(Jp2Report, JsonNamesFamilyComponentsAndPixels)
{
    TempDir dir;
    // 3 × 2 colour: the bitmap holds blue, green, red per pixel, rows without padding.
    const std::string path = dir.File("a.ppm");
    WriteFileBytes(path, TextBytes("P6 3 2 255\n"
                                   "\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                                   "\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12"));
    // Each PPM triple is red, green, blue, and the bitmap stores it reversed. So the file's 1, 2,
    // 3 become 3, 2, 1 here, and the CRC the report prints is taken over these bytes.
    const Bytes bgr{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16};
    std::ostringstream out;
    ReportJp2(path, true, out);
    // All three components share this precision, sign and geometry, so the same tail follows each
    // "type" entry.
    const std::string component = R"("prec":8,"sgnd":false,"width":3,"height":2,"hstep":1,"vstep":1})";
    EXPECT_EQ(out.str(), "{\"file\":\"" + path + R"(","decoded":true,"family":"rgb","components":[)" +
                             R"({"type":"red",)" + component + R"(,{"type":"green",)" + component +
                             R"(,{"type":"blue",)" + component +
                             R"(],"pixel_format":"pf24bit","width":3,"height":2,"pixels_crc32":")" + Crc(bgr) +
                             "\"}\n");
}

TEST(Jp2Report, UndecodedFilesAndErrorsAreReportedNotRaised)
{
    TempDir dir;
    const std::string junk = dir.File("junk.jp2");
    WriteFileBytes(junk, TextBytes("not an image"));
    std::ostringstream out;
    ReportJp2(junk, true, out);
    // Content that is not an image gives the empty shape: null family, no components, pfDevice,
    // zero size and the CRC-32 of no bytes. Unlike the missing file below, it carries no "error"
    // key.
    EXPECT_EQ(out.str(), "{\"file\":\"" + junk +
                             R"(","decoded":false,"family":null,"components":[],"pixel_format":"pfDevice",)"
                             R"("width":0,"height":0,"pixels_crc32":"00000000"})"
                             "\n");
    std::ostringstream missing;
    // An unopenable file must not throw. Its failure is reported as an "error" value in the output
    // instead.
    EXPECT_NO_THROW(ReportJp2(dir.File("missing.jp2"), true, missing));
    EXPECT_NE(missing.str().find(R"("decoded":false)"), std::string::npos);
    EXPECT_NE(missing.str().find(R"("error":"Cannot open file)"), std::string::npos);
    std::ostringstream text;
    ReportJp2(dir.File("missing.jp2"), false, text);
    // In text mode the same message appears in brackets after "not decoded".
    EXPECT_NE(text.str().find("not decoded (Cannot open file"), std::string::npos);
}

TEST(Jp2Report, TextListsTheComponents)
{
    // The grey component alone makes the pixels; OpenJPEG's decode of it is the witness.
    auto oracle = OracleDecode(ReadFileBytes(kCorpus + "jp2/opj-basn4a08.jp2"), OPJ_CODEC_JP2);
    ASSERT_TRUE(oracle);
    // The report leaves the opacity component out of the bitmap, so the expected pf8bit bytes are
    // component 0's samples alone, each narrowed to a byte.
    const Bytes grey(oracle->comps[0].data.begin(), oracle->comps[0].data.end());
    std::ostringstream out;
    ReportJp2(kCorpus + "jp2/opj-basn4a08.jp2", false, out);
    EXPECT_EQ(out.str(), kCorpus + "jp2/opj-basn4a08.jp2: decoded, family grey\n"
                                   "  component 0: grey, 8 bits unsigned, 32 x 32, steps 1 x 1\n"
                                   "  component 1: opacity, 8 bits unsigned, 32 x 32, steps 1 x 1\n"
                                   "  bitmap: pf8bit, 32 x 32, pixels crc32 " + Crc(grey) + "\n");
}

}  // namespace
