#pragma once
// Shared by the Qt host's tests.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>

// The home folder the test run gave Qt.
const std::string& TestHome();

// While it lives, runs action once on the first visible top-level widget of type W, from
// the event loop of whatever modal dialog runs meanwhile.
template <class W>
class WhenShown {
public:
    explicit WhenShown(std::function<void(W&)> action) : FAction(std::move(action))
    {
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Poll(); });
        FTimer.start(5);
    }
    bool Done() const { return FDone; }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* target = qobject_cast<W*>(w);
            if (!target || !target->isVisible()) continue;
            FTimer.stop();
            FDone = true;
            FAction(*target);
            return;
        }
    }

    QTimer FTimer;
    std::function<void(W&)> FAction;
    bool FDone = false;
};
