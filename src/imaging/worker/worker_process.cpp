#include "worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace imageworker {

namespace {

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&FActions);
        ::posix_spawnattr_init(&FAttributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&FActions);
        ::posix_spawnattr_destroy(&FAttributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t FActions;
    posix_spawnattr_t FAttributes;
};

}  // namespace

std::unique_ptr<WorkerProcess> WorkerProcess::Start(const std::string& program, const WorkerLimits& limits)
{
    if (program.empty() || program.front() != '/') return nullptr;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    // Above the worker's fixed number, so the dup2 below always makes a fresh descriptor
    // without close-on-exec.
    UniqueFd spare(::fcntl(theirs.Get(), F_DUPFD_CLOEXEC, WorkerSocket + 1));
    if (!spare.Valid()) return nullptr;
    theirs = std::move(spare);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.FActions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.FActions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.FActions, theirs.Get(), WorkerSocket);
    // The worker starts with default signal handling and nothing blocked, whatever the
    // viewer's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.FAttributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.FAttributes, &all);
    ::posix_spawnattr_setflags(&setup.FAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string parent = std::to_string(::getpid());
    const std::string cpu = std::to_string(limits.CpuSecondsPerRequest);
    const std::string space = std::to_string(limits.AddressSpaceBytes);
    const std::string rate = std::to_string(limits.PageRatePercent);
    std::vector<std::string> arguments = {program, ParentOption,       parent, CpuSecondsOption, cpu,
                                          AddressSpaceOption, space, PageRateOption, rate};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &setup.FActions, &setup.FAttributes, argv.data(), environ) != 0)
        return nullptr;
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, std::move(ours), limits.WallMillisecondsPerRequest));
}

WorkerProcess::~WorkerProcess()
{
    FSocket.Reset();
    ::kill(FPid, SIGKILL);
    while (::waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool WorkerProcess::Waiting() const
{
    pollfd socket{FSocket.Get(), POLLIN, 0};
    return ::poll(&socket, 1, 0) == 0;
}

bool WorkerProcess::EndedOnItsBudget() const
{
    if (FStalled) return false;
    // The socket closes as the worker exits, a moment before the kernel reports its end.
    for (int waited = 0; waited < 200; ++waited) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(FPid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (ended.si_pid == FPid) {
            if (ended.si_code == CLD_EXITED) return ended.si_status == OutOfMemoryStatus;
            return (ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED) && ended.si_status == SIGXCPU;
        }
        ::usleep(10000);
    }
    return false;
}

std::optional<WorkerProcess::Activity> WorkerProcess::CurrentActivity() const
{
    std::ifstream stat("/proc/" + std::to_string(FPid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name in parentheses may hold anything; the fields after it are numbers.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string state, field;
    Activity activity;
    fields >> state;
    for (int i = 4; i <= 13; ++i) fields >> field;  // ppid to cmajflt
    std::uint64_t user = 0, system = 0;
    if (!(fields >> user >> system)) return std::nullopt;
    activity.Ticks = user + system;
    activity.Runnable = state == "R";
    return activity;
}

bool WorkerProcess::Call(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response,
                         UniqueFd& passedFd)
{
    if (!SendFrame(FSocket.Get(), request)) return false;
    const int wall = FWallMilliseconds > INT_MAX ? INT_MAX : static_cast<int>(FWallMilliseconds);
    // A worker that used processor time over the wall period is working, only slowly on a
    // busy machine, and its processor clock ends it if it works too long; one that used none
    // is stuck (on a read that never ends, say) and is given up, unless it is runnable and only
    // got no processor in the period, on a machine loaded many times over its cores. The window
    // is kept painted meanwhile.
    std::optional<Activity> before = CurrentActivity();
    for (;;) {
        const WaitResult ready = AwaitReadable(FSocket.Get(), wall, true);
        if (ready == WaitResult::Readable) break;
        if (ready == WaitResult::Broken) return false;
        const std::optional<Activity> now = CurrentActivity();
        if (!now || !before || (now->Ticks == before->Ticks && !now->Runnable)) {
            FStalled = true;
            return false;
        }
        before = now;
    }
    return ReceiveFrame(FSocket.Get(), response, &passedFd, wall, true) == ReceiveResult::Ok;
}

std::string DefaultWorkerProgram()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (self.parent_path() / "pagolin-imaging").string();
}

}  // namespace imageworker
