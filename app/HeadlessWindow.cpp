#include "app/HeadlessWindow.h"

#include <cstddef>
#include <ostream>

#include "app/AddressText.h"

namespace sandpiper {

namespace {

std::size_t index_of(Field field) {
    return static_cast<std::size_t>(field);
}
std::size_t index_of(Button button) {
    return static_cast<std::size_t>(button);
}

// The first `limit` characters of a UTF-8 text, never cutting a character in two.
std::string_view first_characters(std::string_view text, int limit) {
    int characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte of the current character
        if (characters == limit) return text.substr(0, i);
        ++characters;
    }
    return text;
}

}  // namespace

HeadlessWindow::HeadlessWindow() {
    enabled_.fill(true);
}

std::string HeadlessWindow::text(Field field) const {
    return fields_[index_of(field)];
}

void HeadlessWindow::set_text(Field field, std::string_view text) {
    // The address box holds no more than Form1's would, however the text arrives.
    if (field == Field::txtJyoKen) text = first_characters(text, kAddressMaxLength);
    fields_[index_of(field)] = std::string(text);
}

bool HeadlessWindow::is_enabled(Button button) const {
    return enabled_[index_of(button)];
}

void HeadlessWindow::set_enabled(Button button, bool enabled) {
    enabled_[index_of(button)] = enabled;
}

void HeadlessWindow::show_window() {
    shown_ = true;
}

void HeadlessWindow::set_caption(std::string_view caption) {
    caption_ = std::string(caption);
}

void HeadlessWindow::focus(Field field) {
    focused_field_ = field;
    list_focused_ = false;
}

void HeadlessWindow::message_box(std::string_view text) {
    messages_.emplace_back(text);
    if (echo_ != nullptr) *echo_ << text << '\n' << std::flush;
    if (message_hook_) message_hook_(text);
}

bool HeadlessWindow::set_clipboard(std::string_view text) {
    if (clipboard_fails_) return false;
    clipboard_ = std::string(text);
    return true;
}

void HeadlessWindow::clear_rows() {
    rows_.clear();
}

void HeadlessWindow::focus_list() {
    focused_field_.reset();
    list_focused_ = true;
}

int HeadlessWindow::add_row(std::string_view text) {
    rows_.push_back(Row{std::string(text), {}});
    return static_cast<int>(rows_.size()) - 1;
}

void HeadlessWindow::set_sub_item(int row, int index, std::string_view text) {
    if (row < 0 || row >= row_count() || index < 1 || index > 4) return;
    rows_[static_cast<std::size_t>(row)].sub_items[static_cast<std::size_t>(index - 1)] = text;
}

int HeadlessWindow::row_count() const {
    return static_cast<int>(rows_.size());
}

std::string HeadlessWindow::row_text(int row, int column) const {
    if (row < 0 || row >= row_count() || column < 0 || column > 4) return {};
    const Row& r = rows_[static_cast<std::size_t>(row)];
    return column == 0 ? r.item : r.sub_items[static_cast<std::size_t>(column - 1)];
}

void HeadlessWindow::process_events() {
    ++pumps_;
    if (pump_hook_) pump_hook_();
}

bool HeadlessWindow::type_text(Field field, std::string_view text) {
    if (field != Field::txtJyoKen) return false;
    set_text(field, fields_[index_of(field)] + ascii_address_text(text));
    return true;
}

void HeadlessWindow::on_click(Button button, Handler handler) {
    handlers_[index_of(button)] = std::move(handler);
}

bool HeadlessWindow::click(Button button) {
    const std::size_t i = index_of(button);
    if (!enabled_[i] || !window_enabled_ || !handlers_[i]) return false;
    handlers_[i]();
    return true;
}

}  // namespace sandpiper
