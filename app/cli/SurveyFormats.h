#pragma once

#include <string>

#include "app/SurveyResult.h"
#include "app/cli/TextFormats.h"

namespace sandpiper::cli {

// A survey's result for programs instead of people: the same facts, the same texts and the
// same row order as the clipboard summary, nothing trimmed.

// One JSON object: the address as typed, the facts, the user with name and position, and
// a "programs" array of one object per list row.
std::string survey_json(std::string_view address, const SurveyResult& result);

// The list rows under a header of the list's column titles.
std::string survey_csv(const SurveyResult& result, const CsvStyle& style = {});

}  // namespace sandpiper::cli
