#include "app/gui/LoginDialog.h"

#include <QByteArray>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/PlatformServices.h"

namespace sandpiper {

std::optional<LoginUser> parse_login_user(std::string_view typed) {
    const auto backslash = typed.find('\\');
    const auto at = typed.rfind('@');
    LoginUser parsed;
    if (backslash != std::string_view::npos) {
        if (at != std::string_view::npos) return std::nullopt;  // both forms at once
        parsed.domain = typed.substr(0, backslash);
        parsed.user = typed.substr(backslash + 1);
        if (parsed.domain.empty() || parsed.user.find('\\') != std::string::npos)
            return std::nullopt;
    } else if (at != std::string_view::npos) {
        parsed.user = typed.substr(0, at);
        parsed.domain = typed.substr(at + 1);
        if (parsed.domain.empty() || parsed.user.find('@') != std::string::npos)
            return std::nullopt;
    } else {
        parsed.user = typed;
    }
    if (parsed.user.empty()) return std::nullopt;
    return parsed;
}

LoginDialog::LoginDialog(const smb::AskContext& context, smb::LogonMode logon, QWidget* parent)
    : QDialog(parent), logon_(logon), ticket_principal_(context.ticket) {
    setObjectName(QStringLiteral("LoginDialog"));
    const QString host = QString::fromStdString(context.host);
    setWindowTitle(QStringLiteral("ログイン - %1").arg(host));
    setModal(true);

    refused_ = new QLabel(QStringLiteral("パスワードが違います"), this);
    refused_->setObjectName(QStringLiteral("refused"));
    refused_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    refused_->setVisible(context.refused);
    auto* intro = new QLabel(
        QStringLiteral("%1 のレジストリを読むアカウントを入力してください").arg(host), this);
    intro->setObjectName(QStringLiteral("intro"));
    ticket_ = new QCheckBox(QStringLiteral("Kerberos チケットを使う (%1)")
                                .arg(QString::fromStdString(ticket_principal_)),
                            this);
    ticket_->setObjectName(QStringLiteral("use_ticket"));
    ticket_->setVisible(!ticket_principal_.empty());
    // The cached ticket is what an operator signed in to the domain means to use; after a
    // refusal another account is the likelier wish.
    ticket_->setChecked(!ticket_principal_.empty() && !context.refused);
    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("user"));
    user_->setPlaceholderText(QStringLiteral("DOMAIN\\user / user@REALM"));
    user_->setText(QString::fromStdString(context.user));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("hint"));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("接続"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ユーザー"), user_);
    form->addRow(QStringLiteral("パスワード"), password_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(refused_);
    layout->addWidget(intro);
    layout->addWidget(ticket_);
    layout->addLayout(form);
    layout->addWidget(hint_);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(user_, &QLineEdit::textChanged, this, [this] { update_state(); });
    connect(ticket_, &QCheckBox::toggled, this, [this] { update_state(); });
    update_state();
    // The name is offered again after a refusal; the password is what to retype.
    if (!context.user.empty() && !uses_ticket()) password_->setFocus();
}

LoginDialog::~LoginDialog() {
    // A cancelled dialog may still hold what was typed.
    take_password(std::nullopt);
}

bool LoginDialog::uses_ticket() const {
    return !ticket_principal_.empty() && ticket_->isChecked();
}

void LoginDialog::update_state() {
    const bool ticket = uses_ticket();
    user_->setEnabled(!ticket);
    password_->setEnabled(!ticket);
    const bool usable = ticket || parse_login_user(user_->text().toStdString()).has_value();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(usable);
    hint_->setText(usable || user_->text().isEmpty()
                       ? QString()
                       : QStringLiteral("DOMAIN\\user か user@REALM の形で入力してください"));
}

std::optional<smb::Credentials> LoginDialog::take_password(const std::optional<LoginUser>& parsed) {
    QString typed = password_->text();
    password_->clear();
    std::optional<smb::Credentials> account;
    if (parsed) {
        QByteArray utf8 = typed.toUtf8();
        account.emplace(parsed->user, parsed->domain,
                        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                        logon_);
        smb::wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
        smb::wipe_stack_below();
    }
    // Once the field has let go of this text it is ours alone, and is wiped in place rather
    // than copied first.
    if (typed.isDetached())
        smb::wipe(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    return account;
}

std::optional<smb::Credentials> LoginDialog::take_entry() {
    if (uses_ticket()) {
        take_password(std::nullopt);
        const auto at = ticket_principal_.rfind('@');
        return smb::ticket_account(
            ticket_principal_.substr(0, at),
            at == std::string::npos ? std::string() : ticket_principal_.substr(at + 1));
    }
    const auto parsed = parse_login_user(user_->text().toStdString());
    auto account = take_password(parsed);
    if (!parsed) return std::nullopt;
    return account;
}

std::optional<smb::Credentials> LoginDialog::ask(const smb::AskContext& context,
                                                 smb::LogonMode logon, QWidget* parent) {
    LoginDialog dialog(context, logon, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.take_entry();
}

std::shared_ptr<smb::SmbConnector> make_window_connector(QWidget* window,
                                                         std::function<void()> while_waiting,
                                                         const Settings& settings) {
    smb::SmbConnectorOptions options;
    options.host.transport.while_waiting = std::move(while_waiting);
    // The operator sees which account is used, the cached ticket's too.
    options.asker_offers_ticket = true;
    const smb::LogonMode logon = settings.logon;
    return smb::make_smb_connector(
        settings.credentials,
        [window, logon](const smb::AskContext& context) {
            return LoginDialog::ask(context, logon, window);
        },
        connector_options(settings, std::move(options)));
}

}  // namespace sandpiper
