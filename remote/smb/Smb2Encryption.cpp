#include "remote/smb/Smb2Encryption.h"

#include <nettle/ccm.h>
#include <nettle/gcm.h>

#include <algorithm>
#include <cstring>

#include "remote/smb/Smb2Messages.h"
#include "remote/smb/Smb2Signing.h"

namespace sandpiper::smb {

namespace {

// CCM takes an 11-byte nonce, GCM a 12-byte one; the rest of the 16-byte field is zero.
std::size_t nonce_length(std::uint16_t c) {
    return c == cipher::kAes128Ccm ? 11 : 12;
}

}  // namespace

EncryptionKeys encryption_keys_for(std::uint16_t dialect, std::uint16_t c, ByteView session_key,
                                   ByteView preauth_hash) {
    crypto::Digest16 base{};
    std::memcpy(base.data(), session_key.data(), std::min<std::size_t>(16, session_key.size()));
    EncryptionKeys k;
    k.cipher = c;
    if (dialect == dialect::k311) {
        k.client_to_server =
            smb3_kdf(ByteView{base}, text_with_nul("SMBC2SCipherKey"), preauth_hash);
        k.server_to_client =
            smb3_kdf(ByteView{base}, text_with_nul("SMBS2CCipherKey"), preauth_hash);
    } else {
        k.client_to_server =
            smb3_kdf(ByteView{base}, text_with_nul("SMB2AESCCM"), text_with_nul("ServerIn "));
        k.server_to_client =
            smb3_kdf(ByteView{base}, text_with_nul("SMB2AESCCM"), text_with_nul("ServerOut"));
    }
    return k;
}

Bytes encrypt_message(const EncryptionKeys& keys, std::uint64_t session_id, ByteView message,
                      const Random& random) {
    std::uint8_t nonce[16] = {};
    const std::size_t n = nonce_length(keys.cipher);
    random(std::span<std::uint8_t>{nonce, n});
    ByteWriter w;
    w.u8(0xFD).u8('S').u8('M').u8('B').zeros(16);  // ProtocolId, Signature (the tag, below)
    w.bytes(ByteView{nonce, 16}).u32le(static_cast<std::uint32_t>(message.size()));
    w.u16le(0).u16le(0x0001).u64le(session_id);  // Reserved, Flags: encrypted
    Bytes out = w.take();
    const ByteView aad{out.data() + 20, 32};  // the header from the nonce on
    Bytes sealed(message.size() + 16);
    if (keys.cipher == cipher::kAes128Ccm) {
        ccm_aes128_ctx ctx;
        ccm_aes128_set_key(&ctx, keys.client_to_server.data());
        ccm_aes128_encrypt_message(&ctx, n, nonce, aad.size(), aad.data(), 16, sealed.size(),
                                   sealed.data(), message.data());
    } else {
        gcm_aes128_ctx ctx;
        gcm_aes128_set_key(&ctx, keys.client_to_server.data());
        gcm_aes128_set_iv(&ctx, n, nonce);
        gcm_aes128_update(&ctx, aad.size(), aad.data());
        gcm_aes128_encrypt(&ctx, message.size(), sealed.data(), message.data());
        gcm_aes128_digest(&ctx, 16, sealed.data() + message.size());
    }
    std::memcpy(out.data() + 4, sealed.data() + message.size(), 16);
    out.insert(out.end(), sealed.begin(),
               sealed.begin() + static_cast<std::ptrdiff_t>(message.size()));
    return out;
}

bool decrypt_message(const EncryptionKeys& keys, std::uint64_t session_id, ByteView sealed,
                     Bytes& message) {
    ByteReader r{sealed};
    ByteView protocol, tag, nonce, body;
    std::uint32_t size = 0;
    std::uint16_t reserved = 0, flags = 0;
    std::uint64_t session = 0;
    if (!r.bytes(4, protocol) || !is_transform(protocol) || !r.bytes(16, tag) ||
        !r.bytes(16, nonce) || !r.u32le(size) || !r.u16le(reserved) || !r.u16le(flags) ||
        !r.u64le(session) || !r.bytes(r.remaining(), body))
        return false;
    if (flags != 0x0001 || session != session_id || size != body.size() || size == 0) return false;
    const ByteView aad = sealed.subspan(20, 32);
    Bytes plain(size);
    const std::size_t n = nonce_length(keys.cipher);
    if (keys.cipher == cipher::kAes128Ccm) {
        Bytes input(body.begin(), body.end());
        input.insert(input.end(), tag.begin(), tag.end());
        ccm_aes128_ctx ctx;
        ccm_aes128_set_key(&ctx, keys.server_to_client.data());
        if (!ccm_aes128_decrypt_message(&ctx, n, nonce.data(), aad.size(), aad.data(), 16, size,
                                        plain.data(), input.data()))
            return false;
    } else {
        gcm_aes128_ctx ctx;
        gcm_aes128_set_key(&ctx, keys.server_to_client.data());
        gcm_aes128_set_iv(&ctx, n, nonce.data());
        gcm_aes128_update(&ctx, aad.size(), aad.data());
        gcm_aes128_decrypt(&ctx, size, plain.data(), body.data());
        std::uint8_t computed[16];
        gcm_aes128_digest(&ctx, 16, computed);
        if (!crypto::equal_constant_time(ByteView{computed, 16}, tag)) return false;
    }
    message = std::move(plain);
    return true;
}

}  // namespace sandpiper::smb
