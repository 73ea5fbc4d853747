// The simulator's control port over TCP.

#include "hardware/sim_control_server.h"

#include "hardware/sim_control.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <future>
#include <map>

namespace hardware {

namespace {
// Runs the control port on a thread with its own Qt event loop, where the server, its sockets and
// the map of clients live and are used. start() launches the thread and blocks on a promise until
// the port is open or has failed; stop() ends the loop and joins. Each accepted client has its own
// TSimCommandStream, whose answers go back on the same socket.
constexpr qint64 UNREAD_LIMIT = 1 << 20; // bytes of answers waiting for one client
}

struct TSimControlServer::TThread : QThread {
    TThread(BoxSource box, int port) : box_(std::move(box)), port_(port) {}

    void run() override {
        QTcpServer server;
        std::map<QTcpSocket*, TSimCommandStream> clients;
        if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(port_))) {
            listening.set_value("cannot listen on 127.0.0.1 port " + std::to_string(port_) + ": " +
                                server.errorString().toStdString());
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                if (clients.size() >= static_cast<size_t>(CLIENT_LIMIT)) {
                    socket->write("error too many clients\n");
                    socket->disconnectFromHost();
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    continue;
                }
                clients.emplace(socket, TSimCommandStream{});
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, &clients] {
                    auto client = clients.find(socket);
                    if (client == clients.end()) return;
                    const QByteArray bytes = socket->readAll();
                    std::string answers;
                    // The box is asked for at each read and held by the shared_ptr while its
                    // commands run. Without a box each line end still gets one answer, so a client
                    // that counts answers stays in step.
                    if (std::shared_ptr<TBoxSimulator> box = box_())
                        answers = client->second.feed(*box, bytes.toStdString());
                    else
                        for (char c : bytes)
                            if (c == '\n') answers += "error the simulator is off\n";
                    if (!answers.empty()) socket->write(answers.data(), static_cast<qint64>(answers.size()));
                    // abort() can emit disconnected at once, and that handler erases this client,
                    // so client must not be used afterwards. deleteLater keeps the socket itself
                    // alive until control is back in the event loop.
                    if (socket->bytesToWrite() > UNREAD_LIMIT) socket->abort();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &clients] {
                    clients.erase(socket);
                    socket->deleteLater();
                });
            }
        });
        // Stored before the promise is kept, since start() reads it right after get(). With port 0
        // this is the port the system chose.
        actual_port = server.serverPort();
        listening.set_value("");
        exec();
        // Deleting a connected socket can emit disconnected, whose handler would erase from
        // clients. Moving the map away and cutting the connections first leaves the loop's
        // container unchanged. The sockets go before server, which is their parent.
        std::map<QTcpSocket*, TSimCommandStream> open = std::move(clients);
        clients.clear();
        for (auto& [socket, stream] : open) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            delete socket;
        }
    }

    BoxSource box_;
    int port_;
    std::promise<std::string> listening;
    std::atomic<int> actual_port{0};
};

TSimControlServer::TSimControlServer() = default;

TSimControlServer::~TSimControlServer() {
    stop();
}

bool TSimControlServer::start(BoxSource box, int port, std::string& error) {
    stop();
    if (port < 0 || port > 65535) {
        error = "the control port must be from 1 to 65535, not " + std::to_string(port);
        return false;
    }
    auto thread = std::make_unique<TThread>(std::move(box), port);
    std::future<std::string> listening = thread->listening.get_future();
    thread->start();
    error = listening.get();
    if (!error.empty()) {
        // A QThread must not be destroyed while it runs, so the failed thread is waited for before
        // the unique_ptr drops it.
        thread->wait();
        return false;
    }
    port_ = thread->actual_port; // set before the promise was kept
    thread_ = std::move(thread);
    return true;
}

int TSimControlServer::port() const {
    return port_;
}

void TSimControlServer::stop() {
    if (!thread_) return;
    thread_->quit();
    thread_->wait();
    thread_.reset();
    port_ = 0;
}

} // namespace hardware
