#pragma once
// The registry of receivers by name, through which worker threads and windows
// send numbered messages with one unsigned 32-bit parameter. A message is queued
// for its receiver and handled later on the user-interface thread, in posting order.

#include <cstdint>
#include <string>

constexpr uint32_t WM_USER = 1024;
constexpr uint32_t WM_SUN_MESSAGE = 1026;   // 1: inside the Sun warning box, 0: left it
constexpr uint32_t WM_RA_MESSAGE = 1027;    // right ascension, arcseconds x 10, rounded
constexpr uint32_t WM_DE_MESSAGE = 1028;    // declination in [0, 1296000) arcseconds x 10, rounded
constexpr uint32_t WM_TCP_MESSAGE = 1031;   // 1: a planetarium client connected, 0: one disconnected
constexpr uint32_t WM_CLOSE_MESSAGE = 1043; // stop the control
constexpr uint32_t WM_DEMO_MESSAGE = 1044;  // 1: no encoder box connected, 0: a box is connected
// 1: the Sun's position is known and the warning works, 0: it cannot be computed
// (control::sun_status() tells why).
constexpr uint32_t WM_SUN_AVAILABLE_MESSAGE = 1045;
// The telescope server's listening state changed (the views ask the server for it).
constexpr uint32_t WM_SERVER_MESSAGE = 1046;

// A receiver of posted messages (the stand-in for a window handle). post() must
// not block and may be called from any thread; the receiver handles the messages
// later on its own thread in the order they were posted. A receiver that is
// destroyed leaves the registry, so messages sent to it later are lost instead of
// reaching freed memory: the class that implements post() calls remove_handle(this)
// first thing in its destructor (TQtReceiver does), so that no post from another
// thread runs while the object is half destroyed; ~TReceiver does it again.
class TReceiver {
  public:
    virtual ~TReceiver();
    virtual void post(uint32_t message, uint32_t param) = 0;
};

// Appends (name, receiver) to the registry; an existing entry of the same name is kept.
void Add_handle(const std::string& name, TReceiver* window);
// Posts (signal, param) to the receiver registered last under the name, compared
// without regard to letter case. A name that is not registered loses the message.
void Signal(const std::string& window, uint32_t signal, uint32_t param);
// The receiver registered last under the name, or nullptr.
TReceiver* find_handle(const std::string& name);
// Forgets the receiver: its entries stay (the names keep their places) but no longer
// lead anywhere. Waits for posts to it that are under way. Called by ~TReceiver.
void remove_handle(TReceiver* window);
// Empties the registry (at the very end of the program, and between tests).
void clear_handles();
