// The open dialog's filter against the library's own format table.

#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "imaging/FreeUtils.h"
#include "platform/dialogs/dialogs.h"
#include "platform/system/sysutils.h"

namespace {

std::vector<std::string> Split(const std::string& text, char delimiter)
{
    // Starting with one empty part means n delimiters always give n + 1 parts, e.g. "a,,b" gives
    // "a", "" and "b", and empty text gives one empty part.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == delimiter)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The pattern list the library's extension list stands for, built independently.
std::string PatternsOf(int format)
{
    const char* list = FreeImage_GetFIFExtensionList(static_cast<FREE_IMAGE_FORMAT>(format));
    std::string out;
    // A null or empty list splits into one empty extension, which yields the bare "*.", e.g.
    // "tif,tiff" gives "*.tif;*.tiff".
    for (const std::string& extension : Split(list ? list : "", ','))
        out += (out.empty() ? "" : ";") + ("*." + extension);
    return out;
}

TEST(FIFExtensionPattern, FollowsTheLibrarysExtensionList)
{
    EXPECT_EQ(FIFExtensionPattern(FIF_JPEG), "*.jpg;*.jif;*.jpeg;*.jpe");
    EXPECT_EQ(FIFExtensionPattern(FIF_TIFF), "*.tif;*.tiff");
    // Format codes 0 to 23 are each checked against the independent build.
    for (int format = 0; format <= 23; ++format) EXPECT_EQ(FIFExtensionPattern(format), PatternsOf(format)) << format;
}

TEST(FIFExtensionPattern, AFormatWithoutExtensionsGivesABarePattern)
{
    EXPECT_EQ(FIFExtensionPattern(imagelib::FIF_UNKNOWN), "*.");
    // A code far outside the table takes the same path as an empty list and also gives "*.".
    EXPECT_EQ(FIFExtensionPattern(100000), "*.");
}

TEST(FIFFilterEntry, JoinsTheTrimmedDescriptionAndThePatterns)
{
    EXPECT_EQ(FIFFilterEntry(FIF_TIFF), "Tagged Image File Format(*.tif;*.tiff)|*.tif;*.tiff");
    EXPECT_EQ(FIFFilterEntry(imagelib::FIF_UNKNOWN), "");
    // A code the library does not know has neither description nor extensions.
    EXPECT_EQ(FIFFilterEntry(100000), "(*.)|*.");
}

// A format registered with blanks around its description and no extensions of its own.
void InitBlankPlugin(Plugin* plugin, int) { plugin->format_proc = nullptr; }

TEST(FIFFilterEntry, TrimsBlanksAroundTheDescriptionOnly)
{
    // The static local registers the plugin only once per process, however often the test runs.
    static const FREE_IMAGE_FORMAT format =
        FreeImage_RegisterLocalPlugin(InitBlankPlugin, "BLANKS", " \t Blank  Format \r\n", "", nullptr);
    ASSERT_NE(format, FIF_UNKNOWN);
    // Spaces, the tab and the CR LF around the description are removed, while the double space
    // inside it is kept.
    EXPECT_EQ(FIFFilterEntry(format), "Blank  Format(*.)|*.");
}

TEST(BuildOpenFilter, HoldsTheAllEntryTheLibrarysFormatsAndTheFixedTail)
{
    const std::vector<std::string> fields = Split(BuildOpenFilter(), '|');
    // 64 fields are the all-formats name and its patterns (2), a name and patterns for each of the
    // 24 formats (48), and the 14 fixed tail fields, which is why the tail starts at field 50.
    ASSERT_EQ(fields.size(), 64u);

    EXPECT_EQ(fields[0], "Все поддерживаемые форматы");
    std::string all = PatternsOf(0);
    for (int format = 1; format <= 23; ++format) all += ";" + PatternsOf(format);
    // The fixed patterns follow only in the filter; AllSupportedPatterns must return the library's
    // patterns alone.
    EXPECT_EQ(fields[1], all + ";*.jpc;*.jp2;*.emf;*.wmf;*.gif;*.mif;*.pnm");
    EXPECT_EQ(AllSupportedPatterns(), all);

    for (int format = 0; format <= 23; ++format) {
        const char* description = FreeImage_GetFIFDescription(static_cast<FREE_IMAGE_FORMAT>(format));
        // Format f has its name at field 2 + 2f and its patterns at 3 + 2f, so dialog entry f + 1
        // belongs to format f, e.g. entry 19 to format 18.
        EXPECT_EQ(fields[2 + 2 * format], Trim(description ? description : "") + "(" + PatternsOf(format) + ")");
        EXPECT_EQ(fields[3 + 2 * format], PatternsOf(format));
    }

    const std::vector<std::string> tail = {
        "Enhanced Metafiles(*.emf)", "*.emf", "Metafiles(*.wmf)",       "*.wmf", "MIF Image(*.mif)", "*.mif",
        "PNM Image(*.pnm)",          "*.pnm", "JPEG 2000 Image(*.jpc)", "*.jpc", "JPEG 2000 Image(*.jp2)",
        "*.jp2",                     "GIF Image(*.gif)", "*.gif"};
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 50, fields.end()), tail);
}

TEST(BuildOpenFilter, GivesTheDialogItsThirtyTwoEntries)
{
    // The dialog pairs the fields into name and patterns: 64 fields give 32 entries, with each
    // pattern list split at ';'.
    const std::vector<TFileFilter> entries = ParseFileFilter(BuildOpenFilter());
    ASSERT_EQ(entries.size(), 32u);
    EXPECT_EQ(entries[0].Description, "Все поддерживаемые форматы");
    EXPECT_EQ(entries[19].Description, "Tagged Image File Format(*.tif;*.tiff)");
    EXPECT_EQ(entries[19].Patterns, (std::vector<std::string>{"*.tif", "*.tiff"}));
    EXPECT_EQ(entries[31].Patterns, std::vector<std::string>{"*.gif"});
}

}  // namespace
