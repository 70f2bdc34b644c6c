// The codec layer: its format table, detection, codec streams over host streams, option
// texts and the size check made before any pixel memory is taken.

#include <gtest/gtest.h>

#include "jp2/codec.h"
#include "jp2/pnm_codec.h"
#include "jp2_fixtures.h"
#include "platform/system/sysutils.h"

using namespace jp2;
using namespace jp2test;

namespace {

// Tests in this fixture clear the global format table or add rows to it. TearDown rebuilds the
// standard table after each one, so a cleared or extended table never reaches the next test.
class Jp2CodecTable : public testing::Test {
protected:
    void TearDown() override { InitCodecFormats(); }
};

// PNM takes three rows, one for each extension. All three share id 0, the name "pnm" and one
// operations pointer. jp2 and jpc each have one row and separate operations.
TEST_F(Jp2CodecTable, HoldsExactlyTheThreeCodecsInOrder)
{
    struct Row {
        int id;
        const char *name, *ext, *desc;
    };
    const Row expected[] = {
        {0, "pnm", "pnm", "Portable Graymap/Pixmap (PNM)"},
        {0, "pnm", "pgm", "Portable Graymap/Pixmap (PNM)"},
        {0, "pnm", "ppm", "Portable Graymap/Pixmap (PNM)"},
        {1, "jp2", "jp2", "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)"},
        {2, "jpc", "jpc", "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)"},
    };
    InitCodecFormats();  // a second start-up must not add rows
    std::vector<FormatInfo> table = CodecFormats();
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].Id, expected[i].id);
        EXPECT_EQ(table[i].Name, expected[i].name);
        EXPECT_EQ(table[i].Extension, expected[i].ext);
        EXPECT_EQ(table[i].Description, expected[i].desc);
    }
    // Comparing the pointers shows that the three PNM rows point at the same operations object,
    // while the two JPEG-2000 rows do not share one.
    EXPECT_EQ(table[0].Ops, table[1].Ops);
    EXPECT_EQ(table[0].Ops, table[2].Ops);
    EXPECT_NE(table[3].Ops, table[4].Ops);
}

// The lookup matches the codec name exactly. It ignores case differences and never trims, so "JP2"
// and "jp2 " fail. "pgm" and "ppm" are only extensions of PNM rows, not names, so they give -1
// too.
TEST_F(Jp2CodecTable, LooksUpNamesExactly)
{
    const std::pair<const char*, int> cases[] = {
        {"pnm", 0}, {"jp2", 1}, {"jpc", 2}, {"JP2", -1}, {"Jpc", -1}, {"pgm", -1},
        {"ppm", -1}, {"", -1},  {"jp2 ", -1}, {"ras", -1}, {"bmp", -1},
    };
    for (auto [name, id] : cases) EXPECT_EQ(CodecFormatFromName(name), id) << name;
}

// Detection must only peek. After every case the host position is still 0, including the empty
// stream and the inputs too short to match.
TEST_F(Jp2CodecTable, DetectsByContentWithoutConsumingIt)
{
    const Bytes jp2Signature{0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
    // The four-byte input differs from the accepted five-byte one in its fourth byte, and the
    // two-byte input is only a prefix. Both give -1, so detection looks past the first two bytes.
    // "P7" and lowercase "p5" are rejected as PNM.
    const std::pair<Bytes, int> cases[] = {
        {TextBytes("P1\n"), 0},
        {TextBytes("P6 1 1 255\n"), 0},
        {TextBytes("P7\n"), -1},
        {TextBytes("p5\n"), -1},
        {jp2Signature, 1},
        {Bytes{0xFF, 0x4F, 0xFF, 0x51, 0}, 2},
        {Bytes{0xFF, 0x4F, 0xFF, 0x52}, -1},
        {Bytes{0xFF, 0x4F}, -1},
        {TextBytes("GIF89a"), -1},
        {TextBytes("\x59\xA6\x6A\x95"), -1},  // Sun raster
        {Bytes{}, -1},
    };
    for (const auto& [bytes, id] : cases) {
        TMemoryStream host(bytes);
        // The codec stream wraps the memory host. The position check below is made on the host,
        // not on the wrapper.
        CodecStream stream(host, CodecStream::Mode::Read);
        EXPECT_EQ(DetectCodecFormat(stream), id);
        EXPECT_EQ(host.Position(), 0);
    }
}

// This detect function claims every stream. kAcceptAll sets only its third member, the detect
// slot, and leaves the other two operation slots null.
bool AcceptAll(CodecStream&) { return true; }
const FormatOps kAcceptAll{nullptr, nullptr, AcceptAll};

// When more than one row accepts a stream, the first matching row in table order wins. With the
// accept-all row added before PNM, id 7 comes back; added after it, PNM's 0 does.
TEST_F(Jp2CodecTable, DetectionFollowsTableOrder)
{
    const Bytes pgm = TextBytes("P5 1 1 255\n\x80");
    const std::pair<bool, int> orders[] = {{true, 7}, {false, 0}};  // accept-all first or last
    for (auto [acceptAllFirst, detected] : orders) {
        // Each pass starts from an empty table, so only the rows added in that pass take part.
        ClearCodecFormats();
        if (acceptAllFirst) AddCodecFormat(7, "any", "any", "accepts everything", &kAcceptAll);
        AddCodecFormat(0, "pnm", "pnm", "PNM", &PnmFormatOps());
        if (!acceptAllFirst) AddCodecFormat(7, "any", "any", "accepts everything", &kAcceptAll);
        TMemoryStream host(pgm);
        CodecStream stream(host, CodecStream::Mode::Read);
        EXPECT_EQ(DetectCodecFormat(stream), detected);
    }
}

// The same PGM bytes decode before ClearCodecFormats and give nullptr after it. Name lookup fails
// too, so nothing outside the table can decode.
TEST_F(Jp2CodecTable, AClearedTableDecodesNothing)
{
    const Bytes pgm = TextBytes("P5 1 1 255\n\x80");
    {
        TMemoryStream host(pgm);
        CodecStream stream(host, CodecStream::Mode::Read);
        EXPECT_NE(DecodeImage(stream, -1, ""), nullptr);
    }
    ClearCodecFormats();
    EXPECT_TRUE(CodecFormats().empty());
    EXPECT_EQ(CodecFormatFromName("pnm"), -1);
    TMemoryStream host(pgm);
    CodecStream stream(host, CodecStream::Mode::Read);
    EXPECT_EQ(DecodeImage(stream, -1, ""), nullptr);
}

// AddCodecFormat returns false both for a null operations pointer and for a negative id. The count
// check shows that neither refused call changed the five standard rows.
TEST_F(Jp2CodecTable, RefusesEntriesWithoutOperations)
{
    EXPECT_FALSE(AddCodecFormat(3, "x", "x", "x", nullptr));
    EXPECT_FALSE(AddCodecFormat(-1, "x", "x", "x", &kAcceptAll));
    EXPECT_EQ(CodecFormats().size(), 5u);
}

// Only "rb" and "wb" give a stream. Text mode, update mode, the empty string and null all give
// nullptr. A null mode is printed as "null" so the failure message stays readable.
TEST(Jp2CodecStream, OpensOnlyForReadingOrWriting)
{
    TMemoryStream host;
    const std::pair<const char*, bool> cases[] = {{"rb", true}, {"wb", true}, {"r", false}, {"w+b", false},
                                                  {"", false},  {nullptr, false}};
    for (auto [mode, opens] : cases) EXPECT_EQ(OpenCodecStream(host, mode) != nullptr, opens) << (mode ? mode : "null");
}

// The codec stream takes the host's current position as its origin. With the host at 5, Tell gives
// 0 and Length gives the host size minus 5.
TEST(Jp2CodecStream, StartsAtTheHostPositionAndLeavesTheHostUsable)
{
    Bytes bytes = TextBytes("junk!P5 2 1 255\n\x10\x20");
    TMemoryStream host(bytes);
    host.SetPosition(5);
    {
        auto stream = OpenCodecStream(host, "rb");
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->Tell(), 0);
        EXPECT_EQ(stream->Length(), static_cast<std::int64_t>(bytes.size()) - 5);
        auto image = DecodeImage(*stream, -1, "");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->Width(), 2u);
        // The second sample of the 2 × 1 PGM is the last byte of the input, 0x20.
        EXPECT_EQ(image->Component(0).samples.get()[1], 0x20);
    }
    // Still open and whole: it can be read from the start and written to.
    host.SetPosition(0);
    char first[5] = {};
    EXPECT_EQ(host.Read(first, 5), 5);
    EXPECT_EQ(std::string(first, 5), "junk!");
    // Writing one byte at the end must grow the host by exactly one byte, so the host is still
    // writable after the codec stream is gone.
    host.Seek(0, soFromEnd);
    EXPECT_EQ(host.Write("x", 1), 1);
    EXPECT_EQ(host.Size(), static_cast<std::int64_t>(bytes.size()) + 1);
}

// Words are split at spaces and tabs, and any number of them is allowed at either end. A word with
// no '=' and a word with an empty value after '=' both give an empty value. Empty text gives no
// pairs.
TEST(Jp2CodecOptions, SplitsWordsIntoNamesAndValues)
{
    auto options = ParseCodecOptions("  rate=0.5 mode=int\tflag  x= ");
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], (std::pair<std::string, std::string>{"rate", "0.5"}));
    EXPECT_EQ(options[1], (std::pair<std::string, std::string>{"mode", "int"}));
    EXPECT_EQ(options[2], (std::pair<std::string, std::string>{"flag", ""}));
    EXPECT_EQ(options[3], (std::pair<std::string, std::string>{"x", ""}));
    EXPECT_TRUE(ParseCodecOptions("").empty());
}

// CodecTextToNumber uses the process-wide DecimalSeparator. Text written with the other separator
// gives 0.0, as do trailing characters, empty text, "inf" and "nan". A sign and an exponent are
// accepted, and a 15-digit fraction keeps its full double value.
TEST(Jp2CodecOptions, ReadsNumbersWithTheProcessDecimalSeparator)
{
    struct Case {
        const char* text;
        char separator;
        double value;
    };
    const Case cases[] = {
        {"0.25", '.', 0.25},   {"0,25", ',', 0.25}, {"0.25", ',', 0.0},  {"0,25", '.', 0.0},
        {"1", ',', 1.0},       {"+2.5", '.', 2.5},  {"-0.5", '.', -0.5}, {"1e-3", '.', 0.001},
        {"0.453711122274399", '.', 0.453711122274399},
        {"", '.', 0.0},        {"abc", '.', 0.0},   {"0.5x", '.', 0.0},  {"inf", '.', 0.0},
        {"nan", '.', 0.0},
    };
    // DecimalSeparator is global, so it is restored after the loop. A failed EXPECT does not leave
    // the loop early, so the restore always runs.
    const char saved = DecimalSeparator;
    for (const Case& c : cases) {
        DecimalSeparator = c.separator;
        EXPECT_DOUBLE_EQ(CodecTextToNumber(c.text), c.value) << c.text << " with '" << c.separator << "'";
    }
    DecimalSeparator = saved;
}

// Both calls must throw the base Exception class itself, with ClassName exactly "Exception" and
// not a subclass name, and carry their fixed message. ADD_FAILURE reports a call that returns
// normally.
TEST(Jp2CodecErrors, FatalConditionsRaiseTheGeneralExceptionWithTheirTexts)
{
    const std::pair<void (*)(), const char*> cases[] = {{CodecAbort, "Abort."}, {CodecAssertionFailed, "Assert error."}};
    for (auto [raise, text] : cases) {
        try {
            raise();
            ADD_FAILURE() << text << " was not raised";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            EXPECT_EQ(e.Message(), text);
        }
    }
}

// ---- Sizes ----------------------------------------------------------------------------------

struct DeclaredSize {
    // These are the sizes written into a bare code stream header, which has no tile data after it.
    std::uint32_t width, height, tileWidth, tileHeight;
    std::uint16_t components;
    // When this is set, DecodeImage must throw EOutOfMemory. When it is clear, it must not throw
    // at all.
    bool overBudget;
};

class Jp2DeclaredSize : public testing::TestWithParam<DeclaredSize> {};

// The largest accepted case holds 1024 × 1024 × 3 = 3,145,728 samples. The smallest rejected one,
// 64 × 2,621,488 × 1, holds 167,775,232 samples. The check therefore runs on the declared sizes,
// before any tile is read.
TEST_P(Jp2DeclaredSize, IsCheckedAgainstTheBudgetBeforeDecoding)
{
    const DeclaredSize& d = GetParam();
    TMemoryStream host(CodeStreamHeader(d.width, d.height, d.tileWidth, d.tileHeight, d.components));
    CodecStream stream(host, CodecStream::Mode::Read);
    if (d.overBudget) {
        EXPECT_THROW(DecodeImage(stream, -1, ""), EOutOfMemory);
    } else {
        // A header without tile data: the library decides; nothing is raised.
        EXPECT_NO_THROW(DecodeImage(stream, -1, ""));
    }
}

// The name generator joins width, height and component count. All six cases differ in at least one
// of them, so each test gets a unique name, which gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Headers, Jp2DeclaredSize,
    testing::Values(
        // A 591-byte stream found by fuzzing declared 64 × 2,621,488 pixels in 54,615 tiles.
        DeclaredSize{64, 2621488, 64, 48, 1, true}, DeclaredSize{100000, 100000, 1024, 1024, 3, true},
        DeclaredSize{16384, 16384, 16384, 16384, 1, true}, DeclaredSize{60000, 60000, 60000, 60000, 1, true},
        DeclaredSize{64, 64, 64, 64, 1, false}, DeclaredSize{1024, 1024, 256, 256, 3, false}),
    [](const testing::TestParamInfo<DeclaredSize>& info) {
        const DeclaredSize& d = info.param;
        return std::to_string(d.width) + "x" + std::to_string(d.height) + "x" + std::to_string(d.components);
    });

// ---- Host errors ------------------------------------------------------------------------------

// A memory stream whose reads fail with the platform's read error after a number of bytes.
class FailingStream : public TMemoryStream {
public:
    // FLeft is the number of bytes that may still be read before a read throws.
    FailingStream(jp2test::Bytes bytes, std::int64_t failAfter) : TMemoryStream(std::move(bytes)), FLeft(failAfter) {}
    std::int64_t Read(void* buffer, std::int64_t count) override
    {
        // A read that asks for more than remains throws, even when part of it could still be
        // served. With 20 allowed bytes, a 16-byte read followed by an 8-byte read fails on the
        // second call.
        if (count > FLeft) throw EReadError("Stream read error");
        FLeft -= count;
        return TMemoryStream::Read(buffer, count);
    }

private:
    std::int64_t FLeft;
};

// EReadError must reach the caller of DecodeImage instead of being turned into a nullptr result.
// This is checked for both a JPEG-2000 code stream and a PGM. The PGM is 27 bytes long, so it runs
// past the 20-byte limit.
TEST(Jp2CodecStream, HostErrorsReachTheCaller)
{
    // The 16 × 16 grey samples are x·y, which stays at or below 225 and fits 8 bits.
    const Bytes jpc = OracleEncode(
        OracleImage{16, 16, OPJ_CLRSPC_GRAY, {MakeComponent(16, 16, 8, [](auto x, auto y) { return int(x * y); })}},
        OPJ_CODEC_J2K);
    const Bytes pgm = TextBytes("P5 4 4 255\n0123456789abcdef");
    for (const Bytes* bytes : {&jpc, &pgm}) {
        FailingStream host(*bytes, 20);
        CodecStream stream(host, CodecStream::Mode::Read);
        EXPECT_THROW(DecodeImage(stream, -1, ""), EReadError);
    }
}

}  // namespace
