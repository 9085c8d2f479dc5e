// Writes the fuzz corpus from a real exchange: starts a private Samba server, walks the test
// registry through an SMB session, and stores every kind of server bytes the decoders see.
// Run by hand (as root) when the decoders change: smb_capture_corpus tests/smb/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "remote/smb/HostSession.h"
#include "remote/smb/Spnego.h"
#include "tests/smb/SambaFixture.h"

using namespace sandpiper::smb;

namespace {

std::filesystem::path g_root;
int g_count = 0;

void store(const char* kind, ByteView bytes) {
    const auto dir = g_root / kind;
    std::filesystem::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "%03d", g_count++);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Passes messages through and keeps a copy of each one the server sent.
class RecordingChannel final : public MessageChannel {
  public:
    explicit RecordingChannel(MessageChannel& inner) : inner_(inner) {}
    ChannelError send(ByteView m) override { return inner_.send(m); }
    ChannelError receive(Bytes& m) override {
        const auto e = inner_.receive(m);
        if (e != ChannelError::None) return e;
        store("smb2", view(m));
        store("netbios", view(netbios::frame(view(m))));
        Smb2Header h;
        if (!parse_header(view(m), h)) return e;
        Bytes data;
        SessionSetupResponse s;
        if (h.command == Smb2Command::SessionSetup && parse_session_setup_response(view(m), s)) {
            store("auth", view(s.security_blob));
            spnego::NegTokenResp token;
            if (spnego::parse_response(view(s.security_blob), token) &&
                !token.response_token.empty())
                store("auth", view(token.response_token));
        }
        if ((h.command == Smb2Command::Ioctl && parse_ioctl_response(view(m), data)) ||
            (h.command == Smb2Command::Read && parse_read_response(view(m), data))) {
            store("dcerpc", view(data));
            rpc::ResponseFragment f;
            if (rpc::parse_response(view(data), f) && !f.fault) store("winreg", view(f.stub));
        }
        return e;
    }

  private:
    MessageChannel& inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    std::string error;
    for (const test::ServerVariant& variant :
         {test::ServerVariant{"Capture311", "127.0.7.31", ""},
          test::ServerVariant{"Capture21", "127.0.7.32", "server max protocol = SMB2_10"}}) {
        auto* server = test::server_for(variant, error);
        if (!server) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<TcpChannel> tcp;
        if (TcpChannel::open(server->address(), {}, tcp) != ChannelError::None) return 1;
        RecordingChannel channel{*tcp};
        SmbSession smb{channel, {}, system_random, system_filetime};
        FileId pipe{};
        if (!smb.negotiate().ok() || !smb.authenticate({test::kUser, "", test::kPassword}).ok() ||
            !smb.tree_connect("\\\\" + server->address() + "\\IPC$").ok() ||
            !smb.open_pipe("winreg", pipe).ok())
            return 1;
        SmbPipe smb_pipe{smb, pipe};
        RpcClient rpc{smb_pipe};
        if (!rpc.bind(rpc::winreg_syntax()).ok()) return 1;
        Bytes reply;
        winreg::Handle hklm{}, key{};
        std::uint32_t status = 0;
        rpc.call(winreg::kOpenLocalMachine,
                 winreg::open_local_machine_request(winreg::kMaximumAllowed), reply);
        winreg::parse_handle_reply(view(reply), hklm, status);
        rpc.call(winreg::kBaseRegOpenKey,
                 winreg::open_key_request(hklm, "SOFTWARE\\Sandpiper", 0, 0x20019), reply);
        winreg::parse_handle_reply(view(reply), key, status);
        for (const char* name : {"Name", "Count", "Blob", "Resources", "Long", "Missing"})
            rpc.call(winreg::kBaseRegQueryValue, winreg::query_value_request(key, name, 256),
                     reply);
        rpc.call(winreg::kBaseRegQueryInfoKey, winreg::query_info_key_request(key), reply);
        for (std::uint32_t i = 0; i < 4; ++i)
            rpc.call(winreg::kBaseRegEnumKey, winreg::enum_key_request(key, i, 2048), reply);
        rpc.call(winreg::kBaseRegOpenKey,
                 winreg::open_key_request(hklm, "SOFTWARE\\Sandpiper\\Secret", 0, 1), reply);
        rpc.call(winreg::kBaseRegCloseKey, winreg::close_key_request(key), reply);
        rpc.call(99, {}, reply);  // an opnum the server lacks: a FAULT
        smb.close(pipe);
        smb.tree_disconnect();
        smb.logoff();
    }
    test::stop_all_servers();
    std::printf("%d corpus files written below %s\n", g_count, argv[1]);
    return 0;
}
