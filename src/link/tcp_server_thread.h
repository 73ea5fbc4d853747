#pragma once
// The telescope server's thread: a Qt event loop, and the tasks the owner's threads hand it.
// Threads meet only through the queue's mutex and a wake-up pipe: the owner's threads queue
// tasks, write one byte to the pipe, and the server thread, whose event loop watches the
// pipe, runs them. Every Qt object of the server lives and dies on this thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QEventLoop;
class QObject;

class TServerThread {
  public:
    TServerThread() = default;
    TServerThread(const TServerThread&) = delete;
    TServerThread& operator=(const TServerThread&) = delete;
    // Closes the wake-up pipe; the thread has ended (stop) or was never started.
    ~TServerThread();

    // Starts the thread: it makes `begin(context)` the parent of every Qt object of the
    // server, runs the tasks queued so far, then its event loop until quit, and calls
    // `end()` when the Qt objects are gone. Without a wake-up pipe the thread does not
    // start, the queue is closed and its tasks dropped: false, with the system's reason.
    bool start(std::function<void(QObject* context)> begin, std::function<void()> end, std::string& error);
    bool running() const { return thread_.joinable(); }
    bool on_this_thread() const { return thread_.get_id() == std::this_thread::get_id(); }

    // Queues a task unless the queue is closed or `admit` (called under the queue's lock,
    // so that what it records and the task go together) refuses it; wakes the thread when
    // it runs. False when the task was not queued.
    bool post(std::function<void()> task, const std::function<bool()>& admit = {});
    // Calls f under the queue's lock while the queue is open; false (and no call) once closed.
    template <class F> bool while_open(F f) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        f();
        return true;
    }
    // A task for the running thread, counted in pending() until it runs; the thread is
    // woken once for tasks that wait together.
    void post_counted(std::function<void()> task);
    std::size_t pending() const { return pending_.load(std::memory_order_relaxed); }

    // Closes the queue with `last` as its last task, wakes the thread and waits for it to
    // end. True when the thread has ended (or never ran); false when the queue was closed
    // already, or when called on the thread itself (which is let go and ends after `last`).
    bool stop(std::function<void()> last);
    // On the thread: its event loop ends after the task that calls this.
    void quit();

  private:
    void wake();
    void run();
    void run_tasks();

    std::function<void(QObject*)> begin_;
    std::function<void()> end_;
    std::thread thread_;
    int wake_pipe_[2] = {-1, -1}; // read end watched by the server thread
    // Server thread only:
    QEventLoop* loop_ = nullptr;
    bool quit_ = false;

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_; // guarded by mutex_
    bool closed_ = false;                     // guarded by mutex_
    std::atomic<std::size_t> pending_{0};
};
