#pragma once
// The telescope server's state as the views (main window, headless console) show it.

#include <string>

struct TServerReport {
    enum State { starting, listening, failed } state = starting;
    int port = 0;      // the port it listens on, or the one it tried
    std::string error; // why it does not listen (the system's reason), else empty
    bool operator==(const TServerReport&) const = default;
};
