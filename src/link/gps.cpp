// The site and the time from gpsd (see gps.h).

#include "link/gps.h"

#include <gps.h>

#include <cerrno>
#include <cmath>

namespace {

// How long one wait for gpsd's next report lasts, microseconds: the thread looks at its
// stop flag at least this often.
constexpr int WAIT_MICROSECONDS = 100000;

// Seconds and nanoseconds are added before the cast to the system clock's own tick, so the
// fraction survives: 10 s and 500000000 ns give 10.5 s after the epoch.
std::chrono::system_clock::time_point to_time_point(const timespec_t& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

} // namespace

std::string gps_state_text(TGpsState state) {
    switch (state) {
    case TGpsState::Connecting:
        return "GPS: connecting to gpsd";
    case TGpsState::NoGpsd:
        return "GPS: gpsd is not running on this computer; the stored site is used";
    case TGpsState::NoFix:
        return "GPS: the receiver has no position yet; the stored site is used";
    case TGpsState::Fix:
        return "GPS: position received";
    }
    return {};
}

// The thread starts in the body, once the mutex, the condition variable and the reading that run()
// uses are constructed.
TGpsClient::TGpsClient(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
}

TGpsClient::~TGpsClient() {
    {
        // Although stop_ is atomic, it is set under the mutex: otherwise the notification could
        // fall between the check and the sleep in pause_or_stop(), and the join would last the
        // whole pause.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

TGpsReading TGpsClient::reading() const {
    std::lock_guard lock(mutex_);
    return reading_;
}

// told_ starts empty and so differs from every state. Only the state at the time of the call
// counts: Fix, NoFix and Fix again between two calls gives nullopt.
std::optional<TGpsState> TGpsClient::take_state_change() {
    std::lock_guard lock(mutex_);
    if (reading_.state == TGpsState::Connecting || told_ == reading_.state) return std::nullopt;
    told_ = reading_.state;
    return told_;
}

// Changes the state alone: the last coordinates, height and time stay in the reading.
void TGpsClient::set_state(TGpsState state) {
    std::lock_guard lock(mutex_);
    reading_.state = state;
}

// The wait returns the value of its condition, so a spurious wake-up does not cut the pause short.
bool TGpsClient::pause_or_stop(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, pause, [this] { return stop_.load(); });
}

// Each pass of the outer loop is one connection, each pass of the inner loop one wait for a
// report.
void TGpsClient::run() {
    while (!stop_) {
        gps_data_t data{};
        if (gps_open(options_.host.c_str(), options_.port.c_str(), &data) != 0) {
            set_state(TGpsState::NoGpsd);
            if (pause_or_stop(options_.retry)) return;
            continue;
        }
        gps_stream(&data, WATCH_ENABLE | WATCH_JSON, nullptr);
        {
            std::lock_guard lock(mutex_);
            if (reading_.state != TGpsState::Fix) reading_.state = TGpsState::NoFix;
            ++reading_.gpsd_connection;
        }
        bool lost = false;
        while (!stop_ && !lost) {
            // A value left by an earlier call would make a plain time-out look like a lost
            // connection.
            errno = 0;
            if (!gps_waiting(&data, WAIT_MICROSECONDS)) {
                // A time-out leaves errno alone; an error of the connection sets it.
                if (errno == 0) continue;
                lost = true;
                break;
            }
            if (gps_read(&data, nullptr, 0) < 0) { // gpsd closed the connection
                lost = true;
                break;
            }
            if (!(data.set & MODE_SET)) continue; // not a position report
            // Read before taking the mutex, so that waiting for a reader does not add to the clock
            // offset.
            auto now = std::chrono::system_clock::now();
            // Held to the end of the pass, so that reading() never mixes two reports.
            std::lock_guard lock(mutex_);
            bool has_fix = data.fix.mode >= MODE_2D && (data.set & LATLON_SET) &&
                           std::isfinite(data.fix.latitude) && std::isfinite(data.fix.longitude);
            if (has_fix) {
                reading_.state = TGpsState::Fix;
                reading_.latitude = data.fix.latitude;
                reading_.longitude = data.fix.longitude;
                // A two-dimensional fix after a three-dimensional one must not keep the old
                // height.
                reading_.height_m.reset();
                if (data.fix.mode >= MODE_3D) {
                    if (std::isfinite(data.fix.altMSL))
                        reading_.height_m = data.fix.altMSL;
                    else if (std::isfinite(data.fix.altHAE))
                        reading_.height_m = data.fix.altHAE;
                }
            } else {
                reading_.state = TGpsState::NoFix;
            }
            // Independent of the fix: a receiver without a position can still give the time.
            if ((data.set & TIME_SET) && data.fix.time.tv_sec > 0) {
                auto gps_time = to_time_point(data.fix.time);
                reading_.gps_time = gps_time;
                // With the system clock at 12:00:02.5 and the receiver at 12:00:02.0 this gives
                // +0.5.
                reading_.clock_offset_seconds = std::chrono::duration<double>(now - gps_time).count();
            }
        }
        gps_close(&data);
        if (stop_) return;
        set_state(TGpsState::NoGpsd);
        // Without this pause, a gpsd that accepts and drops connections would be retried in a
        // tight loop.
        if (pause_or_stop(options_.retry)) return;
    }
}
