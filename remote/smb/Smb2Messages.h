#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// SMB2 commands (MS-SMB2 2.2.1).
enum class Smb2Command : std::uint16_t {
    Negotiate = 0x0000,
    SessionSetup = 0x0001,
    Logoff = 0x0002,
    TreeConnect = 0x0003,
    TreeDisconnect = 0x0004,
    Create = 0x0005,
    Close = 0x0006,
    Read = 0x0008,
    Write = 0x0009,
    Ioctl = 0x000B,
};

namespace dialect {
inline constexpr std::uint16_t k202 = 0x0202;
inline constexpr std::uint16_t k210 = 0x0210;
inline constexpr std::uint16_t k300 = 0x0300;
inline constexpr std::uint16_t k302 = 0x0302;
inline constexpr std::uint16_t k311 = 0x0311;
}  // namespace dialect

namespace nt_status {
inline constexpr std::uint32_t kSuccess = 0x00000000;
inline constexpr std::uint32_t kPending = 0x00000103;
inline constexpr std::uint32_t kBufferOverflow = 0x80000005;
inline constexpr std::uint32_t kMoreProcessingRequired = 0xC0000016;
inline constexpr std::uint32_t kAccessDenied = 0xC0000022;
inline constexpr std::uint32_t kObjectNameNotFound = 0xC0000034;
inline constexpr std::uint32_t kLogonFailure = 0xC000006D;
inline constexpr std::uint32_t kAccountRestriction = 0xC000006E;
inline constexpr std::uint32_t kPasswordExpired = 0xC0000071;
inline constexpr std::uint32_t kAccountDisabled = 0xC0000072;
inline constexpr std::uint32_t kBadNetworkName = 0xC00000CC;
inline constexpr std::uint32_t kNotSupported = 0xC00000BB;
inline constexpr std::uint32_t kPipeNotAvailable = 0xC00000AC;
inline constexpr std::uint32_t kPipeBroken = 0xC000014B;
inline constexpr std::uint32_t kUserSessionDeleted = 0xC0000203;
inline constexpr std::uint32_t kConnectionDisconnected = 0xC000020C;
inline constexpr std::uint32_t kNetworkSessionExpired = 0xC000035C;
inline constexpr std::uint32_t kAccountLockedOut = 0xC0000234;
}  // namespace nt_status

namespace smb2_flag {
inline constexpr std::uint32_t kServerToRedir = 0x00000001;
inline constexpr std::uint32_t kAsyncCommand = 0x00000002;
inline constexpr std::uint32_t kSigned = 0x00000008;
}  // namespace smb2_flag

inline constexpr std::size_t kSmb2HeaderSize = 64;
inline constexpr std::size_t kSignatureOffset = 48;

// The SMB2 packet header (MS-SMB2 2.2.1.2); async responses carry their AsyncId where a
// sync header has Reserved and TreeId.
struct Smb2Header {
    std::uint16_t credit_charge = 0;
    std::uint32_t status = 0;  // ChannelSequence/Reserved in a request
    Smb2Command command = Smb2Command::Negotiate;
    std::uint16_t credits = 0;
    std::uint32_t flags = 0;
    std::uint32_t next_command = 0;
    std::uint64_t message_id = 0;
    std::uint32_t tree_id = 0;
    std::uint64_t async_id = 0;
    std::uint64_t session_id = 0;
    std::array<std::uint8_t, 16> signature{};
};

void encode_header(const Smb2Header& h, ByteWriter& w);
bool parse_header(ByteView message, Smb2Header& out);

using FileId = std::array<std::uint8_t, 16>;

// Request bodies, each to follow a 64-byte header.
// With `ciphers`, encryption is offered: the capability for 3.0.x, a context for 3.1.1.
Bytes negotiate_request(const std::vector<std::uint16_t>& dialects, std::uint16_t security_mode,
                        const std::array<std::uint8_t, 16>& client_guid,
                        const std::array<std::uint8_t, 32>& preauth_salt,
                        const std::vector<std::uint16_t>& ciphers = {});
Bytes session_setup_request(std::uint16_t security_mode, ByteView security_blob);
Bytes tree_connect_request(std::string_view unc_path);
Bytes create_pipe_request(std::string_view pipe_name);
Bytes ioctl_transceive_request(const FileId& file, ByteView input, std::uint32_t max_output);
// FSCTL_VALIDATE_NEGOTIATE_INFO (MS-SMB2 2.2.31.4) with what the client sent in NEGOTIATE.
Bytes validate_negotiate_request(std::uint32_t capabilities,
                                 const std::array<std::uint8_t, 16>& client_guid,
                                 std::uint16_t security_mode,
                                 const std::vector<std::uint16_t>& dialects);
Bytes read_request(const FileId& file, std::uint32_t length);
Bytes write_request(const FileId& file, ByteView data);
Bytes close_request(const FileId& file);
Bytes empty_request();  // LOGOFF and TREE_DISCONNECT: StructureSize 4, reserved

struct NegotiateResponse {
    std::uint16_t security_mode = 0;
    std::uint16_t dialect = 0;
    std::array<std::uint8_t, 16> server_guid{};
    std::uint32_t capabilities = 0;
    std::uint32_t max_transact = 0, max_read = 0, max_write = 0;
    Bytes security_blob;
    // 3.1.1 only: the hash algorithm the server chose, and its cipher when it sent one.
    std::optional<std::uint16_t> preauth_hash;
    std::optional<std::uint16_t> cipher;
};

struct SessionSetupResponse {
    std::uint16_t session_flags = 0;
    Bytes security_blob;
};

struct TreeConnectResponse {
    std::uint8_t share_type = 0;
    std::uint32_t share_flags = 0;
    std::uint32_t capabilities = 0;
    std::uint32_t maximal_access = 0;
};

// `message` is the whole SMB2 message, header included: offsets in bodies count from its start.
bool parse_negotiate_response(ByteView message, NegotiateResponse& out);
bool parse_session_setup_response(ByteView message, SessionSetupResponse& out);
bool parse_tree_connect_response(ByteView message, TreeConnectResponse& out);
bool parse_create_response(ByteView message, FileId& out);
bool parse_ioctl_response(ByteView message, Bytes& output);
bool parse_read_response(ByteView message, Bytes& data);
bool parse_write_response(ByteView message, std::uint32_t& count);

inline constexpr std::uint16_t kSecurityModeSigningEnabled = 0x0001;
inline constexpr std::uint16_t kSecurityModeSigningRequired = 0x0002;
inline constexpr std::uint16_t kSessionFlagIsGuest = 0x0001;
inline constexpr std::uint16_t kSessionFlagIsNull = 0x0002;
inline constexpr std::uint16_t kSessionFlagEncryptData = 0x0004;
inline constexpr std::uint32_t kShareFlagEncryptData = 0x00008000;
inline constexpr std::uint16_t kHashSha512 = 0x0001;
inline constexpr std::uint32_t kFsctlPipeTransceive = 0x0011C017;
inline constexpr std::uint32_t kCapEncryption = 0x00000040;
inline constexpr std::uint32_t kFsctlValidateNegotiateInfo = 0x00140204;

}  // namespace sandpiper::smb
