#include "app/Summary.h"

#include <string_view>

namespace sandpiper {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void add_line(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out += value;
    out += kLineEnd;
}

}  // namespace

std::string Summary_Text(const Window& window) {
    std::string out;
    // The address as typed, not the normalised target.
    add_line(out, "IPアドレス : ", window.text(Field::txtJyoKen));
    add_line(out, "メーカー : ", window.text(Field::MakerView));
    add_line(out, "モデル : ", window.text(Field::txtModel));
    add_line(out, "CPU : ", window.text(Field::txtCpu));
    add_line(out, "メモリ : ", window.text(Field::txtMemory));
    add_line(out, "HardDiskモデル : ", window.text(Field::txtHardDisk));
    add_line(out, "OSの種類 : ", window.text(Field::txtOsName));
    add_line(out, "パソコン利用者 : ",
             window.text(Field::txtCurrentUser) + " " + window.text(Field::txtName) + " " +
                 window.text(Field::txtPosition));

    const int rows = window.row_count();
    for (int row = 0; row < rows; ++row) {
        out += window.row_text(row, 0);
        out += "  ";
        out += window.row_text(row, 1);
        for (int column = 2; column <= 4; ++column) {
            out += ' ';
            out += window.row_text(row, column);
        }
        out += kLineEnd;
    }
    return out;
}

}  // namespace sandpiper
