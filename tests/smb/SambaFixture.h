#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "remote/smb/SmbConnector.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::smb::test {

inline constexpr const char* kUser = "sp_smb_user";
inline constexpr const char* kPassword = "Kiwi-7-Harbour";

// 300 CP932 characters of two bytes each: 600 bytes, within the 1024-byte buffer.
std::string japanese_text();
// A text of 1100 CP932 bytes, past the buffer.
std::string long_text();
// A key name of 255 characters, the longest the server stores (Windows's limit, too).
std::string long_key_name();

// 20000 bytes of binary data, more than several RPC fragments carry.
std::string big_binary();

// The registry every test server is filled with.
std::string registry_fixture();

// A server per configuration, started on first use and kept for the test program's run.
struct ServerVariant {
    const char* name;
    const char* address;
    const char* extra;               // one smb.conf line, or ""
    bool only_netbios_port = false;  // listen on 139 alone
};

sandpiper::test::SambaServer* server_for(const ServerVariant& variant, std::string& error);
void stop_all_servers();

SmbConnectorOptions fast_options();
std::shared_ptr<CredentialsSource> good_credentials();

// Hands every call to the real pipe; a test's pipe overrides what it changes.
class PassThroughPipe : public RpcPipe {
  public:
    explicit PassThroughPipe(std::unique_ptr<RpcPipe> inner) : inner_(std::move(inner)) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        return inner_->transceive(input, max_output, output, more);
    }
    SmbOutcome write(ByteView data) override { return inner_->write(data); }
    SmbOutcome read(std::uint32_t length, Bytes& data, bool& more) override {
        return inner_->read(length, data, more);
    }

  private:
    std::unique_ptr<RpcPipe> inner_;
};

}  // namespace sandpiper::smb::test

namespace sandpiper::smb::test {
inline void PrintTo(const ServerVariant& v, std::ostream* os) {
    *os << v.name;
}
}  // namespace sandpiper::smb::test
