#include "app/WindowRoutines.h"

namespace sandpiper {

void Reset_Display(Window& window, bool clear_progress, bool clear_list) {
    window.show_window();
    window.set_caption("Sandpiper");
    window.focus(Field::txtJyoKen);
    Blank_Facts(window, clear_progress);
    if (clear_list) window.clear_rows();
}

void Blank_Facts(Window& window, bool clear_progress) {
    // One blank, never empty: the copied summary and the stored operating system rely on it.
    window.set_text(Field::txtOsName, " ");
    for (const Field field :
         {Field::MakerView, Field::txtModel, Field::txtCpu, Field::txtMemory, Field::txtHardDisk,
          Field::txtCurrentUser, Field::txtName, Field::txtPosition}) {
        window.set_text(field, "");
    }
    if (clear_progress) {
        window.set_text(Field::txtNokori, "");
        window.set_text(Field::txtTotal, "");
    }
}

void Finish_Run(Window& window) {
    const bool enabled = window.window_enabled();
    for (const Button button : kRunButtons) window.set_enabled(button, enabled);
    window.focus(Field::txtJyoKen);
}

void Clear_Run(Window& window, std::string& TargetAddress) {
    window.focus(Field::txtJyoKen);
    window.set_text(Field::txtJyoKen, "");
    Reset_Display(window, true, true);
    TargetAddress.clear();
}

void Disable_Run_Buttons(Window& window) {
    for (const Button button : kRunButtons) window.set_enabled(button, false);
}

}  // namespace sandpiper
