// The metafile tests run headless with one application object, which installs the Qt
// metafile renderer, and with the metafile formats registered as at start-up.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/metafile/metafile.h"
#include "platform/qt/application.h"
#include "platform/qt/metafile_renderer.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    InstallMetafileRenderer();
    RegisterMetafileFileFormats();
    const int result = RUN_ALL_TESTS();
    RemoveMetafileRenderer();
    return result;
}
