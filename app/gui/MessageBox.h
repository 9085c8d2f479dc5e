#pragma once

#include <string_view>

class QWidget;

namespace sandpiper {

// The program's one kind of message box: modal, one OK button, no icon, the title
// "Sandpiper". Returns when the operator has closed it.
void show_message_box(QWidget* parent, std::string_view text);

// The same box with OK and キャンセル; true when the operator chose OK. Cancel is the
// default, so that a stray Enter throws nothing away.
bool ask_ok_cancel(QWidget* parent, std::string_view question);

}  // namespace sandpiper
