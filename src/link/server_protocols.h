#pragma once
// What the telescope server says of its protocols, ports and clients: the protocol table
// (one row per served protocol), a port's listening state and its sentence, the client
// counts and the connection list's entries. Plain C++: the views and the console read
// them without Qt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// ---- Port parameter --------------------------------------------------------------

// Reads a port number as the integer parameters are read (parse_integer): the value as a
// signed 32-bit number, nullopt when the text is not such a number. No port range check.
std::optional<int32_t> parse_port_text(const std::string& text);

// ---- Protocols, ports and clients ----------------------------------------------------

// The protocols the server speaks, one port each.
enum class TProtocol { stellarium, lx200, encoder };
// Rows of protocol_table(), one per value of TProtocol.
inline constexpr std::size_t PROTOCOL_COUNT = 3;
// What the program says of each served protocol, one row each: a protocol added to the
// server adds its row here, and the views and messages take their words from it.
struct TProtocolInfo {
    TProtocol protocol;
    const char* name;           // "stellarium", "lx200", "encoder": the names of the counts in the views
    const char* port_parameter; // "TCP_Port", "LX200_Port", "Encoder_Port"
    const char* server_title;   // "Telescope server", "Telescope server (LX200)", ...
    const char* clients;        // who cannot connect when its port is unusable
};
const std::array<TProtocolInfo, PROTOCOL_COUNT>& protocol_table();
const TProtocolInfo& protocol_info(TProtocol protocol);
// The row of a protocol's name; nullptr for a name of none.
const TProtocolInfo* protocol_info_named(const std::string& name);
// protocol_info(protocol).name and .port_parameter.
const char* protocol_name(TProtocol protocol);
const char* protocol_port_parameter(TProtocol protocol);

// One port's listening state, for the main window and the console.
struct TServerStatus {
    TProtocol protocol = TProtocol::stellarium;
    bool enabled = false;   // false: the protocol is switched off (its port is 0) or not hosted
    bool listening = false; // clients can connect now
    int32_t port = -1;      // the port listened on, or the one wanted (-1: no valid port)
    std::string error;      // why it does not listen (the system's reason), empty when it does
    int32_t retry_ms = 0;   // while retrying: milliseconds between attempts
};

// Clients connected, in all and per protocol (in the order of protocol_table()).
struct TClientCounts {
    std::size_t count = 0;
    std::array<std::size_t, PROTOCOL_COUNT> by_protocol{};
    std::size_t of(TProtocol protocol) const { return by_protocol[static_cast<std::size_t>(protocol)]; }
    std::size_t& of(TProtocol protocol) { return by_protocol[static_cast<std::size_t>(protocol)]; }
    // The app on the LX200 serial face (0 or 1), counted in lx200 and count too; nothing
    // while the face is off ("LX200_Serial" empty).
    std::optional<std::size_t> lx200_serial = std::nullopt;
};

// One connected client, in the order of connection.
struct TTCPc {
    int conn = -1;          // the client's socket descriptor; used on the server thread only
    uint32_t hndl = 0;      // a handle slot, not used
    uint16_t peer_port = 0; // the client's own port, kept for status displays and tests
    TProtocol protocol = TProtocol::stellarium;
};
