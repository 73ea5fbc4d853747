#pragma once
// The fan-out of a position message to the Stellarium clients: from the thread that sends
// it, and above SHARED_WRITE_CLIENTS clients also from a small pool of writer threads
// that sleep between messages.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/tcp_connection.h"

// From this many Stellarium clients on, pool threads share the writing of each position
// with the thread that sends it.
inline constexpr std::size_t SHARED_WRITE_CLIENTS = 64;
// Clients per piece of work of the pool: the writers take pieces until none is left.
inline constexpr std::size_t FAN_OUT_CHUNK_CLIENTS = 32;

// Writers that share one round of work with the thread that starts it: the round's
// chunks are taken one at a time by whoever is free, and run() returns once every chunk
// is done. The threads are started on first use and sleep between rounds.
class TFanOutPool {
  public:
    TFanOutPool() = default;
    ~TFanOutPool();
    TFanOutPool(const TFanOutPool&) = delete;
    TFanOutPool& operator=(const TFanOutPool&) = delete;

    std::size_t threads() const;

    // Runs work(0) to work(chunks - 1) on this thread and on up to `helpers` pool threads.
    // One round at a time (callers wait their turn). Where the system allows it, the round
    // runs at the lowest real-time priority (the pool's threads always, this thread until
    // the round is over); otherwise at the threads' own.
    void run(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work);

  private:
    void drain(uint64_t round);
    void loop();

    std::mutex run_mutex_;
    mutable std::mutex mutex_;
    std::condition_variable work_, done_cv_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* work_fn_ = nullptr;
    std::size_t chunks_ = 0, next_ = 0, done_ = 0;
    uint64_t round_ = 0;
    bool stop_ = false;
};

// Most pool threads a configured count ("TCP_Fanout_Threads") may ask for.
inline constexpr std::size_t MAX_FAN_OUT_HELPERS = 16;
// Most pool threads the cores give by themselves. The spread of a message over 500
// loopback clients falls with each writer that has a core of its own (one writer about
// 2.5 ms, three 1.3 ms, six 0.8 ms), but each writer more also costs a little more CPU in
// all (six: about 7 % more than three), so more than three are only had by asking
// ("TCP_Fanout_Threads").
inline constexpr std::size_t MAX_AUTOMATIC_FAN_OUT_HELPERS = 3;

// Pool threads beside the sender: `configured` when above 0 (at most MAX_FAN_OUT_HELPERS);
// otherwise one fewer than the cores this process may run on, at most
// MAX_AUTOMATIC_FAN_OUT_HELPERS.
std::size_t fan_out_helpers(int32_t configured = 0);

// Writes one position message to every client of `clients` (the list held still by the
// caller), `receivers` of them Stellarium's: on this thread alone up to SHARED_WRITE_CLIENTS
// receivers, above that by this thread and fan_out_helpers(configured_helpers) threads of
// `pool` (woken only then) together, each taking the next FAN_OUT_CHUNK_CLIENTS clients until none is left,
// so that the last client gets the message about as much sooner as there are writers.
// True when a client has bytes left for the server thread to watch, or its write failed.
bool fan_out_position(TFanOutPool& pool, const std::vector<std::unique_ptr<TConnection>>& clients,
                      const TPositionMessage& message, uint64_t sequence, std::size_t receivers,
                      int32_t configured_helpers = 0);
