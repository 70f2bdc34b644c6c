#include "sandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <signal.h>
#include <vector>

#include "sanitized_build.h"

namespace imageworker {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t OurArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t OurArch = AUDIT_ARCH_AARCH64;
#endif

// Calls a decoder never needs. Everything else stays allowed: the library opens, reads,
// maps and allocates as it likes inside the address-space limit.
const std::vector<long>& RefusedCalls()
{
    static const std::vector<long> calls = {
        SYS_socket, SYS_connect, SYS_bind, SYS_listen, SYS_accept, SYS_accept4, SYS_sendto,
        SYS_execve, SYS_execveat, SYS_process_vm_readv, SYS_process_vm_writev,
#ifndef PAGOLIN_SANITIZED
        SYS_ptrace,  // the leak checker stops the process's threads through it at exit
#endif
        SYS_mount, SYS_umount2, SYS_pivot_root, SYS_chroot, SYS_unshare, SYS_setns,
        SYS_keyctl, SYS_add_key, SYS_request_key, SYS_bpf, SYS_perf_event_open,
        SYS_userfaultfd, SYS_init_module, SYS_finit_module, SYS_delete_module,
        SYS_kexec_load, SYS_reboot, SYS_swapon, SYS_swapoff,
    };
    return calls;
}

bool InstallCallFilter()
{
#if defined(__x86_64__) || defined(__aarch64__)
    std::vector<sock_filter> program;
    auto add = [&](sock_filter step) { program.push_back(step); };
    const auto refused = static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    // Another architecture's numbering would get past the list: end the process instead.
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OurArch, 1, 0));
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    // x32 calls carry a high bit and their own numbers.
    add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    add(BPF_STMT(BPF_RET | BPF_K, refused));
#endif
    for (long call : RefusedCalls()) {
        add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
        add(BPF_STMT(BPF_RET | BPF_K, refused));
    }
    add(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    return true;
#endif
}

// Ends the process once a request has used its processor time: a timer on the process's own
// processor clock, restarted for each request. The processor-time resource limit would not
// do: the kernel checks it against a tick-sampled clock that on a busy machine runs ahead of
// the time getrusage reports (measured: 40 % ahead under load), so a limit set from getrusage
// left each request less time than the one before, until an ordinary page ran into it.
std::optional<timer_t> RequestTimer;

bool MakeRequestTimer()
{
    sigevent expiry{};
    expiry.sigev_notify = SIGEV_SIGNAL;
    expiry.sigev_signo = SIGXCPU;  // ends the process: it has no handler, and dumps no core
    timer_t timer{};
    if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &expiry, &timer) != 0) return false;
    RequestTimer = timer;
    return true;
}

bool SetLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

// An allocation that failed inside a library, where no caller could answer it, ends the
// worker with a status of its own: the viewer tells that death from a crash.
[[noreturn]] void EndOnUnansweredException()
{
    try {
        if (std::exception_ptr pending = std::current_exception()) std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
        ::_exit(OutOfMemoryStatus);
    } catch (...) {
    }
    std::abort();
}

void CloseOtherDescriptors(int keepFd)
{
    const unsigned first = 3;
    if (keepFd > static_cast<int>(first)) ::close_range(first, static_cast<unsigned>(keepFd) - 1, 0);
    ::close_range(static_cast<unsigned>(keepFd) + 1, ~0u, 0);
}

}  // namespace

bool ConfineWorker(const WorkerLimits& limits, int keepFd, int expectedParent)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    if (::getppid() != expectedParent) return false;  // the viewer is already gone
    CloseOtherDescriptors(keepFd);
    if (!SetLimit(RLIMIT_CORE, 0)) return false;
    std::set_terminate(EndOnUnansweredException);
    if (!SetLimit(RLIMIT_NOFILE, 64)) return false;
    if (!MakeRequestTimer()) return false;
#ifndef PAGOLIN_SANITIZED
    // Sanitizers reserve terabytes of shadow address space up front.
    if (!SetLimit(RLIMIT_AS, static_cast<rlim_t>(limits.AddressSpaceBytes))) return false;
#else
    (void)limits;
#endif
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return InstallCallFilter();
}

void LimitRequestMemory(std::optional<std::uint64_t> moreBytes)
{
#ifndef PAGOLIN_SANITIZED
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return;
    limit.rlim_cur = limit.rlim_max;
    if (moreBytes) {
        // What the process holds now (libraries, the documents and pages it keeps, heap it
        // keeps for the next page), read from its own statistics; their first field is its
        // address space in memory pages.
        std::uint64_t pages = 0;
        if (std::FILE* statistics = std::fopen("/proc/self/statm", "re")) {
            if (std::fscanf(statistics, "%" SCNu64, &pages) != 1) pages = 0;
            std::fclose(statistics);
        }
        const std::uint64_t held = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        if (pages != 0 && held < limit.rlim_max && *moreBytes < limit.rlim_max - held)
            limit.rlim_cur = static_cast<rlim_t>(held + *moreBytes);
    }
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)moreBytes;
#endif
}

void StartRequestClock(std::uint32_t cpuSeconds)
{
    if (!RequestTimer) return;
    itimerspec run{};
    run.it_value.tv_sec = static_cast<time_t>(cpuSeconds);
    ::timer_settime(*RequestTimer, 0, &run, nullptr);
}

}  // namespace imageworker
