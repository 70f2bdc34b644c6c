#include "OpenOutcome.h"

#include "platform/sysutils.h"

OpenOutcome OpenInLibrary(TFreeMultiBitmap& document, TFreeWinBitmap& pageImage, const std::string& fileName)
{
    document.Open(fileName, false, true, 0);
    if (document.GetPageCount() == 1 && pageImage.Load(fileName, 0)) return OpenOutcome::SingleImage;
    return document.IsOpen() ? OpenOutcome::Document : OpenOutcome::Registry;
}

std::string LoadFailureMessage(const std::string& fileName)
{
    return Format("Не смог загрузить файл %s", fileName.c_str());
}
