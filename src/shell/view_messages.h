#pragma once
// The messages the control loop posts to the main window, whichever form the window takes
// (the desktop window or the headless view), each handed to its handler.

#include "messages/Signals.h"

#include <cstdint>

// View: a class with OnChangeRA, OnChangeDE, OnChangeSun, OnChangeTCP and OnDemo, each
// taking the message's parameter. Other message numbers are ignored.
template <class View> void handle_view_message(View& view, uint32_t message, uint32_t param) {
    switch (message) {
    case WM_RA_MESSAGE:
        view.OnChangeRA(param);
        break;
    case WM_DE_MESSAGE:
        view.OnChangeDE(param);
        break;
    case WM_SUN_MESSAGE:
        view.OnChangeSun(param);
        break;
    case WM_TCP_MESSAGE:
        view.OnChangeTCP(param);
        break;
    case WM_DEMO_MESSAGE:
        view.OnDemo(param);
        break;
    default:
        break;
    }
}
