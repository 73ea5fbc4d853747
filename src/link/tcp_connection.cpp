#include "link/tcp_connection.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace {

// Marks of the bytes written to one client and when they were written, so that the
// age of its oldest undelivered byte is known. Marks closer together than this are
// merged (the age is then overstated by at most this much): a few dozen per client.
constexpr auto MARK_SPACING = std::chrono::milliseconds(50);
// A client is behind while bytes wait for room in this process, or a byte written this
// long ago is not yet acknowledged by its side; the sweep then watches it.
constexpr auto BEHIND_AFTER = std::chrono::milliseconds(250);
// Bytes read from one client per wake-up.
constexpr std::size_t READ_CHUNK_BYTES = 4096;
// A text-protocol client is read in smaller pieces (a byte of Basic Encoder input may
// ask for 15 bytes of answer), and no more while this many bytes of its answers wait in
// this process: it is read again once they have gone (back-pressure on pipelined writes).
constexpr std::size_t SESSION_READ_BYTES = 1024;
constexpr std::size_t SESSION_PAUSE_BYTES = std::size_t{16} * 1024;
constexpr int READS_PER_WAKE = 16;

// Bytes written to a client's socket that its peer has not yet acknowledged (the
// system's send queue, sent or not); 0 where the system cannot tell.
int64_t unacknowledged_bytes(int fd) {
#ifdef __linux__
    int queued = 0;
    if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) return queued;
#else
    (void)fd;
#endif
    return 0;
}

} // namespace

void TConnection::watch(QObject* context) {
    reader_ = new QSocketNotifier(entry.conn, QSocketNotifier::Read, context);
    QObject::connect(reader_, &QSocketNotifier::activated, context, [this] { read(); });
    writer_ = new QSocketNotifier(entry.conn, QSocketNotifier::Write, context);
    writer_->setEnabled(false);
    QObject::connect(writer_, &QSocketNotifier::activated, context, [this] { flush(); });
}

void TConnection::read_blocks(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        block_ += data[i];
        if (block_.size() < static_cast<std::size_t>(CLIENT_BLOCK_BYTES)) continue;
        owner_.take_block(reinterpret_cast<const uint8_t*>(block_.data()), block_.size());
        block_.clear();
    }
}

TConnection::Step TConnection::read_session(const char* data, std::size_t n) {
    std::string answer;
    try {
        answer = session->feed(data, n);
    } catch (const std::exception&) {
        owner_.drop(*this, true);
        return Step::ended;
    }
    note_commands();
    unsent_ += answer;
    if (unsent_.size() > TTCP_Server::MAX_UNSENT_BYTES) {
        owner_.drop(*this, true); // it sends and never reads
        return Step::ended;
    }
    if (unsent_.size() >= SESSION_PAUSE_BYTES) {
        // Its answers have not drained: read no more until they have (flush reads on); one
        // that never takes them falls behind the lag limit.
        read_paused_ = true;
        reader_->setEnabled(false);
        return Step::pause;
    }
    return Step::more;
}

void TConnection::read() {
    const TCurrentClient current(identity);
    char buffer[READ_CHUNK_BYTES];
    const std::size_t chunk = session ? SESSION_READ_BYTES : sizeof buffer;
    for (int round = 0; round < READS_PER_WAKE && !dropped; ++round) {
        const ssize_t n = ::recv(entry.conn, buffer, chunk, 0);
        if (n > 0) {
            if (!session) {
                read_blocks(buffer, static_cast<std::size_t>(n));
            } else {
                const Step step = read_session(buffer, static_cast<std::size_t>(n));
                if (step == Step::ended) return;
                if (step == Step::pause) break;
            }
            if (static_cast<std::size_t>(n) < chunk) break; // taken all there was
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0) {
            std::unique_lock lock(write_mutex_);
            if (!unsent_.empty() || newest_) {
                // The peer closed its side but may still read its last answers.
                closing_ = true;
                lock.unlock();
                reader_->setEnabled(false);
                break;
            }
        }
        owner_.drop(*this, n < 0);
        return;
    }
    bool waiting;
    {
        std::lock_guard lock(write_mutex_);
        waiting = !unsent_.empty();
    }
    if (waiting) flush();
}

void TConnection::flush() {
    std::unique_lock lock(write_mutex_); // write_position writes from another thread
    while (!dropped) {
        if (unsent_.empty()) {
            if (!newest_) break;
            unsent_.assign(newest_->data(), newest_->size());
            unsent_started_ = false;
            newest_.reset();
        }
        const ssize_t n = ::send(entry.conn, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            record_written(static_cast<uint64_t>(n));
            unsent_.erase(0, static_cast<std::size_t>(n));
            unsent_started_ = !unsent_.empty();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        lock.unlock();
        owner_.drop(*this, true); // reset or closed: this client alone ends
        return;
    }
    if (dropped) return;
    const bool waiting = !unsent_.empty() || newest_.has_value();
    const bool read_on = read_paused_ && !waiting && !closing_;
    if (read_on) read_paused_ = false;
    lock.unlock();
    writer_->setEnabled(waiting);
    if (read_on) reader_->setEnabled(true); // its answers have gone: what it sent since is read
    owner_.start_sweep(waiting);            // bytes wait for room: the client is behind
    if (!waiting && closing_) owner_.drop(*this, false);
}

void TConnection::record_written(uint64_t bytes) {
    written_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!marks_.empty() && now - marks_.back().time < MARK_SPACING)
        marks_.back().end = written_;
    else
        marks_.push_back({written_, now});
}

// Whether the client has fallen too far behind: a byte handed to the system more than
// the lag limit ago still not acknowledged by the client's side, or more answers waiting
// in this process than MAX_UNSENT_BYTES. Under write_mutex_.
bool TConnection::is_behind(std::chrono::steady_clock::time_point now) {
    if (unsent_.size() > TTCP_Server::MAX_UNSENT_BYTES) return true;
    if (marks_.empty()) return false;
    const auto outstanding = static_cast<uint64_t>(unacknowledged_bytes(entry.conn));
    const uint64_t delivered = written_ > outstanding ? written_ - outstanding : 0;
    while (!marks_.empty() && marks_.front().end <= delivered)
        marks_.pop_front();
    return !marks_.empty() && now - marks_.front().time > limits_.max_lag.load();
}

// Whether the client is behind (BEHIND_AFTER): the sweep must watch it. Under
// write_mutex_; after is_behind, which has dropped the marks of delivered bytes.
bool TConnection::lagging(std::chrono::steady_clock::time_point now) const {
    return !unsent_.empty() || newest_.has_value() ||
           (!marks_.empty() && now - marks_.front().time > BEHIND_AFTER);
}

// The writer's look at a client's lag, at most once per SWEEP_PERIOD: true when the
// client has fallen too far behind (it is then marked broken and the server thread ends
// it); a client that is merely behind has the sweep started. Under write_mutex_.
bool TConnection::check_lag(std::chrono::steady_clock::time_point now) {
    if (now - lag_checked_ < SWEEP_PERIOD) return false;
    lag_checked_ = now;
    if (is_behind(now)) {
        broken_ = true;
        return true;
    }
    if (lagging(now)) limits_.sweep_wanted.store(true, std::memory_order_relaxed);
    return false;
}

void TConnection::stagger_lag_check(std::size_t slot) {
    std::lock_guard lock(write_mutex_);
    lag_checked_ = std::chrono::steady_clock::now() - SWEEP_PERIOD * static_cast<int>(slot % 10) / 10;
}

bool TConnection::write_position(const TPositionMessage& message, uint64_t sequence,
                                 std::chrono::steady_clock::time_point now) {
    if (session) return false;
    std::lock_guard lock(write_mutex_);
    if (dropped || closing_ || broken_ || last_sequence_ >= sequence) return false;
    last_sequence_ = sequence;
    if (check_lag(now)) return true;
    const bool sweep_wanted = limits_.sweep_wanted.load(std::memory_order_relaxed);
    if (!unsent_.empty() || newest_) {
        // Waiting for room already: keep only the newest besides a partial message.
        if (unsent_started_) {
            newest_ = message;
        } else {
            unsent_.assign(message.data(), message.size());
            newest_.reset();
        }
        return false;
    }
    ssize_t n;
    do
        n = ::send(entry.conn, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(message.size())) {
        record_written(static_cast<uint64_t>(n));
        return sweep_wanted; // the server thread starts the sweep
    }
    if (n > 0) {
        record_written(static_cast<uint64_t>(n));
        unsent_.assign(message.data() + n, message.size() - static_cast<std::size_t>(n));
        unsent_started_ = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        unsent_.assign(message.data(), message.size());
        unsent_started_ = false;
    } else {
        broken_ = true; // reset or closed: this client alone ends
    }
    return true;
}

bool TConnection::watch_unsent() {
    bool waiting, failed;
    {
        std::lock_guard lock(write_mutex_);
        failed = broken_;
        waiting = !unsent_.empty() || newest_.has_value();
    }
    if (failed) return true;
    if (waiting) {
        writer_->setEnabled(true);
        owner_.start_sweep(true);
    }
    return false;
}

// After a session took bytes: a whole command came, or part of one began.
void TConnection::note_commands() {
    const auto now = std::chrono::steady_clock::now();
    const unsigned long long commands = session->commands();
    if (commands != commands_) {
        commands_ = commands;
        last_command = now;
        partial_since_.reset(); // a part left over now began after that command
    }
    if (!session->partial())
        partial_since_.reset();
    else if (!partial_since_)
        partial_since_ = now;
}

// An LX200 or Basic Encoder client that sends no whole command, or sits on part of one.
bool TConnection::is_idle(std::chrono::steady_clock::time_point now) const {
    if (!session) return false;
    if (now - last_command > limits_.idle_limit.load()) return true;
    return partial_since_ && now - *partial_since_ > limits_.partial_limit.load();
}

bool TConnection::sweep(std::chrono::steady_clock::time_point now, bool& behind) {
    bool too_far;
    {
        std::lock_guard lock(write_mutex_);
        too_far = !dropped && is_behind(now);
        if (!too_far && !dropped) {
            lag_checked_ = now;
            behind |= lagging(now);
        }
    }
    if (too_far || (!dropped && is_idle(now))) return true;
    // A text-protocol client is looked at while it is connected: it may fall idle.
    behind |= session != nullptr;
    return false;
}

void TConnection::close(bool reset) {
    std::lock_guard write_lock(write_mutex_); // no write_position on a descriptor being closed
    dropped = true;
    for (QSocketNotifier* notifier : {reader_, writer_}) {
        if (!notifier) continue;
        notifier->setEnabled(false);
        notifier->deleteLater(); // never freed while its own handler may still run
    }
    if (reset) {
        const linger option{1, 0};
        ::setsockopt(entry.conn, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    }
    ::close(entry.conn);
}
