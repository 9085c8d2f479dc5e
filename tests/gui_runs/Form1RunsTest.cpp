#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/Runs.h"
#include "app/Summary.h"
#include "app/WindowRoutines.h"
#include "app/gui/Form1.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

TEST(Form1RunsTest, EveryButtonDrivesItsRunOnTheWindow) {
    RunsHarness h;  // the faked registry, reachability and adapter query, and the database
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.set_port_state("10.0.0.2", 0);
    h.add_directory_row("TANAKA", "田中 太郎", "主任");
    h.refuse_registry("10.0.0.3", win32::ERROR_ACCESS_DENIED);
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.add_host_row("10.0.0.3");

    Form1 form;
    form.Form_Load();
    std::vector<std::string> boxes;
    std::vector<bool> run_button_enabled_at_box;
    form.set_message_box_hook([&](std::string_view text) {
        boxes.emplace_back(text);
        run_button_enabled_at_box.push_back(form.button_widget(Button::Command1)->isEnabled());
    });
    std::vector<std::string> questions;
    form.set_confirm_hook([&](std::string_view text) {
        questions.emplace_back(text);
        return true;
    });
    int exits = 0;
    form.set_exit_hook([&] { ++exits; });
    Runs runs(form, h.services);
    runs.bind_buttons([&](Button b, std::function<void()> f) { form.on_click(b, std::move(f)); });
    const auto click = [&](Button b) {
        QTest::mouseClick(form.button_widget(b), Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    const auto shown = [&](Field f) { return form.field_widget(f)->text().toStdString(); };
    QTreeWidget* list = form.list_widget();

    // Search of a host that answers.
    QTest::keyClicks(form.field_widget(Field::txtJyoKen), "10.0.0.1");
    click(Button::Command1);
    EXPECT_EQ(shown(Field::MakerView), "Maker");
    EXPECT_EQ(shown(Field::txtCpu), "2400");
    EXPECT_EQ(shown(Field::txtCurrentUser), "tanaka");
    EXPECT_EQ(shown(Field::txtName), "田中 太郎");
    EXPECT_EQ(shown(Field::txtPosition), "主任");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "Viewer");
    EXPECT_EQ(list->columnCount(), 5);
    EXPECT_TRUE(boxes.empty());
    for (const Button b : kRunButtons) EXPECT_TRUE(form.button_widget(b)->isEnabled());

    // Copy.
    click(Button::cmdCopy);
    const std::string summary = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(summary, Summary_Text(form.text(Field::txtJyoKen), runs.shown_survey()));
    EXPECT_TRUE(summary.starts_with("IPアドレス : 10.0.0.1\r\nメーカー : Maker\r\n"));
    // Sorted by a title click, the rows are copied as the list shows them.
    EXPECT_LT(summary.find("  Editor "), summary.find("  Viewer "));
    for (int times = 0; times < 2; ++times) {
        QHeaderView* header = list->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 8, header->height() / 2));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(list->topLevelItem(0)->text(1).toStdString(), "Viewer");
    click(Button::cmdCopy);
    const std::string sorted = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_GT(sorted.find("  Editor "), sorted.find("  Viewer "));
    EXPECT_EQ(sorted.size(), summary.size());

    // A host that does not answer: the box comes while the run buttons are still off.
    form.field_widget(Field::txtJyoKen)->clear();
    QTest::keyClicks(form.field_widget(Field::txtJyoKen), "10.0.0.2");
    click(Button::Command1);
    EXPECT_EQ(boxes, std::vector<std::string>{std::string(kNotReachableMessage)});
    EXPECT_EQ(run_button_enabled_at_box, std::vector<bool>{false});
    EXPECT_EQ(shown(Field::MakerView), "");
    EXPECT_EQ(list->topLevelItemCount(), 0) << "the previous host's programs are not shown";

    // Clear.
    click(Button::Command2);
    EXPECT_EQ(shown(Field::txtJyoKen), "");
    EXPECT_EQ(shown(Field::txtOsName), " ");
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_EQ(list->columnCount(), 5);

    // Database update.
    boxes.clear();
    click(Button::Command3);
    // The host that refused us is not stored: one more box says so before the last one.
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "1 台のデータを保存できませんでした（ログオンまたはアクセスの拒否）："
                         "10.0.0.3",
                         std::string(kBatchDoneMessage)}));
    EXPECT_EQ(shown(Field::txtTotal), "3");
    EXPECT_EQ(shown(Field::txtNokori), "0");
    EXPECT_EQ(h.program_rows("10.0.0.1").size(), 2u);
    auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::get<bool>(rows[0].at("update_flag")), true);
    EXPECT_EQ(std::get<bool>(rows[1].at("update_flag")), false);
    EXPECT_EQ(std::get<bool>(rows[2].at("update_flag")), false);
    for (const Button b : kRunButtons) EXPECT_TRUE(form.button_widget(b)->isEnabled());

    // Flag reset, asked first.
    click(Button::Command4);
    EXPECT_EQ(questions, std::vector<std::string>{std::string(kFlagResetQuestion)});
    EXPECT_EQ(shown(Field::txtTotal), "");
    EXPECT_EQ(shown(Field::txtNokori), "");
    EXPECT_EQ(h.program_count(), 0);
    for (const Row& row : h.host_rows()) EXPECT_EQ(std::get<bool>(row.at("update_flag")), false);

    // Exit is the window's own.
    click(Button::Command5);
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace sandpiper::testing
