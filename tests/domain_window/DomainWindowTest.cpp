#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/Settings.h"
#include "app/gui/Form1.h"
#include "app/gui/LoginDialog.h"
#include "db/Inventory.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/domain/SambaDomain.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper {
namespace {

namespace t = sandpiper::test;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the operator does in the login dialog before pressing 接続.
using Answer = std::function<void(LoginDialog&)>;

// Answers every login dialog that opens while it lives, as the operator would.
class DialogAnswerer {
  public:
    explicit DialogAnswerer(Answer answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<LoginDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            ++opened_;
            answer_(*dialog);
            dialog->buttons()->button(QDialogButtonBox::Ok)->click();
        });
        timer_.start();
    }
    int opened() const { return opened_; }

  private:
    Answer answer_;
    QTimer timer_;
    int opened_ = 0;
};

struct WindowRun {
    std::vector<std::string> boxes;
    std::string errors;  // the program's standard error meanwhile
    std::string user;    // txtCurrentUser after the run
    int asked = 0;       // login dialogs opened
};

// The window as the program wires it, without a credentials file: `typed` into the address
// box, then `button` pressed, and `answer` given to every login dialog.
WindowRun run_window(const t::SambaDomain& d, const std::string& typed, Button button,
                     const Answer& answer, const std::string& database = "/nonexistent/db") {
    Settings settings;
    settings.credentials = d.folder() + "/no-credentials";
    settings.database = database;
    WindowRun r;
    Form1 form;
    form.Form_Load();
    form.set_message_box_hook([&r](std::string_view text) { r.boxes.emplace_back(text); });
    form.set_exit_hook([] {});
    {
        auto connector = make_window_connector(&form, form.pump_while_waiting(), settings);
        PlatformServices platform(connector, settings);
        platform.set_while_waiting(form.pump_while_waiting());
        Runs runs(form, platform.services());
        runs.bind_buttons([&form](Button b, std::function<void()> handler) {
            form.on_click(b, std::move(handler));
        });
        const DialogAnswerer answerer{answer};
        ::testing::internal::CaptureStderr();
        QTest::keyClicks(form.field_widget(Field::txtJyoKen), QString::fromStdString(typed));
        QTest::mouseClick(form.button_widget(button), Qt::LeftButton);
        QCoreApplication::processEvents();
        r.errors = ::testing::internal::GetCapturedStderr();
        r.asked = answerer.opened();
    }
    r.user = form.text(Field::txtCurrentUser);
    return r;
}

class DomainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        d_ = t::SambaDomain::get(error);
        if (d_ == nullptr) return;
        cache_ = "FILE:" + d_->folder() + "/window.cc";
        ASSERT_TRUE(d_->kinit(t::kAlice, t::kAlicePassword, cache_));
    }
    t::SambaDomain* d_ = nullptr;
    std::string cache_;
};

// With a ticket in the operator's cache, the dialog offers it ticked and naming its
// principal; pressing 接続 as it stands surveys the member that takes Kerberos alone, by the
// name typed, with no password asked and no credentials file.
TEST_F(DomainWindow, SearchOfKerberosOnlyMemberWithTheCachedTicket) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const t::ScopedEnv env{"KRB5CCNAME", cache_};
    bool offered = false, password_asked = true;
    const WindowRun r = run_window(*d, "pc2", Button::Command1, [&](LoginDialog& dialog) {
        offered = dialog.ticket_box()->isVisible() && dialog.ticket_box()->isChecked() &&
                  dialog.ticket_box()->text().contains(QStringLiteral("alice@OFFICE.TEST"));
        password_asked = dialog.password_field()->isEnabled();
    });
    EXPECT_EQ(r.asked, 1);
    EXPECT_TRUE(offered);
    EXPECT_FALSE(password_asked);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.user, "alice");
    EXPECT_TRUE(contains(r.errors,
                         "Kerberos logon to 127.0.12.3 as alice@OFFICE.TEST for "
                         "cifs/pc2.office.test@OFFICE.TEST"))
        << r.errors;
}

// Without a ticket in the cache nothing is offered; a realm account typed with its password
// gets its ticket in memory, enough for the member that takes Kerberos alone, and nothing is
// written to the operator's cache.
TEST_F(DomainWindow, TypedRealmPasswordGetsATicketInMemory) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const std::string cache_file = d->folder() + "/window-unwritten.cc";
    const t::ScopedEnv env{"KRB5CCNAME", "FILE:" + cache_file};
    bool offered = true;
    const WindowRun r = run_window(*d, "pc2", Button::Command1, [&](LoginDialog& dialog) {
        offered = dialog.ticket_box()->isVisible();
        QTest::keyClicks(dialog.user_field(), "alice@OFFICE.TEST");
        QTest::keyClicks(dialog.password_field(), t::kAlicePassword);
    });
    EXPECT_EQ(r.asked, 1);
    EXPECT_FALSE(offered);
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();
    EXPECT_EQ(r.user, "alice");
    EXPECT_TRUE(contains(r.errors, "for cifs/pc2.office.test@OFFICE.TEST")) << r.errors;
    EXPECT_FALSE(contains(r.errors, t::kAlicePassword));
    EXPECT_FALSE(std::filesystem::exists(cache_file));
}

// The window's DB更新 asks once, takes the ticket and stores the member that takes Kerberos
// alone.
TEST_F(DomainWindow, BatchWithTheCachedTicket) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const t::ScopedEnv env{"KRB5CCNAME", cache_};
    const std::string db = d->folder() + "/window-batch.db";
    std::filesystem::remove(db);
    std::string error;
    ASSERT_TRUE(inventory::create_inventory_database(db, error)) << error;
    ASSERT_EQ(t::run_program({"sqlite3", db,
                              "INSERT INTO System_Information (IP_address, update_flag) VALUES "
                              "('127.0.12.3', 0);"}),
              0);
    const WindowRun r = run_window(
        *d, "", Button::Command3, [](LoginDialog&) {}, db);
    EXPECT_EQ(r.asked, 1);
    ASSERT_FALSE(r.boxes.empty());
    EXPECT_EQ(r.boxes.back(), kBatchDoneMessage);
    EXPECT_TRUE(contains(r.errors, "for cifs/pc2.office.test@OFFICE.TEST")) << r.errors;
    std::string stored;
    ASSERT_EQ(t::run_program({"sqlite3", db, "SELECT update_flag <> 0 FROM System_Information;"},
                             {}, &stored),
              0);
    EXPECT_EQ(stored, "1\n");
}

}  // namespace
}  // namespace sandpiper
