#pragma once
// The helpers of session_host.h on Windows, where no INDI server can run: available() is
// false, so the tests that would drive one skip before they use the rest.

#include <string>
#include <utility>

namespace session_host {

class Host {
  public:
    explicit Host(TSessionFactory factory) : factory_(std::move(factory)) {}
    int port() const { return 0; }

  private:
    TSessionFactory factory_;
};

class IndiServer {
  public:
    static bool available(const std::string&) { return false; }
    explicit IndiServer(const std::string&) {}
    bool started() const { return false; }
    void set(const std::string&) const {}
    std::string get(const std::string&) const { return {}; }
    bool connect_tcp(const std::string&, int) const { return false; }
};

} // namespace session_host
