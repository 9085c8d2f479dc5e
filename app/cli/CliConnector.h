#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "app/Settings.h"
#include "app/cli/BatchProgress.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/SmbConnector.h"

namespace sandpiper::cli {

// The terminal's questions: the account first, then its password after the account's name.
inline constexpr std::string_view kAccountPrompt =
    "リモートレジストリを読むアカウント（ドメイン\\ユーザー名）: ";
inline constexpr std::string_view kPasswordPromptSuffix = " のパスワード: ";

// The operator's account asked on the terminal, the password without echo; nothing when
// there is no terminal or the operator gives no user name.
std::optional<smb::Credentials> ask_credentials_on_terminal();

// The remote registry of the command line: SMB with the account from the credentials file,
// or asked on the terminal once per program run when there is no file. While the question
// is on the terminal, `progress` (when given) is not redrawn, and with `below_bar` the
// question starts on a line of its own below it.
std::shared_ptr<smb::SmbConnector> make_cli_connector(const Settings& settings,
                                                      BatchProgress* progress = nullptr,
                                                      bool below_bar = false);

}  // namespace sandpiper::cli
