#pragma once
// The box simulator's Basic Encoder faces: the simulated box (its mount, counts and plug,
// steered by the simulator's window and control port) answering the Basic Encoder
// protocol on pseudo-terminals and on a TCP port on 127.0.0.1, to the program and to any
// other client at once (each face and each TCP client is a link of its own: two readers
// on one pseudo-terminal would take each other's answers). `Q` is answered with the
// counts the box reports, `H` with its counts per turn; an unplugged box answers nothing.

#include "hardware/simulator.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hardware {

class TBasicFaces {
  public:
    explicit TBasicFaces(std::shared_ptr<TBoxSimulator> box);
    ~TBasicFaces();
    TBasicFaces(const TBasicFaces&) = delete;
    TBasicFaces& operator=(const TBasicFaces&) = delete;

    // A new pseudo-terminal face; its device path (/dev/pts/N), or "" with the reason.
    std::string open_pty(std::string& error);
    // Listens on 127.0.0.1 (port 0: any free one) unless it already does; the port, or 0
    // with the reason.
    int listen_tcp(int port, std::string& error);
    // Ends every face.
    void stop();

    // The answers to the bytes in `pending` (each request byte taken).
    std::string answer(std::string& pending);

  private:
    void serve(int fd, bool socket);
    void accept_clients(int listener);

    std::shared_ptr<TBoxSimulator> box_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_; // every descriptor the faces own
    int tcp_port_ = 0;
};

} // namespace hardware
