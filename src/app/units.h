#pragma once
// Module start-up and shut-down, in a fixed order, called from main (and from tests and
// tools that need the same registrations). Never from static initialisers.

// Runs each unit's start-up in order: the platform's metafile formats, the JPEG-2000 codec
// table, the GIF graphic's registration, then the main window's unit (which registers the
// JPEG-2000 graphic).
void InitializeUnits();
// Runs the exit procedures in reverse order.
void FinalizeUnits();
