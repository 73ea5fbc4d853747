#pragma once
// What the user has been told, so that a message is not told again: for each subject,
// the text last told of it. A subject whose name holds its text ("name=text", no text of
// its own) is told once for good; a subject with a text is told again when the text
// changes. Plain C++: no Qt. Not guarded: its owner guards it where threads share it.

#include <map>
#include <string>

class TToldMemo {
  public:
    // True when `text` is not what was last told of `subject` (the caller tells it now);
    // it is remembered as told.
    bool first_time(const std::string& subject, const std::string& text = {}) {
        const auto [at, added] = told_.try_emplace(subject, text);
        if (added) return true;
        if (at->second == text) return false;
        at->second = text;
        return true;
    }
    // Forgets everything told, or what was told of one subject.
    void forget() { told_.clear(); }
    void forget(const std::string& subject) { told_.erase(subject); }

  private:
    std::map<std::string, std::string> told_;
};
