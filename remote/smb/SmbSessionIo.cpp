// The exchange of messages of SmbSession: framing, sending, and handing each reply to the
// request it answers, by whichever caller reads it or by the waiter's loop.

#include <algorithm>

#include "remote/smb/SmbSession.h"

namespace sandpiper::smb {

namespace {

using Kind = SmbOutcome::Kind;

SmbOutcome channel_failure(ChannelError e) {
    return SmbOutcome{Kind::Channel, 0, e};
}

bool tree_command(Smb2Command c) {
    return c == Smb2Command::Create || c == Smb2Command::Close || c == Smb2Command::Read ||
           c == Smb2Command::Write || c == Smb2Command::Ioctl || c == Smb2Command::TreeDisconnect;
}

}  // namespace

SmbOutcome SmbSession::call(Smb2Command command, const Bytes& body, Bytes& response,
                            Smb2Header& header) {
    std::unique_lock lock{io_mutex_};
    // With other requests in flight, a new one waits for the credit it needs (MS-SMB2
    // 3.2.4.1.5); alone it always goes, as a server that grants nothing would hold us for ever.
    while (credits_ == 0 && !in_flight_.empty()) {
        if (waiter_ == nullptr) {
            arrived_cv_.wait(lock);
            continue;
        }
        lock.unlock();
        waiter_->await_any_reply();
        lock.lock();
    }
    if (waiter_ != nullptr && !waiter_failure_.ok()) return waiter_failure_;
    std::uint64_t id = 0;
    Bytes message = frame_request(command, body, id);
    if (const auto e = channel_.send(view(message)); e != ChannelError::None) {
        if (waiter_ != nullptr) waiter_failure_ = channel_failure(e);
        return channel_failure(e);
    }
    in_flight_.emplace(id, command);
    if (waiter_ == nullptr) return await_reply(lock, id, response, header);
    // The lock is let go while the other callers of this thread go on.
    lock.unlock();
    waiter_->await_reply(id);
    lock.lock();
    Arrival a;
    if (!take_arrived(id, a)) a.outcome = SmbOutcome::of(Kind::Malformed);
    return finish_request(id, std::move(a), response, header);
}

Bytes SmbSession::frame_request(Smb2Command command, const Bytes& body, std::uint64_t& message_id) {
    Smb2Header h;
    h.command = command;
    // Every payload here is below 64 KiB, so a request costs one credit where credits are
    // charged at all (2.1 and later, MS-SMB2 3.2.4.1.5).
    h.credit_charge = dialect_ >= dialect::k210 ? 1 : 0;
    h.credits = 32;
    h.message_id = next_message_id_;
    h.session_id = session_id_;
    h.tree_id = tree_command(command) ? tree_id_ : 0;
    message_id = h.message_id;
    next_message_id_ += std::max<std::uint16_t>(1, h.credit_charge);
    if (credits_ > 0) --credits_;

    Bytes message;
    ByteWriter w{message};
    encode_header(h, w);
    w.bytes(view(body));
    last_request_ = message;
    if (encrypting_) {
        // A sealed message carries no signature of its own: the cipher's tag protects it.
        message = encrypt_message(encryption_keys_, session_id_, view(message), random_);
    } else if (signing_) {
        sign_message(signing_key_, message);
        last_request_ = message;
    }
    return message;
}

bool SmbSession::take_arrived(std::uint64_t message_id, Arrival& out) {
    const auto it = arrived_.find(message_id);
    if (it == arrived_.end()) return false;
    out = std::move(it->second);
    arrived_.erase(it);
    return true;
}

SmbOutcome SmbSession::finish_request(std::uint64_t message_id, Arrival a, Bytes& response,
                                      Smb2Header& header) {
    in_flight_.erase(message_id);
    arrived_cv_.notify_all();
    if (!a.outcome.ok()) return a.outcome;
    header = a.header;
    response = std::move(a.message);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::await_reply(std::unique_lock<std::mutex>& lock, std::uint64_t message_id,
                                   Bytes& response, Smb2Header& header) {
    // Whichever caller finds no one reading reads the next message and hands it to the
    // request it answers. Messages that answer nothing in flight are passed over, but not
    // without end: each arrives within the time-out, so a peer could otherwise keep us here
    // for ever.
    const auto give_up = options_.clock() + options_.reply_timeout;
    int reads = 0;
    int passed_over = 0;
    while (true) {
        if (Arrival a; take_arrived(message_id, a))
            return finish_request(message_id, std::move(a), response, header);
        if (reading_) {
            arrived_cv_.wait(lock);
            continue;
        }
        if (reads > 0 && options_.clock() >= give_up)
            return finish_request(message_id, {channel_failure(ChannelError::Timeout), {}, {}},
                                  response, header);
        if (passed_over >= 64)
            return finish_request(message_id, {SmbOutcome::of(Kind::Malformed), {}, {}}, response,
                                  header);
        ++reads;
        // On a failed read, read_next failed every request in flight, this one with them.
        if (read_next(lock) == Read::PassedOver) ++passed_over;
    }
}

SmbSession::Read SmbSession::read_next(std::unique_lock<std::mutex>& lock,
                                       std::uint64_t* answered) {
    reading_ = true;
    lock.unlock();
    Bytes reply;
    Smb2Header rh;
    bool sealed = false;
    const SmbOutcome o = receive_one(reply, rh, sealed);
    lock.lock();
    reading_ = false;
    if (!o.ok()) {
        // The connection's state is unknown now: every request in flight fails alike.
        last_read_failure_ = o;
        fail_in_flight(o);
        return Read::Failed;
    }
    credits_ += rh.credits;
    const auto waiting = in_flight_.find(rh.message_id);
    // Oplock and lease breaks carry MessageId 0xFFFFFFFFFFFFFFFF; we hold none, so any
    // message not answering a request of ours is passed over. An interim response only
    // promises the real one (MS-SMB2 3.3.4.2), and is unsigned.
    if (waiting == in_flight_.end() ||
        ((rh.flags & smb2_flag::kAsyncCommand) && rh.status == nt_status::kPending)) {
        arrived_cv_.notify_all();
        return Read::PassedOver;
    }
    Arrival a{check_reply(view(reply), rh, sealed, waiting->second), rh, std::move(reply)};
    if (a.outcome.ok()) ++round_trips_;
    if (answered != nullptr) *answered = rh.message_id;
    arrived_[rh.message_id] = std::move(a);
    arrived_cv_.notify_all();
    return Read::Answered;
}

void SmbSession::fail_in_flight(const SmbOutcome& o) {
    for (const auto& [id, c] : in_flight_)
        if (!arrived_.contains(id)) arrived_[id] = Arrival{o, {}, {}};
    arrived_cv_.notify_all();
}

void SmbSession::set_waiter(ReplyWaiter* waiter) {
    std::lock_guard lock{io_mutex_};
    waiter_ = waiter;
    waiter_failure_ = SmbOutcome::success();
    passed_over_ = 0;
}

bool SmbSession::replies_awaited() {
    std::lock_guard lock{io_mutex_};
    return in_flight_.size() > arrived_.size();
}

SmbSession::ReadOne SmbSession::read_one() {
    std::unique_lock lock{io_mutex_};
    ReadOne one;
    if (waiter_failure_.ok()) {
        const Read read = read_next(lock, &one.message_id);
        if (read == Read::Answered) {
            passed_over_ = 0;
            one.what = ReadOne::What::Answered;
            return one;
        }
        if (read == Read::Failed) {
            waiter_failure_ = last_read_failure_;
        } else if (++passed_over_ >= 64) {
            // Each message arrives within the time-out, so a peer that answers nothing of ours
            // could otherwise keep us here for ever.
            waiter_failure_ = SmbOutcome::of(Kind::Malformed);
        } else {
            one.what = ReadOne::What::PassedOver;
            return one;
        }
    }
    fail_in_flight(waiter_failure_);
    one.what = ReadOne::What::Failed;
    return one;
}

SmbOutcome SmbSession::receive_one(Bytes& reply, Smb2Header& rh, bool& sealed) {
    if (const auto e = channel_.receive(reply); e != ChannelError::None) return channel_failure(e);
    if (is_transform(view(reply))) {
        if (!have_encryption_keys_) return SmbOutcome::of(Kind::EncryptionRequired);
        Bytes plain;
        if (!decrypt_message(encryption_keys_, session_id_, view(reply), plain))
            return SmbOutcome::of(Kind::BadSignature);
        reply = std::move(plain);
        sealed = true;
    }
    if (!parse_header(view(reply), rh)) return SmbOutcome::of(Kind::Malformed);
    if ((rh.flags & smb2_flag::kServerToRedir) == 0) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

SmbOutcome SmbSession::check_reply(ByteView reply, const Smb2Header& rh, bool sealed,
                                   Smb2Command command) const {
    if (encrypting_ && !sealed) return SmbOutcome::of(Kind::BadSignature);
    if (signing_ && !sealed) {
        const bool session_gone = rh.status == nt_status::kUserSessionDeleted ||
                                  rh.status == nt_status::kNetworkSessionExpired;
        if (rh.flags & smb2_flag::kSigned) {
            if (!verify_message(signing_key_, reply)) return SmbOutcome::of(Kind::BadSignature);
        } else if (!session_gone) {
            return SmbOutcome::of(Kind::BadSignature);
        }
    }
    if (rh.command != command) return SmbOutcome::of(Kind::Malformed);
    return SmbOutcome::success();
}

}  // namespace sandpiper::smb
