#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/Runs.h"
#include "app/gui/Form1.h"
#include "app/gui/MissingAccount.h"
#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

struct AccountCase {
    const char* name;
    // The credentials file's text and mode; no text: there is no file.
    std::optional<std::string> file;
    std::filesystem::perms mode;
    // Whether the second box follows the fixed message.
    bool explained;
};

// The case's name alone in the test's name, not the file's bytes.
void PrintTo(const AccountCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingAccountWindowTest : public ::testing::TestWithParam<AccountCase> {};

// A search that reaches the host without an account: the real connector, whose account
// comes from the file or else from a login dialog that the operator cancels.
TEST_P(MissingAccountWindowTest, SecondBoxNamesTheFileOnlyWhenItIsMissing) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("sandpiper-missing-account-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "credentials").string();
    if (GetParam().file) {
        std::ofstream(path) << *GetParam().file;
        std::filesystem::permissions(path, GetParam().mode);
    }

    RunsHarness h;
    h.add_host("10.0.0.1");  // answers the port test and the adapter query
    int asked = 0;
    auto source = std::make_shared<smb::CredentialsSource>(path, [&asked](const smb::AskContext&) {
        ++asked;
        return std::optional<smb::Credentials>();
    });
    smb::SmbConnectorOptions options;
    options.idle_thread = false;
    auto connector = std::make_shared<smb::SmbConnector>(source, options);
    RegistryService registry(
        [&h] { return std::shared_ptr<RegistryRoot>(&h.local(), [](auto*) {}); }, connector);
    h.services.registry = &registry;

    Form1 form;
    form.Form_Load();
    std::vector<std::string> boxes;
    form.set_message_box_hook([&](std::string_view text) { boxes.emplace_back(text); });
    form.set_exit_hook([] {});
    explain_missing_account(form, [&connector] { return connector->missing_credentials_file(); });
    Runs runs(form, h.services);
    runs.bind_buttons([&](Button b, std::function<void()> f) {
        form.on_click(b, [&connector, f = std::move(f)] {
            connector->begin_run(false);
            f();
        });
    });

    QTest::keyClicks(form.field_widget(Field::txtJyoKen), "10.0.0.1");
    QTest::mouseClick(form.button_widget(Button::Command1), Qt::LeftButton);
    QCoreApplication::processEvents();

    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], kNoRightsMessage);
    if (GetParam().explained) {
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1], missing_account_text(path));
        EXPECT_NE(boxes[1].find(path), std::string::npos);
        EXPECT_EQ(asked, 1);
    } else {
        EXPECT_EQ(boxes.size(), 1u) << boxes.back();
        EXPECT_EQ(asked, 0) << "a file that is there is the operator's to mend";
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, MissingAccountWindowTest,
    ::testing::Values(
        AccountCase{"NoFileAndDialogCancelled", std::nullopt, std::filesystem::perms::none, true},
        AccountCase{"FileReadableByOthers", "username = OFFICE\\admin\npassword = secret\n",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                        std::filesystem::perms::others_read,
                    false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace sandpiper::testing
