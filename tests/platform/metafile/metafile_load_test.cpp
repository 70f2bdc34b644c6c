// Reading metafiles: kinds, sizes at 96 dpi, errors for what is not a sound metafile, and the
// picture registry's road to them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "metafile_fixtures.h"
#include "metafile_support.h"
#include "platform/graphics/graphics.h"
#include "platform/metafile/metafile.h"
#include "platform/system/sysutils.h"

using fixture::WmfHeaderKind;

namespace {

// Pairs each fixture builder with the kind it must load as. The EMF+ fixture is still an EMF
// container, so it expects mkEmf.
struct FixtureCase {
    const char* Name;
    std::function<std::vector<std::uint8_t>()> Make;
    TMetafileKind Kind;
};

const FixtureCase fixtureCases[] = {
    {"emf", fixture::MakeEmf, TMetafileKind::mkEmf},
    {"placeable_wmf", [] { return fixture::MakeWmf(WmfHeaderKind::Placeable); }, TMetafileKind::mkPlaceableWmf},
    {"plain_wmf", [] { return fixture::MakeWmf(WmfHeaderKind::Plain); }, TMetafileKind::mkWmf},
    {"emf_plus", fixture::MakeEmfPlus, TMetafileKind::mkEmf},
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Names each instantiation after its case, such as emf or plain_wmf; PrintTo prints the same name
// when a parameter is shown.
std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.Name; }
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.Name; }

// What a failed load raised, or "" when it loaded.
std::string LoadError(const std::vector<std::uint8_t>& bytes)
{
    // Only EInvalidGraphic is caught, so any other exception escapes and fails the calling test.
    // The loaded metafile is discarded.
    try {
        LoadMetafile(bytes);
        return "";
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
}

// Packs 32-bit words into little-endian record bytes. EmfRecord({18, 4, 1}) is 12 bytes whose
// second word, the size, claims only 4.
std::vector<std::uint8_t> EmfRecord(std::initializer_list<std::uint32_t> words)
{
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

}  // namespace

TEST_P(FixtureTest, LoadsWithItsKindAndSizeAtNinetySixDpi)
{
    const auto metafile = LoadMetafile(GetParam().Make());
    EXPECT_FALSE(metafile->Empty());
    EXPECT_EQ(metafile->Kind(), GetParam().Kind);
    EXPECT_EQ(metafile->Width(), fixture::Width);
    EXPECT_EQ(metafile->Height(), fixture::Height);
    // The fixtures paint no background, so each must report itself transparent.
    EXPECT_TRUE(metafile->GetTransparent());
}

TEST_P(FixtureTest, EveryTruncationIsAnInvalidGraphic)
{
    const std::vector<std::uint8_t> bytes = GetParam().Make();
    // Tries every proper prefix, from zero bytes up to one byte short of the whole file. Any
    // prefix that loads without an exception fails the expectation.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(LoadError(cut), "") << "cut at " << length;
    }
}

TEST_P(FixtureTest, DamagedBytesLoadOrFailCleanlyAndDrawSafely)
{
    const std::vector<std::uint8_t> bytes = GetParam().Make();
    // Each byte is damaged twice, once fully inverted and once with only its top bit flipped. A
    // load may succeed or throw either caught exception. When it succeeds, the result must also
    // draw onto a 40 x 30 surface without raising anything else.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (std::uint8_t pattern : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
            std::vector<std::uint8_t> damaged = bytes;
            damaged[at] ^= pattern;
            try {
                const auto metafile = LoadMetafile(damaged);
                auto surface = FilledBitmap(40, 30, clWhite);
                metafile->Draw(surface->Canvas(), Rect(0, 0, 40, 30));
            } catch (const EInvalidGraphic&) {
            } catch (const EOutOfMemory&) {
            }
        }
    }
}

TEST_P(FixtureTest, SavesTheBytesItRead)
{
    const std::vector<std::uint8_t> bytes = GetParam().Make();
    const auto metafile = LoadMetafile(bytes);
    TMemoryStream saved;
    // Saving must give back the input byte for byte.
    metafile->SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Metafiles, FixtureTest, ::testing::ValuesIn(fixtureCases), CaseName);

TEST(MetafileLoad, EmfPlusRecordsAreRecognised)
{
    // The flag is set by the EMF+ records in the comment, not by the EMF container, which both
    // fixtures share.
    EXPECT_TRUE(LoadMetafile(fixture::MakeEmfPlus())->EmfPlus());
    EXPECT_FALSE(LoadMetafile(fixture::MakeEmf())->EmfPlus());
}

TEST(MetafileLoad, PlaceableSizeComesFromTheBoxAndUnitsPerInch)
{
    // The size is the box's extent times 96 over units per inch, rounded. 1440 twips is one inch,
    // so 96 x 48. 1000 units at 2540 per inch is 37.8, rounded to 38, and 500 is 18.9, so 19. A
    // reversed box measures the same as the forward one.
    struct Case {
        fixture::PlaceableBox Box;
        int Width, Height;
    } cases[] = {
        {{0, 0, 1440, 720, 1440}, 96, 48},     // twips
        {{-100, -50, 100, 50, 96}, 200, 100},  // negative origin
        {{0, 0, 1000, 500, 2540}, 38, 19},     // rounded to the nearest pixel
        {{100, 50, 0, 0, 96}, 100, 50},        // reversed box
    };
    for (const Case& c : cases) {
        const auto metafile = LoadMetafile(fixture::TinyWmf(&c.Box, {}));
        EXPECT_EQ(metafile->Width(), c.Width) << c.Box.Inch;
        EXPECT_EQ(metafile->Height(), c.Height) << c.Box.Inch;
    }
}

TEST(MetafileLoad, PlainWmfSizeComesFromTheWindowInItsMapMode)
{
    constexpr std::uint16_t SetMapMode = 0x0103, SetWindowExt = 0x020C;
    // Each mapped case is one inch by half an inch in its unit, so 96 x 48 at 96 dpi. Under
    // anisotropic mapping a unit is a pixel, and a negative extent counts by its absolute value.
    struct Case {
        std::uint16_t MapMode;
        std::int16_t ExtX, ExtY;
        int Width, Height;
    } cases[] = {
        {6, 1440, 720, 96, 48},    // twips
        {3, 2540, 1270, 96, 48},   // 0.01 mm
        {4, 100, 50, 96, 48},      // 0.01 inch
        {8, 300, 200, 300, 200},   // anisotropic: a unit is a pixel
        {8, 300, -200, 300, 200},  // a flipped axis keeps its length
    };
    for (const Case& c : cases) {
        // SetWindowExt takes y before x, hence the swapped order when the record is built.
        const auto bytes = fixture::TinyWmf(nullptr, {{SetMapMode, c.MapMode},
                                                      {SetWindowExt, static_cast<std::uint16_t>(c.ExtY),
                                                       static_cast<std::uint16_t>(c.ExtX)}});
        const auto metafile = LoadMetafile(bytes);
        EXPECT_EQ(metafile->Width(), c.Width) << "map mode " << c.MapMode;
        EXPECT_EQ(metafile->Height(), c.Height) << "map mode " << c.MapMode;
    }
}

TEST(MetafileLoad, PlainWmfWithoutWindowTakesTheBoxOfWhatItDraws)
{
    constexpr std::uint16_t Rectangle = 0x041B;
    // bottom, right, top, left
    const auto metafile = LoadMetafile(fixture::TinyWmf(nullptr, {{Rectangle, 70, 110, 20, 10}}));
    // The Rectangle record lists bottom, right, top, left, so the box is 110 - 10 = 100 wide and
    // 70 - 20 = 50 high.
    EXPECT_EQ(metafile->Width(), 100);
    EXPECT_EQ(metafile->Height(), 50);
}

TEST(MetafileLoad, EmfSizeComesFromTheFrameOrElseTheBounds)
{
    // The frame is in 0.01 mm, so 2540 x 1270 is one inch by half an inch, 96 x 48 pixels. The
    // tiny bounds play no part.
    const std::int32_t frame[4] = {0, 0, 2540, 1270};
    const std::int32_t bounds[4] = {0, 0, 9, 9};
    const auto framed = LoadMetafile(fixture::TinyEmf(frame, bounds));
    EXPECT_EQ(framed->Width(), 96);
    EXPECT_EQ(framed->Height(), 48);

    // A zero frame falls back to the bounds, which are inclusive: 10..59 is 50 pixels and 10..39
    // is 30.
    const std::int32_t noFrame[4] = {0, 0, 0, 0};
    const std::int32_t drawn[4] = {10, 10, 59, 39};
    const auto unframed = LoadMetafile(fixture::TinyEmf(noFrame, drawn));
    EXPECT_EQ(unframed->Width(), 50);
    EXPECT_EQ(unframed->Height(), 30);
}

TEST(MetafileLoad, BadFilesRaiseInvalidGraphicWithAClearMessage)
{
    const std::int32_t frame[4] = {0, 0, 2540, 1270};
    const std::int32_t bounds[4] = {0, 0, 95, 47};
    std::vector<std::uint8_t> badSignature = fixture::TinyEmf(frame, bounds);
    // Offset 40 is the signature's first byte, just after type, size, bounds and frame.
    badSignature[40] = 'X';
    std::vector<std::uint8_t> badWmfHeader = fixture::TinyWmf(nullptr, {});
    badWmfHeader[0] = 3;  // neither in memory nor on disk
    const fixture::PlaceableBox zeroInch{0, 0, 100, 100, 0};
    // At one unit per inch, 30000 units become 30000 * 96 = 2880000 pixels, which the loader
    // refuses.
    const fixture::PlaceableBox huge{0, 0, 30000, 30000, 1};
    std::vector<std::uint8_t> noEnd = fixture::TinyWmf(nullptr, {{0x0102, 1}});
    // Cuts the six-byte, three-word end record, so the file stops after its last real record.
    noEnd.resize(noEnd.size() - 6);
    // This record claims 4 bytes, fewer than its own type and size words. It starts at offset 88,
    // just after the header.
    std::vector<std::uint8_t> shortRecord = fixture::TinyEmf(frame, bounds, EmfRecord({18, 4, 1}));
    // This record claims 4000 bytes, far past the end of the file.
    std::vector<std::uint8_t> overlongRecord = fixture::TinyEmf(frame, bounds, EmfRecord({18, 4000, 1}));
    // A brush in a handle the header does not have: the converter refuses the file.
    const std::vector<std::uint8_t> badHandle =
        fixture::TinyEmf(frame, bounds, EmfRecord({39, 24, 5000, 0, 0xFF, 0, 37, 12, 5000}));

    // Messages are compared exactly, so changing a loader message means changing its case here.
    // badHandle's records name handle 5000, while TinyEmf's header declares a single handle.
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        const char* Message;
    } cases[] = {
        {"empty", {}, "Not a Windows metafile (the file is empty)"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "Not a Windows metafile"},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, "Not a Windows metafile"},
        {"emf signature", badSignature, "Not a Windows metafile"},
        {"wmf header", badWmfHeader, "Not a Windows metafile"},
        {"zero units per inch", fixture::TinyWmf(&zeroInch, {}), "Invalid metafile: the placeable header gives 0 units per inch"},
        {"too large", fixture::TinyWmf(&huge, {}), "Metafile is too large (2880000 x 2880000 pixels)"},
        {"no end record", noEnd, "Metafile is truncated"},
        {"record shorter than its header", shortRecord, "Invalid metafile: record of 4 bytes at offset 88"},
        {"record past the end", overlongRecord, "Metafile is truncated"},
        {"handle out of range", badHandle, "Invalid metafile: the EMF converter rejected it"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadError(c.Bytes), c.Message) << c.Name;
}

TEST(MetafileLoad, AFailedLoadKeepsThePictureItHad)
{
    TMetafile metafile;
    TMemoryStream good(fixture::MakeEmf());
    metafile.LoadFromStream(good);
    std::vector<std::uint8_t> bad = fixture::MakeWmf(WmfHeaderKind::Placeable);
    // The picture is cut in half so that it fails to load. The metafile must still hold the EMF
    // kind and width from the earlier load.
    bad.resize(bad.size() / 2);
    TMemoryStream stream(bad);
    EXPECT_THROW(metafile.LoadFromStream(stream), EInvalidGraphic);
    EXPECT_EQ(metafile.Kind(), TMetafileKind::mkEmf);
    EXPECT_EQ(metafile.Width(), fixture::Width);
}

TEST(MetafileLoad, SizeCanBeSetAndIsCopiedByAssign)
{
    TMetafile metafile;
    TMemoryStream stream(fixture::MakeEmf());
    metafile.LoadFromStream(stream);
    int changes = 0;
    // Each successful SetWidth or SetHeight must fire OnChange once, so two calls give a count of
    // 2.
    metafile.OnChange = [&](TObject*) { ++changes; };
    metafile.SetWidth(250);
    metafile.SetHeight(40);
    EXPECT_EQ(changes, 2);
    // A negative size, or one beyond MaxMetafileExtent, is refused with EInvalidGraphicOperation.
    EXPECT_THROW(metafile.SetWidth(-1), EInvalidGraphicOperation);
    EXPECT_THROW(metafile.SetHeight(MaxMetafileExtent + 1), EInvalidGraphicOperation);

    TMetafile copy;
    // Assign must carry over the hand-set 250 x 40 as well as the kind.
    copy.Assign(&metafile);
    EXPECT_EQ(copy.Width(), 250);
    EXPECT_EQ(copy.Height(), 40);
    EXPECT_EQ(copy.Kind(), TMetafileKind::mkEmf);
    TBitmap bitmap;
    // Assigning from a bitmap is refused with EConvertError.
    EXPECT_THROW(copy.Assign(&bitmap), EConvertError);
}

TEST(MetafileLoad, RegistryOpensWmfAndEmfFilesAsMetafiles)
{
    // Registered at start-up as entries of the platform's own: a reset keeps them, and a
    // second registration adds nothing.
    RegisterMetafileFileFormats();
    // After a second registration and a reset, each extension must appear exactly once, with its
    // description, mapped to TMetafile.
    TPicture::ResetRegistry();
    const auto formats = TPicture::FileFormats();
    const std::pair<std::string, std::string> expected[] = {{"wmf", "Metafiles"}, {"emf", "Enhanced Metafiles"}};
    for (const auto& entry : expected) {
        const auto hasExtension = [&entry](const TPicture::FileFormat& f) { return f.Extension == entry.first; };
        EXPECT_EQ(std::count_if(formats.begin(), formats.end(), hasExtension), 1) << entry.first;
        const auto found = std::find_if(formats.begin(), formats.end(), hasExtension);
        ASSERT_NE(found, formats.end()) << entry.first;
        EXPECT_EQ(found->Description, entry.second);
        EXPECT_EQ(found->GraphicClass.Name, "TMetafile");
    }

    struct Case {
        std::string File;
        std::vector<std::uint8_t> Bytes;
        TMetafileKind Kind;
    } cases[] = {
        {"drawing.EMF", fixture::MakeEmf(), TMetafileKind::mkEmf},
        {"drawing.wmf", fixture::MakeWmf(WmfHeaderKind::Placeable), TMetafileKind::mkPlaceableWmf},
    };
    for (const Case& c : cases) {
        TPicture picture;
        // The upper-case .EMF name must still open as a TMetafile, sized from the fixture.
        picture.LoadFromFile(fixture::WriteTempFile(c.File, c.Bytes));
        auto* metafile = dynamic_cast<TMetafile*>(picture.Graphic());
        ASSERT_NE(metafile, nullptr) << c.File;
        EXPECT_EQ(metafile->Kind(), c.Kind);
        EXPECT_EQ(picture.Width(), fixture::Width);
        EXPECT_EQ(picture.Height(), fixture::Height);
    }

    TPicture picture;
    const std::string notAMetafile = fixture::WriteTempFile("notes.wmf", {'n', 'o', 't', 'e', 's'});
    // A .wmf file whose contents are not a metafile throws and leaves the picture with no graphic.
    EXPECT_THROW(picture.LoadFromFile(notAMetafile), EInvalidGraphic);
    EXPECT_EQ(picture.Graphic(), nullptr);
}

// The header's description and pixel format are not needed to draw; wherever their counts
// and offsets point, the file loads at its frame's size and draws without reading past it.
TEST(MetafileLoad, HeaderDescriptionAndPixelFormatOutsideTheHeaderAreIgnored)
{
    // Each case overwrites the description count at offset 60 and its offset at 64 in TinyEmf's
    // header. The file must still load at its frame's 96 x 48.
    struct Case {
        const char* name;
        std::uint32_t descriptionCount, descriptionOffset;
    };
    const Case cases[] = {
        {"no length, offset past the header", 0, 0x88},
        {"long, offset past the end", 0x7FFFFFFF, 0xFFFFFFF0},
        {"no length, no offset", 0, 0},
    };
    const std::int32_t frame[4] = {0, 0, 2540, 1270};
    const std::int32_t bounds[4] = {0, 0, 9, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> emf = fixture::TinyEmf(frame, bounds);
        // At least 100 bytes keeps both four-byte writes inside the file, which is 88 header bytes
        // plus a 20-byte end record.
        ASSERT_GE(emf.size(), 100u);
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) emf[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(60, c.descriptionCount);
        put(64, c.descriptionOffset);
        const auto metafile = LoadMetafile(emf);
        EXPECT_EQ(metafile->Width(), 96);
        EXPECT_EQ(metafile->Height(), 48);
    }
}
