#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/HeadlessWindow.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/Summary.h"
#include "app/WindowRoutines.h"
#include "app/cli/BatchProgress.h"
#include "app/cli/CliConnector.h"
#include "db/Inventory.h"
#include "db/PgConnection.h"
#include "db/PgEngine.h"

namespace {

using sandpiper::Button;
using sandpiper::Field;

constexpr int kUsageStatus = 2;

void usage() {
    std::fputs(
        "usage: sandpiper-cli survey [ADDRESS]   survey one computer (none: this one)\n"
        "       sandpiper-cli batch              survey every pending host of the database\n"
        "       sandpiper-cli flag-reset         mark every host pending, empty the program table\n"
        "       sandpiper-cli init-db            create the inventory database file\n",
        stderr);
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

    void message_box(std::string_view text) override {
        // The message starts a line of its own below the progress bar.
        if (progress_ != nullptr) progress_->finish();
        report_refused_account();
        HeadlessWindow::message_box(text);
    }

    void set_text(Field field, std::string_view text) override {
        HeadlessWindow::set_text(field, text);
        if (progress_ == nullptr || field != Field::txtNokori || text.empty()) return;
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

// Runs one button of the window through the same runs the window program uses.
int run_button(Button button, const std::string& address, bool print_summary,
               sandpiper::cli::BatchProgress* progress) {
    const auto connector = sandpiper::cli::make_cli_connector();
    CliWindow window(progress, connector);
    sandpiper::PlatformServices platform(connector);
    sandpiper::Runs runs(window, platform.services());
    runs.bind_buttons(
        [&](Button b, std::function<void()> handler) { window.on_click(b, std::move(handler)); });
    sandpiper::Reset_Display(window, false, false);
    window.type_text(Field::txtJyoKen, address);
    window.click(button);
    if (progress != nullptr) progress->finish();
    window.report_refused_account();
    if (print_summary) {
        const std::string summary = sandpiper::Summary_Text(window);
        std::fwrite(summary.data(), 1, summary.size(), stdout);
        std::fflush(stdout);
    }
    return window.messages().empty() ? 0 : 1;
}

// The runs pass over a missing database without a word; on the command line the operator
// is told where it was looked for and how to make one.
void note_missing_database() {
    const std::string path = sandpiper::inventory::inventory_database_path();
    if (sandpiper::db::is_postgres_uri(path)) {
        // A shared database can be down, refuse the account or lack its tables; say which.
        auto engine = sandpiper::make_postgres_engine();
        std::unique_ptr<sandpiper::dao::Database> database;
        const auto status = engine->Workspaces(0).OpenDatabase(path, database);
        if (!status) {
            std::fprintf(stderr, "sandpiper-cli: %s\n", status.detail.c_str());
        } else {
            database->Close();
        }
        return;
    }
    std::error_code error;
    if (std::filesystem::exists(path, error)) return;
    std::fprintf(stderr,
                 "sandpiper-cli: no inventory database at %s (create it with: sandpiper-cli "
                 "init-db)\n",
                 path.c_str());
}

int init_db() {
    const std::string path = sandpiper::inventory::inventory_database_path();
    std::string error;
    if (!sandpiper::inventory::create_inventory_database(path, error)) {
        std::fprintf(stderr, "sandpiper-cli: %s\n", error.c_str());
        return kUsageStatus;
    }
    std::fprintf(stderr, "created %s\n", sandpiper::db::shown_uri(path).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return kUsageStatus;
    }
    const std::string_view command = argv[1];
    if (command == "survey" && argc <= 3) {
        const std::string address = argc == 3 ? argv[2] : "";
        if (character_count(address) > sandpiper::kAddressMaxLength) {
            std::fprintf(stderr, "sandpiper-cli: ADDRESS takes at most %d characters\n",
                         sandpiper::kAddressMaxLength);
            usage();
            return kUsageStatus;
        }
        return run_button(Button::Command1, address, true, nullptr);
    }
    if (command == "batch" && argc == 2) {
        note_missing_database();
        sandpiper::cli::BatchProgress progress(std::cerr, ::isatty(STDERR_FILENO) == 1);
        run_button(Button::Command3, "", false, &progress);
        return 0;
    }
    if (command == "flag-reset" && argc == 2) {
        note_missing_database();
        run_button(Button::Command4, "", false, nullptr);
        return 0;
    }
    if (command == "init-db" && argc == 2) return init_db();
    usage();
    return kUsageStatus;
}
