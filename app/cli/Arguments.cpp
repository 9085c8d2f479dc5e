#include "app/cli/Arguments.h"

namespace sandpiper::cli {

namespace {

// The option whose flags ("-o, --out") hold `word` as one of their forms.
const manual::Option* find_option(std::span<const manual::Option> options, std::string_view word) {
    for (const manual::Option& option : options) {
        std::string_view flags = option.flags;
        while (!flags.empty()) {
            const std::size_t comma = flags.find(", ");
            const std::string_view form = flags.substr(0, comma);
            if (form == word) return &option;
            if (comma == std::string_view::npos) break;
            flags.remove_prefix(comma + 2);
        }
    }
    return nullptr;
}

}  // namespace

std::string Arguments::value(std::string_view flag, std::string_view fallback) const {
    const auto found = options.find(flag);
    return found == options.end() ? std::string(fallback) : found->second;
}

Arguments parse_arguments(const manual::Command& command, std::span<const std::string> args,
                          std::span<const manual::Option> common) {
    Arguments out;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (options_ended || word.size() < 2 || word[0] != '-') {
            out.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const manual::Option* option = find_option(command.options, name);
        if (option == nullptr) option = find_option(common, name);
        if (option == nullptr) {
            out.error = "unknown option " + name;
            return out;
        }
        const std::string flag(manual::long_flag(*option));
        if (flag == "--help") {
            out.help = true;
            continue;
        }
        if (option->argument.empty()) {
            if (equals != std::string::npos) {
                out.error = flag + " takes no value";
                return out;
            }
            out.options[flag] = "";
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            out.error = flag + " needs " + std::string(option->argument);
            return out;
        }
        // A single choice stands beside a number ("current|N"), which the command checks.
        if (option->choices.size() > 1) {
            bool known = false;
            for (const std::string_view choice : option->choices) known |= choice == value;
            if (!known) {
                out.error = flag + " takes one of";
                for (const std::string_view choice : option->choices)
                    out.error += " " + std::string(choice);
                return out;
            }
        }
        out.options[flag] = value;
    }
    return out;
}

}  // namespace sandpiper::cli
