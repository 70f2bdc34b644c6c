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

// Forgets the transforms kept for the profiles of the pages shown so far.
void ForgetColourTransforms();

}  // namespace imagelib
