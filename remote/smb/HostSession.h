#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "remote/HostReport.h"
#include "remote/Registry.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/Environment.h"
#include "remote/smb/HostTimeout.h"
#include "remote/smb/ReadAhead.h"
#include "remote/smb/ReadAheadCache.h"
#include "remote/smb/RemoteRegistryStart.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"
#include "remote/smb/Winreg.h"
#include "remote/smb/WinregCall.h"

namespace sandpiper::smb {

struct HostSessionOptions {
    TransportOptions transport;
    SessionOptions session;
    // How long opening \PIPE\winreg is retried while the service starts.
    std::chrono::milliseconds pipe_retry{2000};
    // The whole time a host's remote calls may take, from its first connect: the connector
    // sets each session's deadline from it.
    std::chrono::milliseconds host_timeout = kDefaultHostTimeout;
    // When the pipe stays absent, the stopped Remote Registry service is started over
    // \PIPE\svcctl of the same session, and the pipe opened again.
    bool start_remote_registry = true;
    ServiceStartOptions service;
    Random random = system_random;
    FileTimeClock filetime = system_filetime;
    // Read by every timer of the session, its transport and the connector.
    Clock clock = system_clock_now;
    Sleep sleep = system_sleep;
    // Read the Uninstall tree ahead over parallel pipes.
    bool read_ahead = true;
    ReadAheadOptions read_ahead_options;
    // When set, the session's winreg pipe is used through what this makes of it: the tests
    // put a pipe in between that fails some calls.
    std::function<std::unique_ptr<RpcPipe>(std::unique_ptr<RpcPipe>)> wrap_winreg_pipe;
    // The most a session's read-ahead keeps, or holds while it reads; past it the calls go to
    // the server.
    std::size_t read_ahead_cap = 8 * 1024 * 1024;
};

// Told of every change a connect makes to the host's Remote Registry service, as soon as it
// is made, so that it is undone however the survey ends.
struct ServiceEvents {
    std::function<void(const ServiceChange&)> changed;
};

// One host's authenticated SMB session, its IPC$ tree and its winreg binding. Every call
// takes the session's lock, so roots on several threads share it safely; once the
// connection has failed, every later call fails at once. With the read-ahead on, the calls
// go through its cache, which asks the session's binding what it does not hold.
class HostSession : private CachedSession {
  public:
    ~HostSession() override;

    // Connects, authenticates and binds. 53 when the host or its winreg pipe cannot be
    // reached, 5 when our logon or access is refused; `why`, when given, then says what
    // failed in words (the account named, never its password), and is broken when the host
    // stopped answering or answered garbage rather than refused. Nothing waits past
    // `deadline` (see set_deadline).
    static Status open(const std::string& host, const Credentials& credentials,
                       const HostSessionOptions& options, std::unique_ptr<HostSession>& out,
                       HostReport* why = nullptr, TimePoint deadline = TimePoint::max(),
                       const ServiceEvents& events = {});

    // Undoes `change` on the host's Remote Registry service over a session of its own, which
    // is closed again; `note` says what was done, or what could not be undone and why.
    static Status restore_service(const std::string& host, const Credentials& credentials,
                                  const HostSessionOptions& options, const ServiceChange& change,
                                  std::string& note);

    Status open_local_machine(winreg::Handle& out);
    // HKEY_USERS, the loaded user hives (OpenUsers, MS-RRP 3.1.5.5).
    Status open_users(winreg::Handle& out);
    Status open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                    winreg::Handle& out);
    Status query_value(const winreg::Handle& key, std::string_view name, RegValue& out);
    Status enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name);
    Status query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys);
    void close_key(const winreg::Handle& key);

    // Logs off and closes the connection; afterwards every call fails.
    void shutdown();
    bool broken() const { return broken_.load(); }
    // Gives the session up as broken: nothing more is sent, every later call fails, and
    // failure() reports `status` and `reason` as a connection lost after the connect (for a
    // deadline that passed, say). The first reason recorded is kept.
    void break_with(Status status, std::string reason);
    // Why the connection broke after the connect succeeded; an empty report while it works
    // or after an orderly shutdown.
    HostReport failure() const;

    // Past this point no wait goes on and the session is given up as broken: the call that
    // meets it fails, and every later one fails at once with RPC_S_SERVER_UNAVAILABLE.
    void set_deadline(TimePoint deadline);

    std::uint64_t round_trips() const;

    // Bookkeeping for the pool: roots alive on this session, and when the last one left.
    std::atomic<int> users{0};
    std::atomic<std::int64_t> idle_since{0};

  private:
    HostSession(const HostSessionOptions& options, TimePoint deadline);
    bool past_deadline() const;
    // Connects, authenticates and connects the IPC$ tree; `tell` hears why a step failed,
    // and whether the host broke the exchange rather than refused it.
    using Teller = std::function<Status(Status, std::string, bool broke)>;
    Status connect_ipc(const std::string& host, const Credentials& credentials,
                       const HostSessionOptions& options, TimePoint deadline, const Teller& tell);
    // Binds the winreg pipe that `opened` opened, or says why it could not be opened.
    Status bind_winreg(const HostSessionOptions& options, SmbOutcome opened, const Teller& tell);
    Status open_predefined(std::uint16_t opnum, winreg::Handle& out);
    Status fail_locked(Status status);
    // As fail_locked, recording why for failure().
    Status fail_locked(Status status, std::string reason);

    // The session's winreg binding, for the direct calls and the read-ahead's cache.
    Status call(std::uint16_t opnum, const Bytes& request, Bytes& reply) override;
    Status malformed_reply() override;
    SmbSession& smb_session() override { return *session_; }
    bool given_up() const override { return broken_.load(); }
    Status check_deadline() override;
    Status read_ahead_lost(const SmbOutcome& outcome) override;

    WinregCalls direct_;
    // With the read-ahead on, the calls go through it; without, straight to direct_.
    std::unique_ptr<ReadAheadCache> cache_;
    RegistryCalls& calls() { return cache_ ? static_cast<RegistryCalls&>(*cache_) : direct_; }
    // Without the read-ahead, the predefined keys' handles that every root shares, by opnum.
    std::map<std::uint16_t, winreg::Handle> shared_roots_;

    std::mutex mutex_;
    std::unique_ptr<TcpChannel> channel_;
    std::unique_ptr<SmbSession> session_;
    FileId pipe_{};
    std::unique_ptr<RpcPipe> smb_pipe_;
    std::unique_ptr<RpcClient> rpc_;
    std::atomic<bool> broken_{false};
    mutable std::mutex failure_mutex_;
    HostReport failure_;
    std::chrono::milliseconds io_timeout_{0};
    Clock clock_;
    std::chrono::milliseconds host_timeout_;
    // TimePoint ticks, so that a connect may move it while a call waits on another thread.
    std::atomic<TimePoint::rep> deadline_;
};

}  // namespace sandpiper::smb
