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

void add_line(std::string& out, std::string_view label, std::string_view value, Shown shown) {
    out += label;
    out += shown(value);
    out += kLineEnd;
}

std::string summary(const Window& window, Shown shown) {
    std::string out;
    // The address as typed, not the normalised target.
    add_line(out, "IPアドレス : ", window.text(Field::txtJyoKen), shown);
    add_line(out, "メーカー : ", window.text(Field::MakerView), shown);
    add_line(out, "モデル : ", window.text(Field::txtModel), shown);
    add_line(out, "CPU : ", window.text(Field::txtCpu), shown);
    add_line(out, "メモリ : ", window.text(Field::txtMemory), shown);
    add_line(out, "HardDiskモデル : ", window.text(Field::txtHardDisk), shown);
    add_line(out, "OSの種類 : ", window.text(Field::txtOsName), shown);
    add_line(out, "パソコン利用者 : ",
             shown(window.text(Field::txtCurrentUser)) + " " + shown(window.text(Field::txtName)) +
                 " " + shown(window.text(Field::txtPosition)),
             as_is);

    const int rows = window.row_count();
    for (int row = 0; row < rows; ++row) {
        out += shown(window.row_text(row, 0));
        out += "  ";
        out += shown(window.row_text(row, 1));
        for (int column = 2; column <= 4; ++column) {
            out += ' ';
            out += shown(window.row_text(row, column));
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

std::string Summary_Text(const Window& window) {
    return summary(window, as_is);
}

std::string Summary_Text_For_Terminal(const Window& window) {
    return summary(window, escape_controls);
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
