// Language file reader and caption lookup (plain C++).
#include "ui/language.h"

#include "astro/ascii_case.h"
#include "astro/convert.h"
#include "astro/planets.h"
#include "config/params.h"
#include "platform/platform.h"
#include "ui/told_memo.h"

#include <algorithm>
#include <cerrno>

namespace {

struct LanguageState {
    TObject_list object_list; // entries of the loaded file, in file order
    TToldMemo told;           // the user has heard that the file is missing, unreadable or no text
};
LanguageState state;

// The English texts built into the program: the shipped nebrulo.lng, embedded when the
// program is built. They stand in for every text that has no design text of its own (the
// wizard's instruction, texts looked up with an empty default) when the file or its entry
// is missing.
#include "built_in_language.h"

constexpr std::size_t caption_limit = 512; // characters of a caption or type tag
constexpr std::size_t split_limit = 255;   // characters kept after each ";" when splitting
// Bytes kept of one line; the rest of a longer line is skipped. A caption needs at
// most 4 x 512 bytes, so only absurdly long keys are cut, and those match no control.
constexpr std::size_t line_limit = std::size_t{64} * 1024;

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The first `count` characters of a valid UTF-8 text.
std::string utf8_prefix(const std::string& s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < count && i < s.size(); ++k)
        i += std::max<std::size_t>(1, utf8_sequence(s, i));
    return s.substr(0, std::min(i, s.size()));
}

// A line cut to line_limit bytes, not inside a UTF-8 sequence.
std::string cut_line(std::string line) {
    if (line.size() <= line_limit) return line;
    std::size_t end = line_limit;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    line.resize(end);
    return line;
}

void parse_line(std::string line, std::string& window_key, std::string& type_tag, TObject_list& list) {
    if (line.empty()) return;
    line = cut_line(std::move(line));
    // Not UTF-8: a Latin-1 file, one character per byte.
    if (!valid_utf8(line)) line = ByteToStr(TByteArr(line.begin(), line.end()));
    if (line[0] == '[') {
        const std::size_t close = line.find(']');
        window_key = close == std::string::npos ? std::string() : line.substr(1, close - 1);
        return;
    }
    if (line[0] == '%') {
        type_tag = utf8_prefix(line.substr(1), caption_limit);
        return;
    }
    TObject_r entry;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        entry.Caption = utf8_prefix(line, caption_limit);
    } else {
        entry.Name = upper_ascii(line.substr(0, eq));
        entry.Caption = utf8_prefix(line.substr(eq + 1), caption_limit);
    }
    entry.Form = upper_ascii(window_key);
    entry.typ = upper_ascii(type_tag);
    list.push_back(std::move(entry));
}

// What makes the bytes no text the reader can take, for the user: UTF-16 (by its mark,
// or by a NUL byte in nine of ten units) or binary data (any other NUL byte); empty for
// text, UTF-8 or Latin-1.
std::string not_text_finding(const std::string& bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
        return "is written in UTF-16, which it cannot be read as (save it as UTF-8)";
    if (bytes.find('\0') == std::string::npos) return {};
    std::size_t low = 0, high = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (at(i) != 0 && at(i + 1) == 0) ++low;
        if (at(i) == 0 && at(i + 1) != 0) ++high;
    }
    const std::size_t units = bytes.size() / 2;
    if (units >= 2 && (low * 10 >= units * 9 || high * 10 >= units * 9))
        return "is written in UTF-16, which it cannot be read as (save it as UTF-8)";
    return "holds binary data (NUL bytes), not text";
}

} // namespace

std::size_t utf8_sequence(const std::string& s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    uint32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

namespace language {
void init(const std::string& file_name) {
    const std::string path = extend_path(file_name);
    std::string bytes, reason;
    int error = 0;
    if (read_file_bytes(path, bytes, reason, &error)) {
        const std::string finding = not_text_finding(bytes);
        state.object_list = finding.empty() ? parse_language(bytes) : TObject_list{};
        if (!finding.empty() && state.told.first_time("language file")) {
            platform::message_box("The language file \"" + path + "\" " + finding +
                                      "; the built-in English texts are shown.",
                                  "Nebrulo");
        }
    } else {
        state.object_list.clear();
        if (state.told.first_time("language file")) {
            platform::message_box(error == ENOENT
                                      ? "The language file \"" + path +
                                            "\" was not found; the built-in English texts are shown."
                                      : "The language file \"" + path + "\" cannot be read (" + reason +
                                            "); the built-in English texts are shown.",
                                  "Nebrulo");
        }
    }
    // The planet computation also runs on the Sun tracker's thread: hand it a copy
    // of the names, fixed now, instead of a view of the list.
    set_planet_names_source([names = GetCaption("planets", "planets", "")] { return names; });
}
void set_object_list(TObject_list list) {
    state.object_list = std::move(list);
}
const TObject_list& object_list() {
    return state.object_list;
}
void reset() {
    state = LanguageState{};
}
} // namespace language

TObject_list parse_language(const std::string& bytes) {
    TObject_list list;
    std::string window_key, type_tag, line;
    std::size_t start = 0;
    // Lines end at LF, CR LF or a lone CR.
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        parse_line(bytes.substr(start, std::min(end - start, line_limit + 4)), window_key, type_tag, list);
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return list;
}

TObject_list read_language(const std::string& path) {
    // Read with the system's calls: a stream would throw on a read error (a folder, a failing card).
    std::string bytes, reason;
    if (!read_file_bytes(path, bytes, reason)) return {};
    return parse_language(bytes);
}

namespace {

const TObject_list& built_in_list() {
    static const TObject_list list = parse_language(
        std::string(reinterpret_cast<const char*>(BUILT_IN_LANGUAGE), sizeof BUILT_IN_LANGUAGE - 1));
    return list;
}

// The caption of the last entry of `list` with these keys, or nullptr.
const std::string* find_caption(const TObject_list& list, const std::string& window_key,
                                const std::string& object_key) {
    // An entry with an empty key (a line without "=") never matches.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!it->Name.empty() && equal_no_case(it->Name, object_key) && equal_no_case(it->Form, window_key))
            return &it->Caption;
    return nullptr;
}

} // namespace

std::string built_in_caption(const std::string& window_key, const std::string& object_key) {
    const std::string* caption = find_caption(built_in_list(), window_key, object_key);
    return caption ? *caption : std::string();
}

std::string GetCaption(const std::string& window_key, const std::string& object_key,
                       const std::string& default_text) {
    if (const std::string* caption = find_caption(state.object_list, window_key, object_key)) return *caption;
    if (default_text.empty()) return built_in_caption(window_key, object_key);
    return default_text;
}

void SetString(const std::string& window_key, const std::string& object_key, std::string& text) {
    text = GetCaption(window_key, object_key, text);
}

namespace {
// Pieces of the text in the order splitStr hands them out.
std::vector<std::string> split_pieces(std::string text) {
    std::vector<std::string> pieces;
    std::size_t semicolon;
    while ((semicolon = text.find(';')) != std::string::npos) {
        pieces.push_back(text.substr(0, semicolon));
        text = utf8_prefix(text.substr(semicolon + 1), split_limit);
    }
    if (!text.empty()) pieces.push_back(text);
    return pieces;
}
} // namespace

void splitStr(std::vector<std::string>& slots, const std::string& text) {
    const std::vector<std::string> pieces = split_pieces(text);
    for (std::size_t i = 0; i < pieces.size() && i < slots.size(); ++i)
        slots[i] = pieces[i];
}

std::size_t split_piece_count(const std::string& text) {
    return split_pieces(text).size();
}

std::vector<std::string> memo_lines(const std::string& text, std::size_t line_count) {
    std::vector<std::string> slots(std::max(line_count, split_piece_count(text)));
    splitStr(slots, text);
    return slots;
}
