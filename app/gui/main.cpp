#include <QApplication>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Manual.h"
#include "app/NoCoreDumps.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/Settings.h"
#include "app/UndoOnTermination.h"
#include "app/gui/LoginDialog.h"
#include "app/gui/MessageBox.h"
#include "app/gui/MissingAccount.h"
#include "app/gui/Startup.h"
#include "remote/smb/SmbConnector.h"

int main(int argc, char** argv) {
    sandpiper::forbid_core_dumps();
    // Answered before the toolkit starts, so that they work without a display too.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "-h" || word == "--help" || word == "--version") {
            const std::string text =
                word == "--version"
                    ? "sandpiper " + std::string(sandpiper::manual::version()) + "\n"
                    : sandpiper::manual::help_text(sandpiper::manual::window_program());
            std::fwrite(text.data(), 1, text.size(), stdout);
            return 0;
        }
    }
    if (!sandpiper::display_expected(argc, argv)) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(sandpiper::kNoDisplay.size()),
                     sandpiper::kNoDisplay.data());
        return 1;
    }
    const sandpiper::Settings settings = sandpiper::load_settings();
    sandpiper::report_setting_warnings(settings);
    QApplication app(argc, argv);
    sandpiper::InstanceLock lock;
    const auto form = sandpiper::start_up(
        lock, [](std::string_view text) { sandpiper::show_message_box(nullptr, text); });
    if (!form) return 1;

    // The remote registries' account: the credentials file, else asked in the login dialog
    // when the first remote host of a run is reached, and again in a later run after a
    // Cancel or a refused password. While a remote call waits, the window keeps painting and
    // 終了 keeps working.
    auto connector =
        sandpiper::make_window_connector(form.get(), form->pump_while_waiting(), settings);
    sandpiper::explain_missing_account(
        *form, [&connector] { return connector->missing_credentials_file(); });

    // The platform and the runs live as long as the window; each run that connects begins a
    // run for the account's asking itself.
    sandpiper::PlatformServices platform(connector, settings);
    platform.set_while_waiting(form->pump_while_waiting());
    const sandpiper::UndoOnTermination undo{[&platform] { platform.undo_host_changes(); }};
    sandpiper::Runs runs(*form, platform.services());
    runs.bind_buttons([&form](sandpiper::Button button, std::function<void()> handler) {
        form->on_click(button, std::move(handler));
    });

    return app.exec();
}
