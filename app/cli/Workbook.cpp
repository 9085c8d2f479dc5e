#include "app/cli/Workbook.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "db/JetValues.h"

namespace sandpiper::cli {

namespace {

// What Excel keeps at most: characters in one cell, rows in one sheet.
constexpr std::size_t kMostCellCharacters = 32767;
constexpr std::size_t kMostRows = 1048576;

enum class Kind { Text, Number, Date };

struct SheetColumn {
    std::string_view title;
    Kind kind;
    double width;  // in characters of the default font
};

// The window's captions where it has them, and the report's words for what it does not show.
constexpr std::array<SheetColumn, 13> kHostSheet = {{
    {"IPアドレス", Kind::Text, 16},
    {"MACアドレス", Kind::Text, 19},
    {"ホスト名", Kind::Text, 16},
    {"状態", Kind::Text, 10},
    {"メーカー", Kind::Text, 20},
    {"モデル", Kind::Text, 20},
    {"CPU (MHz)", Kind::Number, 11},
    {"メモリ (MB)", Kind::Number, 12},
    {"Hard Disk モデル", Kind::Text, 26},
    {"OSの種類", Kind::Text, 26},
    {"パソコン利用者", Kind::Text, 16},
    {"更新日", Kind::Date, 12},
    {"プログラム数", Kind::Number, 13},
}};

constexpr std::array<SheetColumn, 7> kProgramSheet = {{
    {"IPアドレス", Kind::Text, 16},
    {"ホスト名", Kind::Text, 16},
    {"Program Name", Kind::Text, 44},
    {"Version", Kind::Text, 16},
    {"Install Date", Kind::Text, 12},
    {"Product ID", Kind::Text, 30},
    {"更新日", Kind::Date, 12},
}};

constexpr std::array<SheetColumn, 4> kProductIdSheet = {{
    {"IPアドレス", Kind::Text, 16},
    {"ホスト名", Kind::Text, 16},
    {"Program Name", Kind::Text, 44},
    {"Product ID", Kind::Text, 30},
}};

bool present(const Text& text) {
    return text && !text->empty();
}

// Excel reads "_x0041_" in a stored string as the character it encodes; a text that holds
// such a sequence has its underscore escaped the same way, so that it reads back as it was.
std::string literal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape_like = text[i] == '_' && i + 6 < text.size() &&
                                 (text[i + 1] == 'x' || text[i + 1] == 'X') && hex(text[i + 2]) &&
                                 hex(text[i + 3]) && hex(text[i + 4]) && hex(text[i + 5]) &&
                                 text[i + 6] == '_';
        out += escape_like ? std::string_view("_x005F_") : text.substr(i, 1);
    }
    return out;
}

// A count or a size as the probes write it: digits alone, few enough to be exact.
bool plain_number(std::string_view text) {
    return !text.empty() && text.size() <= 15 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The workbook being written, with the first error any call met.
class Book {
  public:
    explicit Book(const std::string& path, const std::string& folder) {
        lxw_workbook_options options{};
        // Its scratch files go into our private folder, not a shared /tmp.
        options.tmpdir = const_cast<char*>(folder.c_str());
        book_ = workbook_new_opt(path.c_str(), &options);
        if (book_ == nullptr) {
            status_ = LXW_ERROR_CREATING_XLSX_FILE;
            return;
        }
        header_ = workbook_add_format(book_);
        format_set_bold(header_);
        format_set_bg_color(header_, 0xD9E1F2);
        format_set_border(header_, LXW_BORDER_THIN);
        date_ = workbook_add_format(book_);
        format_set_num_format(date_, "yyyy/mm/dd");
        date_time_ = workbook_add_format(book_);
        format_set_num_format(date_time_, "yyyy/mm/dd hh:mm:ss");
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;
    ~Book() {
        if (book_ != nullptr) workbook_close(book_);
    }

    // A sheet with its header row, kept in view and filtering `rows` rows below it.
    lxw_worksheet* sheet(const char* name, std::span<const SheetColumn> columns, std::size_t rows) {
        if (book_ == nullptr) return nullptr;
        lxw_worksheet* sheet = workbook_add_worksheet(book_, name);
        if (sheet == nullptr) {
            note(LXW_ERROR_MEMORY_MALLOC_FAILED);
            return nullptr;
        }
        const auto last = static_cast<lxw_col_t>(columns.size() - 1);
        for (lxw_col_t c = 0; c <= last; ++c) {
            const SheetColumn& column = columns[c];
            note(worksheet_set_column(sheet, c, c, column.width, nullptr));
            note(worksheet_write_string(sheet, 0, c, std::string(column.title).c_str(), header_));
        }
        worksheet_freeze_panes(sheet, 1, 0);
        note(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows), last));
        return sheet;
    }

    void put(lxw_worksheet* sheet, std::size_t row, lxw_col_t column, const Text& value,
             Kind kind) {
        if (sheet == nullptr || !present(value)) return;
        const auto r = static_cast<lxw_row_t>(row);
        if (kind == Kind::Number && plain_number(*value)) {
            note(worksheet_write_number(sheet, r, column, std::strtod(value->c_str(), nullptr),
                                        nullptr));
            return;
        }
        if (kind == Kind::Date) {
            if (const auto date = db::parse_date(*value); date && date->year >= 1900) {
                lxw_datetime when{date->year, date->month,  date->day,
                                  date->hour, date->minute, static_cast<double>(date->second)};
                note(worksheet_write_datetime(sheet, r, column, &when,
                                              date->has_time ? date_time_ : date_));
                return;
            }
        }
        // Anything else is the text it is: a clock that is not a number, a date that is no
        // date, and every text column.
        const std::string text(db::first_characters(literal_text(*value), kMostCellCharacters));
        note(worksheet_write_string(sheet, r, column, text.c_str(), nullptr));
    }

    void put_number(lxw_worksheet* sheet, std::size_t row, lxw_col_t column, double value) {
        if (sheet == nullptr) return;
        note(worksheet_write_number(sheet, static_cast<lxw_row_t>(row), column, value, nullptr));
    }

    // Writes the file; the first error of any step, or of the writing itself.
    lxw_error close() {
        if (book_ != nullptr) note(workbook_close(book_));
        book_ = nullptr;
        return status_;
    }

  private:
    void note(lxw_error error) {
        if (status_ == LXW_NO_ERROR) status_ = error;
    }

    lxw_workbook* book_ = nullptr;
    lxw_format* header_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* date_time_ = nullptr;
    lxw_error status_ = LXW_NO_ERROR;
};

const char* state_text(const HostRecord& host) {
    if (!host.surveyed) return "不明";
    return *host.surveyed ? "調査済み" : "未調査";
}

// A folder of our own, removed with everything in it when it goes.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sandpiper-xlsx-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) path = name.data();
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

bool export_workbook(const Inventory& inventory, std::string& bytes, std::string& error) {
    bytes.clear();
    std::size_t program_rows = 0, product_id_rows = 0;
    for (const HostRecord& host : inventory.hosts) {
        program_rows += host.programs.size();
        for (const ProgramRecord& program : host.programs)
            product_id_rows += present(program.product_id);
    }
    if (inventory.hosts.size() >= kMostRows || program_rows >= kMostRows) {
        error = "the inventory has more rows than an Excel sheet holds (" +
                std::to_string(kMostRows - 1) + ")";
        return false;
    }
    const ScratchFolder scratch;
    if (scratch.path.empty()) {
        error =
            "cannot make a temporary folder for the workbook: " + std::string(std::strerror(errno));
        return false;
    }
    const std::string path = scratch.path + "/inventory.xlsx";
    lxw_error status = LXW_NO_ERROR;
    {
        Book book(path, scratch.path);
        lxw_worksheet* hosts = book.sheet("ホスト", kHostSheet, inventory.hosts.size());
        lxw_worksheet* programs = book.sheet("プログラム", kProgramSheet, program_rows);
        lxw_worksheet* product_ids = book.sheet("製品ID", kProductIdSheet, product_id_rows);
        std::size_t host_row = 0, program_row = 0, product_id_row = 0;
        for (const HostRecord& host : inventory.hosts) {
            ++host_row;
            const Text facts[] = {host.fact(HostFact::IP_address),
                                  host.fact(HostFact::Mac_Address),
                                  host.fact(HostFact::Host_Name),
                                  state_text(host),
                                  host.fact(HostFact::maker),
                                  host.fact(HostFact::model),
                                  host.fact(HostFact::central_processing_unit),
                                  host.fact(HostFact::Memory),
                                  host.fact(HostFact::hard_disk_model),
                                  host.fact(HostFact::operating_system),
                                  host.fact(HostFact::current_user),
                                  host.fact(HostFact::Update_date)};
            for (std::size_t c = 0; c < std::size(facts); ++c)
                book.put(hosts, host_row, static_cast<lxw_col_t>(c), facts[c], kHostSheet[c].kind);
            book.put_number(hosts, host_row, std::size(facts),
                            static_cast<double>(host.programs.size()));
            for (const ProgramRecord& program : host.programs) {
                ++program_row;
                const Text row[] = {host.fact(HostFact::IP_address),
                                    host.fact(HostFact::Host_Name),
                                    program.name,
                                    program.version,
                                    program.install_date,
                                    program.product_id,
                                    program.update_date};
                for (std::size_t c = 0; c < std::size(row); ++c)
                    book.put(programs, program_row, static_cast<lxw_col_t>(c), row[c],
                             kProgramSheet[c].kind);
                if (!present(program.product_id)) continue;
                ++product_id_row;
                const Text id_row[] = {host.fact(HostFact::IP_address),
                                       host.fact(HostFact::Host_Name), program.name,
                                       program.product_id};
                for (std::size_t c = 0; c < std::size(id_row); ++c)
                    book.put(product_ids, product_id_row, static_cast<lxw_col_t>(c), id_row[c],
                             Kind::Text);
            }
        }
        status = book.close();
    }
    if (status != LXW_NO_ERROR) {
        error = std::string("cannot make the workbook: ") + lxw_strerror(status);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        bytes.clear();
        error = "cannot read back the workbook made in " + scratch.path;
        return false;
    }
    return true;
}

}  // namespace sandpiper::cli
