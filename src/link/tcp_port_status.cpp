/*
 * Keeps two parallel arrays indexed by protocol: the state, from which the port queries and the
 * wait get their answer, and the status record, copied out whole. One mutex guards both, so a
 * reader gets no half-written entry. Writers notify the condition variable after storing, and a
 * waiting thread then rechecks its own port's state.
 */
#include "link/tcp_port_status.h"

#include <cstddef>

namespace {
// The result indexes the arrays unchecked, so protocol values must lie in 0 to PROTOCOL_COUNT - 1.
std::size_t index_of(TProtocol protocol) {
    return static_cast<std::size_t>(protocol);
}
} // namespace

TPortStatuses::TPortStatuses() {
    for (std::size_t i = 0; i < PROTOCOL_COUNT; ++i) {
        statuses_[i].protocol = static_cast<TProtocol>(i);
        states_[i] = TTCP_Server::State::Stopped; // not hosted
    }
}

bool TPortStatuses::set(TProtocol protocol, TTCP_Server::State state, bool enabled, bool listening,
                        int32_t port, const std::string& error, int32_t retry_ms) {
    std::lock_guard lock(mutex_);
    const std::size_t i = index_of(protocol);
    TServerStatus& status = statuses_[i];
    // Compared before the fields are overwritten; a new state or retry_ms alone is stored but
    // yields false.
    const bool changed = status.enabled != enabled || status.listening != listening || status.port != port ||
                         status.error != error;
    status.enabled = enabled;
    status.listening = listening;
    status.port = port;
    status.error = error;
    status.retry_ms = retry_ms;
    states_[i] = state;
    changed_.notify_all();
    return changed;
}

void TPortStatuses::mark_stopped() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < PROTOCOL_COUNT; ++i) {
        // A Failed port also keeps its error text.
        if (states_[i] != TTCP_Server::State::Failed) states_[i] = TTCP_Server::State::Stopped;
        statuses_[i].listening = false;
    }
    changed_.notify_all();
}

TTCP_Server::State TPortStatuses::state(TProtocol protocol) const {
    std::lock_guard lock(mutex_);
    return states_[index_of(protocol)];
}

TServerStatus TPortStatuses::status(TProtocol protocol) const {
    std::lock_guard lock(mutex_);
    return statuses_[index_of(protocol)];
}

int32_t TPortStatuses::wait_listening(TProtocol protocol, std::chrono::milliseconds timeout) const {
    const std::size_t i = index_of(protocol);
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex so that set can get in; a port that turns Failed gives -1 at
    // once, without using up the timeout.
    changed_.wait_for(lock, timeout, [&] { return states_[i] != TTCP_Server::State::Starting; });
    return states_[i] == TTCP_Server::State::Listening ? statuses_[i].port : -1;
}

int32_t TPortStatuses::listening_port(TProtocol protocol) const {
    std::lock_guard lock(mutex_);
    const std::size_t i = index_of(protocol);
    return states_[i] == TTCP_Server::State::Listening ? statuses_[i].port : -1;
}
