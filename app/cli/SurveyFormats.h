#pragma once

#include <string>

#include "app/Window.h"
#include "app/cli/TextFormats.h"

namespace sandpiper::cli {

// The survey as the window shows it, for programs instead of people: the same fields, the
// same texts and the same row order as the clipboard summary, nothing trimmed.

// One JSON object: the address as typed, the facts, the user with name and position, and
// a "programs" array of one object per list row.
std::string survey_json(const Window& window);

// The list rows under a header of the list's column titles.
std::string survey_csv(const Window& window, const CsvStyle& style = {});

}  // namespace sandpiper::cli
