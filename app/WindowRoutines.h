#pragma once

#include <string>

#include "app/Window.h"

namespace sandpiper {

// Returns the window to its empty form: shown, captioned, focus in the address box,
// txtOsName one blank and the other fact boxes empty; the counters and the list rows only
// when asked. The list's columns always stay.
void Reset_Display(Window& window, bool clear_progress, bool clear_list);

// The blanking of Reset_Display alone: txtOsName one blank, the other fact boxes empty, and
// the counters when asked. The window, its caption, focus and list are left alone.
void Blank_Facts(Window& window, bool clear_progress);

// Ends every surveying run: the five run buttons take the window's own enabled state and
// the focus goes back to the address box. Command5 is never touched.
void Finish_Run(Window& window);

// The Clear button: empties the address box, every field, both counters and the list rows,
// and forgets the target, so that the next search with a blank address surveys this computer.
void Clear_Run(Window& window, std::string& TargetAddress);

// The buttons that a surveying run disables at its start, in the order it disables them.
inline constexpr Button kRunButtons[] = {Button::Command1, Button::Command2, Button::Command3,
                                         Button::Command4, Button::cmdCopy};

// Disables the run buttons in that order; Command5 stays enabled.
void Disable_Run_Buttons(Window& window);

}  // namespace sandpiper
