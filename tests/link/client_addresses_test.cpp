// The list of "TCP_Clients" is read by one reader for the servers and the parameter editor:
// what the editor accepts is what the servers read as addresses, and the item the editor
// names is the first one the servers could not read.
#include "link/client_addresses.h"
#include "config/params.h"
#include "settings/params_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

param_t clients_entry() {
    param_t entry;
    entry.Name = "TCP_Clients";
    entry.section = "connect";
    entry.units = "IP addr";
    return entry;
}

TEST(ClientAddressList, TheEditorAcceptsWhatTheServersRead) {
    const struct {
        const char* text;
        std::size_t readable;
        const char* first_unreadable; // "" when every item is an address
    } cases[] = {
        {"", 0, ""},
        {" ,; \t", 0, ""},
        {"192.168.1.20, ::1", 2, ""},
        {"[fe80::1%eth0];10.0.0.2", 2, ""},
        {"10.0.0.2%eth0", 1, ""},          // a zone after an IPv4 address is ignored too
        {"%eth0", 0, "%eth0"},             // a zone alone is no address
        {"[::1]%eth0", 0, "[::1]%eth0"},   // the zone belongs inside the brackets
        {"[::1", 0, "[::1"},
        {"10.0.0.1 localhost 1.2.3", 1, "localhost"},
        {"192.168.1.300", 0, "192.168.1.300"},
    };
    const param_t entry = clients_entry();
    for (const auto& c : cases) {
        const TClientAddresses list = parse_client_addresses(c.text);
        const std::string problem = value_problem(entry, c.text);
        EXPECT_EQ(list.allowed.size(), c.readable) << c.text;
        if (*c.first_unreadable == '\0') {
            EXPECT_TRUE(list.unreadable.empty()) << c.text;
            EXPECT_EQ(problem, "") << c.text;
        } else {
            ASSERT_FALSE(list.unreadable.empty()) << c.text;
            EXPECT_EQ(list.unreadable.front(), c.first_unreadable) << c.text;
            EXPECT_EQ(problem, "\"" + std::string(c.first_unreadable) + "\" is not an IPv4 or IPv6 address")
                << c.text;
        }
    }
}

// A line break parts two addresses for the reader, as a blank does; the editor still keeps
// the value to one line of the configuration file.
TEST(ClientAddressList, ALineBreakPartsAddressesButIsNoValue) {
    const TClientAddresses list = parse_client_addresses("10.0.0.1\r\n10.0.0.2\n");
    EXPECT_EQ(list.allowed.size(), 2u);
    EXPECT_TRUE(list.unreadable.empty());
    EXPECT_EQ(value_problem(clients_entry(), "10.0.0.1\n10.0.0.2"), "The value holds a line break");
}

} // namespace
