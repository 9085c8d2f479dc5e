#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "remote/smb/Ntlm.h"
#include "remote/smb/Spnego.h"
#include "tests/smb/TestHex.h"

namespace sandpiper::smb {
namespace {

using test::hex;
using test::to_hex;

// MS-NLMP 4.2.1 common values and the CHALLENGE_MESSAGE of 4.2.4.3.
const Bytes kChallenge =
    hex("4e 54 4c 4d 53 53 50 00"                          // Signature "NTLMSSP\0"
        "02 00 00 00"                                      // MessageType CHALLENGE
        "0c 00 0c 00 38 00 00 00"                          // TargetNameFields: 12 bytes at 0x38
        "33 82 8a e2"                                      // NegotiateFlags
        "01 23 45 67 89 ab cd ef"                          // ServerChallenge
        "00 00 00 00 00 00 00 00"                          // Reserved
        "24 00 24 00 44 00 00 00"                          // TargetInfoFields: 36 bytes at 0x44
        "06 00 70 17 00 00 00 0f"                          // Version 6.0.6000, NTLM revision 15
        "53 00 65 00 72 00 76 00 65 00 72 00"              // TargetName "Server"
        "02 00 0c 00 44 00 6f 00 6d 00 61 00 69 00 6e 00"  // MsvAvNbDomainName "Domain"
        "01 00 0c 00 53 00 65 00 72 00 76 00 65 00 72 00"  // MsvAvNbComputerName "Server"
        "00 00 00 00");                                    // MsvAvEOL

// The random source of the example: the client challenge is 0xaa..., the exported session key
// (RandomSessionKey) 0x55...
void spec_random(std::span<std::uint8_t> out) {
    std::memset(out.data(), out.size() == 8 ? 0xaa : 0x55, out.size());
}

NtlmClient spec_client() {
    NtlmClient::Options options;
    options.flags = 0xe2888235;
    options.workstation = "COMPUTER";
    options.version = {0x05, 0x01, 0x28, 0x0a, 0x00, 0x00, 0x00, 0x0f};  // 5.1.2600
    return NtlmClient{"User",  "Domain",    nt_hash("Password"),
                      options, spec_random, [] { return 0ULL; }};
}

// MS-NLMP 4.2.2.1.2 (NTOWFv1, the NT hash) and 4.2.4.1.1 (NTOWFv2 from it).
TEST(Ntlm, ResponseKeyMatchesPublishedNtowfV2) {
    EXPECT_EQ(to_hex(nt_hash("Password")),
              to_hex(hex("a4 f4 9c 40 65 10 bd ca b6 82 4e e7 c3 0f d8 52")));
    EXPECT_EQ(to_hex(nt_hash_utf16(std::u16string_view{u"Password"})), to_hex(nt_hash("Password")));
    EXPECT_EQ(to_hex(nt_hash_utf16(std::u16string_view{u"пароль€"})), to_hex(nt_hash("пароль€")));
    EXPECT_EQ(to_hex(NtlmClient::ntowf_v2(nt_hash("Password"), "User", "Domain")),
              to_hex(hex("0c 86 8a 40 3b fd 7a 93 a3 00 1e f2 2e f0 2e 3f")));
    // Only the user is upper-cased, with Unicode's rules; the domain is taken as given.
    const NtHash pw = nt_hash("pw");
    EXPECT_EQ(to_hex(NtlmClient::ntowf_v2(pw, "ｕｓｅｒé", "Dom")),
              to_hex(NtlmClient::ntowf_v2(pw, "ＵＳＥＲÉ", "Dom")));
    EXPECT_NE(to_hex(NtlmClient::ntowf_v2(pw, "user", "Dom")),
              to_hex(NtlmClient::ntowf_v2(pw, "user", "DOM")));
}

// MS-NLMP 4.2.4.3: the whole AUTHENTICATE_MESSAGE, with the LMv2 response (4.2.4.2.1), the
// NTLMv2 response with NTProofStr 68cd0ab8... (4.2.4.2.2) and the encrypted session key
// (4.2.4.2.3) in its payload. No timestamp was sent, so there is no MIC field.
TEST(Ntlm, AuthenticateMessageMatchesPublishedExampleByteForByte) {
    const Bytes expected =
        hex("4e 54 4c 4d 53 53 50 00 03 00 00 00"  // Signature, MessageType AUTHENTICATE
            "18 00 18 00 6c 00 00 00"              // LmChallengeResponseFields: 24 at 0x6c
            "54 00 54 00 84 00 00 00"              // NtChallengeResponseFields: 84 at 0x84
            "0c 00 0c 00 48 00 00 00"              // DomainNameFields: 12 at 0x48
            "08 00 08 00 54 00 00 00"              // UserNameFields: 8 at 0x54
            "10 00 10 00 5c 00 00 00"              // WorkstationFields: 16 at 0x5c
            "10 00 10 00 d8 00 00 00"              // EncryptedRandomSessionKeyFields: 16 at 0xd8
            "35 82 88 e2"                          // NegotiateFlags
            "05 01 28 0a 00 00 00 0f"              // Version
            "44 00 6f 00 6d 00 61 00 69 00 6e 00"  // "Domain"
            "55 00 73 00 65 00 72 00"              // "User"
            "43 00 4f 00 4d 00 50 00 55 00 54 00 45 00 52 00"                          // "COMPUTER"
            "86 c3 50 97 ac 9c ec 10 25 54 76 4a 57 cc cc 19 aa aa aa aa aa aa aa aa"  // LMv2
            "68 cd 0a b8 51 e5 1c 96 aa bc 92 7b eb ef 6a 1c"                          // NTProofStr
            "01 01 00 00 00 00 00 00"                          // RespType, HiRespType, reserved
            "00 00 00 00 00 00 00 00"                          // TimeStamp 0
            "aa aa aa aa aa aa aa aa 00 00 00 00"              // ChallengeFromClient, reserved
            "02 00 0c 00 44 00 6f 00 6d 00 61 00 69 00 6e 00"  // the server's AV pairs
            "01 00 0c 00 53 00 65 00 72 00 76 00 65 00 72 00"
            "00 00 00 00 00 00 00 00"                            // MsvAvEOL, Reserved
            "c5 da d2 54 4f c9 79 90 94 ce 1c e9 0b c9 d0 3e");  // EncryptedRandomSessionKey
    NtlmClient client = spec_client();
    client.negotiate();
    Bytes message;
    ASSERT_EQ(client.authenticate(view(kChallenge), message), NtlmError::None);
    EXPECT_EQ(to_hex(view(message)), to_hex(view(expected)));
    EXPECT_FALSE(client.mic_sent());
    EXPECT_EQ(to_hex(client.session_key()), to_hex(hex("55555555555555555555555555555555")));
}

// MS-NLMP 4.2.4.4: the signing and sealing keys of the random session key, and the checksum
// before RC4 (the example's plain checksum is the HMAC of sequence 0 and "Plaintext").
TEST(Ntlm, SessionSecurityKeysMatchPublishedValues) {
    const Bytes session_key = hex("55555555555555555555555555555555");
    EXPECT_EQ(to_hex(NtlmClient::seal_key(view(session_key), true)),
              to_hex(hex("59 f6 00 97 3c c4 96 0a 25 48 0a 7c 19 6e 4c 58")));
    EXPECT_EQ(to_hex(NtlmClient::sign_key(view(session_key), true)),
              to_hex(hex("47 88 dc 86 1b 47 82 f3 5d 43 fd 98 fe 1a 2d 39")));
    const auto key = NtlmClient::sign_key(view(session_key), true);
    const Bytes plaintext = hex("50 00 6c 00 61 00 69 00 6e 00 74 00 65 00 78 00 74 00");
    const Bytes seq0 = hex("00 00 00 00");
    const auto mac = crypto::hmac_md5(ByteView{key}, {view(seq0), view(plaintext)});
    EXPECT_EQ(to_hex(ByteView{mac.data(), 8}), to_hex(hex("70 35 28 51 f2 56 43 09")));
}

// A challenge with a server timestamp obliges the client to a MIC over all three messages and
// to MsvAvFlags saying so; the LM response then is all zeros.
TEST(Ntlm, TimestampBringsMicAndFlags) {
    Bytes challenge = kChallenge;
    // Replace the EOL with a timestamp and a new EOL, and grow the TargetInfoFields.
    challenge.resize(challenge.size() - 4);
    const Bytes extra = hex("07 00 08 00 11 22 33 44 55 66 77 88 00 00 00 00");
    challenge.insert(challenge.end(), extra.begin(), extra.end());
    challenge[0x28] = challenge[0x2a] = 0x24 + 12;
    NtlmClient client = spec_client();
    const Bytes negotiate = client.negotiate();
    Bytes message;
    ASSERT_EQ(client.authenticate(view(challenge), message), NtlmError::None);
    ASSERT_TRUE(client.mic_sent());
    // The MIC sits at 72; recompute it over the message with the MIC zeroed.
    Bytes zeroed = message;
    std::memset(zeroed.data() + 72, 0, 16);
    const auto mic = crypto::hmac_md5(ByteView{client.session_key()},
                                      {view(negotiate), view(challenge), view(zeroed)});
    EXPECT_EQ(to_hex(ByteView{message.data() + 72, 16}), to_hex(mic));
    ByteReader r{view(message)};
    std::uint16_t lm_len = 0;
    ASSERT_TRUE(r.skip(12) && r.u16le(lm_len));
    EXPECT_EQ(lm_len, 24);
    EXPECT_EQ(to_hex(ByteView{message.data() + 88 + 12 + 8 + 16, 24}), to_hex(Bytes(24, 0)));
    // MsvAvFlags with MIC-present (2) precedes the EOL in the client's copy of the AV pairs.
    const Bytes flags_pair = hex("06 00 04 00 02 00 00 00 00 00 00 00");
    EXPECT_NE(std::search(message.begin(), message.end(), flags_pair.begin(), flags_pair.end()),
              message.end());
}

TEST(Ntlm, RejectsMalformedChallenges) {
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        NtlmError error;
    };
    const Case cases[] = {
        {"wrong signature", 0, 'X', NtlmError::NotChallenge},
        {"wrong type", 8, 3, NtlmError::NotChallenge},
        {"target info offset past end", 0x2c, 0xf0, NtlmError::Truncated},
        {"target name length past end", 0x0c, 0xff, NtlmError::Truncated},
        {"AV pair overruns its field", 0x46, 0x40, NtlmError::BadTargetInfo},
        {"no extended session security", 0x16, 0x02, NtlmError::NoNtlmV2},
    };
    for (const auto& c : cases) {
        Bytes challenge = kChallenge;
        challenge[c.at] = c.value;
        NtlmChallenge parsed;
        EXPECT_EQ(parse_ntlm_challenge(view(challenge), parsed), c.error) << c.name;
    }
    for (std::size_t n = 0; n < kChallenge.size(); n += 7) {
        NtlmChallenge parsed;
        EXPECT_NE(parse_ntlm_challenge(ByteView{kChallenge.data(), n}, parsed), NtlmError::None)
            << "truncated to " << n;
    }
}

TEST(Spnego, ResponseTokenRoundTrips) {
    const Bytes token = spnego::response_token(view(hex("01 02 03")), view(hex("aa bb")));
    spnego::NegTokenResp parsed;
    ASSERT_TRUE(spnego::parse_response(view(token), parsed));
    EXPECT_EQ(to_hex(view(parsed.response_token)), "01 02 03");
    ASSERT_TRUE(parsed.mech_list_mic.has_value());
    EXPECT_EQ(to_hex(view(*parsed.mech_list_mic)), "aa bb");
    // A length that claims more than the token holds is refused, not read past.
    Bytes bad = token;
    bad[1] = 0x7f;
    EXPECT_FALSE(spnego::parse_response(view(bad), parsed));
}

// The NegTokenInit2 a server puts in its NEGOTIATE response (MS-SPNG 2.2.1), as Windows and
// Samba send it: the mechanisms it accepts, then the negHints of no meaning.
const Bytes kServerHint = hex(
    "60 5e"                                 // [APPLICATION 0], 94 octets
    " 06 06 2b 06 01 05 05 02"              // thisMech: SPNEGO
    " a0 54 30 52"                          // [0] NegTokenInit2, its SEQUENCE
    " a0 24 30 22"                          // [0] mechTypes, SEQUENCE OF
    " 06 09 2a 86 48 82 f7 12 01 02 02"     // 1.2.840.48018.1.2.2, Kerberos (Windows)
    " 06 09 2a 86 48 86 f7 12 01 02 02"     // 1.2.840.113554.1.2.2, Kerberos V5
    " 06 0a 2b 06 01 04 01 82 37 02 02 0a"  // 1.3.6.1.4.1.311.2.2.10, NTLMSSP
    " a3 2a 30 28 a0 26 1b 24"              // [3] negHints, [0] hintName GeneralString
    " 6e 6f 74 5f 64 65 66 69 6e 65 64 5f 69 6e 5f 52 46 43 34 31 37 38"  // not_defined_in_RFC4178
    " 40 70 6c 65 61 73 65 5f 69 67 6e 6f 72 65");                        // @please_ignore

TEST(Spnego, ServerHintNamesTheMechanismsInItsOrder) {
    std::vector<Bytes> mechanisms;
    ASSERT_TRUE(spnego::parse_init(view(kServerHint), mechanisms));
    EXPECT_EQ(mechanisms, (std::vector<Bytes>{spnego::ms_kerberos_oid(), spnego::kerberos_oid(),
                                              spnego::ntlm_oid()}));
    // The client's own NegTokenInit reads back the same way.
    const auto offered = std::vector<Bytes>{spnego::kerberos_oid(), spnego::ntlm_oid()};
    const Bytes init =
        spnego::initial_token(view(spnego::mech_type_list(offered)), view(hex("01 02")));
    ASSERT_TRUE(spnego::parse_init(view(init), mechanisms));
    EXPECT_EQ(mechanisms, offered);
}

TEST(Spnego, MalformedServerHintIsRefused) {
    std::vector<Bytes> mechanisms{spnego::ntlm_oid()};
    for (std::size_t n = 0; n < kServerHint.size(); ++n)
        EXPECT_FALSE(spnego::parse_init(ByteView{kServerHint.data(), n}, mechanisms))
            << "truncated to " << n;
    Bytes not_spnego = kServerHint;
    not_spnego[9] = 0x07;  // thisMech 1.3.6.1.5.5.7
    EXPECT_FALSE(spnego::parse_init(view(not_spnego), mechanisms));
    EXPECT_EQ(mechanisms.size(), 1u);  // a refused token leaves the list as it was
}

}  // namespace
}  // namespace sandpiper::smb
