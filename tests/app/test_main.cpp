// Runs the main window's tests headless, with one application object and the units started
// as the program starts them, in a home folder of their own.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/units.h"
#include "platform/qt/application.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    InitializeUnits();
    const int result = RUN_ALL_TESTS();
    FinalizeUnits();
    return result;
}
