// The telescope server's thread with its task queue, and the states of its ports.

#include "link/tcp_port_status.h"
#include "link/tcp_server_thread.h"
#include "support/qt_application.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The thread's event loop needs the application.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// Upper limit for each wait on another thread. A wait returns as soon as its result is there, so
// only a failing run takes this long.
constexpr auto DEADLINE = 30s;

// What ran, in order, and on which thread.
class Steps {
  public:
    // Step and thread id are added under one lock, so the two lists stay the same length and in
    // the same order.
    void add(const std::string& step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
        threads_.push_back(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the caller can compare it while the server thread may
    // still be adding.
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::vector<std::thread::id> threads_;
};

// Hands over one task before the start, one while the thread runs and one through stop(), then
// compares the recorded order with the begin and end callbacks around them.
TEST(ServerThreadTest, TasksQueuedBeforeTheStartRunAfterBeginAndTheLastTaskEndsTheThread) {
    Steps steps;
    TServerThread thread;
    EXPECT_TRUE(thread.post([&] { steps.add("early"); }));
    bool context_given = false;
    std::string error;
    ASSERT_TRUE(thread.start(
        [&](QObject* context) {
            context_given = context != nullptr;
            steps.add("begin");
        },
        [&] { steps.add("end"); }, error))
        << error;
    // The promise is set after the step is recorded, so once the wait returns "later" is in the
    // list and stop() comes after it.
    std::promise<void> ran;
    EXPECT_TRUE(thread.post([&] {
        steps.add("later");
        ran.set_value();
    }));
    ASSERT_EQ(ran.get_future().wait_for(DEADLINE), std::future_status::ready);

    // The last task itself calls quit(); the end callback still runs after it, as the expected
    // order below shows.
    EXPECT_TRUE(thread.stop([&] {
        steps.add("last");
        thread.quit();
    }));
    EXPECT_FALSE(thread.running());
    // context_given is a plain bool written on the server thread, so it is read only after the
    // thread has ended.
    EXPECT_TRUE(context_given);
    EXPECT_EQ(steps.steps(), (std::vector<std::string>{"begin", "early", "later", "last", "end"}));
    // Covers the begin and end callbacks as well as the tasks: none of the five steps ran on the
    // test's thread.
    for (std::thread::id id : steps.threads())
        EXPECT_NE(id, std::this_thread::get_id());

    // Closed: nothing more is queued or stopped.
    EXPECT_FALSE(thread.post([&] { steps.add("too late"); }));
    EXPECT_FALSE(thread.while_open([&] { steps.add("too late"); }));
    EXPECT_FALSE(thread.stop([&] { steps.add("too late"); }));
    EXPECT_EQ(steps.steps().size(), 5u);
}

// The second argument of post() decides whether the task is taken. The test then blocks the thread
// with one task, so that the count of waiting tasks can be read at a known moment.
TEST(ServerThreadTest, ARefusedTaskIsNotQueuedAndCountedTasksArePendingUntilTheyRun) {
    TServerThread thread;
    // Before the start a counted task is not taken.
    thread.post_counted([] { ADD_FAILURE() << "a counted task ran that was handed over before the start"; });
    EXPECT_EQ(thread.pending(), 0u);
    std::string error;
    ASSERT_TRUE(thread.start([](QObject*) {}, [] {}, error)) << error;

    bool refused_ran = false;
    int admitted = 0;
    EXPECT_FALSE(thread.post([&] { refused_ran = true; }, [&] { return false; }));
    // True on the first call only; a second call would raise the count to 2 and fail the check at
    // the end.
    EXPECT_TRUE(thread.post([] {}, [&] { return ++admitted == 1; }));

    // The thread held in a task: a counted task waits behind it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    thread.post([&] {
        holding.set_value();
        // The time limit lets the thread go on even if the release never comes.
        released.wait_for(DEADLINE);
    });
    // Wait until the thread is inside the holding task; from then on the counted task cannot run
    // before pending() is read.
    ASSERT_EQ(holding.get_future().wait_for(DEADLINE), std::future_status::ready);
    std::promise<void> counted_ran;
    thread.post_counted([&] { counted_ran.set_value(); });
    // One, not two: the holding task came through plain post() and is not in the count.
    EXPECT_EQ(thread.pending(), 1u);
    release.set_value();
    ASSERT_EQ(counted_ran.get_future().wait_for(DEADLINE), std::future_status::ready);

    EXPECT_TRUE(thread.stop([&] { thread.quit(); }));
    EXPECT_EQ(thread.pending(), 0u);
    // Read after the stop, when a task queued by mistake would have had its chance to run.
    EXPECT_FALSE(refused_ran);
    EXPECT_EQ(admitted, 1);
}

TEST(PortStatusesTest, WhatTheViewsShowAndTheWaitForAPort) {
    TPortStatuses statuses;
    // A protocol that was never set reads as Stopped, and its record still carries its own
    // protocol.
    EXPECT_EQ(statuses.state(TProtocol::lx200), TTCP_Server::State::Stopped);
    EXPECT_EQ(statuses.status(TProtocol::lx200).protocol, TProtocol::lx200);

    // A change the views show is told; the state or the retry period alone is not.
    EXPECT_TRUE(statuses.set(TProtocol::stellarium, TTCP_Server::State::Starting, true, false, 10001, "", 0));
    // The state goes from Starting to Retrying and the period from 0 to 3000, yet set() returns
    // false. The new values are stored all the same, as the next check shows; only the error text
    // "taken" makes the following call return true.
    EXPECT_FALSE(
        statuses.set(TProtocol::stellarium, TTCP_Server::State::Retrying, true, false, 10001, "", 3000));
    EXPECT_EQ(statuses.status(TProtocol::stellarium).retry_ms, 3000);
    EXPECT_TRUE(
        statuses.set(TProtocol::stellarium, TTCP_Server::State::Retrying, true, false, 10001, "taken", 3000));
    // Port 10001 is stored, but its listening flag is false, so -1 is returned.
    EXPECT_EQ(statuses.listening_port(TProtocol::stellarium), -1);

    // A port that is starting is waited for until it listens.
    EXPECT_TRUE(statuses.set(TProtocol::lx200, TTCP_Server::State::Starting, true, false, 10002, "", 0));
    // The change may come before or during the wait below; either way the wait must return 10002.
    std::thread listen(
        [&] { statuses.set(TProtocol::lx200, TTCP_Server::State::Listening, true, true, 10002, "", 0); });
    EXPECT_EQ(statuses.wait_listening(TProtocol::lx200, DEADLINE), 10002);
    listen.join();
    EXPECT_EQ(statuses.listening_port(TProtocol::lx200), 10002);
    // One that failed is not waited for.
    statuses.set(TProtocol::encoder, TTCP_Server::State::Failed, true, false, -1, "not a port", 0);
    // Failed is final for the wait: it gives -1 although the deadline is far off.
    EXPECT_EQ(statuses.wait_listening(TProtocol::encoder, DEADLINE), -1);

    // Stopped: nothing listens, and a failed port keeps its failure.
    statuses.mark_stopped();
    EXPECT_EQ(statuses.state(TProtocol::lx200), TTCP_Server::State::Stopped);
    EXPECT_FALSE(statuses.status(TProtocol::lx200).listening);
    EXPECT_EQ(statuses.listening_port(TProtocol::lx200), -1);
    // Only the listening port was turned to Stopped; the failed one keeps both state and error
    // text, so the reason can still be read after the stop.
    EXPECT_EQ(statuses.state(TProtocol::encoder), TTCP_Server::State::Failed);
    EXPECT_EQ(statuses.status(TProtocol::encoder).error, "not a port");
}

} // namespace
