#include "shell/console.h"

#include "ui/language.h"

#include <cmath>
#include <cstdio>

namespace console {

std::string TCommand::rest() const {
    std::string joined;
    for (const std::string& a : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    return joined;
}

TCommand parse_command(const std::string& line) {
    TCommand command;
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    if (words.empty()) return command;
    command.word = words.front();
    for (char& c : command.word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    command.arguments.assign(words.begin() + 1, words.end());
    return command;
}

std::vector<std::string> TLineReader::feed(const char* data, size_t length) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            lines.push_back(pending_);
            pending_.clear();
            dropping_ = false;
        } else if (dropping_) {
            continue;
        } else if (pending_.size() >= max_line_) {
            dropping_ = true; // the line is cut at max_line bytes; the rest is skipped
        } else {
            pending_ += c;
        }
    }
    return lines;
}

std::string TLineReader::finish() {
    std::string last;
    last.swap(pending_);
    dropping_ = false;
    return last;
}

std::string json_quote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        if (const size_t n = utf8_sequence(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            // A stray byte: the Latin-1 character of that number, in UTF-8.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    out += '"';
    return out;
}

std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    std::snprintf(text, sizeof text, "%.10f", value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

TJsonEvent::TJsonEvent(const std::string& name) : body_("{\"event\":" + json_quote(name)) {}

TJsonEvent& TJsonEvent::number(const std::string& key, double value) {
    return raw(key, json_number(value));
}

TJsonEvent& TJsonEvent::integer(const std::string& key, int64_t value) {
    return raw(key, std::to_string(value));
}

TJsonEvent& TJsonEvent::boolean(const std::string& key, bool value) {
    return raw(key, value ? "true" : "false");
}

TJsonEvent& TJsonEvent::text(const std::string& key, const std::string& value) {
    return raw(key, json_quote(value));
}

TJsonEvent& TJsonEvent::raw(const std::string& key, const std::string& json) {
    body_ += ',' + json_quote(key) + ':' + json;
    return *this;
}

std::string TJsonEvent::str() const {
    return body_ + '}';
}

} // namespace console
