#pragma once
// Helpers shared by the Qt host's sources; not for use outside src/platform/qt.

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/dialogs/dialogs.h"
#include "platform/graphics/graphics.h"
#include "controls.h"

class QWidget;

inline QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

// Makes a Qt object whose ownership passes at once to a Qt parent (layout or widget) or to
// the holder of a control.
template <class T, class... Args>
T* MakeParented(Args&&... args)
{
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

// System colours resolve through the application's palette; plain colours pass through.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// The font for a platform font description: the named family when it is installed,
// otherwise a family with Cyrillic glyphs of the same size.
QFont ResolveFont(const TFont& font);

// The dialog service that shows Qt dialogs (non-native, so they keep no history).
std::unique_ptr<TDialogService> MakeQtDialogService();

// The window that owns modal dialogs: the active window, else the main form's.
QWidget* DialogOwner();

// Whether the GUI thread is inside a blocking call that keeps the windows painted through the
// wait hook: only paint work runs then, nothing of the program's own.
bool HostWaiting();
// Runs call now, or as a queued call once the wait in progress has ended.
void RunOutsideWait(std::function<void()> call);
