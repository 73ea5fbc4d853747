#pragma once
// The simulator's control port: a TCP server on 127.0.0.1 only, in a thread of
// its own with an event loop, that runs each line a client sends through the
// control language (sim_control.h) and writes the answer back. Several clients
// at once, each with its own line buffer; at most CLIENT_LIMIT of them (one more
// is told "error too many clients" and closed); a client that does not read its
// answers is closed once more than a megabyte waits for it. Long lines, binary
// rubbish and clients that vanish mid-line change nothing and never stop the
// server.

#include "hardware/simulator.h"

#include <functional>
#include <memory>
#include <string>

class QThread;

namespace hardware {

class TSimControlServer {
  public:
    static constexpr int CLIENT_LIMIT = 16;
    // The simulator that a command acts on, looked up for each command (nullptr:
    // "error the simulator is off").
    using BoxSource = std::function<std::shared_ptr<TBoxSimulator>()>;

    TSimControlServer();
    ~TSimControlServer();
    TSimControlServer(const TSimControlServer&) = delete;
    TSimControlServer& operator=(const TSimControlServer&) = delete;

    // Listens on 127.0.0.1 at port (0: any free port; 1 to 65535 otherwise).
    // False with the reason (the system's words and the port) when it cannot; a
    // running server is stopped first.
    bool start(BoxSource box, int port, std::string& error);
    // The port listened on; 0 when not listening.
    int port() const;
    // Closes every client and the server, and ends the thread.
    void stop();

  private:
    struct TThread;
    std::unique_ptr<TThread> thread_;
    int port_ = 0;
};

} // namespace hardware
