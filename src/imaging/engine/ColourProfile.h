#pragma once
// A page's embedded colour profile applied for the screen: its colours converted to sRGB.
// The page itself stays as stored; only its display copy is converted.

#include <FreeImage.h>

#include <cstddef>

namespace imagelib {

// Whether the page carries an embedded profile.
bool CarriesProfile(FIBITMAP* source);

// Notes a profile the library did not hand over with the page, where the display finds it.
// It is kept apart from the page's own profile, which the library writes into files: what is
// saved of the page stays what the library gives.
void NoteProfile(FIBITMAP* dib, const void* profile, std::size_t size);

// The colours of dib, a standard bitmap of 1, 4, 8, 24 or 32 bits made for the screen from
// the page source, converted to sRGB by the profile that source carries. When dib is a copy
// of the display's own (owned) it is converted where it is and answered; otherwise a
// converted copy is answered. Null when there is nothing to convert: no profile, one that
// cannot be read or does not describe the pixels, an sRGB profile, another depth.
FIBITMAP* InSRGB(FIBITMAP* dib, FIBITMAP* source, bool owned);

// Forgets the transforms kept for the profiles of the pages shown so far, and the memory kept
// for display copies.
void ForgetColourTransforms();

// ---- CMYK pages ----------------------------------------------------------------------------
//
// The library reads a CMYK page as RGB made by multiplying each ink by the black, which its
// CMYK profile cannot describe (and drops the profile of a TIFF page). Such a page is read
// again as CMYK, converted to sRGB by its profile once, and that picture stands in for the page on the screen for as long as the page
// lives; the page itself, which Extract writes, stays as the library gives it.

// Whether the page is RGB read from CMYK with a CMYK profile that can be used.
bool WantsCmykStandIn(FIBITMAP* page);
// The sRGB picture of cmyk (the same page read as CMYK, with its profile), kept for page.
// Nothing is kept when cmyk is not a 32-bit page of page's size or cannot be converted.
void KeepCmykStandIn(FIBITMAP* page, FIBITMAP* cmyk);
// The picture kept for page, or null.
FIBITMAP* StandInOf(FIBITMAP* page);
// Drops what is kept for page: it goes, or a new page takes its address.
void DropStandIn(FIBITMAP* page);

}  // namespace imagelib
