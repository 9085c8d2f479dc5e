#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Value rules of the inventory database that do not depend on SQLite: how texts compare,
// how long a text is, and how dates and Yes/No texts are read.
namespace sandpiper::db {

// Compares two UTF-8 texts without regard to case, as the directory and the filters expect
// ("Yamada" equals "YAMADA"). A total order: negative, zero or positive.
int compare_ignoring_case(std::string_view a, std::string_view b);

// Number of characters (code points) in a UTF-8 text; a declared VARCHAR(n) counts these.
std::size_t character_count(std::string_view utf8);

// The text with every byte sequence that is not well-formed UTF-8 (a stray byte, a cut
// sequence, an overlong form, an encoded surrogate such as a lone UTF-16 half leaves) put as
// U+FFFD, so that every reader of the file can decode what is stored.
std::string well_formed_utf8(std::string_view text);

// The first `characters` characters of a well-formed UTF-8 text, never cutting one apart.
std::string_view first_characters(std::string_view utf8, std::size_t characters);

// A calendar date, optionally with a time of day.
struct DateTime {
    int year = 0, month = 0, day = 0;
    bool has_time = false;
    int hour = 0, minute = 0, second = 0;
};

// "yyyy/mm/dd" or "yyyy-mm-dd" (month and day of one or two digits), optionally followed by
// " hh:mm" or " hh:mm:ss"; nullopt unless it names a real calendar date and time.
std::optional<DateTime> parse_date(std::string_view text);

// "yyyy-mm-dd[ hh:mm:ss]", the form the database file stores dates in.
std::string format_stored_date(const DateTime& d);

// "yyyy/mm/dd[ hh:mm:ss]", the form callers read dates in.
std::string format_shown_date(const DateTime& d);

// True/False texts a Yes/No column accepts: "True", "Yes", "On", "-1", "1" and their
// opposites, without regard to case; nullopt for anything else.
std::optional<bool> parse_yes_no(std::string_view text);

}  // namespace sandpiper::db
