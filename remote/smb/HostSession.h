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
#include "remote/smb/RemoteRegistryStart.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"
#include "remote/smb/Winreg.h"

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
    // Read the Uninstall tree ahead over parallel pipes (SANDPIPER_READ_AHEAD=off: no).
    bool read_ahead = read_ahead_enabled();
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
// connection has failed, every later call fails at once.
class HostSession {
  public:
    ~HostSession();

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
    // What the operator is told of a host that used up `host_timeout`.
    static std::string deadline_reason(std::chrono::milliseconds host_timeout);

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
    Status call(std::uint16_t opnum, const Bytes& request, Bytes& reply);
    Status open_predefined(std::uint16_t opnum, winreg::Handle& out);
    Status fail_locked(Status status);
    // As fail_locked, recording why for failure().
    Status fail_locked(Status status, std::string reason);

    // Read-ahead: what is known of a handle this session gave out. A virtual handle stands
    // for a key whose answers came from the snapshot, or for a predefined key served by the
    // session's one open handle of it; the server's handle behind it is opened when a call
    // the snapshot cannot answer needs one.
    struct KnownKey {
        std::uint16_t hive = 0;  // the predefined key's opnum
        std::string path;        // below the predefined key, as opened
        std::uint32_t sam = 0;
        bool is_virtual = false;
        std::optional<winreg::Handle> real;
    };
    const KnownKey* known(const winreg::Handle& h) const;
    std::string snapshot_path(const KnownKey& k) const;
    winreg::Handle make_virtual(KnownKey key);
    // The server's handle for `h`, opening the key behind a virtual one when needed.
    Status resolve(const winreg::Handle& h, winreg::Handle& real);
    const RegistrySnapshot::Key* snapshot_key(const winreg::Handle& h) const;
    // A read-ahead that lost the connection fails the call that started it.
    Status fail_read_ahead(const ReadAheadEnding& ending);
    Status open_key_locked(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                           winreg::Handle& out);
    Status query_value_locked(const winreg::Handle& key, std::string_view name, RegValue& out);
    Status enum_key_locked(const winreg::Handle& key, std::uint32_t index, std::string& name);
    Status query_info_key_locked(const winreg::Handle& key, std::uint32_t& sub_keys);
    void close_key_locked(const winreg::Handle& key);

    bool read_ahead_ = false;
    ReadAheadOptions read_ahead_options_;
    std::size_t read_ahead_cap_ = 0;
    std::unique_ptr<RegistrySnapshot> snapshot_;
    ReadAheadPipes read_ahead_pipes_;
    std::map<winreg::Handle, KnownKey> known_;
    std::map<std::uint16_t, winreg::Handle> shared_roots_;
    std::uint32_t next_virtual_ = 0;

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
