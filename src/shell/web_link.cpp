/*
 * Runs the web server beside the console view and ties the two together: command lines from the
 * pages go to the view, and the view's events are broadcast to the pages. Starting leaves either a
 * running server or an error text, and holding a server object is what counts as listening. The
 * event and the texts are built from that state.
 */
#include "shell/web_link.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include "config/params.h"
#include "link/IPConnect.h"
#include "shell/headless.h"
#include "web/web_access.h"
#include "web/web_server.h"

namespace program {

namespace {

// The address a phone on the same network opens: the first address of a network
// interface that is up and not the loopback, else the host's name.
std::string host_for_pages() {
    // Only IPv4 addresses are considered, in the order the system lists the interfaces.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) return e.ip().toString().toStdString();
    }
    const std::string name = QHostInfo::localHostName().toStdString();
    return name.empty() ? "localhost" : name;
}

} // namespace

TWebLink::TWebLink(THeadlessView& view) : view_(view) {}

// The view's event sink holds a plain pointer to the server. It is removed here, before the
// members are destroyed, so no event can reach a deleted server.
TWebLink::~TWebLink() {
    view_.set_event_sink({});
    view_.set_pages(false);
}

void TWebLink::start() {
    const std::string text = Get_param("Web_Port");
    const std::optional<int32_t> port = parse_port_text(text);
    // On a bad parameter port_ stays 0, and the error text is what tells this case from a page
    // switched off.
    if (!port || *port < 0 || *port > 65535) {
        error_ = "the parameter \"Web_Port\" holds \"" + text +
                 "\", which is no port (0 to 65535; 0 switches the web page off)";
        return;
    }
    port_ = *port;
    if (port_ == 0) return;
    // An existing code is kept. This comes after the port checks, so no code is made while the
    // page is off.
    if (Get_param("Web_Code").empty()) Set_param("Web_Code", web::make_access_code(), "connect");
    web::TWebServer::Hooks hooks;
    hooks.command = [this](const std::string& line, const web::TWebServer::Reply& reply) {
        view_.run_for(line, reply);
    };
    hooks.pages_changed = [this](int pages) { view_.set_pages(pages > 0); };
    server_ = std::make_unique<web::TWebServer>(hooks);
    server_->set_code(Get_param("Web_Code"));
    const web::TWebStatus status = server_->start(port_);
    // Dropping the server makes listening() false; port_ keeps the requested number for the
    // message in text().
    if (!status.listening) {
        error_ = status.error;
        server_.reset();
        return;
    }
    // The port is taken from the server's status, and the address is built from that.
    port_ = status.port;
    address_ = "http://" + host_for_pages() + ":" + std::to_string(port_) + "/";
    view_.set_event_sink([server = server_.get()](const std::string& json) { server->broadcast(json); });
}

bool TWebLink::listening() const {
    return server_ != nullptr;
}

console::TJsonEvent TWebLink::event() const {
    console::TJsonEvent e("web");
    e.boolean("listening", listening()).integer("port", port_);
    if (listening()) e.text("address", address_).text("code", Get_param("Web_Code"));
    if (!error_.empty()) e.text("error", error_);
    return e;
}

std::string TWebLink::text() const {
    if (listening())
        return "Web page: open " + address_ +
               " on a phone or tablet; access code for changes: " + Get_param("Web_Code");
    if (port_ == 0 && error_.empty()) return "Web page off (the parameter \"Web_Port\" is 0)";
    return "Web page: cannot listen on port " + std::to_string(port_) + ": " + error_;
}

// Differs from text() in being empty when the page is switched off.
std::string TWebLink::status_text() const {
    if (listening()) return "Web page " + address_ + " (code " + Get_param("Web_Code") + ")";
    if (port_ == 0 && error_.empty()) return "";
    return text();
}

} // namespace program
