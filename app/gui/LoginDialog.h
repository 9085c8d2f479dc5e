#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <string_view>

#include "remote/smb/Credentials.h"
#include "remote/smb/Secret.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace sandpiper {

// The operator's account for the remote registries, as typed into the login dialog.
struct LoginEntry {
    std::string user;       // the account name alone
    std::string domain;     // empty when none was typed
    smb::NtHash nt_hash{};  // all that is kept of the password
};

struct LoginUser {
    std::string user;
    std::string domain;
};

// "DOMAIN\user", "user@domain" or a bare "user"; empty for anything else (no name, an
// empty domain, a second separator).
std::optional<LoginUser> parse_login_user(std::string_view typed);

// Asks for the account for one target PC: user and masked password, 接続 and キャンセル, and
// "パスワードが違います" above them when the account given before was refused. Only the
// password's NT hash is handed back; the typed text is wiped from the dialog, never shown or
// written anywhere.
class LoginDialog : public QDialog {
  public:
    explicit LoginDialog(const smb::AskContext& context, QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Shows the dialog modally; empty when the operator cancels.
    static std::optional<LoginEntry> ask(const smb::AskContext& context, QWidget* parent = nullptr);

    // What the fields hold now, when it is a usable account; reading it wipes the password
    // field.
    std::optional<LoginEntry> take_entry();
    QLabel* refused_note() const { return refused_; }

    QLineEdit* user_field() const { return user_; }
    QLineEdit* password_field() const { return password_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  private:
    void update_state();
    // The password field's NT hash; the field and its undo history are emptied and the
    // text wiped.
    smb::NtHash take_password_hash();

    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* refused_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace sandpiper
