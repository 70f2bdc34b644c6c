#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/qt/application.h"
#include "platform/system/threads.h"

namespace {

// Ends the GUI thread's loop from a worker through a synchronised call. A functor the worker
// queued on the loop itself would be shared through Qt's event queue and reference count,
// whose synchronisation ThreadSanitizer cannot see inside the uninstrumented Qt library, and
// it would report the functor's deletion on the worker as racing with its call.
void QuitFromWorker(QEventLoop& loop)
{
    Synchronize([&] { loop.quit(); });
}

}  // namespace

TEST(Synchronize, AWorkersCallRunsOnTheGuiThreadWhileTheEventLoopRuns)
{
    ASSERT_TRUE(IsMainThread());
    const std::thread::id gui = std::this_thread::get_id();
    QEventLoop loop;
    std::atomic<int> calls{0};
    std::thread::id ranOn;
    std::atomic<bool> workerDone{false};

    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            Synchronize([&] {
                ranOn = std::this_thread::get_id();
                ++calls;
            });
        workerDone = true;
        QuitFromWorker(loop);
    });
    // Only a guard against a hang: the loop normally ends as soon as the worker is done.
    QTimer::singleShot(20000, &loop, [&] { loop.quit(); });
    loop.exec();
    worker.join();

    EXPECT_TRUE(workerDone);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ranOn, gui);
}

TEST(Synchronize, AnErrorOfTheCallReachesTheWorker)
{
    QEventLoop loop;
    std::string caught;
    std::thread worker([&] {
        try {
            Synchronize([] { throw EInvalidGraphic("Bad frame"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        QuitFromWorker(loop);
    });
    QTimer::singleShot(20000, &loop, [&] { loop.quit(); });
    loop.exec();
    worker.join();
    EXPECT_EQ(caught, "Bad frame");
}

TEST(PumpMessages, HandlesTheHostsPendingEventsAndReportsAQuitRequest)
{
    // What a loop that waits inside a handler (a painter without a thread of its own) relies on.
    ASSERT_TRUE(IsMainThread());
    QObject receiver;
    bool handled = false;
    QMetaObject::invokeMethod(&receiver, [&] { handled = true; }, Qt::QueuedConnection);
    std::atomic<bool> synchronised{false};
    std::thread worker([&] { Synchronize([&] { synchronised = true; }); });
    while (!synchronised) PumpMessages();
    worker.join();
    EXPECT_TRUE(PumpMessages());
    EXPECT_TRUE(handled);

    // A quit request stands: every later pump reports it, until the loop it ends has ended.
    Application->Terminate();
    EXPECT_FALSE(PumpMessages());
    EXPECT_FALSE(PumpMessages());
}
