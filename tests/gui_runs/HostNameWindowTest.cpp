#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/Messages.h"
#include "app/Runs.h"
#include "app/gui/Form1.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

TEST(HostNameWindowTest, ResolvedAddressShowsNextToTheNameUntilTheBoxChanges) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_name("pc01", "10.0.0.1");
    Form1 form;
    form.Form_Load();
    std::vector<std::string> boxes;
    form.set_message_box_hook([&](std::string_view text) { boxes.emplace_back(text); });
    form.set_exit_hook([] {});
    Runs runs(form, h.services);
    runs.bind_buttons([&](Button b, std::function<void()> f) { form.on_click(b, std::move(f)); });
    auto* shown = form.findChild<QLabel*>("lblResolved");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "");

    QLineEdit* box = form.field_widget(Field::txtJyoKen);
    QTest::keyClicks(box, "pc01");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(shown->text().toStdString(), "→ 10.0.0.1");
    EXPECT_EQ(form.text(Field::txtCurrentUser), "tanaka");
    EXPECT_EQ(form.text(Field::txtJyoKen), "pc01") << "the box keeps the name";
    EXPECT_TRUE(boxes.empty());

    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(shown->text(), "") << "the address belonged to the name as it was";

    box->setText("nowhere");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(shown->text(), "");
    EXPECT_EQ(boxes, std::vector<std::string>{std::string(kNotReachableMessage)});
}

// In the window, a text that is neither an address nor a name gets the fixed message at once
// and stays in the box as it was typed.
TEST(HostNameWindowTest, MalformedAddressKeepsTheFixedMessageAndTheTypedText) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    Form1 form;
    form.Form_Load();
    std::vector<std::string> boxes;
    form.set_message_box_hook([&](std::string_view text) { boxes.emplace_back(text); });
    form.set_exit_hook([] {});
    Runs runs(form, h.services);
    runs.bind_buttons([&](Button b, std::function<void()> f) { form.on_click(b, std::move(f)); });
    QLineEdit* box = form.field_widget(Field::txtJyoKen);
    QTest::keyClicks(box, "127.0.3");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(boxes, std::vector<std::string>{std::string(kNotReachableMessage)});
    EXPECT_EQ(form.text(Field::txtJyoKen), "127.0.3");
    EXPECT_TRUE(h.port_checks.empty());
    EXPECT_EQ(h.lines, std::vector<std::string>{"127.0.3: not an IPv4 address or a host name"});
}

}  // namespace
}  // namespace sandpiper::testing
