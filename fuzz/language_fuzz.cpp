// Fuzzes the language file reader and the caption lookup: any bytes parse without a crash,
// every key, window key and type tag comes out upper case and valid UTF-8, captions keep
// to 512 characters, and the memo form never loses a piece of an entry.
#include "ui/language.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
std::size_t characters(const std::string& s) {
    std::size_t count = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}
bool has_lower(const std::string& s) {
    for (char c : s)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TObject_list list = parse_language(bytes);
    for (const TObject_r& entry : list) {
        if (!valid_utf8(entry.Name) || !valid_utf8(entry.Caption) || !valid_utf8(entry.Form) ||
            !valid_utf8(entry.typ))
            std::abort();
        if (has_lower(entry.Name) || has_lower(entry.Form) || has_lower(entry.typ)) std::abort();
        if (characters(entry.Caption) > 512 || characters(entry.typ) > 512) std::abort();
    }
    language::set_object_list(list);
    for (const TObject_r& entry : list) {
        if (entry.Name.empty()) continue;
        // The last entry of a key wins, whatever the case of the lookup. The fallback is a
        // byte that is never valid UTF-8, so no caption can be mistaken for it (a caption
        // of any printable or control text is valid).
        const std::string not_found = "\xff";
        const std::string found = GetCaption(entry.Form, entry.Name, not_found);
        if (found == not_found) std::abort();
        const std::size_t pieces = split_piece_count(found);
        if (memo_lines(found, 2).size() != std::max<std::size_t>(2, pieces)) std::abort();
    }
    language::reset();
    return 0;
}
