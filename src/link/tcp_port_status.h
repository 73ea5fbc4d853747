#pragma once
// The state of each port of the telescope server (starting, listening, retrying, failed,
// stopped) with what the views show of it. Any thread; the server thread changes it, the
// owner's threads read it and wait for a port to listen.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "link/IPConnect.h"

class TPortStatuses {
  public:
    // Every port Stopped (not hosted).
    TPortStatuses();

    // Records the state of a port; true when what the views show of it changed.
    bool set(TProtocol protocol, TTCP_Server::State state, bool enabled, bool listening, int32_t port,
             const std::string& error, int32_t retry_ms);
    // The server has stopped: no port listens, and each that did not fail is Stopped.
    void mark_stopped();

    TTCP_Server::State state(TProtocol protocol) const;
    TServerStatus status(TProtocol protocol) const;
    // The port listened on once the pause is over (at most `timeout`), or -1.
    int32_t wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const;
    // The port listened on now, or -1.
    int32_t listening_port(TProtocol protocol) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TTCP_Server::State states_[PROTOCOL_COUNT];
    TServerStatus statuses_[PROTOCOL_COUNT];
};
