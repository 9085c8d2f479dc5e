#include "remote/smb/SmbConnector.h"

#include <unistd.h>

#include <vector>

#include "remote/smb/SmbRegistryRoot.h"

namespace sandpiper::smb {

namespace {

std::int64_t steady_ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

SmbConnector::SmbConnector(std::shared_ptr<CredentialsSource> credentials,
                           SmbConnectorOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {
    if (options_.idle_thread) idle_thread_ = std::thread([this] { idle_loop(); });
}

SmbConnector::~SmbConnector() {
    {
        std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    wake_.notify_all();
    if (idle_thread_.joinable()) idle_thread_.join();
    std::map<std::string, std::shared_ptr<HostSession>> sessions;
    {
        std::lock_guard lock{mutex_};
        sessions.swap(sessions_);
    }
    // Roots still alive keep their session object, but it is logged off and fails from now.
    for (auto& [host, session] : sessions) session->shutdown();
}

void SmbConnector::idle_loop() {
    std::unique_lock lock{mutex_};
    const auto period = std::min<std::chrono::milliseconds>(options_.idle_close / 2,
                                                            std::chrono::milliseconds(1000));
    while (!stopping_) {
        wake_.wait_for(lock, std::max(period, std::chrono::milliseconds(10)));
        if (stopping_) break;
        std::vector<std::shared_ptr<HostSession>> closing;
        reap_locked(closing);
        lock.unlock();
        for (auto& s : closing) s->shutdown();
        closing.clear();
        lock.lock();
    }
}

void SmbConnector::reap_locked(std::vector<std::shared_ptr<HostSession>>& closing) {
    const auto now = steady_ticks();
    const auto idle =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.idle_close)
            .count();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        HostSession& s = *it->second;
        const bool unused = s.users.load() == 0 && now - s.idle_since.load() >= idle;
        if (s.broken()) {
            // The connection died under a root; the host is held like a failed connect.
            holds_[it->first] = Hold{std::chrono::steady_clock::now() + options_.failure_hold,
                                     win32::ERROR_BAD_NETPATH};
        }
        if (s.broken() || unused) {
            closed_round_trips_ += s.round_trips();
            closing.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void SmbConnector::close_idle() {
    std::vector<std::shared_ptr<HostSession>> closing;
    {
        std::lock_guard lock{mutex_};
        reap_locked(closing);
    }
    for (auto& s : closing) s->shutdown();
}

Status SmbConnector::connect(std::string_view host_text, std::shared_ptr<RegistryRoot>& root) {
    const std::string host{host_text};
    // The account is taken before the pool is locked: asking for it may run a dialog, and
    // nothing else should wait on the pool meanwhile. Once known it is kept, so this is cheap.
    std::string credentials_message;
    const auto account = credentials_ ? credentials_->get(credentials_message) : std::nullopt;
    std::vector<std::shared_ptr<HostSession>> closing;
    std::unique_lock lock{mutex_};
    reap_locked(closing);
    const auto now = std::chrono::steady_clock::now();
    auto hold_for = [&](Status status) {
        holds_[host] = Hold{now + options_.failure_hold, status};
        return status;
    };

    Status result = win32::ERROR_SUCCESS;
    if (const auto held = holds_.find(host); held != holds_.end()) {
        if (now < held->second.until) {
            result = held->second.status;
        } else {
            holds_.erase(held);
        }
    }
    std::shared_ptr<HostSession> session;
    if (result == win32::ERROR_SUCCESS) {
        if (const auto it = sessions_.find(host); it != sessions_.end()) session = it->second;
    }
    if (result == win32::ERROR_SUCCESS && !session) {
        if (!account) {
            credentials_message_ = credentials_message;
            result = win32::ERROR_ACCESS_DENIED;
        } else {
            std::unique_ptr<HostSession> opened;
            result = HostSession::open(host, *account, options_.host, opened);
            if (result == win32::ERROR_SUCCESS) {
                session = std::move(opened);
                session->idle_since = steady_ticks();
                sessions_[host] = session;
                ++sessions_opened_;
            } else {
                hold_for(result);
            }
        }
    }
    if (result == win32::ERROR_SUCCESS) {
        winreg::Handle hklm{};
        result = session->open_local_machine(hklm);
        if (result == win32::ERROR_SUCCESS) {
            root = std::make_shared<SmbRegistryRoot>(session, hklm, &steady_ticks);
        } else if (session->broken()) {
            sessions_.erase(host);
            closed_round_trips_ += session->round_trips();
            result = hold_for(win32::ERROR_BAD_NETPATH);
        }
    }
    lock.unlock();
    for (auto& s : closing) s->shutdown();
    return result;
}

SmbConnector::Stats SmbConnector::stats() const {
    std::lock_guard lock{mutex_};
    Stats s;
    s.sessions_opened = sessions_opened_;
    s.round_trips = closed_round_trips_;
    for (const auto& [host, session] : sessions_) s.round_trips += session->round_trips();
    s.sessions_open = sessions_.size();
    return s;
}

std::string SmbConnector::credentials_message() const {
    std::lock_guard lock{mutex_};
    return credentials_message_;
}

std::shared_ptr<SmbConnector> make_smb_connector(CredentialsAsker asker,
                                                 SmbConnectorOptions options) {
    if (options.host.session.workstation.empty()) {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0) {
            std::string host{name};
            host = host.substr(0, host.find('.'));
            for (char& c : host)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            options.host.session.workstation = host.substr(0, 15);
        }
    }
    auto source = std::make_shared<CredentialsSource>(default_credentials_path(), std::move(asker));
    return std::make_shared<SmbConnector>(std::move(source), std::move(options));
}

}  // namespace sandpiper::smb
