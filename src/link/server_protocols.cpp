/*
 * Keeps one constant table of the served protocols and answers lookups in it by enum value or by
 * name, so that names, titles and port parameters come from one place. A compile-time check ties
 * each row's position to its enum value, and the short accessors all go through the same lookup.
 * Port texts are read apart from the table.
 */
#include "link/server_protocols.h"

#include "config/params.h"

// ---- Port parameter --------------------------------------------------------------

std::optional<int32_t> parse_port_text(const std::string& text) {
    int32_t value = 0;
    if (!parse_integer(text, value)) return std::nullopt;
    return value;
}

// ---- Names and texts -----------------------------------------------------------------

namespace {
// One row per served protocol, in the order of TProtocol's values.
constexpr std::array<TProtocolInfo, PROTOCOL_COUNT> PROTOCOL_TABLE = {{
    {TProtocol::stellarium, "stellarium", "TCP_Port", "Telescope server", "planetarium programs"},
    {TProtocol::lx200, "lx200", "LX200_Port", "Telescope server (LX200)", "LX200 clients (SkySafari, INDI)"},
    {TProtocol::encoder, "encoder", "Encoder_Port", "Telescope server (Basic Encoder)",
     "setting-circle apps (Basic Encoder)"},
}};
// Swapping the first two rows would put value 1 at index 0 and stop the build. So would raising
// PROTOCOL_COUNT to 4 without a row: the filler row has value 0 at index 3.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < PROTOCOL_TABLE.size(); ++i)
        if (static_cast<std::size_t>(PROTOCOL_TABLE[i].protocol) != i) return false;
    return true;
}
static_assert(rows_in_order(), "protocol_table() is indexed by TProtocol");
} // namespace

const std::array<TProtocolInfo, PROTOCOL_COUNT>& protocol_table() {
    return PROTOCOL_TABLE;
}

const TProtocolInfo& protocol_info(TProtocol protocol) {
    for (const TProtocolInfo& info : protocol_table())
        if (info.protocol == protocol) return info;
    // A value without a row gets the first one, so the reference is valid but describes
    // stellarium.
    return protocol_table().front();
}

const TProtocolInfo* protocol_info_named(const std::string& name) {
    for (const TProtocolInfo& info : protocol_table())
        if (name == info.name) return &info;
    return nullptr;
}

const char* protocol_name(TProtocol protocol) {
    return protocol_info(protocol).name;
}

const char* protocol_port_parameter(TProtocol protocol) {
    return protocol_info(protocol).port_parameter;
}
