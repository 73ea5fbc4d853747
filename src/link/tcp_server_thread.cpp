#include "link/tcp_server_thread.h"

#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TServerThread::~TServerThread() {
    for (int fd : wake_pipe_)
        if (fd >= 0) ::close(fd);
}

bool TServerThread::start(std::function<void(QObject* context)> begin, std::function<void()> end,
                          std::string& error) {
    if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("no wake-up pipe: ") + std::strerror(errno);
        wake_pipe_[0] = wake_pipe_[1] = -1;
        std::lock_guard lock(mutex_);
        closed_ = true;
        tasks_.clear();
        return false;
    }
    begin_ = std::move(begin);
    end_ = std::move(end);
    thread_ = std::thread([this] {
        // Named for process listings and the idle benchmark (15 characters at most).
        pthread_setname_np(pthread_self(), "tcp_server");
        run();
    });
    return true;
}

bool TServerThread::post(std::function<void()> task, const std::function<bool()>& admit) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || (admit && !admit())) return false;
        tasks_.push_back(std::move(task));
    }
    if (thread_.joinable()) wake();
    return true;
}

void TServerThread::post_counted(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !thread_.joinable()) return;
        pending_.fetch_add(1, std::memory_order_relaxed);
        tasks_.push_back([this, task = std::move(task)] {
            pending_.fetch_sub(1, std::memory_order_relaxed);
            task();
        });
        if (tasks_.size() > 1) return; // the server thread has been woken already
    }
    wake();
}

bool TServerThread::stop(std::function<void()> last) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        closed_ = true;
        if (thread_.joinable()) tasks_.push_back(std::move(last));
    }
    if (thread_.joinable()) {
        wake();
        if (on_this_thread()) {
            thread_.detach(); // not meant to be called from here; the loop still ends
            return false;
        }
        thread_.join();
    }
    return true;
}

void TServerThread::quit() {
    quit_ = true;
    if (loop_) loop_->quit();
}

void TServerThread::wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &byte, 1);
}

// The server thread: its event loop, its Qt objects, and their end.
void TServerThread::run() {
    QEventLoop loop;
    loop_ = &loop;
    auto* context = new QObject;
    auto* notifier = new QSocketNotifier(wake_pipe_[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [this] { run_tasks(); });
    begin_(context);

    run_tasks(); // a stop that came before the loop started
    if (!quit_) loop.exec();
    delete context; // the notifiers and timers with it
    end_();
    loop_ = nullptr;
}

void TServerThread::run_tasks() {
    char drain[256];
    while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
    }
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks)
        task();
}
