// The outcome of opening a file the way the viewer's Load command does, without a window:
// the same library steps, the same display conversion and the same picture registry.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/units.h"
#include "imaging/FreeBitmap.h"
#include "imaging/OpenOutcome.h"
#include "json.h"
#include "platform/graphics/graphics.h"
#include "platform/system/sysutils.h"
#include "report.h"

namespace {

struct PageInfo {
    int Width = 0;
    int Height = 0;
    int Bpp = 0;
    // The error the viewer shows instead of the page when it cannot read it (not lent, or read
    // with errors); empty for a page read whole.
    std::string Error;
};

struct Examination {
    std::string Outcome;  // "document", "single", "registry" or "error"
    int PageCount = 0;
    std::vector<PageInfo> Pages;  // those examined
    std::string ClassName;
    int Width = 0;
    int Height = 0;
    std::string Message;
};

// Runs the units' start-up once, and their shut-down at exit, so the registry is the viewer's.
void EnsureUnits()
{
    struct Units {
        Units() { InitializeUnits(); }
        ~Units() { FinalizeUnits(); }
    };
    static Units units;
}

// The dialog hands the viewer full names; the error message names the file that way.
std::string FullName(const std::string& file)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

PageInfo Describe(const TFreeBitmap& image) { return {image.Width(), image.Height(), image.BitsPerPixel(), {}}; }

// Builds the display bitmap as the viewer does, so a page too large to show fails here too.
void MakeDisplayBitmap(const TFreeWinBitmap& image) { DeleteBitmap(image.ToDeviceBitmap()); }

void Examine(const std::string& file, bool allPages, Examination& result)
{
    TFreeMultiBitmap document(false);
    TFreeWinBitmap pageImage(imagelib::FIT_BITMAP, 0, 0, 0);
    switch (OpenInLibrary(document, pageImage, file)) {
    case OpenOutcome::SingleImage:
        MakeDisplayBitmap(pageImage);
        result.Outcome = "single";
        result.PageCount = 1;
        result.Pages.push_back(Describe(pageImage));
        return;
    case OpenOutcome::Document: {
        const int pageCount = document.GetPageCount();
        // The viewer reads the page to show from its page list's entry, which an empty list
        // leaves blank: the same conversion error ends the opening here.
        if (pageCount <= 0) throw EConvertError("'' is not a valid integer value");
        // Each page costs a decode; a file may declare thousands of pages over one picture.
        const int examined = allPages ? pageCount : 1;
        for (int page = 0; page < examined; ++page) {
            document.LockPage(page, &pageImage);
            if (PageReadWhole(document, pageImage)) {
                if (page == 0) MakeDisplayBitmap(pageImage);
                result.Pages.push_back(Describe(pageImage));
            } else {
                // No size for a page never read: the worker died on it, its document was
                // given up, or the library read it only with errors.
                result.Pages.push_back(PageInfo{0, 0, 0, LoadFailureMessage(FullName(file))});
            }
            document.UnlockPage(&pageImage, false);
        }
        result.Outcome = "document";
        result.PageCount = pageCount;
        return;
    }
    case OpenOutcome::Registry: {
        auto picture = std::make_unique<TPicture>();
        picture->LoadFromFile(file);
        TGraphic* graphic = picture->Graphic();
        result.Outcome = "registry";
        result.ClassName = graphic ? graphic->ClassName() : "";
        result.Width = picture->Width();
        result.Height = picture->Height();
        return;
    }
    }
}

std::string PageText(const PageInfo& page)
{
    return Format("%d x %d, %d bpp", page.Width, page.Height, page.Bpp);
}

void WriteText(const std::string& file, const Examination& result, std::ostream& out)
{
    out << file << ": ";
    if (result.Outcome == "document") {
        out << "document of " << result.PageCount << " pages\n";
        for (std::size_t i = 0; i < result.Pages.size(); ++i) {
            const PageInfo& page = result.Pages[i];
            out << "  page " << i << ": " << (page.Error.empty() ? PageText(page) : page.Error) << "\n";
        }
    } else if (result.Outcome == "single") {
        out << "single image, " << PageText(result.Pages.front()) << "\n";
    } else if (result.Outcome == "registry") {
        out << "registry picture, " << result.ClassName << ", " << result.Width << " x " << result.Height << "\n";
    } else {
        out << result.Message << "\n";
    }
}

void WriteJson(const std::string& file, const Examination& result, std::ostream& out)
{
    JsonObject object;
    object.Str("file", file).Str("outcome", result.Outcome);
    if (result.Outcome == "document" || result.Outcome == "single") {
        JsonArray pages;
        for (const PageInfo& page : result.Pages) {
            if (!page.Error.empty())
                pages.Add(JsonObject().Str("error", page.Error).Text());
            else
                pages.Add(JsonObject().Int("width", page.Width).Int("height", page.Height).Int("bpp", page.Bpp).Text());
        }
        object.Int("pageCount", result.PageCount).Raw("pages", pages.Text());
    } else if (result.Outcome == "registry") {
        object.Str("class", result.ClassName).Int("width", result.Width).Int("height", result.Height);
    } else {
        object.Str("message", result.Message);
    }
    out << object.Text() << "\n";
}

// The viewer would have shown its error message instead of a picture.
ReadFailure Failure(const Examination& result)
{
    if (result.Outcome == "error") return result.Message;
    // A document with a page it could not read was not read whole.
    for (std::size_t page = 0; page < result.Pages.size(); ++page)
        if (!result.Pages[page].Error.empty()) return "page " + std::to_string(page) + ": " + result.Pages[page].Error;
    return std::nullopt;
}

}  // namespace

ReadFailure ReportOutcome(const std::string& file, bool json, bool allPages, std::ostream& out)
{
    Examination result;
    try {
        EnsureUnits();
        Examine(file, allPages, result);
    } catch (...) {
        // Whatever fails, the Load command shows its one message naming the file.
        result = Examination{};
        result.Outcome = "error";
        result.Message = LoadFailureMessage(FullName(file));
    }
    if (json)
        WriteJson(file, result, out);
    else
        WriteText(file, result, out);
    return Failure(result);
}
