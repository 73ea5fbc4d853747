#include "web/web_server.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>

#include <algorithm>
#include <array>
#include <cstring>

#include "config/params.h"
#include "link/IPConnect.h"
#include "web/http_request.h"
#include "web/web_access.h"

// The pages are compiled into this static library; its resources are registered by hand.
static void init_web_pages() {
    Q_INIT_RESOURCE(web_pages);
}

namespace web {

namespace {

// The embedded files a page may ask for, by path.
struct TPageFile {
    const char* path;
    const char* resource;
    const char* type;
};
constexpr TPageFile PAGE_FILES[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
};

std::string error_event(const std::string& command, const std::string& text) {
    const QJsonObject o{{"event", "error"},
                        {"command", QString::fromStdString(command)},
                        {"text", QString::fromStdString(text)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::string first_word(const std::string& line) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    std::string word = line.substr(begin, line.find_first_of(" \t", begin) - begin);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return word;
}

std::array<uint8_t, 16> address16(const QHostAddress& address) {
    std::array<uint8_t, 16> peer{};
    bool is_v4 = false;
    const quint32 v4 = address.toIPv4Address(&is_v4);
    if (is_v4) {
        peer[10] = peer[11] = 0xff;
        peer[12] = static_cast<uint8_t>(v4 >> 24);
        peer[13] = static_cast<uint8_t>(v4 >> 16);
        peer[14] = static_cast<uint8_t>(v4 >> 8);
        peer[15] = static_cast<uint8_t>(v4);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(peer.data(), &v6, 16);
    }
    return peer;
}

// The listening socket: refuses addresses that "TCP_Clients" leaves out and connections
// over the bound, caps what a connection may send before its request is answered and
// closes a connection whose request does not come complete in time.
class TGuardedTcpServer : public QTcpServer {
  public:
    explicit TGuardedTcpServer(QObject* parent) : QTcpServer(parent) {}

  protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const std::string text = Get_param("TCP_Clients");
        if (text != addresses_text_) {
            addresses_text_ = text;
            addresses_ = parse_client_addresses(text);
        }
        if (!addresses_.allows(address16(socket->peerAddress())) || open_ >= MAX_CONNECTIONS) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        // Nothing beyond the bound is read from the system before the request is handled:
        // a longer request fills the buffer and is closed unanswered (read_requests).
        socket->setReadBufferSize(MAX_REQUEST_BYTES);
        // The request must come whole in time; restarted after each answer, so that a
        // connection kept open without a request is closed as well. The WebSocket
        // handshake deletes it: the page's socket then lives as long as the page.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        timer->setInterval(REQUEST_TIME_MS);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timer->start();
        addPendingConnection(socket);
    }

  private:
    std::string addresses_text_ = "\x01"; // never a parameter's text: parsed at the first connection
    TClientAddresses addresses_;
    int open_ = 0;
};

// The timer of the connection (see above); nullptr once the connection is a WebSocket.
QTimer* request_timer(QTcpSocket* socket) {
    return socket->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}

const TPageFile* page_file(const std::string& path) {
    for (const TPageFile& f : PAGE_FILES)
        if (path == f.path) return &f;
    return nullptr;
}

} // namespace

TPageMessage parse_page_message(const QByteArray& text) {
    TPageMessage m;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return m;
    const QJsonObject o = document.object();
    if (!o.value("command").isString()) return m;
    if (o.contains("code") && !o.value("code").isString()) return m;
    m.command = o.value("command").toString().toStdString();
    m.code = o.value("code").toString().toStdString();
    // One command line: what follows a line end is no part of it.
    if (m.command.find_first_of("\r\n") != std::string::npos) return m;
    m.valid = true;
    return m;
}

TWebServer::TWebServer(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    init_web_pages();
    clock_.start();
    web_sockets_ = new QWebSocketServer(QStringLiteral("Nebrulo"), QWebSocketServer::NonSecureMode, this);
    connect(web_sockets_, &QWebSocketServer::newConnection, this, [this] { take_web_sockets(); });
}

TWebServer::~TWebServer() {
    for (const QPointer<QWebSocket>& s : sockets_)
        if (s) s->abort();
}

TWebStatus TWebServer::start(int port) {
    status_ = {};
    status_.port = port;
    listener_ = new TGuardedTcpServer(this);
    if (!listener_->listen(QHostAddress::Any, static_cast<quint16>(port))) {
        status_.error = listener_->errorString().toStdString();
        delete listener_;
        listener_ = nullptr;
        return status_;
    }
    connect(listener_, &QTcpServer::newConnection, this, [this] { take_connections(); });
    status_.listening = true;
    status_.port = listener_->serverPort();
    return status_;
}

void TWebServer::take_connections() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_requests(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) read_requests(socket);
    }
}

// Answers each whole request the connection has sent, in order; the bytes of a request
// are taken only once it is whole, and a WebSocket handshake is left unread for the
// WebSocket server, which reads it itself.
void TWebServer::read_requests(QTcpSocket* socket) {
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->peek(socket->bytesAvailable());
        const THttpRequest request =
            parse_http_request(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                               static_cast<std::size_t>(MAX_REQUEST_BYTES));
        switch (request.state) {
        case THttpRequest::State::incomplete:
            return; // the rest comes later, or the timer closes the connection
        case THttpRequest::State::too_large:
            socket->abort();
            return;
        case THttpRequest::State::bad: {
            const std::string text = http_answer(400, "text/plain; charset=utf-8", "Bad request\n", {}, true);
            socket->write(text.data(), static_cast<qint64>(text.size()));
            socket->disconnectFromHost();
            return;
        }
        case THttpRequest::State::complete:
            break;
        }
        if (request.websocket_upgrade() && request.path() == "/ws") {
            // The page's WebSocket: the handshake is the WebSocket server's from here on.
            disconnect(socket, nullptr, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            delete request_timer(socket);
            web_sockets_->handleConnection(socket);
            return;
        }
        socket->skip(static_cast<qint64>(request.size));
        if (QTimer* timer = request_timer(socket)) timer->start();
        const bool close = !request.keep_alive();
        const std::string text = answer(request, close);
        socket->write(text.data(), static_cast<qint64>(text.size()));
        if (close) {
            socket->disconnectFromHost();
            return;
        }
    }
}

std::string TWebServer::answer(const THttpRequest& request, bool close) const {
    const TPageFile* file = page_file(request.path());
    if (!file) return http_answer(404, "text/plain; charset=utf-8", "Not found\n", {}, close);
    if (request.method != "GET")
        return http_answer(405, "text/plain; charset=utf-8", "Only GET\n", {}, close);
    QFile content(QString::fromLatin1(file->resource));
    if (!content.open(QIODevice::ReadOnly))
        return http_answer(500, "text/plain; charset=utf-8", "", {}, close);
    return http_answer(
        200, file->type, content.readAll().toStdString(),
        {{"Cache-Control", "no-cache"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"Content-Security-Policy",
          "default-src 'self'; connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'"}},
        close);
}

void TWebServer::take_web_sockets() {
    while (QWebSocket* socket = web_sockets_->nextPendingConnection()) {
        socket->setParent(this);
        // A page of another site may not steer the telescope from the observer's browser.
        const QUrl url = socket->requestUrl();
        const QString origin = socket->origin();
        bool same_site = true;
        if (!origin.isEmpty()) {
            const QUrl o(origin);
            const QString host = socket->request().rawHeader("Host");
            same_site = !host.isEmpty() && o.authority() == host;
        }
        if (url.path() != "/ws" || !same_site || pages() >= MAX_CONNECTIONS) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingFrameSize(MAX_MESSAGE_BYTES);
        socket->setMaxAllowedIncomingMessageSize(MAX_MESSAGE_BYTES);
        socket->setOutgoingFrameSize(quint64{64} * 1024);
        sockets_.emplace_back(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { on_message(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, socket,
                [socket] { socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { forget(socket); });
        if (hooks_.pages_changed) hooks_.pages_changed(pages());
    }
}

void TWebServer::forget(QWebSocket* socket) {
    const auto before = sockets_.size();
    sockets_.erase(std::remove_if(sockets_.begin(), sockets_.end(),
                                  [socket](const QPointer<QWebSocket>& s) { return !s || s == socket; }),
                   sockets_.end());
    socket->deleteLater();
    if (sockets_.size() != before && hooks_.pages_changed) hooks_.pages_changed(pages());
}

void TWebServer::broadcast(const std::string& json) {
    if (sockets_.empty()) return;
    const QString text = QString::fromStdString(json);
    for (const QPointer<QWebSocket>& s : sockets_)
        if (s && s->state() == QAbstractSocket::ConnectedState) s->sendTextMessage(text);
}

void TWebServer::on_message(QWebSocket* socket, const QString& text) {
    QPointer<QWebSocket> page(socket);
    const Reply reply = [page](const std::string& json) {
        if (page && page->state() == QAbstractSocket::ConnectedState)
            page->sendTextMessage(QString::fromStdString(json));
    };
    const TPageMessage m = parse_page_message(text.toUtf8());
    if (!m.valid) {
        reply(error_event("", "a page sends {\"command\":\"...\",\"code\":\"...\"} with one command line"));
        return;
    }
    const std::string word = first_word(m.command);
    const TAccess access = command_access(m.command);
    if (access == TAccess::refused) {
        reply(error_event(word, "\"" + word + "\" cannot be given from the web page"));
        return;
    }
    if (access == TAccess::needs_code) {
        const qint64 now = clock_.elapsed();
        const bool locked = now < locked_until_ms_;
        if (locked || !code_matches(m.code, code_)) {
            // Wrong codes are answered late, and every code waits after one, so that the
            // code cannot be found by trying.
            const std::string message =
                locked ? "wait a moment: a wrong access code was given just now"
                       : (m.code.empty()
                              ? "this needs the access code (shown on the program's screen and console)"
                              : "wrong access code (the code is shown on the program's screen and console)");
            locked_until_ms_ = std::max(locked_until_ms_, now) + (locked ? 0 : WRONG_CODE_DELAY_MS);
            const qint64 wait = std::max<qint64>(locked_until_ms_ - now, WRONG_CODE_DELAY_MS);
            QTimer::singleShot(static_cast<int>(wait), this,
                               [reply, word, message] { reply(error_event(word, message)); });
            return;
        }
    }
    if (hooks_.command) hooks_.command(m.command, reply);
}

} // namespace web
