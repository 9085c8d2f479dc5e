#pragma once

#include <array>
#include <cstdint>

#include "remote/smb/Wire.h"

namespace sandpiper::smb::crypto {

// Thin wrappers over nettle, so that the protocol code reads as its documents write it.
using Digest16 = std::array<std::uint8_t, 16>;
using Digest32 = std::array<std::uint8_t, 32>;
using Digest64 = std::array<std::uint8_t, 64>;

Digest16 md4(ByteView data);
Digest16 md5(ByteView data);
Digest16 hmac_md5(ByteView key, std::initializer_list<ByteView> parts);
Digest32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
Digest64 sha512(std::initializer_list<ByteView> parts);
// AES-128-CMAC (RFC 4493) with a 16-byte key.
Digest16 aes128_cmac(ByteView key, ByteView data);

// An RC4 key stream; each call continues where the last one ended.
class Rc4 {
  public:
    explicit Rc4(ByteView key);
    ~Rc4();
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    Bytes process(ByteView data);

  private:
    struct State;
    State* state_;
};

// Compares without an early exit, for signatures and MACs.
bool equal_constant_time(ByteView a, ByteView b);

}  // namespace sandpiper::smb::crypto
