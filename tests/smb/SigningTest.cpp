#include <gtest/gtest.h>

#include "remote/smb/Smb2Encryption.h"
#include "remote/smb/Smb2Messages.h"
#include "remote/smb/Smb2Signing.h"
#include "tests/smb/TestHex.h"

namespace sandpiper::smb {
namespace {

using test::hex;
using test::to_hex;

// The SMB 3.1.1 key derivation example of Microsoft's protocol notes on pre-authentication
// integrity: session key, the hash after the last SESSION_SETUP request, and the signing key.
TEST(Smb2Signing, Smb311SigningKeyMatchesPublishedExample) {
    const Bytes session_key = hex("DA90B1DF805C349F8886BA029EA45CB6");
    const Bytes preauth =
        hex("479578b18723056a4c3e6f732f36f19ccc dd516f49566ba043ce596a134227d9"
            "64ef0aa6a6271afe4fe64b4d8cb2e6a19511edbbf6d77dcef033daed8c7181b2");
    const SigningKey key = signing_key_for(dialect::k311, view(session_key), view(preauth));
    EXPECT_EQ(key.algorithm, SigningKey::Algorithm::AesCmac);
    EXPECT_EQ(to_hex(key.key), to_hex(hex("6DACCEDE5B4E3608AD6EA54733CA3163")));
}

TEST(Smb2Signing, TwoPointXSignsWithTheSessionKeyItself) {
    const Bytes session_key = hex("000102030405060708090a0b0c0d0e0f");
    const SigningKey key = signing_key_for(dialect::k210, view(session_key), {});
    EXPECT_EQ(key.algorithm, SigningKey::Algorithm::HmacSha256);
    EXPECT_EQ(to_hex(key.key), to_hex(view(session_key)));
}

// RFC 4493 example 2 checks that nettle's CMAC is wired the right way round.
TEST(Smb2Signing, AesCmacMatchesRfc4493) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes msg = hex("6bc1bee22e409f96e93d7e117393172a");
    EXPECT_EQ(to_hex(crypto::aes128_cmac(view(key), view(msg))),
              to_hex(hex("070a16b46b4d4144f79bdd9dd04a287c")));
}

TEST(Smb2Signing, SignedMessageVerifiesAndAnyChangeBreaksIt) {
    SigningKey key;
    key.algorithm = SigningKey::Algorithm::AesCmac;
    key.key.fill(7);
    Smb2Header h;
    h.command = Smb2Command::Read;
    h.message_id = 9;
    Bytes message;
    ByteWriter w{message};
    encode_header(h, w);
    w.bytes(view(read_request(FileId{}, 100)));
    sign_message(key, message);
    EXPECT_TRUE(verify_message(key, view(message)));
    message[70] ^= 1;
    EXPECT_FALSE(verify_message(key, view(message)));
    EXPECT_FALSE(verify_message(key, ByteView{message.data(), 10}));
}

}  // namespace
}  // namespace sandpiper::smb

namespace sandpiper::smb {
namespace {

// Our own sealing opened with the peer's view of the keys, for both ciphers; a changed byte
// or another session's header is refused.
TEST(Smb2Encryption, SealedMessageOpensAndAnyChangeIsRefused) {
    for (const std::uint16_t c : {cipher::kAes128Gcm, cipher::kAes128Ccm}) {
        EncryptionKeys ours = encryption_keys_for(dialect::k311, c,
                                                  view(test::hex("0011223344556677"
                                                                 "8899aabbccddeeff")),
                                                  view(Bytes(64, 3)));
        EncryptionKeys peer = ours;  // the server decrypts with our EncryptionKey
        peer.server_to_client = ours.client_to_server;
        const Bytes message = test::hex("fe534d4240000000000000000000000000000000000000000000");
        const Bytes sealed = encrypt_message(
            ours, 77, view(message),
            [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 9); });
        ASSERT_EQ(sealed.size(), message.size() + kTransformHeaderSize);
        Bytes opened;
        ASSERT_TRUE(decrypt_message(peer, 77, view(sealed), opened)) << c;
        EXPECT_EQ(opened, message);
        EXPECT_FALSE(decrypt_message(peer, 78, view(sealed), opened));
        Bytes changed = sealed;
        changed.back() ^= 1;
        EXPECT_FALSE(decrypt_message(peer, 77, view(changed), opened));
    }
}

}  // namespace
}  // namespace sandpiper::smb
