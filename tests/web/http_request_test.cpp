/*
 * Tests the web server from two sides: the request parser and answer builder on plain strings,
 * then a running server over a loopback socket. The parser gets a byte bound and reports a state,
 * and the size of a request only counts once that state is complete. The socket tests share a
 * fixture with one server and one client; they wait by pumping Qt events, so a Qt application must
 * exist first. Answers are counted by their Content-Length, which lets one wait cover several on a
 * connection.
 */
#include "web/http_request.h"
#include "web/web_server.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>

#include <functional>
#include <string>

namespace {

// Nothing reads this value; the call runs while the globals are initialised, ahead of the tests,
// whose sockets and event pumping need the application.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

constexpr std::size_t LIMIT = 1024;

TEST(HttpRequestTest, TheHeadIsReadWhenItIsWholeAndWithinTheBound) {
    using State = web::THttpRequest::State;
    // Fills the bound by itself, so a head holding it is over: 16 bytes of request line, 3 of "X:
    // " and these 1024 make 1043.
    const std::string big(LIMIT, 'a');
    const struct {
        std::string bytes;
        State state;
        std::size_t size; // bytes of the request when complete
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", State::complete, 27},
        {"GET / HTTP/1.1\r\nHost: x\r\n", State::incomplete, 0},
        {"", State::incomplete, 0},
        // A request followed by the next one (pipelined): only the first is this request.
        {"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", State::complete, 19},
        // A head that does not end within the bound is never answered.
        {"GET / HTTP/1.1\r\nX: " + big, State::too_large, 0},
        {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", State::too_large, 0},
        // The body is part of the request: waited for, and within the bound.
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", State::incomplete, 0},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", State::complete, 42},
        {"POST / HTTP/1.1\r\ncontent-length: 1000000\r\n\r\n", State::too_large, 0},
        // What cannot be read as a request.
        {"GARBAGE\r\n\r\n", State::bad, 0},
        {"GET /\r\n\r\n", State::bad, 0},
        {"GET / FTP/1.0\r\n\r\n", State::bad, 0},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", State::bad, 0},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", State::bad, 0},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::bad, 0},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::bad, 0},
    };
    for (const auto& c : cases) {
        const web::THttpRequest r = web::parse_http_request(c.bytes, LIMIT);
        EXPECT_EQ(r.state, c.state) << c.bytes.substr(0, 60);
        // The zeros in the other rows are not compared. The POST's 42 is 17 bytes of request line,
        // 19 of length header, 2 of blank line and 4 of body.
        if (c.state == State::complete) {
            EXPECT_EQ(r.size, c.size) << c.bytes.substr(0, 60);
        }
    }
}

TEST(HttpRequestTest, MethodTargetAndHeadersWhateverTheirCase) {
    const web::THttpRequest r = web::parse_http_request(
        "GET /app.js?v=2 HTTP/1.1\r\nHOST: 127.0.0.1:8080\r\nUpgrade:  WebSocket \r\n\r\n", LIMIT);
    ASSERT_EQ(r.state, web::THttpRequest::State::complete);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/app.js?v=2");
    EXPECT_EQ(r.path(), "/app.js");
    EXPECT_EQ(r.header("host"), "127.0.0.1:8080");
    EXPECT_EQ(r.header("upgrade"), "WebSocket");
    EXPECT_EQ(r.header("origin"), "");
    // Percent-encoded paths are compared decoded, and dot segments are not resolved.
    EXPECT_EQ(web::parse_http_request("GET /%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", LIMIT).path(),
              "/../etc/passwd");
}

TEST(HttpRequestTest, KeepAliveAndTheWebSocketUpgrade) {
    // HTTP/1.1 stays open unless the Connection list holds close, which wins over a keep-alive
    // beside it; HTTP/1.0 closes unless keep-alive is asked for. An upgrade takes a GET, websocket
    // in Upgrade and upgrade among the Connection words; with one missing, the request is still
    // complete.
    const struct {
        const char* head;
        bool keep_alive;
        bool upgrade;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n\r\n", true, true},
        {"GET /ws HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: upgrade\r\n\r\n", true, true},
        {"GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", true, false},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n", true, false},
        {"POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", true, false},
    };
    for (const auto& c : cases) {
        const web::THttpRequest r = web::parse_http_request(c.head, LIMIT);
        ASSERT_EQ(r.state, web::THttpRequest::State::complete) << c.head;
        EXPECT_EQ(r.keep_alive(), c.keep_alive) << c.head;
        EXPECT_EQ(r.websocket_upgrade(), c.upgrade) << c.head;
    }
}

TEST(HttpRequestTest, AnAnswerCarriesItsLengthAndClosesWhenAsked) {
    const std::string a = web::http_answer(404, "text/plain; charset=utf-8", "Not found\n", {}, false);
    EXPECT_EQ(a.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("\r\nContent-Length: 10\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("Connection: close"), std::string::npos) << a;
    // 14 is the 4 bytes that end the head plus the 10 of the body, so nothing may follow the body.
    EXPECT_EQ(a.substr(a.size() - 14), "\r\n\r\nNot found\n");
    const std::string b = web::http_answer(200, "text/css", "", {{"Cache-Control", "no-cache"}}, true);
    EXPECT_NE(b.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("\r\nConnection: close\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("\r\nContent-Length: 0\r\n"), std::string::npos) << b;
    EXPECT_EQ(
        web::http_answer(405, "text/plain", "", {}, false).rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0),
        0u);
}

// ---- The server on a socket ----

bool run_until(const std::function<bool()>& done) {
    // The condition is looked at before the clock, so one that already holds gives true without
    // handling an event, and false comes only after 30 seconds have run out.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Without a running event loop, processEvents() leaves deleteLater() requests waiting, so
        // they are delivered here by hand, for all objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool maps_tls_libraries() {
    // Linux lists the files mapped into the whole process here, however they were loaded. False is
    // also the answer where the list cannot be opened.
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = maps.readAll();
    return text.contains("libssl") || text.contains("libcrypto");
}

// Answers in `bytes` that have come whole (head and the body of its Content-Length).
int whole_answers(const QByteArray& bytes) {
    int answers = 0;
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n", at);
        if (end < 0) return answers;
        const QByteArray head = bytes.mid(at, end - at);
        const qsizetype length_at = head.indexOf("Content-Length: ");
        // The header is matched in this exact spelling, 16 bytes with its space; a head without it
        // counts as having no body.
        const qsizetype length =
            length_at < 0
                ? 0
                : head.mid(length_at + 16, head.indexOf("\r\n", length_at) - length_at - 16).toLongLong();
        // With the blank line at 50 and a length of 10, the body starts at 54 and the answer is
        // whole from 64 bytes on. Until then it is left out of the count.
        if (bytes.size() < end + 4 + length) return answers;
        ++answers;
        at = end + 4 + length;
    }
}

struct ServedPage {
    web::TWebServer server{web::TWebServer::Hooks{}};
    QTcpSocket client;
    QByteArray got;

    ServedPage() {
        // Port 0 lets the system pick a free port; the client must take the real one from the
        // returned status.
        const web::TWebStatus status = server.start(0);
        EXPECT_TRUE(status.listening) << status.error;
        client.connectToHost("127.0.0.1", static_cast<quint16>(status.port));
        QObject::connect(&client, &QTcpSocket::readyRead, [this] { got += client.readAll(); });
    }
    // Sends `request` and waits for `answers` whole answers (or the connection's end).
    bool ask(const QByteArray& request, int answers) {
        got.clear();
        client.write(request);
        // A closed connection ends the wait too, so true does not prove that the answers came; the
        // tests look at the bytes afterwards.
        return run_until([&] {
            return whole_answers(got) >= answers || client.state() == QAbstractSocket::UnconnectedState;
        });
    }
};

TEST(WebServerTest, ServesThePagesWithoutTheTlsLibraries) {
    // The mappings belong to the process, so this must hold before the fixture exists for the last
    // check to say anything about serving a page.
    ASSERT_FALSE(maps_tls_libraries()) << "mapped before the server was made";
    ServedPage page;
    ASSERT_TRUE(page.ask("GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n", 1));
    EXPECT_TRUE(page.got.startsWith("HTTP/1.1 200 OK\r\n")) << page.got.left(200).toStdString();
    EXPECT_TRUE(page.got.contains("Content-Type: text/css; charset=utf-8\r\n"));
    const qsizetype body_at = page.got.indexOf("\r\n\r\n") + 4;
    const QByteArray head = page.got.left(body_at);
    const qsizetype length_at = head.indexOf("Content-Length: ") + 16;
    // A missing header gives -1 + 16 = 15 and stops the test here, before other bytes are read as
    // the length.
    ASSERT_GT(length_at, 16);
    EXPECT_EQ(head.mid(length_at, head.indexOf("\r\n", length_at) - length_at).toLongLong(),
              page.got.size() - body_at);
    EXPECT_FALSE(maps_tls_libraries()) << "a page served without TLS maps libssl or libcrypto";
}

TEST(WebServerTest, PipelinedRequestsAreAnsweredInOrderAndCloseIsHonoured) {
    ServedPage page;
    // All four requests go out in one write. The POST's body "ab" runs straight into the next GET,
    // so the last request is read rightly only if exactly 2 bytes are skipped, although the POST
    // itself is refused with 405.
    ASSERT_TRUE(page.ask(
        "GET /nothing HTTP/1.1\r\n\r\nGET /ws HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\n"
        "\r\nabGET /app.js HTTP/1.1\r\nConnection: close\r\n\r\n",
        4));
    const QList<QByteArray> lines = page.got.split('\n');
    QList<QByteArray> status_lines;
    for (const QByteArray& line : lines)
        if (line.startsWith("HTTP/1.1 ")) status_lines.push_back(line.trimmed());
    ASSERT_EQ(status_lines.size(), 4) << page.got.left(400).toStdString();
    EXPECT_EQ(status_lines[0], "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_lines[1], "HTTP/1.1 404 Not Found"); // the socket's path without the upgrade
    EXPECT_EQ(status_lines[2], "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(status_lines[3], "HTTP/1.1 200 OK");
    // After the answer the server closes, as asked.
    EXPECT_TRUE(run_until([&] { return page.client.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(WebServerTest, ARequestThatCannotBeReadIsAnsweredAndClosed) {
    ServedPage page;
    ASSERT_TRUE(page.ask("GARBAGE\r\n\r\n", 1));
    EXPECT_TRUE(page.got.startsWith("HTTP/1.1 400 Bad Request\r\n")) << page.got.left(200).toStdString();
    // The request did not ask for a close; the server ends the connection itself after the 400.
    EXPECT_TRUE(run_until([&] { return page.client.state() == QAbstractSocket::UnconnectedState; }));
}

} // namespace
