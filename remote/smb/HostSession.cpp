#include "remote/smb/HostSession.h"

#include <algorithm>

#include "remote/smb/RemoteRegistryPipe.h"
#include "remote/smb/Smb2Messages.h"
#include "remote/smb/StatusTexts.h"

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

// The host stopped answering, answered what is no SMB, or its connection was cut: a broken
// connection, whether before or after the logon. A refusal is an answer, and not broken.
bool peer_broke(const SmbOutcome& o) {
    return o.kind == Kind::Channel || o.kind == Kind::Malformed || o.kind == Kind::BadSignature;
}

bool worker_gone(const SmbOutcome& o) {
    return o.kind == Kind::Server && o.nt_status == nt_status::kConnectionDisconnected;
}

}  // namespace

HostSession::HostSession(const HostSessionOptions& options, TimePoint deadline)
    : direct_(static_cast<WinregBinding&>(*this)),
      io_timeout_(options.transport.io_timeout),
      clock_(options.clock),
      host_timeout_(options.host_timeout),
      deadline_(deadline.time_since_epoch().count()) {
    if (options.read_ahead)
        cache_ = std::make_unique<ReadAheadCache>(
            static_cast<CachedSession&>(*this), options.read_ahead_options, options.read_ahead_cap);
}

HostSession::~HostSession() {
    shutdown();
}

Status HostSession::connect_ipc(const std::string& host, const Credentials& credentials,
                                const HostSessionOptions& options, TimePoint deadline,
                                const Teller& tell) {
    TransportOptions transport = options.transport;
    transport.clock = options.clock;
    if (const auto e = TcpChannel::open(host, transport, channel_, deadline);
        e != ChannelError::None)
        return tell(win32::ERROR_BAD_NETPATH, channel_reason(e, options.transport.connect_timeout),
                    e != ChannelError::Refused);
    // A request's answer is awaited as long as any other wait on the connection.
    SessionOptions session_options = options.session;
    session_options.reply_timeout = options.transport.io_timeout;
    session_options.clock = options.clock;
    session_ = std::make_unique<SmbSession>(*channel_, std::move(session_options), options.random,
                                            options.filetime);
    SmbSession& smb = *session_;
    // A connect that failed half-way is dropped without the goodbye of shutdown(): after a
    // time-out that goodbye would wait out another one, and closing the connection ends
    // whatever the server set up for us anyway.
    auto failed = [&](const SmbOutcome& o, std::string_view step) {
        return tell(fail_locked(connect_status(o)), outcome_reason(o, step, io_timeout_),
                    peer_broke(o));
    };
    if (auto o = smb.negotiate(); !o.ok()) return failed(o, "negotiate");
    if (auto o = smb.authenticate(credentials); !o.ok()) {
        if (o.kind != Kind::LogonFailure && o.kind != Kind::Server) return failed(o, "logon");
        fail_locked(connect_status(o));
        return tell(connect_status(o),
                    "logon refused for " + account_name(credentials) + " (" +
                        nt_status_name(o.nt_status) + ")",
                    false);
    }
    if (auto o = smb.tree_connect("\\\\" + host + "\\IPC$"); !o.ok())
        return failed(o, "IPC$ tree connect");
    if (auto o = smb.validate_negotiate(); !o.ok()) return failed(o, "negotiate validation");
    return win32::ERROR_SUCCESS;
}

Status HostSession::open(const std::string& host, const Credentials& credentials,
                         const HostSessionOptions& options, std::unique_ptr<HostSession>& out,
                         HostReport* why, TimePoint deadline, const ServiceEvents& events) {
    std::unique_ptr<HostSession> s{new HostSession(options, deadline)};
    // Whatever failed, a connect that met the deadline failed for that, and the host is one
    // that stopped answering.
    const Teller tell = [why, &s](Status status, std::string reason, bool broke) {
        if (s->past_deadline()) {
            reason = deadline_reason(s->host_timeout_);
            broke = true;
        }
        if (why != nullptr) why->fail(status, std::move(reason), broke);
        return status;
    };
    if (const Status st = s->connect_ipc(host, credentials, options, deadline, tell);
        st != win32::ERROR_SUCCESS)
        return st;
    SmbSession& smb = *s->session_;
    auto o = open_winreg(smb, options, deadline, s->pipe_);
    std::string missing{kPipeMissing};
    if (pipe_absent(o) && options.start_remote_registry && !s->past_deadline())
        o = start_service_for_winreg(smb, host, options, deadline, events, o, s->pipe_, missing);
    if (pipe_absent(o)) return tell(s->fail_locked(connect_status(o)), missing, false);
    if (const Status st = s->bind_winreg(options, o, tell); st != win32::ERROR_SUCCESS) return st;
    out = std::move(s);
    return win32::ERROR_SUCCESS;
}

// A server under load may retire the RPC worker behind a winreg pipe as it is opened or bound
// (Samba answers STATUS_CONNECTION_DISCONNECTED then), and a new pipe finds a new worker. Once
// only: failing again, the host is taken for one whose connection broke, not for one that
// refused us.
Status HostSession::bind_winreg(const HostSessionOptions& options, SmbOutcome o,
                                const Teller& tell) {
    SmbSession& smb = *session_;
    bool retried = false;
    while (true) {
        SmbOutcome failure = o;
        std::string_view step = "opening \\PIPE\\winreg";
        if (o.ok()) {
            smb_pipe_ = std::make_unique<SmbPipe>(smb, pipe_);
            if (options.wrap_winreg_pipe)
                smb_pipe_ = options.wrap_winreg_pipe(std::move(smb_pipe_));
            rpc_ = std::make_unique<RpcClient>(*smb_pipe_);
            const auto bound = rpc_->bind(rpc::winreg_syntax());
            if (bound.ok()) return win32::ERROR_SUCCESS;
            if (bound.kind != RpcOutcome::Kind::Pipe)
                return tell(fail_locked(win32::ERROR_BAD_NETPATH), rpc_reason(bound, io_timeout_),
                            retried || bound.kind != RpcOutcome::Kind::BindRefused);
            failure = bound.pipe;
            step = "the winreg bind";
        }
        if (!worker_gone(failure) || retried)
            return tell(fail_locked(connect_status(failure)),
                        outcome_reason(failure, step, io_timeout_), retried || peer_broke(failure));
        retried = true;
        if (o.ok()) smb.close(pipe_);
        o = smb.open_pipe("winreg", pipe_);
    }
}

Status HostSession::restore_service(const std::string& host, const Credentials& credentials,
                                    const HostSessionOptions& options, const ServiceChange& change,
                                    std::string& note) {
    // A session of its own, with a deadline of its own: the survey's may be spent, or its
    // session broken by the very change this undoes.
    const ServiceStartOptions service = service_options(options);
    const TimePoint deadline = options.clock() + service.restore_timeout;
    HostSession s{options, deadline};
    std::string reason;
    Status status = s.connect_ipc(host, credentials, options, deadline,
                                  [&reason](Status st, std::string text, bool) {
                                      reason = std::move(text);
                                      return st;
                                  });
    if (status == win32::ERROR_SUCCESS) {
        status = with_svcctl(*s.session_, [&](SvcctlClient& client) {
            note = restore_remote_registry(client, host, change, service);
        });
    }
    if (status != win32::ERROR_SUCCESS) {
        if (s.past_deadline())
            reason = "no reply within the " + seconds_text(service.restore_timeout) +
                     " given to the undo";
        note = unrestored_note(host, change, status);
        if (!reason.empty()) note += ": " + reason;
    }
    return status;
}

Status HostSession::fail_locked(Status status) {
    // The connection's state is unknown after a broken exchange; nothing more is sent on it.
    broken_ = true;
    if (channel_) channel_->shutdown();
    return status;
}

Status HostSession::fail_locked(Status status, std::string reason) {
    break_with(status, std::move(reason));
    return status;
}

void HostSession::break_with(Status status, std::string reason) {
    // Not under the call lock: a call that waits on the peer holds it, and this is what ends
    // that wait.
    {
        std::lock_guard lock{failure_mutex_};
        if (!failure_.broken) failure_.fail(status, std::move(reason), true);
    }
    fail_locked(status);
}

HostReport HostSession::failure() const {
    std::lock_guard lock{failure_mutex_};
    return failure_;
}

bool HostSession::past_deadline() const {
    return clock_() >= TimePoint(TimePoint::duration(deadline_.load()));
}

void HostSession::set_deadline(TimePoint deadline) {
    deadline_ = deadline.time_since_epoch().count();
    if (channel_) channel_->set_deadline(deadline);
}

Status HostSession::call(std::uint16_t opnum, const Bytes& request, Bytes& reply) {
    if (broken_) return win32::RPC_S_SERVER_UNAVAILABLE;
    // Past the host's deadline nothing more is asked: the connection is given up as lost.
    if (past_deadline())
        return fail_locked(win32::RPC_S_SERVER_UNAVAILABLE, deadline_reason(host_timeout_));
    const auto o = rpc_->call(opnum, view(request), reply);
    switch (o.kind) {
        case RpcOutcome::Kind::Ok:
            return win32::ERROR_SUCCESS;
        case RpcOutcome::Kind::Fault:
            // A fault is the server's answer to this call; the binding stays usable.
            return o.fault_status != 0 ? o.fault_status : win32::RPC_S_CALL_FAILED;
        case RpcOutcome::Kind::Pipe:
        case RpcOutcome::Kind::Malformed:
        case RpcOutcome::Kind::BindRefused:
            break;
    }
    return fail_locked(win32::RPC_S_CALL_FAILED, past_deadline() ? deadline_reason(host_timeout_)
                                                                 : rpc_reason(o, io_timeout_));
}

Status HostSession::malformed_reply() {
    return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
}

Status HostSession::check_deadline() {
    if (!past_deadline()) return win32::ERROR_SUCCESS;
    return fail_locked(win32::RPC_S_SERVER_UNAVAILABLE, deadline_reason(host_timeout_));
}

Status HostSession::read_ahead_lost(const SmbOutcome& outcome) {
    return fail_locked(win32::RPC_S_CALL_FAILED,
                       past_deadline() ? deadline_reason(host_timeout_)
                                       : outcome_reason(outcome, "a winreg call", io_timeout_));
}

Status HostSession::open_local_machine(winreg::Handle& out) {
    return open_predefined(winreg::kOpenLocalMachine, out);
}

Status HostSession::open_users(winreg::Handle& out) {
    return open_predefined(winreg::kOpenUsers, out);
}

Status HostSession::open_predefined(std::uint16_t opnum, winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    if (cache_) return calls().open_predefined(opnum, out);
    // Every root of the session shares one open handle of the predefined key, as with the
    // read-ahead: a later connect costs the server nothing, and the handle stays valid until
    // the session ends.
    if (const auto it = shared_roots_.find(opnum); it != shared_roots_.end()) {
        if (broken_) return win32::RPC_S_SERVER_UNAVAILABLE;
        out = it->second;
        return win32::ERROR_SUCCESS;
    }
    const Status status = direct_.open_predefined(opnum, out);
    if (status == win32::ERROR_SUCCESS) shared_roots_[opnum] = out;
    return status;
}

Status HostSession::open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                             winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    return calls().open_key(parent, path, sam, out);
}

Status HostSession::query_value(const winreg::Handle& key, std::string_view name, RegValue& out) {
    std::lock_guard lock{mutex_};
    return calls().query_value(key, name, out);
}

Status HostSession::enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) {
    std::lock_guard lock{mutex_};
    return calls().enum_key(key, index, name);
}

Status HostSession::query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) {
    std::lock_guard lock{mutex_};
    return calls().query_info_key(key, sub_keys);
}

void HostSession::close_key(const winreg::Handle& key) {
    std::lock_guard lock{mutex_};
    // Without the read-ahead a handle is the server's, but one that looks made up is left
    // alone all the same, as is every handle of a connection given up.
    if (!cache_ && (ReadAheadCache::is_virtual(key) || broken_)) return;
    if (!cache_ && std::any_of(shared_roots_.begin(), shared_roots_.end(),
                               [&](const auto& root) { return root.second == key; }))
        return;
    calls().close_key(key);
}

void HostSession::shutdown() {
    std::lock_guard lock{mutex_};
    // Past the deadline even a goodbye is not waited for.
    if (!broken_ && session_ && !past_deadline()) {
        // A polite goodbye in one round trip: the logoff ends the tree connect and closes
        // every file open in the session, the winreg pipes among them (MS-SMB2 3.3.5.6). Its
        // failure changes nothing, as the connection closes anyway.
        session_->logoff();
    }
    broken_ = true;
    if (channel_) channel_->shutdown();
    // The survey of the host has ended: what was read ahead for it goes, and the read-ahead's
    // pipes with the connection (the logoff closed them).
    if (cache_) cache_->clear();
}

std::uint64_t HostSession::round_trips() const {
    return session_ ? session_->round_trips() : 0;
}

}  // namespace sandpiper::smb
