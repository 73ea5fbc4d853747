// A Basic Encoder box: the protocol, the polling thread and the TCP transport.

#include "hardware/basic_encoder_box.h"

#include "config/params.h"
#include "messages/Signals.h"

#include <QThread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A signed decimal of up to 10 digits from `text` at `at`; nullopt when there is none.
std::optional<int64_t> signed_number(const std::string& text, size_t& at) {
    // On nullopt `at` may already have moved past a sign and some digits, so a caller must give up
    // on the text rather than retry from there.
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t start = at;
    int64_t value = 0;
    // Ten digits reach 9999999999, which is beyond int32_t but fits int64_t, so this sum cannot
    // overflow; the caller checks the 32-bit range.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10)
        value = value * 10 + (text[at++] - '0');
    // A lone sign has no digits and is refused. An eleventh digit is refused too, instead of being
    // left behind as the start of another number.
    if (at == start || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return std::nullopt;
    return negative ? -value : value;
}

std::mutex override_mutex;
// While set, this replaces the configured choice as a whole; empty means the parameters decide.
// Guarded by override_mutex.
std::optional<TBoxChoice> choice_override;

// TCP to a WiFi box.
class TTcpTransport final : public TBoxTransport {
  public:
    TTcpTransport(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
    ~TTcpTransport() override { close(); }
    bool open(std::string& error) override {
        // Drops an earlier connection, so open can be called again; the loop below also relies on
        // fd_ starting at -1.
        close();
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
        if (status != 0) {
            error = gai_strerror(status);
            return false;
        }
        // Tries each resolved address in turn and stops at the first that connects. A refused one
        // is closed and fd_ set back to -1, which keeps the loop going.
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
                error = std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) return false;
        // Commands are single bytes; without this option the kernel may hold a small write back
        // while earlier data is unacknowledged.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        failed_ = false;
        // Bytes left from the previous connection must not be taken for the first answer of this
        // one.
        pending_.clear();
        return true;
    }
    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool write(const std::string& bytes) override {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
            // peer into an error return instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    // Returns the text up to and including `end`; bytes after it stay in pending_ for the next
    // call. A timeout gives nullopt with failed_ unchanged and any partial answer kept, while a
    // lost connection gives nullopt and sets failed_.
    std::optional<std::string> read_until(char end, std::chrono::milliseconds limit) override {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (pending_.find(end) == std::string::npos) {
            // Recomputed on each pass, so interrupted polls and answers arriving in pieces share
            // one limit. The cast truncates, so less than a millisecond left counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (fd_ < 0 || left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char buffer[256];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            // 0 means the peer closed the connection, which is as final as an error.
            if (n <= 0) {
                failed_ = true;
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<size_t>(n));
            // No terminator can be lost here: the older bytes were already searched without
            // finding one, and the newest chunk, at most 256 bytes, is kept whole.
            if (pending_.size() > 4096) pending_.erase(0, pending_.size() - 256); // noise
        }
        const size_t at = pending_.find(end);
        std::string line = pending_.substr(0, at + 1);
        pending_.erase(0, at + 1);
        return line;
    }
    bool failed() const override { return failed_; }
    std::string describe() const override { return "tcp " + host_ + ":" + port_; }

  private:
    std::string host_, port_;
    int fd_ = -1;
    // Set by a failed send or receive and cleared only by a successful open; close leaves it as it
    // is.
    bool failed_ = false;
    std::string pending_;
};

} // namespace

// ---- The protocol --------------------------------------------------------------------------

std::optional<std::pair<int32_t, int32_t>> parse_basic_encoder_answer(const std::string& line) {
    // Expects two signed numbers separated by blanks, with the final carriage return already
    // removed, since '\r' is not skipped as a blank. "+00012\t-00034" gives {12, -34}.
    size_t at = 0;
    auto skip_blanks = [&] {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\n'))
            ++at;
    };
    skip_blanks();
    const std::optional<int64_t> first = signed_number(line, at);
    // The separator is required: "+00012-00034" is refused although the second sign would mark
    // where the next number starts.
    if (!first || at >= line.size() || (line[at] != '\t' && line[at] != ' ')) return std::nullopt;
    skip_blanks();
    const std::optional<int64_t> second = signed_number(line, at);
    if (!second) return std::nullopt;
    skip_blanks();
    // Trailing text rejects the whole line, so a garbled answer is not half used.
    if (at != line.size()) return std::nullopt;
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(*first) || !fits(*second)) return std::nullopt;
    return std::pair<int32_t, int32_t>{static_cast<int32_t>(*first), static_cast<int32_t>(*second)};
}

// Writes the form the parser reads, plus the terminator: (-42, 1234) becomes "-00042\t+01234\r".
// Five digits is a minimum width, so larger values simply grow longer.
std::string basic_encoder_answer(int64_t first, int64_t second) {
    char text[64];
    std::snprintf(text, sizeof text, "%c%05" PRId64 "\t%c%05" PRId64 "\r", first < 0 ? '-' : '+',
                  first < 0 ? -first : first, second < 0 ? '-' : '+', second < 0 ? -second : second);
    return text;
}

std::unique_ptr<TBoxTransport> make_tcp_transport(const std::string& address) {
    // The last colon is the separator, because an IPv6 host contains colons itself; such a host
    // may stand in brackets, which are removed below.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return nullptr;
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = address.substr(colon + 1);
    for (char c : port)
        if (c < '0' || c > '9') return nullptr;
    // The length is tested first, and only digits remain by now, so std::stoi can neither throw
    // nor overflow.
    if (port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) return nullptr;
    return std::make_unique<TTcpTransport>(host, port);
}

// ---- The box ----------------------------------------------------------------------------------

TBasicEncoderBox::TBasicEncoderBox(BoxKind kind, std::unique_ptr<TBoxTransport> transport)
    : kind_(kind), transport_(std::move(transport)), description_(transport_ ? transport_->describe() : "") {}

TBasicEncoderBox::~TBasicEncoderBox() {
    stop();
}

void TBasicEncoderBox::start() {
    std::lock_guard lock(mutex_);
    // A second start while the thread exists does nothing. Clearing stopping_ below lets the box
    // be started again after a stop.
    if (thread_ || !transport_) return;
    stopping_ = false;
    thread_.reset(QThread::create([this] { run(); }));
    thread_->start();
}

void TBasicEncoderBox::stop() {
    {
        // Set under the mutex so that a waiter cannot test the flag, miss the notification and
        // then sleep out its full time.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    std::unique_ptr<QThread> thread;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but waited for outside it: run() needs mutex_ to finish, so
        // waiting with it held would deadlock.
        thread = std::move(thread_);
    }
    if (thread && thread.get() != QThread::currentThread()) thread->wait();
}

// Sleeps up to `time`, less when stop() is called, and returns false once stopping. A time of 0
// only tests the flag.
bool TBasicEncoderBox::wait(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, time, [this] { return stopping_; });
    return !stopping_;
}

void TBasicEncoderBox::set_device_watched(bool on) {
    std::lock_guard lock(mutex_);
    device_watched_ = on;
}

void TBasicEncoderBox::device_appeared() {
    {
        std::lock_guard lock(mutex_);
        // A count rather than a flag: run() compares it with the value it saw before opening, so
        // an appearance during a failing open still ends its wait.
        ++appearances_;
    }
    wake_.notify_all();
}

void TBasicEncoderBox::device_gone() {
    {
        std::lock_guard lock(mutex_);
        ++gones_;
        // Reported at once from the caller's thread, without waiting for the polling thread to
        // notice; the raised count then makes that thread leave its loop and close the transport.
        tell_connected_locked(false);
    }
    wake_.notify_all();
}

bool TBasicEncoderBox::gone_since(uint64_t gones) const {
    std::lock_guard lock(mutex_);
    return gones_ != gones;
}

void TBasicEncoderBox::set_connected(bool on, uint64_t gones) {
    std::lock_guard lock(mutex_);
    // `gones` is the count the caller saw before it opened the device. If it has moved on, the
    // answer belongs to a device already reported gone; a false is passed on regardless.
    if (on && gones_ != gones) return; // told gone meanwhile: its answer came before
    tell_connected_locked(on);
}

// The caller must hold mutex_. The exchange returns the previous state, so repeating the same
// state sends no second message.
void TBasicEncoderBox::tell_connected_locked(bool on) {
    // Told under the lock, so that a "gone" from the watch and a "back" from the thread
    // reach the windows in the order they were decided.
    if (connected_.exchange(on) == on) return;
    if (on) {
        dummy_select = false;
    } else {
        hal_module.position_received = false; // no counts from it until it answers again
    }
    Signal("Main_view", WM_DEMO_MESSAGE, on ? 0 : 1);
}

void TBasicEncoderBox::run() {
    using std::chrono::milliseconds;
    // A gone box is told once, at the start too, as the search for the program's own box does.
    Signal("Main_view", WM_DEMO_MESSAGE, 1);
    bool told_error = false;
    // Each pass is one attempt to open and, if that succeeds, one session that lasts until the box
    // fails, goes away or is stopped.
    while (wait(milliseconds(0))) {
        uint64_t seen_appearances = 0, seen_gones = 0;
        bool watched = false;
        {
            // The counts are taken before the open, so that whatever the watch reports from here
            // on differs from them.
            std::lock_guard lock(mutex_);
            seen_appearances = appearances_;
            seen_gones = gones_;
            watched = device_watched_;
        }
        std::string error;
        if (!transport_->open(error)) {
            // Printed once per series of failures; a successful open re-arms it.
            if (!told_error)
                std::fprintf(stderr, "nebrulo: the box at %s cannot be opened: %s\n", description_.c_str(),
                             error.c_str());
            told_error = true;
            if (watched && !transport_->device_present()) {
                // udev tells when the device appears (also if it did since the open began).
                std::unique_lock lock(mutex_);
                // The predicate ignores other wake-ups, so a device_gone does not cause a
                // pointless new open.
                wake_.wait(lock, [&] { return stopping_ || appearances_ != seen_appearances; });
                if (stopping_) break;
            } else if (!wait(milliseconds(1000))) {
                // Not watched (or there but not to be opened): the box looks again by itself.
                break;
            }
            continue;
        }
        told_error = false;
        // Boxes that know their steps per turn say so; a box that does not stays silent
        // (or answers something else), and the resolution parameters hold.
        steps1_ = steps2_ = 0;
        if (transport_->write("H")) {
            if (auto line = transport_->read_until('\r', milliseconds(ANSWER_LIMIT_MS))) {
                // read_until keeps the '\r', which the parser would refuse.
                line->pop_back();
                // Both values must be positive to be used; otherwise both stay 0 and counts pass
                // through unscaled.
                if (auto steps = parse_basic_encoder_answer(*line);
                    steps && steps->first > 0 && steps->second > 0) {
                    steps1_ = steps->first;
                    steps2_ = steps->second;
                }
            }
        }
        int misses = 0;
        std::pair<int32_t, int32_t> last{0, 0};
        bool have_last = false;
        // Lies in the past so that a box that has not answered yet counts as at rest and is polled
        // at the slow rate.
        auto last_change = std::chrono::steady_clock::now() - std::chrono::seconds(10);
        // Only consecutive misses count, since a good answer resets them. A failed transport or a
        // reported removal ends the session without waiting for more.
        while (!transport_->failed() && misses < MISSES_BEFORE_GONE && !gone_since(seen_gones)) {
            std::optional<std::pair<int32_t, int32_t>> counts;
            if (transport_->write("Q"))
                if (auto line = transport_->read_until('\r', milliseconds(ANSWER_LIMIT_MS))) {
                    line->pop_back();
                    counts = parse_basic_encoder_answer(*line);
                }
            if (!counts) {
                ++misses;
            } else {
                misses = 0;
                // The box's steps per turn onto the resolution parameters' 2^bits.
                auto scaled = [](int32_t count, int32_t steps, int32_t bits) {
                    // With 8000 steps per turn and 13 bits, a count of 4000 becomes 4000 * 8192 /
                    // 8000 = 4096. Unknown steps or bits outside 1 to 24 leave the count as it
                    // came.
                    if (steps <= 0 || bits < 1 || bits > 24) return count;
                    return static_cast<int32_t>(
                        std::llround(static_cast<double>(count) * std::ldexp(1.0, bits) / steps));
                };
                const int32_t c1 = scaled(counts->first, steps1_, Get_iparam("RA_resolution"));
                const int32_t c2 = scaled(counts->second, steps2_, Get_iparam("Dec_resolution"));
                const auto now = std::chrono::steady_clock::now();
                // The first answer also counts as a change, so a new session starts with a second
                // of fast polling.
                if (!have_last || last != std::pair{c1, c2}) last_change = now;
                last = {c1, c2};
                have_last = true;
                if (gone_since(seen_gones)) break; // the device went while it answered
                // The counts are delivered before the connection is reported, so a position is
                // already there when the windows hear of the box.
                box_counts_arrived(c1, c2);
                set_connected(true, seen_gones);
            }
            // Fast polling goes on for one second after the last change. Cycle_Time is held within
            // 5 to 1000 ms, so a value of 0 cannot make the loop spin.
            const bool moving = std::chrono::steady_clock::now() - last_change < std::chrono::seconds(1);
            const int32_t cycle = Get_iparam("Cycle_Time");
            const milliseconds pause(moving ? std::clamp(cycle, 5, 1000) : POLL_AT_REST_MS);
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, pause, [&] { return stopping_ || gones_ != seen_gones; });
            // Leaves only the session loop; the close and the gone message below still run, and
            // then wait() ends the outer loop. Leaving the scope also frees mutex_, which
            // set_connected takes.
            if (stopping_) break;
        }
        transport_->close();
        set_connected(false, seen_gones);
    }
    // Reached from the breaks after a failed open as well as from the normal end.
    transport_->close();
}

// ---- The choice of box --------------------------------------------------------------------------

TBoxChoice box_choice() {
    {
        std::lock_guard lock(override_mutex);
        if (choice_override) return *choice_override;
    }
    // Any other Box_Type leaves `basic` and `kind` at their initial values; the remaining fields
    // are filled in either way and checked only when a box is made.
    TBoxChoice choice;
    const std::string type = Get_param("Box_Type");
    if (type == BOX_TYPE_BASIC_SERIAL) {
        choice.basic = true;
        choice.kind = BoxKind::basic_serial;
    } else if (type == BOX_TYPE_BASIC_TCP) {
        choice.basic = true;
        choice.kind = BoxKind::basic_tcp;
    }
    choice.device = Get_param("Box_Device");
    choice.baud = Get_iparam("Box_Baud");
    choice.address = Get_param("Box_Address");
    return choice;
}

void set_box_choice_override(std::optional<TBoxChoice> choice) {
    std::lock_guard lock(override_mutex);
    choice_override = std::move(choice);
}

std::shared_ptr<TBasicEncoderBox> make_basic_encoder_box(const TBoxChoice& choice, std::string& error) {
    // Returns null without touching `error`, which lets a caller tell "no basic box chosen" from a
    // bad setting, where a text is given.
    if (!choice.basic) return nullptr;
    std::unique_ptr<TBoxTransport> transport;
    if (choice.kind == BoxKind::basic_tcp) {
        transport = make_tcp_transport(choice.address);
        if (!transport) error = "\"Box_Address\" is not host:port: \"" + choice.address + "\"";
    } else {
        if (choice.device.empty())
            error =
                "\"Box_Device\" is empty: name the box's serial device (e.g. /dev/ttyUSB0 or /dev/rfcomm0)";
        else if (choice.baud <= 0)
            error = "\"Box_Baud\" is not a speed: " + std::to_string(choice.baud);
        else
            transport = make_serial_transport(choice.device, choice.baud);
    }
    if (!transport) return nullptr;
    // The box is not polling yet; that begins with start().
    return std::make_shared<TBasicEncoderBox>(choice.kind, std::move(transport));
}
