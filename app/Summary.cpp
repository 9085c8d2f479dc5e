#include "app/Summary.h"

#include <cstdio>

#include "base/Utf8.h"

namespace sandpiper {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

using Shown = std::string (*)(std::string_view);

std::string as_is(std::string_view text) {
    return std::string(text);
}

std::string summary(std::string_view address, const SurveyResult& result, Shown shown) {
    std::string out;
    // A line for each captioned fact; the facts that join it follow after one blank each.
    bool open = false;
    for (const FactSpec& spec : kFacts) {
        if (spec.caption.empty() && !spec.joins_line) continue;
        // The address as typed, not the normalised target.
        const std::string_view text =
            spec.fact == HostFact::IP_address ? address : result.facts.text(spec.fact);
        if (spec.joins_line) {
            out += ' ';
        } else {
            if (open) out += kLineEnd;
            out += spec.caption;
        }
        out += shown(text);
        open = true;
    }
    if (open) out += kLineEnd;

    for (const ProgramRow& row : result.rows) {
        out += shown(row[0]);
        out += "  ";
        out += shown(row[1]);
        for (std::size_t column = 2; column <= 4; ++column) {
            out += ' ';
            out += shown(row[column]);
        }
        out += kLineEnd;
    }
    return out;
}

void add_code(std::string& out, const char* form, unsigned value) {
    char code[8];
    std::snprintf(code, sizeof code, form, value);
    out += code;
}

}  // namespace

std::string Summary_Text(std::string_view address, const SurveyResult& result) {
    return summary(address, result, as_is);
}

std::string Summary_Text_For_Terminal(std::string_view address, const SurveyResult& result) {
    return summary(address, result, escape_controls);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            add_code(out, "\\x%02x", c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const Utf8Step step = utf8_step(text, i); well_formed(step)) {
            if (step.code_point <= 0x9F) {
                add_code(out, "\\u%04x", static_cast<unsigned>(step.code_point));
            } else {
                out.append(text, i, step.length);
            }
            i += step.length;
        } else {
            add_code(out, "\\x%02x", c);
            ++i;
        }
    }
    return out;
}

}  // namespace sandpiper
