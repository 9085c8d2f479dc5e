#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Manual.h"

namespace sandpiper::cli {

// A command's arguments, read against the options its manual entry lists: an option the
// manual does not name is a usage error, so the two cannot part ways.
struct Arguments {
    bool help = false;
    // By long flag ("--out"); a switch maps to the empty text.
    std::map<std::string, std::string, std::less<>> options;
    std::vector<std::string> operands;
    // Set on a usage error: what was wrong, in one line.
    std::string error;

    bool has(std::string_view flag) const { return options.contains(flag); }
    std::string value(std::string_view flag, std::string_view fallback = {}) const;
};

// `args` are the words after the command. Options come as "--out FILE" or "--out=FILE";
// "--" ends them. An option given twice keeps its last value. `common` are the options
// every command takes besides its own.
Arguments parse_arguments(const manual::Command& command, std::span<const std::string> args,
                          std::span<const manual::Option> common = {});

}  // namespace sandpiper::cli
