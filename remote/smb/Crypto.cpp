#include "remote/smb/Crypto.h"

#include <nettle/arcfour.h>
#include <nettle/cmac.h>
#include <nettle/hmac.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <string.h>

#include <cassert>

namespace sandpiper::smb::crypto {

Digest16 md4(ByteView data) {
    md4_ctx ctx;
    md4_init(&ctx);
    md4_update(&ctx, data.size(), data.data());
    Digest16 out{};
    md4_digest(&ctx, out.size(), out.data());
    // MD4 only ever hashes a password here, and its context keeps the last block of it.
    ::explicit_bzero(&ctx, sizeof ctx);
    return out;
}

Digest16 md5(ByteView data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    Digest16 out{};
    md5_digest(&ctx, out.size(), out.data());
    return out;
}

Digest16 hmac_md5(ByteView key, std::initializer_list<ByteView> parts) {
    hmac_md5_ctx ctx;
    hmac_md5_set_key(&ctx, key.size(), key.data());
    for (const auto& p : parts) hmac_md5_update(&ctx, p.size(), p.data());
    Digest16 out{};
    hmac_md5_digest(&ctx, out.size(), out.data());
    return out;
}

Digest32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), key.data());
    for (const auto& p : parts) hmac_sha256_update(&ctx, p.size(), p.data());
    Digest32 out{};
    hmac_sha256_digest(&ctx, out.size(), out.data());
    return out;
}

Digest64 sha512(std::initializer_list<ByteView> parts) {
    sha512_ctx ctx;
    sha512_init(&ctx);
    for (const auto& p : parts) sha512_update(&ctx, p.size(), p.data());
    Digest64 out{};
    sha512_digest(&ctx, out.size(), out.data());
    return out;
}

Digest16 aes128_cmac(ByteView key, ByteView data) {
    assert(key.size() == 16);
    cmac_aes128_ctx ctx;
    cmac_aes128_set_key(&ctx, key.data());
    cmac_aes128_update(&ctx, data.size(), data.data());
    Digest16 out{};
    cmac_aes128_digest(&ctx, out.size(), out.data());
    return out;
}

struct Rc4::State {
    arcfour_ctx ctx;
};

Rc4::Rc4(ByteView key) : state_(new State) {
    assert(key.size() >= ARCFOUR_MIN_KEY_SIZE && key.size() <= ARCFOUR_MAX_KEY_SIZE);
    arcfour_set_key(&state_->ctx, key.size(), key.data());
}

Rc4::~Rc4() {
    delete state_;
}

Bytes Rc4::process(ByteView data) {
    Bytes out(data.size());
    if (!data.empty()) arcfour_crypt(&state_->ctx, data.size(), out.data(), data.data());
    return out;
}

bool equal_constant_time(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ b[i];
    return diff == 0;
}

}  // namespace sandpiper::smb::crypto
