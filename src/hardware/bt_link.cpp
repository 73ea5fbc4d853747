// The Bluetooth serial link over a file descriptor.

#include "hardware/bt_link.h"

#include <utility>

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reaches the serial service of a Bluetooth device and shares the open descriptor among threads.
// Connecting looks up the RFCOMM channel by service discovery, then opens a non-blocking socket
// whose connect is bounded in time. TBtLink keeps the resulting descriptor in fd_ and polls,
// sends, receives and closes under mutex_. A link from rfcomm() needs Connect() before data can
// flow, while one from from_fd() starts with its descriptor; a negative fd_ means no connection,
// on which SendData and ReceiveData throw EBtLinkError.
constexpr size_t RECEIVE_LIMIT = 4096;   // bytes per ReceiveData call
constexpr int CONNECT_TIMEOUT_MS = 8000; // an absent device is given up after this

// Reads errno, so it has to run before any call that may change it; this is why the callers build
// the text before closing the descriptor.
std::string error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The RFCOMM channel of the serial port profile on the device, or 0 when the
// service discovery gives none.
uint8_t find_serial_channel(const bdaddr_t& target) {
    bdaddr_t any{};
    sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!session) return 0;
    uuid_t service;
    sdp_uuid16_create(&service, SERIAL_PORT_SVCLASS_ID);
    sdp_list_t* search = sdp_list_append(nullptr, &service);
    // With SDP_ATTR_REQ_RANGE the upper 16 bits are the first attribute and the lower 16 the last:
    // 0x0000 to 0xffff asks for all of them.
    uint32_t range = 0x0000ffff;
    sdp_list_t* attributes = sdp_list_append(nullptr, &range);
    sdp_list_t* records = nullptr;
    uint8_t channel = 0;
    if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
        // The first record with a usable channel ends the search.
        for (sdp_list_t* r = records; r && channel == 0; r = r->next) {
            auto* record = static_cast<sdp_record_t*>(r->data);
            sdp_list_t* protos = nullptr;
            if (sdp_get_access_protos(record, &protos) == 0) {
                int port = sdp_get_proto_port(protos, RFCOMM_UUID);
                // RFCOMM channels run from 1 to 30; any other result leaves channel at 0 and the
                // next record is tried.
                if (port > 0 && port <= 30) channel = static_cast<uint8_t>(port);
                // protos is a list of lists: the inner nodes go first, then the outer ones. The
                // data they point to belongs to the record, which is freed further down.
                for (sdp_list_t* p = protos; p; p = p->next)
                    sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
                sdp_list_free(protos, nullptr);
            }
        }
        for (sdp_list_t* r = records; r; r = r->next)
            sdp_record_free(static_cast<sdp_record_t*>(r->data));
        sdp_list_free(records, nullptr);
    }
    // service and range are local variables, so only the list nodes are freed.
    sdp_list_free(search, nullptr);
    sdp_list_free(attributes, nullptr);
    sdp_close(session);
    return channel;
}

// Connects an RFCOMM socket to the device's serial port profile, giving up after
// CONNECT_TIMEOUT_MS. No authentication or encryption is asked for.
int connect_rfcomm(const std::string& address) {
    bdaddr_t target{};
    if (str2ba(address.c_str(), &target) != 0 || bachk(address.c_str()) != 0)
        throw EBtLinkError("Not a Bluetooth address: " + address);
    uint8_t channel = find_serial_channel(target);
    // A lookup without a result does not end the attempt: channel 1 is tried and the connect
    // decides.
    if (channel == 0) channel = 1;
    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can limit
    // the wait. The socket stays so afterwards, which is why SendData handles EAGAIN.
    int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM);
    if (fd < 0) throw EBtLinkError(error_text("No RFCOMM socket"));
    sockaddr_rc peer{};
    peer.rc_family = AF_BLUETOOTH;
    peer.rc_bdaddr = target;
    peer.rc_channel = channel;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            std::string text = error_text("Cannot connect to " + address);
            ::close(fd);
            throw EBtLinkError(text);
        }
        pollfd p{fd, POLLOUT, 0};
        // The limit covers this wait alone; the service discovery has run before it.
        int ready = ::poll(&p, 1, CONNECT_TIMEOUT_MS);
        int error = 0;
        socklen_t length = sizeof error;
        // A socket becomes writable when the connect has failed as well as when it has succeeded;
        // SO_ERROR tells which.
        if (ready <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            // A poll that times out sets no errno, and SO_ERROR delivers its code in error, so
            // both are put into errno for error_text. If poll or getsockopt itself failed, errno
            // already holds the reason.
            if (ready == 0)
                errno = ETIMEDOUT;
            else if (error != 0)
                errno = error;
            std::string text = error_text("Cannot connect to " + address);
            ::close(fd);
            throw EBtLinkError(text);
        }
    }
    return fd;
}

} // namespace

TBtLink::TBtLink(Connector connector) : connector_(std::move(connector)) {}

TBtLink::~TBtLink() {
    Close();
}

std::shared_ptr<TBtLink> TBtLink::rfcomm(const std::string& address) {
    // The address is captured by value, and each Connect() does the lookup and the connect anew.
    return std::make_shared<TBtLink>([address] { return connect_rfcomm(address); });
}

std::shared_ptr<TBtLink> TBtLink::from_fd(int fd) {
    // The link takes over fd and closes it in Close() or the destructor. There is no way to open
    // it again, so Connect() throws.
    auto link = std::make_shared<TBtLink>([]() -> int { throw EBtLinkError("The link is closed"); });
    link->fd_ = fd;
    return link;
}

bool TBtLink::Connected() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    // A wait of 0 only looks at the state. POLLHUP, POLLERR and POLLNVAL are reported unasked,
    // POLLRDHUP only on request. An interrupted poll says nothing about the peer and counts as
    // connected.
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return errno == EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) == 0;
}

void TBtLink::Connect() {
    // The slow part runs unlocked, so that a connect attempt never stalls the
    // other threads; the new descriptor replaces the old one in one step.
    int fd = connector_();
    std::lock_guard lock(mutex_);
    close_locked();
    fd_ = fd;
}

void TBtLink::SendData(const std::vector<uint8_t>& data) {
    // Held for the whole message, so that the bytes of two senders do not mix.
    std::lock_guard lock(mutex_);
    if (fd_ < 0) throw EBtLinkError("The link is not connected");
    size_t sent = 0;
    // send may take only a part: of 10 bytes with 6 taken, the next round sends 4 from offset 6.
    // An exception can therefore come after part of the data has gone out.
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd_, POLLOUT, 0};
                // Waits up to a second for room; the second starts anew each time the socket is
                // full.
                if (::poll(&p, 1, 1000) > 0) continue;
                throw EBtLinkError("The link does not take data");
            }
            throw EBtLinkError(error_text("Send failed"));
        }
        sent += static_cast<size_t>(n);
    }
}

void TBtLink::set_receive_observer(std::function<void(int timeout_ms)> observer) {
    std::lock_guard lock(mutex_);
    receive_observer_ = std::move(observer);
}

std::vector<uint8_t> TBtLink::ReceiveData(int timeout_ms) {
    std::lock_guard lock(mutex_);
    // Called with mutex_ held and before the descriptor is checked, so it is also told of calls
    // that then throw.
    if (receive_observer_) receive_observer_(timeout_ms);
    if (fd_ < 0) throw EBtLinkError("The link is not connected");
    std::vector<uint8_t> data;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
        // A negative time would make poll wait forever, so it counts as 0. An interrupted wait
        // starts again with the full time.
        ready = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) throw EBtLinkError(error_text("Receive failed"));
    // An empty result means that nothing came in time; a closed link is told by an exception
    // instead.
    if (ready == 0) return data;
    uint8_t buffer[RECEIVE_LIMIT];
    while (data.size() < RECEIVE_LIMIT) {
        // Reads on until the socket is empty or the limit is reached: with 4000 bytes in hand at
        // most 96 more are asked for. MSG_DONTWAIT keeps a blocking descriptor given to from_fd
        // from stalling the loop.
        ssize_t n = ::recv(fd_, buffer, RECEIVE_LIMIT - data.size(), MSG_DONTWAIT);
        if (n > 0) {
            data.insert(data.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (!data.empty()) break; // hand over what came; the hang-up shows at the next call
        // recv gives 0 when the peer has closed in order, and errno has no meaning then. The text
        // is built before close_locked, which may change errno.
        std::string text = n == 0 ? std::string("The box closed the link") : error_text("Receive failed");
        close_locked();
        throw EBtLinkError(text);
    }
    return data;
}

void TBtLink::Close() {
    std::lock_guard lock(mutex_);
    close_locked();
}

// Expects mutex_ to be held by the caller. Setting fd_ to -1 makes a second close harmless;
// otherwise it could hit a descriptor that has since been given the same number.
void TBtLink::close_locked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
