/*
 * Checks that reading a remote registry with read-ahead gives the same answers as reading it
 * without, even when pipes break or calls fault midway. A Samba server shared by the suite holds a
 * generated Uninstall tree, and the walk writes each status and value it gets into one text. The
 * text of a run without read-ahead is the reference. Each script then repeats the walk with pipes
 * wrapped so that chosen calls fail, and its text must equal the reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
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

// Enough entries that every pipe reads several, with values absent in turn, a value past
// what the read-ahead asks for, a DWORD and nested keys.
std::string registry() {
    const std::string base = std::string("[HKEY_LOCAL_MACHINE\\") + kUninstall;
    std::string reg = "Windows Registry Editor Version 5.00\n\n" + base + "]\n\n";
    // The remainders leave out different values on different entries: Entry3 has no DisplayName,
    // Entry2 no DisplayVersion, Entry1 no InstallDate, and only multiples of 9 have a ProductID.
    // Adding 1001 keeps the date at eight digits, from 20241001 for Entry0 to 20241119 for
    // Entry118.
    for (int i = 0; i < 120; ++i) {
        const std::string n = std::to_string(i);
        reg += base + "\\Entry" + n + "]\n";
        if (i % 4 != 3) reg += "\"DisplayName\"=\"Entry " + n + "\"\n";
        if (i % 3 != 2) reg += "\"DisplayVersion\"=\"1." + n + "\"\n";
        if (i % 2 == 0) reg += "\"InstallDate\"=\"2024" + std::to_string(1001 + i) + "\"\n";
        if (i % 9 == 0) reg += "\"ProductID\"=\"PID-" + n + "\"\n";
        reg += "\"UninstallString\"=\"remove " + n + "\"\n\n";
    }
    // 3000 characters do not fit the 1024 bytes the walk asks for, so this value must answer with
    // status 234, which the test looks for.
    reg += base + "\\Large]\n\"DisplayName\"=\"" + std::string(3000, 'x') + "\"\n\n";
    reg += base + "\\Dword]\n\"DisplayName\"=\"Dword\"\n\"DisplayVersion\"=dword:00020001\n\n";
    // Suite gets no section of its own; the walk finds Part only by descending when Suite reports
    // a subkey.
    reg += base + "\\Suite\\Part]\n\"DisplayName\"=\"Part\"\n\n";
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
                // Pipes of other channels are handed back unwrapped, so a script for channel 3
                // leaves the rest undisturbed.
                if (script->channel >= 0 && channel != static_cast<std::size_t>(script->channel))
                    return pipe;
                return std::unique_ptr<RpcPipe>(
                    std::make_unique<FaultingPipe>(std::move(pipe), *script, injected));
            };
        auto connector = std::make_shared<SmbConnector>(good_credentials(), options);
        RegistryService service{nullptr, connector};
        HKEY root = kNoKey;
        std::ostringstream out;
        const Status connected =
            service.RegConnectRegistryA(std::string("\\\\") + kAddress, HKEY_LOCAL_MACHINE, root);
        out << "connect " << connected << "\n";
        if (connected == win32::ERROR_SUCCESS) {
            walk(service, root, kUninstall, out);
            service.RegCloseKey(root);
        }
        return out.str();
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

}  // namespace
}  // namespace sandpiper::smb
