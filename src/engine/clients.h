#pragma once
// What the planetarium clients of every protocol see of the pointing engine and what
// they may ask of it: the position and the site for an LX200 client (SkySafari, INDI's
// LX200 drivers), the encoder counts for a Basic Encoder client, a goto that sets the
// push-to target, a sync that adds an alignment point. Plain C++: no Qt. The functions
// run on the telescope server's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/IPConnect.h"
#include "link/encoder_protocol.h"
#include "link/lx200.h"

namespace clients {

// The session of a new LX200 client.
std::unique_ptr<TProtocolSession> make_lx200_session();
// The session of a new Basic Encoder client.
std::unique_ptr<TProtocolSession> make_encoder_session();
// The session factory of a text protocol of the table (lx200, encoder); none for
// stellarium, whose clients' blocks go to stellarium_block.
TSessionFactory session_factory(TProtocol protocol);
// A whole 20-byte block from a Stellarium client: a goto sets the target (coordinates
// of date, as the telescope entry says "JNow"); anything else is ignored.
void stellarium_block(const uint8_t* block, std::size_t size);

// "Client_Control" for the client of the request under way (current_client()): All (the
// default), Allowed (only the addresses of "TCP_Clients") or None. False with the reason
// for the user when that client may not set the target, sync or set the site.
bool client_may_control(std::string& why);
// At most one request of a kind ("sync", "goto") taken a second from one client (connection);
// false with the reason when this one comes sooner after the last one taken.
bool within_request_rate(const std::string& kind, std::string& why);
// A client's goto (coordinates of date, arcseconds) and sync, under the two rules above;
// a refusal and what a sync did are told to the user. Empty when taken, else the reason
// of the refusal for the client.
std::string client_goto(double RA, double Dec);
std::string client_sync(double RA, double Dec);
// An LX200 client's goto: one that comes sooner than a second after the last one taken is
// not refused but taken when its second is up, at the client's next request (the latest
// one wins; LX200 clients ask for the position every second), and answered as taken:
// INDI's LX200 drivers read only the first byte of a refusal and leave its text, which
// they then take for the answer of their next command, on a TCP link.
std::string client_goto(double RA, double Dec, bool defer_when_too_soon);

// The pieces, open to tests.
TLX200Snapshot lx200_snapshot();
TLX200Sink lx200_sink();
TEncoderSnapshot encoder_snapshot();

} // namespace clients
