/*
 * Turns the client list text into 16-byte addresses once, so that checking a peer is a plain byte
 * comparison with no text handling.
 */
#include "link/client_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

// ---- Client address list -----------------------------------------------------------

bool TClientAddresses::allows(const std::array<uint8_t, 16>& peer) const {
    // A list of only unreadable items is not "everyone": a mistyped single address admits nobody.
    if (everyone()) return true;
    return std::find(allowed.begin(), allowed.end(), peer) != allowed.end();
}

TClientAddresses parse_client_addresses(const std::string& text) {
    TClientAddresses result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(",; \t\r\n", at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Steps past one separator, so ", " yields an empty item, which is skipped.
        at = end == std::string::npos ? text.size() : end + 1;
        if (item.empty()) continue;
        std::string address = item;
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        if (const std::size_t zone = address.find('%'); zone != std::string::npos && zone > 0)
            address.resize(zone); // the interface of a link-local address
        std::array<uint8_t, 16> bytes{};
        in_addr v4{};
        if (address.find(':') == std::string::npos && ::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
            bytes[10] = bytes[11] = 0xFF;
            std::memcpy(bytes.data() + 12, &v4, 4);
        } else if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
            // Keeps the item as typed, brackets and zone included.
            result.unreadable.push_back(item);
            continue;
        }
        // Compares bytes, not text: "::1" and "[::1]" are stored once.
        if (std::find(result.allowed.begin(), result.allowed.end(), bytes) == result.allowed.end())
            result.allowed.push_back(bytes);
    }
    return result;
}
