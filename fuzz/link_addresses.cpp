// Fuzz target of the "TCP_Clients" reader: any text. Every item is either an address or
// reported as unreadable; every address read is allowed; the addresses written back in
// their standard form read as the same list; nothing read lets everyone in unless the
// text holds no item at all.

#include "link/client_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
    std::fprintf(stderr, "address list fuzz: %s in \"%s\"\n", what, text.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TClientAddresses list = parse_client_addresses(text);
    bool has_item = false;
    for (char c : text)
        if (c != ',' && c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n') has_item = true;
    if (list.everyone() == has_item) fault("everyone allowed against the items", text);
    std::string written;
    for (const auto& address : list.allowed) {
        if (!list.allows(address)) fault("an address read is not allowed", text);
        char buffer[INET6_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET6, address.data(), buffer, sizeof buffer)) fault("an address cannot be written", text);
        written += std::string(buffer) + " ";
    }
    for (const std::string& item : list.unreadable)
        if (item.empty() || item.find_first_of(",; \t\r\n") != std::string::npos) fault("a bad item", text);
    const TClientAddresses again = parse_client_addresses(written);
    if (again.allowed != list.allowed || !again.unreadable.empty()) fault("written back, read differently", text);
    return 0;
}
