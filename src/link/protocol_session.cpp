// A client's conversation in a text protocol of the telescope servers (see protocol_session.h).

#include "link/protocol_session.h"

TProtocolSession::~TProtocolSession() = default;
