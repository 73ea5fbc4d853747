#pragma once
// The headless console's two texts: the commands it reads on standard input (one per
// line) and the events it writes on standard output, as JSON objects of one line each.
// Plain C++: no Qt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// One event object: {"event":"<name>", ...fields in the order they were added}.
class TJsonEvent {
  public:
    explicit TJsonEvent(const std::string& name);
    TJsonEvent& number(const std::string& key, double value);
    TJsonEvent& integer(const std::string& key, int64_t value);
    TJsonEvent& boolean(const std::string& key, bool value);
    TJsonEvent& text(const std::string& key, const std::string& value);
    // A value that is JSON already (an array or object made by the caller).
    TJsonEvent& raw(const std::string& key, const std::string& json);
    // The object as one line, without its line end.
    std::string str() const;

  private:
    std::string body_;
};

} // namespace console
