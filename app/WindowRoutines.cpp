#include "app/WindowRoutines.h"

#include "app/FactTable.h"

namespace sandpiper {

void Reset_Display(Window& window, bool clear_progress, bool clear_list) {
    window.show_window();
    window.set_caption("Sandpiper");
    window.focus(Field::txtJyoKen);
    Blank_Facts(window, clear_progress);
    if (clear_list) window.clear_rows();
}

void Blank_Facts(Window& window, bool clear_progress) {
    for (const FactSpec& spec : kFacts)
        if (surveyed(spec) && spec.field) window.set_text(*spec.field, spec.blank);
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
