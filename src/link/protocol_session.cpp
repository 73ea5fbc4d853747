// A client's conversation in a text protocol of the telescope servers (see protocol_session.h).

#include "link/protocol_session.h"

TProtocolSession::~TProtocolSession() = default;

namespace {
const TClientIdentity no_client;
thread_local const TClientIdentity* current = &no_client;
} // namespace

const TClientIdentity& current_client() {
    return *current;
}

TCurrentClient::TCurrentClient(const TClientIdentity& client) : previous_(current) {
    current = &client;
}

TCurrentClient::~TCurrentClient() {
    current = previous_;
}
