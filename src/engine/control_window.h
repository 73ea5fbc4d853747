#pragma once
// The hidden control window: registered as "Control", it runs the control
// start-up when created and stops the engine when WM_CLOSE_MESSAGE arrives.
// Also the telescope server as the engine sees it.

#include <QObject>
#include <memory>
#include <string>

#include "engine/control.h"
#include "messages/qt_receiver.h"

class TTCP_Server;

// The telescope server behind the engine's TPositionServer; owns the server.
class TTelescopeServer : public TPositionServer {
  public:
    explicit TTelescopeServer(const std::string& port_text);
    ~TTelescopeServer() override;
    void SendData(const std::vector<uint8_t>& buffer) override;
    void Stop() override;
    bool has_receivers() const override;
    void set_receiver_listener(std::function<void()> listener) override;
    TTCP_Server& server() { return *server_; }
    // Clients of every protocol read the position (the text protocols from the loop's
    // snapshot); one served elsewhere (the LX200 serial face) makes the heartbeat run
    // at the send interval all the time.
    void serve_elsewhere() { always_receivers_ = true; }

  private:
    std::unique_ptr<TTCP_Server> server_;
    bool always_receivers_ = false;
};

class Tctrl : public QObject, public TQtReceiver {
    Q_OBJECT
  public:
    // The creation handler: registers under "Control", then runs control::init.
    explicit Tctrl(const control::TStartSteps& steps, QObject* parent = nullptr);
    bool event(QEvent* event) override;
    // WM_CLOSE_MESSAGE: stops the engine (control::ctrl_close).
    void OnClose();

  protected:
    void handle_message(uint32_t message, uint32_t param) override;
};
