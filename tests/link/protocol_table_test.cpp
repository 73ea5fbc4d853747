// The served protocols' table: one row per protocol, each found by its protocol and by
// its name, and the words the views and messages take from it.

#include "link/IPConnect.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ProtocolTable, OneRowPerProtocolFoundByProtocolAndByName) {
    std::set<std::string> names, parameters;
    for (const TProtocol protocol : {TProtocol::stellarium, TProtocol::lx200, TProtocol::encoder}) {
        const TProtocolInfo& info = protocol_info(protocol);
        EXPECT_EQ(info.protocol, protocol);
        EXPECT_EQ(protocol_info_named(info.name), &info) << info.name;
        EXPECT_STREQ(protocol_name(protocol), info.name);
        EXPECT_STREQ(protocol_port_parameter(protocol), info.port_parameter);
        names.insert(info.name);
        parameters.insert(info.port_parameter);
    }
    EXPECT_EQ(names.size(), protocol_table().size());
    EXPECT_EQ(parameters.size(), protocol_table().size());
    EXPECT_EQ(protocol_info_named("nexstar"), nullptr);
    EXPECT_EQ(protocol_info_named(""), nullptr);
    // The words the console and the messages have always used.
    EXPECT_STREQ(protocol_info(TProtocol::stellarium).port_parameter, "TCP_Port");
    EXPECT_STREQ(protocol_info(TProtocol::lx200).server_title, "Telescope server (LX200)");
    EXPECT_STREQ(protocol_info(TProtocol::encoder).server_title, "Telescope server (Basic Encoder)");
}

} // namespace
