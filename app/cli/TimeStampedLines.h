#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace sandpiper::cli {

// `when` in local time as ISO 8601, to the second and with its offset from UTC:
// "2027-01-03T13:06:49+09:00".
std::string iso8601_local_time(std::time_t when);

// Puts a time and a blank in front of every line of a text that arrives in pieces. A line
// gets the time at which its first character came, so that a line written in several calls
// carries one time, and a line's time says when it began, not when the one before it ended.
class LineStamper {
  public:
    explicit LineStamper(std::function<std::string()> now) : now_(std::move(now)) {}
    std::string stamped(std::string_view piece);

  private:
    std::function<std::string()> now_;
    bool line_start_ = true;
};

// From here on every line the program writes to standard error, through stdio or through
// std::cerr, starts with the local time: for a log or a journal read after an unattended run.
// Each piece is written through at once, as an unbuffered standard error would be, so that a
// program that ends with _Exit loses nothing. False when it cannot be arranged; standard
// error then stays as it was.
bool time_stamp_standard_error();

}  // namespace sandpiper::cli
