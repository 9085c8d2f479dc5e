#include "remote/smb/Smb2Signing.h"

#include <algorithm>
#include <cstring>

#include "remote/smb/Smb2Messages.h"

namespace sandpiper::smb {

ByteView text_with_nul(const char* s) {
    return ByteView{reinterpret_cast<const std::uint8_t*>(s), std::strlen(s) + 1};
}

namespace {

crypto::Digest16 signature_of(const SigningKey& key, ByteView message) {
    Bytes copy(message.begin(), message.end());
    std::memset(copy.data() + kSignatureOffset, 0, 16);
    if (key.algorithm == SigningKey::Algorithm::AesCmac)
        return crypto::aes128_cmac(ByteView{key.key}, view(copy));
    const auto mac = crypto::hmac_sha256(ByteView{key.key}, {view(copy)});
    crypto::Digest16 out{};
    std::memcpy(out.data(), mac.data(), 16);
    return out;
}

}  // namespace

crypto::Digest16 smb3_kdf(ByteView key, ByteView label, ByteView context) {
    const std::uint8_t counter[4] = {0, 0, 0, 1};
    const std::uint8_t separator[1] = {0};
    const std::uint8_t length[4] = {0, 0, 0, 128};
    const auto mac = crypto::hmac_sha256(
        key, {ByteView{counter}, label, ByteView{separator}, context, ByteView{length}});
    crypto::Digest16 out{};
    std::memcpy(out.data(), mac.data(), 16);
    return out;
}

SigningKey signing_key_for(std::uint16_t dialect, ByteView session_key, ByteView preauth_hash) {
    SigningKey k;
    // A session key shorter than 16 bytes is zero-padded, a longer one cut (MS-SMB2 3.2.5.3.1).
    crypto::Digest16 base{};
    std::memcpy(base.data(), session_key.data(), std::min<std::size_t>(16, session_key.size()));
    if (dialect == dialect::k202 || dialect == dialect::k210) {
        k.algorithm = SigningKey::Algorithm::HmacSha256;
        k.key = base;
    } else if (dialect == dialect::k311) {
        k.algorithm = SigningKey::Algorithm::AesCmac;
        k.key = smb3_kdf(ByteView{base}, text_with_nul("SMBSigningKey"), preauth_hash);
    } else {
        k.algorithm = SigningKey::Algorithm::AesCmac;
        k.key = smb3_kdf(ByteView{base}, text_with_nul("SMB2AESCMAC"), text_with_nul("SmbSign"));
    }
    return k;
}

void sign_message(const SigningKey& key, Bytes& message) {
    if (message.size() < kSmb2HeaderSize) return;
    message[16] |= static_cast<std::uint8_t>(smb2_flag::kSigned);
    const auto sig = signature_of(key, view(message));
    std::memcpy(message.data() + kSignatureOffset, sig.data(), 16);
}

bool verify_message(const SigningKey& key, ByteView message) {
    if (message.size() < kSmb2HeaderSize) return false;
    const auto sig = signature_of(key, message);
    return crypto::equal_constant_time(ByteView{sig}, message.subspan(kSignatureOffset, 16));
}

}  // namespace sandpiper::smb
