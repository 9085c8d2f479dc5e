#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/FileDescriptor.h"
#include "remote/smb/Environment.h"
#include "remote/smb/NetBios.h"
#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// Where a wait failed: what the layers above turn into a Win32 status.
enum class ChannelError {
    None,
    Unreachable,  // no TCP connection could be made
    Refused,      // the NetBIOS session request was refused
    Timeout,
    Closed,     // the peer closed or reset the connection
    Malformed,  // bytes that are not session service packets
};

// Moves whole SMB messages. The SMB layer talks only to this, so that tests can script a
// peer; the real one is a TCP socket below.
class MessageChannel {
  public:
    virtual ~MessageChannel() = default;
    virtual ChannelError send(ByteView message) = 0;
    virtual ChannelError receive(Bytes& message) = 0;
    // As receive, but gives up the wait once `wake_fd` is readable before a whole message
    // has come: `woken` is then set, nothing is taken, and what came of the message so far
    // stays for the next receive. A channel with no descriptor to wait on just receives.
    virtual ChannelError receive_unless_woken(Bytes& message, int wake_fd, bool& woken) {
        (void)wake_fd;
        woken = false;
        return receive(message);
    }
};

struct TransportOptions {
    std::uint16_t direct_port = 445;
    std::uint16_t netbios_port = 139;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds io_timeout{10000};
    bool try_netbios = true;  // fall back to port 139 when 445 gives no connection
    // How long 139 is tried after 445 timed out (rather than refused).
    std::chrono::milliseconds netbios_after_silence{2000};
    Clock clock = system_clock_now;
    // When set, every wait is cut into short slices and this is called between them.
    WhileWaiting while_waiting;
};

// SMB over TCP: port 445 with the direct framing, else port 139 after a NetBIOS session
// request. Every wait is bounded by the options' time-outs, and none goes past the
// deadline, which ends the waits of the whole connection at once.
class TcpChannel final : public MessageChannel {
  public:
    ~TcpChannel() override;
    static ChannelError open(const std::string& host, const TransportOptions& options,
                             std::unique_ptr<TcpChannel>& out,
                             TimePoint deadline = TimePoint::max());

    ChannelError send(ByteView message) override;
    ChannelError receive(Bytes& message) override;
    ChannelError receive_unless_woken(Bytes& message, int wake_fd, bool& woken) override;
    std::uint16_t port() const { return port_; }
    // May be moved while another thread waits on the channel.
    void set_deadline(TimePoint deadline) { deadline_ = deadline.time_since_epoch().count(); }
    // Ends the connection; a wait on it in another thread ends too. May be called from any
    // thread.
    void shutdown();

  private:
    TcpChannel(FileDescriptor fd, std::uint16_t port, const TransportOptions& options,
               TimePoint deadline)
        : fd_(std::move(fd)),
          port_(port),
          io_timeout_(options.io_timeout),
          clock_(options.clock),
          while_waiting_(options.while_waiting),
          deadline_(deadline.time_since_epoch().count()) {}
    ChannelError send_raw(ByteView bytes);
    ChannelError receive_packet(std::uint8_t& type, Bytes& payload, int wake_fd = -1,
                                bool* woken = nullptr);
    TimePoint io_deadline() const;

    FileDescriptor fd_;
    std::uint16_t port_ = 0;
    std::chrono::milliseconds io_timeout_;
    Clock clock_;
    WhileWaiting while_waiting_;
    std::atomic<TimePoint::rep> deadline_;
    std::atomic<bool> shut_{false};
    netbios::FrameReader reader_;
};

// How many TCP connections the process has opened, for the benchmark's count per survey.
std::uint64_t tcp_connections_opened();

}  // namespace sandpiper::smb
