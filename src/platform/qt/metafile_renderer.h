#pragma once
// The metafile renderer of the Qt host: it rasterises a metafile's SVG with Qt SVG.

#include <memory>

#include "platform/metafile/metafile.h"

// Makes the Qt renderer (it needs a QGuiApplication while it draws).
std::shared_ptr<MetafileRenderer> MakeQtMetafileRenderer();

// Installs the Qt renderer for every metafile; the application calls it at start-up, once
// Qt is up, and RemoveMetafileRenderer before Qt goes down.
void InstallMetafileRenderer();
void RemoveMetafileRenderer();
