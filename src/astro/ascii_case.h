#pragma once
// Case folding of ASCII letters: parameter names and choices, the window and control keys
// of the language file and the size records, star names. Other bytes (UTF-8 included) are
// left as they are. Plain C++: no Qt.

#include <cstddef>
#include <string>

inline std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// True when a and b are the same text up to the case of ASCII letters.
inline bool equal_no_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}
