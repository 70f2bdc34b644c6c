// The real viewer as a process: a termination signal ends it as closing its window does, and
// neither that nor a start without a reachable display leaves anything in the temporary folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Generous: only a guard against a viewer that never ends.
constexpr int kEndGuardMilliseconds = 60000;

struct Ended {
    bool Exited = false;
    int ExitCode = -1;
    int Signal = 0;
    bool TimedOut = false;
};

// Runs the viewer with exactly environment, with signal (if any) already sent: it is held back
// by the signal mask the viewer inherits until the viewer is ready to take it. Answers how the
// viewer ended.
Ended RunViewer(const std::vector<std::string>& environment, int signal)
{
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(PAGOLIN_VIEWER_PATH), nullptr};

    // Held back here already, so the child starts with it held whenever the signal comes.
    sigset_t held, previous;
    sigemptyset(&held);
    if (signal) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous);

    const pid_t child = fork();
    if (child != 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return {};
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec. A signal ignored by whoever
        // started the tests (a background job ignores SIGINT) would be ignored by the viewer.
        if (signal) {
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            sigaction(signal, &byDefault, nullptr);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    if (signal) kill(child, signal);

    Ended ended;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd waitFor{pidfd, POLLIN, 0};
        if (poll(&waitFor, 1, kEndGuardMilliseconds) == 0) {
            ended.TimedOut = true;
            kill(child, SIGKILL);
        }
        close(pidfd);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return ended;
    ended.Exited = WIFEXITED(status);
    ended.ExitCode = ended.Exited ? WEXITSTATUS(status) : -1;
    ended.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended;
}

std::vector<std::string> Contents(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// A display number no X server listens on.
std::string DeadDisplay()
{
    for (int number = 4000;; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return ":" + std::to_string(number);
    }
}

class ViewerProcess : public ::testing::Test {
protected:
    // A private temporary folder, home and runtime folder, so that whatever the viewer leaves
    // behind is seen.
    std::vector<std::string> Environment(const std::string& display) const
    {
        std::vector<std::string> environment = {"TMPDIR=" + temp.Path().string(), "HOME=" + home.Path().string(),
                                                "XDG_RUNTIME_DIR=" + runtime.Path().string()};
        if (display.empty())
            environment.push_back("QT_QPA_PLATFORM=offscreen");
        else
            environment.push_back("DISPLAY=" + display);
        return environment;
    }

    testsupport::TempDir temp, home, runtime;
};

TEST_F(ViewerProcess, ATerminationSignalEndsItCleanlyAndReportsTheSignal)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const Ended ended = RunViewer(Environment(""), signal);
        ASSERT_FALSE(ended.TimedOut) << strsignal(signal);
        EXPECT_TRUE(ended.Exited) << strsignal(signal) << " killed it (signal " << ended.Signal << ")";
        EXPECT_EQ(ended.ExitCode, 128 + signal) << strsignal(signal);
        EXPECT_EQ(Contents(temp.Path()), std::vector<std::string>{}) << strsignal(signal);
    }
}

TEST_F(ViewerProcess, AStartWithoutAReachableDisplayLeavesNothingBehind)
{
    const Ended ended = RunViewer(Environment(DeadDisplay()), 0);
    ASSERT_FALSE(ended.TimedOut);
    EXPECT_FALSE(ended.Exited && ended.ExitCode == 0);
    EXPECT_EQ(Contents(temp.Path()), std::vector<std::string>{});
}

}  // namespace
