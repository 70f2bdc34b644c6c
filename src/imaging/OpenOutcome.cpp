#include "OpenOutcome.h"

#include "platform/system/sysutils.h"

OpenOutcome OpenInLibrary(TFreeMultiBitmap& document, TFreeWinBitmap& pageImage, const std::string& fileName)
{
    // A document the library opened with errors (pages it could not find) or an image it read
    // with errors (data it could not decode) would show less than the file holds, silently:
    // the first is left to the picture registry, the second to the pages of the document. A
    // document of no pages needs neither: it fails as it is, having no page 0 to show.
    if (document.Open(fileName, false, true, 0) && !document.LibraryMessages().empty() &&
        document.GetPageCount() > 0)
        document.Close(0);
    if (document.GetPageCount() == 1 && pageImage.Load(fileName, 0)) {
        if (pageImage.LoadMessages().empty()) return OpenOutcome::SingleImage;
        pageImage.Clear();
    }
    return document.IsOpen() ? OpenOutcome::Document : OpenOutcome::Registry;
}

std::string LoadFailureMessage(const std::string& fileName)
{
    return Format("Не смог загрузить файл %s", fileName.c_str());
}

bool PageReadWhole(const TFreeMultiBitmap& document, const TFreeBitmap& pageImage)
{
    return pageImage.HasImage() && document.LibraryMessages().empty();
}
