#include "app/gui/Form1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTreeWidget>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "app/AddressText.h"
#include "app/WindowRoutines.h"
#include "app/gui/LineWidget.h"
#include "app/gui/MessageBox.h"

namespace sandpiper {

namespace {

const QColor kGrey(192, 192, 192);
const QColor kGreen(0, 192, 0);
const QColor kBrightGreen(0, 255, 0);
const QColor kPanelBlue(0, 0, 192);
const QColor kNavy(0, 0, 128);
const QColor kDisabledText(128, 128, 128);

constexpr qreal kTextPoints = 14.25;
constexpr qreal kButtonPoints = 12;
constexpr qreal kCounterPoints = 15.75;

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int pixels(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

// Both edges are rounded, so that neighbouring controls keep the gaps of the layout.
QRect twips_rect(int left, int top, int width, int height) {
    return QRect(QPoint(pixels(left), pixels(top)),
                 QPoint(pixels(left + width) - 1, pixels(top + height) - 1));
}

QPointF twips_point(int x, int y) {
    return QPointF(x / 15.0, y / 15.0);
}

const QString& form_family() {
    static const QString family = QStringLiteral("ＭＳ Ｐゴシック");
    return family;
}

// The layout's font is not on a Linux machine; these two draw the same Japanese text at
// much the same widths.
void install_font_substitutes() {
    static const bool installed = [] {
        QFont::insertSubstitutions(
            form_family(), {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
        return true;
    }();
    (void)installed;
}

QFont form_font(qreal points) {
    QFont font(form_family());
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

struct BoxSpec {
    const char* name;
    int left, top, width, height;
    bool read_only;
    bool right_aligned;
    qreal points;
};

// In the order of Field.
constexpr BoxSpec kBoxes[] = {
    {"txtJyoKen", 2280, 120, 2355, 420, false, false, kTextPoints},
    {"MakerView", 2280, 720, 3675, 420, true, false, kTextPoints},
    {"txtModel", 7920, 720, 4635, 420, true, false, kTextPoints},
    {"txtCpu", 2280, 1200, 1035, 420, true, true, kTextPoints},
    {"txtMemory", 7920, 1200, 1035, 420, true, true, kTextPoints},
    {"txtHardDisk", 2880, 1680, 9675, 420, true, false, kTextPoints},
    {"txtOsName", 2880, 2160, 9675, 420, true, false, kTextPoints},
    {"txtCurrentUser", 2880, 2640, 2475, 420, true, false, kTextPoints},
    {"txtName", 5410, 2640, 2150, 420, true, false, kTextPoints},
    {"txtPosition", 7620, 2640, 4935, 420, true, false, kTextPoints},
    {"txtNokori", 2880, 3120, 2175, 420, true, true, kCounterPoints},
    {"txtTotal", 5400, 3120, 2175, 420, true, true, kCounterPoints},
};
// A box for every field, in the order of Field, so that a new field cannot compile without one.
static_assert(std::size(kBoxes) == kFieldCount);

enum class LabelLook { Address, Caption, Unit, Panel };

struct LabelSpec {
    const char* name;
    const char* caption;
    int left, top, width, height;
    LabelLook look;
};

constexpr LabelSpec kLabels[] = {
    {"Label12", "IPアドレス", 120, 120, 2115, 405, LabelLook::Address},
    {"Label13", "メーカー", 120, 720, 2115, 405, LabelLook::Caption},
    {"Label5", "モデル", 6120, 720, 1755, 405, LabelLook::Caption},
    {"Label2", "CPU", 120, 1200, 2115, 405, LabelLook::Caption},
    {"lblMhz", "ＭＨｚ", 3360, 1320, 735, 375, LabelLook::Unit},
    {"Label6", "メモリ", 6120, 1200, 1755, 405, LabelLook::Caption},
    {"Label8", "ＭＢ", 9000, 1320, 975, 375, LabelLook::Unit},
    {"Label7", "Hard Disk モデル", 120, 1680, 2715, 405, LabelLook::Caption},
    {"Label9", "OSの種類", 120, 2160, 2715, 405, LabelLook::Caption},
    {"Label10", "パソコン利用者", 120, 2640, 2715, 405, LabelLook::Caption},
    {"Label11", "進捗件数", 120, 3120, 2715, 420, LabelLook::Caption},
};

struct ButtonSpec {
    const char* name;
    const char* caption;
    int left;
    qreal points;
};

// In the order of Button; all share their top and size.
constexpr ButtonSpec kButtons[] = {
    {"Command1", "検索開始", 600, kButtonPoints},
    {"cmdCopy", "コピー", 2760, kTextPoints},
    {"Command2", "画面クリア", 4440, kButtonPoints},
    {"Command3", "DB更新", 6840, kButtonPoints},
    {"Command4", "ﾌﾗｸﾞﾘｾｯﾄ", 8520, kButtonPoints},
    {"Command5", "終\u3000了", 10680, kButtonPoints},
};
constexpr int kButtonTop = 8040;
constexpr int kButtonWidth = 1455;
constexpr int kButtonHeight = 735;

// The width of each list column, in the order of kListColumnTitles: the list's width
// divided by this.
constexpr float kColumnDivisors[] = {20.0f, 2.0f, 6.0f, 9.0f, 4.0f};
static_assert(std::size(kColumnDivisors) == kListColumnTitles.size());

// A row of the program list: the number column sorts by its number, the others by text.
class ListRow final : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        if (column == 0) {
            bool mine = false;
            bool theirs = false;
            const long a = text(0).toLong(&mine);
            const long b = other.text(0).toLong(&theirs);
            if (mine && theirs) return a < b;
        }
        return text(column) < other.text(column);
    }
};

void set_colours(QWidget* widget, const QColor& background, QPalette::ColorRole role) {
    QPalette palette = widget->palette();
    palette.setColor(role, background);
    widget->setPalette(palette);
}

QLabel* make_label(const LabelSpec& spec, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(spec.caption), parent);
    label->setObjectName(QString::fromUtf8(spec.name));
    label->setGeometry(twips_rect(spec.left, spec.top, spec.width, spec.height));
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    switch (spec.look) {
        case LabelLook::Address:
            palette.setColor(QPalette::Window, kGreen);
            break;
        case LabelLook::Caption:
            palette.setColor(QPalette::Window, kBrightGreen);
            break;
        case LabelLook::Unit:
            palette.setColor(QPalette::Window, kGrey);
            break;
        case LabelLook::Panel:
            palette.setColor(QPalette::Window, kPanelBlue);
            break;
    }
    label->setPalette(palette);
    if (spec.look == LabelLook::Unit) {
        label->setFont(form_font(kButtonPoints));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        label->setFont(form_font(kTextPoints));
        label->setFrameStyle(QFrame::Box | QFrame::Plain);
        label->setLineWidth(1);
        label->setAlignment(Qt::AlignCenter);
    }
    return label;
}

}  // namespace

void end_program_now() {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

Form1::Form1(QWidget* parent) : QWidget(parent) {
    install_font_substitutes();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Sandpiper"));
    // Fixed single border: a title, a close box and a minimise box, never a maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kGrey);
    palette.setColor(QPalette::Button, kGrey);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    // Set for every state above, the captions would stay black on a disabled button, which
    // would then look as if it could be pressed during a run.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, kDisabledText);
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(form_font(kTextPoints));

    handlers_[static_cast<std::size_t>(Button::Command5)] = [this] { exit_program(); };
    exit_hook_ = [] { end_program_now(); };
    build_controls();
}

Form1::~Form1() = default;

void Form1::build_controls() {
    // Made in the order of the layout's table, which is also the order of the Tab key;
    // the blue panel comes before the buttons so that it lies behind them.
    const auto label_named = [this](const char* name) {
        for (const LabelSpec& spec : kLabels)
            if (std::string_view(spec.name) == name) make_label(spec, this);
    };
    const auto box = [this](Field field) {
        const BoxSpec& spec = kBoxes[static_cast<std::size_t>(field)];
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromUtf8(spec.name));
        edit->setGeometry(twips_rect(spec.left, spec.top, spec.width, spec.height));
        edit->setFont(form_font(spec.points));
        edit->setReadOnly(spec.read_only);
        edit->setAlignment((spec.right_aligned ? Qt::AlignRight : Qt::AlignLeft) |
                           Qt::AlignVCenter);
        // Grey boxes are the program's, the white one the operator's.
        set_colours(edit, spec.read_only ? kGrey : QColor(Qt::white), QPalette::Base);
        if (field == Field::txtJyoKen) {
            edit->setMaxLength(kAddressMaxLength);
            connect(edit, &QLineEdit::textEdited, this, [edit](const QString& typed) {
                const QString ascii =
                    QString::fromStdString(ascii_address_text(typed.toStdString()));
                if (ascii == typed) return;
                // The mapping keeps every character's place, so the cursor stays where it was.
                const int cursor = edit->cursorPosition();
                edit->setText(ascii);
                edit->setCursorPosition(cursor);
            });
            // Enter starts the search, as a click would: only while 検索開始 is enabled.
            connect(edit, &QLineEdit::returnPressed, this,
                    [this] { button_widget(Button::Command1)->click(); });
        }
        fields_[static_cast<std::size_t>(field)] = edit;
    };
    const auto line = [this](const char* name, int x1, int y1, int x2, int y2,
                             const QColor& colour) {
        auto* widget =
            new LineWidget(QLineF(twips_point(x1, y1), twips_point(x2, y2)), colour, 2, this);
        widget->setObjectName(QString::fromUtf8(name));
    };

    label_named("Label12");
    box(Field::txtJyoKen);
    // Beside the box: the address a host name typed into it resolved to.
    resolved_ = make_label({"lblResolved", "", 4700, 120, 4000, 405, LabelLook::Unit}, this);
    connect(field_widget(Field::txtJyoKen), &QLineEdit::textChanged, resolved_, &QLabel::clear);
    line("Line1", 0, 600, 12600, 600, kNavy);
    label_named("Label13");
    box(Field::MakerView);
    label_named("Label5");
    box(Field::txtModel);
    label_named("Label2");
    box(Field::txtCpu);
    label_named("lblMhz");
    label_named("Label6");
    box(Field::txtMemory);
    label_named("Label8");
    label_named("Label7");
    box(Field::txtHardDisk);
    label_named("Label9");
    box(Field::txtOsName);
    label_named("Label10");
    box(Field::txtCurrentUser);
    box(Field::txtName);
    box(Field::txtPosition);
    label_named("Label11");
    box(Field::txtNokori);
    line("Line4", 5350, 3140, 5100, 3520, Qt::black);
    box(Field::txtTotal);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setGeometry(twips_rect(120, 3600, 12435, 4275));
    list_->setFont(form_font(kButtonPoints));
    list_->setColumnCount(0);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorted on a title click only, never as rows arrive: the listing fills a row after
    // adding it, and a row that moved away would take another program's texts.
    list_->setSortingEnabled(false);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionsMovable(false);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // The first click on a title sorts up, the next one on the same title down.
        const Qt::SortOrder order = column == sort_column_ && sort_order_ == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        sort_column_ = column;
        sort_order_ = order;
        list_->sortItems(column, order);
        list_->header()->setSortIndicatorShown(true);
        list_->header()->setSortIndicator(column, order);
    });

    make_label({"Label3", "", 120, 7920, 12495, 975, LabelLook::Panel}, this);

    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const ButtonSpec& spec = kButtons[i];
        auto* button = new QPushButton(QString::fromUtf8(spec.caption), this);
        button->setObjectName(QString::fromUtf8(spec.name));
        button->setGeometry(twips_rect(spec.left, kButtonTop, kButtonWidth, kButtonHeight));
        button->setFont(form_font(spec.points));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] {
            // Copied first: a handler may replace itself while it runs.
            const Handler handler = handlers_[i];
            if (handler) handler();
        });
        buttons_[i] = button;
    }

    line("Line2", 0, 0, 12000, 0, kNavy);
    line("Line3", 0, 0, 12000, 0, kNavy);
}

void Form1::Form_Load() {
    Reset_Display(*this, false, false);
    // The fractions add up to more than the whole width: the list scrolls sideways.
    const float width = static_cast<float>(list_->width());
    QStringList titles;
    for (const std::string_view title : kListColumnTitles) titles << qt_text(title);
    list_->setColumnCount(static_cast<int>(titles.size()));
    list_->setHeaderLabels(titles);
    for (std::size_t i = 0; i < std::size(kColumnDivisors); ++i) {
        const float column_width = width / kColumnDivisors[i];
        list_->setColumnWidth(static_cast<int>(i), static_cast<int>(std::lround(column_width)));
    }
    list_->setHeaderHidden(false);
}

void Form1::on_click(Button button, Handler handler) {
    handlers_[static_cast<std::size_t>(button)] = std::move(handler);
}

void Form1::set_message_box_hook(MessageBoxHook hook) {
    message_hook_ = std::move(hook);
}

void Form1::set_exit_hook(Handler hook) {
    exit_hook_ = std::move(hook);
}

void Form1::exit_program() {
    hide();
    if (exit_hook_) exit_hook_();
}

QLineEdit* Form1::field_widget(Field field) const {
    return fields_[static_cast<std::size_t>(field)];
}

QPushButton* Form1::button_widget(Button button) const {
    return buttons_[static_cast<std::size_t>(button)];
}

std::string Form1::text(Field field) const {
    return field_widget(field)->text().toStdString();
}

void Form1::set_text(Field field, std::string_view text) {
    field_widget(field)->setText(qt_text(text));
}

bool Form1::is_enabled(Button button) const {
    return button_widget(button)->isEnabled();
}

void Form1::set_enabled(Button button, bool enabled) {
    button_widget(button)->setEnabled(enabled);
}

bool Form1::window_enabled() const {
    return isEnabled();
}

void Form1::centre_on_screen() {
    QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr) return;
    const QRect available = where->availableGeometry();
    QRect placed(QPoint(), frameGeometry().size());
    placed.moveCenter(available.center());
    // On a screen smaller than the window the title bar stays reachable.
    placed.moveLeft(std::max(placed.left(), available.left()));
    placed.moveTop(std::max(placed.top(), available.top()));
    move(placed.topLeft());
}

void Form1::show_window() {
    // Brought to the front only when it is already up; a first show comes up in front.
    if (isVisible()) raise();
    if (!placed_) centre_on_screen();
    show();
    if (!placed_) {
        // The frame is known only once the window is up; centre the whole of it.
        centre_on_screen();
        placed_ = true;
    }
    activateWindow();
}

void Form1::set_caption(std::string_view caption) {
    setWindowTitle(qt_text(caption));
}

std::string Form1::caption() const {
    return windowTitle().toStdString();
}

void Form1::focus(Field field) {
    field_widget(field)->setFocus(Qt::OtherFocusReason);
}

void Form1::message_box(std::string_view text) {
    const auto show = [this](std::string_view shown) {
        if (message_hook_) {
            message_hook_(shown);
        } else {
            show_message_box(this, shown);
        }
    };
    show(text);
    if (!follow_up_) return;
    if (const std::string more = follow_up_(text); !more.empty()) show(more);
}

void Form1::set_message_follow_up(FollowUp follow_up) {
    follow_up_ = std::move(follow_up);
}

void Form1::set_confirm_hook(ConfirmHook hook) {
    confirm_hook_ = std::move(hook);
}

bool Form1::confirm(std::string_view question) {
    if (confirm_hook_) return confirm_hook_(question);
    return ask_ok_cancel(this, question);
}

bool Form1::set_clipboard(std::string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    const QString wanted = qt_text(text);
    clipboard->clear();
    clipboard->setText(wanted);
    // A clipboard that another program keeps to itself reads back as something else.
    return clipboard->text() == wanted;
}

void Form1::show_resolved_address(std::string_view address) {
    resolved_->setText(address.empty() ? QString() : QStringLiteral("→ ") + qt_text(address));
}

void Form1::clear_rows() {
    list_->clear();
    added_.clear();
    // A new list comes in the listing's order; no title claims to have sorted it.
    sort_column_ = -1;
    list_->header()->setSortIndicatorShown(false);
}

void Form1::focus_list() {
    list_->setFocus(Qt::OtherFocusReason);
}

int Form1::add_row(std::string_view text) {
    auto* item = new ListRow(list_);
    item->setText(0, qt_text(text));
    added_.push_back(item);
    return static_cast<int>(added_.size()) - 1;
}

void Form1::set_sub_item(int row, int index, std::string_view text) {
    // By the order rows were added: a sort in the middle of the listing moves rows on the
    // screen, not the row the listing is filling.
    if (row < 0 || static_cast<std::size_t>(row) >= added_.size() || index < 1 || index > 4) return;
    added_[static_cast<std::size_t>(row)]->setText(index, qt_text(text));
}

int Form1::row_count() const {
    return list_->topLevelItemCount();
}

std::string Form1::row_text(int row, int column) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    if (item == nullptr || column < 0 || column > 4) return {};
    return item->text(column).toStdString();
}

std::vector<int> Form1::row_order() const {
    // A title click may have sorted the rows on the screen; what is copied follows the screen.
    std::unordered_map<const QTreeWidgetItem*, int> added;
    for (std::size_t i = 0; i < added_.size(); ++i) added.emplace(added_[i], static_cast<int>(i));
    std::vector<int> order;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const auto found = added.find(list_->topLevelItem(row));
        if (found != added.end()) order.push_back(found->second);
    }
    return order;
}

void Form1::process_events() {
    QCoreApplication::processEvents();
}

std::function<void()> Form1::pump_while_waiting() {
    QPointer<Form1> window(this);
    return [window] {
        if (window && QThread::currentThread() == window->thread()) window->process_events();
    };
}

void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    exit_program();
}

}  // namespace sandpiper
