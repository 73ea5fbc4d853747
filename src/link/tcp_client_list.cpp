#include "link/tcp_client_list.h"

#include "config/params.h"
#include "messages/Signals.h"
#include "platform/platform.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace {

// Connections taken per wake-up of a listener; the rest on the next (other work between).
constexpr int ACCEPTS_PER_WAKE = 64;

// A peer's address as text (an IPv4 peer in its own form) with its 16-byte form.
TClientIdentity identity_of(const TAddress16& peer) {
    TClientIdentity identity;
    identity.address16 = peer;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(peer.data(), mapped, 12) == 0)
        ::inet_ntop(AF_INET, peer.data() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, peer.data(), text, sizeof text);
    identity.address = text;
    return identity;
}

// The 16-byte IPv6 form of a peer's address (IPv4 as ::ffff:a.b.c.d) and its port.
TAddress16 peer_address(const sockaddr_storage& address, uint16_t& port) {
    TAddress16 bytes{};
    port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
    } else if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
    }
    return bytes;
}

// A listening socket of `family` on every address of `port`; -1 and the system's reason
// when it cannot listen.
int open_socket(int family, int32_t port, std::string& error) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int one = 1, zero = 0;
    // A restart binds at once although connections of the last run linger; two
    // listeners on one port are still refused.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Room for a burst of clients (all planetariums reconnecting at once).
    if (rc == 0) rc = ::listen(fd, 1024);
    if (rc != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on every address of `port`: the dual-stack IPv6 socket takes
// every IPv6 and every IPv4 address at once; a system without IPv6 gets IPv4 alone.
// -1 and the system's reason when neither can listen.
int open_listener(int32_t port, std::string& error) {
    const int fd = open_socket(AF_INET6, port, error);
    return fd >= 0 ? fd : open_socket(AF_INET, port, error);
}

int32_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    uint16_t port = 0;
    peer_address(address, port);
    return port;
}

} // namespace

void TClientList::open(QObject* context) {
    context_ = context;
    // Runs only while a client is behind (started by a writer that finds one, stopped by
    // the sweep that finds none).
    sweep_timer_ = new QTimer(context_);
    sweep_timer_->setInterval(SWEEP_PERIOD);
    QObject::connect(sweep_timer_, &QTimer::timeout, context_, [this] { sweep(); });
}

void TClientList::add_listener(TProtocol protocol, int32_t port, TSessionFactory factory) {
    if (shut_down_) return;
    auto listener = std::make_unique<TListener>();
    listener->protocol = protocol;
    listener->port = port;
    listener->factory = std::move(factory);
    TListener* l = listener.get();
    l->retry_timer = new QTimer(context_);
    l->retry_timer->setSingleShot(true);
    QObject::connect(l->retry_timer, &QTimer::timeout, context_, [this, l] { activate(*l); });
    l->resume_timer = new QTimer(context_);
    l->resume_timer->setSingleShot(true);
    QObject::connect(l->resume_timer, &QTimer::timeout, context_, [l] {
        if (l->notifier) l->notifier->setEnabled(true);
    });
    listeners_.push_back(std::move(listener));
    if (pause_over_) activate(*l);
}

void TClientList::begin_listening() {
    pause_over_ = true;
    for (auto& listener : listeners_)
        activate(*listener);
}

void TClientList::activate(TListener& l) {
    if (shut_down_ || l.fd >= 0) return;
    std::string error;
    const int fd = open_listener(l.port, error);
    if (fd < 0) {
        const auto retry = listen_retry.load();
        report_(l.protocol, TTCP_Server::State::Retrying, l.port, error, static_cast<int32_t>(retry.count()));
        l.retry_timer->start(retry);
        return;
    }
    l.fd = fd;
    l.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, context_);
    QObject::connect(l.notifier, &QSocketNotifier::activated, context_, [this, &l] { accept_clients(l); });
    report_(l.protocol, TTCP_Server::State::Listening, bound_port(fd), "", 0);
}

// Stops taking connections for a moment: a connection that cannot be taken stays
// pending and would wake the loop again at once.
void TClientList::pause_accepting(TListener& l) {
    if (l.notifier) l.notifier->setEnabled(false);
    ++accept_pauses_;
    l.resume_timer->start(accept_pause.load());
}

void TClientList::accept_clients(TListener& l) {
    for (int taken = 0; taken < ACCEPTS_PER_WAKE; ++taken) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd =
            ::accept4(l.fd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EAGAIN:
#if EAGAIN != EWOULDBLOCK
            case EWOULDBLOCK:
#endif
                return;
            // A connection that went away before it was taken: the next one.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EPERM:
                continue;
            default: // out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or worse
                pause_accepting(l);
                return;
            }
        }
        uint16_t peer_port = 0;
        const TAddress16 peer = peer_address(address, peer_port);
        if (!client_allowed(peer) || l.clients >= max_clients() ||
            clients_from(l, peer) >= max_per_address()) {
            ++refused_; // counted first: the client may see the close at once
            ::close(fd);
            continue;
        }
        add_client(l, fd, peer_port, peer);
    }
}

// "TCP_Clients", read at each connection; the text is parsed again only when it changed.
bool TClientList::client_allowed(const TAddress16& peer) {
    const std::string text = Get_param("TCP_Clients");
    if (text != addresses_text_) {
        addresses_text_ = text;
        addresses_ = parse_client_addresses(text);
        if (!addresses_.unreadable.empty() && text != addresses_told_) {
            addresses_told_ = text;
            std::string items;
            for (const std::string& item : addresses_.unreadable)
                items += (items.empty() ? "\"" : ", \"") + item + "\"";
            platform::message_box("The parameter \"TCP_Clients\" holds " + items +
                                      ", which is not an IPv4 or IPv6 address; it is ignored." +
                                      (addresses_.allowed.empty()
                                           ? " No address is left, so no client can connect until the "
                                             "parameter holds addresses or nothing."
                                           : ""),
                                  "Telescope server");
        }
    }
    return addresses_.allows(peer);
}

// Clients of one listener that came from `peer`.
std::size_t TClientList::clients_from(const TListener& l, const TAddress16& peer) {
    std::lock_guard lock(list_mutex_);
    return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) {
        return c->listener == &l && !c->dropped && c->peer == peer;
    }));
}

// "TCP_Max_Per_Address", read at each connection.
std::size_t TClientList::max_per_address() {
    if (const std::size_t fixed = max_per_address_override.load(); fixed > 0) return fixed;
    const std::string text = Get_param("TCP_Max_Per_Address");
    int32_t value = 0;
    if (parse_integer(text, value) && value > 0) return static_cast<std::size_t>(value);
    if (!text.empty() && text != max_per_address_told_) {
        max_per_address_told_ = text;
        platform::message_box("The parameter \"TCP_Max_Per_Address\" holds \"" + text +
                                  "\", which is not a number of connections (1 or more). The telescope "
                                  "server takes at most " +
                                  std::to_string(TTCP_Server::DEFAULT_MAX_PER_ADDRESS) +
                                  " connections from one address on each port.",
                              "Telescope server");
    }
    return TTCP_Server::DEFAULT_MAX_PER_ADDRESS;
}

// "TCP_Max_Clients", read at each connection.
std::size_t TClientList::max_clients() {
    if (const std::size_t fixed = max_clients_override.load(); fixed > 0) return fixed;
    const std::string text = Get_param("TCP_Max_Clients");
    int32_t value = 0;
    if (parse_integer(text, value) && value > 0) return static_cast<std::size_t>(value);
    if (!text.empty() && text != max_clients_told_) {
        max_clients_told_ = text;
        platform::message_box("The parameter \"TCP_Max_Clients\" holds \"" + text +
                                  "\", which is not a number of clients (1 or more). The telescope server "
                                  "takes at most " +
                                  std::to_string(TTCP_Server::DEFAULT_MAX_CLIENTS) + " clients on each port.",
                              "Telescope server");
    }
    return TTCP_Server::DEFAULT_MAX_CLIENTS;
}

void TClientList::add_client(TListener& l, int fd, uint16_t peer_port, const TAddress16& peer) {
    auto client = std::make_unique<TConnection>(*this, limits_);
    client->entry = TTCPc{fd, 0, peer_port, l.protocol};
    client->listener = &l;
    client->peer = peer;
    client->last_command = std::chrono::steady_clock::now();
    client->identity = identity_of(peer);
    client->identity.port = peer_port;
    const TCurrentClient current(client->identity);
    if (l.factory) {
        try {
            client->session = l.factory();
        } catch (const std::exception&) {
            client->session.reset();
        }
        if (!client->session) {
            ++refused_;
            ::close(fd);
            return;
        }
    }
    // Position messages and answers are small and should leave at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TConnection* c = client.get();
    c->watch(context_);
    // Clients that connect in a burst (every planetarium at once) are not all checked by
    // the same message.
    c->stagger_lag_check(static_cast<std::size_t>(fd));
    {
        std::lock_guard lock(list_mutex_);
        clients_.push_back(std::move(client));
    }
    if (!c->session) position_clients_.fetch_add(1, std::memory_order_release);
    ++l.clients;
    {
        std::lock_guard lock(listener_mutex_);
        if (client_listener_) client_listener_();
    }
    if (c->session) start_sweep(true); // its idle time is looked at by the sweep
    Signal("Main_view", WM_TCP_MESSAGE, 1);
}

void TClientList::set_client_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    client_listener_ = std::move(listener);
}

void TClientList::take_block(const uint8_t* block, std::size_t size) {
    if (block_handler) block_handler(block, size);
}

void TClientList::start_sweep(bool wanted) {
    if (wanted && sweep_timer_ && !shut_down_ && !sweep_timer_->isActive()) {
        sweep_timer_->start();
        sweeping_ = true;
    }
}

std::vector<TConnection*> TClientList::client_list() {
    std::lock_guard lock(list_mutex_);
    std::vector<TConnection*> clients;
    clients.reserve(clients_.size());
    for (const auto& client : clients_)
        clients.push_back(client.get());
    return clients;
}

void TClientList::watch_unsent() {
    start_sweep(limits_.sweep_wanted.exchange(false, std::memory_order_relaxed));
    std::vector<TConnection*> broken;
    for (TConnection* c : client_list())
        if (!c->dropped && c->watch_unsent()) broken.push_back(c);
    for (TConnection* c : broken)
        drop(*c, true);
}

// Every client's lag, once per SWEEP_PERIOD while one is behind: those too far behind
// are ended; when none is behind any more the sweep stops.
void TClientList::sweep() {
    const auto now = std::chrono::steady_clock::now();
    bool any_behind = false;
    for (TConnection* c : client_list())
        if (c->sweep(now, any_behind)) drop(*c, true);
    if (!any_behind && sweep_timer_) {
        sweep_timer_->stop();
        sweeping_ = false;
    }
}

void TClientList::drop(TConnection& c, bool reset) {
    if (c.dropped) return;
    c.close(reset);
    std::unique_ptr<TConnection> gone;
    {
        std::lock_guard lock(list_mutex_);
        auto it = std::find_if(clients_.begin(), clients_.end(),
                               [&c](const std::unique_ptr<TConnection>& entry) { return entry.get() == &c; });
        if (it != clients_.end()) {
            gone = std::move(*it);
            clients_.erase(it); // later entries keep their order
        }
    }
    if (c.listener && c.listener->clients > 0) --c.listener->clients;
    if (!c.session) position_clients_.fetch_sub(1, std::memory_order_release);
    bool none_left;
    {
        std::lock_guard lock(list_mutex_);
        none_left = clients_.empty();
    }
    if (none_left && sweep_timer_) {
        sweep_timer_->stop();
        sweeping_ = false;
    }
    Signal("Main_view", WM_TCP_MESSAGE, 0);
    if (gone) {
        // Freed later: the handler that dropped it may still look at it.
        graveyard_.push_back(std::move(gone));
        if (graveyard_.size() == 1 && context_)
            QMetaObject::invokeMethod(
                context_, [this] { graveyard_.clear(); }, Qt::QueuedConnection);
    }
}

void TClientList::shutdown() {
    shut_down_ = true;
    stopping_ = true;
    if (sweep_timer_) sweep_timer_->stop();
    for (TConnection* c : client_list())
        drop(*c, true);
    for (auto& listener : listeners_) {
        listener->retry_timer->stop();
        listener->resume_timer->stop();
        if (listener->notifier) {
            listener->notifier->setEnabled(false);
            listener->notifier->deleteLater();
            listener->notifier = nullptr;
        }
        if (listener->fd >= 0) ::close(listener->fd);
        listener->fd = -1;
    }
}

void TClientList::close() {
    context_ = nullptr;
    sweep_timer_ = nullptr;
    graveyard_.clear();
    for (auto& listener : listeners_)
        if (listener->fd >= 0) ::close(listener->fd);
    listeners_.clear();
}

std::vector<int64_t> TClientList::unread_input_bytes() {
    std::vector<int64_t> bytes;
    std::lock_guard list_lock(list_mutex_);
    for (const auto& client : clients_)
        if (client->entry.protocol == TProtocol::stellarium)
            bytes.push_back(static_cast<int64_t>(client->unread_block_bytes()));
    return bytes;
}

std::size_t TClientList::connection_count() const {
    std::lock_guard lock(list_mutex_);
    return clients_.size();
}

TClientCounts TClientList::client_counts() const {
    std::lock_guard lock(list_mutex_);
    TClientCounts counts;
    for (const auto& client : clients_) {
        ++counts.count;
        ++counts.of(client->entry.protocol);
    }
    return counts;
}

std::vector<uint16_t> TClientList::connection_peer_ports() const {
    std::lock_guard lock(list_mutex_);
    std::vector<uint16_t> ports;
    for (const auto& client : clients_)
        ports.push_back(client->entry.peer_port);
    return ports;
}
