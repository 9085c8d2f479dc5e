#include "remote/smb/HostSession.h"

#include <thread>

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
            return kErrorNotSupported;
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

HostSession::~HostSession() {
    shutdown();
}

Status HostSession::open(const std::string& host, const Credentials& credentials,
                         const HostSessionOptions& options, std::unique_ptr<HostSession>& out) {
    std::unique_ptr<HostSession> s{new HostSession};
    if (TcpChannel::open(host, options.transport, s->channel_) != ChannelError::None)
        return win32::ERROR_BAD_NETPATH;
    // A request's answer is awaited as long as any other wait on the connection.
    SessionOptions session_options = options.session;
    session_options.reply_timeout = options.transport.io_timeout;
    s->session_ = std::make_unique<SmbSession>(*s->channel_, std::move(session_options),
                                               options.random, options.filetime);
    SmbSession& smb = *s->session_;
    // A connect that failed half-way is dropped without the goodbye of shutdown(): after a
    // time-out that goodbye would wait out another one, and closing the connection ends
    // whatever the server set up for us anyway.
    auto failed = [&s](const SmbOutcome& o) { return s->fail_locked(connect_status(o)); };
    if (auto o = smb.negotiate(); !o.ok()) return failed(o);
    if (auto o = smb.authenticate(credentials.user, credentials.domain, credentials.password);
        !o.ok())
        return failed(o);
    if (auto o = smb.tree_connect("\\\\" + host + "\\IPC$"); !o.ok()) return failed(o);
    if (auto o = smb.validate_negotiate(); !o.ok()) return failed(o);

    // Windows starts the Remote Registry service when its pipe is first opened; until the
    // service is up the pipe is missing, so the open is tried again for a short while.
    const auto give_up = std::chrono::steady_clock::now() + options.pipe_retry;
    while (true) {
        const auto o = smb.open_pipe("winreg", s->pipe_);
        if (o.ok()) break;
        const bool absent =
            o.kind == Kind::Server && (o.nt_status == nt_status::kObjectNameNotFound ||
                                       o.nt_status == nt_status::kPipeNotAvailable);
        if (!absent || std::chrono::steady_clock::now() >= give_up) return failed(o);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    s->pipe_open_ = true;
    s->smb_pipe_ = std::make_unique<SmbPipe>(smb, s->pipe_);
    s->rpc_ = std::make_unique<RpcClient>(*s->smb_pipe_);
    const auto bound = s->rpc_->bind(rpc::winreg_syntax());
    if (!bound.ok()) {
        if (bound.kind == RpcOutcome::Kind::Pipe) return failed(bound.pipe);
        return s->fail_locked(win32::ERROR_BAD_NETPATH);
    }
    out = std::move(s);
    return win32::ERROR_SUCCESS;
}

Status HostSession::fail_locked(Status status) {
    // The connection's state is unknown after a broken exchange; nothing more is sent on it.
    broken_ = true;
    if (channel_) channel_->shutdown();
    return status;
}

Status HostSession::call(std::uint16_t opnum, const Bytes& request, Bytes& reply) {
    if (broken_) return win32::RPC_S_SERVER_UNAVAILABLE;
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
            return fail_locked(win32::RPC_S_CALL_FAILED);
    }
    return fail_locked(win32::RPC_S_CALL_FAILED);
}

Status HostSession::open_local_machine(winreg::Handle& out) {
    std::lock_guard lock{mutex_};
    Bytes reply;
    if (const Status s = call(winreg::kOpenLocalMachine,
                              winreg::open_local_machine_request(winreg::kMaximumAllowed), reply);
        s != win32::ERROR_SUCCESS)
        return s;
    std::uint32_t status = 0;
    if (!winreg::parse_handle_reply(view(reply), out, status))
        return fail_locked(win32::RPC_S_CALL_FAILED);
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
        return fail_locked(win32::RPC_S_CALL_FAILED);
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
            return fail_locked(win32::RPC_S_CALL_FAILED);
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
            return fail_locked(win32::RPC_S_CALL_FAILED);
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
        return fail_locked(win32::RPC_S_CALL_FAILED);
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
        if (!winreg::parse_status_reply(view(reply), status)) fail_locked(win32::RPC_S_CALL_FAILED);
    }
}

void HostSession::shutdown() {
    std::lock_guard lock{mutex_};
    if (!broken_ && session_) {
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
