#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/AddressText.h"
#include "app/BatchPipeline.h"
#include "app/HeadlessWindow.h"
#include "app/Manual.h"
#include "app/NoCoreDumps.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/Settings.h"
#include "app/Summary.h"
#include "app/UndoOnTermination.h"
#include "app/WindowRoutines.h"
#include "app/cli/AddressRanges.h"
#include "app/cli/Arguments.h"
#include "app/cli/BatchProgress.h"
#include "app/cli/Changes.h"
#include "app/cli/CliConnector.h"
#include "app/cli/Discover.h"
#include "app/cli/DomainImport.h"
#include "app/cli/Export.h"
#include "app/cli/HostEvents.h"
#include "app/cli/Hosts.h"
#include "app/cli/InventoryReader.h"
#include "app/cli/OutputFile.h"
#include "app/cli/Report.h"
#include "app/cli/SurveyFormats.h"
#include "app/cli/TimeStampedLines.h"
#include "app/cli/Workbook.h"
#include "base/TextRules.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"
#include "remote/reach/HostName.h"
#include "remote/reach/HostReach.h"
#include "remote/reach/Reachability.h"
#include "remote/smb/NegotiateProbe.h"

namespace {

using sandpiper::Button;
using sandpiper::Field;

constexpr int kUsageStatus = 2;
// A command that could not do its work: the database or the output file was unusable.
constexpr int kFailureStatus = 1;
constexpr int kDatabaseUnusableStatus = 3;
// A batch ended by Ctrl-C: what a shell reports for a program that SIGINT ended.
constexpr int kInterruptedStatus = 130;

// The operator's settings, read once as the program starts, after its flags.
sandpiper::Settings& settings_slot() {
    static sandpiper::Settings read;
    return read;
}

const sandpiper::Settings& settings() {
    return settings_slot();
}

// -q: only errors, warnings and the runs' messages on standard error.
bool g_quiet = false;

const sandpiper::manual::Program& program() {
    return sandpiper::manual::cli_program();
}

const sandpiper::manual::Command* find(std::string_view name) {
    return sandpiper::manual::find_command(program(), name);
}

// The synopsis part of a help text: what a usage error shows on standard error.
std::string usage_lines(const std::string& help) {
    return help.substr(0, help.find("\n\n") + 1);
}

int usage_error(std::string_view what, const sandpiper::manual::Command* command = nullptr) {
    if (!what.empty())
        std::fprintf(stderr, "sandpiper-cli: %.*s\n", static_cast<int>(what.size()), what.data());
    const std::string help = command != nullptr
                                 ? sandpiper::manual::command_help(program(), *command)
                                 : sandpiper::manual::help_text(program());
    std::fputs(usage_lines(help).c_str(), stderr);
    std::fprintf(stderr, "Try 'sandpiper-cli%s%s --help' for more.\n", command ? " " : "",
                 command ? std::string(command->name).c_str() : "");
    return kUsageStatus;
}

// Every result of the command line reaches standard output through here.
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int character_count(std::string_view utf8) {
    int count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The headless window of the command line: message boxes go to standard error, and the
// batch's counters drive the progress display.
class CliWindow final : public sandpiper::HeadlessWindow {
  public:
    CliWindow(sandpiper::cli::BatchProgress* progress,
              std::shared_ptr<sandpiper::smb::SmbConnector> connector)
        : progress_(progress), connector_(std::move(connector)) {
        echo_messages_to(&std::cerr);
    }

    // The address box has no neighbour to show it in: the address goes to standard error.
    void show_resolved_address(std::string_view address) override {
        HeadlessWindow::show_resolved_address(address);
        const std::string name = text(Field::txtJyoKen);
        if (g_quiet && !address.empty()) return;
        if (address.empty()) {
            std::fprintf(stderr, "sandpiper-cli: no address found for %s\n", name.c_str());
        } else {
            std::fprintf(stderr, "sandpiper-cli: %s is %.*s\n", name.c_str(),
                         static_cast<int>(address.size()), address.data());
        }
    }

    void message_box(std::string_view text) override {
        // The message starts a line of its own below the progress bar.
        if (progress_ != nullptr) progress_->finish();
        report_refused_account();
        HeadlessWindow::message_box(text);
    }

    void set_text(Field field, std::string_view text) override {
        HeadlessWindow::set_text(field, text);
        if (progress_ == nullptr || g_quiet || field != Field::txtNokori || text.empty()) return;
        // txtNokori shows the rows not yet started, the current one included.
        const long total = std::stol("0" + this->text(Field::txtTotal));
        const long remaining = std::stol("0" + std::string(text));
        progress_->show(total - remaining, total);
    }

    // Says once why the remote registries were refused, when the account was: the runs
    // themselves show only their fixed messages.
    void report_refused_account() {
        if (reported_) return;
        const std::string reason = connector_->credentials_message();
        if (reason.empty()) return;
        std::fprintf(stderr, "sandpiper-cli: %s\n", reason.c_str());
        reported_ = true;
    }

  private:
    sandpiper::cli::BatchProgress* progress_;
    std::shared_ptr<sandpiper::smb::SmbConnector> connector_;
    bool reported_ = false;
};

// What batch says of each host besides its tally: -v names every host stored, and --events
// writes one JSON line per host as it ends to standard output.
struct HostWatch {
    bool verbose = false;
    bool events = false;
};

// The events of a batch on standard output. A reader that goes away does not end the batch:
// the hosts in flight are still stored and what was changed on them is undone, and the
// events stop with one line that says so.
class EventStream {
  public:
    EventStream(bool on, std::function<void(std::string_view)> say)
        : on_(on), say_(std::move(say)) {
        if (on_) std::signal(SIGPIPE, SIG_IGN);
    }
    // `last_words`: from within the progress's last words, which hold the progress display.
    void write(const sandpiper::HostEnded& ended, bool last_words = false) {
        if (!on_) return;
        const std::string line = sandpiper::cli::host_event_json(ended);
        {
            // Not held while saying so below: the progress display has a lock of its own.
            std::lock_guard lock{mutex_};
            if (broken_) return;
            if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                std::fflush(stdout) == 0)
                return;
            broken_ = true;
        }
        constexpr const char* kBroken =
            "sandpiper-cli: standard output cannot be written; no more events";
        if (last_words) {
            std::fprintf(stderr, "%s\n", kBroken);
        } else {
            say_(kBroken);
        }
    }

  private:
    bool on_;
    std::function<void(std::string_view)> say_;
    std::mutex mutex_;
    bool broken_ = false;
};

// Ctrl-C in a batch, once what was changed on the hosts is undone: the hosts in flight are
// given up, and since a host is stored in one transaction they stay pending as the process
// ends, as the rows not reached do. The operator reads what the end of the batch would have
// said of them. Returns when no batch is running: the signal then takes its course.
void end_interrupted_batch(const sandpiper::Runs& runs, sandpiper::cli::BatchProgress& progress,
                           EventStream& events) {
    if (!runs.batch_so_far().running) return;
    progress.last_words([&runs, &events] {
        // Read with the progress held, so that no host's line comes between it and the tally.
        const sandpiper::Runs::BatchSoFar so_far = runs.batch_so_far();
        constexpr const char* kGivenUp = "not surveyed: the batch was interrupted; left pending";
        for (const std::string& address : so_far.not_ended) {
            std::fprintf(stderr, "%s: %s\n", address.c_str(), kGivenUp);
            events.write({address, sandpiper::Address_Check(address),
                          sandpiper::HostOutcome::NotReached, kGivenUp},
                         true);
        }
        std::fprintf(stderr, "%s\n", sandpiper::tally_line(so_far.report).c_str());
        std::fflush(nullptr);
        // Within the progress's last words: no line of a host still in flight follows.
        std::_Exit(kInterruptedStatus);
    });
}

// What the run's outcome makes the exit status.
using ExitStatus = std::function<int(const sandpiper::Runs&, const CliWindow&)>;

// Runs one button of the window through the same runs the window program uses.
// What a run leaves on the window, rendered for standard output; empty: nothing is printed.
using RunOutput = std::function<std::string(const sandpiper::Runs&, const sandpiper::Window&)>;

int run_button(Button button, const std::string& address, const RunOutput& output,
               sandpiper::cli::BatchProgress* progress, const ExitStatus& exit_status, int jobs = 1,
               HostWatch watch = {}) {
    const auto connector = sandpiper::cli::make_cli_connector(settings(), progress, jobs > 1);
    CliWindow window(progress, connector);
    sandpiper::PlatformServices platform(connector, settings());
    sandpiper::RunServices services = platform.services();
    // A host's line starts below the progress bar, not on it.
    services.report_line = [progress](std::string_view line) {
        if (progress != nullptr) {
            progress->line(line);
            return;
        }
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    };
    services.batch_jobs = jobs;
    EventStream events{watch.events, services.report_line};
    if (watch.verbose || watch.events) {
        services.batch_host_ended = [watch, &events,
                                     line = services.report_line](const sandpiper::HostEnded& e) {
            if (watch.verbose && e.outcome == sandpiper::HostOutcome::Stored)
                line(sandpiper::cli::stored_host_line(e));
            events.write(e);
        };
    }
    if (progress != nullptr && !g_quiet) {
        services.batch_progress = [progress](std::int64_t done, std::int64_t total, int in_flight) {
            progress->show(static_cast<long>(done), static_cast<long>(total), in_flight);
        };
    }
    sandpiper::Runs runs(window, std::move(services));
    runs.bind_buttons(
        [&](Button b, std::function<void()> handler) { window.on_click(b, std::move(handler)); });
    // A service started on a host for its survey is stopped again before a signal ends us;
    // Ctrl-C then ends a batch with its tally.
    const sandpiper::UndoOnTermination undo{
        [&platform] { platform.undo_host_changes(); },
        [&runs, progress, button, &events](int signal) {
            if (signal == SIGINT && progress != nullptr && button == Button::Command3)
                end_interrupted_batch(runs, *progress, events);
        }};
    sandpiper::Reset_Display(window, false, false);
    window.type_text(Field::txtJyoKen, address);
    window.click(button);
    if (progress != nullptr) progress->finish();
    window.report_refused_account();
    if (output) write_out(output(runs, window));
    return exit_status(runs, window);
}

// survey: 1 when a message was shown or the connection broke half-way.
int survey_status(const sandpiper::Runs& runs, const CliWindow& window) {
    return window.messages().empty() && !runs.last_survey_broken() ? 0 : 1;
}

// batch: 3 when the database could not be used, 1 when a host that answered was not
// stored, 0 otherwise (hosts that are off or not Windows are normal in a batch).
int batch_status(const sandpiper::Runs& runs, const CliWindow&) {
    if (runs.last_batch().database_unusable) return kDatabaseUnusableStatus;
    return runs.last_batch().unstored() > 0 ? 1 : 0;
}

int flag_reset_status(const sandpiper::Runs& runs, const CliWindow&) {
    if (runs.last_reset_unusable()) return kDatabaseUnusableStatus;
    return runs.last_reset_done() ? 0 : 1;
}

int init_db() {
    const std::string path = settings().database;
    std::string error;
    if (!sandpiper::inventory::create_inventory_database(path, error)) {
        std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
        return kFailureStatus;
    }
    if (!g_quiet) std::fprintf(stderr, "created %s\n", sandpiper::db::shown_uri(path).c_str());
    return 0;
}

// Where a setting's value came from, in words.
std::string origin_text(const sandpiper::SettingEntry& entry) {
    switch (entry.source) {
        case sandpiper::SettingSource::Flag:
            return "from " + entry.origin;
        case sandpiper::SettingSource::Environment:
            return "from the environment";
        case sandpiper::SettingSource::UserFile:
        case sandpiper::SettingSource::SystemFile:
            return "from " + entry.origin;
        case sandpiper::SettingSource::Default:
            break;
    }
    return "default";
}

// A setting as the operator may see it: a database's password is never shown.
std::string setting_line(const sandpiper::SettingEntry& entry) {
    const std::string value =
        entry.name == "SANDPIPER_DATABASE" ? sandpiper::db::shown_uri(entry.value) : entry.value;
    return entry.name + " =" + (value.empty() ? "" : " " + value) + "  (" + origin_text(entry) +
           ")";
}

std::string file_line(std::string_view what, const std::string& path) {
    std::error_code error;
    const bool there = std::filesystem::exists(path, error);
    return "# " + std::string(what) + ": " + path + (there ? "" : " (not there)") + "\n";
}

int config() {
    std::string out = file_line("user's settings file", settings().user_file) +
                      file_line("system's settings file", settings().system_file);
    for (const sandpiper::SettingEntry& entry : settings().entries)
        out += setting_line(entry) + "\n";
    write_out(out);
    return 0;
}

// -v: what the run will use, before it starts.
void say_settings_in_force() {
    for (const sandpiper::SettingEntry& entry : settings().entries) {
        if (entry.source == sandpiper::SettingSource::Default && entry.name != "SANDPIPER_DATABASE")
            continue;
        std::fprintf(stderr, "sandpiper-cli: %s\n", setting_line(entry).c_str());
    }
}

// The settings the command line gives, by the variable each stands for.
std::map<std::string, std::pair<std::string, std::string>, std::less<>> setting_flags(
    const sandpiper::cli::Arguments& arguments) {
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> flags;
    if (arguments.has("--database"))
        flags["SANDPIPER_DATABASE"] = {arguments.value("--database"), "--database"};
    if (arguments.has("--credentials"))
        flags["SANDPIPER_CREDENTIALS"] = {arguments.value("--credentials"), "--credentials"};
    if (arguments.has("--no-lookups")) flags["SANDPIPER_NAME_LOOKUPS"] = {"off", "-n"};
    return flags;
}

// Where a command's result goes: the file of --out, written whole, or standard output
// (no --out, or "-").
bool to_standard_output(const sandpiper::cli::Arguments& arguments) {
    return !arguments.has("--out") || arguments.value("--out") == "-";
}

int deliver(const sandpiper::cli::Arguments& arguments, std::string_view content) {
    if (to_standard_output(arguments)) {
        write_out(content);
        return 0;
    }
    std::string error;
    if (!sandpiper::cli::write_file(arguments.value("--out"), content, error)) {
        std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
        return kFailureStatus;
    }
    return 0;
}

int survey(const sandpiper::cli::Arguments& arguments) {
    if (arguments.operands.size() > 1)
        return usage_error("survey takes one ADDRESS", find("survey"));
    const std::string address = arguments.operands.empty() ? "" : arguments.operands[0];
    if (character_count(address) > sandpiper::kAddressMaxLength) {
        return usage_error(
            "ADDRESS takes at most " + std::to_string(sandpiper::kAddressMaxLength) + " characters",
            find("survey"));
    }
    // What the address box would hold: refused here as a wrong argument, before any wait.
    if (const std::string ascii = sandpiper::ascii_address_text(address);
        sandpiper::Greater_Than_Blank(ascii) && !sandpiper::is_address_or_host_name(ascii)) {
        // Its controls written out: the refusal goes to a terminal more often than not.
        return usage_error(
            sandpiper::escape_controls(address) + ": " + std::string(sandpiper::kNotAnAddress),
            find("survey"));
    }
    // Without lookups a name reaches no host: refused before anything is asked of anyone.
    if (const std::string ascii = sandpiper::ascii_address_text(address);
        !settings().name_lookups && sandpiper::Is_Host_Name(ascii)) {
        return usage_error(sandpiper::escape_controls(address) +
                               ": a host name, and names are not looked up (-n or "
                               "SANDPIPER_NAME_LOOKUPS=off)",
                           find("survey"));
    }
    const std::string format = arguments.value("--format", "text");
    // Names from a remote host reach a terminal escaped; a pipe or a file gets the exact text
    // the copy button would put on the clipboard.
    RunOutput output = [](const sandpiper::Runs& r, const sandpiper::Window& w) {
        return sandpiper::Summary_Text(w.text(Field::txtJyoKen), r.shown_survey());
    };
    if (::isatty(STDOUT_FILENO) == 1) {
        output = [](const sandpiper::Runs& r, const sandpiper::Window& w) {
            return sandpiper::Summary_Text_For_Terminal(w.text(Field::txtJyoKen), r.shown_survey());
        };
    }
    if (format == "json") {
        output = [](const sandpiper::Runs& r, const sandpiper::Window& w) {
            return sandpiper::cli::survey_json(w.text(Field::txtJyoKen), r.shown_survey());
        };
    }
    if (format == "csv") {
        output = [](const sandpiper::Runs& r, const sandpiper::Window&) {
            return sandpiper::cli::survey_csv(r.shown_survey(),
                                              {false, ::isatty(STDOUT_FILENO) == 1});
        };
    }
    return run_button(Button::Command1, address, output, nullptr, survey_status);
}

// The current cycle of the configured database; false, after saying why, when it cannot be
// read.
bool read_inventory(sandpiper::cli::Inventory& inventory) {
    const auto read = sandpiper::cli::read_inventory(settings().database, inventory);
    if (!read.ok) std::fprintf(stderr, "sandpiper-cli: %s\n", read.error.c_str());
    return read.ok;
}

// The earlier cycles the database keeps, oldest first; false, after saying why, when they
// cannot be read.
bool read_kept_cycles(std::vector<sandpiper::cli::Cycle>& kept) {
    const auto read = sandpiper::cli::read_cycles(settings().database, kept);
    if (!read.ok) std::fprintf(stderr, "sandpiper-cli: %s\n", read.error.c_str());
    return read.ok;
}

// Cycle `number` (0: the current one) of a database that keeps the earlier cycles `kept`;
// false, after saying why, when there is no such cycle or it cannot be read.
bool read_cycle(long number, const std::vector<sandpiper::cli::Cycle>& kept,
                sandpiper::cli::Inventory& inventory) {
    if (number == 0) return read_inventory(inventory);
    const bool known =
        std::ranges::any_of(kept, [number](const auto& c) { return c.number == number; });
    sandpiper::cli::ReadOutcome read{false, {}};
    if (kept.empty()) {
        read.error = "this database keeps no earlier cycles";
    } else if (!known) {
        read.error = "no cycle " + std::to_string(number) + " (cycles 1 to " +
                     std::to_string(kept.back().number) + " are kept)";
    } else {
        read = sandpiper::cli::read_past_inventory(settings().database, number, inventory);
    }
    if (!read.ok) std::fprintf(stderr, "sandpiper-cli: %s\n", read.error.c_str());
    return read.ok;
}

// The batch's hosts at a time: each in flight holds a few sockets and, on a shared database,
// a session of its own, so the count stays within what one process and one server serve.
constexpr int kDefaultJobs = 16;
constexpr int kMostJobs = 256;

// --jobs N: 1 to kMostJobs, else 0.
int job_count(const std::string& text) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::stoi(text);
    return n <= kMostJobs ? n : 0;
}

// "current" or the number of a cycle; 0 for current, -1 for neither.
long cycle_number(const std::string& text) {
    if (text == "current") return 0;
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long n = std::stol(text);
    return n > 0 ? n : -1;
}

int export_inventory(const sandpiper::cli::Arguments& arguments) {
    const auto* command = find("export");
    if (!arguments.operands.empty()) return usage_error("export takes no operand", command);
    const long cycle = cycle_number(arguments.value("--cycle", "current"));
    if (cycle < 0) return usage_error("--cycle takes current or a cycle number", command);
    const std::string format = arguments.value("--format", "csv");
    if (arguments.has("--excel") && format != "csv")
        return usage_error("--excel is for CSV", command);
    // A workbook is binary: onto a terminal it would only garble the screen.
    if (format == "xlsx" && to_standard_output(arguments) && ::isatty(STDOUT_FILENO) == 1)
        return usage_error("xlsx goes to a file (--out FILE) or a pipe, not a terminal", command);
    std::vector<sandpiper::cli::Cycle> kept;
    if (cycle != 0 && !read_kept_cycles(kept)) return kFailureStatus;
    sandpiper::cli::Inventory inventory;
    if (!read_cycle(cycle, kept, inventory)) return kFailureStatus;
    const std::string name = cycle == 0 ? "current" : std::to_string(cycle);
    if (format == "xlsx") {
        std::string workbook, error;
        if (!sandpiper::cli::export_workbook(inventory, workbook, error)) {
            std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
            return kFailureStatus;
        }
        return deliver(arguments, workbook);
    }
    const std::string content =
        format == "json"
            ? sandpiper::cli::export_json(inventory, name)
            : sandpiper::cli::export_csv(
                  inventory, {arguments.has("--excel"),
                              to_standard_output(arguments) && ::isatty(STDOUT_FILENO) == 1});
    return deliver(arguments, content);
}

int changes(const sandpiper::cli::Arguments& arguments) {
    const auto* command = find("changes");
    if (!arguments.operands.empty()) return usage_error("changes takes no operand", command);
    const long to = cycle_number(arguments.value("--to", "current"));
    if (to < 0) return usage_error("--to takes current or a cycle number", command);
    // The cycles kept, read once for both ends: before the default --from, which depends on
    // them, else after the checks of the two options.
    const bool from_given = arguments.has("--from");
    std::vector<sandpiper::cli::Cycle> kept;
    long from = -1;
    if (from_given) {
        from = cycle_number(arguments.value("--from"));
        if (from <= 0) return usage_error("--from takes a cycle number", command);
    } else {
        if (!read_kept_cycles(kept)) return kFailureStatus;
        // The cycle before --to: the last one kept when --to is the current cycle.
        from = to == 0 ? (kept.empty() ? 1 : kept.back().number) : to - 1;
        if (from <= 0) return usage_error("no cycle comes before cycle 1", command);
    }
    if (to != 0 && from >= to) return usage_error("--from must come before --to", command);
    if (from_given && !read_kept_cycles(kept)) return kFailureStatus;
    sandpiper::cli::Inventory earlier, later;
    if (!read_cycle(from, kept, earlier) || !read_cycle(to, kept, later)) return kFailureStatus;
    write_out(sandpiper::cli::render_changes(
        earlier, later, "cycle " + std::to_string(from),
        to == 0 ? "the current cycle" : "cycle " + std::to_string(to),
        ::isatty(STDOUT_FILENO) == 1));
    return 0;
}

int report(const sandpiper::cli::Arguments& arguments) {
    const auto* command = find("report");
    if (!arguments.operands.empty()) return usage_error("report takes no operand", command);
    if (arguments.value("--out").empty()) return usage_error("report needs --out FILE", command);
    sandpiper::cli::Inventory inventory;
    if (!read_inventory(inventory)) return kFailureStatus;
    return deliver(arguments,
                   sandpiper::cli::render_report(inventory, sandpiper::local_date_text()));
}

// The addresses of the operands of hosts add and discover, in the order given, each once;
// names, where `names` is given, are kept apart as typed. An empty text when they are fine,
// else what is wrong with them.
std::string expand_operands(const std::vector<std::string>& operands, bool yes,
                            std::vector<std::string>& addresses, std::vector<std::string>* names) {
    std::vector<std::uint32_t> numbers;
    for (const std::string& typed : operands) {
        // Full-width digits and full stops, as the address box takes them.
        const std::string word = sandpiper::ascii_address_text(typed);
        std::string error;
        if (names != nullptr && !sandpiper::cli::looks_like_addresses(word)) {
            if (character_count(word) > sandpiper::kAddressMaxLength ||
                !sandpiper::is_address_or_host_name(word))
                return sandpiper::escape_controls(word) + ": not an IPv4 address or a host name";
            names->push_back(word);
            continue;
        }
        if (!sandpiper::cli::expand_addresses(word, numbers, error))
            return sandpiper::escape_controls(error);
    }
    std::vector<std::uint32_t> seen(numbers);
    std::ranges::sort(seen);
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    if (seen.size() > sandpiper::cli::kAddressesWithoutYes && !yes) {
        return std::to_string(seen.size()) + " addresses: more than " +
               std::to_string(sandpiper::cli::kAddressesWithoutYes) + " need --yes";
    }
    std::vector<bool> taken(seen.size(), false);
    for (const std::uint32_t n : numbers) {
        const auto at = static_cast<std::size_t>(std::ranges::lower_bound(seen, n) - seen.begin());
        if (taken[at]) continue;
        taken[at] = true;
        addresses.push_back(sandpiper::cli::format_ipv4(n));
    }
    return "";
}

// The import file, or standard input for "-".
bool read_import_file(const std::string& path, std::string& content, std::string& error) {
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            error = "cannot read " + sandpiper::escape_controls(path);
            return false;
        }
    }
    std::istream& in = path == "-" ? std::cin : file;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    if (in.bad()) {
        error = "cannot read " + sandpiper::escape_controls(path);
        return false;
    }
    return true;
}

// "a, b and 3 more": the first few of a list, for one line of standard error.
std::string some_of(const std::vector<std::string>& list) {
    constexpr std::size_t kShown = 10;
    std::string out;
    for (std::size_t i = 0; i < list.size() && i < kShown; ++i)
        out += (i == 0 ? "" : ", ") + sandpiper::escape_controls(list[i]);
    if (list.size() > kShown) out += " and " + std::to_string(list.size() - kShown) + " more";
    return out;
}

int report_added(const sandpiper::cli::HostsOutcome& outcome) {
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "sandpiper-cli: %s\n", outcome.error.c_str());
        return kFailureStatus;
    }
    std::fprintf(stderr, "added %zu host%s as pending\n", outcome.done.size(),
                 outcome.done.size() == 1 ? "" : "s");
    if (!outcome.untouched.empty()) {
        std::fprintf(stderr, "already in the inventory, not added again: %s\n",
                     some_of(outcome.untouched).c_str());
    }
    return 0;
}

// A domain controller as --server names it: a host name, or a name and a TCP port.
bool server_name(const std::string& text) {
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    if (name.empty() || !sandpiper::is_address_or_host_name(name)) return false;
    if (colon == std::string::npos) return true;
    const std::string port = text.substr(colon + 1);
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoi(port) >= 1 &&
           std::stoi(port) <= 65535;
}

// hosts import --ad: each enabled computer of the domain on standard output, then what was
// added, as for a file.
int import_domain_hosts(const std::string& server) {
    sandpiper::cli::DomainHosts domain = sandpiper::cli::read_domain_hosts(settings(), server);
    if (!domain.error.empty()) {
        std::fprintf(stderr, "sandpiper-cli: %s; nothing was imported\n", domain.error.c_str());
        return kFailureStatus;
    }
    std::vector<std::string> nameless;
    for (const auto& computer : domain.computers) {
        write_out(sandpiper::cli::domain_host_line(computer));
        if (!computer.usable) nameless.push_back(computer.name);
    }
    if (!g_quiet) {
        std::fprintf(stderr, "read %zu enabled computer%s of %s from %s as %s\n",
                     domain.computers.size(), domain.computers.size() == 1 ? "" : "s",
                     sandpiper::escape_controls(domain.base).c_str(),
                     sandpiper::escape_controls(domain.server).c_str(),
                     sandpiper::escape_controls(domain.principal).c_str());
    }
    if (!nameless.empty()) {
        std::fprintf(stderr, "without a DNS host name that a host can be added by, not added: %s\n",
                     some_of(nameless).c_str());
    }
    if (settings().name_lookups) {
        std::vector<sandpiper::cli::ListedHost> inventory;
        std::string error;
        // An inventory that cannot be read is told by the adding itself.
        if (sandpiper::cli::list_hosts(settings().database, inventory, error)) {
            std::vector<std::string> known;
            for (const auto& k : sandpiper::cli::drop_known_addresses(
                     domain, inventory, sandpiper::default_name_lookups().system))
                known.push_back(k.name + " (" + k.address + ")");
            if (!known.empty()) {
                std::fprintf(stderr, "already in the inventory by address, not added again: %s\n",
                             some_of(known).c_str());
            }
        }
    }
    return report_added(sandpiper::cli::add_hosts(settings().database, domain.hosts));
}

int hosts(const sandpiper::cli::Arguments& arguments) {
    const auto* command = find("hosts");
    if (arguments.operands.empty())
        return usage_error("hosts needs add, import, list or remove", command);
    const std::string& action = arguments.operands[0];
    const std::vector<std::string> rest(arguments.operands.begin() + 1, arguments.operands.end());
    if (action != "list" && (arguments.has("--pending") || arguments.has("--format")))
        return usage_error("--pending and --format are for hosts list", command);
    if (action != "add" && arguments.has("--yes"))
        return usage_error("--yes is for hosts add", command);
    if (action != "import" && (arguments.has("--ad") || arguments.has("--server")))
        return usage_error("--ad and --server are for hosts import", command);
    const std::string database = settings().database;
    if (action == "add") {
        if (rest.empty()) return usage_error("hosts add needs an ADDRESS", command);
        std::vector<std::string> addresses, names;
        if (const std::string wrong =
                expand_operands(rest, arguments.has("--yes"), addresses, &names);
            !wrong.empty())
            return usage_error(wrong, command);
        std::vector<sandpiper::cli::NewHost> added;
        for (const std::string& a : addresses) added.push_back({a, {}, {}, {}});
        for (const std::string& n : names) added.push_back({n, {}, {}, {}});
        return report_added(sandpiper::cli::add_hosts(database, added));
    }
    if (action == "import" && arguments.has("--ad")) {
        if (!rest.empty()) return usage_error("hosts import --ad takes no FILE", command);
        const std::string server = arguments.value("--server");
        if (arguments.has("--server") && !server_name(server))
            return usage_error("--server takes a host NAME or NAME:PORT", command);
        return import_domain_hosts(server);
    }
    if (action == "import" && arguments.has("--server"))
        return usage_error("--server is for hosts import --ad", command);
    if (action == "import") {
        if (rest.size() != 1) return usage_error("hosts import takes one FILE", command);
        std::string content, error;
        if (!read_import_file(rest[0], content, error)) {
            std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
            return kFailureStatus;
        }
        std::vector<sandpiper::cli::NewHost> added;
        if (!sandpiper::cli::parse_host_file(content, added, error)) {
            std::fprintf(stderr, "sandpiper-cli: %s: %s; nothing was imported\n",
                         sandpiper::escape_controls(rest[0]).c_str(), error.c_str());
            return kFailureStatus;
        }
        const sandpiper::cli::HostsOutcome outcome = sandpiper::cli::add_hosts(database, added);
        const int status = report_added(outcome);
        if (status == 0 && outcome.users_written > 0)
            std::fprintf(stderr, "wrote %lld user%s into ID_Table\n",
                         static_cast<long long>(outcome.users_written),
                         outcome.users_written == 1 ? "" : "s");
        return status;
    }
    if (action == "list") {
        if (!rest.empty()) return usage_error("hosts list takes no operand", command);
        std::vector<sandpiper::cli::ListedHost> listed;
        std::string error;
        if (!sandpiper::cli::list_hosts(database, listed, error)) {
            std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
            return kFailureStatus;
        }
        if (arguments.has("--pending")) {
            std::erase_if(listed, [](const auto& h) { return h.surveyed != false; });
        }
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        const std::string format = arguments.value("--format", "text");
        write_out(format == "json"  ? sandpiper::cli::hosts_json(listed)
                  : format == "csv" ? sandpiper::cli::hosts_csv(listed, terminal)
                                    : sandpiper::cli::hosts_text(listed, terminal));
        return 0;
    }
    if (action == "remove") {
        if (rest.empty()) return usage_error("hosts remove needs an ADDRESS", command);
        const sandpiper::cli::HostsOutcome outcome = sandpiper::cli::remove_hosts(database, rest);
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "sandpiper-cli: %s\n", outcome.error.c_str());
            return kFailureStatus;
        }
        std::fprintf(stderr, "removed %zu host%s and %lld program row%s\n", outcome.done.size(),
                     outcome.done.size() == 1 ? "" : "s",
                     static_cast<long long>(outcome.programs_removed),
                     outcome.programs_removed == 1 ? "" : "s");
        if (outcome.untouched.empty()) return 0;
        std::fprintf(stderr, "not in the inventory: %s\n", some_of(outcome.untouched).c_str());
        return kFailureStatus;
    }
    return usage_error(
        "hosts takes add, import, list or remove, not " + sandpiper::escape_controls(action),
        command);
}

// --rate N: 1 to kMostDiscoverRate, else 0.
int rate_value(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int n = std::stoi(text);
    return n <= sandpiper::cli::kMostDiscoverRate ? n : 0;
}

int discover(const sandpiper::cli::Arguments& arguments) {
    const auto* command = find("discover");
    if (arguments.operands.empty()) return usage_error("discover needs a CIDR or RANGE", command);
    const int rate =
        rate_value(arguments.value("--rate", std::to_string(sandpiper::cli::kDefaultDiscoverRate)));
    if (rate < 1) {
        return usage_error("--rate takes a whole number from 1 to " +
                               std::to_string(sandpiper::cli::kMostDiscoverRate),
                           command);
    }
    std::vector<std::string> addresses;
    if (const std::string wrong =
            expand_operands(arguments.operands, arguments.has("--yes"), addresses, nullptr);
        !wrong.empty())
        return usage_error(wrong, command);
    sandpiper::cli::SweepParts parts;
    parts.netbios_required = settings().netbios_required;
    parts.answers_negotiate = [](const std::string& host) {
        return sandpiper::smb::answers_smb2_negotiate(host);
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<sandpiper::cli::NewHost> found;
    std::size_t answered = 0;
    sandpiper::cli::sweep(addresses, rate, sandpiper::cli::kMostInFlight, parts,
                          [&](const sandpiper::cli::SweptHost& host) {
                              if (!host.answered()) return;
                              ++answered;
                              write_out(sandpiper::cli::swept_line(host));
                              if (host.windows) found.push_back({host.address, {}, {}, {}});
                          });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "swept %zu address%s in %.1f s: %zu answered, %zu Windows PC%s\n",
                 addresses.size(), addresses.size() == 1 ? "" : "es", seconds, answered,
                 found.size(), found.size() == 1 ? "" : "s");
    if (!arguments.has("--add")) return 0;
    return report_added(sandpiper::cli::add_hosts(settings().database, found));
}

}  // namespace

int main(int argc, char** argv) {
    sandpiper::forbid_core_dumps();
    // A log or a journal is read after the run: its lines say when they were written. A
    // terminal's reader is there as they come.
    if (::isatty(STDERR_FILENO) != 1) sandpiper::cli::time_stamp_standard_error();
    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    if (words.empty()) return usage_error("");
    const std::string& first = words[0];
    if (first == "-h" || first == "--help") {
        write_out(sandpiper::manual::help_text(program()));
        return 0;
    }
    if (first == "--version") {
        write_out("sandpiper-cli " + std::string(sandpiper::manual::version()) + "\n");
        return 0;
    }
    const sandpiper::manual::Command* command = find(first);
    if (command == nullptr) return usage_error("unknown command " + first);
    const auto arguments = sandpiper::cli::parse_arguments(*command, std::span(words).subspan(1),
                                                           program().command_options);
    if (!arguments.error.empty()) return usage_error(arguments.error, command);
    if (arguments.help) {
        write_out(sandpiper::manual::command_help(program(), *command));
        return 0;
    }
    if (arguments.has("--quiet") && arguments.has("--verbose"))
        return usage_error("--quiet and --verbose exclude each other", command);
    g_quiet = arguments.has("--quiet");
    settings_slot() = sandpiper::load_settings(setting_flags(arguments));
    sandpiper::report_setting_warnings(settings());
    if (arguments.has("--verbose")) say_settings_in_force();
    const std::string_view name = command->name;
    if (name == "survey") return survey(arguments);
    if (name == "export") return export_inventory(arguments);
    if (name == "report") return report(arguments);
    if (name == "changes") return changes(arguments);
    if (name == "hosts") return hosts(arguments);
    if (name == "discover") return discover(arguments);
    if (!arguments.operands.empty())
        return usage_error(std::string(name) + " takes no operand", command);
    if (name == "batch") {
        const int jobs = job_count(arguments.value("--jobs", std::to_string(kDefaultJobs)));
        if (jobs < 1) {
            return usage_error("--jobs takes a whole number from 1 to " + std::to_string(kMostJobs),
                               command);
        }
        // -v, which every command takes, also names each host stored.
        const HostWatch watch{arguments.has("--verbose"), arguments.has("--events")};
        if (watch.events && arguments.value("--events") != "jsonl")
            return usage_error("--events takes jsonl", command);
        sandpiper::cli::BatchProgress progress(std::cerr, ::isatty(STDERR_FILENO) == 1);
        return run_button(Button::Command3, "", nullptr, &progress, batch_status, jobs, watch);
    }
    if (name == "flag-reset") {
        return run_button(Button::Command4, "", nullptr, nullptr, flag_reset_status);
    }
    if (name == "init-db") return init_db();
    if (name == "config") return config();
    return usage_error("unknown command " + first);
}
