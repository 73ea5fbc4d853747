/*
 * Turns raw input bytes into commands and event fields into one-line JSON. Bytes pass through
 * TLineReader::feed, which keeps an unfinished line between calls, and a completed line can then
 * go to parse_command. In the other direction, the adders of TJsonObject and TJsonEvent gather
 * fields in a map, and str() has json_text walk it, with json_quote and json_number writing the
 * leaves.
 */
#include "shell/console.h"

#include "astro/words.h"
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
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return command;
    command.word = words.front();
    // Just the ASCII letters are folded, so the bytes of a UTF-8 character pass unchanged.
    for (char& c : command.word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    command.arguments.assign(words.begin() + 1, words.end());
    return command;
}

// A line may arrive in pieces: "sta" returns nothing, and "tus\r\n" in the next call then returns
// "status". An empty line is returned too, as an empty string.
std::vector<std::string> TLineReader::feed(const char* data, size_t length) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            // Looking in pending_ rather than in data also finds a '\r' that came at the end of
            // the previous call.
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
    // The swap leaves the reader empty, so a second call returns an empty string.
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

// Fixed notation avoids an exponent: 2.5 is printed as 2.5000000000 and trimmed to 2.5, while 3
// loses its point as well.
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
    // A tiny negative value such as -1e-12 rounds to -0.0000000000 and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

// Decoding one sequence at a time keeps a stray byte as a character; QString::fromUtf8 over the
// whole text would put the replacement character there.
QCborValue text_value(const std::string& text) {
    QString value;
    value.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 0 : utf8_sequence(text, i);
        if (n > 0) {
            value += QString::fromUtf8(text.data() + i, static_cast<qsizetype>(n));
            i += n;
        } else {
            value += QChar(c); // ASCII, or a stray byte as its Latin-1 character
            ++i;
        }
    }
    return value;
}

QCborValue text_or_null(const std::optional<std::string>& text) {
    return text ? text_value(*text) : QCborValue(nullptr);
}

std::string json_text(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Map: {
        std::string out = "{";
        const QCborMap map = value.toMap();
        for (auto field = map.cbegin(); field != map.cend(); ++field) {
            // The opening brace is one character, so a longer text means that a field is already
            // written and needs a comma.
            if (out.size() > 1) out += ',';
            out += json_quote(field.key().toString().toStdString()) + ':' + json_text(field.value());
        }
        return out + '}';
    }
    case QCborValue::Array: {
        std::string out = "[";
        for (const auto& item : value.toArray()) {
            if (out.size() > 1) out += ',';
            out += json_text(item);
        }
        return out + ']';
    }
    case QCborValue::String:
        return json_quote(value.toString().toStdString());
    case QCborValue::Integer:
        return std::to_string(value.toInteger());
    case QCborValue::Double:
        return json_number(value.toDouble());
    case QCborValue::True:
        return "true";
    case QCborValue::False:
        return "false";
    default:
        return "null";
    }
}

TJsonObject& TJsonObject::number(const std::string& key, double value) {
    return this->value(key, value);
}

TJsonObject& TJsonObject::integer(const std::string& key, int64_t value) {
    // Where int64_t is long, qint64 is still long long; without the cast the choice of QCborValue
    // constructor would be ambiguous.
    return this->value(key, static_cast<qint64>(value));
}

TJsonObject& TJsonObject::boolean(const std::string& key, bool value) {
    return this->value(key, value);
}

TJsonObject& TJsonObject::text(const std::string& key, const std::string& value) {
    return this->value(key, text_value(value));
}

TJsonObject& TJsonObject::null(const std::string& key) {
    return value(key, QCborValue(nullptr));
}

TJsonObject& TJsonObject::value(const std::string& key, const QCborValue& value) {
    // A new key is appended; a repeated one gets the new value but keeps its first place.
    map_[text_value(key).toString()] = value;
    return *this;
}

std::string TJsonObject::str() const {
    return json_text(map_);
}

TJsonEvent::TJsonEvent(const std::string& name) {
    // Added before any other field, the name stays first in the output. A later field called
    // "event" would replace it.
    TJsonObject::text("event", name);
}

// Hides the base adder, whose TJsonObject& result could not be passed on as a TJsonEvent at the
// end of a chain.
TJsonEvent& TJsonEvent::number(const std::string& key, double value) {
    TJsonObject::number(key, value);
    return *this;
}

TJsonEvent& TJsonEvent::integer(const std::string& key, int64_t value) {
    TJsonObject::integer(key, value);
    return *this;
}

TJsonEvent& TJsonEvent::boolean(const std::string& key, bool value) {
    TJsonObject::boolean(key, value);
    return *this;
}

TJsonEvent& TJsonEvent::text(const std::string& key, const std::string& value) {
    TJsonObject::text(key, value);
    return *this;
}

TJsonEvent& TJsonEvent::null(const std::string& key) {
    TJsonObject::null(key);
    return *this;
}

TJsonEvent& TJsonEvent::value(const std::string& key, const QCborValue& value) {
    TJsonObject::value(key, value);
    return *this;
}

std::string TJsonEvent::name() const {
    return map_.value(QStringLiteral("event")).toString().toStdString();
}

} // namespace console
