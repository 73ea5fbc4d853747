#pragma once
// A protocol served on a pseudo-terminal, for apps that only know serial mounts (such as
// Stellarium's direct LX200 connection): the program opens a pseudo-terminal, serves one
// session of the protocol on it on a thread of its own, and keeps a symbolic link at a
// stable path (the parameter "LX200_Serial", e.g. ~/.local/share/nebrulo/lx200) to its
// device (/dev/pts/N changes from start to start). The app opens the link as its serial
// port; the speed it sets does not matter. The terminal stays open while the program
// runs, so an app may close and open it again. Plain C++ (POSIX).

#include "link/protocol_session.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

class TSerialFace {
  public:
    TSerialFace() = default;
    ~TSerialFace();
    TSerialFace(const TSerialFace&) = delete;
    TSerialFace& operator=(const TSerialFace&) = delete;

    // Opens the terminal and links `link_path` to it ("~/" is the home folder; missing
    // folders are made). An existing symbolic link there is replaced; anything else at
    // that path is left as it is and is an error. False with the reason when it cannot.
    bool start(const std::string& link_path, const TSessionFactory& factory, std::string& error);
    // Ends the session and removes the link (only when it is still this face's).
    void stop();
    // The terminal's device, and the link to it ("" when not started).
    const std::string& device() const { return device_; }
    const std::string& link() const { return link_; }
    // Whether an app is on the terminal: from the first bytes it sends until it has sent
    // nothing for CLIENT_IDLE. (The terminal does not tell when an app closes it, as the
    // face holds its other end open; apps that read a position ask every second or two.)
    bool client_present() const { return present_.load(); }
    static constexpr std::chrono::milliseconds CLIENT_IDLE{10000};
    // Called on the face's thread whenever client_present changes. Set before start.
    void set_on_client(std::function<void(bool present)> on_client) { on_client_ = std::move(on_client); }

  private:
    void serve();

    int master_ = -1;
    int keeper_ = -1; // the terminal's other end, held open
    std::string device_, link_;
    std::unique_ptr<TProtocolSession> session_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> present_{false};
    std::function<void(bool)> on_client_;
    std::thread thread_;
};

// "~/x" with the home folder (platform::home_dir) for "~"; other paths as they are.
std::string expand_home(const std::string& path);
