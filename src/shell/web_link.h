#pragma once
// The web server beside the console view, in both modes: the pages' commands go through
// the view's command table (the console's), the view's events go to the pages. The port
// is "Web_Port" (0: no server); the access code "Web_Code" is made at the first start.
// User-interface thread only.

#include <memory>
#include <string>

#include "shell/console.h"

class THeadlessView;
namespace web {
class TWebServer;
}

namespace program {

class TWebLink {
  public:
    explicit TWebLink(THeadlessView& view);
    ~TWebLink();
    // Starts the server (when "Web_Port" is not 0), making the access code first when
    // there is none.
    void start();
    bool listening() const;
    // "http://<address>:<port>/" while it listens, else empty.
    const std::string& address() const { return address_; }
    // For the program's own console and screen, never for the pages:
    // {"event":"web","listening":..,"port":N[,"address":"..","code":".."][,"error":".."]}
    console::TJsonEvent event() const;
    std::string text() const;
    // The status panel's words: the address and code while it listens, why it cannot
    // listen when it cannot, nothing while "Web_Port" switches it off.
    std::string status_text() const;

  private:
    THeadlessView& view_;
    std::unique_ptr<web::TWebServer> server_;
    std::string address_, error_;
    int port_ = 0;
};

} // namespace program
