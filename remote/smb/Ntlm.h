#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "remote/smb/Crypto.h"
#include "remote/smb/Environment.h"
#include "remote/smb/LogonMechanism.h"
#include "remote/smb/Secret.h"
#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// NTLMSSP negotiate flags (MS-NLMP 2.2.2.5).
namespace ntlm_flag {
inline constexpr std::uint32_t kUnicode = 0x00000001;
inline constexpr std::uint32_t kOem = 0x00000002;
inline constexpr std::uint32_t kRequestTarget = 0x00000004;
inline constexpr std::uint32_t kSign = 0x00000010;
inline constexpr std::uint32_t kSeal = 0x00000020;
inline constexpr std::uint32_t kLmKey = 0x00000080;
inline constexpr std::uint32_t kNtlm = 0x00000200;
inline constexpr std::uint32_t kAnonymous = 0x00000800;
inline constexpr std::uint32_t kAlwaysSign = 0x00008000;
inline constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
inline constexpr std::uint32_t kTargetInfo = 0x00800000;
inline constexpr std::uint32_t kVersion = 0x02000000;
inline constexpr std::uint32_t k128 = 0x20000000;
inline constexpr std::uint32_t kKeyExchange = 0x40000000;
inline constexpr std::uint32_t k56 = 0x80000000;
}  // namespace ntlm_flag

// AV_PAIR identifiers (MS-NLMP 2.2.2.1).
enum class AvId : std::uint16_t {
    Eol = 0,
    NbComputerName = 1,
    NbDomainName = 2,
    DnsComputerName = 3,
    DnsDomainName = 4,
    DnsTreeName = 5,
    Flags = 6,
    Timestamp = 7,
    SingleHost = 8,
    TargetName = 9,
    ChannelBindings = 10,
};

// A CHALLENGE_MESSAGE (MS-NLMP 2.2.1.2) as the server sent it.
struct NtlmChallenge {
    std::uint32_t flags = 0;
    std::array<std::uint8_t, 8> server_challenge{};
    Bytes target_info;  // the AV pairs, checked to end with MsvAvEOL inside the field
    std::optional<std::uint64_t> timestamp;
};

enum class NtlmError {
    None,
    Truncated,      // a field or its payload lies outside the message
    NotChallenge,   // wrong signature or message type
    BadTargetInfo,  // AV pairs that overrun their field or lack MsvAvEOL
    NoNtlmV2,       // the server does not offer extended session security / target info
};

NtlmError parse_ntlm_challenge(ByteView message, NtlmChallenge& out);

// The client side of NTLMv2 (MS-NLMP 3.1.5, 3.3.2). LM and NTLMv1 are never produced. As a
// logon mechanism its first token is the NEGOTIATE and its second the AUTHENTICATE built from
// the server's CHALLENGE.
class NtlmClient final : public LogonMechanism {
  public:
    static constexpr std::uint32_t kDefaultFlags =
        ntlm_flag::kUnicode | ntlm_flag::kRequestTarget | ntlm_flag::kSign | ntlm_flag::kSeal |
        ntlm_flag::kNtlm | ntlm_flag::kAlwaysSign | ntlm_flag::kExtendedSessionSecurity |
        ntlm_flag::kTargetInfo | ntlm_flag::kVersion | ntlm_flag::k128 | ntlm_flag::kKeyExchange |
        ntlm_flag::k56;

    struct Options {
        std::uint32_t flags = kDefaultFlags;
        std::string workstation;
        // The VERSION structure (MS-NLMP 2.2.2.10): major, minor, build, revision 15.
        std::array<std::uint8_t, 8> version{10, 0, 0x61, 0x4a, 0, 0, 0, 15};
    };

    // The password comes as its NT hash, all that NTLMv2 needs of it.
    NtlmClient(std::string user, std::string domain, const NtHash& nt_hash, Options options,
               Random random, FileTimeClock now);
    ~NtlmClient() override;

    std::vector<Bytes> mechanism_oids() const override;
    LogonStep first_token(Bytes& token) override;
    LogonStep next_token(ByteView server_token, Bytes& token) override;
    bool established() const override { return authenticated_; }
    bool credentials_sent() const override { return authenticated_; }
    Bytes session_key() const override;
    bool sends_mech_list_mic() const override { return mic_sent_; }
    Bytes mech_list_mic(ByteView mech_types) override { return sign(mech_types); }
    bool verify_mech_list_mic(ByteView mech_types, ByteView mic) override {
        return verify(mech_types, mic);
    }

    Bytes negotiate();
    // Builds the AUTHENTICATE_MESSAGE for `challenge`; afterwards the session keys are known.
    NtlmError authenticate(ByteView challenge, Bytes& out);

    // True when the AUTHENTICATE_MESSAGE carried a MIC, so SPNEGO must carry a mechListMIC.
    bool mic_sent() const { return mic_sent_; }
    // GSS_GetMIC over `message` with the client's keys (MS-NLMP 3.4.4.2), sequence 0 first.
    Bytes sign(ByteView message);
    // Checks a signature made with the server's keys.
    bool verify(ByteView message, ByteView signature);

    // The pieces of NTLMv2, exposed for the published test vectors.
    static crypto::Digest16 ntowf_v2(const NtHash& nt_hash, std::string_view user,
                                     std::string_view domain);
    static crypto::Digest16 sign_key(ByteView session_key, bool client_to_server);
    static crypto::Digest16 seal_key(ByteView session_key, bool client_to_server);

  private:
    // The signing and sealing keys of both directions, from the exported session key.
    void derive_session_keys();
    Bytes make_signature(ByteView key, crypto::Rc4& seal, std::uint32_t seq, ByteView message);

    std::string user_, domain_;
    NtHash nt_hash_{};
    Options options_;
    Random random_;
    FileTimeClock now_;
    Bytes negotiate_message_;
    crypto::Digest16 exported_session_key_{};
    std::uint32_t negotiated_flags_ = 0;
    bool mic_sent_ = false;
    bool authenticated_ = false;
    crypto::Digest16 client_sign_key_{}, server_sign_key_{};
    std::unique_ptr<crypto::Rc4> client_seal_, server_seal_;
    std::uint32_t client_seq_ = 0, server_seq_ = 0;
};

}  // namespace sandpiper::smb
