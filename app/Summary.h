#pragma once

#include <string>
#include <string_view>

#include "app/SurveyResult.h"

namespace sandpiper {

// The labelled text that the copy button puts on the clipboard: the address as typed and
// the facts of `result`, eight lines, then one line per row of its program list, each line
// ending in CR LF. Texts are copied exactly as they stand, nothing trimmed and no unit added.
std::string Summary_Text(std::string_view address, const SurveyResult& result);

// The same text as a terminal should show it: within every field and cell, control
// characters are escaped, so that a name read from a remote host can neither move the
// cursor, change the colours or the title, nor split its line. The labels, separators and
// line ends are those of Summary_Text.
std::string Summary_Text_For_Terminal(std::string_view address, const SurveyResult& result);

// `text` with its control characters written out: C0 controls and DEL as \xNN (ESC as
// \x1b, CR as \x0d), C1 controls as \u00NN, and bytes that are not UTF-8 as \xNN. Every
// other character, the backslash included, is kept as it is.
std::string escape_controls(std::string_view text);

}  // namespace sandpiper
