#include "remote/smb/SmbConnector.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "base/AsciiText.h"
#include "remote/smb/HostTimeout.h"
#include "remote/smb/SmbRegistryRoot.h"
#include "remote/smb/StatusTexts.h"

namespace sandpiper::smb {

SmbConnector::SmbConnector(std::shared_ptr<CredentialsSource> credentials,
                           SmbConnectorOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {
    if (options_.idle_thread) idle_thread_ = std::thread([this] { idle_loop(); });
}

SmbConnector::~SmbConnector() {
    // A service started for a survey whose end was never told is not left running.
    end_all_surveys();
    {
        std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    wake_.notify_all();
    if (idle_thread_.joinable()) idle_thread_.join();
    Sessions sessions;
    std::vector<std::shared_ptr<HostSession>> retiring;
    {
        std::lock_guard lock{mutex_};
        sessions.swap(sessions_);
        retiring.swap(retiring_);
    }
    for (auto& s : retiring) s->shutdown();
    // Roots still alive keep their session object, but it is logged off and fails from now.
    // One whose call still waits on its host (a survey abandoned part-way) is broken first,
    // which ends that wait, rather than waited for.
    for (auto& [host, session] : sessions) {
        if (session->users.load() > 0)
            session->break_with(win32::RPC_S_SERVER_UNAVAILABLE, "the survey was abandoned");
        session->shutdown();
    }
}

void SmbConnector::idle_loop() {
    std::unique_lock lock{mutex_};
    const auto period = std::min<std::chrono::milliseconds>(options_.idle_close / 2,
                                                            std::chrono::milliseconds(1000));
    while (!stopping_) {
        wake_.wait_for(lock, std::max(period, std::chrono::milliseconds(10)),
                       [this] { return stopping_ || !retiring_.empty(); });
        if (stopping_) break;
        std::vector<std::shared_ptr<HostSession>> closing;
        closing.swap(retiring_);
        reap_locked(closing);
        lock.unlock();
        for (auto& s : closing) s->shutdown();
        closing.clear();
        lock.lock();
    }
}

void SmbConnector::reap_locked(std::vector<std::shared_ptr<HostSession>>& closing) {
    const auto at = now();
    const auto idle = std::chrono::duration_cast<TimePoint::duration>(options_.idle_close).count();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        HostSession& s = *it->second;
        const bool unused =
            s.users.load() == 0 && at.time_since_epoch().count() - s.idle_since.load() >= idle;
        // The connection died under a root; the host is held like a failed connect.
        if (s.broken()) hold_broken_locked(it->first, s, at);
        if (s.broken() || unused) {
            closing.push_back(take_session_locked(it));
        } else {
            ++it;
        }
    }
    // A host left alone for as long as an idle session is kept has ended its survey; the
    // next one starts with the whole time.
    for (auto it = budgets_.begin(); it != budgets_.end();) {
        if (!sessions_.contains(it->first) && at - it->second.last_connect >= options_.idle_close) {
            it = budgets_.erase(it);
        } else {
            ++it;
        }
    }
}

void SmbConnector::hold_broken_locked(const std::string& host, const HostSession& session,
                                      TimePoint at) {
    const HostReport lost = session.failure();
    holds_[host] =
        Hold{at + options_.failure_hold, win32::ERROR_BAD_NETPATH, lost.reason, 0, lost.broken};
    if (lost.broken) reports_[host].fail(lost.status, lost.reason, true);
}

std::shared_ptr<HostSession> SmbConnector::take_session_locked(Sessions::iterator& it) {
    std::shared_ptr<HostSession> session = std::move(it->second);
    closed_round_trips_ += session->round_trips();
    it = sessions_.erase(it);
    return session;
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
    return connect_predefined(host_text, &HostSession::open_local_machine, root);
}

Status SmbConnector::connect_users(std::string_view host_text,
                                   std::shared_ptr<RegistryRoot>& root) {
    return connect_predefined(host_text, &HostSession::open_users, root);
}

Status SmbConnector::connect_predefined(std::string_view host_text, OpenPredefined open,
                                        std::shared_ptr<RegistryRoot>& root) {
    const std::string host{host_text};
    // The account is taken before the pool is locked: asking for it may run a dialog, and
    // nothing else should wait on the pool meanwhile. Once known it is kept, so this is cheap.
    std::string credentials_message;
    const auto account = credentials_ ? credentials_->get(host, credentials_message) : std::nullopt;
    const std::uint64_t generation = credentials_ ? credentials_->generation() : 0;
    std::vector<std::shared_ptr<HostSession>> closing;
    std::unique_lock lock{mutex_};
    opened_.wait(lock, [&] { return !opening_.contains(host); });
    reap_locked(closing);
    const auto at = now();
    auto budget = budgets_.try_emplace(host, Budget{at + options_.host.host_timeout, at}).first;
    budget->second.last_connect = at;
    const TimePoint deadline = budget->second.deadline;

    Status result = at >= deadline ? give_up_host_locked(host, closing) : win32::ERROR_SUCCESS;
    if (result == win32::ERROR_SUCCESS) result = held_status_locked(host, at, generation);
    std::shared_ptr<HostSession> session;
    if (result == win32::ERROR_SUCCESS) {
        if (const auto it = sessions_.find(host); it != sessions_.end()) session = it->second;
    }
    if (result == win32::ERROR_SUCCESS && !session) {
        if (!account) {
            credentials_message_ = credentials_message;
            result = win32::ERROR_ACCESS_DENIED;
            reports_[host].fail(result, "no operator account: " + credentials_message, false);
        } else {
            result = open_session_locked(lock, host, *account, Opening{at, deadline, generation},
                                         session);
        }
    } else if (result == win32::ERROR_SUCCESS) {
        // A session kept from an earlier survey of the host serves under this one's deadline.
        session->set_deadline(deadline);
    }
    retire_locked(closing);
    if (result != win32::ERROR_SUCCESS) return result;
    return open_root_locked(lock, host, session, open, root);
}

Status SmbConnector::give_up_host_locked(const std::string& host,
                                         std::vector<std::shared_ptr<HostSession>>& closing) {
    // The host has had all its time: its session is given up as lost, and every connect
    // fails at once until its next survey begins.
    const std::string reason = deadline_reason(options_.host.host_timeout);
    HostReport& report = reports_[host];
    if (auto it = sessions_.find(host); it != sessions_.end()) {
        it->second->break_with(win32::RPC_S_SERVER_UNAVAILABLE, reason);
        report.fail(win32::RPC_S_SERVER_UNAVAILABLE, reason, true);
        closing.push_back(take_session_locked(it));
    } else if (!report.failed()) {
        report.fail(win32::ERROR_BAD_NETPATH, reason, false);
    }
    return win32::ERROR_BAD_NETPATH;
}

Status SmbConnector::held_status_locked(const std::string& host, TimePoint at,
                                        std::uint64_t generation) {
    const auto held = holds_.find(host);
    if (held == holds_.end()) return win32::ERROR_SUCCESS;
    const bool new_account =
        held->second.status == win32::ERROR_ACCESS_DENIED && held->second.account != generation;
    if (at < held->second.until && !new_account) {
        HostReport& report = reports_[host];
        if (!report.failed())
            report.fail(held->second.status, held->second.reason, held->second.broken);
        return held->second.status;
    }
    holds_.erase(held);
    return win32::ERROR_SUCCESS;
}

Status SmbConnector::open_session_locked(std::unique_lock<std::mutex>& lock,
                                         const std::string& host, const Credentials& account,
                                         const Opening& opening,
                                         std::shared_ptr<HostSession>& session) {
    std::unique_ptr<HostSession> opened;
    HostReport why;
    {
        std::lock_guard changes{changes_mutex_};
        account_ = account;
    }
    // The negotiation and logon take round trips, and a host that does not answer takes its
    // whole time-out: the other hosts' connects go on meanwhile.
    opening_.insert(host);
    lock.unlock();
    const Status result = HostSession::open(host, account, options_.host, opened, &why,
                                            opening.deadline, service_events(host));
    lock.lock();
    opening_.erase(host);
    opened_.notify_all();
    if (result == win32::ERROR_SUCCESS) {
        session = std::move(opened);
        session->idle_since = opening.at.time_since_epoch().count();
        sessions_[host] = session;
        ++sessions_opened_;
        return result;
    }
    reports_[host].fail(result, why.reason, why.broken);
    reports_[host].advice = why.advice;
    holds_[host] = Hold{opening.at + options_.failure_hold, result, why.reason, opening.generation,
                        why.broken};
    // Logon or access refused: the operator may give another account next run.
    if (result == win32::ERROR_ACCESS_DENIED) credentials_->refused(account);
    return result;
}

Status SmbConnector::open_root_locked(std::unique_lock<std::mutex>& lock, const std::string& host,
                                      const std::shared_ptr<HostSession>& session,
                                      OpenPredefined open, std::shared_ptr<RegistryRoot>& root) {
    // The open waits on the host, and on a new session with read-ahead it reads the machine's
    // keys as well: the pool is let go meanwhile, so that one slow host holds up no other.
    // Counted as a user, the session is not taken for idle while it runs.
    ++session->users;
    lock.unlock();
    winreg::Handle hklm{};
    Status result = ((*session).*open)(hklm);
    if (result == win32::ERROR_SUCCESS)
        root = std::make_shared<SmbRegistryRoot>(session, hklm, options_.host.clock);
    --session->users;
    if (result != win32::ERROR_SUCCESS && session->broken()) {
        lock.lock();
        // Another thread may have dropped the broken session and opened a new one meanwhile.
        if (auto it = sessions_.find(host); it != sessions_.end() && it->second == session)
            take_session_locked(it);
        hold_broken_locked(host, *session, now());
        result = win32::ERROR_BAD_NETPATH;
        lock.unlock();
    }
    return result;
}

void SmbConnector::retire_locked(std::vector<std::shared_ptr<HostSession>>& closing) {
    if (closing.empty()) return;
    // Logging an idle session off waits on its host; with the connector's own thread running
    // that wait is its, not the wait of a connect to some other host.
    if (idle_thread_.joinable()) {
        for (auto& s : closing) retiring_.push_back(std::move(s));
        closing.clear();
        wake_.notify_all();
        return;
    }
    std::vector<std::shared_ptr<HostSession>> now_closing;
    now_closing.swap(closing);
    mutex_.unlock();
    for (auto& s : now_closing) s->shutdown();
    now_closing.clear();
    mutex_.lock();
}

HostReport SmbConnector::report(std::string_view host) const {
    std::lock_guard lock{mutex_};
    HostReport out;
    if (const auto it = reports_.find(host); it != reports_.end()) out = it->second;
    // A session that broke under a root is only reaped on the next connect; its report is
    // already due now.
    if (const auto it = sessions_.find(std::string(host)); it != sessions_.end()) {
        if (it->second->broken()) {
            const HostReport lost = it->second->failure();
            if (lost.broken) out.fail(lost.status, lost.reason, true);
        }
    }
    return out;
}

void SmbConnector::forget_report(std::string_view host) {
    std::shared_ptr<HostSession> dropped;
    {
        std::lock_guard lock{mutex_};
        if (const auto it = reports_.find(host); it != reports_.end()) reports_.erase(it);
        // A new report is a new survey of the host: its deadline starts again at the next
        // connect.
        if (const auto it = budgets_.find(host); it != budgets_.end()) budgets_.erase(it);
        if (auto it = sessions_.find(std::string(host));
            it != sessions_.end() && it->second->broken())
            dropped = take_session_locked(it);
    }
    if (dropped) dropped->shutdown();
}

void SmbConnector::add_note(std::string_view host, std::string note) {
    std::lock_guard lock{mutex_};
    reports_[std::string(host)].add_note(std::move(note));
}

void SmbConnector::mark_broken(std::string_view host, Status status, std::string reason) {
    std::shared_ptr<HostSession> session;
    {
        std::lock_guard lock{mutex_};
        if (const auto it = sessions_.find(std::string(host)); it != sessions_.end())
            session = it->second;
        reports_[std::string(host)].fail(status, reason, true);
    }
    if (session) session->break_with(status, std::move(reason));
}

ServiceEvents SmbConnector::service_events(const std::string& host) {
    // A change an earlier connect of the survey could not undo is still to be undone, whatever
    // this connect does.
    ServiceChange outstanding;
    {
        std::lock_guard lock{changes_mutex_};
        if (const auto it = changes_.find(host); it != changes_.end()) outstanding = it->second;
    }
    ServiceEvents events;
    events.changed = [this, host, outstanding](const ServiceChange& latest) {
        const ServiceChange change = combined(outstanding, latest);
        std::lock_guard lock{changes_mutex_};
        if (change.any()) {
            changes_[host] = change;
        } else {
            changes_.erase(host);
        }
    };
    return events;
}

void SmbConnector::restore(const std::string& host, const ServiceChange& change,
                           std::vector<std::string>& notes) {
    std::optional<Credentials> account;
    {
        std::lock_guard lock{changes_mutex_};
        account = account_;
    }
    if (!change.any() || !account) return;
    std::string note;
    HostSession::restore_service(host, *account, options_.host, change, note);
    notes.push_back(std::move(note));
}

std::vector<std::string> SmbConnector::end_survey(std::string_view host_text) {
    const std::string host{host_text};
    ServiceChange change;
    {
        std::lock_guard lock{changes_mutex_};
        if (const auto it = changes_.find(host); it != changes_.end()) {
            change = it->second;
            changes_.erase(it);
        }
    }
    std::vector<std::string> notes;
    if (!change.any()) return notes;
    // The survey's own session goes first: its open winreg pipe belongs to the service about
    // to be stopped.
    std::shared_ptr<HostSession> session;
    {
        std::lock_guard lock{mutex_};
        if (auto it = sessions_.find(host); it != sessions_.end())
            session = take_session_locked(it);
    }
    if (session) session->shutdown();
    restore(host, change, notes);
    return notes;
}

std::vector<std::string> SmbConnector::end_all_surveys() {
    std::map<std::string, ServiceChange> changes;
    {
        std::lock_guard lock{changes_mutex_};
        changes.swap(changes_);
    }
    // The sessions of the pool are left alone: a survey may hold one in the middle of a call,
    // and each restore speaks over a session of its own.
    std::vector<std::string> notes;
    for (const auto& [host, change] : changes) restore(host, change, notes);
    return notes;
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

std::string SmbConnector::missing_credentials_file() const {
    return credentials_ ? credentials_->missing_file() : std::string();
}

void SmbConnector::begin_run(bool unattended) {
    if (credentials_) credentials_->begin_run(unattended);
}

std::shared_ptr<SmbConnector> make_smb_connector(std::string credentials_path,
                                                 CredentialsAsker asker,
                                                 SmbConnectorOptions options) {
    if (options.host.session.workstation.empty()) {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0) {
            std::string host{name};
            host = host.substr(0, host.find('.'));
            options.host.session.workstation = upper_ascii(host).substr(0, 15);
        }
    }
    auto source = std::make_shared<CredentialsSource>(
        std::move(credentials_path), std::move(asker), options.host.logon,
        options.host.client_keytab, options.asker_offers_ticket);
    return std::make_shared<SmbConnector>(std::move(source), std::move(options));
}

}  // namespace sandpiper::smb
