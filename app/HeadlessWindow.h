#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Window.h"

namespace sandpiper {

// The main window without a display, for sandpiper-cli and the tests. It holds what Form1
// shows (fields, button states, list rows, caption, focus) and records what Form1 would
// have put in front of the operator (message boxes, the clipboard).
class HeadlessWindow : public Window {
  public:
    using MessageHook = std::function<void(std::string_view)>;
    using Handler = std::function<void()>;

    HeadlessWindow();

    // Window
    std::string text(Field field) const override;
    void set_text(Field field, std::string_view text) override;
    bool is_enabled(Button button) const override;
    void set_enabled(Button button, bool enabled) override;
    bool window_enabled() const override { return window_enabled_; }
    void show_window() override;
    void set_caption(std::string_view caption) override;
    std::string caption() const override { return caption_; }
    void focus(Field field) override;
    void message_box(std::string_view text) override;
    bool confirm(std::string_view question) override {
        questions_.emplace_back(question);
        return confirm_answer_;
    }
    bool set_clipboard(std::string_view text) override;
    void show_resolved_address(std::string_view address) override { resolved_address_ = address; }
    const std::string& resolved_address() const { return resolved_address_; }

    // ProgramList
    void clear_rows() override;
    void focus_list() override;
    int add_row(std::string_view text) override;
    void set_sub_item(int row, int index, std::string_view text) override;
    int row_count() const override;
    std::string row_text(int row, int column) const override;
    void process_events() override;

    // What the operator would type: the address box stops taking characters at
    // kAddressMaxLength, as Form1's does; the read-only fields take nothing (false).
    bool type_text(Field field, std::string_view text);

    // Buttons: a click runs the handler set for the button, and only while it is enabled
    // (a disabled button cannot be pressed). Returns whether a handler ran.
    void on_click(Button button, Handler handler);
    bool click(Button button);

    void set_window_enabled(bool enabled) { window_enabled_ = enabled; }

    // The field holding the focus; empty when the list holds it or nothing has been focused.
    std::optional<Field> focused_field() const { return focused_field_; }
    bool list_has_focus() const { return list_focused_; }
    bool shown() const { return shown_; }

    // Every message box shown, in order.
    const std::vector<std::string>& messages() const { return messages_; }
    // Writes each message box's text as one line to `out` (nullptr: none).
    void echo_messages_to(std::ostream* out) { echo_ = out; }
    // Called with the text of each message box, after it is recorded; returning from the
    // hook closes the box.
    void set_message_hook(MessageHook hook) { message_hook_ = std::move(hook); }

    // Every question asked with confirm(), and the answer given to each (OK unless told).
    const std::vector<std::string>& questions() const { return questions_; }
    void set_confirm_answer(bool ok) { confirm_answer_ = ok; }

    // The last text put on the clipboard; with set_clipboard_fails(true) the clipboard
    // refuses every write and keeps what it had.
    const std::string& clipboard() const { return clipboard_; }
    void set_clipboard_fails(bool fails) { clipboard_fails_ = fails; }

    // Called on every process_events(), so a test can press a button in the middle of a run.
    void set_process_events_hook(Handler hook) { pump_hook_ = std::move(hook); }
    int process_events_count() const { return pumps_; }

  private:
    struct Row {
        std::string item;
        std::array<std::string, 4> sub_items;
    };

    std::array<std::string, kFieldCount> fields_;
    std::array<bool, 6> enabled_;
    std::array<Handler, 6> handlers_;
    std::vector<Row> rows_;
    std::string caption_;
    std::optional<Field> focused_field_;
    bool list_focused_ = false;
    bool shown_ = false;
    bool window_enabled_ = true;
    std::vector<std::string> messages_;
    std::vector<std::string> questions_;
    bool confirm_answer_ = true;
    std::ostream* echo_ = nullptr;
    MessageHook message_hook_;
    std::string clipboard_;
    std::string resolved_address_;
    bool clipboard_fails_ = false;
    Handler pump_hook_;
    int pumps_ = 0;
};

}  // namespace sandpiper
