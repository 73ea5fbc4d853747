/*
 * Delivers numbered signals to receivers that are known by name, so that a sender needs no pointer
 * to the window it addresses. Receivers are entered in one process-wide list, and Signal looks the
 * name up there, ignoring case, and posts to the receiver; a name that is not found is passed over
 * silently. Lookups share the list's lock, while changes to the list take it alone.
 */
#include "shell/Signals.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

struct wh {
    std::string name;
    TReceiver* handle;
};

struct SignalsState {
    std::shared_mutex mutex;
    std::vector<wh> Win_hnd;
};

SignalsState& state() {
    static SignalsState s;
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

} // namespace

void Add_handle(const std::string& name, TReceiver* window) {
    std::unique_lock lock(state().mutex);
    state().Win_hnd.push_back({name, window});
}

TReceiver* find_handle(const std::string& name) {
    const std::string wanted = upper(name);
    std::shared_lock lock(state().mutex);
    TReceiver* result = nullptr;
    for (const wh& entry : state().Win_hnd)
        if (upper(entry.name) == wanted) result = entry.handle; // the last registration wins
    return result;
}

void Signal(const std::string& window, uint32_t signal, uint32_t param) {
    const std::string wanted = upper(window);
    // The post happens under the shared lock, so a receiver cannot be destroyed
    // between its lookup and the post (remove_handle takes the lock exclusively).
    std::shared_lock lock(state().mutex);
    TReceiver* receiver = nullptr;
    for (const wh& entry : state().Win_hnd)
        if (upper(entry.name) == wanted) receiver = entry.handle; // the last registration wins
    // post() runs with the shared lock held, so it must not add or remove handles itself: that
    // would wait for a lock its own thread holds.
    if (receiver) receiver->post(signal, param);
}

void remove_handle(TReceiver* window) {
    if (!window) return;
    std::unique_lock lock(state().mutex);
    // A window may be entered under several names, so the whole list is walked. The entries stay
    // with a null handle and still count as registrations: where such an entry is the last of its
    // name, the lookup yields null.
    for (wh& entry : state().Win_hnd)
        if (entry.handle == window) entry.handle = nullptr;
}

TReceiver::~TReceiver() {
    remove_handle(this);
}

void clear_handles() {
    std::unique_lock lock(state().mutex);
    state().Win_hnd.clear();
}
