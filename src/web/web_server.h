#pragma once
// The program's web server: the pages for a phone at the eyepiece, embedded in the
// executable, and one WebSocket ("/ws") per page that carries the console's JSON events
// to the page and the page's commands to the console's command table.
//
// HTTP: GET of "/", "/app.js" and "/style.css" only (the embedded files); every other
// path is 404 and every other method 405; nothing of the file system is served. A
// request (request line, headers and body) larger than MAX_REQUEST_BYTES, or one that is
// not complete within REQUEST_TIME_MS of the connection or of the answer before it, closes
// the connection; one that is no HTTP/1.x request this server reads (a chunked body among
// them) is answered 400 and closed. "TCP_Clients" decides which addresses may connect, as for the telescope
// ports; at most MAX_CONNECTIONS at once.
//
// WebSocket: text messages of at most MAX_MESSAGE_BYTES, each one JSON object
// {"command":"<console command line>","code":"<access code>"}; web_access.h says which
// commands need the code. A wrong code is answered after WRONG_CODE_DELAY_MS with an
// error event, and every command that needs the code waits that long after it. A page
// from another site (its Origin differs from the server's address) is not accepted.
//
// User-interface thread only.

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace web {

inline constexpr qint64 MAX_REQUEST_BYTES = qint64{16} * 1024;
inline constexpr qint64 MAX_MESSAGE_BYTES = 4096;
inline constexpr int REQUEST_TIME_MS = 10000;
inline constexpr int WRONG_CODE_DELAY_MS = 1000;
inline constexpr int MAX_CONNECTIONS = 64;

// A page's message: its command line and the code it gave (empty when none).
struct TPageMessage {
    bool valid = false;
    std::string command;
    std::string code;
};
// Reads a page's text message; not valid when it is no JSON object with a command text.
TPageMessage parse_page_message(const QByteArray& text);

struct THttpRequest; // web/http_request.h

struct TWebStatus {
    bool listening = false;
    int port = 0;      // the port it listens on, or the one it tried
    std::string error; // why it does not listen
};

// HTTP is this server's own (web/http_request.h) on a QTcpServer, and the page's WebSocket
// is handed to a QWebSocketServer after its handshake has come: no TLS library is loaded
// for serving the pages.
class TWebServer : public QObject {
    Q_OBJECT
  public:
    using Reply = std::function<void(const std::string& json)>;
    struct Hooks {
        // Runs a console command line from a page; `reply` sends an event to that page alone.
        std::function<void(const std::string& line, const Reply& reply)> command;
        // The number of connected pages changed.
        std::function<void(int pages)> pages_changed;
    };
    explicit TWebServer(Hooks hooks, QObject* parent = nullptr);
    ~TWebServer() override;

    // Listens on every address; port 0 takes a free one (tests).
    TWebStatus start(int port);
    const TWebStatus& status() const { return status_; }
    // The access code that changes need; empty: no change is possible from a page.
    void set_code(const std::string& code) { code_ = code; }
    // Sends an event to every connected page.
    void broadcast(const std::string& json);
    int pages() const { return static_cast<int>(sockets_.size()); }

  private:
    void take_connections();
    void read_requests(QTcpSocket* socket);
    std::string answer(const THttpRequest& request, bool close) const;
    void take_web_sockets();
    void on_message(QWebSocket* socket, const QString& text);
    void forget(QWebSocket* socket);

    Hooks hooks_;
    TWebStatus status_;
    std::string code_;
    QTcpServer* listener_ = nullptr;
    QWebSocketServer* web_sockets_ = nullptr; // takes the upgraded connections
    std::vector<QPointer<QWebSocket>> sockets_;
    // Commands that need the code wait until then after a wrong code.
    QElapsedTimer clock_;
    qint64 locked_until_ms_ = 0;
};

} // namespace web
