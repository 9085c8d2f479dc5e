#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The session service framing that carries SMB over TCP (RFC 1002 4.3; on port 445 the same
// four-byte header, MS-SMB2 2.1).
namespace netbios {

inline constexpr std::uint8_t kSessionMessage = 0x00;
inline constexpr std::uint8_t kSessionRequest = 0x81;
inline constexpr std::uint8_t kPositiveResponse = 0x82;
inline constexpr std::uint8_t kNegativeResponse = 0x83;
inline constexpr std::uint8_t kRetargetResponse = 0x84;
inline constexpr std::uint8_t kKeepAlive = 0x85;
inline constexpr std::size_t kMaxMessage = 0xFFFFFF;

// One SMB message with its four-byte header.
Bytes frame(ByteView message);

// A SESSION REQUEST packet (RFC 1002 4.3.2) from `calling` to `called`, both first-level
// encoded (RFC 1001 14.1) with the name type `0x20` of a file server.
Bytes session_request(std::string_view called, std::string_view calling);

// Splits a byte stream into packets. Keep-alives are dropped; anything that is not a
// session packet makes the stream bad for good.
class FrameReader {
  public:
    enum class Result { Packet, NeedMore, Bad };
    void feed(ByteView bytes);
    // On Packet, `type` and `payload` hold the next packet.
    Result next(std::uint8_t& type, Bytes& payload);

  private:
    Bytes buffer_;
    std::size_t start_ = 0;
    bool bad_ = false;
};

}  // namespace netbios
}  // namespace sandpiper::smb
