#include "remote/smb/HostSession.h"

#include <algorithm>
#include <cstdio>

#include "remote/smb/Smb2Messages.h"

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

// What a failed connect gives the registry functions: 53 when the host or its registry
// cannot be reached, 5 when our logon or access is refused.
Status connect_status(const SmbOutcome& o) {
    switch (o.kind) {
        case Kind::Ok:
            return win32::ERROR_SUCCESS;
        case Kind::LogonFailure:
            return win32::ERROR_ACCESS_DENIED;
        case Kind::EncryptionRequired:
            return win32::ERROR_NOT_SUPPORTED;
        case Kind::Server:
            if (o.nt_status == nt_status::kAccessDenied) return win32::ERROR_ACCESS_DENIED;
            return win32::ERROR_BAD_NETPATH;
        case Kind::Channel:
        case Kind::Malformed:
        case Kind::BadSignature:
            return win32::ERROR_BAD_NETPATH;
    }
    return win32::ERROR_BAD_NETPATH;
}

// The names of the NT statuses a session setup, tree connect or create may answer with.
std::string nt_status_name(std::uint32_t status) {
    switch (status) {
        case nt_status::kAccessDenied:
            return "STATUS_ACCESS_DENIED";
        case nt_status::kObjectNameNotFound:
            return "STATUS_OBJECT_NAME_NOT_FOUND";
        case nt_status::kLogonFailure:
            return "STATUS_LOGON_FAILURE";
        case nt_status::kAccountRestriction:
            return "STATUS_ACCOUNT_RESTRICTION";
        case nt_status::kPasswordExpired:
            return "STATUS_PASSWORD_EXPIRED";
        case nt_status::kAccountDisabled:
            return "STATUS_ACCOUNT_DISABLED";
        case nt_status::kBadNetworkName:
            return "STATUS_BAD_NETWORK_NAME";
        case nt_status::kNotSupported:
            return "STATUS_NOT_SUPPORTED";
        case nt_status::kPipeNotAvailable:
            return "STATUS_PIPE_NOT_AVAILABLE";
        case nt_status::kPipeBroken:
            return "STATUS_PIPE_BROKEN";
        case nt_status::kUserSessionDeleted:
            return "STATUS_USER_SESSION_DELETED";
        case nt_status::kConnectionDisconnected:
            return "STATUS_CONNECTION_DISCONNECTED";
        case nt_status::kNetworkSessionExpired:
            return "STATUS_NETWORK_SESSION_EXPIRED";
        case nt_status::kAccountLockedOut:
            return "STATUS_ACCOUNT_LOCKED_OUT";
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
            return text;
        }
    }
}

std::string seconds_text(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string channel_reason(ChannelError e, std::chrono::milliseconds io_timeout) {
    switch (e) {
        case ChannelError::None:
            break;
        case ChannelError::Unreachable:
            return "no SMB connection (TCP 445 and 139)";
        case ChannelError::Refused:
            return "NetBIOS session refused";
        case ChannelError::Timeout:
            return "no reply within " + seconds_text(io_timeout);
        case ChannelError::Closed:
            return "connection closed or reset by the host";
        case ChannelError::Malformed:
            return "malformed reply (not an SMB session packet)";
    }
    return "connection failed";
}

// One failed step of the SMB exchange in words; `step` names what was being done.
std::string outcome_reason(const SmbOutcome& o, std::string_view step,
                           std::chrono::milliseconds io_timeout) {
    switch (o.kind) {
        case Kind::Ok:
            break;
        case Kind::Channel:
            return channel_reason(o.channel, io_timeout);
        case Kind::Malformed:
            return "malformed reply to " + std::string(step);
        case Kind::BadSignature:
            return "signature check failed";
        case Kind::EncryptionRequired:
            return "the host accepts only encrypted sessions, and no cipher was agreed";
        case Kind::LogonFailure:
        case Kind::Server:
            return std::string(step) + " refused (" + nt_status_name(o.nt_status) + ")";
    }
    return std::string(step) + " failed";
}

std::string rpc_reason(const RpcOutcome& o, std::chrono::milliseconds io_timeout) {
    switch (o.kind) {
        case RpcOutcome::Kind::Pipe:
            return outcome_reason(o.pipe, "a winreg call", io_timeout);
        case RpcOutcome::Kind::BindRefused:
            return "winreg bind refused";
        case RpcOutcome::Kind::Ok:
        case RpcOutcome::Kind::Fault:
        case RpcOutcome::Kind::Malformed:
            break;
    }
    return "malformed RPC reply";
}

constexpr std::string_view kMalformedWinreg = "malformed winreg reply";
constexpr std::string_view kPipeMissing =
    "winreg pipe not available: the Remote Registry service is not running";

// The host stopped answering, answered what is no SMB, or its connection was cut: a broken
// connection, whether before or after the logon. A refusal is an answer, and not broken.
bool peer_broke(const SmbOutcome& o) {
    return o.kind == Kind::Channel || o.kind == Kind::Malformed || o.kind == Kind::BadSignature;
}

bool pipe_absent(const SmbOutcome& o) {
    return o.kind == Kind::Server && (o.nt_status == nt_status::kObjectNameNotFound ||
                                      o.nt_status == nt_status::kPipeNotAvailable);
}

bool worker_gone(const SmbOutcome& o) {
    return o.kind == Kind::Server && o.nt_status == nt_status::kConnectionDisconnected;
}

// Windows starts the Remote Registry service when its pipe is first opened, if its start type
// lets it; until the service is up the pipe is missing, so the open is tried again for a
// short while.
SmbOutcome open_winreg(SmbSession& smb, const HostSessionOptions& options, TimePoint deadline,
                       FileId& pipe) {
    const auto give_up = std::min(options.clock() + options.pipe_retry, deadline);
    while (true) {
        const auto o = smb.open_pipe("winreg", pipe);
        if (o.ok() || !pipe_absent(o) || options.clock() >= give_up) return o;
        // The pause is cut short, like every wait, for a window that must stay responsive.
        for (int slice = 0; slice < 4; ++slice) {
            options.sleep(std::chrono::milliseconds(50));
            if (options.transport.while_waiting) options.transport.while_waiting();
        }
    }
}

// Runs `body` with a client bound to the host's \PIPE\svcctl, and closes the pipe again.
template <typename Body>
Status with_svcctl(SmbSession& smb, Body&& body) {
    FileId file{};
    if (const auto o = smb.open_pipe("svcctl", file); !o.ok()) return connect_status(o);
    SmbPipe pipe{smb, file};
    SvcctlClient client{pipe};
    const Status bound = client.bind();
    if (bound == win32::ERROR_SUCCESS) body(client);
    // After a call that went unanswered the connection's state is unknown: nothing more is
    // sent on it, and a close would only wait out another time-out.
    if (!client.broken()) smb.close(file);
    return bound;
}

// The waits for the service run on the session's clock, as every other wait does.
ServiceStartOptions service_options(const HostSessionOptions& options) {
    ServiceStartOptions service = options.service;
    if (!service.clock) service.clock = options.clock;
    if (!service.sleep) service.sleep = options.sleep;
    return service;
}

// Virtual handles carry attributes no server gives (MS-RPCE 2.2.6.2: the server's are 0).
constexpr std::uint8_t kVirtualMark = 0xFF;

bool is_virtual_handle(const winreg::Handle& h) {
    return h[0] == kVirtualMark && h[1] == kVirtualMark && h[2] == kVirtualMark &&
           h[3] == kVirtualMark;
}

const char* hive_tag(std::uint16_t opnum) {
    return opnum == winreg::kOpenUsers ? "HKU" : "HKLM";
}

std::string joined(const std::string& parent, std::string_view path) {
    if (parent.empty()) return std::string(path);
    if (path.empty()) return parent;
    return parent + "\\" + std::string(path);
}

}  // namespace

HostSession::HostSession(const HostSessionOptions& options, TimePoint deadline)
    : io_timeout_(options.transport.io_timeout),
      clock_(options.clock),
      host_timeout_(options.host_timeout),
      deadline_(deadline.time_since_epoch().count()) {
    read_ahead_ = options.read_ahead;
    read_ahead_options_ = options.read_ahead_options;
    read_ahead_cap_ = options.read_ahead_cap;
    if (read_ahead_) snapshot_ = std::make_unique<RegistrySnapshot>(read_ahead_cap_);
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
    auto tell = [why, &s](Status status, std::string reason, bool broke) {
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
    if (pipe_absent(o) && options.start_remote_registry && !s->past_deadline()) {
        ServiceStartOutcome started;
        const ServiceStartOptions service = service_options(options);
        const Status reached = with_svcctl(smb, [&](SvcctlClient& client) {
            started = start_remote_registry(client, host, service, [&](const ServiceChange& c) {
                if (events.changed) events.changed(c);
            });
        });
        if (reached != win32::ERROR_SUCCESS)
            started.note = std::string(kPipeMissing) + ", and the service manager of " + host +
                           " could not be reached to start it";
        if (!started.note.empty()) missing = started.note;
        if (started.running()) o = open_winreg(smb, options, deadline, s->pipe_);
        if (started.result == ServiceStartOutcome::Result::AlreadyRunning)
            missing = "Remote Registry runs on " + host + ", but \\PIPE\\winreg cannot be opened";
    }
    if (pipe_absent(o)) return tell(s->fail_locked(connect_status(o)), missing, false);
    // A server under load may retire the RPC worker behind a winreg pipe as it is opened or
    // bound (Samba answers STATUS_CONNECTION_DISCONNECTED then), and a new pipe finds a new
    // worker. Once only: failing again, the host is taken for one whose connection broke, not
    // for one that refused us.
    bool retried = false;
    while (true) {
        SmbOutcome failure = o;
        std::string_view step = "opening \\PIPE\\winreg";
        if (o.ok()) {
            s->smb_pipe_ = std::make_unique<SmbPipe>(smb, s->pipe_);
            if (options.wrap_winreg_pipe)
                s->smb_pipe_ = options.wrap_winreg_pipe(std::move(s->smb_pipe_));
            s->rpc_ = std::make_unique<RpcClient>(*s->smb_pipe_);
            const auto bound = s->rpc_->bind(rpc::winreg_syntax());
            if (bound.ok()) break;
            if (bound.kind != RpcOutcome::Kind::Pipe)
                return tell(s->fail_locked(win32::ERROR_BAD_NETPATH),
                            rpc_reason(bound, s->io_timeout_),
                            retried || bound.kind != RpcOutcome::Kind::BindRefused);
            failure = bound.pipe;
            step = "the winreg bind";
        }
        if (!worker_gone(failure) || retried)
            return tell(s->fail_locked(connect_status(failure)),
                        outcome_reason(failure, step, s->io_timeout_),
                        retried || peer_broke(failure));
        retried = true;
        if (o.ok()) smb.close(s->pipe_);
        o = smb.open_pipe("winreg", s->pipe_);
    }
    out = std::move(s);
    return win32::ERROR_SUCCESS;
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

std::string HostSession::deadline_reason(std::chrono::milliseconds host_timeout) {
    const auto tenths = (host_timeout.count() + 50) / 100;
    std::string seconds = std::to_string(tenths / 10);
    if (tenths % 10 != 0) seconds += "." + std::to_string(tenths % 10);
    return "no reply within the host deadline of " + seconds + " s";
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

Status HostSession::open_local_machine(winreg::Handle& out) {
    return open_predefined(winreg::kOpenLocalMachine, out);
}

Status HostSession::open_users(winreg::Handle& out) {
    return open_predefined(winreg::kOpenUsers, out);
}

Status HostSession::open_predefined(std::uint16_t opnum, winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    // With read-ahead, every root of the session shares one open handle of the predefined key.
    if (read_ahead_) {
        if (const auto it = shared_roots_.find(opnum); it != shared_roots_.end()) {
            if (broken_) return win32::RPC_S_SERVER_UNAVAILABLE;
            out = make_virtual({opnum, "", winreg::kMaximumAllowed, true, it->second});
            return win32::ERROR_SUCCESS;
        }
    }
    Bytes reply;
    if (const Status s =
            call(opnum, winreg::open_local_machine_request(winreg::kMaximumAllowed), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    winreg::Handle h{};
    if (!winreg::parse_handle_reply(view(reply), h, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    if (status != win32::ERROR_SUCCESS) return status;
    if (read_ahead_) {
        shared_roots_[opnum] = h;
        out = make_virtual({opnum, "", winreg::kMaximumAllowed, true, h});
        // The machine's own keys, which the survey reads first, side by side now.
        if (opnum == winreg::kOpenLocalMachine && !read_ahead_options_.machine_keys.empty()) {
            const ReadAheadEnding ending =
                read_keys_ahead(*session_, opnum, hive_tag(opnum), read_ahead_options_.machine_keys,
                                read_ahead_options_, read_ahead_pipes_, *snapshot_);
            if (ending.lost) {
                known_.erase(out);
                return fail_read_ahead(ending);
            }
        }
    } else {
        out = h;
    }
    return status;
}

Status HostSession::fail_read_ahead(const ReadAheadEnding& ending) {
    return fail_locked(win32::RPC_S_CALL_FAILED,
                       past_deadline()
                           ? deadline_reason(host_timeout_)
                           : outcome_reason(ending.outcome, "a winreg call", io_timeout_));
}

const HostSession::KnownKey* HostSession::known(const winreg::Handle& h) const {
    const auto it = known_.find(h);
    return it == known_.end() ? nullptr : &it->second;
}

std::string HostSession::snapshot_path(const KnownKey& k) const {
    return RegistrySnapshot::normal(std::string(hive_tag(k.hive)) + ":" + k.path);
}

winreg::Handle HostSession::make_virtual(KnownKey key) {
    winreg::Handle h{};
    for (std::size_t i = 0; i < 4; ++i) h[i] = kVirtualMark;
    const std::uint32_t n = ++next_virtual_;
    for (std::size_t i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    key.is_virtual = true;
    known_[h] = std::move(key);
    return h;
}

Status HostSession::resolve(const winreg::Handle& h, winreg::Handle& real) {
    const auto it = known_.find(h);
    if (it == known_.end() || !it->second.is_virtual) {
        real = h;
        return win32::ERROR_SUCCESS;
    }
    KnownKey& k = it->second;
    if (k.real) {
        real = *k.real;
        return win32::ERROR_SUCCESS;
    }
    const auto root = shared_roots_.find(k.hive);
    if (root == shared_roots_.end()) return win32::ERROR_INVALID_HANDLE;
    Bytes reply;
    if (const Status s = call(winreg::kBaseRegOpenKey,
                              winreg::open_key_request(root->second, k.path, 0, k.sam), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    winreg::Handle opened{};
    if (!winreg::parse_handle_reply(view(reply), opened, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    if (status != win32::ERROR_SUCCESS) return status;
    k.real = opened;
    real = opened;
    return win32::ERROR_SUCCESS;
}

const RegistrySnapshot::Key* HostSession::snapshot_key(const winreg::Handle& h) const {
    if (!read_ahead_ || broken_) return nullptr;
    const KnownKey* k = known(h);
    // Only a handle opened as the read-ahead opened its keys gets the answers it had.
    if (k == nullptr || k->sam != kKeyQueryValue) return nullptr;
    const RegistrySnapshot::Key* key = snapshot_->key(snapshot_path(*k));
    return key != nullptr && key->open_status == win32::ERROR_SUCCESS ? key : nullptr;
}

Status HostSession::open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                             winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    return open_key_locked(parent, path, sam, out);
}

Status HostSession::open_key_locked(const winreg::Handle& parent, std::string_view path,
                                    std::uint32_t sam, winreg::Handle& out) {
    const KnownKey* p = read_ahead_ ? known(parent) : nullptr;
    KnownKey child;
    if (p != nullptr) {
        child = {p->hive, joined(p->path, path), sam, false, std::nullopt};
        if (sam == kKeyQueryValue && !broken_) {
            if (const auto* key = snapshot_->key(snapshot_path(child))) {
                if (key->open_status != win32::ERROR_SUCCESS) return key->open_status;
                out = make_virtual(std::move(child));
                return win32::ERROR_SUCCESS;
            }
        }
        // A key opened to be enumerated whose open was read ahead: the server's handle is
        // opened only if a call the snapshot cannot answer needs it.
        if (sam == kKeyEnumerateSubKeys && !broken_) {
            if (const Status* s = snapshot_->enumerate_open(snapshot_path(child))) {
                if (*s != win32::ERROR_SUCCESS) return *s;
                out = make_virtual(std::move(child));
                return win32::ERROR_SUCCESS;
            }
        }
    }
    winreg::Handle real_parent{};
    if (const Status s = resolve(parent, real_parent); s != win32::ERROR_SUCCESS) return s;
    Bytes reply;
    if (const Status s = call(winreg::kBaseRegOpenKey,
                              winreg::open_key_request(real_parent, path, 0, sam), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    winreg::Handle h{};
    if (!winreg::parse_handle_reply(view(reply), h, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    if (status == win32::ERROR_SUCCESS) {
        out = h;
        if (p != nullptr) known_[h] = std::move(child);
    }
    return status;
}

Status HostSession::query_value(const winreg::Handle& key, std::string_view name, RegValue& out) {
    std::lock_guard lock{mutex_};
    return query_value_locked(key, name, out);
}

Status HostSession::query_value_locked(const winreg::Handle& key, std::string_view name,
                                       RegValue& out) {
    if (const auto* snapshot = snapshot_key(key)) {
        if (const auto it = snapshot->values.find(std::string(name));
            it != snapshot->values.end()) {
            if (it->second.status == win32::ERROR_SUCCESS) out = it->second.value;
            return it->second.status;
        }
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    // Most values fit the first buffer; a larger one is asked again at the size the server
    // reported, so the whole value always comes back.
    std::uint32_t capacity = 4096;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Bytes reply;
        if (const Status s = call(winreg::kBaseRegQueryValue,
                                  winreg::query_value_request(real, name, capacity), reply);
            s != win32::ERROR_SUCCESS)
            return s;
        winreg::ValueReply v;
        if (!winreg::parse_query_value_reply(view(reply), v))
            return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
        if (v.status == win32::ERROR_MORE_DATA && v.size > capacity) {
            capacity = v.size;
            continue;
        }
        if (v.status != win32::ERROR_SUCCESS) return v.status;
        out = value_from_reply(v);
        return win32::ERROR_SUCCESS;
    }
    return win32::ERROR_MORE_DATA;
}

Status HostSession::enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) {
    std::lock_guard lock{mutex_};
    return enum_key_locked(key, index, name);
}

Status HostSession::enum_key_locked(const winreg::Handle& key, std::uint32_t index,
                                    std::string& name) {
    const KnownKey* k = read_ahead_ && !broken_ ? known(key) : nullptr;
    if (k != nullptr && k->sam == kKeyEnumerateSubKeys) {
        const std::string path = snapshot_path(*k);
        const auto* e = snapshot_->enumeration(path);
        // The first index asked of a key starts its read-ahead: its names, and its subkeys as
        // the listing reads them.
        if (e == nullptr && index == 0 && snapshot_->first_attempt(path)) {
            if (past_deadline())
                return fail_locked(win32::RPC_S_SERVER_UNAVAILABLE, deadline_reason(host_timeout_));
            const ReadAheadEnding ending =
                read_ahead(*session_, k->hive, hive_tag(k->hive), k->path, k->sam,
                           read_ahead_options_, read_ahead_pipes_, *snapshot_);
            if (ending.lost) return fail_read_ahead(ending);
            e = snapshot_->enumeration(path);
        }
        if (e != nullptr && index < e->names.size()) {
            name = e->names[index];
            return win32::ERROR_SUCCESS;
        }
        if (e != nullptr && index == e->names.size() && e->ended) return e->end_status;
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    for (const std::uint16_t capacity : {std::uint16_t{2048}, std::uint16_t{65534}}) {
        Bytes reply;
        if (const Status s = call(winreg::kBaseRegEnumKey,
                                  winreg::enum_key_request(real, index, capacity), reply);
            s != win32::ERROR_SUCCESS)
            return s;
        std::uint32_t status = 0;
        std::string n;
        if (!winreg::parse_enum_key_reply(view(reply), n, status))
            return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
        if (status == win32::ERROR_MORE_DATA) continue;
        if (status == win32::ERROR_SUCCESS) name = std::move(n);
        return status;
    }
    return win32::ERROR_MORE_DATA;
}

Status HostSession::query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) {
    std::lock_guard lock{mutex_};
    return query_info_key_locked(key, sub_keys);
}

Status HostSession::query_info_key_locked(const winreg::Handle& key, std::uint32_t& sub_keys) {
    if (const auto* snapshot = snapshot_key(key); snapshot != nullptr && snapshot->info) {
        if (snapshot->info->first == win32::ERROR_SUCCESS) sub_keys = snapshot->info->second;
        return snapshot->info->first;
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    Bytes reply;
    if (const Status s =
            call(winreg::kBaseRegQueryInfoKey, winreg::query_info_key_request(real), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    winreg::KeyInfo info;
    std::uint32_t status = 0;
    if (!winreg::parse_query_info_key_reply(view(reply), info, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    if (status == win32::ERROR_SUCCESS) sub_keys = info.sub_keys;
    return status;
}

void HostSession::close_key(const winreg::Handle& key) {
    std::lock_guard lock{mutex_};
    close_key_locked(key);
}

void HostSession::close_key_locked(const winreg::Handle& key) {
    winreg::Handle real = key;
    if (const auto it = known_.find(key); it != known_.end()) {
        const bool is_virtual = it->second.is_virtual;
        const bool shared_root = it->second.path.empty() && is_virtual;
        const std::optional<winreg::Handle> behind = it->second.real;
        known_.erase(it);
        // The shared predefined key stays open for the session's other roots.
        if (shared_root) return;
        if (is_virtual) {
            if (!behind) return;
            real = *behind;
        }
    } else if (is_virtual_handle(key)) {
        return;
    }
    if (broken_) return;
    Bytes reply;
    if (call(winreg::kBaseRegCloseKey, winreg::close_key_request(real), reply) ==
        win32::ERROR_SUCCESS) {
        std::uint32_t status = 0;
        if (!winreg::parse_status_reply(view(reply), status))
            fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    }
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
    // The read-ahead pipes go with the connection; the logoff closed them.
    read_ahead_pipes_.channels.clear();
    // The survey of the host has ended: what was read ahead for it goes.
    known_.clear();
    shared_roots_.clear();
    if (snapshot_) snapshot_ = std::make_unique<RegistrySnapshot>(read_ahead_cap_);
}

std::uint64_t HostSession::round_trips() const {
    return session_ ? session_->round_trips() : 0;
}

}  // namespace sandpiper::smb
