// SPNEGO tokens (the server's and the mechanism hints of its NEGOTIATE) and the NTLM
// CHALLENGE_MESSAGE, and the AUTHENTICATE built from one.
#include <cstring>

#include "remote/smb/Ntlm.h"
#include "remote/smb/Spnego.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in{data, size};
    spnego::NegTokenResp token;
    if (spnego::parse_response(in, token)) FUZZ_CHECK(token.response_token.size() <= size);
    std::vector<Bytes> mechanisms;
    if (spnego::parse_init(in, mechanisms))
        for (const Bytes& oid : mechanisms) FUZZ_CHECK(!oid.empty() && oid.size() <= size);
    NtlmChallenge challenge;
    if (parse_ntlm_challenge(in, challenge) == NtlmError::None) {
        FUZZ_CHECK(challenge.target_info.size() <= size);
        NtlmClient client{
            "user",
            "DOMAIN",
            nt_hash("password"),
            {},
            [](std::span<std::uint8_t> out) { std::memset(out.data(), 7, out.size()); },
            [] { return 0ULL; }};
        client.negotiate();
        Bytes message;
        FUZZ_CHECK(client.authenticate(in, message) == NtlmError::None);
        FUZZ_CHECK(message.size() >= 64);
    }
    return 0;
}
