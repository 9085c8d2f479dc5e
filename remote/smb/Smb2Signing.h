#pragma once

#include <array>
#include <cstdint>

#include "remote/smb/Crypto.h"
#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The key and algorithm that sign one session's messages (MS-SMB2 3.1.4.1).
struct SigningKey {
    enum class Algorithm { HmacSha256, AesCmac };
    Algorithm algorithm = Algorithm::HmacSha256;
    crypto::Digest16 key{};
};

// SP800-108 KDF in counter mode with HMAC-SHA256, one 128-bit block (MS-SMB2 3.1.4.2). The
// label and context are passed as the protocol names them, their terminating NULs included.
crypto::Digest16 smb3_kdf(ByteView key, ByteView label, ByteView context);

// A label or context of that derivation: the text with its terminating NUL.
ByteView text_with_nul(const char* s);

// The signing key of a session: the session key itself for 2.x, derived for 3.x (for 3.1.1
// from the pre-authentication integrity hash).
SigningKey signing_key_for(std::uint16_t dialect, ByteView session_key, ByteView preauth_hash);

// Sets SMB2_FLAGS_SIGNED and writes the signature of the whole message into its header.
void sign_message(const SigningKey& key, Bytes& message);
// Checks a received message's signature; a message too short for a header fails.
bool verify_message(const SigningKey& key, ByteView message);

// The SMB 3.1.1 pre-authentication integrity hash: H(i) = SHA-512(H(i-1) || message).
class PreauthHash {
  public:
    void update(ByteView message) { value_ = crypto::sha512({ByteView{value_}, message}); }
    const crypto::Digest64& value() const { return value_; }

  private:
    crypto::Digest64 value_{};
};

}  // namespace sandpiper::smb
