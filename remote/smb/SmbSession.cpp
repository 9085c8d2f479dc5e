#include "remote/smb/SmbSession.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "remote/smb/Spnego.h"

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

SmbOutcome channel_failure(ChannelError e) {
    return SmbOutcome{Kind::Channel, 0, e};
}

bool is_logon_refusal(std::uint32_t status) {
    switch (status) {
        case nt_status::kLogonFailure:
        case nt_status::kAccountRestriction:
        case nt_status::kPasswordExpired:
        case nt_status::kAccountDisabled:
        case nt_status::kAccountLockedOut:
        case nt_status::kAccessDenied:
        // The domain refuses the mechanism, or cannot judge the account at all.
        case nt_status::kNtlmBlocked:
        case nt_status::kNoLogonServers:
            return true;
        default:
            return false;
    }
}

bool tree_command(Smb2Command c) {
    return c == Smb2Command::Create || c == Smb2Command::Close || c == Smb2Command::Read ||
           c == Smb2Command::Write || c == Smb2Command::Ioctl || c == Smb2Command::TreeDisconnect;
}

}  // namespace

SmbSession::SmbSession(MessageChannel& channel, SessionOptions options, Random random,
                       FileTimeClock now)
    : channel_(channel),
      options_(std::move(options)),
      random_(std::move(random)),
      now_(std::move(now)) {}

SmbOutcome SmbSession::call(Smb2Command command, const Bytes& body, Bytes& response,
                            Smb2Header& header) {
    std::unique_lock lock{io_mutex_};
    // With other requests in flight, a new one waits for the credit it needs (MS-SMB2
    // 3.2.4.1.5); alone it always goes, as a server that grants nothing would hold us for ever.
    while (credits_ == 0 && !in_flight_.empty()) arrived_cv_.wait(lock);
    Smb2Header h;
    h.command = command;
    // Every payload here is below 64 KiB, so a request costs one credit where credits are
    // charged at all (2.1 and later, MS-SMB2 3.2.4.1.5).
    h.credit_charge = dialect_ >= dialect::k210 ? 1 : 0;
    h.credits = 32;
    h.message_id = next_message_id_;
    h.session_id = session_id_;
    h.tree_id = tree_command(command) ? tree_id_ : 0;
    next_message_id_ += std::max<std::uint16_t>(1, h.credit_charge);
    if (credits_ > 0) --credits_;

    Bytes message;
    ByteWriter w{message};
    encode_header(h, w);
    w.bytes(view(body));
    last_request_ = message;
    if (encrypting_) {
        // A sealed message carries no signature of its own: the cipher's tag protects it.
        message = encrypt_message(encryption_keys_, session_id_, view(message), random_);
    } else if (signing_) {
        sign_message(signing_key_, message);
        last_request_ = message;
    }
    auto finish = [&](Arrival a) {
        in_flight_.erase(h.message_id);
        arrived_cv_.notify_all();
        if (!a.outcome.ok()) return a.outcome;
        header = a.header;
        response = std::move(a.message);
        return SmbOutcome::success();
    };
    // While a server thread runs, it alone touches the connection: the request is queued for
    // it, and its reply awaited.
    if (serving_ && std::this_thread::get_id() != server_thread_) {
        if (!serve_failure_.ok()) return serve_failure_;
        in_flight_.emplace(h.message_id, command);
        outgoing_.push_back(std::move(message));
        arrived_cv_.notify_all();
        if (wake_.valid()) {
            const std::uint64_t one = 1;
            // Cannot fill up: the serving thread reads the count back to 0 at each wake.
            [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
        }
        while (true) {
            if (const auto it = arrived_.find(h.message_id); it != arrived_.end()) {
                Arrival a = std::move(it->second);
                arrived_.erase(it);
                return finish(std::move(a));
            }
            arrived_cv_.wait(lock);
        }
    }
    if (const auto e = channel_.send(view(message)); e != ChannelError::None)
        return channel_failure(e);
    in_flight_.emplace(h.message_id, command);

    // Whichever caller finds no one reading reads the next message and hands it to the
    // request it answers. Messages that answer nothing in flight are passed over, but not
    // without end: each arrives within the time-out, so a peer could otherwise keep us here
    // for ever.
    const auto give_up = options_.clock() + options_.reply_timeout;
    int reads = 0;
    int passed_over = 0;
    while (true) {
        if (const auto it = arrived_.find(h.message_id); it != arrived_.end()) {
            Arrival a = std::move(it->second);
            arrived_.erase(it);
            return finish(std::move(a));
        }
        if (reading_) {
            arrived_cv_.wait(lock);
            continue;
        }
        if (reads > 0 && options_.clock() >= give_up)
            return finish({channel_failure(ChannelError::Timeout), {}, {}});
        if (passed_over >= 64) return finish({SmbOutcome::of(Kind::Malformed), {}, {}});
        ++reads;
        const auto read = read_next(lock);
        if (read == Read::Failed) {
            // read_next failed every request in flight, this one with them.
            continue;
        }
        if (read == Read::PassedOver) ++passed_over;
    }
}

SmbSession::Read SmbSession::read_next(std::unique_lock<std::mutex>& lock, bool wakeable) {
    reading_ = true;
    const int wake_fd = wakeable && wake_.valid() ? wake_.get() : -1;
    lock.unlock();
    Bytes reply;
    Smb2Header rh;
    bool sealed = false;
    bool woken = false;
    const SmbOutcome o = receive_one(reply, rh, sealed, wake_fd, woken);
    lock.lock();
    reading_ = false;
    if (o.ok() && woken) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
        return Read::Woken;
    }
    if (!o.ok()) {
        // The connection's state is unknown now: every request in flight fails alike.
        last_read_failure_ = o;
        fail_in_flight(o);
        return Read::Failed;
    }
    credits_ += rh.credits;
    const auto waiting = in_flight_.find(rh.message_id);
    // Oplock and lease breaks carry MessageId 0xFFFFFFFFFFFFFFFF; we hold none, so any
    // message not answering a request of ours is passed over. An interim response only
    // promises the real one (MS-SMB2 3.3.4.2), and is unsigned.
    if (waiting == in_flight_.end() ||
        ((rh.flags & smb2_flag::kAsyncCommand) && rh.status == nt_status::kPending)) {
        arrived_cv_.notify_all();
        return Read::PassedOver;
    }
    Arrival a{check_reply(view(reply), rh, sealed, waiting->second), rh, std::move(reply)};
    if (a.outcome.ok()) ++round_trips_;
    arrived_[rh.message_id] = std::move(a);
    arrived_cv_.notify_all();
    return Read::Answered;
}

void SmbSession::fail_in_flight(const SmbOutcome& o) {
    for (const auto& [id, c] : in_flight_)
        if (!arrived_.contains(id)) arrived_[id] = Arrival{o, {}, {}};
    arrived_cv_.notify_all();
}

void SmbSession::begin_serving() {
    std::lock_guard lock{io_mutex_};
    serving_ = true;
    server_thread_ = std::this_thread::get_id();
    if (!wake_.valid()) wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    serve_failure_ = SmbOutcome::success();
}

void SmbSession::serve(const std::function<bool()>& done) {
    std::unique_lock lock{io_mutex_};
    int passed_over = 0;
    while (true) {
        while (!outgoing_.empty()) {
            const Bytes message = std::move(outgoing_.front());
            outgoing_.pop_front();
            if (!serve_failure_.ok()) continue;
            lock.unlock();
            const auto e = channel_.send(view(message));
            lock.lock();
            if (e != ChannelError::None) {
                serve_failure_ = channel_failure(e);
                fail_in_flight(serve_failure_);
            }
        }
        if (in_flight_.size() == arrived_.size()) {
            if (done()) break;
            arrived_cv_.wait_for(lock, std::chrono::milliseconds(2));
            continue;
        }
        if (!serve_failure_.ok()) {
            fail_in_flight(serve_failure_);
            continue;
        }
        const auto read = read_next(lock, true);
        if (read == Read::Failed) {
            serve_failure_ = last_read_failure_;
        } else if (read == Read::PassedOver && ++passed_over >= 64) {
            serve_failure_ = SmbOutcome::of(Kind::Malformed);
            fail_in_flight(serve_failure_);
        } else if (read == Read::Answered) {
            passed_over = 0;
            // With few requests left in flight, the caller just answered, whose next request
            // is usually ready at once, goes out before the next wait for the server.
            if (in_flight_.size() - arrived_.size() < 4)
                arrived_cv_.wait_for(lock, std::chrono::microseconds(300),
                                     [this] { return !outgoing_.empty(); });
        }
    }
    serving_ = false;
}

SmbOutcome SmbSession::serve_failure() {
    std::lock_guard lock{io_mutex_};
    return serve_failure_;
}

SmbOutcome SmbSession::receive_one(Bytes& reply, Smb2Header& rh, bool& sealed, int wake_fd,
                                   bool& woken) {
    if (const auto e = channel_.receive_unless_woken(reply, wake_fd, woken);
        e != ChannelError::None)
        return channel_failure(e);
    if (woken) return SmbOutcome::success();
    if (is_transform(view(reply))) {
        if (!have_encryption_keys_) return SmbOutcome::of(Kind::EncryptionRequired);
        Bytes plain;
        if (!decrypt_message(encryption_keys_, session_id_, view(reply), plain))
            return SmbOutcome::of(Kind::BadSignature);
        reply = std::move(plain);
        sealed = true;
    }
    if (!parse_header(view(reply), rh)) return SmbOutcome::of(Kind::Malformed);
    if ((rh.flags & smb2_flag::kServerToRedir) == 0) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::check_reply(ByteView reply, const Smb2Header& rh, bool sealed,
                                   Smb2Command command) const {
    if (encrypting_ && !sealed) return SmbOutcome::of(Kind::BadSignature);
    if (signing_ && !sealed) {
        const bool session_gone = rh.status == nt_status::kUserSessionDeleted ||
                                  rh.status == nt_status::kNetworkSessionExpired;
        if (rh.flags & smb2_flag::kSigned) {
            if (!verify_message(signing_key_, reply)) return SmbOutcome::of(Kind::BadSignature);
        } else if (!session_gone) {
            return SmbOutcome::of(Kind::BadSignature);
        }
    }
    if (rh.command != command) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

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
        if (rh.status != nt_status::kMoreProcessingRequired) {
            // A mechanism of one leg learns its SessionId only from this final answer.
            if (rh.status == nt_status::kSuccess) session_id_ = rh.session_id;
            return finish_logon(mechanism, view(mech_list), view(response), rh);
        }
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
