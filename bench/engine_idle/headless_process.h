#pragma once
// Runs the headless program as a child process for a benchmark: a fresh home and
// configuration folder, a first configuration file with the given lines, standard
// output read line by line; killed when the object goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class HeadlessProcess {
  public:
    // config_text: the first configuration file (sections and "name = value" lines).
    HeadlessProcess(const std::string& program, const std::string& config_text) {
        char pattern[] = "/tmp/nebrulo-bench-XXXXXX";
        home_ = ::mkdtemp(pattern);
        const std::filesystem::path config = home_ / "config";
        std::filesystem::create_directories(config);
        std::ofstream(config / "OrvantaPushTo.ini") << config_text;
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("HOME", home_.c_str(), 1);
            const std::string option = "-i" + config.string() + "/";
            ::execl(program.c_str(), program.c_str(), "--headless", option.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~HeadlessProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 500; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                ::usleep(10000);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    pid_t pid() const { return pid_; }
    // Reads output until it holds `text`; false after `seconds`.
    bool wait_for(const std::string& text, int seconds = 15) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

  private:
    std::filesystem::path home_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

} // namespace bench
