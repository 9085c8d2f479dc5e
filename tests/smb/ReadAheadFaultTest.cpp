#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/smb/SambaFixture.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;

constexpr const char* kAddress = "127.0.7.61";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kValues[] = {"DisplayName", "DisplayVersion", "InstallDate", "ProductID",
                                   "UninstallString"};

constexpr int kKits = 6;
// The keys below the Uninstall key that have subkeys: the suite, each kit and its first part.
constexpr int kNestedKeys = 1 + 2 * kKits;

// Enough entries that every pipe reads several, with values absent in turn, a value past
// what the read-ahead asks for, a DWORD and nested keys.
std::string registry() {
    const std::string base = std::string("[HKEY_LOCAL_MACHINE\\") + kUninstall;
    std::string reg = "Windows Registry Editor Version 5.00\n\n" + base + "]\n\n";
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        reg += base + "\\Entry" + n + "]\n";
        if (i % 4 != 3) reg += "\"DisplayName\"=\"Entry " + n + "\"\n";
        if (i % 3 != 2) reg += "\"DisplayVersion\"=\"1." + n + "\"\n";
        if (i % 2 == 0) reg += "\"InstallDate\"=\"2024" + std::to_string(1001 + i) + "\"\n";
        if (i % 9 == 0) reg += "\"ProductID\"=\"PID-" + n + "\"\n";
        reg += "\"UninstallString\"=\"remove " + n + "\"\n\n";
    }
    reg += base + "\\Large]\n\"DisplayName\"=\"" + std::string(3000, 'x') + "\"\n\n";
    reg += base + "\\Dword]\n\"DisplayName\"=\"Dword\"\n\"DisplayVersion\"=dword:00020001\n\n";
    reg += base + "\\Suite\\Part]\n\"DisplayName\"=\"Part\"\n\n";
    // Kits of two parts, the first with a patch below it: nested keys on two levels.
    for (int k = 0; k < kKits; ++k) {
        const std::string kit = base + "\\Kit" + std::to_string(k);
        reg += kit + "\\Part0]\n\"DisplayName\"=\"Kit part\"\n\n";
        reg += kit + "\\Part0\\Patch]\n\"DisplayName\"=\"Kit patch\"\n\n";
        reg += kit + "\\Part1]\n\"DisplayVersion\"=\"2.0\"\n\n";
    }
    return reg;
}

// Every answer the listing gets from walking the tree: each status, name, count and value.
void walk(Registry& registry, HKEY root, const std::string& path, std::ostringstream& out) {
    HKEY parent = kNoKey;
    const Status opened = registry.RegOpenKeyExA(root, path, 0, KEY_ENUMERATE_SUB_KEYS, parent);
    out << "enumerate " << path << ": " << opened << "\n";
    if (opened != win32::ERROR_SUCCESS) return;
    std::vector<std::string> names;
    // The status that ends the enumeration is written before the loop stops, so a listing that
    // ends early or with another error shows up as a difference.
    for (std::uint32_t i = 0;; ++i) {
        std::string name;
        const Status s = registry.RegEnumKeyExA(parent, i, 256, name);
        out << "  " << i << ": " << s << " " << name << "\n";
        if (s != win32::ERROR_SUCCESS) break;
        names.push_back(name);
    }
    // The names are collected first and the parent closed, since children are opened by full path
    // from the root. With the child also closed before the descent, handles do not pile up with
    // depth.
    registry.RegCloseKey(parent);
    for (const std::string& name : names) {
        const std::string child = path + "\\" + name;
        HKEY key = kNoKey;
        const Status s = registry.RegOpenKeyExA(root, child, 0, KEY_QUERY_VALUE, key);
        out << child << ": " << s << "\n";
        if (s != win32::ERROR_SUCCESS) continue;
        std::uint32_t sub_keys = 0;
        out << "  info " << registry.RegQueryInfoKeyA(key, sub_keys) << " " << sub_keys << "\n";
        for (const char* value : kValues) {
            RegValue v;
            const Status q = registry.RegQueryValueExA(key, value, 1024, v);
            // Type, size and data are written for failed queries too, so what a failure leaves in
            // the result is compared as well.
            out << "  " << value << ": " << q << " " << v.type << " " << v.data.size() << " "
                << v.data << "\n";
        }
        registry.RegCloseKey(key);
        if (sub_keys > 0) walk(registry, root, child, out);
    }
}

// What goes wrong on the pipes: from the `nth` call of `opnum` (any, for -1) on a pipe of
// `channel` (every one, for -1), the pipe breaks or the calls fault, every one or that one.
struct Script {
    const char* name;
    int channel;
    int opnum;
    // Counted from 1 on each pipe separately, and only over calls that match the opnum.
    int nth;
    bool break_pipe;
    bool every;
};

// Passes calls to the real pipe, except where the script says otherwise.
class FaultingPipe final : public RpcPipe {
  public:
    FaultingPipe(std::unique_ptr<RpcPipe> inner, const Script& script, std::atomic<int>& injected)
        : inner_(std::move(inner)), script_(script), injected_(injected) {}

    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        // A DCE/RPC request header takes 24 bytes, with the opnum in its last two, low byte first:
        // 0f 00 is 15. Shorter input has no opnum to read and passes through uncounted.
        if (input.size() < 24) return inner_->transceive(input, max_output, output, more);
        const int opnum = input[22] | (input[23] << 8);
        if (script_.opnum < 0 || opnum == script_.opnum) ++seen_;
        // The opnum is tested again because the count stands still between matching calls. With
        // nth 2 and a single strike, a call of another opnum right after the second match would
        // still see a count of 2 and be struck.
        const bool struck = seen_ >= script_.nth && (script_.every || seen_ == script_.nth) &&
                            (script_.opnum < 0 || opnum == script_.opnum);
        if (!struck) return inner_->transceive(input, max_output, output, more);
        ++injected_;
        // STATUS_PIPE_BROKEN: this pipe is gone, the connection is not.
        if (script_.break_pipe) return SmbOutcome::of(SmbOutcome::Kind::Server, 0xC000014B);
        // The fault carries the call id of the request, bytes 12 to 15, so that it reads as the
        // answer to this very call.
        output = fault(static_cast<std::uint32_t>(input[12] | (input[13] << 8) | (input[14] << 16) |
                                                  (input[15] << 24)));
        more = false;
        return SmbOutcome::success();
    }
    // Writes and reads go straight through and are not counted; faults are injected only in
    // transceive.
    SmbOutcome write(ByteView data) override { return inner_->write(data); }
    SmbOutcome read(std::uint32_t length, Bytes& data, bool& more) override {
        return inner_->read(length, data, more);
    }

  private:
    // A fault PDU for `call_id`, with RPC_X_BAD_STUB_DATA.
    static Bytes fault(std::uint32_t call_id) {
        ByteWriter w;
        w.u8(5).u8(0).u8(3).u8(3).u8(0x10).u8(0).u8(0).u8(0);  // fault, first and last
        // 32 is the whole length: the 16-byte header and the 16 bytes written on the next line.
        w.u16le(32).u16le(0).u32le(call_id);
        w.u32le(0).u16le(0).u8(0).u8(0).u32le(0x000006F7).u32le(0);
        return w.take();
    }

    std::unique_ptr<RpcPipe> inner_;
    // Held by reference, as is the counter, so both must outlive the pipe. The test owns them
    // across the whole survey.
    const Script& script_;
    std::atomic<int>& injected_;
    int seen_ = 0;
};

// A response PDU of `call_id` carrying `stub` (MS-RPCE 2.2.2.1, 12.6.4.10).
Bytes response_pdu(std::uint32_t call_id, const Bytes& stub) {
    ByteWriter w;
    w.u8(5).u8(0).u8(2).u8(3).u8(0x10).u8(0).u8(0).u8(0);  // response, first and last
    w.u16le(static_cast<std::uint16_t>(24 + stub.size())).u16le(0).u32le(call_id);
    w.u32le(static_cast<std::uint32_t>(stub.size())).u16le(0).u8(0).u8(0);  // alloc hint, ...
    w.bytes(view(stub));
    return w.take();
}

// Answers BaseRegEnumKey at every index with a name of its own, `name_length` characters
// long, as a server whose enumeration never ends; an open of such a name is answered "not
// found". Every other call goes to the real pipe.
class EndlessPipe final : public PassThroughPipe {
  public:
    struct Seen {
        std::atomic<int> names{0};
        std::atomic<std::uint32_t> highest{0};
    };
    EndlessPipe(std::unique_ptr<RpcPipe> inner, std::size_t name_length, Seen& seen)
        : PassThroughPipe(std::move(inner)), name_length_(name_length), seen_(seen) {}

    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        // A request (PTYPE 0) of the first fragment: its opnum at 22, its stub from 24.
        if (input.size() < 24 || input[2] != 0)
            return PassThroughPipe::transceive(input, max_output, output, more);
        const int opnum = input[22] | (input[23] << 8);
        const std::uint32_t call_id = input[12] | (input[13] << 8) | (input[14] << 16) |
                                      (static_cast<std::uint32_t>(input[15]) << 24);
        const ByteView stub = input.subspan(24);
        more = false;
        if (opnum == winreg::kBaseRegEnumKey && stub.size() >= 24) {
            // The key's handle (20 bytes), then the index.
            const std::uint32_t index = stub[20] | (stub[21] << 8) | (stub[22] << 16) |
                                        (static_cast<std::uint32_t>(stub[23]) << 24);
            ++seen_.names;
            std::uint32_t highest = seen_.highest.load();
            while (index > highest && !seen_.highest.compare_exchange_weak(highest, index)) {
            }
            output = response_pdu(call_id, enum_key_stub(name_of(index)));
            return SmbOutcome::success();
        }
        if (opnum == winreg::kBaseRegOpenKey && contains(stub, ndr::wide_z("Phantom"))) {
            ByteWriter w;
            w.bytes(ByteView{winreg::Handle{}}).u32le(win32::ERROR_FILE_NOT_FOUND);
            output = response_pdu(call_id, w.take());
            return SmbOutcome::success();
        }
        return PassThroughPipe::transceive(input, max_output, output, more);
    }

  private:
    std::string name_of(std::uint32_t index) const {
        std::string name = "Phantom" + std::to_string(index);
        name.resize(std::max(name.size(), name_length_), 'x');
        return name;
    }
    // The name as an RRP_UNICODE_STRING, no class, no time, and success (MS-RRP 3.1.5.10).
    static Bytes enum_key_stub(const std::string& name) {
        const Bytes chars = ndr::wide_z(name);
        ByteWriter w;
        w.u16le(static_cast<std::uint16_t>(chars.size()))
            .u16le(static_cast<std::uint16_t>(chars.size()))
            .u32le(0x00020000);
        ndr::wide_array(w, view(chars));
        w.u32le(0).u32le(0).u32le(0);
        return w.take();
    }
    // Whether `stub` holds the UTF-16 text of `wide`, less its NUL.
    static bool contains(ByteView stub, const Bytes& wide) {
        const auto end = wide.end() - 2;
        return std::search(stub.begin(), stub.end(), wide.begin(), end) != stub.end();
    }

    std::size_t name_length_;
    Seen& seen_;
};

// Counts the calls of `opnum` that reach the pipe whose request holds the UTF-16 text of
// `text` (any, when empty).
class CountingPipe final : public PassThroughPipe {
  public:
    CountingPipe(std::unique_ptr<RpcPipe> inner, std::uint16_t opnum, const std::string& text,
                 std::atomic<int>& calls)
        : PassThroughPipe(std::move(inner)),
          opnum_(opnum),
          text_(ndr::wide_z(text)),
          calls_(calls) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        if (input.size() >= 24 && input[2] == 0 && (input[22] | (input[23] << 8)) == opnum_ &&
            std::search(input.begin(), input.end(), text_.begin(), text_.end() - 2) != input.end())
            ++calls_;
        return PassThroughPipe::transceive(input, max_output, output, more);
    }

  private:
    std::uint16_t opnum_;
    Bytes text_;
    std::atomic<int>& calls_;
};

// Records which threads carry the calls of the pipes, and how many pipes have a call in
// flight at once.
class ThreadRecordingPipe final : public PassThroughPipe {
  public:
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        int in_flight = 0;
        int most_in_flight = 0;
    };
    ThreadRecordingPipe(std::unique_ptr<RpcPipe> inner, Seen& seen)
        : PassThroughPipe(std::move(inner)), seen_(seen) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        {
            std::lock_guard lock{seen_.mutex};
            seen_.threads.insert(std::this_thread::get_id());
            seen_.most_in_flight = std::max(seen_.most_in_flight, ++seen_.in_flight);
        }
        const SmbOutcome o = PassThroughPipe::transceive(input, max_output, output, more);
        std::lock_guard lock{seen_.mutex};
        --seen_.in_flight;
        return o;
    }

  private:
    Seen& seen_;
};

// Stops the server (as a host that stops answering) at the `nth` call on any pipe.
class StoppingPipe final : public PassThroughPipe {
  public:
    StoppingPipe(std::unique_ptr<RpcPipe> inner, sandpiper::test::SambaServer& server, int nth,
                 std::atomic<int>& calls)
        : PassThroughPipe(std::move(inner)), server_(server), nth_(nth), calls_(calls) {}
    SmbOutcome transceive(ByteView input, std::uint32_t max_output, Bytes& output,
                          bool& more) override {
        if (++calls_ == nth_) server_.pause();
        return PassThroughPipe::transceive(input, max_output, output, more);
    }

  private:
    sandpiper::test::SambaServer& server_;
    int nth_;
    std::atomic<int>& calls_;
};

// Options whose read-ahead pipes count calls as CountingPipe does.
SmbConnectorOptions counting(std::uint16_t opnum, const std::string& text,
                             std::atomic<int>& calls) {
    SmbConnectorOptions options = fast_options();
    options.host.read_ahead = true;
    options.host.read_ahead_options.wrap_pipe = [opnum, text, &calls](std::unique_ptr<RpcPipe> pipe,
                                                                      std::size_t) {
        return std::unique_ptr<RpcPipe>(
            std::make_unique<CountingPipe>(std::move(pipe), opnum, text, calls));
    };
    return options;
}

class ReadAheadFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without Samba the server stays null and SetUp skips each test. If the start fails
        // instead, the error text is kept for SetUp to report.
        if (!sandpiper::test::why_no_samba().empty()) return;
        sandpiper::test::SambaConfig config;
        config.address = kAddress;
        config.users = {{kUser, kPassword}};
        config.registry = registry();
        std::string error;
        server_ = sandpiper::test::SambaServer::start(config, error).release();
        error_ = error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The skip has to come before the assertion, or a machine without Samba would fail rather
        // than skip.
        if (const std::string why = sandpiper::test::why_no_samba(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_NE(server_, nullptr) << error_;
    }

    // The whole walk over a connector of its own.
    static std::string survey(bool read_ahead, const Script* script, std::atomic<int>& injected) {
        SmbConnectorOptions options = fast_options();
        options.host.read_ahead = read_ahead;
        if (script != nullptr)
            options.host.read_ahead_options.wrap_pipe = [script, &injected](
                                                            std::unique_ptr<RpcPipe> pipe,
                                                            std::size_t channel) {
                if (script->channel >= 0 && channel != static_cast<std::size_t>(script->channel))
                    return pipe;
                return std::unique_ptr<RpcPipe>(
                    std::make_unique<FaultingPipe>(std::move(pipe), *script, injected));
            };
        return survey_with(options);
    }
    // The walk below `path` over a connector of its own.
    static void walk_with(const SmbConnectorOptions& options, const std::string& path,
                          std::ostringstream& out) {
        auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
        RegistryService service{nullptr, connector};
        HKEY root = kNoKey;
        const Status connected =
            service.RegConnectRegistryA(std::string("\\\\") + kAddress, HKEY_LOCAL_MACHINE, root);
        out << "connect " << connected << "\n";
        if (connected != win32::ERROR_SUCCESS) return;
        walk(service, root, path, out);
        service.RegCloseKey(root);
    }
    static std::string survey_with(const SmbConnectorOptions& options) {
        std::ostringstream out;
        walk_with(options, kUninstall, out);
        return out.str();
    }

    // Options whose read-ahead pipes enumerate without end, with names of `name_length`.
    static SmbConnectorOptions endless(std::size_t name_length, EndlessPipe::Seen& seen) {
        SmbConnectorOptions options = fast_options();
        options.host.read_ahead = true;
        // A read-ahead that ran on would end only here.
        options.host.host_timeout = std::chrono::seconds(20);
        options.host.read_ahead_options.wrap_pipe =
            [name_length, &seen](std::unique_ptr<RpcPipe> pipe, std::size_t) {
                return std::unique_ptr<RpcPipe>(
                    std::make_unique<EndlessPipe>(std::move(pipe), name_length, seen));
            };
        return options;
    }

    static sandpiper::test::SambaServer* server_;
    static std::string error_;
};

sandpiper::test::SambaServer* ReadAheadFaults::server_ = nullptr;
std::string ReadAheadFaults::error_;

// A pipe that breaks or a call that faults in the middle of the read-ahead leaves those
// answers to the direct calls, which give what they give without the read-ahead.
TEST_F(ReadAheadFaults, AnswersAreThoseOfTheDirectCalls) {
    std::atomic<int> unused{0};
    const std::string direct = survey(false, nullptr, unused);
    // These two checks prove that the reference reached the last entry and the oversized value.
    // Otherwise two walks that both failed at the start could compare as equal.
    ASSERT_NE(direct.find("Entry119: 0"), std::string::npos) << direct;
    ASSERT_NE(direct.find("DisplayName: 234"), std::string::npos) << direct;
    // In the first script, channel 3 answers eight calls and breaks from the ninth on. In the
    // fourth, only the second subkey enumeration on channel 5 faults, and later calls get through
    // again.
    const Script scripts[] = {
        {"one pipe breaks", 3, -1, 9, true, true},
        {"every pipe breaks", -1, -1, 8, true, true},
        {"one call faults", 5, -1, 10, false, false},
        {"one subkey name faults", 5, winreg::kBaseRegEnumKey, 2, false, false},
        {"one value read faults", 7, winreg::kBaseRegQueryValue, 2, false, false},
        {"one key information faults", 9, winreg::kBaseRegQueryInfoKey, 2, false, false},
        {"the multiple-value call faults", -1, winreg::kBaseRegQueryMultipleValues, 1, false, true},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        std::atomic<int> injected{0};
        EXPECT_EQ(survey(true, &script, injected), direct);
        // Equal text proves nothing if no call was hit, for instance when a channel saw fewer
        // calls than nth.
        EXPECT_GT(injected.load(), 0) << "the script never struck";
    }
}

// A server that enumerates without end holds no more of the read-ahead than its budget: past
// it the walk asks the server itself, and gets what the direct calls get.
TEST_F(ReadAheadFaults, EndlessEnumerationStopsAtTheBudgetAndFallsBackToDirectCalls) {
    std::atomic<int> unused{0};
    const std::string direct = survey(false, nullptr, unused);
    constexpr std::size_t kBudget = 256 * 1024;
    for (const std::size_t name_length : {std::size_t{8}, std::size_t{1000}}) {
        SCOPED_TRACE("names of " + std::to_string(name_length));
        EndlessPipe::Seen seen;
        SmbConnectorOptions options = endless(name_length, seen);
        options.host.read_ahead_cap = kBudget;
        EXPECT_EQ(survey_with(options), direct);
        // Each enumeration read ahead (the Uninstall key's and its nested keys') stopped once
        // its names passed the budget, give or take one name in flight on each pipe.
        const int per_read = static_cast<int>(kBudget / (name_length + 64)) + 32;
        EXPECT_GT(seen.names.load(), 0);
        EXPECT_LE(seen.names.load(), (1 + kNestedKeys) * per_read);
    }
}

// The entries read ahead are held within the budget too: past it no more are read, and the
// walk asks the server for the rest.
TEST_F(ReadAheadFaults, EntriesPastTheBudgetAreLeftToDirectCalls) {
    std::atomic<int> unused{0};
    const std::string direct = survey(false, nullptr, unused);
    std::atomic<int> opens{0};
    SmbConnectorOptions options = counting(winreg::kBaseRegOpenKey, "Entry", opens);
    // The names of the 129 entries fit, and a few of the entries.
    options.host.read_ahead_cap = 24 * 1024;
    EXPECT_EQ(survey_with(options), direct);
    // Of the 120 EntryN keys, those within the budget and one in flight on each pipe.
    EXPECT_GT(opens.load(), 0);
    EXPECT_LT(opens.load(), 80);
}

// A nested key is read on the pipes that already hold the Uninstall key open, opened from
// there, and on no more of them than its subkeys and the end need; its answers stay those of
// the direct calls.
TEST_F(ReadAheadFaults, NestedKeysAreReadFromTheOpenTreeOnFewPipes) {
    std::atomic<int> unused{0};
    const std::string direct = survey(false, nullptr, unused);
    ASSERT_NE(direct.find("Kit5\\Part0\\Patch: 0"), std::string::npos) << direct;
    std::atomic<int> full_opens{0};
    EXPECT_EQ(survey_with(counting(winreg::kBaseRegOpenKey, "Uninstall\\Kit", full_opens)), direct);
    EXPECT_EQ(full_opens.load(), 0) << "a nested key was opened from the hive's root";
    std::atomic<int> names{0};
    EXPECT_EQ(survey_with(counting(winreg::kBaseRegEnumKey, "", names)), direct);
    // The Uninstall key's 129 names and its end, one index in flight past it on each of the
    // 32 pipes, and then each nested key's names and end, on as many pipes, with one more
    // index in flight on each: the suite's 1 name, each kit's 2 and each first part's 1.
    constexpr int kNested = 2 * (2 + kKits * (3 + 2));
    EXPECT_LE(names.load(), 130 + 32 + kNested);
}

// A read-ahead opens as many pipes as its work can use: a key of one subkey reads on one
// pipe, the machine's keys on their own few, and a large tree on one pipe per few subkeys
// up to the full count. The answers stay those of the direct calls.
TEST_F(ReadAheadFaults, PipesOpenedGrowWithTheWork) {
    const std::string suite = std::string(kUninstall) + "\\Suite";
    const std::vector<std::string_view> values(std::begin(kValues), std::end(kValues));
    struct Case {
        const char* name;
        std::string path;
        std::vector<ReadAheadKey> machine_keys;
        int machine_key_channels;
        int entries_per_channel;
        std::size_t pipes;
    };
    const Case cases[] = {
        {"a key of one subkey", suite, {}, 8, 8, 1},
        // Ten values to read, three pipes to read them; the small key's read takes the first.
        {"the machine's keys, then a small key",
         suite,
         {{kUninstall, values}, {suite, values}},
         3,
         8,
         3},
        // 129 subkeys and the end, eight to a pipe.
        {"a large tree", kUninstall, {}, 8, 8, 17},
        {"a large tree, a pipe to every two subkeys", kUninstall, {}, 8, 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmbConnectorOptions direct_options = fast_options();
        direct_options.host.read_ahead = false;
        std::ostringstream direct;
        walk_with(direct_options, c.path, direct);
        std::atomic<int> pipes{0};
        SmbConnectorOptions options = fast_options();
        options.host.read_ahead = true;
        options.host.read_ahead_options.machine_keys = c.machine_keys;
        options.host.read_ahead_options.machine_key_channels = c.machine_key_channels;
        options.host.read_ahead_options.entries_per_channel = c.entries_per_channel;
        options.host.read_ahead_options.wrap_pipe = [&pipes](std::unique_ptr<RpcPipe> pipe,
                                                             std::size_t) {
            ++pipes;
            return pipe;
        };
        std::ostringstream ahead;
        walk_with(options, c.path, ahead);
        EXPECT_EQ(ahead.str(), direct.str());
        EXPECT_EQ(static_cast<std::size_t>(pipes.load()), c.pipes);
    }
}

// The pipes' calls are all made by the thread that asked, with many of them in flight at
// once: no thread is started for a pipe.
TEST_F(ReadAheadFaults, PipesAreServedByTheCallingThreadAlone) {
    std::atomic<int> unused{0};
    const std::string direct = survey(false, nullptr, unused);
    ThreadRecordingPipe::Seen seen;
    SmbConnectorOptions options = fast_options();
    options.host.read_ahead = true;
    options.host.read_ahead_options.wrap_pipe = [&seen](std::unique_ptr<RpcPipe> pipe,
                                                        std::size_t) {
        return std::unique_ptr<RpcPipe>(
            std::make_unique<ThreadRecordingPipe>(std::move(pipe), seen));
    };
    EXPECT_EQ(survey_with(options), direct);
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_GE(seen.most_in_flight, 16);
}

// A host that stops answering in the middle of a read-ahead ends it within the I/O time-out:
// every pipe's call in flight fails with the connection, the survey's later calls fail at
// once, and the host's report tells why.
TEST_F(ReadAheadFaults, HostThatStopsAnsweringMidReadEndsItWithinTheTimeout) {
    SmbConnectorOptions options = fast_options();
    options.host.read_ahead = true;
    options.host.transport.io_timeout = std::chrono::milliseconds(700);
    std::atomic<int> calls{0};
    options.host.read_ahead_options.wrap_pipe = [&calls](std::unique_ptr<RpcPipe> pipe,
                                                         std::size_t) {
        // Past the pipes' set-up, with the entries' calls under way on every pipe.
        return std::unique_ptr<RpcPipe>(
            std::make_unique<StoppingPipe>(std::move(pipe), *server_, 400, calls));
    };
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(std::string("\\") + kAddress, HKEY_LOCAL_MACHINE, root),
              0u);
    const auto start = std::chrono::steady_clock::now();
    std::ostringstream out;
    walk(service, root, kUninstall, out);
    const auto took = std::chrono::steady_clock::now() - start;
    server_->resume();
    service.RegCloseKey(root);
    EXPECT_GE(calls.load(), 400);
    EXPECT_LT(took, std::chrono::seconds(3)) << out.str();
    const HostReport report = connector->report(kAddress);
    EXPECT_TRUE(report.broken);
    EXPECT_EQ(report.reason, "no reply within 700 ms");
    // The walk read nothing of the tree: its first enumeration was the read-ahead's.
    EXPECT_EQ(out.str().find("Entry0"), std::string::npos) << out.str();
}

// Within the budget, the read-ahead takes no more names of a key than the walk does; the index
// after them goes to the server.
TEST_F(ReadAheadFaults, EndlessEnumerationStopsAtTheWalksNameCap) {
    EndlessPipe::Seen seen;
    SmbConnectorOptions options = endless(8, seen);
    options.host.read_ahead_cap = 32 * 1024 * 1024;
    auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey, key = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA(std::string("\\\\") + kAddress, HKEY_LOCAL_MACHINE, root),
              0u);
    ASSERT_EQ(service.RegOpenKeyExA(root, kUninstall, 0, KEY_ENUMERATE_SUB_KEYS, key), 0u);
    std::string name;
    EXPECT_EQ(service.RegEnumKeyExA(key, 0, 256, name), 0u);
    EXPECT_EQ(name, "Phantom0");
    const auto last = static_cast<std::uint32_t>(kMaxSubKeyNames - 1);
    EXPECT_EQ(service.RegEnumKeyExA(key, last, 256, name), 0u);
    EXPECT_EQ(name, "Phantom65535");
    EXPECT_EQ(seen.highest.load(), last);
    EXPECT_EQ(seen.names.load(), static_cast<int>(kMaxSubKeyNames));
    // Samba's own answer for an index past its 123 entries.
    EXPECT_EQ(service.RegEnumKeyExA(key, last + 1, 256, name), win32::ERROR_NO_MORE_ITEMS);
    service.RegCloseKey(key);
    service.RegCloseKey(root);
}

}  // namespace
}  // namespace sandpiper::smb
