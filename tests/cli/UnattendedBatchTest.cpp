#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/cli/HostEvents.h"
#include "app/cli/TimeStampedLines.h"
#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TimeStamps.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// Each line of `jsonl` as Python's own parser reads it, the file strictly UTF-8: the keys of
// the object in their order, then address, name, outcome, reason and programs as JSON with
// every character beyond ASCII escaped, then whether seconds is a number of at least 0.
// A line that is not one JSON object makes the whole reading fail (an empty result).
std::vector<std::string> read_events(const std::string& jsonl) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("sandpiper-events-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << jsonl;
    const std::string command =
        "python3 -c '"
        "import json,sys\n"
        "for line in open(sys.argv[1], encoding=\"utf-8\", errors=\"strict\"):\n"
        "    o = json.loads(line)\n"
        "    assert isinstance(o, dict)\n"
        "    s = o[\"seconds\"]\n"
        "    ok = isinstance(s, (int, float)) and not isinstance(s, bool) and s >= 0\n"
        "    print(\",\".join(o), *(json.dumps(o[k]) for k in "
        "(\"address\", \"name\", \"outcome\", \"reason\", \"programs\")), ok, sep=\"|\")\n"
        "' " +
        file.string() + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        if (::pclose(pipe) != 0) {
            ADD_FAILURE() << "not JSON lines: " << out << "\n" << jsonl;
            out.clear();
        }
    }
    std::filesystem::remove(file);
    return split_lines(out);
}

constexpr const char* kEventKeys = "address,name,outcome,reason,programs,seconds,moved";

TEST(LineStamperTest, EveryLineGetsTheTimeItsFirstPieceCameAt) {
    int calls = 0;
    cli::LineStamper stamper{[&calls] { return "T" + std::to_string(++calls); }};
    const struct {
        std::string piece, written;
    } steps[] = {
        {"one\n", "T1 one\n"},
        // A line that comes in pieces is stamped once, when its first piece comes.
        {"two ", "T2 two "},
        {"halves\nthree\n", "halves\nT3 three\n"},
        {"", ""},
        // An empty line is a line as well; the next one is not stamped before it starts.
        {"\n", "T4 \n"},
        {"four", "T5 four"},
        {"\n", "\n"},
    };
    for (const auto& step : steps) EXPECT_EQ(stamper.stamped(step.piece), step.written);
    EXPECT_EQ(calls, 5);
}

TEST(LineStamperTest, LocalTimeIsIsoWithItsOffset) {
    const struct {
        const char* zone;
        std::time_t when;
        const char* text;
    } cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00+00:00"},
        {"JST-9", 1798761600, "2027-01-01T09:00:00+09:00"},
        {"EST5", 1798761600, "2026-12-31T19:00:00-05:00"},
        {"IST-5:30", 1798761600, "2027-01-01T05:30:00+05:30"},
    };
    for (const auto& c : cases) {
        const test::ScopedEnv zone{"TZ", std::string(c.zone)};
        ::tzset();
        EXPECT_EQ(cli::iso8601_local_time(c.when), c.text) << c.zone;
        EXPECT_TRUE(test::starts_with_time_stamp(std::string(c.text) + " ")) << c.zone;
    }
    ::tzset();
}

// Names and reasons come from the PCs: whatever bytes they hold, each event is one valid
// JSON object on one line, and a parser gives the texts back.
TEST(HostEventTest, AnyTextMakesOneValidJsonLine) {
    const struct {
        std::string text, parsed;
    } cases[] = {
        {"PC-SALES01", "\"PC-SALES01\""},
        {"quote\" back\\slash /", "\"quote\\\" back\\\\slash /\""},
        {"line\nfeed\r\ttab\x1b[31m\x7f", "\"line\\nfeed\\r\\ttab\\u001b[31m\\u007f\""},
        {"\xC2\x85 \xE2\x80\xA8 経理部", "\"\\u0085 \\u2028 \\u7d4c\\u7406\\u90e8\""},
        // Not UTF-8: a stray continuation byte, a cut sequence, an overlong slash and a
        // surrogate written out.
        {"a\x80z \xE7\xB5 \xC0\xAF \xED\xA0\x80",
         "\"a\\ufffdz \\ufffd\\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},
    };
    std::string jsonl;
    for (const auto& c : cases) {
        HostEnded ended{"10.0.0.5", "10.0.0.5", HostOutcome::Refused, c.text, 0, 1.25};
        ended.name = c.text;
        ended.moved = HostMove{"", "00-1B-21-3C-4D-5E", c.text, c.text};
        const std::string line = cli::host_event_json(ended);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        jsonl += line;
    }
    const std::vector<std::string> events = read_events(jsonl);
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string& p = cases[i].parsed;
        EXPECT_EQ(events[i],
                  std::string(kEventKeys) + "|\"10.0.0.5\"|" + p + "|\"refused\"|" + p + "|0|True");
    }
}

// A reader of the events that goes away does not end the batch: it goes on, stores what it
// would have stored, and says once that the events stopped. Python starts the batch with its
// standard output a pipe whose reading end is closed, and SIGPIPE at its default.
TEST(HostEventTest, ReaderThatGoesAwayDoesNotEndTheBatch) {
    SurveyFolder folder{"gone-reader", "nobody", "none"};
    ASSERT_TRUE(folder.ready());
    folder.with_table("System_Information", [](dao::Recordset& rows) {
        for (int i = 0; i < 2; ++i) {
            rows.AddNew();
            rows.SetField("IP_address", dao::Value{std::string(kSilentHost)});
            rows.SetField("update_flag", dao::Value{false});
            EXPECT_TRUE(rows.Update().ok());
        }
    });
    std::string command = "env";
    for (const auto& [name, value] : folder.env) command += " '" + name + "=" + value + "'";
    command +=
        " python3 -c '"
        "import os,subprocess,sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "p = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE)\n"
        "sys.stdout.buffer.write(b\"%d\\n\" % p.returncode + p.stderr)\n"
        "' " SANDPIPER_CLI_PATH " batch --events jsonl --jobs 1 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    const std::string err = test::without_time_stamps(out);
    EXPECT_TRUE(err.starts_with("0\n")) << err;
    const std::string stopped = "standard output cannot be written; no more events\n";
    const std::size_t at = err.find(stopped);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(stopped, at + 1), std::string::npos) << "said once";
    EXPECT_NE(err.find("off or unreachable 2,"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\nデータ作成完了\n")) << err;
}

// A PC served by Samba, its adapter address given by a responder as a Windows PC's NetBIOS
// would, beside a row for a PC that is off and a row without an address.
constexpr const char* kNightlyHost = "127.0.69.1";
constexpr const char* kNightlyAccount = "sp_cli_nightly";
constexpr const char* kNightlySecret = "Bittern-58-Lamp";

class UnattendedBatchTest : public SambaHostTest<UnattendedBatchTest> {
  public:
    static constexpr const char* kFolderTag = "unattended";
    static test::SambaConfig host_config() {
        test::TestPc pc = test::standard_pc();
        pc.user = "suzuki";
        pc.programs = {
            {.key = "Ledger", .name = "Ledger", .version = "2.1", .uninstall = "remove-ledger"},
            {.key = "Viewer", .name = "Viewer", .version = "7", .uninstall = "remove-viewer"}};
        test::SambaConfig config;
        config.address = kNightlyHost;
        config.users = {{kNightlyAccount, kNightlySecret}};
        config.registry = test::registry_text(pc);
        return config;
    }

    // The host name the batch stored for kNightlyHost: Samba serves its machine's own.
    std::string stored_host_name() {
        std::string name;
        folder_->with_table("System_Information", [&name](dao::Recordset& rows) {
            dao::Value value;
            rows.GetField("Host_Name", value);
            name = dao::as_text(value).value_or("");
        });
        return name;
    }

  protected:
    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(SambaHostTest::SetUp());
        responder_ = std::make_unique<Responder>(kNightlyHost, 137, Responder::Mode::Answer,
                                                 nbns::UnitId{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E});
        ASSERT_TRUE(responder_->ok()) << responder_->error();
        folder_->with_table("System_Information", [](dao::Recordset& rows) {
            for (const char* address : {kNightlyHost, kSilentHost, ""}) {
                rows.AddNew();
                rows.SetField("IP_address", dao::Value{std::string(address)});
                rows.SetField("update_flag", dao::Value{false});
                EXPECT_TRUE(rows.Update().ok());
            }
        });
    }
    void TearDown() override {
        responder_.reset();
        SambaHostTest::TearDown();
    }

    std::unique_ptr<Responder> responder_;
};

// What a nightly run leaves: one event per row on standard output, a -v line naming the
// stored host, and on a pipe every line of standard error behind its time, on a terminal none.
void run_nightly(UnattendedBatchTest& test, SurveyFolder& folder, bool terminal) {
    const CliResult r = run_cli({"batch", "--events", "jsonl", "-v"}, folder.env, terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = test.stored_host_name();
    ASSERT_FALSE(name.empty());

    std::vector<std::string> events = read_events(r.out);
    std::ranges::sort(events);
    const std::string lead = std::string(kEventKeys) + "|";
    std::vector<std::string> expected{
        lead +
            "\"\"|null|\"unreachable\"|"
            "\"no address in the row; left pending\"|0|True",
        lead + "\"" + kSilentHost +
            "\"|null|\"unreachable\"|"
            "\"no answer on TCP port 139 (off or unreachable)\"|0|True",
        lead + "\"" + kNightlyHost + "\"|\"" + name + "\"|\"stored\"|null|2|True",
    };
    std::ranges::sort(expected);
    EXPECT_EQ(events, expected) << r.out;

    const std::string said = std::string(kNightlyHost) + " (" + name + "): stored, 2 programs in ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::size_t end = r.err.find_first_of("\r\n", at);
    EXPECT_TRUE(std::regex_match(r.err.substr(at + said.size(), end - at - said.size()),
                                 std::regex("[0-9]+\\.[0-9] s")))
        << r.err;

    std::size_t stamps = 0;
    for (std::size_t i = 0; i < r.err_as_written.size(); ++i)
        stamps += test::starts_with_time_stamp(std::string_view(r.err_as_written).substr(i));
    if (terminal) {
        EXPECT_EQ(stamps, 0u) << r.err_as_written;
        return;
    }
    const std::vector<std::string> lines = split_lines(r.err_as_written);
    ASSERT_GE(lines.size(), 5u) << r.err_as_written;
    for (const std::string& line : lines) EXPECT_TRUE(test::starts_with_time_stamp(line)) << line;
    // Nothing but the starts of lines carries one.
    EXPECT_EQ(stamps, lines.size());
    EXPECT_TRUE(r.err.ends_with("\nデータ作成完了\n")) << r.err;
}

TEST_F(UnattendedBatchTest, IntoAPipeEveryLineHasItsTime) {
    run_nightly(*this, *folder_, false);
}

TEST_F(UnattendedBatchTest, OnATerminalNoLineHasATime) {
    run_nightly(*this, *folder_, true);
}

}  // namespace
}  // namespace sandpiper::testing
