#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "remote/smb/HostSession.h"
#include "remote/smb/RemoteRegistryStart.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/SvcctlClient.h"
#include "remote/smb/Transport.h"
#include "tests/smb/SambaFixture.h"
#include "tests/support/TcpListener.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;

// Samba's own service control manager: it serves the services it runs itself (Spooler,
// NETLOGON, RemoteRegistry, WINS), and grants the full rights to administrators alone.
const ServerVariant kPlain{"SvcctlPlain", "127.0.7.40", ""};
const ServerVariant kAdmin{"SvcctlAdmin", "127.0.7.41", "admin users = sp_smb_user"};

constexpr std::uint32_t kQuery = svcctl::kServiceQueryStatus | svcctl::kServiceQueryConfig;
constexpr std::uint32_t kAll = 0x3f;  // query, change, start, stop

// A session with \PIPE\svcctl open and bound.
class SvcctlSession {
  public:
    explicit SvcctlSession(const ServerVariant& variant) {
        std::string error;
        server_ = server_for(variant, error);
        if (server_ == nullptr) {
            ADD_FAILURE() << error;
            return;
        }
        if (TcpChannel::open(server_->address(), {}, channel_) != ChannelError::None) return;
        smb_ = std::make_unique<SmbSession>(*channel_, SessionOptions{}, system_random,
                                            system_filetime);
        FileId file{};
        if (!smb_->negotiate().ok() ||
            !smb_->authenticate(Credentials{kUser, "", kPassword}).ok() ||
            !smb_->tree_connect("\\\\" + server_->address() + "\\IPC$").ok() ||
            !smb_->open_pipe("svcctl", file).ok())
            return;
        pipe_ = std::make_unique<SmbPipe>(*smb_, file);
        client_ = std::make_unique<SvcctlClient>(*pipe_);
        bound_ = client_->bind() == win32::ERROR_SUCCESS &&
                 client_->open_sc_manager(svcctl::kScManagerConnect, manager) == 0;
    }
    ~SvcctlSession() {
        if (bound_) client_->close(manager);
    }

    bool ready() const { return bound_; }
    SvcctlClient& client() { return *client_; }
    const std::string& address() const { return server_->address(); }

    svcctl::Handle manager{};

  private:
    sandpiper::test::SambaServer* server_ = nullptr;
    std::unique_ptr<TcpChannel> channel_;
    std::unique_ptr<SmbSession> smb_;
    std::unique_ptr<SmbPipe> pipe_;
    std::unique_ptr<SvcctlClient> client_;
    bool bound_ = false;
};

TEST(SvcctlAgainstSamba, QueriesTheStatusAndConfigurationOfRemoteRegistry) {
    SvcctlSession s{kPlain};
    ASSERT_TRUE(s.ready());
    svcctl::Handle service{};
    ASSERT_EQ(s.client().open_service(s.manager, "RemoteRegistry", kQuery, service), 0u);
    svcctl::ServiceStatus status;
    EXPECT_EQ(s.client().query_status(service, status), 0u);
    EXPECT_EQ(status.current_state, svcctl::kRunning);
    svcctl::ServiceConfig config;
    EXPECT_EQ(s.client().query_config(service, config), 0u);
    EXPECT_EQ(config.start_type, svcctl::kDemandStart);
    EXPECT_EQ(config.display_name, "Remote Registry Service");
    EXPECT_EQ(config.start_name, "LocalSystem");
    EXPECT_TRUE(config.binary_path.ends_with("/svcctl/smbd")) << config.binary_path;
    EXPECT_EQ(s.client().close(service), 0u);
}

TEST(SvcctlAgainstSamba, MissingServiceAndRightsNotGrantedAreRefused) {
    SvcctlSession s{kPlain};
    ASSERT_TRUE(s.ready());
    svcctl::Handle service{};
    EXPECT_EQ(s.client().open_service(s.manager, "NoSuchService", kQuery, service), 1060u);
    EXPECT_EQ(s.client().open_service(s.manager, "RemoteRegistry", kAll, service),
              win32::ERROR_ACCESS_DENIED);
    // The start itself, as an account that is not the host's administrator.
    ServiceStartOptions options;
    options.allow_enable = true;
    const auto started = start_remote_registry(
        s.client(), s.address(), options,
        [](const ServiceChange& c) { ADD_FAILURE() << "nothing may be recorded: " << c.started; });
    EXPECT_EQ(started.result, ServiceStartOutcome::Result::Refused);
    EXPECT_EQ(started.note, "could not open Remote Registry on 127.0.7.40 (access denied)");
}

TEST(SvcctlAgainstSamba, StartControlAndChangeAsTheHostsAdministrator) {
    SvcctlSession s{kAdmin};
    ASSERT_TRUE(s.ready());
    svcctl::Handle netlogon{}, spooler{};
    // NETLOGON is disabled on a standalone server: the start is refused for that reason.
    ASSERT_EQ(s.client().open_service(s.manager, "NETLOGON", kAll, netlogon), 0u);
    EXPECT_EQ(s.client().start(netlogon), 1058u);  // ERROR_SERVICE_DISABLED
    // Samba does not implement RChangeServiceConfigW: its fault comes back as the status, and
    // the binding goes on serving.
    EXPECT_EQ(s.client().change_start_type(netlogon, svcctl::kDemandStart), 0x1C010002u);
    EXPECT_FALSE(s.client().broken());
    EXPECT_EQ(s.client().close(netlogon), 0u);

    ASSERT_EQ(s.client().open_service(s.manager, "Spooler", kAll, spooler), 0u);
    svcctl::ServiceStatus status;
    EXPECT_EQ(s.client().control(spooler, svcctl::kControlStop, status), 0u);
    EXPECT_EQ(status.current_state, svcctl::kStopped);
    EXPECT_EQ(s.client().close(spooler), 0u);

    // Its Remote Registry service runs with smbd itself: nothing to start.
    const auto started = start_remote_registry(
        s.client(), s.address(), ServiceStartOptions{},
        [](const ServiceChange&) { ADD_FAILURE() << "nothing may be recorded"; });
    EXPECT_EQ(started.result, ServiceStartOutcome::Result::AlreadyRunning);
}

TEST(SvcctlAgainstSamba, RestoreOverASessionOfItsOwnSaysWhatItCouldNotUndo) {
    std::string error;
    auto* server = server_for(kAdmin, error);
    ASSERT_NE(server, nullptr) << error;
    const Credentials account{kUser, "", kPassword};
    std::string note;
    // Samba's Remote Registry refuses to be stopped, as a Windows host may.
    EXPECT_EQ(HostSession::restore_service(server->address(), account, fast_options().host,
                                           ServiceChange{true, std::nullopt}, note),
              win32::ERROR_SUCCESS);
    EXPECT_EQ(note,
              "started Remote Registry on 127.0.7.41; could not restore it after the survey "
              "(access denied)");
    // A host that is gone by then.
    EXPECT_NE(HostSession::restore_service("127.0.7.42", account, fast_options().host,
                                           ServiceChange{true, svcctl::kDisabled}, note),
              win32::ERROR_SUCCESS);
    EXPECT_TRUE(
        note.starts_with("enabled and started Remote Registry on 127.0.7.42; could not "
                         "restore it after the survey (error 53)"))
        << note;
}

TEST(SvcctlRestore, HostThatGoesSilentHoldsTheUndoNoLongerThanItsOwnDeadline) {
    sandpiper::test::TcpListener listener{"127.0.7.43"};  // accepts, then says nothing
    ASSERT_TRUE(listener.ok());
    HostSessionOptions options = fast_options().host;
    options.transport.direct_port = listener.port();
    options.transport.try_netbios = false;
    options.transport.io_timeout = std::chrono::milliseconds(10000);
    options.service.restore_timeout = std::chrono::milliseconds(1000);
    std::string note;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_NE(HostSession::restore_service("127.0.7.43", Credentials{kUser, "", kPassword}, options,
                                           ServiceChange{true, std::nullopt}, note),
              win32::ERROR_SUCCESS);
    // Well short of the 10 s a single wait of the connection would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_EQ(note,
              "started Remote Registry on 127.0.7.43; could not restore it after the survey "
              "(error 53): no reply within the 1 s given to the undo");
}

}  // namespace
}  // namespace sandpiper::smb
