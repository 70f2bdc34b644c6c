// Runs the viewer's metafile tests headless, with the units started as the program starts them.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/units.h"
#include "platform/qt/application.h"
#include "platform/qt/metafile_renderer.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    InstallMetafileRenderer();
    InitializeUnits();
    const int result = RUN_ALL_TESTS();
    FinalizeUnits();
    RemoveMetafileRenderer();
    return result;
}
