// The ditherers: serpentine order, exact colours that carry no error, and pixel-by-pixel
// agreement of every dither kind with the plain references of reference_ditherers.h.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gif/graphic/gif_color_mapping.h"
#include "reference_ditherers.h"

namespace {

using refdither::Rgb;

// Indexed by dither kind, in the same order as refdither::Make: 0 is nearest, 6 is Burkes.
const char* const KindNames[] = {"nearest", "Floyd-Steinberg", "Stucki", "Sierra", "JaJuNi", "Steve Arche", "Burkes"};

struct Mapped {
    int index;
    Rgb colour;
};

// Channels must already lie in 0 .. 255, since they are narrowed to bytes. The engine returns the
// index and writes the chosen colour into r, g, b.
Mapped MapThrough(TDitherEngine& ditherer, const Rgb& in)
{
    std::uint8_t r = 0, g = 0, b = 0;
    const int index = ditherer.MapPixel(static_cast<std::uint8_t>(in[0]), static_cast<std::uint8_t>(in[1]),
                                        static_cast<std::uint8_t>(in[2]), r, g, b);
    return {index, {r, g, b}};
}

// The returned function keeps a reference to lookup, so lookup must outlive it.
refdither::Lookup Borrow(TColorLookup& lookup)
{
    return [&lookup](const Rgb& c, Rgb& chosen) {
        std::uint8_t r = 0, g = 0, b = 0;
        const int index = lookup.NearestIndex(static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                              static_cast<std::uint8_t>(c[2]), r, g, b);
        chosen = {r, g, b};
        return index;
    };
}

// Fills count entries with random colours and flags 0. The returned handle owns the palette.
PaletteHandle RandomPalette(std::mt19937& random, int count)
{
    std::uniform_int_distribution<int> byte(0, 255);
    TLogPalette log;
    for (int i = 0; i < count; ++i)
        log.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                                                static_cast<std::uint8_t>(byte(random)), 0});
    return PaletteHandle(CreatePalette(log));
}

// A mix of colours that stress different paths: anything, exact web colours (which often
// leave no error), and colours near the ends of the range (which make the sums clamp).
Rgb RandomColour(std::mt19937& random)
{
    Rgb c{};
    // One kind is drawn per colour, so all three channels of a colour are of the same kind.
    const int kind = std::uniform_int_distribution<int>(0, 2)(random);
    for (int& v : c) {
        if (kind == 0) v = std::uniform_int_distribution<int>(0, 255)(random);
        else if (kind == 1) v = 51 * std::uniform_int_distribution<int>(0, 5)(random);
        else v = std::uniform_int_distribution<int>(0, 1)(random) ? std::uniform_int_distribution<int>(0, 12)(random)
                                                                 : std::uniform_int_distribution<int>(243, 255)(random);
    }
    return c;
}

// Drives both ditherers over the same rows in serpentine order, skipping the pixels marked in
// skip; reports the first difference in index, chosen colour, column or direction.
testing::AssertionResult Agree(TDitherEngine& actual, refdither::Nearest& expected, int width,
                               const std::vector<std::vector<Rgb>>& rows, const std::vector<std::vector<bool>>& skip)
{
    auto where = [](int y, int x) {
        std::ostringstream s;
        s << "row " << y << " column " << x << ": ";
        return s.str();
    };
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        // Both sides must start each row at the same column and direction before any pixel is
        // mapped.
        if (actual.Column != expected.column || actual.Direction != expected.direction)
            return testing::AssertionFailure() << where(y, expected.column) << "starts at column " << actual.Column
                                               << " direction " << actual.Direction;
        while (actual.Column >= 0 && actual.Column < width) {
            const int x = actual.Column;
            // A skipped pixel is stepped past on both sides without mapping, so any difference in
            // how error state survives a skip shows up on the next mapped pixel.
            if (skip[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) {
                actual.SkipPixel();
                expected.Skip();
            } else {
                const Rgb& in = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                const Mapped got = MapThrough(actual, in);
                Rgb chosen{};
                const int want = expected.Map(in, chosen);
                if (got.index != want || got.colour != chosen)
                    return testing::AssertionFailure()
                           << where(y, x) << "index " << got.index << " colour (" << got.colour[0] << "," << got.colour[1]
                           << "," << got.colour[2] << "), expected index " << want << " colour (" << chosen[0] << ","
                           << chosen[1] << "," << chosen[2] << ")";
            }
            // The column is checked after every step, mapped or skipped.
            if (actual.Column != expected.column)
                return testing::AssertionFailure() << where(y, x) << "column moved to " << actual.Column << ", expected "
                                                   << expected.column;
        }
        actual.EndRow();
        expected.EndRow();
    }
    // After the last EndRow, both sides must have turned to the same start.
    if (actual.Column != expected.column || actual.Direction != expected.direction)
        return testing::AssertionFailure() << "after the last row: column " << actual.Column << " direction "
                                           << actual.Direction;
    return testing::AssertionSuccess();
}

}  // namespace

TEST(GifDitherer, EveryKindTurnsAtTheRowEnd)
{
    TNetscapeColorLookup lookup;
    for (int kind = 0; kind <= 6; ++kind) {
        for (int width : {1, 4, 17}) {
            SCOPED_TRACE(std::string(KindNames[kind]) + " width " + std::to_string(width));
            // One pass out and one back should take the column from 0 to width, then from width −
            // 1 to −1. Each EndRow flips the direction and sets the new row's first column.
            auto ditherer = CreateDitherer(kind, width, &lookup);
            EXPECT_EQ(ditherer->Column, 0);
            EXPECT_EQ(ditherer->Direction, 1);
            for (int x = 0; x < width; ++x) {
                MapThrough(*ditherer, {100, 150, 200});
                EXPECT_EQ(ditherer->Column, x + 1);
            }
            ditherer->EndRow();
            // For width 1 this is column 0 again, now with direction −1.
            EXPECT_EQ(ditherer->Column, width - 1);
            EXPECT_EQ(ditherer->Direction, -1);
            for (int x = width - 1; x >= 0; --x) {
                MapThrough(*ditherer, {100, 150, 200});
                EXPECT_EQ(ditherer->Column, x - 1);
            }
            ditherer->EndRow();
            EXPECT_EQ(ditherer->Column, 0);
            EXPECT_EQ(ditherer->Direction, 1);
            // SkipPixel advances the column exactly as a mapped pixel does.
            ditherer->SkipPixel();
            EXPECT_EQ(ditherer->Column, 1);
        }
    }
}

// Rows of one colour that the palette holds exactly carry no error: every pixel of every row
// maps to that colour, and a probe right at a lookup threshold afterwards still maps as it
// would on a fresh ditherer (an error of half a step would tip it over).
TEST(GifDitherer, ExactColourRowsCarryNoError)
{
    struct Probe {
        int value, chosen;
    } probes[] = {{47, 0}, {48, 51}, {98, 51}, {99, 102}};
    for (int kind = 0; kind <= 6; ++kind) {
        for (const Probe& probe : probes) {
            SCOPED_TRACE(std::string(KindNames[kind]) + " probe " + std::to_string(probe.value));
            TNetscapeColorLookup lookup;
            const int width = 9;
            auto ditherer = CreateDitherer(kind, width, &lookup);
            // Four rows cover each scan direction twice, and every kind's buffers move through at
            // least one full cycle.
            for (int y = 0; y < 4; ++y) {
                for (int n = 0; n < width; ++n) {
                    const Mapped m = MapThrough(*ditherer, {102, 153, 204});
                    // Levels (2, 3, 4) give index 72 + 18 + 4 = 94.
                    ASSERT_EQ(m.index, 2 * 36 + 3 * 6 + 4);
                    ASSERT_EQ(m.colour, (Rgb{102, 153, 204}));
                }
                ditherer->EndRow();
            }
            const Mapped m = MapThrough(*ditherer, {probe.value, probe.value, probe.value});
            EXPECT_EQ(m.colour, (Rgb{probe.chosen, probe.chosen, probe.chosen}));
        }
    }
}

TEST(GifDitherer, ExactPaletteColourThroughTheFastLookup)
{
    std::mt19937 random(7);
    // Forty random colours; entry 23 is used as the exact colour.
    PaletteHandle palette = RandomPalette(random, 40);
    TPaletteEntry entry;
    ASSERT_EQ(GetPaletteEntries(palette.get(), 23, 1, &entry), 1);
    const Rgb colour{entry.peRed, entry.peGreen, entry.peBlue};
    for (int kind = 0; kind <= 6; ++kind) {
        SCOPED_TRACE(KindNames[kind]);
        TFastColorLookup lookup(palette.get());
        // The cell of the colour goes to the lowest entry in it, so ask which one that is.
        std::uint8_t r, g, b;
        const int index = lookup.NearestIndex(entry.peRed, entry.peGreen, entry.peBlue, r, g, b);
        ASSERT_EQ((Rgb{r, g, b}), colour);
        const int width = 6;
        auto ditherer = CreateDitherer(kind, width, &lookup);
        for (int y = 0; y < 5; ++y) {
            // Walks each row until the column leaves it, in whichever direction the ditherer is
            // going.
            while (ditherer->Column >= 0 && ditherer->Column < width) {
                const Mapped m = MapThrough(*ditherer, colour);
                // If any error built up, some pixel would drift to another index or colour.
                ASSERT_EQ(m.index, index);
                ASSERT_EQ(m.colour, colour);
            }
            ditherer->EndRow();
        }
    }
}

// Parameterised by dither kind, 0 to 6.
class GifDithererReference : public testing::TestWithParam<int> {};

TEST_P(GifDithererReference, AgreesOnRandomRows)
{
    const int kind = GetParam();
    // Sums over all runs how often the reference saw a channel with no error.
    long zeroErrors = 0;
    for (bool withSkips : {false, true}) {
        for (int width : {1, 2, 3, 17, 64}) {
            for (int useFast : {0, 1}) {
                for (unsigned seed = 1; seed <= 4; ++seed) {
                    SCOPED_TRACE("width " + std::to_string(width) + (useFast ? " fast lookup" : " web lookup") +
                                 (withSkips ? " with skipped pixels" : "") + " seed " + std::to_string(seed));
                    // The seed depends on both the round and the width, so each case is
                    // reproducible on its own.
                    std::mt19937 random(seed * 1000 + static_cast<unsigned>(width));
                    PaletteHandle palette = RandomPalette(random, 37);
                    // Each side has its own lookup: the fast lookup remembers what it was asked.
                    std::unique_ptr<TColorLookup> actualLookup, expectedLookup;
                    if (useFast) {
                        actualLookup = std::make_unique<TFastColorLookup>(palette.get());
                        expectedLookup = std::make_unique<TFastColorLookup>(palette.get());
                    } else {
                        actualLookup = std::make_unique<TNetscapeColorLookup>();
                        expectedLookup = std::make_unique<TNetscapeColorLookup>();
                    }
                    const int height = 7;
                    std::vector<std::vector<Rgb>> rows(height, std::vector<Rgb>(static_cast<std::size_t>(width)));
                    std::vector<std::vector<bool>> skip(height, std::vector<bool>(static_cast<std::size_t>(width), false));
                    // Skips a pixel with probability 0.2, and only in the passes with skips.
                    std::bernoulli_distribution skipped(0.2);
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x) {
                            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = RandomColour(random);
                            skip[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = withSkips && skipped(random);
                        }
                    auto actual = CreateDitherer(kind, width, actualLookup.get());
                    auto expected = refdither::Make(kind, width, Borrow(*expectedLookup));
                    // The AssertionResult carries the message naming the first point where the two
                    // sides differ.
                    EXPECT_TRUE(Agree(*actual, *expected, width, rows, skip));
                    zeroErrors += expected->zeroErrors;
                }
            }
        }
    }
    // The case of a channel that comes out exact was reached (it leaves the carried errors alone).
    if (kind != 0) {
        EXPECT_GT(zeroErrors, 0);
    }
}

// Test names come from KindNames with spaces and hyphens removed. For example, "Floyd-Steinberg"
// becomes FloydSteinberg and "Steve Arche" becomes SteveArche, since parameter names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, GifDithererReference, testing::Range(0, 7),
                         [](const testing::TestParamInfo<int>& info) {
                             std::string name = KindNames[info.param];
                             std::erase_if(name, [](char c) { return c == ' ' || c == '-'; });
                             return name;
                         });
