// Colour lookups: the fixed palettes computed by formula, and the two searches over a
// palette (the cell-cached fast one and the plain nearest-entry one).

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/graphic/gif_color_mapping.h"

namespace {

using Rgb = std::array<int, 3>;

// What a lookup returns: the palette index and the colour it wrote back.
struct Answer {
    int index;
    Rgb colour;
};

struct Query {
    Rgb in;
    Answer expected;
};

// NearestIndex returns the index and writes the chosen entry's colour into its three output
// arguments.
Answer Ask(TColorLookup& lookup, const Rgb& in)
{
    std::uint8_t r = 0, g = 0, b = 0;
    const int index = lookup.NearestIndex(static_cast<std::uint8_t>(in[0]), static_cast<std::uint8_t>(in[1]),
                                          static_cast<std::uint8_t>(in[2]), r, g, b);
    return {index, {r, g, b}};
}

std::string Show(const Rgb& c)
{
    return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// Each colour becomes a palette entry with flags 0; the returned handle owns the created palette.
PaletteHandle MakePalette(const std::vector<Rgb>& colours)
{
    TLogPalette log;
    for (const Rgb& c : colours)
        log.palPalEntry.push_back(TPaletteEntry{static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                                static_cast<std::uint8_t>(c[2]), 0});
    return PaletteHandle(CreatePalette(log));
}

}  // namespace

// The web cases fit index = 36 r + 6 g + b, with each channel rounded to the nearest step of 51.
// For example, (50, 100, 150) gives steps 1, 2, 3 and index 36 + 12 + 3 = 51, and (47, 48, 0)
// gives 0, 1, 0 and index 6. The grey cases fit the same weights as mono divided by 256 and
// truncated: 77 * 255 / 256 gives 76, and 150 * 255 / 256 gives 149.
TEST(GifColorLookup, FormulaLookups)
{
    using Make = std::function<std::unique_ptr<TColorLookup>()>;
    const Make netscape = [] { return std::make_unique<TNetscapeColorLookup>(); };
    const Make grey = [] { return std::make_unique<TGrayScaleLookup>(); };
    const Make mono = [] { return std::make_unique<TMonochromeLookup>(); };
    struct Case {
        const char* name;
        Make make;
        int colours;
        Rgb in;
        int index;
        Rgb chosen;
    } cases[] = {
        {"web", netscape, 216, {255, 255, 255}, 215, {255, 255, 255}},
        {"web", netscape, 216, {47, 48, 0}, 6, {0, 51, 0}},
        {"web", netscape, 216, {0, 0, 0}, 0, {0, 0, 0}},
        {"web", netscape, 216, {50, 100, 150}, 51, {51, 102, 153}},
        {"web", netscape, 216, {153, 203, 253}, 137, {153, 204, 255}},
        {"grey", grey, 256, {255, 255, 255}, 255, {255, 255, 255}},
        {"grey", grey, 256, {255, 0, 0}, 76, {76, 76, 76}},
        {"grey", grey, 256, {0, 255, 0}, 149, {149, 149, 149}},
        {"grey", grey, 256, {0, 0, 255}, 28, {28, 28, 28}},
        {"grey", grey, 256, {0, 0, 0}, 0, {0, 0, 0}},
        // 77 r + 150 g + 29 b: 32512 is still black, 32513 is white.
        {"mono", mono, 2, {0, 192, 128}, 0, {0, 0, 0}},
        {"mono", mono, 2, {0, 198, 97}, 1, {255, 255, 255}},
        {"mono", mono, 2, {255, 255, 255}, 1, {255, 255, 255}},
        {"mono", mono, 2, {0, 0, 0}, 0, {0, 0, 0}},
    };
    // Each case builds a fresh lookup, so no case depends on another.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + Show(c.in));
        auto lookup = c.make();
        EXPECT_EQ(lookup->Colors, c.colours);
        const Answer a = Ask(*lookup, c.in);
        EXPECT_EQ(a.index, c.index);
        EXPECT_EQ(a.colour, c.chosen);
    }
}

// Even with a two-entry palette, the web lookup still reports and answers from its own 216
// colours.
TEST(GifColorLookup, WebLookupIgnoresThePaletteItIsGiven)
{
    PaletteHandle palette = MakePalette({{1, 2, 3}, {4, 5, 6}});
    TNetscapeColorLookup lookup(palette.get());
    EXPECT_EQ(lookup.Colors, 216);
    const Answer a = Ask(lookup, {255, 255, 255});
    EXPECT_EQ(a.index, 215);
    EXPECT_EQ(a.colour, (Rgb{255, 255, 255}));
}

// Each scenario asks one fresh fast lookup a sequence of colours; earlier answers decide
// later ones, so the order of the queries is part of the case.
TEST(GifColorLookup, FastLookupCellsAndSearch)
{
    // A palette and the queries asked in order of one lookup built from it.
    struct Scenario {
        const char* name;
        std::vector<Rgb> palette;
        std::vector<Query> queries;
    };
    // Entries 3 and 7 are the same colour; the first scenario expects index 3 for that colour and
    // for a neighbour of it.
    const std::vector<Rgb> duplicate = {{0, 10, 240},  {30, 10, 210}, {60, 10, 180},  {200, 100, 50},
                                        {120, 10, 120}, {150, 10, 90}, {180, 10, 60}, {200, 100, 50}};
    // Entries 2 and 5 lie 10 away from (110, 100, 100), in cells other than its own.
    const std::vector<Rgb> tie = {{0, 0, 0}, {255, 255, 255}, {100, 100, 100}, {40, 200, 40}, {200, 40, 200}, {120, 100, 100}};
    // Scenarios three and four use the same palette but ask in a different order. Asking (111,
    // 100, 100) first picks entry 5, which is 9 away against 11 for entry 2. The cell then keeps
    // entry 5 for (110, 100, 100) and (104, 103, 97), although entry 2 is as near or nearer. In
    // the second scenario, 15 picks the entry 8 even though 16 is only 1 away per channel.
    const Scenario scenarios[] = {
        {"the lower of two equal entries owns the cell",
         duplicate,
         {{{200, 100, 50}, {3, {200, 100, 50}}}, {{201, 101, 51}, {3, {200, 100, 50}}}}},
        {"an entry in the colour's own cell wins over a nearer one",
         {{16, 16, 16}, {8, 8, 8}},
         {{{15, 15, 15}, {1, {8, 8, 8}}}, {{16, 16, 16}, {0, {16, 16, 16}}}, {{8, 8, 8}, {1, {8, 8, 8}}}}},
        {"a tie in an empty cell goes to the lower index, and the cell keeps it",
         tie,
         {{{110, 100, 100}, {2, {100, 100, 100}}}, {{111, 100, 100}, {2, {100, 100, 100}}},
          {{104, 103, 97}, {2, {100, 100, 100}}}}},
        {"the first colour of an empty cell decides it for the others",
         tie,
         {{{111, 100, 100}, {5, {120, 100, 100}}}, {{110, 100, 100}, {5, {120, 100, 100}}},
          {{104, 103, 97}, {5, {120, 100, 100}}}}},
        {"colours far from every entry",
         tie,
         {{{10, 250, 10}, {3, {40, 200, 40}}}, {{250, 0, 250}, {4, {200, 40, 200}}}, {{3, 3, 3}, {0, {0, 0, 0}}}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        PaletteHandle palette = MakePalette(s.palette);
        // A new lookup per scenario keeps cells cached by one scenario from deciding another.
        TFastColorLookup lookup(palette.get());
        EXPECT_EQ(lookup.Colors, static_cast<int>(s.palette.size()));
        for (const Query& q : s.queries) {
            SCOPED_TRACE(Show(q.in));
            const Answer a = Ask(lookup, q.in);
            EXPECT_EQ(a.index, q.expected.index);
            EXPECT_EQ(a.colour, q.expected.colour);
        }
    }
}

// Among the first 256 entries, only entry 9 is not black. Grey 128 is 122 away from 250 per
// channel and 128 away from 0, so entry 9 wins.
TEST(GifColorLookup, FastLookupReadsAtMost256Entries)
{
    // Entry 280 is the exact colour asked for, but only the first 256 entries count.
    std::vector<Rgb> colours(300, Rgb{0, 0, 0});
    colours[9] = {250, 250, 250};
    colours[280] = {128, 128, 128};
    PaletteHandle palette = MakePalette(colours);
    TFastColorLookup lookup(palette.get());
    EXPECT_EQ(lookup.Colors, 256);
    const Answer a = Ask(lookup, {128, 128, 128});
    EXPECT_EQ(a.index, 9);
    EXPECT_EQ(a.colour, (Rgb{250, 250, 250}));
}

// Unlike the fast lookup, the nearest entry is expected here with no cell effects, and an exact
// colour returns its own index.
TEST(GifColorLookup, SlowLookupTakesTheNearestEntry)
{
    PaletteHandle palette = MakePalette({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 128, 0}});
    TSlowColorLookup lookup(palette.get());
    EXPECT_EQ(lookup.Colors, 5);
    const Query cases[] = {
        {{200, 30, 30}, {2, {255, 0, 0}}},   {{10, 10, 10}, {0, {0, 0, 0}}}, {{0, 100, 20}, {4, {0, 128, 0}}},
        {{250, 250, 240}, {1, {255, 255, 255}}}, {{20, 0, 200}, {3, {0, 0, 255}}}, {{255, 0, 0}, {2, {255, 0, 0}}},
    };
    for (const Query& q : cases) {
        SCOPED_TRACE(Show(q.in));
        const Answer a = Ask(lookup, q.in);
        EXPECT_EQ(a.index, q.expected.index);
        EXPECT_EQ(a.colour, q.expected.colour);
    }
}

// A null palette gives zero colours. Both lookups still return index 0 and overwrite the 7, 8, 9
// in the output variables with black.
TEST(GifColorLookupEmpty, PalettesWithoutEntriesChooseBlack)
{
    // Whatever the caller's variables held, the chosen colour is defined: black at index 0.
    TSlowColorLookup slow(nullptr);
    TFastColorLookup fast(nullptr);
    for (TColorLookup* lookup : std::initializer_list<TColorLookup*>{&slow, &fast}) {
        std::uint8_t r = 7, g = 8, b = 9;
        EXPECT_EQ(lookup->NearestIndex(200, 100, 50, r, g, b), 0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(g, 0);
        EXPECT_EQ(b, 0);
        EXPECT_EQ(lookup->Colors, 0);
    }
}
