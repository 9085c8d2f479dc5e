#include "app/gui/LoginDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace sandpiper {
namespace {

TEST(LoginDialog, UserTextIsSplitIntoNameAndDomain) {
    struct Case {
        const char* typed;
        bool usable;
        const char* user;
        const char* domain;
    };
    const Case cases[] = {
        {"OFFICE\\admin", true, "admin", "OFFICE"},
        {"admin@office.example", true, "admin", "office.example"},
        {"alice@OFFICE.TEST", true, "alice", "OFFICE.TEST"},
        {"admin", true, "admin", ""},
        {"", false, "", ""},
        {"OFFICE\\", false, "", ""},
        {"\\admin", false, "", ""},
        {"@office", false, "", ""},
        {"admin@", false, "", ""},
        {"A\\B\\admin", false, "", ""},
        {"OFFICE\\admin@x", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto parsed = parse_login_user(c.typed);
        ASSERT_EQ(parsed.has_value(), c.usable);
        if (!parsed) continue;
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->domain, c.domain);
    }
}

TEST(LoginDialog, PasswordIsMaskedAndOnlyItsHashHandedBack) {
    LoginDialog dialog(smb::AskContext{"192.168.1.20", false, "", ""});
    QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(ok->isEnabled());

    QTest::keyClicks(dialog.user_field(), "OFFICE\\");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(dialog.user_field(), "admin");
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClicks(dialog.password_field(), "s3cret pass");
    EXPECT_EQ(dialog.password_field()->displayText().toStdString().find("s3cret"),
              std::string::npos);

    const auto entry = dialog.take_entry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->user, "admin");
    EXPECT_EQ(entry->domain, "OFFICE");
    EXPECT_EQ(entry->nt_hash, smb::nt_hash("s3cret pass"));
    // The field is empty, and undoing does not bring the typed text back.
    EXPECT_TRUE(dialog.password_field()->text().isEmpty());
    dialog.password_field()->undo();
    EXPECT_TRUE(dialog.password_field()->text().isEmpty());
}

TEST(LoginDialog, JapaneseTextsNameTheTargetAndARefusalIsSaid) {
    struct Case {
        smb::AskContext context;
        bool refused_shown;
        const char* user_shown;
    };
    const Case cases[] = {
        {{"192.168.1.20", false, "", ""}, false, ""},
        {{"192.168.1.21", true, "OFFICE\\admin", ""}, true, "OFFICE\\admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context.host);
        LoginDialog dialog(c.context);
        const QString host = QString::fromStdString(c.context.host);
        EXPECT_TRUE(dialog.windowTitle().contains(host));
        auto* intro = dialog.findChild<QLabel*>(QStringLiteral("intro"));
        ASSERT_NE(intro, nullptr);
        EXPECT_TRUE(intro->text().contains(host)) << intro->text().toStdString();
        EXPECT_EQ(dialog.buttons()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("接続"));
        EXPECT_EQ(dialog.buttons()->button(QDialogButtonBox::Cancel)->text(),
                  QStringLiteral("キャンセル"));
        EXPECT_EQ(dialog.refused_note()->text(), QStringLiteral("パスワードが違います"));
        EXPECT_EQ(dialog.refused_note()->isVisibleTo(&dialog), c.refused_shown);
        EXPECT_EQ(dialog.user_field()->text().toStdString(), c.user_shown);
    }
}

// "Kerberos チケットを使う" (use my Kerberos ticket) is there only when the operator's cache
// holds a ticket; ticked, it stands for the cache's account and asks no password.
TEST(LoginDialog, CachedTicketIsOfferedAndAsksNoPassword) {
    struct Case {
        const char* name;
        smb::AskContext context;
        bool offered, ticked;
    };
    const Case cases[] = {
        {"no ticket", {"192.168.1.20", false, "", ""}, false, false},
        {"ticket", {"192.168.1.20", false, "", "alice@OFFICE.TEST"}, true, true},
        {"ticket after a refusal",
         {"192.168.1.20", true, "OFFICE\\bob", "alice@OFFICE.TEST"},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginDialog dialog(c.context, smb::LogonMode::Auto);
        QCheckBox* box = dialog.ticket_box();
        QPushButton* ok = dialog.buttons()->button(QDialogButtonBox::Ok);
        EXPECT_EQ(box->isVisibleTo(&dialog), c.offered);
        EXPECT_EQ(box->isChecked(), c.ticked);
        if (c.offered) {
            EXPECT_TRUE(box->text().startsWith(QStringLiteral("Kerberos チケットを使う")));
            EXPECT_TRUE(box->text().contains(QStringLiteral("alice@OFFICE.TEST")));
        }
        EXPECT_EQ(dialog.password_field()->isEnabled(), !c.ticked);
        EXPECT_EQ(dialog.user_field()->isEnabled(), !c.ticked);
        EXPECT_EQ(ok->isEnabled(), c.ticked || !c.context.user.empty());
        if (!c.ticked) continue;
        const auto entry = dialog.take_entry();
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->user, "alice");
        EXPECT_EQ(entry->domain, "OFFICE.TEST");
        EXPECT_FALSE(entry->has_password);
        // No keytab or password of its own: the logon takes the operator's cache.
        EXPECT_EQ(entry->kerberos, nullptr);
    }
}

// Unticking the offer gives the fields back, and a typed realm account is taken with its
// password as a file's would be.
TEST(LoginDialog, UntickedTicketTakesTheTypedRealmAccount) {
    LoginDialog dialog(smb::AskContext{"192.168.1.20", false, "", "alice@OFFICE.TEST"},
                       smb::LogonMode::Ntlm);
    dialog.ticket_box()->setChecked(false);
    ASSERT_TRUE(dialog.password_field()->isEnabled());
    QTest::keyClicks(dialog.user_field(), "bob@OFFICE.TEST");
    QTest::keyClicks(dialog.password_field(), "Avocet pass");
    const auto entry = dialog.take_entry();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->user, "bob");
    EXPECT_EQ(entry->domain, "OFFICE.TEST");
    EXPECT_TRUE(entry->has_password);
    EXPECT_EQ(entry->nt_hash, smb::nt_hash("Avocet pass"));
    EXPECT_TRUE(dialog.password_field()->text().isEmpty());
}

}  // namespace
}  // namespace sandpiper
