#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/smb/SambaFixture.h"
#include "tests/support/TcpListener.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;
using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Servers of their own: these tests kill, freeze or change them.
class SessionPool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = sandpiper::test::why_no_samba(); !why.empty())
            GTEST_SKIP() << why;
    }
    void start(const char* address, const char* extra = "", bool only_139 = false) {
        sandpiper::test::SambaConfig config;
        config.address = address;
        config.users = {{kUser, kPassword}};
        config.registry = registry_fixture();
        if (*extra) config.extra_global.push_back(extra);
        if (only_139) config.ports = {139};
        std::string error;
        server_ = sandpiper::test::SambaServer::start(config, error);
        ASSERT_NE(server_, nullptr) << error;
    }

    std::string machine() const { return "\\\\" + server_->address(); }

    // Reads one value of the fixture's key through a registry service on `connector`, and
    // releases every handle again.
    void expect_value(const std::shared_ptr<SmbConnector>& connector, const char* name,
                      const std::string& expected) {
        RegistryService service{nullptr, connector};
        HKEY root = kNoKey, key = kNoKey;
        ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
        ASSERT_EQ(service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key), 0u);
        RegValue v;
        EXPECT_EQ(service.RegQueryValueExA(key, name, kValueBufferSize, v), 0u);
        EXPECT_EQ(v.data, expected);
        service.RegCloseKey(key);
        service.RegCloseKey(root);
    }

    std::unique_ptr<sandpiper::test::SambaServer> server_;
};

// A clock that moves only when a test moves it, or when the code under test sleeps on it.
class ManualClock {
  public:
    smb::Clock clock() const {
        return [t = ticks_] { return TimePoint(TimePoint::duration(t->load())); };
    }
    Sleep sleep() const {
        return [t = ticks_](std::chrono::milliseconds d) {
            *t += std::chrono::duration_cast<TimePoint::duration>(d).count();
        };
    }
    void advance(std::chrono::milliseconds d) { sleep()(d); }
    // Options whose every timer reads this clock.
    void drive(SmbConnectorOptions& options) const {
        options.host.clock = clock();
        options.host.sleep = sleep();
    }

  private:
    std::shared_ptr<std::atomic<TimePoint::rep>> ticks_ =
        std::make_shared<std::atomic<TimePoint::rep>>(
            std::chrono::steady_clock::now().time_since_epoch().count());
};

TEST_F(SessionPool, IdleSessionIsLoggedOffAndTheNextConnectOpensANewOne) {
    start("127.0.7.11");
    ManualClock time;
    auto options = fast_options();
    options.idle_close = std::chrono::milliseconds(300);
    options.idle_thread = false;
    time.drive(options);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    // A root still held keeps its session, however long it waits.
    time.advance(std::chrono::milliseconds(800));
    connector->close_idle();
    EXPECT_EQ(connector->stats().sessions_open, 1u);
    service.RegCloseKey(root);
    time.advance(std::chrono::milliseconds(299));
    connector->close_idle();
    EXPECT_EQ(connector->stats().sessions_open, 1u) << "closed before it was idle long enough";
    time.advance(std::chrono::milliseconds(1));
    connector->close_idle();
    EXPECT_EQ(connector->stats().sessions_open, 0u);
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    EXPECT_EQ(connector->stats().sessions_opened, 2u);
    service.RegCloseKey(root);

    // The connector's own thread closes idle sessions by the same clock.
    auto threaded_options = options;
    threaded_options.idle_thread = true;
    auto threaded = std::make_shared<SmbConnector>(good_credentials(), threaded_options);
    std::shared_ptr<RegistryRoot> held;
    ASSERT_EQ(threaded->connect(server_->address(), held), 0u);
    held.reset();
    time.advance(std::chrono::milliseconds(300));
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (threaded->stats().sessions_open != 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threaded->stats().sessions_open, 0u);
}

// The whole survey of a host has one deadline: once it has passed, the session is given up
// as lost, every call on it and every connect fail at once, and the host's report says why.
// The next survey of the host starts with the whole time again.
TEST_F(SessionPool, HostDeadlineDropsTheSessionAndEveryLaterCallFailsAtOnce) {
    start("127.0.7.18");
    ManualClock time;
    auto options = fast_options();
    options.host.host_timeout = std::chrono::seconds(60);
    options.idle_thread = false;
    time.drive(options);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey, key = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    ASSERT_EQ(service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key), 0u);
    time.advance(std::chrono::seconds(59));
    RegValue v;
    EXPECT_EQ(service.RegQueryValueExA(key, "Plain", kValueBufferSize, v), 0u);
    // A connect within the deadline shares the session and its deadline.
    HKEY second = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, second), 0u);
    service.RegCloseKey(second);

    time.advance(std::chrono::seconds(1));
    const auto round_trips = connector->stats().round_trips;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(service.RegQueryValueExA(key, "Plain", kValueBufferSize, v),
                  win32::RPC_S_SERVER_UNAVAILABLE);
    }
    EXPECT_EQ(connector->stats().round_trips, round_trips) << "asked the host past its deadline";
    EXPECT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, second),
              win32::ERROR_BAD_NETPATH);
    // Long after the failure hold the host still has no time left in this survey.
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, second),
              win32::ERROR_BAD_NETPATH);
    const HostReport report = connector->report(server_->address());
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.reason, "no reply within the host deadline of 60 s");
    service.RegCloseKey(key);
    service.RegCloseKey(root);

    connector->forget_report(server_->address());
    time.advance(options.failure_hold);
    expect_value(connector, "Plain", std::string("ascii text\0", 11));
    EXPECT_FALSE(connector->report(server_->address()).failed());
}

// The deadline also ends a wait under way: a host that stops answering costs the time left,
// not the whole I/O time-out.
TEST_F(SessionPool, HostDeadlineCutsAWaitShort) {
    start("127.0.7.19");
    auto options = fast_options();
    options.host.transport.io_timeout = std::chrono::seconds(20);
    options.host.host_timeout = std::chrono::milliseconds(1500);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey, key = kNoKey;
    const auto t = Clock::now();
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    ASSERT_EQ(service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key), 0u);
    server_->pause();
    RegValue v;
    EXPECT_FALSE(Read_Accepted(service.RegQueryValueExA(key, "Plain", kValueBufferSize, v)));
    EXPECT_LT(ms_since(t), 10000) << "the wait ran to the I/O time-out";
    EXPECT_EQ(connector->report(server_->address()).reason,
              "no reply within the host deadline of 1.5 s");
    service.RegCloseKey(key);
    service.RegCloseKey(root);
    server_->resume();
}

// The connector going away (the program ending, a batch abandoned) ends a call that waits on
// a host that stopped answering, rather than waiting for it.
TEST_F(SessionPool, ConnectorGoingEndsAWaitInProgress) {
    start("127.0.7.22");
    auto options = fast_options();
    options.host.transport.io_timeout = std::chrono::seconds(20);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    std::shared_ptr<RegistryRoot> root;
    ASSERT_EQ(connector->connect(server_->address(), root), 0u);
    RegistryRoot::KeyId key = 0;
    ASSERT_EQ(root->open_key(RegistryRoot::kRootKey, "SOFTWARE\\Sandpiper", KEY_QUERY_VALUE, key),
              0u);
    server_->pause();
    std::atomic<bool> returned{false};
    std::thread survey([&] {
        RegValue v;
        root->query_value(key, "Plain", v);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t = Clock::now();
    connector.reset();
    EXPECT_LT(ms_since(t), 5000) << "the connector waited out the call";
    survey.join();
    EXPECT_TRUE(returned.load());
    root.reset();
    server_->resume();
}

TEST_F(SessionPool, ServerKilledMidWalkFailsTheNextCallsAtOnce) {
    start("127.0.7.12");
    auto connector = std::make_shared<SmbConnector>(good_credentials(), fast_options());
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey, key = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    ASSERT_EQ(service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key), 0u);
    server_->kill_now();
    const auto start_time = Clock::now();
    RegValue v{REG_NONE, "kept"};
    const Status first = service.RegQueryValueExA(key, "Plain", kValueBufferSize, v);
    EXPECT_FALSE(Read_Accepted(first)) << first;
    EXPECT_EQ(v.data, "kept");
    std::string name;
    EXPECT_FALSE(Read_Accepted(service.RegEnumKeyExA(key, 0, kKeyNameBufferSize, name)));
    HKEY again = kNoKey;
    EXPECT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, again),
              win32::ERROR_BAD_NETPATH);
    EXPECT_LT(ms_since(start_time), 1000);
    // The report tells a connection lost after the connect from a host never reached.
    const HostReport report = connector->report(server_->address());
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.reason, "connection closed or reset by the host");
    connector->forget_report(server_->address());
    EXPECT_FALSE(connector->report(server_->address()).broken);
    service.RegCloseKey(key);
    service.RegCloseKey(root);
}

TEST_F(SessionPool, HostThatStopsAnsweringCostsOneTimeout) {
    start("127.0.7.13");
    auto options = fast_options();
    options.host.transport.io_timeout = std::chrono::milliseconds(700);
    options.failure_hold = std::chrono::milliseconds(3000);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey, key = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, root), 0u);
    ASSERT_EQ(service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key), 0u);
    server_->pause();
    auto t = Clock::now();
    RegValue v;
    EXPECT_FALSE(Read_Accepted(service.RegQueryValueExA(key, "Plain", kValueBufferSize, v)));
    const auto first_ms = ms_since(t);
    EXPECT_GE(first_ms, 600);
    EXPECT_LT(first_ms, 3000);
    // Every later call, and every connect during the hold, fails without waiting again.
    t = Clock::now();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(Read_Accepted(service.RegQueryValueExA(key, "Count", kValueBufferSize, v)));
    HKEY again = kNoKey;
    EXPECT_EQ(service.RegConnectRegistryA(machine(), HKEY_LOCAL_MACHINE, again),
              win32::ERROR_BAD_NETPATH);
    EXPECT_LT(ms_since(t), 300);
    const HostReport report = connector->report(server_->address());
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.reason, "no reply within 700 ms");
    service.RegCloseKey(key);
    service.RegCloseKey(root);
    server_->resume();
}

TEST(SessionPoolFailures, SilentHostTimesOutOnceThenFailsFastDuringTheHold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the listener takes port 445";
    sandpiper::test::TcpListener listener{"127.0.7.252", 445};  // accepts, then says nothing
    ASSERT_TRUE(listener.ok());
    auto options = fast_options();
    options.host.transport.io_timeout = std::chrono::milliseconds(500);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    std::shared_ptr<RegistryRoot> root;
    auto t = Clock::now();
    EXPECT_EQ(connector->connect("127.0.7.252", root), win32::ERROR_BAD_NETPATH);
    // One time-out: the failed connect sends no goodbye that would wait out a second one.
    EXPECT_GE(ms_since(t), 450);
    EXPECT_LT(ms_since(t), 900);
    EXPECT_EQ(root, nullptr);
    t = Clock::now();
    EXPECT_EQ(connector->connect("127.0.7.252", root), win32::ERROR_BAD_NETPATH);
    EXPECT_LT(ms_since(t), 100);
    // A host that never answers broke the connection, though before the logon; the held
    // connect of the next survey keeps both the reason and that.
    connector->forget_report("127.0.7.252");
    EXPECT_EQ(connector->connect("127.0.7.252", root), win32::ERROR_BAD_NETPATH);
    const HostReport report = connector->report("127.0.7.252");
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.status, win32::ERROR_BAD_NETPATH);
    EXPECT_EQ(report.reason, "no reply within 500 ms");
}

TEST(SessionPoolFailures, NotesAndMarkBrokenGoIntoTheReport) {
    auto connector = std::make_shared<SmbConnector>(good_credentials(), fast_options());
    connector->add_note("127.0.7.251", "first note");
    connector->add_note("127.0.7.251", "second note");
    connector->mark_broken("127.0.7.251", win32::ERROR_SEM_TIMEOUT, "deadline passed");
    HostReport report = connector->report("127.0.7.251");
    EXPECT_EQ(report.notes, (std::vector<std::string>{"first note", "second note"}));
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.status, win32::ERROR_SEM_TIMEOUT);
    EXPECT_EQ(report.reason, "deadline passed");
    EXPECT_FALSE(connector->report("127.0.7.250").failed());
    connector->forget_report("127.0.7.251");
    report = connector->report("127.0.7.251");
    EXPECT_FALSE(report.failed());
    EXPECT_TRUE(report.notes.empty());
}

TEST(TransportAddresses, OldNumericFormsReachNoOtherComputer) {
    // A listener at 127.0.7.8: the resolver would read each text below as that address, or
    // ask DNS for it, though none of them says 127.0.7.8.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the listener takes port 445";
    sandpiper::test::TcpListener listener{"127.0.7.8", 445};  // accepts, then says nothing
    ASSERT_TRUE(listener.ok());
    TransportOptions options;
    options.try_netbios = false;
    options.connect_timeout = std::chrono::milliseconds(500);
    std::unique_ptr<TcpChannel> channel;
    ASSERT_EQ(TcpChannel::open("127.0.7.8", options, channel), ChannelError::None);
    channel.reset();
    for (const char* text :
         {"127.0.7.010", "127.0.7.08", "127.0.1800", "0177.0.7.8", "127.0.7.-1", "127.0.7."}) {
        channel.reset();
        const auto before = tcp_connections_opened();
        EXPECT_EQ(TcpChannel::open(text, options, channel), ChannelError::Unreachable) << text;
        EXPECT_EQ(channel, nullptr) << text;
        EXPECT_EQ(tcp_connections_opened(), before) << text;
    }
}

TEST(TransportAddresses, AnyAddressReachesNoComputer) {
    // Linux connects 0.0.0.0 to this computer: a listener here must not be reached by it.
    sandpiper::test::TcpListener listener;
    ASSERT_TRUE(listener.ok());
    TransportOptions options;
    options.direct_port = listener.port();
    options.try_netbios = false;
    std::unique_ptr<TcpChannel> channel;
    ASSERT_EQ(TcpChannel::open("127.0.0.1", options, channel), ChannelError::None);
    channel.reset();
    EXPECT_EQ(TcpChannel::open("0.0.0.0", options, channel), ChannelError::Unreachable);
    EXPECT_EQ(channel, nullptr);
}

TEST_F(SessionPool, FallsBackToPort139WithSessionRequest) {
    start("127.0.7.14", "", true);
    expect_value(std::make_shared<SmbConnector>(good_credentials(), fast_options()), "Plain",
                 std::string("ascii text\0", 11));
}

// A server that requires encryption is served sealed messages: AES-128-GCM under 3.1.1,
// AES-128-CCM under 3.0.2. A client that offers no cipher is refused with ERROR_NOT_SUPPORTED.
TEST_F(SessionPool, ServerDemandingEncryptionGetsSealedMessages) {
    struct Case {
        const char* address;
        const char* max_protocol;
        std::uint16_t dialect;
    };
    for (const Case& c : {Case{"127.0.7.15", "", dialect::k311},
                          Case{"127.0.7.17", "server max protocol = SMB3_02", dialect::k302}}) {
        sandpiper::test::SambaConfig config;
        config.address = c.address;
        config.users = {{kUser, kPassword}};
        config.registry = registry_fixture();
        config.extra_global = {"server smb encrypt = required"};
        if (*c.max_protocol) config.extra_global.push_back(c.max_protocol);
        std::string error;
        server_ = sandpiper::test::SambaServer::start(config, error);
        ASSERT_NE(server_, nullptr) << error;

        std::unique_ptr<TcpChannel> tcp;
        ASSERT_EQ(TcpChannel::open(c.address, {}, tcp), ChannelError::None);
        SmbSession smb{*tcp, {}, system_random, system_filetime};
        ASSERT_TRUE(smb.negotiate().ok());
        ASSERT_TRUE(smb.authenticate({kUser, "", kPassword}).ok());
        EXPECT_TRUE(smb.tree_connect(std::string("\\\\") + c.address + "\\IPC$").ok());
        EXPECT_TRUE(smb.encrypting());
        EXPECT_EQ(smb.dialect(), c.dialect);

        expect_value(std::make_shared<SmbConnector>(good_credentials(), fast_options()), "Name",
                     japanese_text() + std::string(1, '\0'));

        auto options = fast_options();
        options.host.session.offer_encryption = false;
        auto refusing = std::make_shared<SmbConnector>(good_credentials(), options);
        std::shared_ptr<RegistryRoot> none;
        EXPECT_EQ(refusing->connect(c.address, none), win32::ERROR_NOT_SUPPORTED);
        EXPECT_EQ(none, nullptr);
        server_.reset();
    }
}

TEST_F(SessionPool, MissingWinregPipeIsBadNetpath) {
    // Without the on-demand RPC helpers nobody serves \\PIPE\\winreg: the Remote Registry
    // service of a Windows host that is stopped.
    start("127.0.7.16", "rpc start on demand helpers = no");
    auto options = fast_options();
    options.host.pipe_retry = std::chrono::milliseconds(400);
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    std::shared_ptr<RegistryRoot> root;
    const auto t = Clock::now();
    EXPECT_EQ(connector->connect(server_->address(), root), win32::ERROR_BAD_NETPATH);
    // The open was retried for the while a starting service needs, then given up.
    EXPECT_GE(ms_since(t), 350);
    // Nor is \\PIPE\\svcctl served, so the service could not be started either.
    EXPECT_EQ(connector->report(server_->address()).reason,
              "winreg pipe not available: the Remote Registry service is not running, and the "
              "service manager of 127.0.7.16 could not be reached to start it");
}

// A winreg pipe whose first `refusals` binds are answered as a server answers when the RPC
// worker behind the pipe has just been retired.
class RetiredWorkerPipe final : public PassThroughPipe {
  public:
    RetiredWorkerPipe(std::unique_ptr<RpcPipe> inner, std::shared_ptr<std::atomic<int>> refusals)
        : PassThroughPipe(std::move(inner)), refusals_(std::move(refusals)) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        // PTYPE 11 is a bind (MS-RPCE 2.2.2.1).
        if (input.size() > 2 && input[2] == 11 && refusals_->fetch_sub(1) > 0)
            return SmbOutcome::of(SmbOutcome::Kind::Server, 0xC000020C);
        return PassThroughPipe::transceive(input, max_output, output, more);
    }

  private:
    std::shared_ptr<std::atomic<int>> refusals_;
};

// One bind lost to a retired worker is tried again on a new pipe; a second such loss is a
// broken connection, not a refusal of our account.
TEST_F(SessionPool, WinregBindLostToARetiredWorkerIsTriedOnceMore) {
    start("127.0.7.21");
    auto options = fast_options();
    auto refusals = std::make_shared<std::atomic<int>>(0);
    options.host.wrap_winreg_pipe = [refusals](std::unique_ptr<RpcPipe> pipe) {
        return std::make_unique<RetiredWorkerPipe>(std::move(pipe), refusals);
    };
    {
        *refusals = 1;
        auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
        expect_value(connector, "Plain", std::string("ascii text\0", 11));
        EXPECT_FALSE(connector->report(server_->address()).failed());
        EXPECT_EQ(refusals->load(), -1) << "the bind was not tried again";
    }
    {
        *refusals = 2;
        auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
        std::shared_ptr<RegistryRoot> root;
        EXPECT_EQ(connector->connect(server_->address(), root), win32::ERROR_BAD_NETPATH);
        const HostReport report = connector->report(server_->address());
        EXPECT_TRUE(report.broken);
        EXPECT_EQ(report.reason, "the winreg bind refused (STATUS_CONNECTION_DISCONNECTED)");
        EXPECT_EQ(refusals->load(), 0) << "tried more than twice";
    }
}

}  // namespace
}  // namespace sandpiper::smb
