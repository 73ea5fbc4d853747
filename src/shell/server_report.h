#pragma once
// The telescope server's state as the views (main window, headless console) show it.

#include <string>
#include <utility>
#include <vector>

struct TServerReport {
    enum State { starting, listening, failed } state = starting;
    TServerReport() = default;
    // The Stellarium port's report (the others are added to it).
    TServerReport(State s, int p, std::string e) : state(s), port(p), error(std::move(e)) {}
    int port = 0;      // the port it listens on, or the one it tried
    std::string error; // why it does not listen (the system's reason), else empty
    std::string protocol = "stellarium"; // "stellarium", "lx200", "encoder"
    // The ports of the other protocols that are switched on (LX200, Basic Encoder), each
    // told as the Stellarium port is; empty in their own reports.
    std::vector<TServerReport> others;
    bool operator==(const TServerReport&) const = default;
};

// "LX200 server cannot listen on port 4030: Address already in use (trying again)" for
// each port of the report (its own and the others') that cannot listen, joined by "; ";
// "" when all do.
inline std::string server_problems(const TServerReport& report) {
    std::string text;
    auto add = [&text](const TServerReport& r) {
        if (r.state != TServerReport::failed) return;
        const std::string title = r.protocol == "lx200"     ? "LX200"
                                  : r.protocol == "encoder" ? "Basic Encoder"
                                                            : "Stellarium";
        if (!text.empty()) text += "; ";
        text += title + " server cannot listen on port " + std::to_string(r.port) + ": " + r.error +
                " (trying again)";
    };
    add(report);
    for (const TServerReport& other : report.others)
        add(other);
    return text;
}
