#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/FileDescriptor.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/Environment.h"
#include "remote/smb/LogonMechanism.h"
#include "remote/smb/Ntlm.h"
#include "remote/smb/Smb2Encryption.h"
#include "remote/smb/Smb2Messages.h"
#include "remote/smb/Smb2Signing.h"
#include "remote/smb/Transport.h"

namespace sandpiper::smb {

// How an SMB exchange ended, in terms the callers act on.
struct SmbOutcome {
    enum class Kind {
        Ok,
        Channel,             // the transport failed (see `channel`)
        Malformed,           // the server's bytes did not parse
        BadSignature,        // a response that should be signed was not, or not rightly
        LogonFailure,        // SESSION_SETUP refused our credentials
        EncryptionRequired,  // the server will only talk encrypted, and no cipher was agreed
        Server,              // any other NTSTATUS from the server (see `nt_status`)
    };
    Kind kind = Kind::Ok;
    std::uint32_t nt_status = 0;
    ChannelError channel = ChannelError::None;

    bool ok() const { return kind == Kind::Ok; }
    static SmbOutcome success() { return {}; }
    static SmbOutcome of(Kind k, std::uint32_t status = 0) {
        return {k, status, ChannelError::None};
    }
};

struct SessionOptions {
    std::vector<std::uint16_t> dialects{dialect::k202, dialect::k210, dialect::k300, dialect::k302,
                                        dialect::k311};
    std::string workstation;
    // Offer AES-128-GCM and AES-128-CCM, used when the server asks for encryption.
    bool offer_encryption = true;
    // How long a request waits for its answer in all, however many other messages (interim
    // answers, breaks) arrive meanwhile, each within the channel's own time-out.
    std::chrono::milliseconds reply_timeout{10000};
    Clock clock = system_clock_now;
};

// One SMB2/3 connection with one authenticated session and one tree over a MessageChannel. It
// builds, signs and checks the messages; the channel does the waiting. Once the session is set
// up, several callers may have requests in flight at once (each its own pipe), within the
// credits the server granted: threads, or the callers of one thread through a ReplyWaiter.
// Each call still returns its own reply.
class SmbSession {
  public:
    SmbSession(MessageChannel& channel, SessionOptions options, Random random, FileTimeClock now);

    SmbOutcome negotiate();
    // NTLMv2 with the account's NT hash.
    SmbOutcome authenticate(const Credentials& account);
    // SESSION_SETUP with any mechanism: its tokens inside SPNEGO, leg after leg, then the
    // session's signing and encryption keys from its session key.
    SmbOutcome authenticate(LogonMechanism& mechanism);
    SmbOutcome tree_connect(const std::string& unc_path);
    // For 3.0 and 3.0.2, asks the server to confirm the NEGOTIATE it answered (MS-SMB2
    // 3.2.5.5), over the signed session, so that a dialect downgrade on the way is caught.
    // 3.1.1 needs no such step (its pre-authentication hash covers it); 2.x has none.
    SmbOutcome validate_negotiate();
    SmbOutcome open_pipe(const std::string& name, FileId& file);
    // FSCTL_PIPE_TRANSCEIVE: writes `input`, reads up to `max_output` of the reply. `more` is
    // set when the server has more of the reply message (STATUS_BUFFER_OVERFLOW).
    SmbOutcome transceive(const FileId& file, ByteView input, std::uint32_t max_output,
                          Bytes& output, bool& more);
    SmbOutcome write(const FileId& file, ByteView data);
    SmbOutcome read(const FileId& file, std::uint32_t length, Bytes& data, bool& more);
    SmbOutcome close(const FileId& file);
    SmbOutcome tree_disconnect();
    SmbOutcome logoff();

    // Lets several callers of one thread have requests in flight at once. While a waiter is
    // set, a request goes out at once and the wait for its reply is handed to the waiter,
    // which lets the thread's other callers go on and resumes this one once read_one() has
    // read the reply. Only the thread that set the waiter calls meanwhile.
    class ReplyWaiter {
      public:
        virtual ~ReplyWaiter() = default;
        // Returns once the reply to `message_id` (or its failure) has been filed.
        virtual void await_reply(std::uint64_t message_id) = 0;
        // Returns after the next message read, which may bring the credit a request needs.
        virtual void await_any_reply() = 0;
    };
    void set_waiter(ReplyWaiter* waiter);
    // Whether a request sent is still without its reply.
    bool replies_awaited();
    struct ReadOne {
        enum class What { None, Answered, PassedOver, Failed };
        What what = What::None;
        std::uint64_t message_id = 0;  // the request answered
    };
    // Reads the next message for the waiter's callers and files it for its request. Once the
    // connection failed, every request in flight and every later one fails alike.
    ReadOne read_one();

    std::uint16_t dialect() const { return dialect_; }
    // The SPNEGO identifiers the server named in its NEGOTIATE response, in its order; empty
    // when it named none.
    const std::vector<Bytes>& server_mechanisms() const { return server_mechanisms_; }
    bool signing() const { return signing_; }
    bool encrypting() const { return encrypting_; }
    std::uint64_t round_trips() const { return round_trips_; }

  private:
    // A leg of SESSION_SETUP that the server answered with MORE_PROCESSING_REQUIRED: its
    // token to the mechanism, and the mechanism's next token into `blob`.
    SmbOutcome next_logon_leg(LogonMechanism& mechanism, ByteView mech_list, ByteView response,
                              Bytes& blob);
    // The server's verdict on the last leg, then the session's keys and the proof that the
    // server holds them too.
    SmbOutcome finish_logon(LogonMechanism& mechanism, ByteView mech_list, ByteView response,
                            const Smb2Header& rh);
    SmbOutcome take_session_keys(LogonMechanism& mechanism, ByteView mech_list, ByteView response,
                                 const Smb2Header& rh, const SessionSetupResponse& setup);
    SmbOutcome call(Smb2Command command, const Bytes& body, Bytes& response, Smb2Header& header);
    // The request's message, signed or sealed, under the next MessageId (`message_id`).
    Bytes frame_request(Smb2Command command, const Bytes& body, std::uint64_t& message_id);
    SmbOutcome check_status(const Smb2Header& h, std::initializer_list<std::uint32_t> accepted);
    // Reads, unseals and parses the header of the next message from the server.
    SmbOutcome receive_one(Bytes& reply, Smb2Header& rh, bool& sealed);
    // Whether a reply to a request of ours is sealed or signed as it must be, and answers it.
    SmbOutcome check_reply(ByteView reply, const Smb2Header& rh, bool sealed,
                           Smb2Command command) const;

    enum class Read { Answered, PassedOver, Failed };
    // Reads one message, with `lock` let go meanwhile, and files it for its request; an
    // answer's MessageId goes to `answered`.
    Read read_next(std::unique_lock<std::mutex>& lock, std::uint64_t* answered = nullptr);
    void fail_in_flight(const SmbOutcome& o);

    // A reply read by one caller for another's request.
    struct Arrival {
        SmbOutcome outcome;
        Smb2Header header;
        Bytes message;
    };
    // Moves the reply read for `message_id` into `out`, if one came.
    bool take_arrived(std::uint64_t message_id, Arrival& out);
    SmbOutcome finish_request(std::uint64_t message_id, Arrival a, Bytes& response,
                              Smb2Header& header);
    // Waits for the reply of a request sent, reading messages while no one else does.
    SmbOutcome await_reply(std::unique_lock<std::mutex>& lock, std::uint64_t message_id,
                           Bytes& response, Smb2Header& header);

    MessageChannel& channel_;
    SessionOptions options_;
    Random random_;
    FileTimeClock now_;

    std::uint16_t dialect_ = 0;
    // What NEGOTIATE said each way, for validate_negotiate().
    std::uint32_t client_capabilities_ = 0;
    std::array<std::uint8_t, 16> client_guid_{};
    std::uint32_t server_capabilities_ = 0;
    std::array<std::uint8_t, 16> server_guid_{};
    std::uint16_t server_security_mode_ = 0;
    std::vector<Bytes> server_mechanisms_;
    std::uint64_t next_message_id_ = 0;
    std::uint64_t session_id_ = 0;
    std::uint32_t tree_id_ = 0;
    bool signing_ = false;
    SigningKey signing_key_;
    std::uint16_t cipher_ = 0;  // the negotiated cipher, 0 for none
    bool have_encryption_keys_ = false;
    bool encrypting_ = false;
    EncryptionKeys encryption_keys_;
    PreauthHash connection_hash_;
    PreauthHash session_hash_;
    // The last message sent, kept for the pre-authentication hash of SESSION_SETUP.
    Bytes last_request_;
    std::atomic<std::uint64_t> round_trips_{0};

    // The requests in flight, by MessageId, and the replies read for them by another caller.
    std::mutex io_mutex_;
    std::condition_variable arrived_cv_;
    std::map<std::uint64_t, Smb2Command> in_flight_;
    std::map<std::uint64_t, Arrival> arrived_;
    bool reading_ = false;
    ReplyWaiter* waiter_ = nullptr;
    // How the connection failed under the waiter's callers; read_one() counts the messages
    // that answered nothing of theirs.
    SmbOutcome waiter_failure_;
    int passed_over_ = 0;
    SmbOutcome last_read_failure_;
    // Granted and not yet spent; the NEGOTIATE request has one without asking.
    std::uint32_t credits_ = 1;
};

}  // namespace sandpiper::smb
