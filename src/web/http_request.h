#pragma once
// The web server's HTTP/1.1: reading one request from the bytes a connection sent, and
// writing an answer. Enough for the embedded pages and the WebSocket upgrade: requests with
// a Content-Length body (read and ignored), no chunked bodies, keep-alive by default in
// HTTP/1.1. Plain C++ (the path's percent-decoding aside, which Qt's QUrl does).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct THttpRequest {
    enum class State {
        incomplete, // the head (or the body) has not come whole yet
        complete,   // a whole request of `size` bytes
        too_large,  // the request does not fit the bound: closed unanswered
        bad,        // not a request this server reads: answered 400 and closed
    };
    State state = State::incomplete;
    std::string method;                                       // "GET"
    std::string target;                                       // "/app.js?v=2", as sent
    std::string version;                                      // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, values trimmed
    std::size_t size = 0;                                     // bytes of the head and body, when complete

    // The first value of a header (by its lower-case name); empty when none.
    std::string header(const std::string& name) const;
    // The target's path, percent-decoded, without query or fragment; dot segments stay.
    std::string path() const;
    // Whether the connection stays open after the answer.
    bool keep_alive() const;
    // A GET that asks to become a WebSocket (Upgrade: websocket, Connection: upgrade).
    bool websocket_upgrade() const;
};

// Reads the request at the start of `bytes`; a request (head and body) longer than
// `limit` bytes is too_large, also before it has come whole.
THttpRequest parse_http_request(std::string_view bytes, std::size_t limit);

// An answer with `status` (200, 400, 404, 405, 500), its Content-Type and Content-Length,
// the `headers` given, and "Connection: close" when `close`.
std::string http_answer(int status, const std::string& type, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers, bool close);

} // namespace web
