#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/smb/RemoteRegistryStart.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/Svcctl.h"
#include "remote/smb/SvcctlClient.h"

namespace sandpiper::smb {
namespace {

using Result = ServiceStartOutcome::Result;

// A service control manager with one service, RemoteRegistry, behind a pipe: it reads each
// DCE/RPC request the client writes and answers it as MS-SCMR says, from the state below.
class ScriptedScm final : public RpcPipe {
  public:
    std::uint32_t state = svcctl::kStopped;
    std::uint32_t start_type = svcctl::kDemandStart;
    Status open_manager_status = 0;
    Status open_service_status = 0;
    Status start_status = 0;
    Status control_status = 0;
    // After a start, the service reports START_PENDING this many times, then RUNNING; -1:
    // never RUNNING.
    int pending_answers = 2;

    // The reply to call number `lost_after` (from 0) of `lost_opnum` is lost once the call has
    // been carried out: late past the client's wait (Timeout), or cut with the connection
    // (Closed). Every later exchange then fails, as on a connection given up.
    std::optional<std::uint16_t> lost_opnum;
    int lost_after = 0;
    ChannelError lost_as = ChannelError::Timeout;
    // Windows refuses to stop a service that is still starting.
    bool stop_refused_while_starting = false;

    std::vector<std::uint16_t> calls;
    std::vector<std::uint32_t> start_types_set;
    std::string service_name;
    std::uint32_t service_access = 0;
    int open_handles = 0;

    SmbOutcome transceive(ByteView input, std::uint32_t, Bytes& output, bool& more) override {
        more = false;
        if (gone_) return SmbOutcome{SmbOutcome::Kind::Channel, 0, ChannelError::Closed};
        output = answer(input);
        if (gone_) {
            output.clear();
            return SmbOutcome{SmbOutcome::Kind::Channel, 0, lost_as};
        }
        return output.empty() ? SmbOutcome::of(SmbOutcome::Kind::Malformed) : SmbOutcome{};
    }

    // The same host over a new session: the service as this one left it, nothing lost.
    ScriptedScm reconnected() const {
        ScriptedScm fresh = *this;
        fresh.lost_opnum.reset();
        fresh.gone_ = false;
        fresh.seen_lost_opnum_ = 0;
        fresh.calls.clear();
        fresh.start_types_set.clear();
        fresh.open_handles = 0;
        return fresh;
    }
    SmbOutcome write(ByteView) override { return SmbOutcome::of(SmbOutcome::Kind::Malformed); }
    SmbOutcome read(std::uint32_t, Bytes&, bool&) override {
        return SmbOutcome::of(SmbOutcome::Kind::Malformed);
    }

  private:
    bool gone_ = false;
    int seen_lost_opnum_ = 0;

    static Bytes pdu(std::uint8_t type, std::uint32_t call_id, ByteView body) {
        ByteWriter w;
        w.u8(5).u8(0).u8(type).u8(3);  // version 5.0, type, first and last fragment
        w.u8(0x10).zeros(3);           // little-endian data representation
        w.u16le(static_cast<std::uint16_t>(16 + body.size())).u16le(0).u32le(call_id);
        w.bytes(body);
        return w.take();
    }

    Bytes answer(ByteView input) {
        ByteReader r{input};
        std::uint8_t version = 0, minor = 0, type = 0, flags = 0;
        std::uint32_t representation = 0, call_id = 0, alloc = 0;
        std::uint16_t frag = 0, auth = 0, context = 0, opnum = 0;
        if (!r.u8(version) || !r.u8(minor) || !r.u8(type) || !r.u8(flags) ||
            !r.u32le(representation) || !r.u16le(frag) || !r.u16le(auth) || !r.u32le(call_id))
            return {};
        if (type == 11) {  // BIND: accepted, 4280-byte fragments
            ByteWriter b;
            b.u16le(4280).u16le(4280).u32le(0x5ca1e);                           // fragments, group
            b.u16le(13).bytes(view(std::string_view("\\PIPE\\svcctl\0", 13)));  // secondary
            b.align(4, 0);
            b.u8(1).zeros(3).u16le(0).u16le(0).zeros(20);  // one result: acceptance
            return pdu(12, call_id, view(b.buf()));
        }
        if (type != 0 || !r.u32le(alloc) || !r.u16le(context) || !r.u16le(opnum)) return {};
        calls.push_back(opnum);
        if (lost_opnum == opnum && seen_lost_opnum_++ == lost_after) gone_ = true;
        ByteWriter stub;
        serve(opnum, ByteReader{r.rest()}, stub);
        ByteWriter b;
        b.u32le(static_cast<std::uint32_t>(stub.size())).u16le(0).u8(0).u8(0);
        b.bytes(view(stub.buf()));
        return pdu(2, call_id, view(b.buf()));
    }

    void handle(ByteWriter& w, std::uint8_t tag) {
        w.u32le(0).u8(tag).zeros(15);
        ++open_handles;
    }
    void service_status(ByteWriter& w) {
        w.u32le(0x20).u32le(state).u32le(state == svcctl::kRunning ? 1
                                                                   : 0);  // type, state, controls
        w.u32le(0).u32le(0).u32le(0).u32le(state == svcctl::kStartPending ? 2000 : 0);
    }

    void serve(std::uint16_t opnum, ByteReader in, ByteWriter& w) {
        switch (opnum) {
            case svcctl::kROpenSCManagerW: {
                std::uint32_t machine = 1, database = 1, access = 0;
                EXPECT_TRUE(in.u32le(machine) && in.u32le(database) && in.u32le(access));
                EXPECT_EQ(machine, 0u);
                EXPECT_EQ(database, 0u);
                EXPECT_EQ(access, svcctl::kScManagerConnect);
                handle(w, open_manager_status == 0 ? 1 : 0);
                if (open_manager_status != 0) --open_handles;
                w.u32le(open_manager_status);
                return;
            }
            case svcctl::kROpenServiceW: {
                ByteView ignored;
                std::uint32_t max = 0, offset = 0, actual = 0;
                ByteView chars;
                EXPECT_TRUE(in.bytes(20, ignored) && in.u32le(max) && in.u32le(offset) &&
                            in.u32le(actual) && in.bytes(std::size_t{actual} * 2, chars) &&
                            in.align(4) && in.u32le(service_access));
                EXPECT_EQ(max, actual);
                service_name = utf8_from_utf16le(chars.first(chars.size() - 2));
                handle(w, open_service_status == 0 ? 2 : 0);
                if (open_service_status != 0) --open_handles;
                w.u32le(open_service_status);
                return;
            }
            case svcctl::kRQueryServiceStatus:
                if (state == svcctl::kStartPending && pending_answers >= 0 &&
                    pending_answers-- == 0)
                    state = svcctl::kRunning;
                service_status(w);
                w.u32le(0);
                return;
            case svcctl::kRQueryServiceConfigW: {
                ByteView ignored;
                std::uint32_t size = 0;
                EXPECT_TRUE(in.bytes(20, ignored) && in.u32le(size));
                EXPECT_EQ(size, svcctl::kMaxConfigBuffer);
                // The structure with two strings set, binary path and display name.
                w.u32le(0x20).u32le(start_type).u32le(1);  // type, start type, error control
                w.u32le(0x20000).u32le(0).u32le(0).u32le(0).u32le(0).u32le(0x20004);
                for (std::string_view text : {"svchost.exe", "Remote Registry"}) {
                    const Bytes chars = utf16le(std::string(text) + '\0');
                    w.align(4);
                    w.u32le(chars.size() / 2).u32le(0).u32le(chars.size() / 2).bytes(view(chars));
                }
                w.align(4);
                w.u32le(120).u32le(0);  // bytes needed, status
                return;
            }
            case svcctl::kRChangeServiceConfigW: {
                ByteView ignored;
                std::uint32_t type = 0, wanted = 0, error_control = 0;
                EXPECT_TRUE(in.bytes(20, ignored) && in.u32le(type) && in.u32le(wanted) &&
                            in.u32le(error_control));
                EXPECT_EQ(type, svcctl::kNoChange);
                EXPECT_EQ(error_control, svcctl::kNoChange);
                start_types_set.push_back(wanted);
                start_type = wanted;
                w.u32le(0).u32le(0);  // no tag ID, status
                return;
            }
            case svcctl::kRStartServiceW:
                if (start_status == 0 && start_type == svcctl::kDisabled) {
                    w.u32le(1058);  // ERROR_SERVICE_DISABLED
                    return;
                }
                if (start_status == 0) state = svcctl::kStartPending;
                w.u32le(start_status);
                return;
            case svcctl::kRControlService:
                if (stop_refused_while_starting && state == svcctl::kStartPending) {
                    service_status(w);
                    w.u32le(1061);  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                    return;
                }
                if (control_status == 0) state = svcctl::kStopPending;
                service_status(w);
                w.u32le(control_status);
                return;
            case svcctl::kRCloseServiceHandle:
                --open_handles;
                w.zeros(20).u32le(0);
                return;
            default:
                ADD_FAILURE() << "unexpected opnum " << opnum;
        }
    }
};

// Start options whose waits take no time: the pauses move a clock of their own, and add up
// in `slept` when given.
ServiceStartOptions quick(bool allow_enable, std::chrono::milliseconds* slept = nullptr) {
    auto elapsed = std::make_shared<std::chrono::milliseconds>(0);
    ServiceStartOptions o;
    o.allow_enable = allow_enable;
    o.clock = [elapsed] { return std::chrono::steady_clock::time_point{} + *elapsed; };
    o.sleep = [elapsed, slept](std::chrono::milliseconds d) {
        *elapsed += d;
        if (slept) *slept += d;
    };
    return o;
}

struct Started {
    ServiceStartOutcome outcome;
    std::vector<ServiceChange> recorded;
};

Started start(ScriptedScm& scm, const ServiceStartOptions& options) {
    SvcctlClient client{scm};
    EXPECT_EQ(client.bind(), 0u);
    Started s;
    s.outcome = start_remote_registry(client, "10.0.0.5", options,
                                      [&](const ServiceChange& c) { s.recorded.push_back(c); });
    return s;
}

std::string restore(ScriptedScm& scm, const ServiceChange& change,
                    const ServiceStartOptions& options = quick(false)) {
    SvcctlClient client{scm};
    EXPECT_EQ(client.bind(), 0u);
    return restore_remote_registry(client, "10.0.0.5", change, options);
}

TEST(RemoteRegistryStart, EachStateOfTheServiceGetsItsBranch) {
    struct Case {
        const char* name;
        std::uint32_t state;
        std::uint32_t start_type;
        bool allow_enable;
        Status open_service_status;
        Result result;
        bool started;  // the change recorded last
        bool start_type_changed;
        std::vector<std::uint32_t> start_types_set;
        const char* note;  // a part of it
    };
    const Case cases[] = {
        {"running",
         svcctl::kRunning,
         svcctl::kDemandStart,
         false,
         0,
         Result::AlreadyRunning,
         false,
         false,
         {},
         ""},
        {"manual",
         svcctl::kStopped,
         svcctl::kDemandStart,
         false,
         0,
         Result::Started,
         true,
         false,
         {},
         ""},
        {"automatic but stopped",
         svcctl::kStopped,
         svcctl::kAutoStart,
         false,
         0,
         Result::Started,
         true,
         false,
         {},
         ""},
        {"disabled, not allowed",
         svcctl::kStopped,
         svcctl::kDisabled,
         false,
         0,
         Result::Disabled,
         false,
         false,
         {},
         "Remote Registry is disabled on 10.0.0.5; SANDPIPER_REMOTE_REGISTRY=enable"},
        {"disabled, allowed",
         svcctl::kStopped,
         svcctl::kDisabled,
         true,
         0,
         Result::Started,
         true,
         true,
         {svcctl::kDemandStart},
         ""},
        {"access denied",
         svcctl::kStopped,
         svcctl::kDemandStart,
         false,
         5,
         Result::Refused,
         false,
         false,
         {},
         "could not open Remote Registry on 10.0.0.5 (access denied)"},
        {"no such service",
         svcctl::kStopped,
         svcctl::kDemandStart,
         false,
         1060,
         Result::Refused,
         false,
         false,
         {},
         "(no such service)"},
    };
    for (const Case& c : cases) {
        ScriptedScm scm;
        scm.state = c.state;
        scm.start_type = c.start_type;
        scm.open_service_status = c.open_service_status;
        const Started s = start(scm, quick(c.allow_enable));
        EXPECT_EQ(s.outcome.result, c.result) << c.name;
        EXPECT_NE(s.outcome.note.find(c.note), std::string::npos)
            << c.name << ": " << s.outcome.note;
        EXPECT_EQ(scm.service_name, "RemoteRegistry") << c.name;
        EXPECT_EQ(scm.start_types_set, c.start_types_set) << c.name;
        const ServiceChange last = s.recorded.empty() ? ServiceChange{} : s.recorded.back();
        EXPECT_EQ(last.started, c.started) << c.name;
        EXPECT_EQ(last.previous_start_type.has_value(), c.start_type_changed) << c.name;
        EXPECT_EQ(scm.state == svcctl::kRunning, s.outcome.running()) << c.name;
        EXPECT_EQ(scm.open_handles, 0) << c.name << ": every handle is closed again";
        // The change to set the start type is asked for only when it may be used.
        EXPECT_EQ((scm.service_access & svcctl::kServiceChangeConfig) != 0,
                  c.allow_enable && c.open_service_status == 0)
            << c.name;
    }
}

TEST(RemoteRegistryStart, ServiceThatNeverRunsIsWaitedForTenSecondsAndUndone) {
    ScriptedScm scm;
    scm.start_type = svcctl::kDisabled;
    scm.pending_answers = -1;
    std::chrono::milliseconds slept{0};
    const Started s = start(scm, quick(true, &slept));
    EXPECT_EQ(s.outcome.result, Result::NotRunning);
    EXPECT_EQ(slept, std::chrono::milliseconds(10000));
    EXPECT_EQ(s.outcome.note,
              "Remote Registry on 10.0.0.5 did not reach RUNNING within 10 s; stopped and set "
              "back again");
    // It was stopped, and its start type set back to Disabled.
    EXPECT_EQ(scm.calls.back(), svcctl::kRCloseServiceHandle);
    EXPECT_EQ(scm.state, svcctl::kStopPending);
    EXPECT_EQ(scm.start_types_set,
              (std::vector<std::uint32_t>{svcctl::kDemandStart, svcctl::kDisabled}));
    ASSERT_FALSE(s.recorded.empty());
    EXPECT_FALSE(s.recorded.back().any()) << "nothing is left to undo at the survey's end";
}

TEST(RemoteRegistryStart, RestoreStopsWhatWasStartedAndSetsTheStartTypeBack) {
    ScriptedScm scm;
    scm.start_type = svcctl::kDisabled;
    const Started s = start(scm, quick(true));
    ASSERT_EQ(s.outcome.result, Result::Started);
    ASSERT_EQ(scm.state, svcctl::kRunning);

    ScriptedScm later = scm;  // the same host, over the session of the restore
    later.calls.clear();
    later.start_types_set.clear();
    EXPECT_EQ(restore(later, s.recorded.back()),
              "enabled and started Remote Registry on 10.0.0.5; restored after the survey");
    EXPECT_EQ(later.state, svcctl::kStopPending);
    EXPECT_EQ(later.start_types_set, std::vector<std::uint32_t>{svcctl::kDisabled});
    EXPECT_EQ(later.open_handles, scm.open_handles);

    ScriptedScm manual;
    manual.state = svcctl::kRunning;
    EXPECT_EQ(restore(manual, ServiceChange{true, std::nullopt}),
              "started Remote Registry on 10.0.0.5; restored after the survey");
    EXPECT_TRUE(manual.start_types_set.empty()) << "a Manual service keeps its start type";
}

TEST(RemoteRegistryStart, RestoreThatFailsSaysWhatIsLeft) {
    ScriptedScm refusing;
    refusing.state = svcctl::kRunning;
    refusing.control_status = 1051;  // ERROR_DEPENDENT_SERVICES_RUNNING
    EXPECT_EQ(restore(refusing, ServiceChange{true, std::nullopt}),
              "started Remote Registry on 10.0.0.5; could not restore it after the survey "
              "(error 1051)");
    ScriptedScm denied;
    denied.open_manager_status = 5;
    EXPECT_EQ(restore(denied, ServiceChange{true, svcctl::kDisabled}),
              "enabled and started Remote Registry on 10.0.0.5; could not restore it after the "
              "survey (access denied)");
    EXPECT_EQ(unrestored_note("10.0.0.5", ServiceChange{true, std::nullopt}, 53),
              "started Remote Registry on 10.0.0.5; could not restore it after the survey "
              "(error 53)");
}

TEST(RemoteRegistryStart, FailedStartUndoesTheStartTypeAtOnce) {
    ScriptedScm scm;
    scm.start_type = svcctl::kDisabled;
    scm.start_status = 5;
    const Started s = start(scm, quick(true));
    EXPECT_EQ(s.outcome.result, Result::Refused);
    EXPECT_EQ(s.outcome.note, "could not start Remote Registry on 10.0.0.5 (access denied)");
    EXPECT_EQ(scm.start_types_set,
              (std::vector<std::uint32_t>{svcctl::kDemandStart, svcctl::kDisabled}));
    ASSERT_FALSE(s.recorded.empty());
    EXPECT_FALSE(s.recorded.back().any());
}

TEST(RemoteRegistryStart, ChangeWhoseReplyIsLostStaysRecordedAndIsUndoneOverANewSession) {
    struct Case {
        const char* name;
        std::uint32_t start_type;
        int pending_answers;
        std::uint16_t lost_opnum;
        int lost_after;
        ChannelError lost_as;
        Result result;
        const char* note;
        ServiceChange recorded;  // the change left to undo after the survey
        std::uint32_t state;     // as the lost call left the host
        const char* restored;
        std::vector<std::uint32_t> start_types_restored;
    };
    const Case cases[] = {
        {"start carried out, answered past the wait",
         svcctl::kDemandStart,
         2,
         svcctl::kRStartServiceW,
         0,
         ChannelError::Timeout,
         Result::Refused,
         "the service manager of 10.0.0.5 did not answer the start of Remote Registry; it is "
         "undone after the survey",
         ServiceChange{true, std::nullopt, true},
         svcctl::kStartPending,
         "sent Remote Registry on 10.0.0.5 a start that was not answered; restored after the "
         "survey",
         {}},
        {"start of an enabled service, connection cut before its answer",
         svcctl::kDisabled,
         2,
         svcctl::kRStartServiceW,
         0,
         ChannelError::Closed,
         Result::Refused,
         "the service manager of 10.0.0.5 did not answer the start of Remote Registry; it is "
         "undone after the survey",
         ServiceChange{true, svcctl::kDisabled, true},
         svcctl::kStartPending,
         "set Remote Registry on 10.0.0.5 to Manual and sent it a start that was not answered; "
         "restored after the survey",
         {svcctl::kDisabled}},
        {"change to Manual carried out, not answered",
         svcctl::kDisabled,
         2,
         svcctl::kRChangeServiceConfigW,
         0,
         ChannelError::Timeout,
         Result::Refused,
         "the service manager of 10.0.0.5 did not answer the change of Remote Registry to "
         "Manual; it is undone after the survey",
         ServiceChange{false, svcctl::kDisabled, true},
         svcctl::kStopped,
         "sent Remote Registry on 10.0.0.5 a change to Manual that was not answered; restored "
         "after the survey",
         {svcctl::kDisabled}},
        {"state after the start not answered",
         svcctl::kDemandStart,
         2,
         svcctl::kRQueryServiceStatus,
         1,
         ChannelError::Timeout,
         Result::NotRunning,
         "the service manager of 10.0.0.5 did not answer the state of Remote Registry after its "
         "start; it is undone after the survey",
         ServiceChange{true, std::nullopt, false},
         svcctl::kStartPending,
         "started Remote Registry on 10.0.0.5; restored after the survey",
         {}},
        {"stop of a start that never ran not answered",
         svcctl::kDemandStart,
         -1,
         svcctl::kRControlService,
         0,
         ChannelError::Timeout,
         Result::NotRunning,
         "Remote Registry on 10.0.0.5 did not reach RUNNING within 10 s; the stop was not "
         "answered, and it is undone after the survey",
         ServiceChange{true, std::nullopt, false},
         svcctl::kStopPending,
         "started Remote Registry on 10.0.0.5; restored after the survey",
         {}},
    };
    for (const Case& c : cases) {
        ScriptedScm scm;
        scm.start_type = c.start_type;
        scm.pending_answers = c.pending_answers;
        scm.lost_opnum = c.lost_opnum;
        scm.lost_after = c.lost_after;
        scm.lost_as = c.lost_as;
        const Started s = start(scm, quick(true));
        EXPECT_EQ(s.outcome.result, c.result) << c.name;
        EXPECT_EQ(s.outcome.note, c.note) << c.name;
        EXPECT_EQ(scm.state, c.state) << c.name;
        ASSERT_FALSE(s.recorded.empty()) << c.name;
        // Recorded before it was sent, and never taken back: the client could not undo it.
        const ServiceChange& last = s.recorded.back();
        EXPECT_EQ(last.started, c.recorded.started) << c.name;
        EXPECT_EQ(last.previous_start_type, c.recorded.previous_start_type) << c.name;
        EXPECT_EQ(last.unanswered, c.recorded.unanswered) << c.name;

        // The undo after the survey, over a session of its own, on a host that will not stop a
        // service while it is still starting.
        ScriptedScm later = scm.reconnected();
        later.stop_refused_while_starting = true;
        EXPECT_EQ(restore(later, last), c.restored) << c.name;
        EXPECT_NE(later.state, svcctl::kRunning) << c.name;
        EXPECT_NE(later.state, svcctl::kStartPending) << c.name;
        EXPECT_EQ(later.start_types_set, c.start_types_restored) << c.name;
        EXPECT_EQ(later.open_handles, 0) << c.name;
    }
}

TEST(RemoteRegistryStart, UndoThatIsNotAnsweredSaysWhatStateTheHostMayBeIn) {
    struct Case {
        ServiceChange change;
        std::uint16_t lost_opnum;
        const char* note;
    };
    const Case cases[] = {
        {ServiceChange{true, std::nullopt}, svcctl::kRControlService,
         "Remote Registry on 10.0.0.5 may still be running: the stop was not answered"},
        {ServiceChange{true, svcctl::kDisabled}, svcctl::kRControlService,
         "Remote Registry on 10.0.0.5 may still be running and set to Manual: the stop was not "
         "answered"},
        {ServiceChange{true, svcctl::kDisabled}, svcctl::kRChangeServiceConfigW,
         "Remote Registry on 10.0.0.5 may still be set to Manual: the change back to Disabled "
         "was not answered"},
        {ServiceChange{true, std::nullopt}, svcctl::kROpenServiceW,
         "Remote Registry on 10.0.0.5 may still be running: the service manager stopped "
         "answering"},
    };
    for (const Case& c : cases) {
        ScriptedScm scm;
        scm.state = svcctl::kRunning;
        scm.lost_opnum = c.lost_opnum;
        EXPECT_EQ(restore(scm, c.change), c.note);
    }
}

TEST(RemoteRegistryStart, LaterConnectKeepsWhatAnEarlierLostReplyLeftToUndo) {
    // The first connect of a survey enables the service; the reply to its start is lost.
    ScriptedScm first;
    first.start_type = svcctl::kDisabled;
    first.lost_opnum = svcctl::kRStartServiceW;
    const Started lost = start(first, quick(true));
    ASSERT_FALSE(lost.recorded.empty());
    const ServiceChange outstanding = lost.recorded.back();

    // The service failed to start in the end; a later connect finds it Manual and stopped,
    // and starts it. Its records join what the first one left, as the connector keeps them.
    ScriptedScm second = first.reconnected();
    second.state = svcctl::kStopped;
    SvcctlClient client{second};
    ASSERT_EQ(client.bind(), 0u);
    ServiceChange kept;
    const auto outcome =
        start_remote_registry(client, "10.0.0.5", quick(true),
                              [&](const ServiceChange& c) { kept = combined(outstanding, c); });
    ASSERT_EQ(outcome.result, Result::Started);
    EXPECT_TRUE(second.start_types_set.empty()) << "it was Manual already";

    ScriptedScm last = second.reconnected();
    EXPECT_EQ(restore(last, kept),
              "set Remote Registry on 10.0.0.5 to Manual and sent it a start that was not "
              "answered; restored after the survey");
    EXPECT_EQ(last.start_types_set, std::vector<std::uint32_t>{svcctl::kDisabled})
        << "back to Disabled, as it was before the survey";
    EXPECT_EQ(last.state, svcctl::kStopPending);
    // Nothing earlier outstanding: a connect's records stand as they are.
    EXPECT_FALSE(combined(ServiceChange{}, ServiceChange{}).any());
    EXPECT_TRUE(combined(ServiceChange{}, ServiceChange{true, std::nullopt}).started);
}

}  // namespace
}  // namespace sandpiper::smb
