// Pagolin: a viewer for multi-page raster images.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/qt/application.h"
#include "platform/qt/controls.h"
#include "pgMainForm.h"
#include "units.h"

namespace {

bool EnvironmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt aborts when it finds no display; say so plainly instead.
bool DisplayAvailable()
{
    return EnvironmentSet("QT_QPA_PLATFORM") || EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
}

// The main window.
TForm* CreateMainForm(TApplication& application) { return application.CreateForm<TMainForm>(); }

}  // namespace

int main(int argc, char** argv)
{
    if (!DisplayAvailable()) {
        std::fputs("pagolin: no display available (DISPLAY is not set); run it in a desktop session or under "
                   "xvfb-run\n",
                   stderr);
        return 1;
    }
    int exitCode = 0;
    try {
        // From here on SIGTERM, SIGINT or SIGHUP ends the program as closing its window does.
        TTerminationSignals terminationSignals;
        // The application comes first: it measures the screen, which the units read.
        TApplication application(argc, argv);
        application.QuitOn(terminationSignals);
        InitializeUnits();
        try {
            CreateMainForm(application);
            application.Run();
        } catch (const std::exception& error) {
            application.ShowException(error);
            exitCode = 1;
        }
        FinalizeUnits();
        // Whoever sent the signal learns that it ended the program, the way a shell reports it.
        if (const int signal = terminationSignals.Received()) exitCode = 128 + signal;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pagolin: %s\n", error.what());
        return 1;
    }
    return exitCode;
}
