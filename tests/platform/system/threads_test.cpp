/*
 * Tests the threading layer on a thread the fixture marks as the main one. Workers hand calls to
 * Synchronize, and the main thread runs them in CheckSynchronize, optionally woken through a hook.
 * TEvent, Sleep and timeGetTime follow a ManualClock while one exists, so timeouts are driven by
 * Advance rather than real time. TThread objects are created suspended and started with Start;
 * their OnTerminate handler runs on the main thread. RunningThreads counts the threads that have
 * started and not yet finished, including those that free themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/system/threads.h"

namespace {

class Threads : public ::testing::Test {
protected:
    // The test's own thread becomes the main thread for Synchronize and CheckSynchronize. TearDown
    // clears the hook so a lambda that captured a finished test's locals is not called later.
    void SetUp() override { SetMainThread(); }
    void TearDown() override { SetWakeMainThreadHook(nullptr); }
    // Runs synchronised calls until done() holds (bounded, so a fault fails instead of hanging).
    template <class Done>
    bool PumpUntil(Done done)
    {
        // Each round waits up to 10 for a queued call, and at most 1000 rounds run before the
        // answer is taken from done() as it stands.
        for (int i = 0; i < 1000 && !done(); ++i) CheckSynchronize(10);
        return done();
    }
};

TEST_F(Threads, SynchronizeRunsOnTheMainThreadWhileTheWorkerWaits)
{
    std::atomic<int> wakes{0};
    SetWakeMainThreadHook([&] { ++wakes; });
    std::atomic<bool> workerPassed{false};
    std::thread::id ranOn;
    bool workerWasBlocked = false;
    std::thread worker([&] {
        Synchronize([&] {
            ranOn = std::this_thread::get_id();
            // workerPassed is set only after Synchronize returns, so finding it false here shows
            // the worker is still held inside Synchronize while its call runs.
            workerWasBlocked = !workerPassed.load();
        });
        workerPassed = true;
    });
    EXPECT_TRUE(CheckSynchronize(10000));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(workerWasBlocked);
    // The single queued call woke the main thread through the hook exactly once.
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_FALSE(CheckSynchronize(0));  // nothing left
}

TEST_F(Threads, SynchronizeReRaisesInTheWorkerAndRunsAtOnceOnTheMainThread)
{
    std::string caught;
    std::thread worker([&] {
        try {
            // The exception is thrown on the main thread inside CheckSynchronize but is carried
            // back and raised in the worker, so CheckSynchronize itself reports success.
            Synchronize([] { throw EInvalidGraphic("from the main thread"); });
        } catch (const EInvalidGraphic& e) {
            caught = e.what();
        }
    });
    EXPECT_TRUE(CheckSynchronize(10000));
    worker.join();
    EXPECT_EQ(caught, "from the main thread");

    bool ran = false;
    // On the main thread Synchronize runs the call directly, without any pumping.
    Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(Threads, CheckSynchronizeBelongsToTheMainThread)
{
    bool raised = false;
    std::thread worker([&] {
        try {
            // Only the thread given to SetMainThread may run synchronised calls; any other thread
            // gets EThread.
            CheckSynchronize(0);
        } catch (const EThread&) {
            raised = true;
        }
    });
    worker.join();
    EXPECT_TRUE(raised);
}

TEST_F(Threads, EventWaitTimesOutOnTheManualClock)
{
    ManualClock clock;
    TEvent event;
    TWaitResult result = wrError;
    std::thread worker([&] { result = event.WaitFor(100); });
    // The clock must not move before the worker is waiting; otherwise the 100 would count from a
    // later time.
    clock.AwaitWaiters(1);
    clock.Advance(99);
    EXPECT_EQ(clock.Waiters(), 1);  // still waiting one millisecond short
    clock.Advance(1);
    worker.join();
    EXPECT_EQ(result, wrTimeout);
    EXPECT_EQ(clock.Waiters(), 0);
}

TEST_F(Threads, EventWaitIsWokenAndTheSignalIsConsumed)
{
    ManualClock clock;
    TEvent event;
    TWaitResult result = wrError;
    std::thread worker([&] { result = event.WaitFor(INFINITE); });
    clock.AwaitWaiters(1);
    event.SetEvent();
    worker.join();
    EXPECT_EQ(result, wrSignaled);
    // The wait that returned wrSignaled used up the signal, so an immediate second wait finds
    // none.
    EXPECT_EQ(event.WaitFor(0), wrTimeout);  // auto-reset

    // An event built with true starts signalled. The first zero wait takes that signal and the
    // second finds nothing. ResetEvent drops a pending signal before anyone takes it.
    TEvent preset(true);
    EXPECT_EQ(preset.WaitFor(0), wrSignaled);
    EXPECT_EQ(preset.WaitFor(0), wrTimeout);
    preset.SetEvent();
    preset.ResetEvent();
    EXPECT_EQ(preset.WaitFor(0), wrTimeout);
}

TEST_F(Threads, EventWaitOnTheRealClockIsWokenToo)
{
    TEvent event;
    std::thread worker([&] { event.SetEvent(); });
    EXPECT_EQ(event.WaitFor(60000), wrSignaled);
    worker.join();
}

TEST_F(Threads, SleepAndTimeFollowTheManualClock)
{
    // The start is 16 below 2^32, so after 50 ms the 32-bit time is 0xFFFFFFF0 + 50 = 2^32 + 34,
    // which wraps to 34.
    ManualClock clock(0xFFFFFFF0u);
    EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Sleep(50);
        woke = true;
    });
    clock.AwaitWaiters(1);
    clock.Advance(49);
    EXPECT_FALSE(woke.load());
    clock.Advance(1);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(timeGetTime(), 0x00000022u);  // wrapped like the multimedia timer
    Sleep(0);                                // returns at once
    // Only one ManualClock may exist at a time; a second one raises EInvalidOperation.
    EXPECT_THROW(ManualClock second, EInvalidOperation);
}

TEST_F(Threads, CheckSynchronizeWaitsOnTheManualClock)
{
    ManualClock clock;
    bool any = true;
    std::thread advancer([&] {
        clock.AwaitWaiters(1);
        clock.Advance(20);
    });
    // With nothing queued, CheckSynchronize sleeps through the 20 manual milliseconds the advancer
    // supplies and answers false.
    any = CheckSynchronize(20);
    advancer.join();
    EXPECT_FALSE(any);
}

class Worker : public TThread {
public:
    // Passing true creates the thread suspended, as TThread requires; Eager below shows that false
    // raises EThread.
    explicit Worker(std::function<void()> body) : TThread(true), FBody(std::move(body)) {}
    ~Worker() override
    {
        WaitFor();  // a derived thread must not outlive its own members
        if (Destroyed) Destroyed->set_value(std::this_thread::get_id());
    }
    // When set, this promise reports which thread ran the destructor.
    std::promise<std::thread::id>* Destroyed = nullptr;

protected:
    void Execute() override { FBody(); }

private:
    std::function<void()> FBody;
};

TEST_F(Threads, FreeOnTerminateThreadRunsOnTerminateOnTheMainThreadAndFreesItself)
{
    std::promise<std::thread::id> destroyed;
    std::atomic<bool> executed{false};
    auto owned = std::make_unique<Worker>([&] { executed = true; });
    Worker* worker = owned.release();  // from here on the thread owns itself
    // With FreeOnTerminate the thread deletes itself after OnTerminate has run. worker is then
    // only compared, never used.
    worker->FreeOnTerminate = true;
    worker->Destroyed = &destroyed;
    std::thread::id terminateThread;
    bool terminated = false;
    worker->OnTerminate = [&](TObject* sender) {
        EXPECT_EQ(sender, worker);
        terminateThread = std::this_thread::get_id();
        terminated = true;
    };
    EXPECT_TRUE(worker->Suspended());
    worker->Start();
    // OnTerminate runs only when this thread pumps synchronised calls, so the test pumps until the
    // handler has run.
    ASSERT_TRUE(PumpUntil([&] { return terminated; }));
    EXPECT_TRUE(executed.load());
    EXPECT_EQ(terminateThread, std::this_thread::get_id());
    auto future = destroyed.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());  // freed on its own thread
    // The thread still counts as running for a moment after it freed itself; the tests after
    // this one expect none.
    EXPECT_TRUE(WaitForRunningThreads(30000));
}

TEST_F(Threads, AThreadThatFreesItselfCountsAsRunningUntilItsLastStep)
{
    // The previous test waited for its self-freeing thread, so the count starts at zero here.
    ASSERT_EQ(RunningThreads(), 0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto owned = std::make_unique<Worker>([released] { released.wait(); });
    Worker* worker = owned.release();
    worker->FreeOnTerminate = true;
    bool terminated = false;
    worker->OnTerminate = [&](TObject*) { terminated = true; };
    EXPECT_EQ(RunningThreads(), 0) << "a suspended thread is not running";
    worker->Start();
    EXPECT_EQ(RunningThreads(), 1);
    // A zero timeout answers false at once while one thread still runs.
    EXPECT_FALSE(WaitForRunningThreads(0));
    release.set_value();
    // The termination handler runs on this thread while the wait goes on.
    EXPECT_TRUE(WaitForRunningThreads(30000));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(RunningThreads(), 0);
}

TEST_F(Threads, WaitForOnTheMainThreadRunsTheTerminationHandler)
{
    // A thread on the stack does not free itself; its destructor waits for it.
    Worker worker([] {});
    bool terminated = false;
    worker.OnTerminate = [&](TObject*) { terminated = true; };
    worker.Start();
    // WaitFor on the main thread runs the pending OnTerminate itself, without a separate pump.
    worker.WaitFor();
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(worker.Finished());
}

TEST_F(Threads, AnExceptionEndsTheThreadAndIsKept)
{
    Worker worker([] { throw EAbort("stopped"); });
    worker.Start();
    worker.WaitFor();
    ASSERT_TRUE(worker.FatalException());
    // The exception that ended Execute is kept as an exception_ptr and can be raised again on
    // another thread.
    EXPECT_THROW(std::rethrow_exception(worker.FatalException()), EAbort);
}

TEST_F(Threads, TerminateIsSeenByTheRunningThread)
{
    TEvent started;
    Worker* self = nullptr;
    Worker worker([&] {
        started.SetEvent();
        while (!self->Terminated()) Sleep(0);
    });
    // self is set before Start, and the thread is suspended until then, so the body never reads a
    // null self.
    self = &worker;
    worker.Start();
    ASSERT_EQ(started.WaitFor(60000), wrSignaled);
    // Terminate only raises the flag the body polls; the body ends itself, and WaitFor then sees
    // it finished.
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
}

class Eager : public TThread {
public:
    Eager() : TThread(false) {}

protected:
    void Execute() override {}
};

TEST_F(Threads, ThreadsMustBeCreatedSuspended) { EXPECT_THROW(Eager{}, EThread); }

}  // namespace
