#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace sandpiper::test {

// The time that sandpiper-cli puts in front of each line of its standard error when that is
// not a terminal: "2027-01-03T13:06:49+09:00 ", exactly this shape.
inline constexpr std::string_view kTimeStampShape = "dddd-dd-ddTdd:dd:dd+dd:dd ";

inline bool starts_with_time_stamp(std::string_view line) {
    if (line.size() < kTimeStampShape.size()) return false;
    for (std::size_t i = 0; i < kTimeStampShape.size(); ++i) {
        const char want = kTimeStampShape[i];
        const char got = line[i];
        const bool fits = want == 'd'   ? std::isdigit(static_cast<unsigned char>(got)) != 0
                          : want == '+' ? got == '+' || got == '-'
                                        : got == want;
        if (!fits) return false;
    }
    return true;
}

// `text` with the time stamp taken off every line that starts with one, so that a test can
// compare what the lines say; a line without one is kept as it is.
inline std::string without_time_stamps(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line =
            text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (starts_with_time_stamp(line)) line.remove_prefix(kTimeStampShape.size());
        out += line;
    }
    return out;
}

}  // namespace sandpiper::test
