#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "remote/nbns/NodeStatusCodec.h"

namespace sandpiper::testing {

// A name service responder on one loopback address, on a thread of its own: it answers
// every node-status request it receives in the way its mode says, or hands each datagram to
// a handler of the test's own, and counts the requests.
class Responder {
  public:
    // What becomes of one datagram: nothing when it is no request the responder takes (it is
    // not counted), else the reply to send back, none when empty.
    using Handler = std::function<std::optional<std::vector<std::uint8_t>>(
        std::span<const std::uint8_t> datagram)>;

    enum class Mode {
        Answer,            // a proper response with `unit_id` and `names`
        OtherTransaction,  // a proper response, but with the transaction ID plus one
        Truncated,         // a proper response cut off three bytes into the unit ID
        Silent,            // reads the request and says nothing
    };

    // Binds `address`:`port` (0: any free port). `ok()` says whether that worked.
    Responder(const std::string& address, std::uint16_t port, Mode mode, nbns::UnitId unit_id = {},
              std::vector<nbns::NodeName> names = {});
    Responder(const std::string& address, std::uint16_t port, Handler handler);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

    static nbns::NodeName name(const std::string& text, std::uint8_t suffix, std::uint16_t flags);

  private:
    void serve();

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    Handler handler_;
    std::string error_;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace sandpiper::testing
