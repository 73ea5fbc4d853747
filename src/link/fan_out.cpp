#include "link/fan_out.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace {

// The writers run at the lowest real-time priority during a round, where the system allows
// it (CAP_SYS_NICE or a real-time limit; otherwise they stay as they are): a client's
// reader on this computer, woken by the write, then does not take the core between two
// writes of the round. A round is short and bounded: one write that never blocks per client.
bool become_realtime() {
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
}

// The calling thread in real time for as long as it lives, then as it was.
class TRealtimeRound {
  public:
    TRealtimeRound() {
        raised_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0 && policy_ != SCHED_FIFO &&
                  policy_ != SCHED_RR && become_realtime();
    }
    ~TRealtimeRound() {
        if (raised_) pthread_setschedparam(pthread_self(), policy_, &param_);
    }
    TRealtimeRound(const TRealtimeRound&) = delete;
    TRealtimeRound& operator=(const TRealtimeRound&) = delete;

  private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    bool raised_ = false;
};

} // namespace

TFanOutPool::~TFanOutPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::size_t TFanOutPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void TFanOutPool::run(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work) {
    std::lock_guard turn(run_mutex_);
    uint64_t round;
    {
        std::lock_guard lock(mutex_);
        while (threads_.size() < helpers) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                // No thread to be had now (the system is out of them): the helpers are
                // only help, this thread writes every chunk the pool does not take.
                break;
            }
        }
        work_fn_ = &work;
        chunks_ = chunks;
        next_ = 0;
        done_ = 0;
        round = ++round_;
    }
    TRealtimeRound realtime;
    if (helpers > 0) work_.notify_all();
    drain(round);
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [this] { return done_ == chunks_; });
    work_fn_ = nullptr;
}

void TFanOutPool::drain(uint64_t round) {
    for (;;) {
        std::size_t chunk;
        const std::function<void(std::size_t)>* work;
        {
            std::lock_guard lock(mutex_);
            if (round_ != round || next_ >= chunks_) return;
            chunk = next_++;
            work = work_fn_;
        }
        (*work)(chunk);
        std::lock_guard lock(mutex_);
        if (++done_ == chunks_) done_cv_.notify_all();
    }
}

void TFanOutPool::loop() {
    pthread_setname_np(pthread_self(), "tcp_fanout");
    // The pool's threads only ever write rounds: they stay in real time (where allowed).
    become_realtime();
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        lock.unlock();
        drain(seen);
        lock.lock();
    }
}

std::size_t fan_out_helpers(int32_t configured) {
    if (configured > 0)
        return std::min<std::size_t>(static_cast<std::size_t>(configured), MAX_FAN_OUT_HELPERS);
    // The cores this process may run on (a `taskset`, a service's CPU set), not all the
    // computer's: more writers than cores only take turns on them.
    unsigned cores = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (cores == 0) cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, MAX_AUTOMATIC_FAN_OUT_HELPERS);
}

bool fan_out_position(TFanOutPool& pool, const std::vector<std::unique_ptr<TConnection>>& clients,
                      const TPositionMessage& message, uint64_t sequence, std::size_t receivers,
                      int32_t configured_helpers) {
    // One clock reading for the message: each client's lag check compares with it.
    const auto now = std::chrono::steady_clock::now();
    const std::size_t n = clients.size();
    if (receivers <= SHARED_WRITE_CLIENTS) {
        bool left = false;
        for (const auto& client : clients)
            left |= client->write_position(message, sequence, now);
        return left;
    }
    // Chunks smaller than a writer's share: whoever is free takes the next, so that a
    // writer that wakes late (or is preempted) leaves its part to the others instead of
    // delaying the last clients by a whole share.
    std::atomic<bool> watch{false};
    const std::size_t chunks = (n + FAN_OUT_CHUNK_CLIENTS - 1) / FAN_OUT_CHUNK_CLIENTS;
    const std::size_t helpers = std::min(fan_out_helpers(configured_helpers), chunks - 1);
    pool.run(chunks, helpers, [&](std::size_t chunk) {
        bool left = false;
        const std::size_t end = std::min(n, (chunk + 1) * FAN_OUT_CHUNK_CLIENTS);
        for (std::size_t i = chunk * FAN_OUT_CHUNK_CLIENTS; i < end; ++i)
            left |= clients[i]->write_position(message, sequence, now);
        if (left) watch = true;
    });
    return watch;
}
