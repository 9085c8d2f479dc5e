// One survey through the real window, on Qt's offscreen platform: the operator types the
// address, presses Search, then Copy, and the clipboard holds the summary of the PC.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/gui/Form1.h"
#include "app/gui/InstanceLock.h"
#include "app/gui/Startup.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/SmbConnector.h"
#include "tests/e2e/Expectations.h"

namespace sandpiper::e2e {
namespace {

TEST(Window, SurveyOfAPcThroughTheWindowPutsItsSummaryOnTheClipboard) {
    std::string error;
    OfficeNetwork* network = OfficeNetwork::get(error);
    ASSERT_NE(network, nullptr) << error;
    const std::string database = network->folder() + "/window.db";
    ASSERT_TRUE(Inventory::create(database, network->credentials_file(), error)) << error;
    ASSERT_TRUE(fill_office_inventory(Inventory(database), error)) << error;
    ::setenv("SANDPIPER_DATABASE", database.c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_RUNTIME_DIR", network->folder().c_str(), 1);

    int argc = 1;
    char name[] = "e2e_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    InstanceLock lock(QString::fromStdString(network->folder() + "/sandpiper.lock"));
    std::vector<std::string> told;
    auto form = start_up(lock, [&told](std::string_view text) { told.emplace_back(text); });
    ASSERT_NE(form, nullptr) << (told.empty() ? "" : told.front());
    std::vector<std::string> boxes;
    form->set_message_box_hook([&boxes](std::string_view text) { boxes.emplace_back(text); });

    // The window's own wiring: the credentials file, else a login dialog nobody answers here.
    auto credentials = std::make_shared<smb::CredentialsSource>(
        network->credentials_file(), [](const smb::AskContext&) { return std::nullopt; });
    PlatformServices platform(std::make_shared<smb::SmbConnector>(credentials),
                              read_settings(process_environment()));
    Runs runs(*form, platform.services());
    runs.bind_buttons([&form](Button b, std::function<void()> handler) {
        form->on_click(b, std::move(handler));
    });

    const Pc& a = pc("A");
    form->field_widget(Field::txtJyoKen)->setText(QString::fromStdString(a.address));
    form->button_widget(Button::Command1)->click();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(form->button_widget(Button::Command1)->isEnabled());
    form->button_widget(Button::cmdCopy)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected_summary(*network, a));
}

}  // namespace
}  // namespace sandpiper::e2e
