#pragma once
// The addresses that may connect to the telescope servers and the web server (the
// parameter "TCP_Clients"), read one way for them and for the parameter editor.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---- Client address list -----------------------------------------------------------

// The addresses of the parameter "TCP_Clients": IPv4 ("192.168.1.20") and IPv6
// ("fe80::1", "[::1]", a "%zone" suffix ignored) addresses separated by commas,
// semicolons, blanks, tabs or line breaks. An IPv4 address also matches its IPv4-mapped
// IPv6 form.
struct TClientAddresses {
    std::vector<std::array<uint8_t, 16>> allowed; // IPv6 form, IPv4 as ::ffff:a.b.c.d
    std::vector<std::string> unreadable;          // items that are no address, in order
    // No readable address and no unreadable item: everyone may connect.
    bool everyone() const { return allowed.empty() && unreadable.empty(); }
    // Whether a peer (16-byte IPv6 form) may connect.
    bool allows(const std::array<uint8_t, 16>& peer) const;
};
TClientAddresses parse_client_addresses(const std::string& text);
