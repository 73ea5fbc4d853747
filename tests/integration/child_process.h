#pragma once
// The program run as a child process, for the whole-program tests and the benchmarks that
// drive it: its standard output in a pipe, read with time limits; a free loopback port to
// give it. Header only, so that a benchmark can use it without the test harness.

#include "../support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace child_process {

// A free loopback port for the program, locked against every other test (support/free_port.h).
using test_support::free_port;

// A TCP connection to `port` on loopback, or -1 when nothing listens there; with no_delay its
// small writes go at once (TCP_NODELAY), with receive_buffer_bytes > 0 its receive buffer is
// that small.
inline int connect_loopback(int port, bool no_delay = true, int receive_buffer_bytes = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer_bytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    if (no_delay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A TCP client on loopback for the whole-program tests: it connects with retries, since
// the program may still be starting, and reads with time limits.
class LoopbackClient {
  public:
    explicit LoopbackClient(int port, int attempts = 300) {
        for (int attempt = 0; attempt < attempts && fd_ < 0; ++attempt) {
            fd_ = connect_loopback(port, false);
            if (fd_ < 0) ::usleep(100000);
        }
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    bool connected() const { return fd_ >= 0; }
    // Sends all the bytes; false when they cannot be sent.
    bool send(const std::string& bytes) {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What comes until (and with) `end`, or until the time is up or the peer closes.
    std::string read_until(char end, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (pending_.find(end) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t at = pending_.find(end);
        const std::size_t taken = at == std::string::npos ? pending_.size() : at + 1;
        std::string got = pending_.substr(0, taken);
        pending_.erase(0, taken);
        return got;
    }
    // Sends one line and returns the answer line without its end ("" when none came).
    std::string ask(const std::string& line) {
        if (!send(line + "\n")) return "";
        std::string answer = read_until('\n');
        if (answer.empty() || answer.back() != '\n') return "";
        answer.pop_back();
        return answer;
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

// A child process with its standard output in a pipe; killed (SIGKILL) when the object
// goes unless it has already ended and been reaped.
class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }

    // Runs program with the arguments (argv[0] is the program); prepare (may be empty) runs
    // in the child just before the program replaces it, e.g. to set its environment.
    // False when the pipe or the process could not be made.
    // With with_input the child's standard input is a pipe too (write_input, close_input).
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               const std::function<void()>& prepare = {}, bool with_input = false) {
        int out[2];
        if (::pipe(out) != 0) return false;
        int in[2] = {-1, -1};
        if (with_input && ::pipe(in) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            if (with_input) {
                ::dup2(in[0], 0);
                ::close(in[0]);
                ::close(in[1]);
            }
            if (prepare) prepare();
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (with_input) {
            ::close(in[0]);
            in_ = in[1];
        }
        if (pid_ < 0) {
            ::close(out[0]);
            return false;
        }
        out_ = out[0];
        return true;
    }

    // Reads output until it holds `text` after the end of the text last waited for (true),
    // or the time is up or the output ends (false).
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto give_up = Clock::now() + limit;
        while (output_.find(text, checked_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        checked_ = output_.find(text, checked_) + text.size();
        return true;
    }

    // Reads to the end of the output and waits for the exit; the exit code (128 + the signal
    // number for a process ended by a signal), or -1 when it did not end in time.
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto give_up = Clock::now() + limit;
        while (Clock::now() < give_up) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (!read_some(static_cast<int>(left.count()))) break;
        }
        return wait_exit(give_up);
    }

    // SIGTERM, then SIGKILL when the process has not ended within grace.
    void stop(std::chrono::milliseconds grace) {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGTERM);
        if (wait_exit(Clock::now() + grace) < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
            exit_code_ = 128 + SIGKILL;
        }
    }

    void signal(int number) {
        if (pid_ > 0 && !reaped_) ::kill(pid_, number);
    }
    // Writes text to the child's standard input (started with with_input); false when it
    // cannot be written.
    bool write_input(const std::string& text) {
        if (in_ < 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The child's standard input ends.
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // The output from the end of the text last waited for on (not yet matched).
    std::string unmatched_output() const { return output_.substr(checked_); }
    // The reader of the output goes away.
    void close_output() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

  private:
    bool read_some(int timeout_ms) {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // The exit code once the process has ended, or -1 when it is still running at give_up.
    int wait_exit(Clock::time_point give_up) {
        if (reaped_) return exit_code_;
        if (pid_ <= 0) return -1;
        while (true) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exit_code_;
            }
            if (Clock::now() >= give_up) return -1;
            ::usleep(10000);
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
    std::string output_;
    std::size_t checked_ = 0;
};

// The full path of a program on PATH, or "" when there is none.
inline std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Runs a program found on PATH with its error output thrown away, and returns what it wrote
// on its standard output within `limit` ("" when it cannot be started).
inline std::string quiet_output(const std::string& program, const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    ChildProcess child;
    if (!child.start(on_path(program), arguments, [] {
            const int fd = ::open("/dev/null", O_WRONLY);
            if (fd >= 0) ::dup2(fd, 2);
        }))
        return "";
    child.finish(limit);
    return child.output();
}

} // namespace child_process
