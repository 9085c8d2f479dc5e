#include "remote/smb/NegotiateProbe.h"

#include <memory>

#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"

namespace sandpiper::smb {

bool answers_smb2_negotiate(const std::string& host, std::chrono::milliseconds timeout,
                            const std::function<void()>& while_waiting) {
    TransportOptions transport;
    transport.connect_timeout = timeout;
    transport.io_timeout = timeout;
    transport.try_netbios = false;
    transport.while_waiting = while_waiting;
    std::unique_ptr<TcpChannel> channel;
    if (TcpChannel::open(host, transport, channel) != ChannelError::None) return false;
    SessionOptions options;
    options.reply_timeout = timeout;
    SmbSession session{*channel, options, system_random, system_filetime};
    const bool answered = session.negotiate().ok();
    channel->shutdown();
    return answered;
}

}  // namespace sandpiper::smb
