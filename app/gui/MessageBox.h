#pragma once

#include <string_view>

class QWidget;

namespace sandpiper {

// The program's one kind of message box: modal, one OK button, no icon, the title
// "Sandpiper". Returns when the operator has closed it.
void show_message_box(QWidget* parent, std::string_view text);

}  // namespace sandpiper
