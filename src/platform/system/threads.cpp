#include "threads.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct SyncCall {
    std::function<void()> Method;
    std::exception_ptr Error;
    bool Done = false;
};

// One lock and one condition for everything here: events, the clock, the synchronised
// queue and thread ends. Waits are few and short, so waking every waiter costs nothing.
// A timed wait on the manual clock: due once ManualNow - Start reaches Timeout.
struct ManualWait {
    std::uint32_t Start;
    std::uint32_t Timeout;
};

struct Hub {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Manual = false;
    std::uint32_t ManualNow = 0;
    std::uint64_t Generation = 0;  // bumped whenever the installed clock changes
    int Waiters = 0;
    std::vector<const ManualWait*> Waits;  // the timed ones among the waiters
    std::deque<std::shared_ptr<SyncCall>> Queue;
    std::function<void()> WakeHook;
};

Hub& TheHub()
{
    // Never destroyed: a thread that frees itself may still pass through it while the process
    // tears down its statics.
    static Hub* hub = new Hub;
    return *hub;
}

const SteadyClock::time_point processStart = SteadyClock::now();
std::thread::id mainThread = std::this_thread::get_id();
std::mutex mainThreadLock;

// Waits with the hub locked until ready() holds or timeout ms have passed on the installed
// clock; answers ready().
template <class Ready>
bool TimedWait(std::unique_lock<std::mutex>& lock, std::uint32_t timeout, Ready ready)
{
    Hub& h = TheHub();
    while (!ready()) {
        if (timeout == 0) return false;
        const std::uint64_t generation = h.Generation;
        if (h.Manual) {
            const ManualWait wait{h.ManualNow, timeout};
            ++h.Waiters;
            if (timeout != INFINITE) h.Waits.push_back(&wait);
            h.Changed.notify_all();
            while (!ready() && h.Generation == generation &&
                   (timeout == INFINITE || h.ManualNow - wait.Start < timeout))
                h.Changed.wait(lock);
            --h.Waiters;
            std::erase(h.Waits, &wait);
            h.Changed.notify_all();
            if (h.Generation == generation) return ready();
        } else if (timeout == INFINITE) {
            h.Changed.wait(lock, [&] { return ready() || h.Generation != generation; });
        } else {
            const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout);
            if (!h.Changed.wait_until(lock, deadline, [&] { return ready() || h.Generation != generation; }))
                return false;
        }
        // Signalled, or the clock changed under us: a new clock waits the whole time again.
    }
    return true;
}

}  // namespace

// ---- Clock ----------------------------------------------------------------------------------

std::uint32_t timeGetTime()
{
    Hub& h = TheHub();
    {
        std::lock_guard guard(h.Lock);
        if (h.Manual) return h.ManualNow;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - processStart);
    return static_cast<std::uint32_t>(elapsed.count());
}

void Sleep(std::uint32_t ms)
{
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    std::unique_lock lock(TheHub().Lock);
    TimedWait(lock, ms, [] { return false; });
}

ManualClock::ManualClock() : ManualClock(0) {}

ManualClock::ManualClock(std::uint32_t start)
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    if (h.Manual) throw EInvalidOperation("A manual clock is already installed");
    h.Manual = true;
    h.ManualNow = start;
    ++h.Generation;
    h.Changed.notify_all();
}

ManualClock::~ManualClock()
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    h.Manual = false;
    ++h.Generation;
    h.Changed.notify_all();
}

void ManualClock::Advance(std::uint32_t ms)
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    h.ManualNow += ms;
    h.Changed.notify_all();
}

std::uint32_t ManualClock::Now() const
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    return h.ManualNow;
}

int ManualClock::Waiters() const
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    return h.Waiters;
}

void ManualClock::AwaitWaiters(int count) const
{
    Hub& h = TheHub();
    std::unique_lock lock(h.Lock);
    h.Changed.wait(lock, [&] { return h.Waiters >= count; });
}

bool ManualClock::AdvanceToNextDeadline()
{
    Hub& h = TheHub();
    std::unique_lock lock(h.Lock);
    if (h.Waits.empty()) return false;
    std::uint32_t step = INFINITE;
    for (const ManualWait* w : h.Waits) step = std::min(step, w->Timeout - std::min(w->Timeout, h.ManualNow - w->Start));
    h.ManualNow += step;
    h.Changed.notify_all();
    h.Changed.wait(lock, [&] {
        return std::none_of(h.Waits.begin(), h.Waits.end(),
                            [&](const ManualWait* w) { return h.ManualNow - w->Start >= w->Timeout; });
    });
    return true;
}

// ---- Events ---------------------------------------------------------------------------------

struct TEvent::State {
    bool Signaled = false;
};

TEvent::TEvent(bool initiallySignaled) : FState(std::make_shared<State>())
{
    FState->Signaled = initiallySignaled;
}

TEvent::~TEvent() = default;

void TEvent::SetEvent()
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    FState->Signaled = true;
    h.Changed.notify_all();
}

void TEvent::ResetEvent()
{
    std::lock_guard guard(TheHub().Lock);
    FState->Signaled = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeout)
{
    std::unique_lock lock(TheHub().Lock);
    if (!TimedWait(lock, timeout, [&] { return FState->Signaled; })) return wrTimeout;
    FState->Signaled = false;  // auto-reset: this wait takes the signal
    return wrSignaled;
}

// ---- Main thread and synchronisation ----------------------------------------------------------

std::thread::id MainThreadID()
{
    std::lock_guard guard(mainThreadLock);
    return mainThread;
}

bool IsMainThread() { return std::this_thread::get_id() == MainThreadID(); }

void SetMainThread()
{
    std::lock_guard guard(mainThreadLock);
    mainThread = std::this_thread::get_id();
}

void Synchronize(const std::function<void()>& method)
{
    if (IsMainThread()) {
        method();
        return;
    }
    Hub& h = TheHub();
    auto call = std::make_shared<SyncCall>();
    call->Method = method;
    std::function<void()> hook;
    {
        std::lock_guard guard(h.Lock);
        h.Queue.push_back(call);
        hook = h.WakeHook;
        h.Changed.notify_all();
    }
    if (hook) hook();
    {
        std::unique_lock lock(h.Lock);
        h.Changed.wait(lock, [&] { return call->Done; });
    }
    if (call->Error) std::rethrow_exception(call->Error);
}

bool CheckSynchronize(std::uint32_t timeout)
{
    if (!IsMainThread()) throw EThread("CheckSynchronize called from a thread that is not the main thread");
    Hub& h = TheHub();
    std::size_t due = 0;
    {
        std::unique_lock lock(h.Lock);
        TimedWait(lock, timeout, [&] { return !h.Queue.empty(); });
        due = h.Queue.size();
    }
    // One call at a time, and only those queued now: a call may itself run the queue (a handler
    // that stops another painter and waits for it), and must find the rest still there.
    bool ran = false;
    for (std::size_t i = 0; i < due; ++i) {
        std::shared_ptr<SyncCall> call;
        {
            std::lock_guard guard(h.Lock);
            if (h.Queue.empty()) break;
            call = std::move(h.Queue.front());
            h.Queue.pop_front();
        }
        ran = true;
        try {
            call->Method();
        } catch (...) {
            call->Error = std::current_exception();
        }
        // Let go of the call before the worker wakes, so that everything this thread does
        // to the call and its exception happens before the worker rethrows it.
        std::lock_guard guard(h.Lock);
        call->Done = true;
        call.reset();
        h.Changed.notify_all();
    }
    return ran;
}

void SetWakeMainThreadHook(std::function<void()> hook)
{
    Hub& h = TheHub();
    std::lock_guard guard(h.Lock);
    h.WakeHook = std::move(hook);
}

namespace {

// A hook the host installs, read by whichever thread runs it: a copy is taken under the lock,
// so the hook runs without it and may be replaced meanwhile.
template <class Signature>
class HookSlot {
public:
    std::function<Signature> Get() const
    {
        std::lock_guard guard(FLock);
        return FHook;
    }
    void Set(std::function<Signature> hook)
    {
        std::lock_guard guard(FLock);
        FHook = std::move(hook);
    }

private:
    mutable std::mutex FLock;
    std::function<Signature> FHook;
};

HookSlot<bool()> pumpHook;
HookSlot<void()> waitHook;

}  // namespace

bool PumpMessages()
{
    if (const std::function<bool()> hook = pumpHook.Get()) return hook();
    if (IsMainThread()) CheckSynchronize(0);
    return true;
}

void SetMessagePumpHook(std::function<bool()> hook) { pumpHook.Set(std::move(hook)); }

void WhileWaiting()
{
    if (const std::function<void()> hook = waitHook.Get()) hook();
}

void SetWaitHook(std::function<void()> hook) { waitHook.Set(std::move(hook)); }

// ---- Threads --------------------------------------------------------------------------------

TThread::TThread(bool createSuspended)
{
    if (!createSuspended) throw EThread("A thread must be created suspended and started with Start");
}

TThread::~TThread()
{
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();
        return;
    }
    Terminate();
    WaitFor();
}

namespace {
std::atomic<int> runningThreads{0};
}

int RunningThreads() { return runningThreads.load(); }

bool WaitForRunningThreads(std::uint32_t timeout)
{
    const auto limit = SteadyClock::now() + std::chrono::milliseconds(timeout);
    while (runningThreads.load() > 0 && SteadyClock::now() < limit) {
        if (!IsMainThread() || !CheckSynchronize(0)) std::this_thread::yield();
    }
    return runningThreads.load() == 0;
}

void TThread::Resume()
{
    if (!FSuspended.exchange(false)) return;
    // The hub lock keeps the new thread from touching FThread before it is assigned.
    std::lock_guard guard(TheHub().Lock);
    ++runningThreads;
    FThread = std::thread([this] {
        Run();
        --runningThreads;  // the very last step: the object may be gone by now
    });
}

void TThread::Run()
{
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    FFinished = true;
    if (OnTerminate) {
        try {
            ::Synchronize([this] { OnTerminate(this); });
        } catch (...) {
            if (!FFatalException) FFatalException = std::current_exception();
        }
    }
    Hub& h = TheHub();
    bool freeSelf = false;
    {
        std::lock_guard guard(h.Lock);
        FDone = true;
        freeSelf = FreeOnTerminate;
        h.Changed.notify_all();
    }
    if (freeSelf) {
        FThread.detach();
        std::unique_ptr<TThread> self(this);
    }
}

void TThread::WaitFor()
{
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
    if (IsMainThread()) {
        // Keep running synchronised calls: the thread may need one (OnTerminate) to end.
        Hub& h = TheHub();
        std::unique_lock lock(h.Lock);
        while (!FDone) {
            if (!h.Queue.empty()) {
                lock.unlock();
                CheckSynchronize(0);
                lock.lock();
                continue;
            }
            h.Changed.wait(lock);
        }
    }
    FThread.join();
}
