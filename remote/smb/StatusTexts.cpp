#include "remote/smb/StatusTexts.h"

#include <cstdio>

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

}  // namespace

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

std::string deadline_reason(std::chrono::milliseconds host_timeout) {
    const auto tenths = (host_timeout.count() + 50) / 100;
    std::string seconds = std::to_string(tenths / 10);
    if (tenths % 10 != 0) seconds += "." + std::to_string(tenths % 10);
    return "no reply within the host deadline of " + seconds + " s";
}

}  // namespace sandpiper::smb
