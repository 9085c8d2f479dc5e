#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Window.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sandpiper {

class LineWidget;

// The program's one window: the facts of one host in read-only boxes, its programs in a
// five-column list, the batch counters and the six buttons that start every operation.
class Form1 : public QWidget, public Window {
  public:
    using Handler = std::function<void()>;
    using MessageBoxHook = std::function<void(std::string_view)>;
    using ConfirmHook = std::function<bool(std::string_view)>;
    using FollowUp = std::function<std::string(std::string_view shown)>;

    // The client area; the window manager adds its frame around it.
    static constexpr int kClientWidth = 842;
    static constexpr int kClientHeight = 601;

    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up after the previous-instance test: the window shown in its empty form,
    // then the list's five columns sized from its width.
    void Form_Load();

    // What a click on `button` runs. Command5 ends the program unless told otherwise.
    void on_click(Button button, Handler handler);
    // Answers every message box instead of the operator (tests); unset, a real box is shown.
    void set_message_box_hook(MessageBoxHook hook);
    // After each message box, a second one with the text this returns, unless it is empty:
    // for what a fixed message cannot say.
    void set_message_follow_up(FollowUp follow_up);
    // Answers every OK/Cancel question instead of the operator (tests); unset, a real box.
    void set_confirm_hook(ConfirmHook hook);
    // What ending the program does; by default the process ends at once.
    void set_exit_hook(Handler hook);
    // Command5 and the close box: unloads the window and ends the program, also when a run
    // is in the middle of its work.
    void exit_program();

    QLineEdit* field_widget(Field field) const;
    QPushButton* button_widget(Button button) const;
    QTreeWidget* list_widget() const { return list_; }

    // Window
    std::string text(Field field) const override;
    void set_text(Field field, std::string_view text) override;
    bool is_enabled(Button button) const override;
    void set_enabled(Button button, bool enabled) override;
    bool window_enabled() const override;
    void show_window() override;
    void set_caption(std::string_view caption) override;
    std::string caption() const override;
    void focus(Field field) override;
    void message_box(std::string_view text) override;
    bool confirm(std::string_view question) override;
    bool set_clipboard(std::string_view text) override;
    void show_resolved_address(std::string_view address) override;

    // ProgramList
    void clear_rows() override;
    void focus_list() override;
    int add_row(std::string_view text) override;
    void set_sub_item(int row, int index, std::string_view text) override;
    int row_count() const override;
    std::string row_text(int row, int column) const override;
    std::vector<int> row_order() const override;
    void process_events() override;
    // What a network wait calls between its short slices, so that the window keeps painting
    // and 終了 works while a remote call waits. It pumps only on the window's own thread; a
    // wait on any other thread (the session pool's, say) passes it by.
    std::function<void()> pump_while_waiting();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_controls();
    void centre_on_screen();

    std::array<QLineEdit*, kFieldCount> fields_{};
    std::array<QPushButton*, 6> buttons_{};
    std::array<Handler, 6> handlers_;
    QTreeWidget* list_ = nullptr;
    QLabel* resolved_ = nullptr;
    // The list's rows in the order they were added, which a sort does not change.
    std::vector<QTreeWidgetItem*> added_;
    // The title the list was last sorted by (-1: none yet) and which way.
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    MessageBoxHook message_hook_;
    FollowUp follow_up_;
    ConfirmHook confirm_hook_;
    Handler exit_hook_;
    bool placed_ = false;
};

// Ends the process at once, without unwinding the run that is on the stack.
[[noreturn]] void end_program_now();

}  // namespace sandpiper
