#include "app/cli/CliConnector.h"

#include "app/PlatformServices.h"
#include "app/cli/TerminalPrompt.h"
#include "remote/smb/Secret.h"

namespace sandpiper::cli {

std::optional<smb::Credentials> ask_credentials_on_terminal() {
    auto user = ask_on_terminal(kAccountPrompt, true);
    if (!user || user->empty()) return std::nullopt;
    // The account is named in the question, so that a password is never typed for another.
    auto password = ask_on_terminal(*user + std::string(kPasswordPromptSuffix), false);
    if (!password) return std::nullopt;
    // Only the hash is kept; the typed text is wiped at once.
    smb::Credentials account{std::move(*user), "", *password};
    smb::wipe(*password);
    return smb::split_user_domain(std::move(account));
}

std::shared_ptr<smb::SmbConnector> make_cli_connector(const Settings& settings,
                                                      BatchProgress* progress, bool below_bar) {
    // One run per program run: the terminal is asked at most once, however many hosts are
    // connected at the same time; the others wait for the answer.
    return smb::make_smb_connector(
        settings.credentials,
        [progress, below_bar](const smb::AskContext&) {
            if (progress == nullptr) return ask_credentials_on_terminal();
            return progress->while_asking(below_bar, [] { return ask_credentials_on_terminal(); });
        },
        connector_options(settings));
}

}  // namespace sandpiper::cli
