#include <gtest/gtest.h>

#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/AddressText.h"
#include "app/HeadlessWindow.h"
#include "app/gui/Form1.h"

namespace sandpiper {
namespace {

class AddressAndSortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form_ = std::make_unique<Form1>();
        form_->Form_Load();
        form_->set_exit_hook([] {});
        QCoreApplication::processEvents();
    }

    QHeaderView* header() const { return form_->list_widget()->header(); }

    void click_title(int column) {
        const QPoint at(header()->sectionViewportPosition(column) + 8, header()->height() / 2);
        QTest::mouseClick(header()->viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    std::vector<std::string> column(int index) const {
        std::vector<std::string> out;
        for (int row = 0; row < form_->row_count(); ++row)
            out.push_back(form_->row_text(row, index));
        return out;
    }

    // What an input method does when the operator confirms full-width text: it commits
    // the characters to the box, one commit each here.
    static void commit(QLineEdit* box, const char* utf8) {
        for (const QChar c : QString::fromUtf8(utf8)) {
            QInputMethodEvent event;
            event.setCommitString(QString(c));
            QCoreApplication::sendEvent(box, &event);
        }
    }

    std::unique_ptr<Form1> form_;
};

TEST(AddressTextTest, FullWidthDigitsAndStopBecomeAscii) {
    const struct {
        const char* typed;
        const char* meant;
    } cases[] = {
        {"１２７．０．０．１", "127.0.0.1"},
        {"１９２.168．００１.１０", "192.168.001.10"},
        {"ｐｃ０１", "ｐｃ01"},      // only digits and the full stop are mapped
        {"10。0.0.1", "10。0.0.1"},  // the ideographic full stop is another character
        {"\xEF\xBC", "\xEF\xBC"},    // a cut-off sequence stays as it is
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_address_text(c.typed), c.meant) << c.typed;

    HeadlessWindow headless;
    headless.type_text(Field::txtJyoKen, "１２７．０．０．１");
    EXPECT_EQ(headless.text(Field::txtJyoKen), "127.0.0.1");
}

TEST_F(AddressAndSortTest, AddressBoxTakesFullWidthTypingAsAscii) {
    QLineEdit* box = form_->field_widget(Field::txtJyoKen);
    commit(box, "１２７．０．０．１");
    EXPECT_EQ(form_->text(Field::txtJyoKen), "127.0.0.1");
    // Fifteen full-width characters fit, as fifteen ASCII ones do.
    box->clear();
    commit(box, "１９２．１６８．１００．１００１");
    EXPECT_EQ(form_->text(Field::txtJyoKen), "192.168.100.100");
    // Typing in the middle keeps the cursor where the operator put it.
    box->setText("10.0.0.1");
    box->setCursorPosition(3);
    commit(box, "９");
    EXPECT_EQ(form_->text(Field::txtJyoKen), "10.90.0.1");
    EXPECT_EQ(box->cursorPosition(), 4);
}

TEST_F(AddressAndSortTest, EnterInTheAddressBoxStartsTheSearchWhileItIsEnabled) {
    int searches = 0;
    form_->on_click(Button::Command1, [&] { ++searches; });
    QLineEdit* box = form_->field_widget(Field::txtJyoKen);
    QTest::keyClicks(box, "10.0.0.1");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    EXPECT_EQ(searches, 2);
    form_->set_enabled(Button::Command1, false);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(searches, 2) << "a running search is not started again";
}

TEST_F(AddressAndSortTest, TitleClickSortsAndASecondClickSortsTheOtherWay) {
    QTreeWidget* list = form_->list_widget();
    std::vector<int> widths;
    for (int i = 0; i < 5; ++i) widths.push_back(list->columnWidth(i));
    const char* names[] = {"Viewer", "Archiver", "Editor", "Browser", "Mailer", "Zip",
                           "Calc",   "Draw",     "Paint",  "Player",  "Office", "Terminal"};
    for (int i = 0; i < 12; ++i) {
        const int row = form_->add_row(std::to_string(i + 1));
        form_->set_sub_item(row, 1, names[i]);
    }

    click_title(1);
    EXPECT_EQ(column(1).front(), "Archiver");
    EXPECT_EQ(column(1).back(), "Zip");
    click_title(1);
    EXPECT_EQ(column(1).front(), "Zip");
    EXPECT_EQ(column(1).back(), "Archiver");
    // The number column sorts by number: 2 before 10.
    click_title(0);
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                   "10", "11", "12"}));
    click_title(0);
    EXPECT_EQ(column(0).front(), "12");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->columnWidth(i), widths[i]) << i;

    // A row added before a sort is still filled by its own handle after it.
    const int late = form_->add_row("13");
    click_title(1);
    form_->set_sub_item(late, 1, "Late");
    for (int row = 0; row < form_->row_count(); ++row)
        if (form_->row_text(row, 0) == "13") {
            EXPECT_EQ(form_->row_text(row, 1), "Late");
        }

    // A new list starts unsorted, and its first title click sorts up again.
    form_->clear_rows();
    EXPECT_FALSE(header()->isSortIndicatorShown());
    for (const char* name : {"B", "A"}) form_->set_sub_item(form_->add_row("1"), 1, name);
    click_title(1);
    EXPECT_EQ(column(1), (std::vector<std::string>{"A", "B"}));
}

TEST_F(AddressAndSortTest, LastColumnWidensByDragging) {
    QTreeWidget* list = form_->list_widget();
    EXPECT_EQ(header()->sectionResizeMode(4), QHeaderView::Interactive);
    list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    const int before = list->columnWidth(4);
    const int edge = header()->sectionViewportPosition(4) + before - 1;
    const int y = header()->height() / 2;
    QWidget* viewport = header()->viewport();
    // Pressed on the section's right edge and pulled 60 pixels further right.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(edge, y));
    QTest::mouseMove(viewport, QPoint(edge + 30, y));
    QTest::mouseMove(viewport, QPoint(edge + 60, y));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(edge + 60, y));
    EXPECT_EQ(list->columnWidth(4), before + 60);
}

}  // namespace
}  // namespace sandpiper
