#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "remote/smb/SmbSession.h"
#include "remote/smb/Spnego.h"

namespace sandpiper::smb {
namespace {

// A peer that answers every request from a script of whole messages.
class ScriptedChannel final : public MessageChannel {
  public:
    std::deque<Bytes> replies;
    std::vector<Bytes> sent;
    ChannelError send(ByteView m) override {
        sent.emplace_back(m.begin(), m.end());
        return ChannelError::None;
    }
    ChannelError receive(Bytes& m) override {
        if (replies.empty()) return ChannelError::Timeout;
        m = std::move(replies.front());
        replies.pop_front();
        return ChannelError::None;
    }
};

Bytes message(Smb2Command command, std::uint64_t message_id, std::uint32_t status,
              std::uint32_t flags, ByteView body) {
    Smb2Header h;
    h.command = command;
    h.message_id = message_id;
    h.status = status;
    h.flags = smb2_flag::kServerToRedir | flags;
    h.credits = 1;
    Bytes out;
    ByteWriter w{out};
    encode_header(h, w);
    w.bytes(body);
    return out;
}

Bytes negotiate_body(std::uint16_t dialect) {
    ByteWriter w;
    w.u16le(65).u16le(1).u16le(dialect).u16le(0);  // size, signing enabled, dialect, contexts
    w.zeros(16).u32le(0).u32le(65536).u32le(65536).u32le(65536);  // GUID, caps, max sizes
    w.zeros(16).u16le(128).u16le(0).u32le(0);  // times, no security blob, no contexts
    return w.take();
}

void fixed_random(std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 1);
}

SmbSession session(ScriptedChannel& channel) {
    SessionOptions options;
    options.dialects = {dialect::k202, dialect::k210};
    return SmbSession{channel, options, fixed_random, [] { return 0ULL; }};
}

TEST(SmbSessionScripted, InterimPendingIsPassedOverForTheFinalAnswer) {
    ScriptedChannel channel;
    channel.replies.push_back(message(Smb2Command::Negotiate, 0, nt_status::kPending,
                                      smb2_flag::kAsyncCommand,
                                      view(Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0})));
    channel.replies.push_back(
        message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate_body(0x0210))));
    SmbSession s = session(channel);
    EXPECT_TRUE(s.negotiate().ok());
    EXPECT_EQ(s.dialect(), dialect::k210);
}

TEST(SmbSessionScripted, BadAnswersAreRefused) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        SmbOutcome::Kind kind;
    };
    std::vector<Bytes> stray;
    for (int i = 0; i < 100; ++i)
        stray.push_back(message(Smb2Command::Negotiate, 999, 0, 0, view(negotiate_body(0x0210))));
    const Bytes transform = {0xFD, 'S', 'M', 'B', 0, 0, 0, 0};
    Case cases[] = {
        {"a dialect we did not offer",
         {message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate_body(0x0311)))},
         SmbOutcome::Kind::Malformed},
        {"an answer for another command",
         {message(Smb2Command::Create, 0, 0, 0, view(negotiate_body(0x0210)))},
         SmbOutcome::Kind::Malformed},
        {"an encrypted message", {transform}, SmbOutcome::Kind::EncryptionRequired},
        {"endless messages for other requests", stray, SmbOutcome::Kind::Malformed},
        {"a request echoed back",
         {[] {
             Bytes m = message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate_body(0x0210)));
             m[16] &= ~1;  // SMB2_FLAGS_SERVER_TO_REDIR cleared
             return m;
         }()},
         SmbOutcome::Kind::Malformed},
        {"silence", {}, SmbOutcome::Kind::Channel},
    };
    for (auto& c : cases) {
        ScriptedChannel channel;
        for (auto& r : c.replies) channel.replies.push_back(std::move(r));
        SmbSession s = session(channel);
        EXPECT_EQ(s.negotiate().kind, c.kind) << c.name;
    }
}

// A peer that never answers the request but sends something else every 30 ms.
class ChattyChannel final : public MessageChannel {
  public:
    int received = 0;
    ChannelError send(ByteView) override { return ChannelError::None; }
    ChannelError receive(Bytes& m) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++received;
        m = message(Smb2Command::Negotiate, 999, 0, 0, view(negotiate_body(0x0210)));
        return ChannelError::None;
    }
};

TEST(SmbSessionScripted, MessagesForOtherRequestsDoNotStretchTheWait) {
    ChattyChannel channel;
    SessionOptions options;
    options.dialects = {dialect::k210};
    options.reply_timeout = std::chrono::milliseconds(200);
    SmbSession s{channel, options, fixed_random, [] { return 0ULL; }};
    const auto outcome = s.negotiate();
    EXPECT_EQ(outcome.kind, SmbOutcome::Kind::Channel);
    EXPECT_EQ(outcome.channel, ChannelError::Timeout);
    // Far fewer than the messages a whole wait per message would have passed over.
    EXPECT_LT(channel.received, 30);
}

// A CHALLENGE with NTLMv2's flags and a target information of MsvAvEOL alone, wrapped in
// the SESSION_SETUP response that asks for the next leg.
Bytes challenge_setup_body() {
    ByteWriter ntlm;
    ntlm.bytes(view(std::string_view{"NTLMSSP\0", 8})).u32le(2);  // Signature, MessageType
    ntlm.u16le(0).u16le(0).u32le(56);                             // TargetNameFields: empty
    ntlm.u32le(ntlm_flag::kUnicode | ntlm_flag::kNtlm | ntlm_flag::kExtendedSessionSecurity |
               ntlm_flag::kTargetInfo);  // NegotiateFlags
    ntlm.zeros(8).zeros(8);              // ServerChallenge, Reserved
    ntlm.u16le(4).u16le(4).u32le(56);    // TargetInfoFields
    ntlm.zeros(8);                       // Version
    ntlm.u16le(0).u16le(0);              // MsvAvEOL
    const Bytes blob = spnego::response_token(view(ntlm.buf()), {});
    ByteWriter w;
    w.u16le(9).u16le(0).u16le(kSmb2HeaderSize + 8).u16le(static_cast<std::uint16_t>(blob.size()));
    w.bytes(view(blob));
    return w.take();
}

TEST(SmbSessionScripted, AccessDeniedWithACipherAgreedIsALogonRefusal) {
    // 3.0.2 with encryption agreed: a refusal cannot be about a missing cipher.
    Bytes negotiate = negotiate_body(0x0302);
    negotiate[2 + 2 + 2 + 2 + 16] = kCapEncryption;  // Capabilities, after the GUID
    struct Case {
        bool cipher_offered;
        SmbOutcome::Kind kind;
    };
    for (const Case c : {Case{true, SmbOutcome::Kind::LogonFailure},
                         Case{false, SmbOutcome::Kind::EncryptionRequired}}) {
        ScriptedChannel channel;
        channel.replies.push_back(message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate)));
        channel.replies.push_back(message(Smb2Command::SessionSetup, 1,
                                          nt_status::kMoreProcessingRequired, 0,
                                          view(challenge_setup_body())));
        channel.replies.push_back(message(Smb2Command::SessionSetup, 2, nt_status::kAccessDenied, 0,
                                          view(Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0})));
        SessionOptions options;
        options.dialects = {dialect::k210, dialect::k302};
        options.offer_encryption = c.cipher_offered;
        SmbSession s{channel, options, fixed_random, [] { return 0ULL; }};
        ASSERT_TRUE(s.negotiate().ok());
        const auto outcome = s.authenticate({"user", "DOMAIN", "secret"});
        EXPECT_EQ(outcome.kind, c.kind) << c.cipher_offered;
    }
}

// A mechanism of one leg, as Kerberos is: its first token carries the proof of the account, and
// the server's answer to it carries the server's own proof, which the mechanism checks.
class OneLegMechanism final : public LogonMechanism {
  public:
    bool accept_server_proof = true;
    Bytes server_token;  // what the server's last token said
    std::vector<Bytes> mechanism_oids() const override {
        return {spnego::ms_kerberos_oid(), spnego::kerberos_oid()};
    }
    LogonStep first_token(Bytes& token) override {
        token = Bytes{'A', 'P', '-', 'R', 'E', 'Q'};
        sent_ = true;
        return LogonStep::Ok;
    }
    LogonStep next_token(ByteView server, Bytes& token) override {
        server_token.assign(server.begin(), server.end());
        token.clear();
        if (!accept_server_proof) return LogonStep::Refused;
        done_ = true;
        return LogonStep::Ok;
    }
    bool established() const override { return done_; }
    bool credentials_sent() const override { return sent_; }
    Bytes session_key() const override { return Bytes(32, 0x5a); }
    bool sends_mech_list_mic() const override { return false; }
    Bytes mech_list_mic(ByteView) override { return {}; }
    bool verify_mech_list_mic(ByteView, ByteView) override { return true; }

  private:
    bool sent_ = false, done_ = false;
};

// A DER element of a short length, enough for the tokens below.
Bytes der(std::uint8_t tag, ByteView content) {
    ByteWriter w;
    w.u8(tag).u8(static_cast<std::uint8_t>(content.size())).bytes(content);
    return w.take();
}

// A NegTokenResp from the server: negState (when `state` is 0 to 3), supportedMech and
// responseToken.
Bytes server_token(int state, ByteView mech, ByteView token) {
    ByteWriter fields;
    if (state >= 0) {
        const Bytes value{static_cast<std::uint8_t>(state)};
        fields.bytes(view(der(0xa0, view(der(0x0a, view(value))))));
    }
    fields.bytes(view(der(0xa1, view(der(0x06, mech)))));
    fields.bytes(view(der(0xa2, view(der(0x04, token)))));
    return der(0xa1, view(der(0x30, view(fields.buf()))));
}

// A SESSION_SETUP response carrying `blob`.
Bytes setup_reply(std::uint32_t status, std::uint32_t flags, ByteView blob) {
    ByteWriter body;
    body.u16le(9)
        .u16le(0)
        .u16le(kSmb2HeaderSize + 8)
        .u16le(static_cast<std::uint16_t>(blob.size()));
    body.bytes(blob);
    return message(Smb2Command::SessionSetup, 1, status, flags, view(body.buf()));
}

// The answer of a server that accepted the first token: accept-completed, the mechanism it
// chose and its own token, signed with the session's key.
Bytes accepted_setup(ByteView chosen_mech, ByteView session_key) {
    const Bytes ap_rep{'A', 'P', '-', 'R', 'E', 'P'};
    Bytes m = setup_reply(nt_status::kSuccess, smb2_flag::kSigned,
                          view(server_token(0, chosen_mech, view(ap_rep))));
    Bytes key(session_key.begin(), session_key.end());
    key.resize(16);
    sign_message(signing_key_for(dialect::k210, view(key), {}), m);
    return m;
}

// The SPNEGO token of a SESSION_SETUP request, found through its SecurityBufferOffset.
Bytes request_blob(const Bytes& request) {
    ByteReader r{view(request)};
    std::uint16_t offset = 0, length = 0;
    ByteView blob;
    if (!r.skip(kSmb2HeaderSize + 12) || !r.u16le(offset) || !r.u16le(length)) return {};
    ByteReader whole{view(request)};
    if (!whole.skip(offset) || !whole.bytes(length, blob)) return {};
    return Bytes(blob.begin(), blob.end());
}

TEST(SmbSessionScripted, AMechanismOfOneLegGetsASignedSession) {
    struct Case {
        const char* name;
        Bytes chosen;
        bool accept_server_proof;
        SmbOutcome::Kind kind;
    };
    const Case cases[] = {
        {"the server's proof holds", spnego::ms_kerberos_oid(), true, SmbOutcome::Kind::Ok},
        {"the server's proof fails", spnego::ms_kerberos_oid(), false,
         SmbOutcome::Kind::LogonFailure},
    };
    for (const Case& c : cases) {
        ScriptedChannel channel;
        channel.replies.push_back(
            message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate_body(0x0210))));
        OneLegMechanism mechanism;
        mechanism.accept_server_proof = c.accept_server_proof;
        channel.replies.push_back(accepted_setup(view(c.chosen), view(mechanism.session_key())));
        SmbSession s = session(channel);
        ASSERT_TRUE(s.negotiate().ok());
        EXPECT_EQ(s.authenticate(mechanism).kind, c.kind) << c.name;
        EXPECT_EQ(mechanism.server_token, (Bytes{'A', 'P', '-', 'R', 'E', 'P'})) << c.name;
        EXPECT_EQ(s.signing(), c.kind == SmbOutcome::Kind::Ok) << c.name;
        // One SESSION_SETUP, whose NegTokenInit offered the mechanism's identifiers in order.
        ASSERT_EQ(channel.sent.size(), 2u) << c.name;
        std::vector<Bytes> offered;
        ASSERT_TRUE(spnego::parse_init(view(request_blob(channel.sent[1])), offered)) << c.name;
        EXPECT_EQ(offered, mechanism.mechanism_oids()) << c.name;
    }
}

TEST(SmbSessionScripted, AServerChoosingAMechanismNotOfferedIsARefusal) {
    ScriptedChannel channel;
    channel.replies.push_back(
        message(Smb2Command::Negotiate, 0, 0, 0, view(negotiate_body(0x0210))));
    // NTLM offered; the server asks for a next leg of Kerberos.
    channel.replies.push_back(
        setup_reply(nt_status::kMoreProcessingRequired, 0,
                    view(server_token(1, view(spnego::kerberos_oid()), view(Bytes{1, 2, 3})))));
    SmbSession s = session(channel);
    ASSERT_TRUE(s.negotiate().ok());
    EXPECT_EQ(s.authenticate({"user", "DOMAIN", "secret"}).kind, SmbOutcome::Kind::LogonFailure);
    EXPECT_EQ(channel.sent.size(), 2u);  // no AUTHENTICATE went out
}

}  // namespace
}  // namespace sandpiper::smb
