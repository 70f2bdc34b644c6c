// How the painter composes frames: every animation of the pygif suite against its expected
// frames, and small animations for each disposal method, the clear on repeat, the canvas
// check and painting directly into a rectangle inside a larger canvas.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "painter_harness.h"

using namespace paintertest;

namespace {

using Pixels = std::vector<TColor>;

// Relative path, so the suite is found only when the tests run from the repository root, as the
// assertion in EveryCaseIsComparedOrLeftOutForItsReason reminds.
const char* const SuiteDir = "tests/data/gif/pygif-suite/";

// An unusual colour under the image, so that what shows through is told apart from black,
// white and the files' own colours.
constexpr TColor Under = RGBColor(1, 2, 3);

// Clears the option's bit with the mask from PaintOption; the cast is needed because the bitwise
// operation yields an integer, not the options type. With, below, sets the bit the same way.
constexpr TGIFPaintOptions Without(TGIFPaintOptions options, TGIFPaintOption option)
{
    return static_cast<TGIFPaintOptions>(options & ~PaintOption(option));
}
constexpr TGIFPaintOptions With(TGIFPaintOptions options, TGIFPaintOption option)
{
    return static_cast<TGIFPaintOptions>(options | PaintOption(option));
}

// Reads the whole file as raw bytes; a file that cannot be opened gives no bytes, which the later
// size checks then report.
Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Collects pixels row by row, top to bottom and left to right, with Right and Bottom exclusive.
// Pixel (x, y) therefore lands at index (y - Top) * width + (x - Left), the order Differences and
// Picture assume.
Pixels Region(const TBitmap& bitmap, const TRect& rect)
{
    Pixels pixels;
    for (int y = rect.Top; y < rect.Bottom; ++y)
        for (int x = rect.Left; x < rect.Right; ++x) pixels.push_back(bitmap.PixelColor(x, y));
    return pixels;
}

Pixels Whole(TBitmap& bitmap) { return Region(bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height())); }

// Paints the whole bitmap in one solid colour, for example Under before a suite frame is drawn.
void Fill(TBitmap& bitmap, TColor color)
{
    TCanvas& canvas = bitmap.Canvas();
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = color;
    canvas.FillRect(Rect(0, 0, bitmap.Width(), bitmap.Height()));
}

// The channels are widened to int so the stream prints numbers rather than characters; RGB 1, 2, 3
// becomes "(1,2,3)".
std::string RgbText(TColor color)
{
    std::ostringstream out;
    out << '(' << int{GetRValue(color)} << ',' << int{GetGValue(color)} << ',' << int{GetBValue(color)} << ')';
    return out.str();
}

// ---- The pygif suite ------------------------------------------------------------------------------

struct SuiteConf {
    // The GIF's file name, relative to SuiteDir.
    std::string Input;
    int Width = 0, Height = 0;
    // True only when the configuration says exactly "force-animation = yes"; it makes every image
    // a compared frame.
    bool ForceAnimation = false;
    std::vector<std::string> Pixels;  // the expected RGBA file of each frame, in order
};

// Strips spaces, tabs and the carriage returns left by CRLF line ends; a line of only these
// becomes empty.
std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Parses the INI-style configuration: "[name]" opens a section, "key = value" sets a key in it,
// and blank or '#' lines are skipped. Keys before any section go to the unnamed section, and a
// repeated key keeps its last value. A missing section or key reads as an empty string, so a
// missing width or height becomes 0 and a missing frame gives an empty pixels path.
SuiteConf ReadConf(const std::string& name)
{
    std::ifstream in(SuiteDir + name + ".conf");
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The line is already trimmed, so a bracketed header is recognised even with whitespace
        // around it; "[]" names the empty section.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        // Only the first '=' splits, so a value may itself contain '='; lines without any '=' are
        // ignored.
        if (eq != std::string::npos) sections[section][Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    SuiteConf conf;
    auto& config = sections["config"];
    conf.Input = config["input"];
    conf.Width = std::atoi(config["width"].c_str());
    conf.Height = std::atoi(config["height"].c_str());
    conf.ForceAnimation = config["force-animation"] == "yes";
    // "frames" is a comma-separated list of section names, each holding the "pixels" file of one
    // expected frame, in showing order.
    std::istringstream frames(config["frames"]);
    // Empty entries, such as after a trailing comma, add no frame.
    for (std::string frame; std::getline(frames, frame, ',');)
        if (!Trim(frame).empty()) conf.Pixels.push_back(sections[Trim(frame)]["pixels"]);
    return conf;
}

// One case name per non-blank line of the suite's TESTS file; a missing file gives an empty list.
std::vector<std::string> SuiteNames()
{
    std::ifstream in(std::string(SuiteDir) + "TESTS");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!Trim(line).empty()) names.push_back(Trim(line));
    return names;
}

// Where ours differs from the expected RGBA: a transparent pixel must show what lay under the
// image, any other its colour. Empty when all agree.
std::string Differences(const Pixels& ours, const Bytes& rgba, int width)
{
    // Each expected pixel takes four bytes (R, G, B, A), so a 4 x 4 frame needs 64 bytes; a size
    // mismatch is reported on its own without comparing any pixel.
    if (rgba.size() != ours.size() * 4)
        return "expected " + std::to_string(rgba.size() / 4) + " pixels, have " + std::to_string(ours.size());
    std::string out;
    int count = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        // Only an alpha of 0 counts as transparent; any other alpha, even a partial one, compares
        // the RGB channels alone.
        const TColor expected = p[3] == 0 ? Under : RGBColor(p[0], p[1], p[2]);
        if (ours[i] == expected) continue;
        // Every difference is counted, but only the first five are described, keeping the failure
        // message short.
        if (++count <= 5)
            out += " at (" + std::to_string(i % static_cast<std::size_t>(width)) + "," +
                   std::to_string(i / static_cast<std::size_t>(width)) + ") have " + RgbText(ours[i]) + " expected " +
                   RgbText(expected) + (p[3] == 0 ? " (transparent)" : "") + ";";
    }
    return count ? std::to_string(count) + " pixels differ:" + out : "";
}

// The frames after which the suite's expected frames are shown. The suite's renderer shows
// an image without a delay together with the images that follow it, up to one with a delay or
// the last, unless the file is marked to be played as an animation anyway; our painter shows
// every image as a frame of its own, so only the last of each such run is compared.
std::vector<int> ComparedFrames(TGIFImage& image, bool eachImage)
{
    // For example, frames with delays 0, 0, 10 and 0 give {2, 3}: frame 2 ends a run with its
    // delay and frame 3 is the last. A frame without a control extension counts as one without a
    // delay.
    std::vector<int> frames;
    const int count = image.Frames->Count();
    for (int i = 0; i < count; ++i) {
        const TGIFGraphicControlExtension* control = image.Frames->Frame(i)->ControlExtension;
        if (eachImage || i == count - 1 || (control && control->Delay() > 0)) frames.push_back(i);
    }
    return frames;
}

// Cases of the suite that are not compared, and why.
enum class LeftOut {
    NoFrames,     // the configuration lists no frames
    LoadError,    // our reader ends with an error
    ScreenGrown,  // a frame lies outside the logical screen, which our reader grows to hold it
    // A frame whose descriptor has a width or height of 0 takes the logical screen's size in
    // our reader and is drawn (the file has no pixels for it: colour index 0, black); the
    // suite expects nothing drawn.
    FrameTakesScreenSize,
    // An LZW minimum code size above 8 decodes with 8 in our reader, which turns the codes of
    // the suite's file into other pixels.
    CodeSizeAboveEight,
};

// Each entry's reason is checked in EveryCaseIsComparedOrLeftOutForItsReason, so an entry fails
// once the reader's behaviour changes and the case can be compared.
const std::map<std::string, LeftOut> LeftOutCases = {
    {"zero-width", LeftOut::NoFrames},
    {"zero-height", LeftOut::NoFrames},
    {"zero-size", LeftOut::NoFrames},
    {"max-size", LeftOut::NoFrames},
    {"invalid-code", LeftOut::NoFrames},
    {"invalid-colors", LeftOut::NoFrames},
    {"overflow-codes", LeftOut::NoFrames},
    {"overflow-codes-max", LeftOut::NoFrames},
    {"plain-text", LeftOut::NoFrames},
    {"image-zero-height", LeftOut::LoadError},
    {"image-zero-size", LeftOut::LoadError},
    {"unknown-extension", LeftOut::LoadError},
    {"image-overlap-bg", LeftOut::ScreenGrown},
    {"image-outside-bg", LeftOut::ScreenGrown},
    {"image-zero-width", LeftOut::FrameTakesScreenSize},
    {"max-codes", LeftOut::CodeSizeAboveEight},
};

// The LZW Minimum Code Size byte of a file's first image; -1 when the file ends before it.
int FirstCodeSize(const Bytes& gif)
{
    // A colour table is present when bit 7 of the packed field is set and holds 2^(n + 1) entries
    // of three bytes, where n is the low three bits; packed 0xF7 gives 3 << 8 = 768 bytes.
    auto tableBytes = [](std::uint8_t packed) { return packed & 0x80 ? 3u << ((packed & 7) + 1) : 0u; };
    // The GIF header is 6 signature bytes plus a 7-byte logical screen descriptor, whose packed
    // field is byte 10.
    std::size_t at = 13;
    if (gif.size() < at) return -1;
    at += tableBytes(gif[10]);
    while (at < gif.size()) {
        // 0x2C starts an image descriptor of 10 bytes with its packed field last; after the
        // descriptor and any local colour table comes the LZW minimum code size byte.
        if (gif[at] == 0x2C) {
            if (at + 10 > gif.size()) return -1;
            at += 10 + tableBytes(gif[at + 9]);
            return at < gif.size() ? gif[at] : -1;
        }
        // Anything other than an extension introducer (0x21) before the first image means the
        // stream cannot be followed.
        if (gif[at] != 0x21) return -1;
        // Skips the introducer and the label, then each data sub-block by its length byte, and
        // finally the zero terminator; running past the end exits the outer loop with -1.
        at += 2;
        while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
        ++at;
    }
    return -1;
}

// Every other case of the suite's TESTS list.
const char* const ComparedCases[] = {
    "depth1", "depth2", "depth3", "depth4", "depth5", "depth6", "depth7", "depth8", "four-colors",
    "local-color-table", "no-global-color-table", "no-data", "invalid-background", "all-reds", "all-greens",
    "all-blues", "interlace", "image-inside-bg", "images-combine", "images-overlap", "high-color", "missing-pixels",
    "extra-pixels", "extra-data", "no-clear", "no-eoi", "no-clear-and-eoi", "many-clears", "double-clears",
    "max-width", "max-height", "4095-codes-clear", "4095-codes", "255-codes", "large-codes", "transparent",
    "invalid-transparent", "disabled-transparent", "unset-transparent", "loop-infinite", "loop-once", "loop-max",
    "loop-buffer", "loop-buffer_max", "loop-animexts", "animation", "animation-speed", "animation-no-delays",
    "animation-zero-delays", "dispose-none", "dispose-keep", "dispose-restore-background",
    "dispose-restore-previous", "animation-multi-image", "animation-multi-image-explicit-zero-delay", "comment",
    "large-comment", "nul-comment", "invalid-ascii-comment", "invalid-utf8-comment", "xmp-data", "xmp-data-empty",
    "icc-color-profile", "icc-color-profile-empty", "unknown-application-extension", "nul-application-extension",
    "gif87a", "gif87a-animation",
};

// Keeps the two lists in step with the suite. Every name in TESTS must be either compared or left
// out, and each left-out reason is confirmed against what the reader actually does. A case that
// stops meeting its reason therefore fails here.
TEST(PygifSuite, EveryCaseIsComparedOrLeftOutForItsReason)
{
    const std::vector<std::string> names = SuiteNames();
    ASSERT_FALSE(names.empty()) << "run from the repository root";
    const std::set<std::string> compared(std::begin(ComparedCases), std::end(ComparedCases));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto left = LeftOutCases.find(name);
        if (left == LeftOutCases.end()) {
            EXPECT_TRUE(compared.count(name)) << "a case neither compared nor left out";
            continue;
        }
        EXPECT_FALSE(compared.count(name));
        const SuiteConf conf = ReadConf(name);
        // Each reason is checked with the weakest evidence that shows it: no frames in the
        // configuration, a load error, a screen of another size, a specific warning, or the code
        // size byte.
        if (left->second == LeftOut::NoFrames) {
            EXPECT_TRUE(conf.Pixels.empty());
            continue;
        }
        ASSERT_FALSE(conf.Pixels.empty());
        const Bytes gif = ReadFile(SuiteDir + conf.Input);
        giftest::Loaded loaded = giftest::Load(gif);
        if (left->second == LeftOut::LoadError) {
            EXPECT_NE(loaded.Error, "");
            continue;
        }
        EXPECT_EQ(loaded.Error, "");
        // The logical screen as our reader sizes it, compared with the suite's expected frame
        // size.
        const auto screen = std::make_pair(loaded.Image->Width(), loaded.Image->Height());
        if (left->second == LeftOut::ScreenGrown) {
            EXPECT_NE(screen, std::make_pair(conf.Width, conf.Height));
            continue;
        }
        EXPECT_EQ(screen, std::make_pair(conf.Width, conf.Height));
        if (left->second == LeftOut::FrameTakesScreenSize) {
            // A zero-width frame is recognised by the reader's warning about an image exceeding
            // the logical screen.
            const giftest::Warning widened{"TGIFSubImage", "Image exceeds Logical Screen size"};
            EXPECT_NE(std::find(loaded.Warnings.begin(), loaded.Warnings.end(), widened), loaded.Warnings.end());
        } else {
            // The remaining reason is CodeSizeAboveEight, shown straight from the file's bytes.
            EXPECT_GT(FirstCodeSize(gif), 8);
        }
    }
    // Together with the checks inside the loop, this count fails when TESTS lists a name twice or
    // ComparedCases names one the suite lacks.
    EXPECT_EQ(compared.size() + LeftOutCases.size(), names.size()) << "names listed twice or not in the suite";
}

class PygifComposition : public testing::TestWithParam<const char*> {};

// Plays a suite animation once and compares our screen bitmap, captured after selected frames,
// with the suite's expected RGBA frames.
TEST_P(PygifComposition, ShowsTheExpectedFrames)
{
    const SuiteConf conf = ReadConf(GetParam());
    ASSERT_FALSE(conf.Pixels.empty());
    Player player(ReadFile(SuiteDir + conf.Input));
    TGIFImage& image = player.Image();
    ASSERT_EQ(image.Width(), conf.Width);
    ASSERT_EQ(image.Height(), conf.Height);
    // Under must lie beneath the image, because Differences expects Under wherever a pixel is
    // transparent.
    Fill(player.Canvas, Under);

    // A single-image file is drawn once and checked directly, since no painter runs for it.
    if (image.Frames->Count() <= 1) {
        ASSERT_EQ(conf.Pixels.size(), 1u);
        player.Draw();
        EXPECT_TRUE(player.Idle()) << "a still image starts no painter";
        EXPECT_EQ(Differences(Whole(player.Canvas), ReadFile(SuiteDir + conf.Pixels[0]), conf.Width), "");
        return;
    }

    const std::vector<int> compared = ComparedFrames(image, conf.ForceAnimation);
    ASSERT_EQ(compared.size(), conf.Pixels.size());
    // As in PlayThroughScreen, the animation plays without pauses.
    image.SpeedPercent = -1;
    // Without repeat the painter ends after one pass, so RunToEnd can return.
    image.PaintOptions = Without(image.PaintOptions, gpRepeat);
    std::map<int, Pixels> shown;
    player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
        // The screen bitmap is copied after each painted frame, keyed by frame index, so the
        // frames chosen by ComparedFrames can be looked up afterwards.
        if (name == "after") shown[painter.FrameIndex] = Whole(*image.CurrentScreenBitmap());
    };
    player.Draw();
    ASSERT_TRUE(player.RunToEnd());
    ASSERT_TRUE(player.Ended());
    // Frame indices 0 to count - 1, the order that one full pass must paint.
    std::vector<int> all(static_cast<std::size_t>(image.Frames->Count()));
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    ASSERT_EQ(player.Frames("after"), all) << "one pass, every frame painted";
    for (std::size_t k = 0; k < compared.size(); ++k)
        EXPECT_EQ(Differences(shown[compared[k]], ReadFile(SuiteDir + conf.Pixels[k]), conf.Width), "")
            << "expected frame " << k << ", after our frame " << compared[k];
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_';
// "4095-codes-clear" becomes "4095_codes_clear".
INSTANTIATE_TEST_SUITE_P(Painter, PygifComposition, testing::ValuesIn(ComparedCases),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// ---- Small animations -------------------------------------------------------------------------------

// The colour of index i in the fixtures' colour tables.
TColor IndexColor(int i)
{
    // Index 2 gives RGB (2, 253, 6). The blue channel wraps above index 85, but the fixtures use
    // only indices 0 to 3.
    return RGBColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3));
}

// A different colour under every pixel of a rectangle, relative to its top-left corner.
TColor UnderAt(int x, int y)
{
    // The pixel at (1, 2) of the rectangle gets (41, 82, 120); for rectangles this small, none of
    // these colours equal an IndexColor.
    return RGBColor(static_cast<std::uint8_t>(40 + x), static_cast<std::uint8_t>(80 + y), 120);
}

// The pattern is relative to the rectangle's corner, so a rectangle anywhere on the bitmap shows
// the same UnderAt pixels that Picture produces with '.'.
void PaintUnder(TBitmap& bitmap, const TRect& rect)
{
    for (int y = rect.Top; y < rect.Bottom; ++y)
        for (int x = rect.Left; x < rect.Right; ++x)
            bitmap.Canvas().SetPixel(x, y, UnderAt(x - rect.Left, y - rect.Top));
}

// A picture as rows of characters: '0'..'3' the index colours, '.' what lay under the
// image (UnderAt), 'b' the backdrop colour given.
Pixels Picture(const std::vector<std::string>& rows, TColor backdrop = clNone)
{
    // Rows are read in the same order as Region reads pixels. Any character other than '.' and 'b'
    // is taken as a digit, giving IndexColor(c - '0').
    Pixels pixels;
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            const char c = rows[y][x];
            if (c == '.') pixels.push_back(UnderAt(static_cast<int>(x), static_cast<int>(y)));
            else if (c == 'b') pixels.push_back(backdrop);
            else pixels.push_back(IndexColor(c - '0'));
        }
    return pixels;
}

// Plays the player's image drawn onto its own bitmap (through the screen bitmap) with what
// lies under it painted by PaintUnder, on a thread without pauses; answers what the screen
// bitmap showed after each painted frame.
std::vector<Pixels> PlayThroughScreen(Player& player,
                                      const std::function<void(TGIFPainter&)>& afterFrame = nullptr)
{
    // The whole canvas gets the UnderAt pattern, so a '.' in a Picture matches what lay under the
    // image.
    PaintUnder(player.Canvas, Rect(0, 0, player.Canvas.Width(), player.Canvas.Height()));
    TGIFImage& image = player.Image();
    image.SpeedPercent = -1;
    std::vector<Pixels> shown;
    // The handler is set before Draw so the first frame's "after" event is caught too.
    player.OnEvent = [&](const std::string& name, TGIFPainter& painter) {
        if (name != "after") return;
        shown.push_back(Whole(*image.CurrentScreenBitmap()));
        if (afterFrame) afterFrame(painter);
    };
    player.Draw();
    // EXPECT rather than ASSERT, because the helper must still return the frames it collected.
    EXPECT_TRUE(player.RunToEnd());
    EXPECT_TRUE(player.Ended());
    return shown;
}

// Frame 0 fills the screen with 1 and is kept; frame 1 puts 2s at (1, 1) and is restored to
// previous; frame 2 draws a 3 at the corner. The backup taken before frame 1 holds all 1s, and
// restoring it removes the 2s before frame 2 is drawn.
TEST(Composition, RestoreToPreviousAfterKeepDrawsOntoTheTargetOnlyAndTheNextFrameRemovesIt)
{
    Player player(Animation({{.Delay = 5, .Disposal = 1, .Fill = 1},
                             {.Delay = 5, .Disposal = 3, .Left = 1, .Top = 1, .Width = 2, .Height = 2, .Fill = 2},
                             {.Delay = 5, .Disposal = 1, .Width = 1, .Height = 1, .Fill = 3}}));
    TGIFImage& image = player.Image();
    // Clear on repeat is also turned off here.
    image.PaintOptions = Without(Without(image.PaintOptions, gpRepeat), gpClearOnRepeat);
    Pixels backupAfterFrame1;
    const std::vector<Pixels> shown = PlayThroughScreen(player, [&](TGIFPainter& painter) {
        // The backup bitmap may be absent, so it is read only when present; an absent backup
        // leaves the captured pixels empty and fails the check below.
        if (painter.FrameIndex == 1 && painter.BackupBitmap()) backupAfterFrame1 = Whole(*painter.BackupBitmap());
    });
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], Picture({"1111", "1221", "1221", "1111"}));
    EXPECT_EQ(backupAfterFrame1, Picture({"1111", "1111", "1111", "1111"})) << "the state before the frame is kept";
    EXPECT_EQ(shown[2], Picture({"3111", "1111", "1111", "1111"}));
}

// Frame 0 is restored to the background, which shows what lay under the image since transparency
// stays on. Frame 1 is drawn over that restored state and then restored to it again, so frame 2
// shows only its 3 on the under pattern.
TEST(Composition, RestoreToPreviousAfterRestoreToBackgroundShowsTheFrameOverTheRestoredState)
{
    Player player(Animation({{.Delay = 5, .Disposal = 2, .Fill = 1},
                             {.Delay = 5, .Disposal = 3, .Left = 1, .Top = 1, .Width = 2, .Height = 2, .Fill = 2},
                             {.Delay = 5, .Disposal = 1, .Width = 1, .Height = 1, .Fill = 3}}));
    player.Image().PaintOptions = Without(player.Image().PaintOptions, gpRepeat);
    const std::vector<Pixels> shown = PlayThroughScreen(player);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], Picture({"1111", "1111", "1111", "1111"}));
    EXPECT_EQ(shown[1], Picture({"....", ".22.", ".22.", "...."}));
    EXPECT_EQ(shown[2], Picture({"3...", "....", "....", "...."}));
}

// Frames of a 4 x 4 screen without a global colour table: a frame restored to the background
// at (1, 1), then a kept one at (0, 0).
Bytes RestoreToBackgroundWithLocalColors()
{
    giffix::GifBuilder gif;
    gif.Header().Screen(4, 4, 0);
    gif.Gce(2, false, 0, 5).Frame(1, 1, 2, 2, Bytes(4, 1), 2, false, 4);
    gif.Gce(1, false, 0, 5).Frame(0, 0, 1, 1, Bytes(1, 3), 2, false, 4);
    return gif.Trailer().Data();
}

// One variant of restoring to the background, played with BackgroundFrames or a file without
// colour tables. AfterSecond is the picture after the second frame, in which 'b' stands for Fill.
struct BackgroundCase {
    const char* Name;
    Bytes Gif;
    bool Transparency;
    bool Tiled;
    TColor Backdrop;            // the image's BackdropColor
    TColor Fill;                // 'b' in the picture
    std::vector<std::string> AfterSecond;
};

class RestoreToBackground : public testing::TestWithParam<BackgroundCase> {};

TEST_P(RestoreToBackground, RestoresWhatLayUnderOrFillsWithTheBackdropColour)
{
    const BackgroundCase& c = GetParam();
    Player player(c.Gif);
    TGIFImage& image = player.Image();
    image.PaintOptions = Without(image.PaintOptions, gpRepeat);
    // Transparency and tiling are each changed only when the case asks, leaving the image's other
    // options as they are.
    if (!c.Transparency) image.PaintOptions = Without(image.PaintOptions, gpTransparency);
    if (c.Tiled) image.PaintOptions = With(image.PaintOptions, gpTiled);
    image.BackdropColor = c.Backdrop;
    const std::vector<Pixels> shown = PlayThroughScreen(player);
    ASSERT_EQ(shown.size(), 2u);
    // The first frame is the same in every case: 1s in the 2 x 2 square at (1, 1) over the under
    // pattern.
    EXPECT_EQ(shown[0], Picture({"....", ".11.", ".11.", "...."}));
    EXPECT_EQ(shown[1], Picture(c.AfterSecond, c.Fill));
}

// A 2 x 2 frame at (1, 1), restored to the background, followed by a kept 1 x 1 frame of index 3
// at the origin.
const Bytes BackgroundFrames =
    Animation({{.Delay = 5, .Disposal = 2, .Left = 1, .Top = 1, .Width = 2, .Height = 2, .Fill = 1},
               {.Delay = 5, .Disposal = 1, .Width = 1, .Height = 1, .Fill = 3}});

// The cases trace which colour fills the restored square. With transparency it shows what lay
// under the image. Without transparency it shows the image's BackdropColor when one is set,
// otherwise the colour of the file's background index 0. With no colour tables at all it falls
// back to the window colour, which tiled painting replaces with index 0 instead of leaving clNone.
INSTANTIATE_TEST_SUITE_P(
    Composition, RestoreToBackground,
    testing::Values(
        BackgroundCase{"WithTransparencyWhatLayUnder", BackgroundFrames, true, false, clRed, clNone,
                       {"3...", "....", "....", "...."}},
        BackgroundCase{"TiledWithTransparencyWhatLayUnder", BackgroundFrames, true, true, clRed, clNone,
                       {"3...", "....", "....", "...."}},
        BackgroundCase{"WithoutTransparencyTheBackdropColor", BackgroundFrames, false, false, clRed, clRed,
                       {"3...", ".bb.", ".bb.", "...."}},
        BackgroundCase{"WithoutTransparencyTheFilesBackgroundColour", BackgroundFrames, false, false, clNone,
                       IndexColor(0), {"3...", ".bb.", ".bb.", "...."}},
        BackgroundCase{"WithoutTransparencyNorColourTablesTheWindowColour", RestoreToBackgroundWithLocalColors(),
                       false, false, clNone, ColorToRGB(clWindow), {"3...", ".bb.", ".bb.", "...."}},
        BackgroundCase{"TiledWithoutTransparencyTheBackdropColor", BackgroundFrames, false, true, clRed, clRed,
                       {"3...", ".bb.", ".bb.", "...."}},
        BackgroundCase{"TiledWithoutTransparencyNeverNone", BackgroundFrames, false, true, clNone, IndexColor(0),
                       {"3...", ".bb.", ".bb.", "...."}}),
    [](const testing::TestParamInfo<BackgroundCase>& info) { return std::string(info.param.Name); });

// Frame 0 is a wholly transparent 2 x 2 square, and Loop = 2 plays the three frames twice. With
// clear on repeat, the second pass starts by restoring frame 0's area to what lay under the image.
// Without it, the 2s left by the first pass stay. In both cases frame 2's 3 has already been
// removed by its restore to previous.
TEST(Composition, ClearOnRepeatRestoresTheFirstFramesAreaAtTheStartOfEachPass)
{
    struct Case {
        bool Clear;
        std::vector<std::string> SecondPassFirstFrame;
    };
    const Case cases[] = {{true, {"..22", "..22", "2222", "2222"}}, {false, {"2222", "2222", "2222", "2222"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Clear);
        // Frame 0 is wholly transparent: what shows of its area is what was there before it.
        Player player(
            Animation({{.Delay = 5, .Disposal = 1, .Loop = 2, .Transparent = 0, .Width = 2, .Height = 2, .Fill = 0},
                       {.Delay = 5, .Disposal = 1, .Fill = 2},
                       {.Delay = 5, .Disposal = 3, .Left = 3, .Top = 3, .Width = 1, .Height = 1, .Fill = 3}}));
        TGIFImage& image = player.Image();
        if (!c.Clear) image.PaintOptions = Without(image.PaintOptions, gpClearOnRepeat);
        const std::vector<Pixels> shown = PlayThroughScreen(player);
        EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1, 2, 0, 1, 2}));
        ASSERT_EQ(shown.size(), 6u);
        EXPECT_EQ(shown[0], Picture({"....", "....", "....", "...."}));
        // After frame 2 the corner pixel shows its 3 over the 2s of frame 1.
        EXPECT_EQ(shown[2], Picture({"2222", "2222", "2222", "2223"}));
        EXPECT_EQ(shown[3], Picture(c.SecondPassFirstFrame));
    }
}

// Disposal methods 4 to 7 are undefined in GIF; the expected pictures show such a frame painting
// nothing while later frames still paint.
struct UndefinedCase {
    int Disposal;      // of frame 1
    int NextDisposal;  // of frame 2
    std::vector<std::string> AfterLast;
};

class UndefinedDisposal : public testing::TestWithParam<UndefinedCase> {};

TEST_P(UndefinedDisposal, LeavesTheFrameUnpaintedAndTheRunGoesOn)
{
    const UndefinedCase& c = GetParam();
    Player player(Animation({{.Delay = 5, .Disposal = 1, .Fill = 1},
                             {.Delay = 5, .Disposal = c.Disposal, .Left = 1, .Top = 1, .Width = 2, .Height = 2,
                              .Fill = 2},
                             {.Delay = 5, .Disposal = c.NextDisposal, .Left = 3, .Top = 3, .Width = 1, .Height = 1,
                              .Fill = 3}}));
    player.Image().PaintOptions = Without(player.Image().PaintOptions, gpRepeat);
    const std::vector<Pixels> shown = PlayThroughScreen(player);
    EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(shown.size(), 3u);
    // Frame 1, with an undefined method, leaves the screen as frame 0 painted it.
    EXPECT_EQ(shown[1], Picture({"1111", "1111", "1111", "1111"}));
    EXPECT_EQ(shown[2], Picture(c.AfterLast));
}

INSTANTIATE_TEST_SUITE_P(
    Composition, UndefinedDisposal,
    testing::Values(UndefinedCase{4, 1, {"1111", "1111", "1111", "1113"}},
                    UndefinedCase{5, 1, {"1111", "1111", "1111", "1113"}},
                    UndefinedCase{6, 1, {"1111", "1111", "1111", "1113"}},
                    UndefinedCase{7, 1, {"1111", "1111", "1111", "1113"}},
                    // Restore to previous has no drawing target after an undefined method.
                    UndefinedCase{7, 3, {"1111", "1111", "1111", "1111"}}),
    [](const testing::TestParamInfo<UndefinedCase>& info) {
        // For example, "Disposal4ThenDisposal1".
        return "Disposal" + std::to_string(info.param.Disposal) + "ThenDisposal" +
               std::to_string(info.param.NextDisposal);
    });

// ---- The canvas check -----------------------------------------------------------------------------

enum class CheckTarget { ScreenBitmap, BitmapDirect, DisplayDirect };

// Plays tells whether both frames are expected to be painted; otherwise the painter must stop
// before painting frame 0.
struct CheckCase {
    const char* Name;
    CheckTarget Target;
    bool Composed;  // the animation is composed in a backup (restore to background in use)
    bool Plays;
};

class CanvasCheck : public testing::TestWithParam<CheckCase> {};

// Painting with gpCheckCanvas, into the screen bitmap or directly onto a plain bitmap's canvas,
// stops at the first composed paint. Only the display canvas keeps a composed animation running,
// and frames drawn straight onto a target without a backup are not checked.
TEST_P(CanvasCheck, OnlyADisplayCanvasKeepsAComposedAnimationPlaying)
{
    const CheckCase& c = GetParam();
    TBitmap backBuffer;
    backBuffer.SetSize(4, 4);
    Fill(backBuffer, Under);
    TDisplayCanvas display(backBuffer);
    // Restoring to the background makes the animation composed in a backup; a kept frame draws
    // straight onto the target.
    const int disposal = c.Composed ? 2 : 1;
    Player player(Animation({{.Delay = 5, .Disposal = disposal, .Fill = 1},
                             {.Delay = 5, .Disposal = disposal, .Left = 1, .Top = 1, .Width = 2, .Height = 2,
                              .Fill = 2}}));
    TGIFImage& image = player.Image();
    Fill(player.Canvas, Under);
    image.SpeedPercent = -1;
    image.PaintOptions = With(Without(Without(image.PaintOptions, gpRepeat), gpClearOnRepeat), gpCheckCanvas);
    if (c.Target != CheckTarget::ScreenBitmap) image.PaintOptions = With(image.PaintOptions, gpPaintDirect);

    // The bitmap to inspect afterwards: the display canvas's back buffer, or the player's own
    // bitmap in the other two cases.
    TBitmap& target = c.Target == CheckTarget::DisplayDirect ? backBuffer : player.Canvas;
    TCanvas& canvas = c.Target == CheckTarget::DisplayDirect ? static_cast<TCanvas&>(display) : player.Canvas.Canvas();
    image.Draw(canvas, Rect(0, 0, 4, 4));  // returns, also when the painter ends at once
    ASSERT_TRUE(player.RunToEnd());
    // Whether the painter plays or stops, it ends idle and the image no longer holds it as its
    // canvas painter.
    EXPECT_TRUE(player.Idle());
    EXPECT_EQ(image.CanvasPainter, nullptr);
    if (c.Plays) {
        EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1}));
        EXPECT_TRUE(player.Ended());
        if (c.Target != CheckTarget::ScreenBitmap) {
            // A direct target must show the frames; with the screen bitmap, only the frame events
            // are checked.
            EXPECT_NE(Whole(target), Pixels(16, Under));
        }
    } else {
        // Frame 0 is begun but never painted, and neither the target nor any screen bitmap has
        // changed from Under.
        EXPECT_EQ(player.Frames("before"), std::vector<int>{0});
        EXPECT_EQ(player.Frames("after"), std::vector<int>{}) << "no frame painted";
        EXPECT_FALSE(player.Ended());
        EXPECT_EQ(Whole(target), Pixels(16, Under));
        if (TBitmap* screen = image.CurrentScreenBitmap()) {
            EXPECT_EQ(Whole(*screen), Pixels(16, Under));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Composition, CanvasCheck,
    testing::Values(CheckCase{"ScreenBitmapEndsAtTheFirstComposedPaint", CheckTarget::ScreenBitmap, true, false},
                    CheckCase{"BitmapDirectEndsAtTheFirstComposedPaint", CheckTarget::BitmapDirect, true, false},
                    CheckCase{"DisplayDirectPlays", CheckTarget::DisplayDirect, true, true},
                    // Frames drawn straight onto the target are not checked.
                    CheckCase{"BitmapDirectWithoutBackupPlays", CheckTarget::BitmapDirect, false, true}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.Name); });

// ---- Painting directly into a rectangle inside a larger canvas -------------------------------------------

using Sequence = std::vector<std::vector<std::string>>;

// What the frames of PlayDirect compose to after each frame, as pictures in which 'b' marks the
// restored area: what lay under the image with transparency, the file's background colour
// (index 0) without it.
const Sequence AtScreenSize = {
    {"....", ".11.", ".11.", "...."},
    {"2...", ".bb.", ".bb.", "...."},
    {"2...", ".bb.", ".b33", "..33"},
    {"2..1", ".bb.", ".bb.", "...."},
};
// The 4 x 4 screen drawn into an 8 x 8 rectangle: each screen pixel covers 2 x 2 pixels.
const Sequence StretchedTwice = {
    {"........", "........", "..1111..", "..1111..", "..1111..", "..1111..", "........", "........"},
    {"22......", "22......", "..bbbb..", "..bbbb..", "..bbbb..", "..bbbb..", "........", "........"},
    {"22......", "22......", "..bbbb..", "..bbbb..", "..bb3333", "..bb3333", "....3333", "....3333"},
    {"22....11", "22....11", "..bbbb..", "..bbbb..", "..bbbb..", "..bbbb..", "........", "........"},
};
// Tiles of the screen's size, frames not stretched.
const Sequence TiledTwice = {
    {"........", ".11..11.", ".11..11.", "........", "........", ".11..11.", ".11..11.", "........"},
    {"2...2...", ".bb..bb.", ".bb..bb.", "........", "2...2...", ".bb..bb.", ".bb..bb.", "........"},
    {"2...2...", ".bb..bb.", ".b33.b33", "..33..33", "2...2...", ".bb..bb.", ".b33.b33", "..33..33"},
    {"2..12..1", ".bb..bb.", ".bb..bb.", "........", "2..12..1", ".bb..bb.", ".bb..bb.", "........"},
};

// Composed points to the expected sequence; its 'b' is replaced by '.' or '0' according to
// Transparency before comparing.
struct OffsetCase {
    const char* Name;
    bool Transparency;
    bool Tiled;
    int Size;  // of the target rectangle; the screen is 4 x 4
    const Sequence* Composed;
};

class DirectOffset : public testing::TestWithParam<OffsetCase> {};

// Plays onto a display canvas of canvasSize with the image in rect; answers what the rectangle
// showed after each frame, and checks after each that nothing outside it was touched.
std::vector<Pixels> PlayDirect(const OffsetCase& c, int canvasWidth, int canvasHeight, const TRect& rect)
{
    // A colour unlike UnderAt and IndexColor, so any pixel painted outside the rectangle is
    // noticed.
    constexpr TColor Outside = RGBColor(200, 100, 50);
    TBitmap backBuffer;
    backBuffer.SetSize(canvasWidth, canvasHeight);
    Fill(backBuffer, Outside);
    // Only the rectangle gets the under pattern, relative to its own corner, so runs at different
    // offsets expect the same pixels.
    PaintUnder(backBuffer, rect);
    TDisplayCanvas display(backBuffer);
    // Frame 0 is restored to the background, frame 1 is kept, frame 2 is restored to previous and
    // frame 3 is kept. This exercises all three disposal methods when painting directly.
    Player player(Animation({{.Delay = 5, .Disposal = 2, .Left = 1, .Top = 1, .Width = 2, .Height = 2, .Fill = 1},
                             {.Delay = 5, .Disposal = 1, .Width = 1, .Height = 1, .Fill = 2},
                             {.Delay = 5, .Disposal = 3, .Left = 2, .Top = 2, .Width = 2, .Height = 2, .Fill = 3},
                             {.Delay = 5, .Disposal = 1, .Left = 3, .Width = 1, .Height = 1, .Fill = 1}}));
    TGIFImage& image = player.Image();
    image.SpeedPercent = -1;
    image.PaintOptions = With(Without(image.PaintOptions, gpRepeat), gpPaintDirect);
    if (!c.Transparency) image.PaintOptions = Without(image.PaintOptions, gpTransparency);
    if (c.Tiled) image.PaintOptions = With(image.PaintOptions, gpTiled);
    std::vector<Pixels> shown;
    player.OnEvent = [&](const std::string& name, TGIFPainter&) {
        if (name != "after") return;
        shown.push_back(Region(backBuffer, rect));
        // Counts pixels outside the rectangle that no longer have the Outside colour.
        int touched = 0;
        for (int y = 0; y < canvasHeight; ++y)
            for (int x = 0; x < canvasWidth; ++x)
                if (!(x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom) &&
                    backBuffer.PixelColor(x, y) != Outside)
                    ++touched;
        // shown.size() - 1 is the index of the frame just captured.
        EXPECT_EQ(touched, 0) << "pixels outside the rectangle changed after frame " << shown.size() - 1;
    };
    // Draws onto the display canvas, whose back buffer is what the handler reads.
    image.Draw(display, rect);
    EXPECT_TRUE(player.RunToEnd());
    EXPECT_EQ(player.Frames("after"), (std::vector<int>{0, 1, 2, 3}));
    return shown;
}

// Plays twice: once with the rectangle filling the canvas at the origin, and once with a rectangle
// of the same size placed at (5, 3), which leaves four columns to its right and three rows below
// it. Both runs must match the expected pictures and each other.
TEST_P(DirectOffset, ComposesAsAtTheOrigin)
{
    const OffsetCase& c = GetParam();
    const std::vector<Pixels> atOrigin = PlayDirect(c, c.Size, c.Size, Rect(0, 0, c.Size, c.Size));
    const std::vector<Pixels> offset = PlayDirect(c, c.Size + 9, c.Size + 6, Bounds(5, 3, c.Size, c.Size));
    ASSERT_EQ(atOrigin.size(), c.Composed->size());
    ASSERT_EQ(offset.size(), c.Composed->size());
    for (std::size_t i = 0; i < atOrigin.size(); ++i) {
        std::vector<std::string> rows = (*c.Composed)[i];
        // Without transparency the restored area takes the file's background, index 0.
        for (std::string& row : rows) std::replace(row.begin(), row.end(), 'b', c.Transparency ? '.' : '0');
        EXPECT_EQ(atOrigin[i], Picture(rows)) << "after frame " << i;
        EXPECT_EQ(offset[i], atOrigin[i]) << "after frame " << i;
    }
}

// Size 4 equals the screen. Size 8 stretches each frame twice, or with tiling repeats the screen
// two by two.
INSTANTIATE_TEST_SUITE_P(
    Composition, DirectOffset,
    testing::Values(OffsetCase{"WithTransparency", true, false, 4, &AtScreenSize},
                    OffsetCase{"WithoutTransparency", false, false, 4, &AtScreenSize},
                    OffsetCase{"TiledWithTransparency", true, true, 4, &AtScreenSize},
                    OffsetCase{"TiledWithoutTransparency", false, true, 4, &AtScreenSize},
                    OffsetCase{"StretchedWithTransparency", true, false, 8, &StretchedTwice},
                    OffsetCase{"StretchedWithoutTransparency", false, false, 8, &StretchedTwice},
                    OffsetCase{"TiledLargerWithTransparency", true, true, 8, &TiledTwice},
                    OffsetCase{"TiledLargerWithoutTransparency", false, true, 8, &TiledTwice}),
    [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.Name); });

}  // namespace
