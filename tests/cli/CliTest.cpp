#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/BatchReport.h"
#include "app/cli/BatchProgress.h"
#include "db/Dao.h"
#include "db/SqliteEngine.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"

namespace sandpiper::testing {
namespace {

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

class CliTest : public CliFolderTest {
  protected:
    std::string database() { return env_["SANDPIPER_DATABASE"]; }

    void add_rows(const std::vector<std::string>& addresses, bool surveyed = false) {
        auto engine = make_sqlite_engine();
        dao::Workspace& ws = engine->Workspaces(0);
        std::unique_ptr<dao::Database> db;
        ASSERT_TRUE(ws.OpenDatabase(database(), db).ok());
        std::unique_ptr<dao::Recordset> rows;
        ASSERT_TRUE(db->OpenRecordset("System_Information", dao::dbOpenDynaset, rows).ok());
        for (const std::string& a : addresses) {
            rows->AddNew();
            rows->SetField("IP_address", dao::Value{a});
            rows->SetField("update_flag", dao::Value{surveyed});
            ASSERT_TRUE(rows->Update().ok());
        }
        rows->Close();
        db->Close();
        ws.Close();
    }

    std::vector<std::string> flags() {
        auto engine = make_sqlite_engine();
        dao::Workspace& ws = engine->Workspaces(0);
        std::unique_ptr<dao::Database> db;
        std::vector<std::string> out;
        EXPECT_TRUE(ws.OpenDatabase(database(), db).ok());
        std::unique_ptr<dao::Recordset> rows;
        if (db && db->OpenRecordset("SELECT * FROM System_Information", 0, rows).ok()) {
            std::int64_t n = 0;
            rows->MoveLast();
            rows->RecordCount(n);
            rows->MoveFirst();
            for (std::int64_t i = 0; i < n; ++i, rows->MoveNext()) {
                dao::Value v;
                rows->GetField("update_flag", v);
                out.push_back(dao::as_text(v).value_or("<null>"));
            }
            rows->Close();
        }
        if (db) db->Close();
        ws.Close();
        return out;
    }
};

TEST_F(CliTest, WrongCommandOrArgumentGivesUsageAndStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"bogus"},
                                                         {"survey", "1.2.3.4", "extra"},
                                                         {"batch", "now"},
                                                         {"flag-reset", "all"},
                                                         {"init-db", "path"},
                                                         {"survey", "1234567890.123456"}};
    for (const auto& args : cases) {
        const CliResult r = run_cli(args, env_);
        const std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_NE(r.err.find("usage: sandpiper-cli"), std::string::npos) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(CliTest, SurveyWithoutAddressPrintsThisComputersSummary) {
    const CliResult r = run_cli({"survey"}, env_);
    EXPECT_EQ(r.status, 0) << r.err;
    // A missing directory is noted, and is no failure of the survey.
    EXPECT_EQ(r.err, "no inventory database at " + database() + "; name and position left blank\n");
    const auto lines = crlf_lines(r.out);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "IPアドレス : ");
    ASSERT_TRUE(lines[3].starts_with("CPU : "));
    EXPECT_GT(lines[3].size(), std::string("CPU : ").size()) << "processor line is empty";
    EXPECT_NE(lines[3].find_first_of("123456789"), std::string::npos);
    ASSERT_TRUE(lines[4].starts_with("メモリ : "));
    EXPECT_GT(lines[4].size(), std::string("メモリ : ").size()) << "memory line is empty";
    EXPECT_TRUE(lines[7].starts_with("パソコン利用者 : "));
    // No directory: the user's name and position show one blank each.
    EXPECT_TRUE(lines[7].ends_with("   ")) << lines[7];
}

TEST_F(CliTest, SurveyOfASilentHostTellsWhyAndExitsOne) {
    const CliResult r = run_cli({"survey", kSilentHost}, env_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kSilentHost) +
                         ": no answer on TCP port 139 (off or unreachable)\n"
                         "電源が入っていないか、通信ができない状況です\n");
    EXPECT_EQ(r.out, std::string("IPアドレス : ") + kSilentHost +
                         "\r\nメーカー : \r\nモデル : \r\nCPU : \r\nメモリ : \r\n"
                         "HardDiskモデル : \r\nOSの種類 :  \r\nパソコン利用者 :   \r\n");
}

TEST_F(CliTest, UnknownProgramListSettingIsReportedOnStandardError) {
    env_["SANDPIPER_UNINSTALL_VIEWS"] = "64bit";
    const CliResult r = run_cli({"survey", kSilentHost}, env_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "SANDPIPER_UNINSTALL_VIEWS=64bit is neither \"native\" nor \"all\"; every "
              "Uninstall tree is listed\n" +
                  std::string(kSilentHost) +
                  ": no answer on TCP port 139 (off or unreachable)\n"
                  "電源が入っていないか、通信ができない状況です\n");
}

// A typed address with terminal controls in it is no address and no name: it is refused
// before any run, and the refusal writes its controls out, on a terminal or into a pipe.
// (What a host sends reaches the summary escaped on a terminal: SummaryTest.)
TEST_F(CliTest, HostileAddressIsRefusedWithItsControlsWrittenOut) {
    const std::string hostile = "1.2\x1b[2J\a\r\n";
    for (const bool terminal : {false, true}) {
        const CliResult r = run_cli({"survey", hostile}, env_, terminal);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(
            "sandpiper-cli: 1.2\\x1b[2J\\x07\\x0d\\x0a: not an IPv4 address or a host name"))
            << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "an escape reached standard error";
    }
}

TEST_F(CliTest, InitDbCreatesTheFileOnceAndRefusesToTouchIt) {
    CliResult r = run_cli({"init-db"}, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(database()));
    add_rows({"10.0.0.1"});
    const auto size = std::filesystem::file_size(database());

    // A failure, not a usage error: the command was right, the place was taken.
    r = run_cli({"init-db"}, env_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sandpiper-cli: "), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(database()), size);
    EXPECT_EQ(flags(), std::vector<std::string>{"False"});
}

// One job is the run of the window, a row after the other; more show the hosts in flight
// and report a row as it ends, the row without an address before the host that is off.
TEST_F(CliTest, BatchShowsPlainProgressLinesThenTheMessage) {
    const std::string off =
        std::string(kSilentHost) + ": no answer on TCP port 139 (off or unreachable)\n";
    const std::string blank = "...: no address in the row; left pending\n";
    const std::string end =
        "stored 0, off or unreachable 2, not Windows 0, refused 0, broken 0, not stored 0\n"
        "データ作成完了\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"batch", "--jobs", "1"}, "0 / 2\n" + off + "1 / 2\n" + blank + "2 / 2\n" + end},
        {{"batch"}, blank + "1 / 2, 1 in flight\n" + off + "2 / 2, 0 in flight\n" + end},
    };
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    add_rows({kSilentHost, ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        const CliResult r = run_cli(c.args, env_);
        // Hosts that are off are normal in a batch: reported, and exit 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(flags(), (std::vector<std::string>{"False", "False"}));
    }
}

TEST_F(CliTest, BatchOnATerminalRedrawsOneBar) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    add_rows({kSilentHost});
    CliResult r = run_cli({"batch", "-j", "1"}, env_, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\r\x1b[K[------------------------------] 0 / 1 (0%)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\r\x1b[K[##############################] 1 / 1 (100%)"),
              std::string::npos);
    // The terminal turns each line end into CR LF.
    EXPECT_TRUE(
        r.err.ends_with("(100%)\r\nstored 0, off or unreachable 1, not Windows 0, "
                        "refused 0, broken 0, not stored 0\r\nデータ作成完了\r\n"))
        << r.err;

    r = run_cli({"batch", "--jobs=8"}, env_, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\r\x1b[K[------------------------------] 0 / 1 (0%, 1 in flight)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\r\x1b[K[##############################] 1 / 1 (100%, 0 in flight)\r\n"),
              std::string::npos)
        << r.err;
}

TEST_F(CliTest, MissingDatabaseIsRefusedWithExitThree) {
    const std::string note = "no inventory database at " + database() +
                             " (create it with: sandpiper-cli init-db)\n"
                             "データベースを使用できません（ファイルがありません）\n";
    CliResult r = run_cli({"batch"}, env_);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, note + "データ作成完了\n");
    r = run_cli({"flag-reset"}, env_);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, note);
    EXPECT_FALSE(std::filesystem::exists(database())) << "only init-db creates the file";
}

TEST_F(CliTest, FlagResetMarksEveryHostPending) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    add_rows({"10.0.0.1", "10.0.0.2"}, true);
    const CliResult r = run_cli({"flag-reset"}, env_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(flags(), (std::vector<std::string>{"False", "False"}));
}

std::string sqlite_text(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, sql,
            [](void* text, int, char** values, char**) {
                *static_cast<std::string*>(text) += values[0] ? values[0] : "<null>";
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

TEST_F(CliTest, NoRunChangesTheJournalAndASurveyWritesNothing) {
    // An empty file stays empty: the survey only reads.
    std::ofstream(database()).close();
    ASSERT_EQ(run_cli({"survey"}, env_).status, 0);
    EXPECT_EQ(std::filesystem::file_size(database()), 0u);
    EXPECT_FALSE(std::filesystem::exists(database() + "-wal"));
    std::filesystem::remove(database());

    // A database kept with the DELETE journal, as on a network share, keeps it.
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    EXPECT_EQ(sqlite_text(database(), "PRAGMA journal_mode"), "wal") << "a new file starts in WAL";
    sqlite_text(database(), "PRAGMA journal_mode=DELETE");
    add_rows({"127.83.41.9"});
    for (const char* command : {"survey", "batch", "flag-reset"}) {
        run_cli({command}, env_);
        EXPECT_EQ(sqlite_text(database(), "PRAGMA journal_mode"), "delete") << command;
    }
}

// A child sandpiper-cli, started without waiting for it.
pid_t start_cli(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(SANDPIPER_CLI_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SANDPIPER_CLI_PATH, argv.data());
    ::_exit(127);
}

// A flag reset is one transaction: killed at any moment, by SIGKILL or SIGINT, it leaves
// the cycle as it was or the new one whole, never a part of each.
TEST_F(CliTest, FlagResetKilledAtRandomMomentsIsAllOrNothing) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO System_Information (IP_address, update_flag) SELECT '10.1.' || (i / 250) || "
        "'.' || (i % 250), 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "INSERT INTO Application_Table (IP_Address, Program_Name, Update_Date) SELECT '10.1.0.' "
        "|| (i % 250), 'Program ' || i, '2026-12-01' FROM n;";
    sqlite_text(database(), fill.c_str());
    ASSERT_EQ(sqlite_text(database(), "SELECT count(*) FROM Application_Table"), "200000");

    // The cycle every round starts from, and how long one whole reset of it takes here.
    const std::string pristine = database() + ".pristine";
    std::filesystem::copy_file(database(), pristine);
    const auto restore = [&] {
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            std::filesystem::remove(database() + suffix);
        std::filesystem::copy_file(pristine, database(),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_cli({"flag-reset"}, env_).status, 0);
    const long whole = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    ASSERT_EQ(sqlite_text(database(), "SELECT count(*) FROM Application_History"), "200000");

    std::mt19937 dice(1223);
    // Past the whole time too, so that some kills come after the commit.
    std::uniform_int_distribution<long> moment(0, whole + whole / 2);
    int old_cycles = 0, new_cycles = 0;
    for (int round = 0; round < 8; ++round) {
        restore();
        const int signal = round % 2 == 0 ? SIGKILL : SIGINT;
        const long after = moment(dice);
        SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(after) +
                     " of " + std::to_string(whole) + " ms");
        const pid_t child = start_cli({"flag-reset"}, env_);
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);

        EXPECT_EQ(sqlite_text(database(), "PRAGMA integrity_check"), "ok");
        const std::string kept = sqlite_text(database(), "SELECT count(*) FROM Application_Table");
        const std::string pending = sqlite_text(
            database(), "SELECT count(*) FROM System_Information WHERE update_flag = 0");
        const std::string history = sqlite_text(
            database(), "SELECT count(*) FROM sqlite_master WHERE name = 'Application_History'");
        if (kept == "200000") {
            ++old_cycles;
            EXPECT_EQ(pending, "0");
            EXPECT_EQ(history, "0") << "the history was made, but the cycle was not reset";
        } else {
            ++new_cycles;
            EXPECT_EQ(kept, "0");
            EXPECT_EQ(pending, "20000");
            EXPECT_EQ(sqlite_text(database(), "SELECT count(*) FROM Application_History"),
                      "200000");
        }
    }
    std::printf(
        "flag reset of 20000 hosts, 200000 programs: %ld ms; killed before the commit "
        "%d times, after it %d times\n",
        whole, old_cycles, new_cycles);
}

// A host whose TCP port 139 never completes a handshake: its one-place accept queue is kept
// full, so the kernel drops every further SYN and each port test waits its whole time.
class Tarpit {
  public:
    explicit Tarpit(const char* address) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(139);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(listener_, 0) != 0)
            return;
        for (int i = 0; i < 8 && !full_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            // Non-blocking: the connect is in progress, or queued, until the poll below.
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
            pollfd done{fd, POLLOUT, 0};
            full_ = ::poll(&done, 1, 200) == 0;
        }
    }
    ~Tarpit() {
        for (const int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    Tarpit(const Tarpit&) = delete;
    Tarpit& operator=(const Tarpit&) = delete;
    bool ready() const { return full_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    bool full_ = false;
};

// Ctrl-C in the middle of a batch: the host in flight is given up, and the batch still says
// what became of every row, ends its progress line and exits 130. Every row stays pending.
TEST_F(CliTest, CtrlCEndsABatchWithItsTallyAndLeavesTheRestPending) {
    if (::geteuid() != 0) GTEST_SKIP() << "port 139 needs root";
    const char* addresses[] = {"127.83.44.1", "127.83.44.2", "127.83.44.3"};
    std::vector<std::unique_ptr<Tarpit>> tarpits;
    for (const char* a : addresses) {
        tarpits.push_back(std::make_unique<Tarpit>(a));
        ASSERT_TRUE(tarpits.back()->ready()) << a;
    }
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    const std::vector<std::string> rows = {addresses[0], addresses[1], addresses[2],
                                           addresses[0], addresses[1], addresses[2]};
    add_rows(rows);
    // A row takes the port test's 1.5 s, its echo being answered at once on loopback: the
    // interruption comes in the third row of one job, and halfway through the second round
    // of three, while hosts are in flight.
    const struct {
        std::vector<std::string> args;
        bool terminal;
        std::chrono::milliseconds interrupt_after;
    } cases[] = {
        {{"batch", "--events", "jsonl", "--jobs", "1"}, true, std::chrono::milliseconds(3500)},
        {{"batch", "--events", "jsonl", "--jobs", "3"}, false, std::chrono::milliseconds(2250)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult r = run_cli_interrupted(c.args, env_, c.interrupt_after, c.terminal);
        EXPECT_EQ(r.signal, 0) << "ended by the signal";
        EXPECT_EQ(r.status, 130) << r.err;
        const std::string eol = c.terminal ? "\r\n" : "\n";
        const std::string given_up = ": not surveyed: the batch was interrupted; left pending";
        BatchReport expected;
        std::size_t at = 0;
        std::vector<std::string> listed;
        for (std::size_t line; (line = r.err.find(given_up, at)) != std::string::npos;
             at = line + given_up.size()) {
            const std::size_t start = r.err.rfind(eol, line);
            listed.push_back(r.err.substr(start + eol.size(), line - start - eol.size()));
            expected.add(HostOutcome::NotReached, listed.back());
        }
        const std::string unreachable = ": no answer on TCP port 139 (off or unreachable)";
        for (std::size_t line = 0; (line = r.err.find(unreachable, line)) != std::string::npos;
             line += unreachable.size())
            expected.add(HostOutcome::Unreachable, "");
        EXPECT_EQ(
            expected.count(HostOutcome::Unreachable) + expected.count(HostOutcome::NotReached), 6)
            << r.err;
        EXPECT_GE(expected.count(HostOutcome::NotReached), 1) << r.err;
        for (const std::string& address : listed)
            EXPECT_NE(std::find(rows.begin(), rows.end(), address), rows.end()) << address;
        EXPECT_TRUE(r.err.ends_with(eol + tally_line(expected) + eol)) << r.err;
        EXPECT_EQ(r.err.find("データ作成完了"), std::string::npos) << "the batch did not complete";
        // An event for every row: those that ended, and those given up.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
        const std::string given_up_event =
            "\"outcome\": \"not_reached\", \"reason\": \"not surveyed: the batch was "
            "interrupted; left pending\"";
        std::int64_t given_up_events = 0;
        for (std::size_t from = 0; (from = r.out.find(given_up_event, from)) != std::string::npos;
             from += given_up_event.size())
            ++given_up_events;
        EXPECT_EQ(given_up_events, expected.count(HostOutcome::NotReached)) << r.out;
        // The bar's line is ended before the first line below it.
        if (c.terminal) {
            const std::size_t first = r.err.find(given_up);
            ASSERT_NE(first, std::string::npos);
            const std::size_t bar = r.err.rfind("\r\x1b[K[", first);
            ASSERT_NE(bar, std::string::npos) << r.err;
            EXPECT_NE(r.err.find(")\r\n", bar), std::string::npos) << r.err;
            EXPECT_LT(r.err.find(")\r\n", bar), first) << r.err;
        }
        EXPECT_EQ(flags(), std::vector<std::string>(6, "False"));
    }
}

TEST(BatchProgressTest, BarClampsAndFinishesItsLineOnce) {
    std::ostringstream out;
    {
        cli::BatchProgress bar(out, true);
        bar.show(1, 4);
        bar.show(9, 4);
        bar.finish();
        bar.finish();
    }
    EXPECT_EQ(out.str(),
              "\r\x1b[K[#######-----------------------] 1 / 4 (25%)"
              "\r\x1b[K[##############################] 4 / 4 (100%)\n");
}

// The last words of an interrupted batch end the bar's line and come out whole; a question
// open on the terminal (the account's name, asked with the bar held) does not hold them up.
TEST(BatchProgressTest, LastWordsEndTheBarAndDoNotWaitForAQuestion) {
    std::ostringstream out;
    cli::BatchProgress bar(out, true);
    bar.show(1, 4);
    bar.last_words([&out] { out << "tally\n"; });
    EXPECT_EQ(out.str(), "\r\x1b[K[#######-----------------------] 1 / 4 (25%)\ntally\n");

    std::ostringstream asked;
    cli::BatchProgress prompt(asked, true);
    std::promise<void> asking, answered;
    std::thread question([&] {
        prompt.while_asking(true, [&] {
            asked << "Username: ";
            asking.set_value();
            answered.get_future().wait();
        });
    });
    asking.get_future().wait();
    prompt.last_words([&asked] { asked << "tally\n"; });
    EXPECT_EQ(asked.str(), "Username: \ntally\n");
    answered.set_value();
    question.join();
}

}  // namespace
}  // namespace sandpiper::testing
