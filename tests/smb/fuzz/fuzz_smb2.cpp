// SMB2 header and every response body this client decodes.
#include "remote/smb/Smb2Encryption.h"
#include "remote/smb/Smb2Messages.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in{data, size};
    Smb2Header h;
    if (parse_header(in, h)) FUZZ_CHECK(size >= kSmb2HeaderSize);
    NegotiateResponse n;
    if (parse_negotiate_response(in, n)) FUZZ_CHECK(n.security_blob.size() <= size);
    SessionSetupResponse s;
    if (parse_session_setup_response(in, s)) FUZZ_CHECK(s.security_blob.size() <= size);
    TreeConnectResponse t;
    parse_tree_connect_response(in, t);
    FileId f;
    parse_create_response(in, f);
    Bytes out;
    if (parse_ioctl_response(in, out)) FUZZ_CHECK(out.size() <= size);
    if (parse_read_response(in, out)) FUZZ_CHECK(out.size() <= size);
    std::uint32_t count = 0;
    parse_write_response(in, count);
    // Sealed messages: a forged one must never open, whichever cipher.
    for (const std::uint16_t c : {cipher::kAes128Gcm, cipher::kAes128Ccm}) {
        EncryptionKeys keys;
        keys.cipher = c;
        keys.server_to_client.fill(0x42);
        Bytes plain;
        FUZZ_CHECK(!decrypt_message(keys, 0, in, plain) ||
                   plain.size() + kTransformHeaderSize == size);
    }
    return 0;
}
