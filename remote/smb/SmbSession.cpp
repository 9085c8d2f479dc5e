#include "remote/smb/SmbSession.h"

#include <algorithm>
#include <cstring>

#include "remote/smb/Spnego.h"

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

bool is_logon_refusal(std::uint32_t status) {
    switch (status) {
        case nt_status::kLogonFailure:
        case nt_status::kAccountRestriction:
        case nt_status::kPasswordExpired:
        case nt_status::kAccountDisabled:
        case nt_status::kAccountLockedOut:
        case nt_status::kAccessDenied:
            return true;
        default:
            return false;
    }
}

}  // namespace

SmbSession::SmbSession(MessageChannel& channel, SessionOptions options, Random random,
                       FileTimeClock now)
    : channel_(channel),
      options_(std::move(options)),
      random_(std::move(random)),
      now_(std::move(now)) {}

SmbOutcome SmbSession::check_status(const Smb2Header& h,
                                    std::initializer_list<std::uint32_t> accepted) {
    for (auto s : accepted)
        if (h.status == s) return SmbOutcome::success();
    return SmbOutcome::of(Kind::Server, h.status);
}

SmbOutcome SmbSession::negotiate() {
    std::array<std::uint8_t, 16> guid{};
    std::array<std::uint8_t, 32> salt{};
    random_(guid);
    random_(salt);
    client_guid_ = guid;
    Bytes response;
    Smb2Header rh;
    std::vector<std::uint16_t> ciphers;
    if (options_.offer_encryption) ciphers = {cipher::kAes128Gcm, cipher::kAes128Ccm};
    const bool offers_30 =
        std::any_of(options_.dialects.begin(), options_.dialects.end(),
                    [](auto d) { return d == dialect::k300 || d == dialect::k302; });
    client_capabilities_ = !ciphers.empty() && offers_30 ? kCapEncryption : 0;
    const auto outcome =
        call(Smb2Command::Negotiate,
             negotiate_request(options_.dialects, kSecurityModeSigningEnabled, guid, salt, ciphers),
             response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess}); !s.ok()) return s;
    NegotiateResponse n;
    if (!parse_negotiate_response(view(response), n)) return SmbOutcome::of(Kind::Malformed);
    if (std::find(options_.dialects.begin(), options_.dialects.end(), n.dialect) ==
        options_.dialects.end())
        return SmbOutcome::of(Kind::Malformed);
    if (n.dialect == dialect::k311) {
        if (n.preauth_hash != kHashSha512) return SmbOutcome::of(Kind::Malformed);
        connection_hash_.update(view(last_request_));
        connection_hash_.update(view(response));
    }
    dialect_ = n.dialect;
    // The mechanisms the server says it accepts; a server that sends no hint leaves it empty.
    server_mechanisms_.clear();
    if (!n.security_blob.empty()) spnego::parse_init(view(n.security_blob), server_mechanisms_);
    server_security_mode_ = n.security_mode;
    server_capabilities_ = n.capabilities;
    server_guid_ = n.server_guid;
    if (options_.offer_encryption) {
        if (n.dialect == dialect::k311 && n.cipher &&
            (*n.cipher == cipher::kAes128Gcm || *n.cipher == cipher::kAes128Ccm))
            cipher_ = *n.cipher;
        if ((n.dialect == dialect::k300 || n.dialect == dialect::k302) &&
            (n.capabilities & kCapEncryption))
            cipher_ = cipher::kAes128Ccm;
    }
    return SmbOutcome::success();
}

SmbOutcome SmbSession::authenticate(const Credentials& account) {
    NtlmClient::Options ntlm_options;
    ntlm_options.workstation = options_.workstation;
    NtlmClient ntlm{account.user, account.domain, account.nt_hash, ntlm_options, random_, now_};
    return authenticate(ntlm);
}

SmbOutcome SmbSession::authenticate(LogonMechanism& mechanism) {
    // NTLM takes two legs and Kerberos one; a server that keeps asking past a handful of
    // legs is not running a mechanism we know.
    constexpr int kMaxLegs = 4;
    session_hash_ = connection_hash_;
    const Bytes mech_list = spnego::mech_type_list(mechanism.mechanism_oids());
    Bytes token;
    if (mechanism.first_token(token) != LogonStep::Ok)
        return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
    Bytes blob = spnego::initial_token(view(mech_list), view(token));
    for (int leg = 0; leg < kMaxLegs; ++leg) {
        Bytes response;
        Smb2Header rh;
        auto outcome =
            call(Smb2Command::SessionSetup,
                 session_setup_request(kSecurityModeSigningEnabled, view(blob)), response, rh);
        if (!outcome.ok()) return outcome;
        // Every SESSION_SETUP request goes into the 3.1.1 pre-authentication hash, and every
        // response but the last (MS-SMB2 3.2.5.3.1).
        if (dialect_ == dialect::k311) session_hash_.update(view(last_request_));
        if (rh.status != nt_status::kMoreProcessingRequired)
            return finish_logon(mechanism, view(mech_list), view(response), rh);
        if (dialect_ == dialect::k311) session_hash_.update(view(response));
        session_id_ = rh.session_id;
        if (auto o = next_logon_leg(mechanism, view(mech_list), view(response), blob); !o.ok())
            return o;
    }
    return SmbOutcome::of(Kind::Malformed);
}

SmbOutcome SmbSession::next_logon_leg(LogonMechanism& mechanism, ByteView mech_list,
                                      ByteView response, Bytes& blob) {
    SessionSetupResponse setup;
    spnego::NegTokenResp token;
    if (!parse_session_setup_response(response, setup) ||
        !spnego::parse_response(view(setup.security_blob), token))
        return SmbOutcome::of(Kind::Malformed);
    const auto offered = mechanism.mechanism_oids();
    if (token.state == spnego::NegState::Reject ||
        (token.mech_present &&
         std::find(offered.begin(), offered.end(), token.supported_mech) == offered.end()))
        return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
    Bytes next;
    switch (mechanism.next_token(view(token.response_token), next)) {
        case LogonStep::Ok:
            break;
        case LogonStep::Malformed:
            return SmbOutcome::of(Kind::Malformed);
        case LogonStep::Refused:
            return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
    }
    Bytes mic;
    if (mechanism.sends_mech_list_mic() || token.state == spnego::NegState::RequestMic)
        mic = mechanism.mech_list_mic(mech_list);
    blob = spnego::response_token(view(next), view(mic));
    return SmbOutcome::success();
}

SmbOutcome SmbSession::finish_logon(LogonMechanism& mechanism, ByteView mech_list,
                                    ByteView response, const Smb2Header& rh) {
    // A 3.x server that requires encryption refuses a client that agreed no cipher with
    // STATUS_ACCESS_DENIED once authentication has passed (MS-SMB2 3.3.5.5.3). With a cipher
    // agreed, the refusal is about the account itself.
    if (rh.status == nt_status::kAccessDenied && mechanism.credentials_sent() &&
        dialect_ >= dialect::k300 && cipher_ == 0)
        return SmbOutcome::of(Kind::EncryptionRequired, rh.status);
    if (rh.status != nt_status::kSuccess) {
        if (is_logon_refusal(rh.status)) return SmbOutcome::of(Kind::LogonFailure, rh.status);
        return SmbOutcome::of(Kind::Server, rh.status);
    }
    SessionSetupResponse setup;
    if (!parse_session_setup_response(response, setup)) return SmbOutcome::of(Kind::Malformed);
    if (setup.session_flags & (kSessionFlagIsGuest | kSessionFlagIsNull))
        return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
    if ((setup.session_flags & kSessionFlagEncryptData) && cipher_ == 0)
        return SmbOutcome::of(Kind::EncryptionRequired);
    // A mechanism whose server proves itself in the last token (Kerberos' AP-REP) takes it
    // here, before its session key exists.
    if (!mechanism.established()) {
        spnego::NegTokenResp token;
        if (!spnego::parse_response(view(setup.security_blob), token))
            return SmbOutcome::of(Kind::Malformed);
        if (token.state == spnego::NegState::Reject)
            return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
        Bytes unused;
        const auto step = mechanism.next_token(view(token.response_token), unused);
        if (step == LogonStep::Refused)
            return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
        if (step != LogonStep::Ok || !mechanism.established())
            return SmbOutcome::of(Kind::Malformed);
    }
    return take_session_keys(mechanism, mech_list, response, rh, setup);
}

SmbOutcome SmbSession::take_session_keys(LogonMechanism& mechanism, ByteView mech_list,
                                         ByteView response, const Smb2Header& rh,
                                         const SessionSetupResponse& setup) {
    // The SMB session key is the first 16 bytes of the mechanism's, zero-padded when shorter
    // (MS-SMB2 3.2.5.3.1).
    Bytes session_key = mechanism.session_key();
    session_key.resize(16, 0);
    signing_key_ = signing_key_for(dialect_, view(session_key), ByteView{session_hash_.value()});
    if (cipher_ != 0) {
        encryption_keys_ = encryption_keys_for(dialect_, cipher_, view(session_key),
                                               ByteView{session_hash_.value()});
        have_encryption_keys_ = true;
    }
    wipe(session_key.data(), session_key.size());
    // The final response proves the server knows the key; 3.1.1 always signs it.
    if (rh.flags & smb2_flag::kSigned) {
        if (!verify_message(signing_key_, response)) return SmbOutcome::of(Kind::BadSignature);
    } else if (dialect_ == dialect::k311) {
        return SmbOutcome::of(Kind::BadSignature);
    }
    if (!setup.security_blob.empty()) {
        spnego::NegTokenResp token;
        if (!spnego::parse_response(view(setup.security_blob), token))
            return SmbOutcome::of(Kind::Malformed);
        if (token.state == spnego::NegState::Reject)
            return SmbOutcome::of(Kind::LogonFailure, nt_status::kLogonFailure);
        if (token.mech_list_mic &&
            !mechanism.verify_mech_list_mic(mech_list, view(*token.mech_list_mic)))
            return SmbOutcome::of(Kind::BadSignature);
    }
    // We sign whenever the session can: it costs little, and a server that requires signing
    // (as current Windows does) is then served whatever it advertised.
    signing_ = true;
    // From here on the server takes only sealed messages (MS-SMB2 3.2.5.3.1).
    encrypting_ = (setup.session_flags & kSessionFlagEncryptData) != 0;
    return SmbOutcome::success();
}

SmbOutcome SmbSession::tree_connect(const std::string& unc_path) {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::TreeConnect, tree_connect_request(unc_path), response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess}); !s.ok()) return s;
    TreeConnectResponse t;
    if (!parse_tree_connect_response(view(response), t)) return SmbOutcome::of(Kind::Malformed);
    if (t.share_flags & kShareFlagEncryptData) {
        if (!have_encryption_keys_) return SmbOutcome::of(Kind::EncryptionRequired);
        encrypting_ = true;
    }
    tree_id_ = rh.tree_id;
    return SmbOutcome::success();
}

SmbOutcome SmbSession::validate_negotiate() {
    if (dialect_ != dialect::k300 && dialect_ != dialect::k302) return SmbOutcome::success();
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Ioctl,
                        validate_negotiate_request(client_capabilities_, client_guid_,
                                                   kSecurityModeSigningEnabled, options_.dialects),
                        response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess}); !s.ok()) return s;
    Bytes output;
    if (!parse_ioctl_response(view(response), output)) return SmbOutcome::of(Kind::Malformed);
    ByteReader r{view(output)};
    std::uint32_t capabilities = 0;
    ByteView guid;
    std::uint16_t security_mode = 0, chosen = 0;
    if (!r.u32le(capabilities) || !r.bytes(16, guid) || !r.u16le(security_mode) || !r.u16le(chosen))
        return SmbOutcome::of(Kind::Malformed);
    // Any difference means someone changed the NEGOTIATE exchange on the way.
    if (capabilities != server_capabilities_ || security_mode != server_security_mode_ ||
        chosen != dialect_ || !std::equal(guid.begin(), guid.end(), server_guid_.begin()))
        return SmbOutcome::of(Kind::BadSignature);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::open_pipe(const std::string& name, FileId& file) {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Create, create_pipe_request(name), response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess}); !s.ok()) return s;
    if (!parse_create_response(view(response), file)) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::transceive(const FileId& file, ByteView input, std::uint32_t max_output,
                                  Bytes& output, bool& more) {
    Bytes response;
    Smb2Header rh;
    auto outcome =
        call(Smb2Command::Ioctl, ioctl_transceive_request(file, input, max_output), response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess, nt_status::kBufferOverflow}); !s.ok())
        return s;
    if (!parse_ioctl_response(view(response), output)) return SmbOutcome::of(Kind::Malformed);
    more = rh.status == nt_status::kBufferOverflow;
    return SmbOutcome::success();
}

SmbOutcome SmbSession::write(const FileId& file, ByteView data) {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Write, write_request(file, data), response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess}); !s.ok()) return s;
    std::uint32_t count = 0;
    if (!parse_write_response(view(response), count)) return SmbOutcome::of(Kind::Malformed);
    if (count != data.size()) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::read(const FileId& file, std::uint32_t length, Bytes& data, bool& more) {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Read, read_request(file, length), response, rh);
    if (!outcome.ok()) return outcome;
    if (auto s = check_status(rh, {nt_status::kSuccess, nt_status::kBufferOverflow}); !s.ok())
        return s;
    if (!parse_read_response(view(response), data)) return SmbOutcome::of(Kind::Malformed);
    more = rh.status == nt_status::kBufferOverflow;
    return SmbOutcome::success();
}

SmbOutcome SmbSession::close(const FileId& file) {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Close, close_request(file), response, rh);
    if (!outcome.ok()) return outcome;
    return check_status(rh, {nt_status::kSuccess});
}

SmbOutcome SmbSession::tree_disconnect() {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::TreeDisconnect, empty_request(), response, rh);
    if (!outcome.ok()) return outcome;
    tree_id_ = 0;
    return check_status(rh, {nt_status::kSuccess});
}

SmbOutcome SmbSession::logoff() {
    Bytes response;
    Smb2Header rh;
    auto outcome = call(Smb2Command::Logoff, empty_request(), response, rh);
    if (!outcome.ok()) return outcome;
    signing_ = false;
    session_id_ = 0;
    return check_status(rh, {nt_status::kSuccess});
}

}  // namespace sandpiper::smb
