// pagolin-info --gif: the GIF document as our reader reads it, with its warnings and the error
// that ended the reading. What was read before an error is reported too. With --render the
// frames' bitmaps and masks are written out as Netpbm files; with --play the animation runs
// on its painter thread and every painted frame is written out.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "gif/graphic/gif_image.h"
#include "gif/graphic/gif_painter.h"
#include "json.h"
#include "report.h"

namespace {

// What loading left besides the document: warnings (sender class, message) and the error that
// ended the reading, if any.
struct LoadNotes {
    // One entry per warning in the order the image raised them; the first element is the sender's
    // class name, or empty when the warning came with no sender.
    std::vector<std::pair<std::string, std::string>> warnings;
    // The what() text of the exception that ended loading; empty optional when LoadFromStream
    // returned normally.
    std::optional<std::string> error;
};

// Collects warnings through OnGIFWarning while the stream loads, and turns any exception into
// notes.error instead of letting it escape. Opening the file is inside the try, so a file that
// cannot be opened becomes an error note too. Whatever the image had read before the throw stays
// in image for the caller to report.
LoadNotes Load(TGIFImage& image, const std::string& file)
{
    LoadNotes notes;
    // The handler holds notes by reference, so it has to be removed before notes goes out of scope
    // at the return below.
    image.OnGIFWarning = [&notes](TObject* sender, WarningSeverity, const std::string& message) {
        notes.warnings.emplace_back(sender ? sender->ClassName() : "", message);
    };
    try {
        TFileStream stream(file, fmOpenRead | fmShareDenyWrite);
        image.LoadFromStream(stream);
    } catch (const std::exception& e) {
        notes.error = e.what();
    }
    // Cleared on both paths: a later warning would otherwise write through a dangling reference to
    // this function's local notes.
    image.OnGIFWarning = nullptr;
    return notes;
}

// One frame's line of the report. transparentIndex is filled whenever the frame has a control
// extension, even when the frame is not transparent; crc stays empty when the frame has no pixel
// bytes.
struct FrameInfo {
    int left, top, width, height;
    bool interlaced;
    int localColors;
    bool transparent;
    std::optional<int> transparentIndex;
    int disposal, delay;
    std::optional<std::string> crc;
};

// The whole report for one file; the sizes and lists stay at zero or empty when nothing was read.
struct GifInfo {
    int width = 0, height = 0, globalColors = 0;
    std::vector<FrameInfo> frames;
    std::optional<int> loopCount;
    std::vector<std::string> comments;
    std::vector<std::pair<std::string, std::string>> warnings;
    std::optional<std::string> error;
};

// Loads the file, then reads sizes, frames, loop count and comments from whatever the image holds,
// so a file that ended in an error still reports the frames read before it.
GifInfo Examine(const std::string& file)
{
    GifInfo info;
    TGIFImage image;
    LoadNotes notes = Load(image, file);
    info.warnings = std::move(notes.warnings);
    info.error = std::move(notes.error);

    // Read even after a load error, so these describe the partly loaded document.
    info.width = image.Width();
    info.height = image.Height();
    info.globalColors = image.GlobalColorMap().EntryCount;
    for (int i = 0; i < image.Frames->Count(); ++i) {
        TGIFSubImage& frame = *image.Frames->Frame(i);
        // May be null; the frame then reports no transparent index, DisposeUnspecified and a delay
        // of 0.
        const TGIFGraphicControlExtension* control = frame.ControlExtension;
        FrameInfo f{frame.Left(),
                    frame.Top(),
                    frame.Width(),
                    frame.Height(),
                    frame.IsInterlaced(),
                    frame.LocalColorMap->EntryCount,
                    frame.HasTransparency,
                    control ? std::optional<int>(control->TransparentIndex()) : std::nullopt,
                    control ? control->Disposal() : DisposeUnspecified,
                    control ? control->Delay() : 0,
                    std::nullopt};
        // The CRC is only taken when there is a pixel buffer with a positive size; otherwise the
        // frame shows none or null.
        if (frame.Pixels() && frame.PixelBytes() > 0)
            f.crc = Crc32Hex(frame.Pixels(), static_cast<std::size_t>(frame.PixelBytes()));
        info.frames.push_back(f);
        // The first frame that yields a loop count sets it; later frames never replace it.
        if (!info.loopCount) info.loopCount = FrameLoopCount(frame);
        // Only comment extensions are collected; the dynamic_cast skips every other extension
        // type, and their lines are kept in frame order.
        TGIFExtensionList& extensions = *frame.FrameExtensions;
        for (int k = 0; k < extensions.Count(); ++k)
            if (auto* comment = dynamic_cast<TGIFCommentExtension*>(extensions.Extension(k)))
                for (const auto& line : comment->CommentLines.Items()) info.comments.push_back(line);
    }
    return info;
}

// Gives the JSON literal null for an empty optional, else the rendered value; for example
// transparentIndex 3 becomes 3 and an error message becomes a JsonString-quoted string.
template <class T>
std::string OrNull(const std::optional<T>& value, std::string (*render)(const T&))
{
    return value ? render(*value) : "null";
}

// Plain functions rather than lambdas, so they match OrNull's function-pointer parameter.
std::string IntText(const int& v) { return std::to_string(v); }
std::string StringText(const std::string& v) { return JsonString(v); }

// Writes the whole report as one JSON object on one line; frames, comments and warnings are built
// as separate array texts and inserted raw.
void WriteJson(const std::string& file, const GifInfo& info, std::ostream& out)
{
    JsonArray frames;
    for (const FrameInfo& f : info.frames) {
        frames.Add(JsonObject()
                       .Int("left", f.left)
                       .Int("top", f.top)
                       .Int("width", f.width)
                       .Int("height", f.height)
                       .Bool("interlaced", f.interlaced)
                       .Int("local_colors", f.localColors)
                       .Bool("transparent", f.transparent)
                       .Raw("transparent_index", OrNull(f.transparentIndex, IntText))
                       .Int("disposal", f.disposal)
                       .Int("delay", f.delay)
                       .Raw("pixels_crc32", OrNull(f.crc, StringText))
                       .Text());
    }
    JsonArray comments;
    for (const auto& c : info.comments) comments.Add(JsonString(c));
    JsonArray warnings;
    for (const auto& [sender, message] : info.warnings)
        warnings.Add(JsonObject().Str("sender", sender).Str("message", message).Text());
    // Optional fields (loop_count, error and each frame's transparent_index and pixels_crc32) come
    // out as null, not omitted, so every key is present for every file.
    out << JsonObject()
               .Str("file", file)
               .Raw("screen", JsonObject().Int("width", info.width).Int("height", info.height).Text())
               .Int("global_colors", info.globalColors)
               .Raw("frames", frames.Text())
               .Raw("loop_count", OrNull(info.loopCount, IntText))
               .Raw("comments", comments.Text())
               .Raw("warnings", warnings.Text())
               .Raw("error", OrNull(info.error, StringText))
               .Text()
        << "\n";
}

// The human-readable form of the same report: a header line, one indented line per frame, then
// loop count, comments, warnings and error.
void WriteText(const std::string& file, const GifInfo& info, std::ostream& out)
{
    out << file << ": GIF, logical screen " << info.width << " x " << info.height << ", global colour table "
        << info.globalColors << " entries, " << info.frames.size() << " frame(s)\n";
    for (std::size_t i = 0; i < info.frames.size(); ++i) {
        const FrameInfo& f = info.frames[i];
        out << "  frame " << i << ": " << f.width << " x " << f.height << " at (" << f.left << ", " << f.top << ")"
            << (f.interlaced ? ", interlaced" : "") << ", local colour table " << f.localColors << " entries";
        if (f.transparent) out << ", transparent index " << *f.transparentIndex;
        // A frame without pixel bytes shows none here where the JSON shows null.
        out << ", disposal " << f.disposal << ", delay " << f.delay << ", pixels crc32 " << f.crc.value_or("none") << "\n";
    }
    out << "  loop count: " << (info.loopCount ? std::to_string(*info.loopCount) : "none") << "\n";
    // Comments are printed through JsonString, as in the JSON report.
    for (const auto& c : info.comments) out << "  comment: " << JsonString(c) << "\n";
    for (const auto& [sender, message] : info.warnings) out << "  warning (" << sender << "): " << message << "\n";
    if (info.error) out << "  error: " << *info.error << "\n";
}

}  // namespace

// Examine catches load errors itself; the catch here covers exceptions thrown while reading the
// loaded document, and then every field except error keeps its default (zero sizes, no frames).
// The returned failure is empty exactly when no error was recorded.
ReadFailure ReportGif(const std::string& file, bool json, std::ostream& out)
{
    GifInfo info;
    try {
        info = Examine(file);
    } catch (const std::exception& e) {
        info.error = e.what();
    }
    if (json) WriteJson(file, info, out);
    else WriteText(file, info, out);
    return info.error;
}

// ---- Netpbm files ---------------------------------------------------------------------------------

namespace {

// A directory or file that could not be written: it ends the run, unlike anything wrong with
// the GIF.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stream failure does not have to set errno, so a zero errno gets a generic reason rather than
// an empty strerror text.
std::string SystemReason()
{
    return errno != 0 ? std::strerror(errno) : "input/output error";
}

// Creates the directory and any missing parents; one that already exists is accepted.
void PrepareDirectory(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw OutputError("cannot create the directory " + dir.string() + ": " + ec.message());
    // Catches a path that exists as something other than a directory when create_directories
    // reported no error.
    if (!std::filesystem::is_directory(dir, ec)) throw OutputError(dir.string() + " is not a directory");
}

// Writes header, then height rows of rowBytes each as fill(y, row) makes them.
template <class RowFill>
void WriteNetpbm(const std::filesystem::path& path, const std::string& header, int height, std::size_t rowBytes,
                 RowFill fill)
{
    // Cleared so SystemReason reflects only a failure from this open or the writes below, not an
    // errno left by earlier calls.
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw OutputError("cannot write " + path.string() + ": " + SystemReason());
    file << header;
    std::vector<std::uint8_t> row(rowBytes);
    // Stops filling rows after the first failed write; the failure is then reported after close.
    for (int y = 0; y < height && file; ++y) {
        fill(y, row.data());
        file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    // Closing flushes the buffered rows, so a write error that only shows at the flush is caught
    // by the check below.
    file.close();
    if (!file) throw OutputError("cannot write " + path.string() + ": " + SystemReason());
}

// For example magic P6 with 4 x 3 gives P6, newline, 4 3, newline; the PPM maxval line is appended
// by the caller.
std::string SizeHeader(const char* magic, int width, int height)
{
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

// The colours the bitmap shows, whatever its pixel format: binary PPM, top row first.
void WritePpm(const std::filesystem::path& path, TBitmap& bitmap)
{
    // Each row is width * 3 bytes in R, G, B order from PixelColor, so a width of 4 gives 12 bytes
    // per row.
    const int width = bitmap.Width();
    WriteNetpbm(path, SizeHeader("P6", width, bitmap.Height()) + "255\n", bitmap.Height(),
                static_cast<std::size_t>(width) * 3, [&bitmap, width](int y, std::uint8_t* row) {
                    for (int x = 0; x < width; ++x, row += 3) {
                        const TColor color = bitmap.PixelColor(x, y);
                        row[0] = GetRValue(color);
                        row[1] = GetGValue(color);
                        row[2] = GetBValue(color);
                    }
                });
}

// A transparency mask (1 bit per pixel, 1 where transparent) as binary PBM, where 1 is black.
void WritePbm(const std::filesystem::path& path, TBitmap& mask)
{
    // Throws GIFException rather than OutputError, so a bad mask counts as a drawing error of the
    // frame and does not end the run.
    if (mask.PixelFormat() != pf1bit || mask.Empty())
        throw GIFException("The frame mask is empty or not 1 bit per pixel");
    const int width = mask.Width();
    // Eight pixels per byte, rounded up: a width of 10 gives 2 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // A mask keeping only the used top bits of the last byte: width 10 leaves 2 bits, 0xFF00 >> 2
    // is 0x3FC0, and the cast keeps 0xC0; a width of 16 shifts by 8 and keeps 0xFF, all bits.
    const auto lastByteBits = static_cast<std::uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
    const TBitmap& bits = mask;
    WriteNetpbm(path, SizeHeader("P4", width, mask.Height()), mask.Height(), rowBytes,
                [&bits, rowBytes, lastByteBits](int y, std::uint8_t* row) {
                    // Both keep pixel x at bit 7 - x mod 8 of byte x / 8; the padding bits are cleared.
                    std::memcpy(row, bits.ScanLine(y), rowBytes);
                    // Clears the padding bits so the file does not depend on whatever the scan
                    // line holds past the last pixel.
                    row[rowBytes - 1] &= lastByteBits;
                });
}

// Frames are built dithered to the web palette, as on a display of 8 bits or fewer.
void WantDither(TGIFImage& image)
{
    // Sets gpDither and clears gpDitherAuto, so dithering is applied without being left to
    // automatic choice; callers do this before Load.
    image.PaintOptions =
        static_cast<TGIFPaintOptions>((image.PaintOptions | PaintOption(gpDither)) & ~PaintOption(gpDitherAuto));
}

// For example a 4 x 3 bitmap gives " (4 x 3)".
std::string SizeText(TBitmap& bitmap)
{
    return " (" + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()) + ")";
}

void WriteNotes(const LoadNotes& notes, std::ostream& out)
{
    for (const auto& [sender, message] : notes.warnings) out << "  warning (" << sender << "): " << message << "\n";
    if (notes.error) out << "  error: " << *notes.error << "\n";
}

// 0 when the file was read and drawn, else 1 once the first error is told on err too.
int ReadStatus(const std::string& file, const LoadNotes& notes, const std::optional<std::string>& drawError,
               std::ostream& out, std::ostream& err)
{
    // A load error wins over a drawing error, so at most one failure is told on err.
    const std::optional<std::string>& failure = notes.error ? notes.error : drawError;
    if (!failure) return 0;
    // Flushed first so the report lines come out before the failure message when both streams go
    // to the same place.
    out.flush();
    TellReadFailure(file, *failure, err);
    return 1;
}

}  // namespace

// Writes each frame's rendered bitmap as frame-N.ppm, its mask as mask-N.pbm, and the composed
// screen as screen.ppm, one report line each. A drawing error is written on that frame's line and
// the first one is kept for the status, while other frames go on; an OutputError ends the run
// through the outer catch.
int RenderGif(const std::string& file, const std::string& dir, bool dither, std::ostream& out, std::ostream& err)
{
    const std::filesystem::path base(dir);
    try {
        PrepareDirectory(base);
        TGIFImage image;
        // Set before Load so the option is in place before any frame bitmap is built.
        if (dither) WantDither(image);
        const LoadNotes notes = Load(image, file);
        // Counts only the frames loaded, which after a load error are those read before it.
        const int frames = image.Frames->Count();
        out << file << ": GIF, logical screen " << image.Width() << " x " << image.Height() << ", " << frames
            << " frame(s), rendered" << (dither ? " with dithering" : "") << " into " << dir << "\n";
        std::optional<std::string> drawError;
        for (int i = 0; i < frames; ++i) {
            TGIFSubImage& frame = *image.Frames->Frame(i);
            std::string line = "  frame " + std::to_string(i) + ": ";
            try {
                // A null bitmap is reported as no bitmap and is not an error.
                if (TBitmap* bitmap = frame.RenderedBitmap()) {
                    const std::string name = "frame-" + std::to_string(i) + ".ppm";
                    WritePpm(base / name, *bitmap);
                    line += name + SizeText(*bitmap);
                    // The mask is made together with the bitmap.
                    if (TBitmap* mask = frame.FrameMask()) {
                        const std::string maskName = "mask-" + std::to_string(i) + ".pbm";
                        WritePbm(base / maskName, *mask);
                        line += ", " + maskName;
                    }
                } else {
                    line += "no bitmap";
                }
            } catch (const OutputError&) {
                throw;
            } catch (const std::exception& e) {
                line += "error: " + std::string(e.what());
                // Only the first drawing error is kept; later ones appear on their own lines but
                // do not change the status.
                if (!drawError) drawError = e.what();
            }
            out << line << "\n";
        }
        std::string line = "  screen: ";
        try {
            // A missing or empty screen bitmap is reported as none, not as an error.
            TBitmap* screen = image.ScreenBitmap();
            if (!screen || screen->Empty()) {
                line += "none";
            } else {
                WritePpm(base / "screen.ppm", *screen);
                line += "screen.ppm" + SizeText(*screen);
            }
        } catch (const OutputError&) {
            throw;
        } catch (const std::exception& e) {
            line += "error: " + std::string(e.what());
            if (!drawError) drawError = e.what();
        }
        out << line << "\n";
        WriteNotes(notes, out);
        return ReadStatus(file, notes, drawError, out, err);
    } catch (const std::exception& e) {
        out.flush();
        err << "pagolin-info: " << e.what() << "\n";
        return 1;
    }
}

// ---- Playing --------------------------------------------------------------------------------------

namespace {

// Enough to see an endless animation go round.
constexpr int DefaultPaintLimit = 100;

// State shared between the OnAfterFrame handler, which records paints, and PlayGif's waiting loop,
// which stops once Done is true.
struct PlayRun {
    std::filesystem::path dir;
    int limit = DefaultPaintLimit;
    // The timeGetTime value when drawing began; each paint's ms is counted from it.
    std::uint32_t start = 0;
    int paints = 0;
    bool ended = false;                  // the run came to its end by itself
    std::optional<std::string> failure;  // an output file that could not be written
    // True once the animation has ended, the paint limit is reached, or an output file failed,
    // whichever comes first.
    bool Done() const { return ended || paints >= limit || failure; }
};

// Writes picture as the next paint-K.ppm and prints its line.
void RecordPaint(PlayRun& run, TBitmap& picture, int frame, std::ostream& out)
{
    // Taken before the file is written, so the time is when the paint was recorded, not when its
    // file was done.
    const auto ms = static_cast<std::uint32_t>(timeGetTime() - run.start);
    try {
        // Files are numbered by paint, not by frame, so a looping animation gets a new file for
        // each repeat of a frame: paint-0.ppm, paint-1.ppm and so on.
        WritePpm(run.dir / ("paint-" + std::to_string(run.paints) + ".ppm"), picture);
    } catch (const OutputError& e) {
        // Kept rather than thrown, since this runs from the image's event; Done then stops further
        // recording and PlayGif reports it on err.
        run.failure = e.what();
        return;
    }
    // One JSON line per paint; std::endl flushes it, so a reader of the stream sees each paint as
    // it is recorded.
    out << JsonObject().Int("paint", run.paints).Int("frame", frame).Int("ms", ms).Text() << std::endl;
    // Counted only after the file was written, so a failed paint neither takes a number nor counts
    // toward the limit.
    ++run.paints;
}

std::string ErrorLine(const std::string& message) { return JsonObject().Str("error", message).Text() + "\n"; }

}  // namespace

// Loads the file, draws it on a memory canvas filled with the backdrop colour, and records paints
// as JSON lines and PPM files until the animation ends, the paint limit is reached or an output
// file fails. Warnings and load errors are printed as JSON lines, and playing goes on with
// whatever was read.
int PlayGif(const std::string& file, const GifPlayOptions& options, std::ostream& out, std::ostream& err)
{
    SetMainThread();
    PlayRun run;
    run.dir = options.dir;
    // A paint count from the options replaces DefaultPaintLimit of 100.
    if (options.paints) run.limit = *options.paints;
    // The directory is prepared before loading, so an unusable directory ends the run with status
    // 1 before the file is read.
    try {
        PrepareDirectory(run.dir);
    } catch (const OutputError& e) {
        err << "pagolin-info: " << e.what() << "\n";
        return 1;
    }

    TGIFImage image;
    if (options.dither) WantDither(image);
    const LoadNotes notes = Load(image, file);
    for (const auto& [sender, message] : notes.warnings)
        out << JsonObject().Str("warning", message).Str("sender", sender).Text() << "\n";
    if (notes.error) out << ErrorLine(*notes.error);
    const int width = image.Width(), height = image.Height();
    // With no drawing error passed, the status here depends only on the load: an image with no
    // frames and no load error returns 0.
    if (image.Empty()) {
        out << ErrorLine("The image has no frames to play");
        return ReadStatus(file, notes, std::nullopt, out, err);
    }
    if (width <= 0 || height <= 0) {
        out << ErrorLine("The logical screen is empty");
        return ReadStatus(file, notes, std::nullopt, out, err);
    }

    // Fired on this thread while the painter thread waits for it, so the screen bitmap holds
    // the frame just painted.
    image.OnAfterFrame = [&run, &image, &out](TObject* sender) {
        // Events whose sender is not a painter are ignored.
        auto* painter = dynamic_cast<TGIFPainter*>(sender);
        TBitmap* screen = image.CurrentScreenBitmap();
        // Once the run is done, later paints are dropped, even though the painter may go on until
        // it is stopped below.
        if (run.Done() || !painter || !screen) return;
        RecordPaint(run, *screen, painter->FrameIndex, out);
    };
    // Marks the natural end of the animation, which makes Done true and ends the waiting loop.
    image.OnPlayEnd = [&run](TObject*) { run.ended = true; };

    // The memory canvas the image is drawn on; its backdrop colour shows where frames are
    // transparent.
    TBitmap surface;
    std::optional<std::string> drawError;
    try {
        // A 32-bit bitmap the size of the logical screen, filled first with the backdrop colour.
        surface.SetPixelFormat(pf32bit);
        surface.SetSize(width, height);
        TCanvas& canvas = surface.Canvas();
        canvas.Brush.Style = bsSolid;
        // The backdrop is read as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99,
        // each cast keeping only the low byte of its shift.
        canvas.Brush.Color = RGBColor(static_cast<std::uint8_t>(options.backdrop >> 16),
                                      static_cast<std::uint8_t>(options.backdrop >> 8),
                                      static_cast<std::uint8_t>(options.backdrop));
        canvas.FillRect(Rect(0, 0, width, height));

        // A still image is drawn at once and starts no painter.
        const bool still = image.Frames->Count() == 1 || !HasPaintOption(image.PaintOptions, gpAnimation);
        // Set just before Draw, so the ms of every paint is counted from the start of drawing.
        run.start = timeGetTime();
        image.Draw(canvas, Rect(0, 0, width, height));
        if (still) {
            // A StillFrame outside 0 to Count() - 1 falls back to frame 0; with three frames, a
            // StillFrame of 5 reports frame 0.
            const int index =
                image.StillFrame >= 0 && image.StillFrame < image.Frames->Count() ? image.StillFrame : 0;
            // A still image records the surface it was drawn on, not the image's screen bitmap.
            RecordPaint(run, surface, index, out);
        } else {
            // The painter's paints and events run here; it clears CanvasPainter when it ends.
            while (!run.Done() && image.CanvasPainter) CheckSynchronize(50);
            // The painter went away without OnPlayEnd and before the paint limit or an output
            // failure.
            if (!run.Done()) out << ErrorLine("The animation stopped before the end of its run");
        }
    } catch (const std::exception& e) {
        out << ErrorLine(e.what());
        drawError = e.what();
    }
    // Stopped and waited for while the canvas and the output stream still exist.
    image.StopAllPainters();
    // Both handlers capture locals by reference, so they are removed before those locals go away.
    image.OnAfterFrame = nullptr;
    image.OnPlayEnd = nullptr;
    // An output failure takes precedence over any load or drawing error and gives status 1 without
    // ReadStatus.
    if (run.failure) {
        err << "pagolin-info: " << *run.failure << "\n";
        return 1;
    }
    return ReadStatus(file, notes, drawError, out, err);
}
