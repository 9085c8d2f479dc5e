#include "app/gui/LoginDialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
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

TEST(LoginDialog, PasswordIsMaskedAndHandedBackThenWiped) {
    LoginDialog dialog("192.168.1.20");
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
    EXPECT_EQ(entry->password, "s3cret pass");
    EXPECT_TRUE(dialog.password_field()->text().isEmpty());
}

}  // namespace
}  // namespace sandpiper
