#include "tests/e2e/Expectations.h"

#include <cctype>

namespace sandpiper::e2e {

namespace {

std::string shown(const std::optional<std::string>& v) {
    return v ? *v : " ";
}

Cell stored(const std::optional<std::string>& v) {
    // The batch stores only texts greater than one blank.
    if (!v || v->empty() || std::string_view(*v) <= std::string_view(" ")) return std::nullopt;
    return v;
}

}  // namespace

Person directory_entry(const std::string& user) {
    // The lookup is by the user ID in upper case, and the directory compares without case.
    std::string wanted = user;
    for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const DirectoryEntry& e : office_directory()) {
        std::string id = e.id;
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (id == wanted) return {e.name ? e.name : " ", e.position};
    }
    return {};
}

std::string expected_summary(const OfficeNetwork& network, const Pc& pc) {
    const Person person = directory_entry(pc.user);
    std::string out;
    out += "IPアドレス : " + pc.address + "\r\n";
    out += "メーカー : " + expected_maker(pc) + "\r\n";
    out += "モデル : " + expected_model(pc) + "\r\n";
    out += "CPU : " + std::to_string(pc.mhz) + "\r\n";
    out += "メモリ : " + expected_memory(pc) + "\r\n";
    out += "HardDiskモデル : " + pc.disk + "\r\n";
    out += "OSの種類 : " + network.expected_os(pc.label) + "\r\n";
    out += "パソコン利用者 : " + pc.user + " " + person.name + " " + person.position + "\r\n";
    int number = 1;
    for (const ExpectedRow& r : expected_rows(pc, Listing::Display)) {
        out += std::to_string(number++) + "  " + r.name + " " + shown(r.version) + " " +
               shown(r.date) + " " + shown(r.product_id) + "\r\n";
    }
    return out;
}

std::string blank_summary(const std::string& address) {
    return "IPアドレス : " + address +
           "\r\nメーカー : \r\nモデル : \r\nCPU : \r\nメモリ : \r\nHardDiskモデル : \r\n"
           "OSの種類 :  \r\nパソコン利用者 :   \r\n";
}

std::vector<Row> expected_program_rows(const Pc& pc) {
    std::vector<Row> out;
    for (const ExpectedRow& r : expected_rows(pc, Listing::Batch)) {
        out.push_back({pc.address, r.name, stored(r.version), stored(r.date), stored(r.product_id),
                       today_stored()});
    }
    return out;
}

Row expected_host_row(const OfficeNetwork& network, const Pc& pc) {
    return {pc.address,
            "1",
            pc.adapter,
            network.served(pc.label).hostname,
            expected_maker(pc),
            expected_model(pc),
            std::to_string(pc.mhz),
            expected_memory(pc),
            pc.disk,
            network.expected_os(pc.label),
            pc.user,
            today_stored()};
}

bool answers(const Pc& pc) {
    return pc.role == Role::Windows || pc.role == Role::EmptyUninstall;
}

Row untouched_row(const Pc& pc) {
    return {pc.address,   "0",          std::nullopt, std::nullopt, "earlier maker", std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "earlier user",  std::nullopt};
}

std::map<std::string, std::string> cli_env(const OfficeNetwork& network,
                                           const std::string& database) {
    return {{"SANDPIPER_DATABASE", database},
            {"SANDPIPER_CREDENTIALS", network.credentials_file()},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace sandpiper::e2e
