#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/Settings.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/LogonMode.h"
#include "remote/smb/Secret.h"
#include "remote/smb/SmbConnector.h"

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace sandpiper {

struct LoginUser {
    std::string user;
    std::string domain;
};

// "DOMAIN\user", "user@domain" (a realm, "alice@OFFICE.TEST", too) or a bare "user"; empty
// for anything else (no name, an empty domain, a second separator).
std::optional<LoginUser> parse_login_user(std::string_view typed);

// Asks for the account for one target PC: user and masked password, 接続 and キャンセル, and
// "パスワードが違います" above them when the account given before was refused. When the
// operator's credential cache holds a ticket, "Kerberos チケットを使う" offers it, naming its
// principal, ticked unless the dialog follows a refusal; ticked, no password is asked.
// A typed password goes the way a credentials file's does: into its NT hash and, for an
// account of a DNS domain, a Kerberos ticket held in memory; the typed text is wiped from the
// dialog, never shown or written anywhere.
class LoginDialog : public QDialog {
  public:
    explicit LoginDialog(const smb::AskContext& context,
                         smb::LogonMode logon = smb::LogonMode::Auto, QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Shows the dialog modally; empty when the operator cancels.
    static std::optional<smb::Credentials> ask(const smb::AskContext& context, smb::LogonMode logon,
                                               QWidget* parent = nullptr);

    // The account the fields give now, when it is a usable one; reading it wipes the password
    // field.
    std::optional<smb::Credentials> take_entry();
    QLabel* refused_note() const { return refused_; }

    QLineEdit* user_field() const { return user_; }
    QLineEdit* password_field() const { return password_; }
    QCheckBox* ticket_box() const { return ticket_; }
    QDialogButtonBox* buttons() const { return buttons_; }

  private:
    void update_state();
    bool uses_ticket() const;
    // The account of `parsed` with the password field's text, which the field and its undo
    // history let go of and which is wiped once it has been used; null `parsed`: only wiped.
    std::optional<smb::Credentials> take_password(const std::optional<LoginUser>& parsed);

    smb::LogonMode logon_;
    std::string ticket_principal_;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* ticket_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* refused_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// The window's connector: the account from the credentials file `settings` names, else from
// the login dialog over `window`, which offers the operator's cached ticket itself; the
// window's events are pumped by `while_waiting` while a remote call waits.
std::shared_ptr<smb::SmbConnector> make_window_connector(QWidget* window,
                                                         std::function<void()> while_waiting,
                                                         const Settings& settings);

}  // namespace sandpiper
