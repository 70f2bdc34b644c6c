// Runs the Qt host's tests headless, with one application object for the whole run, and
// with a home folder of their own so that what Qt writes there can be seen.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qt/application.h"
#include "qt_test_support.h"

namespace {
std::string testHome;
}

const std::string& TestHome() { return testHome; }

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    testHome = home.path().toStdString();
    setenv("HOME", testHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
