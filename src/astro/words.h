#pragma once
// A line's words, as the console reads its commands and the web page's access rules read
// the same commands. Plain C++: no Qt.

#include <string>
#include <vector>

// The runs of characters between blanks (space, tab, CR, LF), as they are written.
inline std::vector<std::string> split_words(const std::string& line) {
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
    return words;
}
