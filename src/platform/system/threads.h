#pragma once
// Threads with main-thread synchronisation, auto-reset events with timed waits, and the
// millisecond clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "classes.h"

// ---- Clock ----------------------------------------------------------------------------------

// Milliseconds since an arbitrary start, wrapping at 2^32 like the multimedia timer.
std::uint32_t timeGetTime();
// Sleeps for ms milliseconds (on the installed clock).
void Sleep(std::uint32_t ms);

// Time is a service: tests install a manual clock and step it, so nothing sleeps on the
// real clock. Waits on the manual clock end when Advance moves time past their deadline.
// One manual clock may be installed at a time.
class ManualClock {
public:
    ManualClock();   // installs itself, starting at 0
    explicit ManualClock(std::uint32_t start);
    ~ManualClock();  // restores the real clock and wakes every waiter
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    void Advance(std::uint32_t ms);
    std::uint32_t Now() const;
    // Threads now blocked in a timed wait or Sleep on this clock; tests wait for a worker
    // to block before they advance time.
    int Waiters() const;
    // Blocks (on the real clock) until at least count threads wait on this clock.
    void AwaitWaiters(int count) const;
    // Moves time on to the earliest deadline of the threads in a timed wait or Sleep, and
    // returns once every wait due by then has ended, so that each waiter sees exactly its own
    // deadline. False (time unchanged) when no thread waits with a time-out.
    bool AdvanceToNextDeadline();
};

// ---- Events ---------------------------------------------------------------------------------

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// Auto-reset event: a successful wait consumes the signal.
class TEvent {
public:
    explicit TEvent(bool initiallySignaled = false);
    ~TEvent();
    void SetEvent();
    void ResetEvent();
    // Waits up to timeout ms (INFINITE: forever) on the installed clock.
    TWaitResult WaitFor(std::uint32_t timeout);

private:
    struct State;
    std::shared_ptr<State> FState;
};

// ---- Main thread and synchronisation ----------------------------------------------------------

std::thread::id MainThreadID();
bool IsMainThread();
// Makes the calling thread the main thread (the host calls it at start-up; tests may too).
void SetMainThread();

// Runs method on the main thread and waits for it; on the main thread it runs at once.
// An exception raised by method is re-raised in the calling thread.
void Synchronize(const std::function<void()>& method);
// Runs the queued synchronised calls on the main thread; answers whether any ran. Waits up
// to timeout ms for a first call when none is queued.
bool CheckSynchronize(std::uint32_t timeout = 0);
// Called whenever a call is queued, from the queuing thread, so the host can wake the GUI thread.
void SetWakeMainThreadHook(std::function<void()> hook);

// Handles the host's pending messages on the main thread, as a loop that waits in the caller
// must; answers false when the host has been asked to quit (the request stands and ends the
// host's loop once control returns to it). Without a host it handles the queued synchronised
// calls only and answers true.
bool PumpMessages();
void SetMessagePumpHook(std::function<bool()> hook);

// Code that blocks the calling thread on work done elsewhere (another process, say) calls
// WhileWaiting about every WaitHookInterval milliseconds of its wait, so that the host can
// keep the program's windows painted meanwhile. The host's hook acts on the main thread only
// and runs nothing of the program's own: no handler, no synchronised call, no user input.
// Without a hook it does nothing.
inline constexpr int WaitHookInterval = 40;
void WhileWaiting();
void SetWaitHook(std::function<void()> hook);

// ---- Threads --------------------------------------------------------------------------------

// Threads whose run has not yet returned, the last steps of one that frees itself included. The
// application waits for them before the process ends, so that none outlives what it uses.
int RunningThreads();
// Runs the queued synchronised calls until no thread is running, or timeout ms have passed on
// the real clock; answers whether none is left.
bool WaitForRunningThreads(std::uint32_t timeout);

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread object created suspended: Execute is virtual, so the thread can only start once
// the derived object exists, through Resume or Start (a constructor argument of false
// raises EThread). When FreeOnTerminate is set the object deletes itself after Execute
// ends and OnTerminate (run on the main thread through Synchronize) has run; such a thread
// must be made with new and never deleted by its maker once started. An exception that
// leaves Execute ends the thread and is kept in FatalException.
class TThread : public TObject {
public:
    PAGOLIN_CLASS_NAME(TThread)
    explicit TThread(bool createSuspended);
    ~TThread() override;

    void Resume();
    void Start() { Resume(); }
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits for Execute to end (not to be used on a free-on-terminate thread).
    void WaitFor();
    bool Suspended() const { return FSuspended; }
    bool Finished() const { return FFinished; }
    std::exception_ptr FatalException() const { return FFatalException; }

    bool FreeOnTerminate = false;
    TThreadPriority Priority = tpNormal;  // a hint only
    TNotifyEvent OnTerminate;

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& method) { ::Synchronize(method); }

private:
    void Run();
    std::exception_ptr FFatalException;
    bool FDone = false;  // the run, OnTerminate included, is over; guarded by the threads' lock
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FSuspended{true};
    std::atomic<bool> FFinished{false};
};
