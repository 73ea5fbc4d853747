#pragma once
// The headless console's two texts: the commands it reads on standard input (one per
// line) and the events it writes on standard output, as JSON objects of one line each,
// built from Qt Core's value classes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

namespace console {

// A command line split into its word and arguments: blanks and tabs separate them;
// the word is lower case, the arguments keep their case. An empty word: a blank line.
struct TCommand {
    std::string word;
    std::vector<std::string> arguments;
    // The arguments joined again by single blanks (a name such as "alp Lyr").
    std::string rest() const;
};
TCommand parse_command(const std::string& line);

// Gathers the bytes of standard input into lines. A line longer than max_line bytes is
// cut there and the remainder up to its end dropped, so that no input grows the buffer
// without bound. "\r\n" ends a line as "\n" does.
class TLineReader {
  public:
    explicit TLineReader(size_t max_line = 65536) : max_line_(max_line) {}
    // Adds bytes; returns the lines they complete (without their ends).
    std::vector<std::string> feed(const char* data, size_t length);
    // The unfinished last line, when the input ends without a line end.
    std::string finish();

  private:
    size_t max_line_;
    std::string pending_;
    bool dropping_ = false;
};

// A JSON string literal of text: quotes, backslashes and control characters escaped;
// bytes that are not valid UTF-8 are taken as Latin-1 characters, so that the result is
// always valid UTF-8 and valid JSON.
std::string json_quote(const std::string& text);
// A number as JSON: finite values with up to 10 significant decimals after the point
// trimmed, anything else as null.
std::string json_number(double value);

// ---- Event values ----------------------------------------------------------------
// The events are Qt's JSON values in their ordered form: a QCborMap keeps its keys in the
// order they were added (a QJsonObject sorts them, and readers of the console compare
// lines that begin {"event":...}), and toJsonObject() turns one into a QJsonObject.
// Integers stay integers; a double that is not finite is written as null.

// A text as a value, read as json_quote reads it (UTF-8, a stray byte as Latin-1).
QCborValue text_value(const std::string& text);
// A value that may be missing: the text, or null.
QCborValue text_or_null(const std::optional<std::string>& text);
// A value in the console's JSON form: keys in their order, numbers by json_number,
// strings by json_quote; anything JSON has no form for as null.
std::string json_text(const QCborValue& value);

// An object whose fields keep the order they were added in.
class TJsonObject {
  public:
    TJsonObject& number(const std::string& key, double value);
    TJsonObject& integer(const std::string& key, int64_t value);
    TJsonObject& boolean(const std::string& key, bool value);
    TJsonObject& text(const std::string& key, const std::string& value);
    TJsonObject& null(const std::string& key);
    // Any value: an array, an object (TJsonObject::map()), a text_value, ...
    TJsonObject& value(const std::string& key, const QCborValue& value);
    const QCborMap& map() const { return map_; }
    // The object as one line of JSON.
    std::string str() const;

  protected:
    QCborMap map_;
};

// One event object: {"event":"<name>", ...fields in the order they were added}. The
// adders return the event itself, so that calls chain.
class TJsonEvent : public TJsonObject {
  public:
    explicit TJsonEvent(const std::string& name);
    TJsonEvent& number(const std::string& key, double value);
    TJsonEvent& integer(const std::string& key, int64_t value);
    TJsonEvent& boolean(const std::string& key, bool value);
    TJsonEvent& text(const std::string& key, const std::string& value);
    TJsonEvent& null(const std::string& key);
    TJsonEvent& value(const std::string& key, const QCborValue& value);
    // The event's name (its first field).
    std::string name() const;
};

} // namespace console
