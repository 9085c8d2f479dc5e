#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/gui/Form1.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/SmbConnector.h"
#include "tests/app/RunsHarness.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// Two PCs of one office: the first does not know the operator's account and refuses its
// logon, the second takes it.
constexpr const char* kRefusing = "127.0.68.1";
constexpr const char* kAccepting = "127.0.68.2";
constexpr const char* kAccount = "sp_win_user";
constexpr const char* kSecret = "Wren-5-Meadow";

std::string accepting_registry() {
    test::TestPc pc;
    pc.user = "kato";
    pc.programs = {
        {.key = "AppOne", .name = "App One", .version = "1.0", .uninstall = "remove-app-one"}};
    return test::registry_text(pc);
}

// The window's batch through Form1, with the window program's own platform and connector
// against the two Samba hosts; the port test and the adapter query are the harness's.
class WindowBatchAccountTest : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() {
        if (!test::why_no_samba().empty()) return;
        test::SambaConfig refusing;
        refusing.address = kRefusing;
        refusing.users = {{"sp_win_other", "Finch-8-Alder"}};
        refusing.registry = accepting_registry();
        test::SambaConfig accepting;
        accepting.address = kAccepting;
        accepting.users = {{kAccount, kSecret}};
        accepting.registry = accepting_registry();
        refusing_ = test::SambaServer::start(refusing, error_);
        if (refusing_) accepting_ = test::SambaServer::start(accepting, error_);
    }
    static void TearDownTestSuite() {
        accepting_.reset();
        refusing_.reset();
    }
    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(accepting_, nullptr) << error_;
    }

    static inline std::unique_ptr<test::SambaServer> refusing_, accepting_;
    static inline std::string error_;
};

// The operator gives the account once, at a search; the batch then meets a PC that refuses
// it and goes on to the next with it, asking nobody: the window may be unattended.
TEST_P(WindowBatchAccountTest, ARefusedAccountIsNotAskedForAgainInTheBatch) {
    RunsHarness h;
    for (const char* address : {kRefusing, kAccepting}) {
        h.set_port_state(address, 7);
        h.set_adapter(address, "00-0C-29-0A-5B-7F");
    }
    const std::filesystem::path no_file =
        std::filesystem::path(h.database_path()).parent_path() / "no-credentials";
    std::vector<smb::AskContext> asked;
    // Only the first ask finds someone at the window; later ones are left unanswered.
    auto source = std::make_shared<smb::CredentialsSource>(
        no_file.string(), [&asked](const smb::AskContext& context) {
            asked.push_back(context);
            return asked.size() == 1
                       ? std::optional<smb::Credentials>(smb::Credentials{kAccount, "", kSecret})
                       : std::nullopt;
        });
    PlatformServices platform(std::make_shared<smb::SmbConnector>(source), Settings{});
    RunServices services = platform.services();
    services.port_check = h.services.port_check;
    services.ping_host = h.services.ping_host;
    services.adapter_address = h.services.adapter_address;
    services.engine = h.services.engine;
    services.database_path = h.services.database_path;
    services.today = h.services.today;
    services.report_line = h.services.report_line;
    services.batch_jobs = GetParam();

    Form1 form;
    form.Form_Load();
    std::vector<std::string> boxes;
    form.set_message_box_hook([&](std::string_view text) { boxes.emplace_back(text); });
    Runs runs(form, services);
    runs.bind_buttons([&](Button b, std::function<void()> f) { form.on_click(b, std::move(f)); });
    const auto click = [&](Button b) {
        form.button_widget(b)->click();
        QCoreApplication::processEvents();
    };

    form.field_widget(Field::txtJyoKen)->setText(kAccepting);
    click(Button::Command1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(form.field_widget(Field::txtCurrentUser)->text().toStdString(), "kato");

    h.add_host_row(kRefusing);
    h.add_host_row(kAccepting);
    click(Button::Command3);
    EXPECT_EQ(asked.size(), 1u) << "the batch stopped to ask for the account";
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         std::string("1 台のデータを保存できませんでした（ログオンまたはアクセス"
                                     "の拒否）：") +
                             kRefusing,
                         std::string(kBatchDoneMessage)}));
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<bool>(rows[0].at("update_flag")), false);
    EXPECT_EQ(std::get<bool>(rows[1].at("update_flag")), true);
    EXPECT_EQ(h.program_rows(kAccepting).size(), 1u);
    EXPECT_EQ(runs.last_batch().count(HostOutcome::Refused), 1);

    // Asking again after a refusal belongs to the next search.
    form.field_widget(Field::txtJyoKen)->setText(kAccepting);
    click(Button::Command1);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].refused);
    EXPECT_EQ(asked[1].user, kAccount);
}

INSTANTIATE_TEST_SUITE_P(Jobs, WindowBatchAccountTest, ::testing::Values(1, 3),
                         [](const auto& p) { return "jobs" + std::to_string(p.param); });

}  // namespace
}  // namespace sandpiper::testing
