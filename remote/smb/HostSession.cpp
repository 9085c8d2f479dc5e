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

bool pipe_absent(const SmbOutcome& o) {
    return o.kind == Kind::Server && (o.nt_status == nt_status::kObjectNameNotFound ||
                                      o.nt_status == nt_status::kPipeNotAvailable);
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
    smb.close(file);
    return bound;
}

bool string_type(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converts a string value's UTF-16 data to UTF-8 with the terminator RegValue promises.
std::string string_data(std::uint32_t type, const Bytes& data) {
    std::string text = utf8_from_utf16le(ByteView{data.data(), data.size() & ~std::size_t{1}});
    const std::size_t nuls = type == REG_MULTI_SZ ? 2 : 1;
    auto trailing = [&text] {
        std::size_t n = 0;
        while (n < text.size() && text[text.size() - 1 - n] == '\0') ++n;
        return n;
    };
    while (trailing() < nuls) text.push_back('\0');
    return text;
}

}  // namespace

HostSession::HostSession(const HostSessionOptions& options, TimePoint deadline)
    : io_timeout_(options.transport.io_timeout),
      clock_(options.clock),
      host_timeout_(options.host_timeout),
      deadline_(deadline.time_since_epoch().count()) {}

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
        return tell(win32::ERROR_BAD_NETPATH, channel_reason(e, options.transport.connect_timeout));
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
        return tell(fail_locked(connect_status(o)), outcome_reason(o, step, io_timeout_));
    };
    if (auto o = smb.negotiate(); !o.ok()) return failed(o, "negotiate");
    if (auto o = smb.authenticate(credentials); !o.ok()) {
        if (o.kind != Kind::LogonFailure && o.kind != Kind::Server) return failed(o, "logon");
        fail_locked(connect_status(o));
        return tell(connect_status(o), "logon refused for " + account_name(credentials) + " (" +
                                           nt_status_name(o.nt_status) + ")");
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
    // Whatever failed, a connect that met the deadline failed for that.
    auto tell = [why, &s](Status status, std::string reason) {
        if (s->past_deadline()) reason = deadline_reason(s->host_timeout_);
        if (why != nullptr) why->fail(status, std::move(reason), false);
        return status;
    };
    if (const Status st = s->connect_ipc(host, credentials, options, deadline, tell);
        st != win32::ERROR_SUCCESS)
        return st;
    SmbSession& smb = *s->session_;
    auto failed = [&](const SmbOutcome& o, std::string_view step) {
        return tell(s->fail_locked(connect_status(o)), outcome_reason(o, step, s->io_timeout_));
    };

    auto o = open_winreg(smb, options, deadline, s->pipe_);
    std::string missing{kPipeMissing};
    if (pipe_absent(o) && options.start_remote_registry && !s->past_deadline()) {
        ServiceStartOutcome started;
        // The wait for the service runs on the session's clock, as every other wait does.
        ServiceStartOptions service = options.service;
        if (!service.clock) service.clock = options.clock;
        if (!service.sleep) service.sleep = options.sleep;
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
    if (pipe_absent(o)) return tell(s->fail_locked(connect_status(o)), missing);
    if (!o.ok()) return failed(o, "opening \\PIPE\\winreg");
    s->pipe_open_ = true;
    s->smb_pipe_ = std::make_unique<SmbPipe>(smb, s->pipe_);
    s->rpc_ = std::make_unique<RpcClient>(*s->smb_pipe_);
    const auto bound = s->rpc_->bind(rpc::winreg_syntax());
    if (!bound.ok()) {
        if (bound.kind == RpcOutcome::Kind::Pipe) return failed(bound.pipe, "the winreg bind");
        return tell(s->fail_locked(win32::ERROR_BAD_NETPATH), rpc_reason(bound, s->io_timeout_));
    }
    out = std::move(s);
    return win32::ERROR_SUCCESS;
}

Status HostSession::restore_service(const std::string& host, const Credentials& credentials,
                                    const HostSessionOptions& options, const ServiceChange& change,
                                    std::string& note) {
    // A session of its own, with a deadline of its own: the survey's may be spent.
    HostSession s{options, options.clock() + options.host_timeout};
    std::string reason;
    Status status = s.connect_ipc(host, credentials, options, TimePoint::max(),
                                  [&reason](Status st, std::string text) {
                                      reason = std::move(text);
                                      return st;
                                  });
    if (status == win32::ERROR_SUCCESS) {
        status = with_svcctl(*s.session_, [&](SvcctlClient& client) {
            note = restore_remote_registry(client, host, change);
        });
    }
    if (status != win32::ERROR_SUCCESS) {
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
    Bytes reply;
    if (const Status s =
            call(opnum, winreg::open_local_machine_request(winreg::kMaximumAllowed), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    if (!winreg::parse_handle_reply(view(reply), out, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    return status;
}

Status HostSession::open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                             winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    Bytes reply;
    if (const Status s =
            call(winreg::kBaseRegOpenKey, winreg::open_key_request(parent, path, 0, sam), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    winreg::Handle h{};
    if (!winreg::parse_handle_reply(view(reply), h, status))
        return fail_locked(win32::RPC_S_CALL_FAILED, std::string(kMalformedWinreg));
    if (status == win32::ERROR_SUCCESS) out = h;
    return status;
}

Status HostSession::query_value(const winreg::Handle& key, std::string_view name, RegValue& out) {
    std::lock_guard lock{mutex_};
    // Most values fit the first buffer; a larger one is asked again at the size the server
    // reported, so the whole value always comes back.
    std::uint32_t capacity = 4096;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Bytes reply;
        if (const Status s = call(winreg::kBaseRegQueryValue,
                                  winreg::query_value_request(key, name, capacity), reply);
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
        RegValue value;
        value.type = v.type;
        if (string_type(v.type)) {
            value.data = string_data(v.type, v.data);
        } else {
            value.data.assign(v.data.begin(), v.data.end());
        }
        out = std::move(value);
        return win32::ERROR_SUCCESS;
    }
    return win32::ERROR_MORE_DATA;
}

Status HostSession::enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) {
    std::lock_guard lock{mutex_};
    for (const std::uint16_t capacity : {std::uint16_t{2048}, std::uint16_t{65534}}) {
        Bytes reply;
        if (const Status s = call(winreg::kBaseRegEnumKey,
                                  winreg::enum_key_request(key, index, capacity), reply);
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
    Bytes reply;
    if (const Status s =
            call(winreg::kBaseRegQueryInfoKey, winreg::query_info_key_request(key), reply);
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
    if (broken_) return;
    Bytes reply;
    if (call(winreg::kBaseRegCloseKey, winreg::close_key_request(key), reply) ==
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
        // A polite goodbye; its failures change nothing, as the connection closes anyway.
        // A peer that stops answering costs one time-out here, not three.
        bool alive = !pipe_open_ || session_->close(pipe_).kind != Kind::Channel;
        alive = alive && session_->tree_disconnect().kind != Kind::Channel;
        if (alive) session_->logoff();
    }
    broken_ = true;
    if (channel_) channel_->shutdown();
}

std::uint64_t HostSession::round_trips() const {
    return session_ ? session_->round_trips() : 0;
}

}  // namespace sandpiper::smb
