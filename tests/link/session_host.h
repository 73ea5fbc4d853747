#pragma once
// Test helpers for the protocol sessions against real clients: a loopback TCP host that
// gives each connection a session and writes back its replies, and an INDI server
// (Debian's indi-bin) with one driver, driven with indi_setprop / indi_getprop.

#include "link/protocol_session.h"

#ifdef _WIN32
// INDI's drivers run on Linux only: on Windows every test that needs them skips itself, as
// it does where indi-bin is not installed.
#include "session_host_windows.h"
#else

#include "loopback_listener.h"
#include "support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace session_host {

// Serves one session per connection on 127.0.0.1 (a free port) on a thread of its own.
class Host {
  public:
    explicit Host(TSessionFactory factory) : factory_(std::move(factory)) {
        listener_ = link_test::listen_on_loopback(0, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~Host() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

  private:
    void serve() {
        struct Client {
            int fd;
            std::unique_ptr<TProtocolSession> session;
        };
        std::vector<Client> clients;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto& client : clients)
                fds.push_back({client.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0) clients.push_back({fd, factory_()});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Client& client = clients[i - 1];
                char buffer[1024];
                ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    close(client.fd);
                    client.fd = -1;
                    continue;
                }
                std::string reply = client.session->feed(buffer, static_cast<size_t>(n));
                [[maybe_unused]] auto sent = send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
        }
        for (auto& client : clients)
            close(client.fd);
    }

    TSessionFactory factory_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs `command` with the shell and returns what it wrote on standard output.
inline std::string output_of(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// indiserver with one driver on a free port, with its own local socket so that servers of
// tests running at the same time do not meet. Ended (its process group) on destruction.
class IndiServer {
  public:
    static bool available(const std::string& driver) {
        return access("/usr/bin/indiserver", X_OK) == 0 &&
               access(("/usr/bin/" + driver).c_str(), X_OK) == 0 &&
               access("/usr/bin/indi_setprop", X_OK) == 0 && access("/usr/bin/indi_getprop", X_OK) == 0;
    }
    explicit IndiServer(const std::string& driver) : port_(test_support::free_port()) {
        std::string socket_path =
            "/tmp/nebrulo-indi-test-" + std::to_string(getpid()) + "-" + std::to_string(port_);
        std::vector<std::string> arguments = {"indiserver",          "-u",  socket_path, "-p",
                                              std::to_string(port_), driver};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP); // the driver goes with it
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, "/usr/bin/indiserver", &files, &attributes, argv.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~IndiServer() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool started() const { return pid_ > 0; }
    // "Device.PROPERTY.ELEMENT=value" (several elements: "D.P.A;B=x;y").
    void set(const std::string& assignment) const {
        output_of("indi_setprop -p " + std::to_string(port_) + " '" + assignment + "' 2>/dev/null");
    }
    // The value of "Device.PROPERTY.ELEMENT", empty when the server does not have it (yet).
    std::string get(const std::string& name) const {
        std::string line =
            output_of("indi_getprop -t 2 -p " + std::to_string(port_) + " '" + name + "' 2>/dev/null");
        std::size_t equals = line.find('=');
        if (equals == std::string::npos) return {};
        std::string value = line.substr(equals + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
        return value;
    }
    // Connects the driver `device` over TCP to 127.0.0.1:`port`, as a user does.
    bool connect_tcp(const std::string& device, int port) const {
        using namespace std::chrono;
        auto wait_for = [](const std::function<bool()>& ready) {
            for (auto end = steady_clock::now() + seconds(30); steady_clock::now() < end;) {
                if (ready()) return true;
                std::this_thread::sleep_for(milliseconds(200));
            }
            return false;
        };
        if (!wait_for([&] { return !get(device + ".CONNECTION_MODE.CONNECTION_TCP").empty(); })) return false;
        set(device + ".CONNECTION_MODE.CONNECTION_TCP=On");
        if (!wait_for([&] { return get(device + ".CONNECTION_MODE.CONNECTION_TCP") == "On"; })) return false;
        set(device + ".DEVICE_ADDRESS.ADDRESS;PORT=127.0.0.1;" + std::to_string(port));
        if (!wait_for([&] { return get(device + ".DEVICE_ADDRESS.PORT") == std::to_string(port); }))
            return false;
        set(device + ".CONNECTION.CONNECT=On");
        return wait_for([&] { return get(device + ".CONNECTION.CONNECT") == "On"; });
    }

  private:
    int port_ = 0;
    pid_t pid_ = 0;
};

} // namespace session_host
#endif
