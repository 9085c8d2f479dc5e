#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the two programs tell their users about themselves: the --help texts, the manual
// pages and the shell completion are all rendered from the tables here, so that none of
// them can say something the others do not.
namespace sandpiper::manual {

// The version of both programs, from the build.
std::string_view version();

struct Option {
    std::string_view flags;     // "-o, --out"
    std::string_view argument;  // "FILE", or empty for a switch
    std::string_view text;
    // The words the completion offers for the argument; empty: a file name when `argument`
    // names a FILE, else nothing.
    std::vector<std::string_view> choices = {};
    bool required = false;
};

// The long form of the flags "-o, --out": what a synopsis shows and what a parsed option is
// known by.
std::string_view long_flag(const Option& option);

struct Command {
    std::string_view name;
    std::string_view arguments;  // after the options, as the synopsis shows them
    std::string_view summary;    // one line
    std::string_view description;
    std::vector<Option> options;
};

struct Entry {
    std::string_view name;
    std::string_view text;
};

struct Program {
    std::string_view name;
    std::string_view summary;
    std::string_view synopsis;  // for a program without commands
    std::string_view description;
    std::vector<Command> commands;
    std::vector<Option> options;  // taken before the command, or by the program itself
    std::vector<Entry> environment;
    std::vector<Entry> files;
    std::vector<Entry> exit_status;
    std::string_view see_also;
    // Taken by every command, after the command's name, beside its own options.
    std::vector<Option> command_options = {};
};

const Program& cli_program();
const Program& window_program();

// nullptr when the program has no such command.
const Command* find_command(const Program& program, std::string_view name);

// The text of --help: the synopsis of every command and the program's options.
std::string help_text(const Program& program);
// The text of COMMAND --help.
std::string command_help(const Program& program, const Command& command);
// The manual page in man(7) form.
std::string man_page(const Program& program);
// A bash completion script for the program's commands and options.
std::string bash_completion(const Program& program);

}  // namespace sandpiper::manual
