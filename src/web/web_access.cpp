#include "web/web_access.h"

#include "astro/words.h"

#include <cstdint>
#include <random>
#include <vector>

namespace web {

namespace {

// The first `count` words of a command line, as the console splits it, in lower case.
std::vector<std::string> words_of(const std::string& line, std::size_t count) {
    std::vector<std::string> words = split_words(line);
    if (words.size() > count) words.resize(count);
    for (std::string& word : words)
        for (char& c : word)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return words;
}

} // namespace

TAccess command_access(const std::string& line) {
    const std::vector<std::string> w = words_of(line, 3);
    if (w.empty()) return TAccess::refused;
    const std::string& word = w[0];
    const std::string second = w.size() > 1 ? w[1] : "";
    if (word == "status" || word == "target" || word == "search" || word == "settings") return TAccess::open;
    if (word == "tonight" || word == "nearby" || word == "details") return TAccess::open;
    if (word == "help") return TAccess::open; // which commands this program takes (the page hides the rest)
    // The built-in observing lists and the walk through them (which sets the target, as
    // target does); a list file or an export names a path on this computer: never from a page.
    if (word == "list")
        return second == "builtin" || second == "next" || second == "previous" || second == "prev" ||
                       second == "show"
                   ? TAccess::open
                   : TAccess::refused;
    if (word == "log") return second == "export" ? TAccess::refused : TAccess::needs_code;
    if (word == "align") return (second == "list" && w.size() == 2) ? TAccess::open : TAccess::needs_code;
    if (word == "gps") return second.empty() ? TAccess::open : TAccess::needs_code;
    if (word == "set" || word == "save" || word == "setup" || word == "ok" || word == "cancel")
        return TAccess::needs_code;
    return TAccess::refused;
}

std::string make_access_code() {
    std::random_device source;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (int i = 0; i < 6; ++i)
        code += static_cast<char>('0' + digit(source));
    return code;
}

bool code_matches(const std::string& given, const std::string& code) {
    if (code.empty()) return false;
    unsigned difference = given.size() == code.size() ? 0u : 1u;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(code[i]);
    }
    return difference == 0;
}

} // namespace web
