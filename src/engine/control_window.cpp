/*
 * Connects the engine to its surroundings at both ends: one class hands position data to the TCP
 * server it owns, the other turns a close message, dispatched from a Qt event, into the engine's
 * shutdown.
 */
#include "engine/control_window.h"

#include "link/IPConnect.h"

TTelescopeServer::TTelescopeServer(const std::string& port_text)
    : server_(std::make_unique<TTCP_Server>(port_text)) {}

// Defined here because unique_ptr can only delete a complete TTCP_Server, which the header merely
// declares.
TTelescopeServer::~TTelescopeServer() = default;

void TTelescopeServer::SendData(const std::vector<uint8_t>& buffer) {
    server_->SendData(buffer);
}

void TTelescopeServer::Stop() {
    server_->Stop();
}

bool TTelescopeServer::has_receivers() const {
    return always_receivers_ || server_->connection_count() > 0;
}

void TTelescopeServer::set_receiver_listener(std::function<void()> listener) {
    server_->set_client_listener(std::move(listener));
}

Tctrl::Tctrl(const control::TStartSteps& steps, QObject* parent) : QObject(parent), TQtReceiver(this) {
    setObjectName("ctrl");
    Add_handle("Control", this);
    control::init(steps);
}

bool Tctrl::event(QEvent* event) {
    if (dispatch_message_event(event)) return true;
    return QObject::event(event);
}

void Tctrl::handle_message(uint32_t message, uint32_t /*param*/) {
    if (message == WM_CLOSE_MESSAGE) OnClose();
}

void Tctrl::OnClose() {
    control::ctrl_close();
}
