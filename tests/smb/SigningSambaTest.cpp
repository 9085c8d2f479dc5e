#include <gtest/gtest.h>

#include <algorithm>

#include "remote/smb/SmbSession.h"
#include "remote/smb/Spnego.h"
#include "tests/smb/SambaFixture.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;

// Passes messages through and flips the `mask` bits of one byte of the server's message
// number `target`.
class TamperingChannel final : public MessageChannel {
  public:
    TamperingChannel(MessageChannel& inner, int target, std::size_t offset,
                     std::uint8_t mask = 0x01)
        : inner_(inner), target_(target), offset_(offset), mask_(mask) {}
    ChannelError send(ByteView m) override { return inner_.send(m); }
    ChannelError receive(Bytes& m) override {
        const auto e = inner_.receive(m);
        if (e == ChannelError::None && ++seen_ == target_ && offset_ < m.size())
            m[offset_] ^= mask_;
        return e;
    }

  private:
    MessageChannel& inner_;
    int target_;
    std::size_t offset_;
    std::uint8_t mask_;
    int seen_ = 0;
};

struct TamperCase {
    ServerVariant server;
    int message;         // 1 NEGOTIATE, 2 and 3 SESSION_SETUP, 4 TREE_CONNECT
    std::size_t offset;  // 16: the flags; 48: inside the signature; 70: inside the body
    bool at_logon;       // where the change must be caught
    std::uint8_t mask = 0x01;
};

void PrintTo(const TamperCase& c, std::ostream* os) {
    *os << c.server.name << " message " << c.message << " byte " << c.offset << " mask "
        << int{c.mask};
}

class SigningAgainstSamba : public ::testing::TestWithParam<TamperCase> {};

// A changed byte in a signed response is caught: by the signature of the final SESSION_SETUP
// (for 3.1.1 also the pre-authentication hash), or by the TREE_CONNECT's own signature.
TEST_P(SigningAgainstSamba, ChangedResponseIsRefused) {
    if (const std::string why = sandpiper::test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
    const auto& c = GetParam();
    std::string error;
    auto* server = server_for(c.server, error);
    ASSERT_NE(server, nullptr) << error;
    std::unique_ptr<TcpChannel> tcp;
    ASSERT_EQ(TcpChannel::open(server->address(), fast_options().host.transport, tcp),
              ChannelError::None);
    TamperingChannel channel{*tcp, c.message, c.offset, c.mask};
    SmbSession smb{channel, {}, system_random, system_filetime};
    ASSERT_TRUE(smb.negotiate().ok());
    const auto logon = smb.authenticate({kUser, "", kPassword});
    if (c.at_logon) {
        EXPECT_EQ(logon.kind, SmbOutcome::Kind::BadSignature);
        return;
    }
    ASSERT_TRUE(logon.ok());
    EXPECT_EQ(smb.tree_connect("\\\\" + server->address() + "\\IPC$").kind,
              SmbOutcome::Kind::BadSignature);
}

const ServerVariant k311{"Default", "127.0.7.1", ""};
const ServerVariant k21{"Smb21Max", "127.0.7.3", "server max protocol = SMB2_10"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SigningAgainstSamba,
    ::testing::Values(TamperCase{k311, 3, 48, true}, TamperCase{k311, 4, 70, false},
                      TamperCase{k21, 4, 48, false}, TamperCase{k21, 4, 70, false},
                      // SMB2_FLAGS_SIGNED cleared: an unsigned answer
                      // on a signing session is refused too.
                      TamperCase{k311, 4, 16, false, 0x08}, TamperCase{k21, 4, 16, false, 0x08}));

// With nothing changed, the session of each dialect family signs and is checked.
TEST(SigningAgainstSambaPlain, SessionSigns) {
    if (const std::string why = sandpiper::test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
    for (const auto& variant : {k311, k21}) {
        std::string error;
        auto* server = server_for(variant, error);
        ASSERT_NE(server, nullptr) << error;
        std::unique_ptr<TcpChannel> tcp;
        ASSERT_EQ(TcpChannel::open(server->address(), {}, tcp), ChannelError::None);
        SmbSession smb{*tcp, {}, system_random, system_filetime};
        ASSERT_TRUE(smb.negotiate().ok());
        // A standalone Samba names NTLMSSP among the mechanisms it takes.
        const auto& offered = smb.server_mechanisms();
        EXPECT_NE(std::find(offered.begin(), offered.end(), spnego::ntlm_oid()), offered.end());
        ASSERT_TRUE(smb.authenticate({kUser, "", kPassword}).ok());
        EXPECT_TRUE(smb.signing());
        EXPECT_TRUE(smb.tree_connect("\\\\" + server->address() + "\\IPC$").ok());
        EXPECT_EQ(smb.dialect(), variant.extra[0] ? dialect::k210 : dialect::k311);
    }
}

}  // namespace
}  // namespace sandpiper::smb

namespace sandpiper::smb {
namespace {

// NEGOTIATE travels unsigned; under 3.0.x the signed FSCTL_VALIDATE_NEGOTIATE_INFO catches a
// change made to it on the way (here, a capability bit of the response).
TEST(SigningAgainstSambaPlain, ChangedNegotiateIsCaughtByValidation) {
    if (const std::string why = sandpiper::test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
    const ServerVariant k302{"Smb302Max", "127.0.7.5", "server max protocol = SMB3_02"};
    std::string error;
    auto* server = server_for(k302, error);
    ASSERT_NE(server, nullptr) << error;
    for (const bool tamper : {false, true}) {
        std::unique_ptr<TcpChannel> tcp;
        ASSERT_EQ(TcpChannel::open(server->address(), {}, tcp), ChannelError::None);
        // Capabilities sit 24 bytes into the NEGOTIATE response body.
        TamperingChannel channel{*tcp, tamper ? 1 : 0, kSmb2HeaderSize + 24};
        SmbSession smb{channel, {}, system_random, system_filetime};
        ASSERT_TRUE(smb.negotiate().ok());
        EXPECT_EQ(smb.dialect(), dialect::k302);
        ASSERT_TRUE(smb.authenticate({kUser, "", kPassword}).ok());
        ASSERT_TRUE(smb.tree_connect("\\\\" + server->address() + "\\IPC$").ok());
        EXPECT_EQ(smb.validate_negotiate().kind,
                  tamper ? SmbOutcome::Kind::BadSignature : SmbOutcome::Kind::Ok);
    }
}

}  // namespace
}  // namespace sandpiper::smb
