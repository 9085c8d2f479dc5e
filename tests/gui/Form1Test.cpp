#include "app/gui/Form1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/WindowRoutines.h"
#include "app/gui/InstanceLock.h"
#include "app/gui/LineWidget.h"
#include "app/gui/Startup.h"
#include "remote/smb/SmbConnector.h"
#include "tests/support/TcpListener.h"

namespace sandpiper {
namespace {

constexpr Field kAllFields[] = {
    Field::txtJyoKen, Field::MakerView,   Field::txtModel,  Field::txtCpu,
    Field::txtMemory, Field::txtHardDisk, Field::txtOsName, Field::txtCurrentUser,
    Field::txtName,   Field::txtPosition, Field::txtNokori, Field::txtTotal,
};

class Form1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        lock_ = std::make_unique<InstanceLock>(dir_.filePath("sandpiper.lock"));
        form_ = start_up(*lock_, [this](std::string_view text) { told_.emplace_back(text); });
        ASSERT_NE(form_, nullptr);
        form_->set_exit_hook([this] { ++exits_; });
        form_->set_message_box_hook([this](std::string_view text) { boxes_.emplace_back(text); });
        QCoreApplication::processEvents();
    }

    template <typename W>
    W* child(const char* name) const {
        auto* widget = form_->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir dir_;
    std::unique_ptr<InstanceLock> lock_;
    std::unique_ptr<Form1> form_;
    std::vector<std::string> told_;
    std::vector<std::string> boxes_;
    int exits_ = 0;
};

TEST_F(Form1Test, StartUpShowsTheEmptyWindowWithFiveColumns) {
    EXPECT_TRUE(told_.empty());
    EXPECT_TRUE(lock_->held());
    EXPECT_TRUE(form_->isVisible());
    EXPECT_EQ(form_->windowTitle(), "Sandpiper");
    EXPECT_EQ(form_->focusWidget(), form_->field_widget(Field::txtJyoKen));
    for (const Field field : kAllFields) {
        const std::string expected = field == Field::txtOsName ? " " : "";
        EXPECT_EQ(form_->text(field), expected) << static_cast<int>(field);
    }

    QTreeWidget* list = form_->list_widget();
    ASSERT_EQ(list->columnCount(), 5);
    EXPECT_FALSE(list->isHeaderHidden());
    EXPECT_FALSE(list->rootIsDecorated());
    EXPECT_EQ(list->topLevelItemCount(), 0);
    // 829 px wide: W/20, W/2, W/6, W/9 and W/4, rounded to whole pixels.
    const char* titles[] = {"№", "Program Name", "Version", "Install Date", "Product ID"};
    const int widths[] = {41, 415, 138, 92, 207};
    int total = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->headerItem()->text(i), QString::fromUtf8(titles[i]));
        EXPECT_EQ(list->columnWidth(i), widths[i]) << titles[i];
        total += list->columnWidth(i);
    }
    EXPECT_GT(total, list->viewport()->width());
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);  // wider than the list: it scrolls
}

TEST_F(Form1Test, WindowIsFixedWithoutMaximiseAndCentredVertically) {
    EXPECT_EQ(form_->size(), QSize(Form1::kClientWidth, Form1::kClientHeight));
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
    EXPECT_FALSE(form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The offscreen screen is 800 px wide, narrower than the window: it keeps its left edge
    // on the screen and is centred from top to bottom.
    const QRect screen = form_->screen()->availableGeometry();
    EXPECT_EQ(form_->frameGeometry().left(), screen.left());
    EXPECT_LE(std::abs(form_->frameGeometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(form_->palette().color(QPalette::Window), QColor(192, 192, 192));
}

struct ControlCase {
    const char* name;
    QRect rect;           // pixels: the layout's twips divided by 15
    const char* caption;  // labels and buttons
    qreal points;
    QColor background;  // labels: the fill; text boxes: the base
};

const QColor kGrey(192, 192, 192);
const QColor kCaptionGreen(0, 255, 0);

const ControlCase kControls[] = {
    {"Label12", {8, 8, 141, 27}, "IPアドレス", 14.25, QColor(0, 192, 0)},
    {"Label13", {8, 48, 141, 27}, "メーカー", 14.25, kCaptionGreen},
    {"Label5", {408, 48, 117, 27}, "モデル", 14.25, kCaptionGreen},
    {"Label2", {8, 80, 141, 27}, "CPU", 14.25, kCaptionGreen},
    {"lblMhz", {224, 88, 49, 25}, "ＭＨｚ", 12, kGrey},
    {"Label6", {408, 80, 117, 27}, "メモリ", 14.25, kCaptionGreen},
    {"Label8", {600, 88, 65, 25}, "ＭＢ", 12, kGrey},
    {"Label7", {8, 112, 181, 27}, "Hard Disk モデル", 14.25, kCaptionGreen},
    {"Label9", {8, 144, 181, 27}, "OSの種類", 14.25, kCaptionGreen},
    {"Label10", {8, 176, 181, 27}, "パソコン利用者", 14.25, kCaptionGreen},
    {"Label11", {8, 208, 181, 28}, "進捗件数", 14.25, kCaptionGreen},
    {"Label3", {8, 528, 833, 65}, "", 14.25, QColor(0, 0, 192)},
    {"txtJyoKen", {152, 8, 157, 28}, nullptr, 14.25, QColor(255, 255, 255)},
    {"MakerView", {152, 48, 245, 28}, nullptr, 14.25, kGrey},
    {"txtModel", {528, 48, 309, 28}, nullptr, 14.25, kGrey},
    {"txtCpu", {152, 80, 69, 28}, nullptr, 14.25, kGrey},
    {"txtMemory", {528, 80, 69, 28}, nullptr, 14.25, kGrey},
    {"txtHardDisk", {192, 112, 645, 28}, nullptr, 14.25, kGrey},
    {"txtOsName", {192, 144, 645, 28}, nullptr, 14.25, kGrey},
    {"txtCurrentUser", {192, 176, 165, 28}, nullptr, 14.25, kGrey},
    {"txtName", {361, 176, 143, 28}, nullptr, 14.25, kGrey},  // 5410, 2150 twips
    {"txtPosition", {508, 176, 329, 28}, nullptr, 14.25, kGrey},
    {"txtNokori", {192, 208, 145, 28}, nullptr, 15.75, kGrey},
    {"txtTotal", {360, 208, 145, 28}, nullptr, 15.75, kGrey},
    {"ListView1", {8, 240, 829, 285}, nullptr, 12, QColor()},
    {"Command1", {40, 536, 97, 49}, "検索開始", 12, QColor()},
    {"cmdCopy", {184, 536, 97, 49}, "コピー", 14.25, QColor()},
    {"Command2", {296, 536, 97, 49}, "画面クリア", 12, QColor()},
    {"Command3", {456, 536, 97, 49}, "DB更新", 12, QColor()},
    {"Command4", {568, 536, 97, 49}, "ﾌﾗｸﾞﾘｾｯﾄ", 12, QColor()},
    {"Command5", {712, 536, 97, 49}, "終\u3000了", 12, QColor()},
};

TEST_F(Form1Test, EveryControlHasItsNamePlaceCaptionFontAndColour) {
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = child<QWidget>(c.name);
        if (widget == nullptr) continue;
        EXPECT_EQ(widget->geometry(), c.rect);
        EXPECT_EQ(widget->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        EXPECT_TRUE(widget->font().bold());
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), c.points);
        // The named font is missing on Linux; what is drawn is one of its substitutes.
        const QString drawn = QFontInfo(widget->font()).family();
        EXPECT_TRUE(drawn == "IPAPGothic" || drawn == "Noto Sans CJK JP") << drawn.toStdString();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(c.caption));
            EXPECT_TRUE(label->autoFillBackground());
            EXPECT_EQ(label->palette().color(QPalette::Window), c.background);
            const bool unit = c.background == kGrey;
            EXPECT_EQ(label->frameShape(), unit ? QFrame::NoFrame : QFrame::Box);
            if (!unit) {
                EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
            }
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
            EXPECT_TRUE(button->isEnabled());
            // Nothing lies over a button: the blue panel is behind the row.
            EXPECT_EQ(form_->childAt(c.rect.center()), button);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->palette().color(QPalette::Base), c.background);
        }
    }
}

TEST_F(Form1Test, TextBoxesAreReadOnlyRightAlignedAndLimitedAsLaidOut) {
    for (const Field field : kAllFields) {
        QLineEdit* edit = form_->field_widget(field);
        const std::string name = edit->objectName().toStdString();
        SCOPED_TRACE(name);
        const bool right = field == Field::txtCpu || field == Field::txtMemory ||
                           field == Field::txtNokori || field == Field::txtTotal;
        EXPECT_EQ(edit->isReadOnly(), field != Field::txtJyoKen);
        EXPECT_EQ(edit->alignment().testFlag(Qt::AlignRight), right);
        if (field == Field::txtJyoKen) {
            EXPECT_EQ(edit->maxLength(), 15);
        }
    }
}

TEST_F(Form1Test, LinesRunBetweenTheirEndPoints) {
    struct LineCase {
        const char* name;
        QLineF line;
        QColor colour;
    };
    const LineCase lines[] = {
        {"Line1", {0, 40, 840, 40}, QColor(0, 0, 128)},
        {"Line2", {0, 0, 800, 0}, QColor(0, 0, 128)},
        {"Line3", {0, 0, 800, 0}, QColor(0, 0, 128)},
        {"Line4", {5350 / 15.0, 3140 / 15.0, 5100 / 15.0, 3520 / 15.0}, QColor(0, 0, 0)},
    };
    for (const LineCase& c : lines) {
        SCOPED_TRACE(c.name);
        auto* line = child<LineWidget>(c.name);
        if (line == nullptr) continue;
        EXPECT_EQ(line->line(), c.line);
        EXPECT_EQ(line->colour(), c.colour);
        EXPECT_EQ(line->pen_width(), 2);
        EXPECT_TRUE(line->geometry().contains(c.line.p1().toPoint()));
        EXPECT_TRUE(line->geometry().contains(c.line.p2().toPoint()));
    }
}

TEST_F(Form1Test, TypingStopsAtFifteenCharactersAndOtherBoxesTakeNothing) {
    QLineEdit* address = form_->field_widget(Field::txtJyoKen);
    QTest::keyClicks(address, "192.168.100.1001");
    EXPECT_EQ(form_->text(Field::txtJyoKen), "192.168.100.100");

    for (const Field field : {Field::txtCpu, Field::txtOsName, Field::txtName}) {
        QLineEdit* edit = form_->field_widget(field);
        const std::string before = form_->text(field);
        edit->setFocus();
        QTest::keyClicks(edit, "abc");
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(form_->text(field), before) << edit->objectName().toStdString();
    }
}

TEST_F(Form1Test, ClearEmptiesFieldsCountersAndRowsButKeepsTheColumns) {
    for (const Field field : kAllFields) form_->set_text(field, "値あり");
    for (int i = 0; i < 3; ++i) {
        const int row = form_->add_row(std::to_string(i + 1));
        form_->set_sub_item(row, 1, "プログラム");
    }
    form_->focus_list();
    std::string target = "192.168.1.20";

    Clear_Run(*form_, target);

    for (const Field field : kAllFields)
        EXPECT_EQ(form_->text(field), field == Field::txtOsName ? " " : "")
            << form_->field_widget(field)->objectName().toStdString();
    EXPECT_EQ(form_->row_count(), 0);
    EXPECT_EQ(form_->list_widget()->columnCount(), 5);
    EXPECT_EQ(form_->list_widget()->headerItem()->text(4), "Product ID");
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(form_->focusWidget(), form_->field_widget(Field::txtJyoKen));
    EXPECT_EQ(form_->caption(), "Sandpiper");
}

TEST_F(Form1Test, ListRowsReadBackByColumnAndUnsetSubItemsAreEmpty) {
    EXPECT_EQ(form_->add_row("1"), 0);
    EXPECT_EQ(form_->add_row("2"), 1);
    form_->set_sub_item(0, 1, "表計算");
    form_->set_sub_item(0, 3, "20240102");
    form_->set_sub_item(1, 4, "XXXXX-OEM");
    EXPECT_EQ(form_->row_count(), 2);
    EXPECT_EQ(form_->row_text(0, 0), "1");
    EXPECT_EQ(form_->row_text(0, 1), "表計算");
    EXPECT_EQ(form_->row_text(0, 2), "");
    EXPECT_EQ(form_->row_text(0, 3), "20240102");
    EXPECT_EQ(form_->row_text(1, 4), "XXXXX-OEM");
    EXPECT_EQ(form_->row_text(1, 1), "");
    EXPECT_EQ(form_->row_text(2, 0), "");  // no such row
    // What the operator sees is the same text.
    EXPECT_EQ(form_->list_widget()->topLevelItem(0)->text(1), "表計算");
}

TEST_F(Form1Test, ButtonsRunTheirHandlersOnlyWhileEnabled) {
    int searches = 0;
    form_->on_click(Button::Command1, [&] { ++searches; });
    form_->button_widget(Button::Command1)->click();
    EXPECT_EQ(searches, 1);

    Disable_Run_Buttons(*form_);
    form_->button_widget(Button::Command1)->click();
    EXPECT_EQ(searches, 1);
    EXPECT_FALSE(form_->is_enabled(Button::cmdCopy));
    EXPECT_TRUE(form_->is_enabled(Button::Command5));

    Finish_Run(*form_);
    EXPECT_TRUE(form_->is_enabled(Button::Command1));
    EXPECT_TRUE(form_->is_enabled(Button::cmdCopy));
    EXPECT_TRUE(form_->window_enabled());
}

TEST_F(Form1Test, ExitWorksInTheMiddleOfARunAndFromTheCloseBox) {
    // A run that pumps events until Exit has been pressed, as the port test's wait does.
    form_->on_click(Button::Command1, [&] {
        Disable_Run_Buttons(*form_);
        QTimer::singleShot(0, form_->button_widget(Button::Command5), &QPushButton::click);
        for (int i = 0; i < 1000 && exits_ == 0; ++i) form_->process_events();
    });
    form_->button_widget(Button::Command1)->click();
    EXPECT_EQ(exits_, 1);
    EXPECT_FALSE(form_->isVisible());

    form_->show_window();
    form_->close();
    EXPECT_EQ(exits_, 2);
}

// While a remote call waits on a host that says nothing, the window keeps taking events:
// 終了 ends the program within a second, and a click on a disabled run button starts nothing.
TEST_F(Form1Test, ExitWorksWithinASecondWhileARemoteCallWaits) {
    test::TcpListener listener;  // the kernel accepts; nobody ever answers
    ASSERT_TRUE(listener.ok());

    smb::SmbConnectorOptions options;
    options.host.transport.direct_port = listener.port();
    options.host.transport.try_netbios = false;
    options.host.transport.io_timeout = std::chrono::milliseconds(2500);
    options.host.transport.while_waiting = form_->pump_while_waiting();
    options.idle_thread = false;
    auto connector = std::make_shared<smb::SmbConnector>(
        std::make_shared<smb::CredentialsSource>(smb::Credentials{"ops", "", "secret"}), options);

    using Clock = std::chrono::steady_clock;
    Clock::time_point pressed, ended;
    form_->set_exit_hook([&] { ended = Clock::now(); });
    int runs = 0;
    Status status = 0;
    Clock::duration waited{};
    form_->on_click(Button::Command1, [&] {
        ++runs;
        Disable_Run_Buttons(*form_);
        QTimer::singleShot(300, form_->button_widget(Button::Command1), &QPushButton::click);
        QTimer::singleShot(400, form_.get(), [&] {
            pressed = Clock::now();
            form_->button_widget(Button::Command5)->click();
        });
        std::shared_ptr<RegistryRoot> root;
        const auto start = Clock::now();
        status = connector->connect("127.0.0.1", root);
        waited = Clock::now() - start;
        Finish_Run(*form_);
    });
    form_->button_widget(Button::Command1)->click();

    EXPECT_EQ(status, win32::ERROR_BAD_NETPATH);
    EXPECT_GE(waited, std::chrono::seconds(2)) << "the host was not waited for";
    EXPECT_EQ(runs, 1) << "a disabled button started a second run";
    ASSERT_NE(ended, Clock::time_point{}) << "終了 was never taken";
    ASSERT_NE(pressed, Clock::time_point{});
    EXPECT_LT(ended - pressed, std::chrono::seconds(1));
}

// Under the Fusion style a disabled button must not look like one that can be pressed.
TEST_F(Form1Test, DisabledButtonsLookDisabledUnderFusion) {
    const std::unique_ptr<QStyle> fusion{QStyleFactory::create(QStringLiteral("Fusion"))};
    ASSERT_NE(fusion, nullptr);
    QPushButton* button = form_->button_widget(Button::Command3);
    button->setStyle(fusion.get());
    const QImage enabled = button->grab().toImage();
    form_->set_enabled(Button::Command3, false);
    const QImage disabled = button->grab().toImage();
    EXPECT_NE(enabled, disabled);
    // The caption itself is drawn lighter: the darkest pixel of the disabled button is paler.
    auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    EXPECT_GT(darkest(disabled), darkest(enabled) + 40);
    button->setStyle(nullptr);
}

TEST_F(Form1Test, MessageBoxesGoToTheHook) {
    form_->message_box("電源が入っていないか、通信ができない状況です");
    form_->message_box("データ作成完了");
    EXPECT_EQ(boxes_, (std::vector<std::string>{"電源が入っていないか、通信ができない状況です",
                                                "データ作成完了"}));
}

TEST_F(Form1Test, RealMessageBoxIsModalWithOneOkButtonNoIconAndTheTitle) {
    form_->set_message_box_hook(nullptr);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), "Sandpiper");
        EXPECT_EQ(box->text(), "データ作成完了");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
        EXPECT_TRUE(box->buttons().front()->icon().isNull());
        EXPECT_TRUE(box->isModal());
        box->buttons().front()->click();
    });
    form_->message_box("データ作成完了");  // returns once the box is closed
    EXPECT_TRUE(seen);
}

TEST_F(Form1Test, ClipboardKeepsTheLineEnds) {
    const std::string summary = "IPアドレス : 192.168.1.2\r\nOSの種類 :  \r\n";
    ASSERT_TRUE(form_->set_clipboard(summary));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), summary);
}

}  // namespace
}  // namespace sandpiper
