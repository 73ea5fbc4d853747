#pragma once
// The site and the time from a GPS receiver, through the gpsd service on this computer
// (libgps: gpsd's own client library, which follows its protocol's versions). The client
// reads gpsd on a thread of its own, so that the program never waits for it: a caller
// only copies the latest reading. Without gpsd it tries again every few seconds.
// Plain C++: no Qt.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

enum class TGpsState {
    Connecting, // not yet tried
    NoGpsd,     // gpsd cannot be reached (not installed, not running, gone)
    NoFix,      // gpsd answers, but the receiver has no position (yet)
    Fix,        // a position: latitude and longitude are valid
};

struct TGpsReading {
    TGpsState state = TGpsState::Connecting;
    double latitude = 0.0;  // degrees, north positive; valid in state Fix
    double longitude = 0.0; // degrees, east positive; valid in state Fix
    // Height above the mean sea level, metres, when the fix is three-dimensional (above the
    // ellipsoid when the receiver gives no sea level).
    std::optional<double> height_m;
    // The receiver's time of its last report, when it gave one.
    std::optional<std::chrono::system_clock::time_point> gps_time;
    // The system clock minus the receiver's time at the moment that report arrived,
    // seconds (positive: the system clock is ahead). Includes the delay of the report,
    // well under a second.
    std::optional<double> clock_offset_seconds;
    // How often gpsd has been reached: one more each time the client connects to it
    // (again, after it went away). 0 before the first time.
    uint64_t gpsd_connection = 0;
};

// A sentence for the user about a state, for a message line or a console event.
std::string gps_state_text(TGpsState state);

class TGpsClient {
  public:
    struct Options {
        std::string host = "localhost";
        std::string port = "2947";             // gpsd's port
        std::chrono::milliseconds retry{5000}; // pause before trying gpsd again
    };

    // Starts the reading thread and returns at once.
    explicit TGpsClient(Options options);
    TGpsClient() : TGpsClient(Options{}) {}
    // Stops the thread; returns within a fraction of a second.
    ~TGpsClient();

    TGpsClient(const TGpsClient&) = delete;
    TGpsClient& operator=(const TGpsClient&) = delete;

    // The latest reading; never waits for gpsd.
    TGpsReading reading() const;

    // The state when it differs from the one returned last time (the first call after a
    // change), else nullopt: each change is told to the user once. Connecting is never
    // returned.
    std::optional<TGpsState> take_state_change();

  private:
    void run();
    void set_state(TGpsState state);
    // Waits `pause` or until the destructor asks the thread to stop; true when stopping.
    bool pause_or_stop(std::chrono::milliseconds pause);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    TGpsReading reading_;           // guarded by mutex_
    std::optional<TGpsState> told_; // guarded by mutex_: the state last returned by take_state_change
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
