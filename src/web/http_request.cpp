/*
 * Turns the raw bytes a connection has sent into one parsed request and builds the text of an
 * answer; it keeps nothing between calls. parse_http_request finds the blank line that ends the
 * head, then reads the request line, the headers and the body's length in that order, and sets the
 * state last. The caller passes the bytes from the start of a request again each time more have
 * come, and takes `size` bytes away only when the state is complete. The request's own methods
 * then work on the stored fields.
 */
#include "web/http_request.h"

#include <cctype>
#include <cstdint>

namespace web {

namespace {

std::string lower(std::string text) {
    // tolower is undefined for negative values, so a byte above 127 goes through unsigned char
    // first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return "";
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Whether a comma-separated header value holds `token` (any case).
bool has_token(const std::string& value, const std::string& token) {
    std::size_t at = 0;
    while (at <= value.size()) {
        // The last piece has no comma after it: npos is cut to the text's length, and the next
        // `at` lies past the end, which stops the loop. "keep-alive, Upgrade" gives "keep-alive"
        // and then "upgrade", so `token` must be in lower case.
        const std::size_t end = std::min(value.find(',', at), value.size());
        if (lower(trimmed(std::string_view(value).substr(at, end - at))) == token) return true;
        at = end + 1;
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The request line "METHOD target HTTP/x.y"; false when it is not one.
bool read_request_line(std::string_view line, THttpRequest& r) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    // Refuses an empty method, a missing second blank and an empty target. A third blank ends up
    // in the version, which then fails the comparison below.
    if (first == 0 || second == std::string_view::npos || second == first + 1) return false;
    r.method = std::string(line.substr(0, first));
    r.target = std::string(line.substr(first + 1, second - first - 1));
    r.version = std::string(line.substr(second + 1));
    for (char c : r.method)
        if (c < 'A' || c > 'Z') return false;
    return r.version == "HTTP/1.1" || r.version == "HTTP/1.0";
}

// The header lines of a head (after the request line, without the blank line).
bool read_headers(std::string_view lines, THttpRequest& r) {
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t end = lines.find("\r\n", at);
        if (end == std::string_view::npos) end = lines.size();
        const std::string_view line = lines.substr(at, end - at);
        // Steps over the line end; after the last line this passes the size and ends the loop.
        at = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        r.headers.emplace_back(lower(std::string(line.substr(0, colon))), trimmed(line.substr(colon + 1)));
    }
    return true;
}

// The body's length from Content-Length; false when the header is not a number.
bool body_length(const THttpRequest& r, std::size_t limit, std::size_t& length) {
    length = 0;
    const std::string text = r.header("content-length");
    if (text.empty()) return true;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::size_t>(c - '0');
        // With a limit of 100, "1000" stops here at 1000, and the caller's size check then reports
        // too_large.
        if (length > limit) return true; // too large in any case; no overflow
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Internal Server Error";
    }
}

} // namespace

std::string THttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

std::string THttpRequest::path() const {
    std::string_view p = target;
    if (const std::size_t scheme = p.find("://"); scheme != std::string_view::npos && p.front() != '/') {
        const std::size_t slash = p.find('/', scheme + 3);
        p = slash == std::string_view::npos ? std::string_view("/") : p.substr(slash);
    }
    // Cut before decoding, so that an encoded "%3F" stays part of the path.
    p = p.substr(0, p.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // "%2F" gives 2 * 16 + 15 = 47, a slash; a percent sign without two hex digits stays as it
        // is. Decoded text is not decoded again: "%2541" becomes "%41".
        if (p[i] == '%' && i + 2 < p.size() && hex_digit(p[i + 1]) >= 0 && hex_digit(p[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_digit(p[i + 1]) * 16 + hex_digit(p[i + 2]));
            i += 2;
        } else {
            decoded += p[i];
        }
    }
    return decoded;
}

bool THttpRequest::keep_alive() const {
    const std::string connection = header("connection");
    if (has_token(connection, "close")) return false;
    // "close" has already won over anything else; HTTP/1.0 stays open only when asked to.
    return version == "HTTP/1.1" || has_token(connection, "keep-alive");
}

bool THttpRequest::websocket_upgrade() const {
    return method == "GET" && lower(header("upgrade")) == "websocket" &&
           has_token(header("connection"), "upgrade");
}

THttpRequest parse_http_request(std::string_view bytes, std::size_t limit) {
    THttpRequest r;
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
        // Exactly `limit` bytes without the blank line are already too many, since the end of the
        // head could only come after them.
        r.state = bytes.size() >= limit ? THttpRequest::State::too_large : THttpRequest::State::incomplete;
        return r;
    }
    if (head_end + 4 > limit) {
        r.state = THttpRequest::State::too_large;
        return r;
    }
    const std::string_view head = bytes.substr(0, head_end);
    const std::size_t line_end = std::min(head.find("\r\n"), head.size());
    std::size_t length = 0;
    // The order matters: body_length looks among the headers that read_headers has just stored. A
    // transfer encoding makes the request bad, because the body's end is known here only from
    // Content-Length.
    if (!read_request_line(head.substr(0, line_end), r) ||
        !read_headers(line_end < head.size() ? head.substr(line_end + 2) : std::string_view(), r) ||
        !body_length(r, limit, length) || !r.header("transfer-encoding").empty()) {
        r.state = THttpRequest::State::bad;
        return r;
    }
    const std::size_t size = head_end + 4 + length;
    if (size > limit)
        r.state = THttpRequest::State::too_large;
    else if (bytes.size() < size)
        r.state = THttpRequest::State::incomplete;
    else {
        r.state = THttpRequest::State::complete;
        // Bytes after `size` belong to the next request on the connection.
        r.size = size;
    }
    return r;
}

std::string http_answer(int status, const std::string& type, const std::string& body,
                        const std::vector<std::pair<std::string, std::string>>& headers, bool close) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    answer += "Content-Type: " + type + "\r\n";
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        answer.append(name).append(": ").append(value).append("\r\n");
    if (close) answer += "Connection: close\r\n";
    answer += "\r\n";
    answer += body;
    return answer;
}

} // namespace web
