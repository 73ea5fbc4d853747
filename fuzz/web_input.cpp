// Fuzz target of the web server's input. The first byte chooses what the rest is:
//   even: raw bytes on a new TCP connection to the server (a request, a WebSocket
//         handshake followed by frames, or garbage), read until the server answers or
//         closes, or 30 ms pass;
//   odd:  one text message of a page, read alone (its command and code) and sent to the
//         server over an open WebSocket.
// A page's message that the server takes must be one command line, and a command that
// needs the code must never reach the command table without the right one.

#include "web/web_access.h"
#include "web/web_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QWebSocket>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

const std::string CODE = "123456";

struct TFixture {
    int argc = 1;
    char name[16] = "fuzz_web_input";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    web::TWebServer server{hooks()};
    int port = 0;
    QWebSocket page;

    static web::TWebServer::Hooks hooks() {
        web::TWebServer::Hooks h;
        h.command = [](const std::string& line, const web::TWebServer::Reply& reply) {
            if (line.find_first_of("\r\n") != std::string::npos) std::abort();
            if (web::command_access(line) == web::TAccess::refused) std::abort();
            reply("{\"event\":\"message\",\"text\":\"ok\"}");
        };
        return h;
    }
    TFixture() {
        server.set_code(CODE);
        const web::TWebStatus status = server.start(0);
        if (!status.listening) std::abort();
        port = status.port;
    }
    void run_for(int ms, const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // What the event loop would delete (closed connections) goes here too.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void open_page() {
        if (page.state() == QAbstractSocket::ConnectedState) return;
        page.abort();
        page.open(QUrl("ws://127.0.0.1:" + QString::number(port) + "/ws"));
        run_for(500, [this] { return page.state() == QAbstractSocket::ConnectedState; });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFixture* f = new TFixture;
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    if ((data[0] & 1) == 0) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", static_cast<quint16>(f->port));
        f->run_for(200, [&] { return socket.state() == QAbstractSocket::ConnectedState; });
        socket.write(rest);
        f->run_for(30, [&] { return socket.state() != QAbstractSocket::ConnectedState; });
        socket.abort();
        return 0;
    }
    const web::TPageMessage m = web::parse_page_message(rest);
    if (m.valid && m.command.find_first_of("\r\n") != std::string::npos) std::abort();
    (void)web::command_access(m.command);
    (void)web::code_matches(m.code, CODE);
    f->open_page();
    f->page.sendTextMessage(QString::fromUtf8(rest));
    f->run_for(10, [] { return false; });
    return 0;
}
