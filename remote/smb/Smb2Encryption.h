#pragma once

#include <cstdint>

#include "remote/smb/Crypto.h"
#include "remote/smb/Environment.h"
#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// SMB 3.x message encryption (MS-SMB2 2.2.41, 3.1.4.3): the SMB2 TRANSFORM_HEADER around an
// AES-128-CCM or AES-128-GCM sealed message.
namespace cipher {
inline constexpr std::uint16_t kAes128Ccm = 0x0001;
inline constexpr std::uint16_t kAes128Gcm = 0x0002;
}  // namespace cipher

inline constexpr std::size_t kTransformHeaderSize = 52;

struct EncryptionKeys {
    std::uint16_t cipher = 0;
    crypto::Digest16 client_to_server{};  // the client's EncryptionKey
    crypto::Digest16 server_to_client{};  // the client's DecryptionKey
};

// The keys of a session (MS-SMB2 3.2.5.3.1): for 3.1.1 from the pre-authentication hash, for
// 3.0 and 3.0.2 from the fixed contexts "ServerIn " and "ServerOut".
EncryptionKeys encryption_keys_for(std::uint16_t dialect, std::uint16_t cipher,
                                   ByteView session_key, ByteView preauth_hash);

// Seals `message` for `session_id` with a fresh random nonce.
Bytes encrypt_message(const EncryptionKeys& keys, std::uint64_t session_id, ByteView message,
                      const Random& random);
// Opens a TRANSFORM_HEADER message; false when it is malformed, for another session, or its
// tag does not verify.
bool decrypt_message(const EncryptionKeys& keys, std::uint64_t session_id, ByteView sealed,
                     Bytes& message);

inline bool is_transform(ByteView m) {
    return m.size() >= 4 && m[0] == 0xFD && m[1] == 'S' && m[2] == 'M' && m[3] == 'B';
}

}  // namespace sandpiper::smb
