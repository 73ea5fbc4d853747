#pragma once
// The Bluetooth serial link to the encoder box: a byte stream over a file
// descriptor. In use the descriptor is an RFCOMM socket to the box's serial port
// profile; in tests it is one end of a socket pair with a box emulator on the
// other end. Every operation is safe when called from several threads at once
// (the control loop, the user-interface thread and the link watcher); keeping a
// request together with the read of its reply is the caller's business (hal).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// A failed connect, send or receive; what() says why.
class EBtLinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The serial port profile's service class (used for the RFCOMM channel lookup).
constexpr const char* SERIAL_PORT_UUID = "00001101-0000-1000-8000-00805F9B34FA";

class TBtLink {
  public:
    // Opens and connects a new stream descriptor and returns it (the link owns it
    // from then on), or throws EBtLinkError. May block (an RFCOMM connect takes
    // seconds); the link is not locked while it runs.
    using Connector = std::function<int()>;

    explicit TBtLink(Connector connector);
    ~TBtLink();
    TBtLink(const TBtLink&) = delete;
    TBtLink& operator=(const TBtLink&) = delete;

    // A link to the serial port profile of the device with the Bluetooth address
    // "AA:BB:CC:DD:EE:FF": the RFCOMM channel is looked up over SDP at each
    // connect (channel 1 when the lookup fails). Not connected yet.
    static std::shared_ptr<TBtLink> rfcomm(const std::string& address);
    // A link over an already connected descriptor (tests: one end of a socket
    // pair). Connect on it fails once the descriptor is closed.
    static std::shared_ptr<TBtLink> from_fd(int fd);

    // True while a descriptor is open and the peer has not hung up.
    bool Connected();
    // Closes a previous descriptor and connects anew; throws EBtLinkError.
    void Connect();
    // Writes all bytes; throws EBtLinkError when not connected or on a write error.
    void SendData(const std::vector<uint8_t>& data);
    // The bytes that have arrived, waiting at most timeout_ms (0: no waiting) for
    // the first of them; at most 4096 bytes per call. Empty when nothing came.
    // Throws EBtLinkError when not connected, on a read error, or when the peer
    // closed the stream (the link is then not connected).
    std::vector<uint8_t> ReceiveData(int timeout_ms);
    // Closes the descriptor; Connected() is false afterwards.
    void Close();
    // Called with the timeout of every ReceiveData before it reads (tests: which
    // callers wait for the box, and how long). Empty: nothing is called.
    void set_receive_observer(std::function<void(int timeout_ms)> observer);

  private:
    void close_locked();
    std::function<void(int)> receive_observer_;
    Connector connector_;
    std::mutex mutex_;
    int fd_ = -1;
};
