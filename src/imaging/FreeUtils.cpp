/*
 * Builds the open dialog's filter text from the image library's format table. Each format's
 * extension list becomes a pattern list, and each pattern list becomes an entry. BuildOpenFilter
 * joins an entry for everything, one entry per format from 0 to kLastListedFormat, and fixed
 * entries.
 */
#include "FreeUtils.h"

#include "platform/system/sysutils.h"

namespace {
constexpr imagelib::Format kLastListedFormat = 23;
}

std::string FIFExtensionPattern(imagelib::Format format)
{
    std::string pattern = "*.";
    // Example: the extension list "jpg,jpeg" becomes "*.jpg;*.jpeg".
    for (char c : imagelib::ExtensionList(format)) {
        if (c == ',')
            pattern += ";*.";
        else
            pattern += c;
    }
    return pattern;
}

std::string AllSupportedPatterns()
{
    // Starting from format 0 and prefixing the rest with ";" keeps the list free of a leading
    // separator.
    std::string patterns = FIFExtensionPattern(0);
    for (imagelib::Format format = 1; format <= kLastListedFormat; ++format)
        patterns += ";" + FIFExtensionPattern(format);
    return patterns;
}

std::string FIFFilterEntry(imagelib::Format format)
{
    if (format == imagelib::FIF_UNKNOWN) return {};
    const std::string pattern = FIFExtensionPattern(format);
    return Trim(imagelib::Description(format)) + "(" + pattern + ")|" + pattern;
}

std::string BuildOpenFilter()
{
    // The fixed entries' extensions are added here too, so the everything entry matches them.
    std::string filter = "Все поддерживаемые форматы|" + AllSupportedPatterns() +
                         ";*.jpc;*.jp2;*.emf;*.wmf;*.gif;*.mif;*.pnm";
    for (imagelib::Format format = 0; format <= kLastListedFormat; ++format) filter += "|" + FIFFilterEntry(format);
    filter += "|Enhanced Metafiles(*.emf)|*.emf|Metafiles(*.wmf)|*.wmf";
    filter += "|MIF Image(*.mif)|*.mif|PNM Image(*.pnm)|*.pnm|JPEG 2000 Image(*.jpc)|*.jpc";
    filter += "|JPEG 2000 Image(*.jp2)|*.jp2|GIF Image(*.gif)|*.gif";
    return filter;
}
