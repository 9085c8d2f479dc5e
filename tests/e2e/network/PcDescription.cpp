#include "tests/e2e/network/PcDescription.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sandpiper::e2e {

namespace {

// A fixed-seed generator, so that every run builds the same office.
class Dice {
  public:
    explicit Dice(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    bool one_in(std::uint32_t n) { return next() % n == 0; }
    std::string hex(int digits) {
        static const char* kDigits = "0123456789ABCDEF";
        std::string out;
        for (int i = 0; i < digits; ++i) out += kDigits[next() % 16];
        return out;
    }

  private:
    std::uint64_t state_;
};

const char* const kJapaneseNames[] = {
    "一太郎",
    "花子",
    "筆まめ",
    "ウイルス対策ソフト",
    "年賀状作成ソフト",
    "会計王",
    "給与計算ソフト",
    "駅すぱあと",
    "ホームページ・ビルダー",
    "宛名職人",
    "写真整理ツール",
    "辞書ツール",
    "印刷ユーティリティ",
    "スキャナ ドライバ",
    "日本語入力システム",
};
const char* const kEnglishNames[] = {
    "Archive Helper", "Backup Agent",       "Label Printer Tool", "Network Monitor",
    "PDF Reader",     "Media Codec Pack",   "Runtime Library",    "Remote Support Client",
    "Font Manager",   "Disk Cleanup Suite", "Barcode Designer",   "Mail Notifier",
};

std::string guid(Dice& dice) {
    return "{" + dice.hex(8) + "-" + dice.hex(4) + "-" + dice.hex(4) + "-" + dice.hex(4) + "-" +
           dice.hex(12) + "}";
}

std::string install_date(Dice& dice) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", 2002 + dice.next() % 5, 1 + dice.next() % 12,
                  1 + dice.next() % 28);
    return text;
}

Program ordinary_program(Dice& dice, int index) {
    Program p;
    const bool japanese = dice.one_in(2);
    const std::string base = japanese ? kJapaneseNames[dice.next() % std::size(kJapaneseNames)]
                                      : kEnglishNames[dice.next() % std::size(kEnglishNames)];
    // Installers name their keys by a GUID or after the product, Japanese names included.
    p.key = index % 3 == 0 ? guid(dice) : base + " " + std::to_string(index);
    const std::string version = std::to_string(1 + dice.next() % 12) + "." +
                                std::to_string(dice.next() % 10) + "." +
                                std::to_string(dice.next() % 300);
    p.name = base + " " + std::to_string(2000 + dice.next() % 8);
    if (!dice.one_in(7)) p.version = version;
    if (!dice.one_in(5)) p.date = install_date(dice);
    if (dice.one_in(4)) p.product_id = dice.hex(5) + "-OEM-" + dice.hex(7) + "-" + dice.hex(5);
    if (!dice.one_in(9)) p.uninstall = "\"C:\\Program Files\\" + base + "\\uninst.exe\" /S";
    if (dice.one_in(23)) p.name.reset();  // an uninstall command with no name to show
    return p;
}

// Patches and components kept as subkeys of their product's entry.
std::vector<Program> components(Dice& dice, const std::string& label, int count) {
    std::vector<Program> out;
    for (int i = 0; i < count; ++i) {
        Program c;
        c.key = "KB" + std::to_string(800000 + dice.next() % 100000);
        c.name = "更新プログラム " + c.key + " (" + label + ")";
        c.version = "1." + std::to_string(i);
        if (i != 1) c.uninstall = "msiexec /x " + c.key;  // the second one has no command
        out.push_back(c);
    }
    return out;
}

// A table product as it is installed on a PC: its uninstall entry at a fixed place among
// the ordinary ones, and its registration key (`key` empty: none).
struct InstalledProduct {
    int position;
    const char* entry_key;  // empty: the entry's key is named like the product
    const char* name;
    const char* version;
    const char* date;
    const char* own_id;
    const char* key;
    const char* value_name;
    const char* serial_head;  // null: the key holds no such value
};

const InstalledProduct kInstalledProducts[] = {
    {5, "{90110411-6000-11D3-8CFE-0150048383C9}", "Microsoft Office Professional Edition 2003",
     "11.0.5614.0", "20040312", "ENTRY-OWN-OFFICE",
     "SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\{90110411-6000-11D3-8CFE-0150048383C9}",
     "ProductID", "73931-640-0000106-"},
    {17, "", "Adobe Acrobat 7.0 Standard - Japanese", "7.0.0", nullptr, nullptr,
     "SOFTWARE\\Adobe\\Acrobat Distiller\\7.0\\Registration", "SERIAL", "1016-1044-2290-"},
    {29, "ACAD-301:411", "AutoCAD 2005 - Japanese", nullptr, "20050120", nullptr,
     "SOFTWARE\\Autodesk\\AutoCAD\\R16.1\\ACAD-301:411", "SerialNumber", "400-"},
    // The registration key is there, its serial number is not.
    {41, "", "Adobe Photoshop 7.0", "7.0", nullptr, "ENTRY-OWN-PHOTOSHOP",
     "SOFTWARE\\Adobe\\Photoshop\\7.0\\Registration", "SERIAL", nullptr},
    // No registration key at all: the display lists show no ID, the batch the entry's own.
    {53, "{B5B5F5A5-0B8A-4B4F-9A5E-6B2D1B6E5C11}", "Adobe Illustrator CS", "11.0.0", "20040705",
     "ENTRY-OWN-ILLUSTRATOR", "", "", nullptr},
};

std::optional<std::string> text_or_none(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

Pc make_pc(const std::string& label, const std::string& address, Role role, int seed,
           int program_count) {
    Dice dice(static_cast<std::uint64_t>(seed));
    Pc pc;
    pc.label = label;
    pc.address = address;
    pc.role = role;
    pc.adapter = "00-0C-29-" + dice.hex(2) + "-" + dice.hex(2) + "-" + dice.hex(2);
    pc.mhz = 1800 + dice.next() % 1600;
    pc.memory = {{0x1000, 0x9E000 + 0x1000 * (dice.next() % 16)},
                 {0x100000, 0x1FF00000 + 0x10000 * (dice.next() % 64)},
                 {0x40000000, 0x10000000 * (1 + dice.next() % 3)}};
    const char* disks[] = {"ST3160815AS", "WDC WD800JD-60LSA5", "HDT722516DLA380", "ST380215A"};
    pc.disk = disks[dice.next() % std::size(disks)];
    const char* makers[] = {"富士通", "NEC", "Hewlett-Packard", "東芝"};
    pc.wbem_oem = makers[dice.next() % std::size(makers)];
    pc.wbem_product = "FMV-" + dice.hex(4) + " Model " + label;
    pc.user = "user_" + label;

    for (int i = 0; i < program_count; ++i) pc.programs.push_back(ordinary_program(dice, i));
    // Every walk expands the entries with subkeys among the first hundred, and the last entry
    // of each PC has a name of its own.
    for (const auto& [position, count] : {std::pair{8, 2}, {23, 3}, {47, 1}})
        pc.programs[static_cast<std::size_t>(position)].children = components(dice, label, count);
    Program& last = pc.programs.back();
    last.key = "Zz" + label + "_Utilities";
    last.name = "Office Utilities " + label;
    last.uninstall = "C:\\Windows\\uninst.exe";
    last.children.clear();
    return pc;
}

// Puts the table products into a PC, with their registration keys.
void add_products(Pc& pc, const std::string& serial_tail) {
    for (const InstalledProduct& i : kInstalledProducts) {
        Program p;
        p.key = *i.entry_key ? i.entry_key : i.name;
        p.name = i.name;
        p.version = text_or_none(i.version);
        p.date = text_or_none(i.date);
        p.product_id = text_or_none(i.own_id);
        p.uninstall = "\"C:\\Program Files\\" + std::string(i.name) + "\\uninst.exe\" /S";
        pc.programs[static_cast<std::size_t>(i.position)] = p;
        if (*i.key == 0) continue;
        std::optional<std::string> serial;
        if (i.serial_head) serial = i.serial_head + serial_tail;
        pc.product_keys.push_back({i.key, i.value_name, serial});
    }
}

// A 64-bit Windows 11 PC of today: 16 GiB above 4 GiB in one large range of a list of
// 20-byte descriptors, its maker and model in the BIOS key only, 32-bit programs (one of them
// a table product registered under WOW6432Node) and programs installed for single users.
Pc make_windows_11_pc() {
    Pc pc = make_pc("H", "127.0.8.9", Role::Windows, 83, 60);
    Dice dice(97);
    pc.descriptor_size = 20;
    pc.memory = {{0x1000, 0x9E000},
                 {0x100000, 0xBFF00000},
                 {0x100000000, 0x4000000, 0x200}};  // 2^26 units of 256 bytes: 16 GiB
    pc.oem_info = false;
    pc.wbem_oem.clear();
    pc.wbem_product.clear();
    pc.bios_maker = "Dell Inc.";
    pc.bios_product = "OptiPlex 7090";
    for (int i = 0; i < 6; ++i) pc.wow_programs.push_back(ordinary_program(dice, 100 + i));
    pc.wow_programs[2].children = components(dice, "H 32-bit", 2);
    Program acrobat;
    acrobat.key = "{AC76BA86-1041-0000-7760-000000000003}";
    acrobat.name = "Adobe Acrobat 7.0 Standard - Japanese";
    acrobat.version = "7.0.0";
    acrobat.product_id = "ENTRY-OWN-ACROBAT";
    acrobat.uninstall = "MsiExec.exe /I{AC76BA86-1041-0000-7760-000000000003}";
    pc.wow_programs.insert(pc.wow_programs.begin() + 3, acrobat);
    // The 32-bit product's serial is under WOW6432Node; the native key, left by an older
    // 64-bit install, holds another that must not be shown.
    pc.product_keys.push_back({"SOFTWARE\\WOW6432Node\\Adobe\\Acrobat Distiller\\7.0\\Registration",
                               "SERIAL", "1016-1044-2290-64646"});
    pc.product_keys.push_back(
        {"SOFTWARE\\Adobe\\Acrobat Distiller\\7.0\\Registration", "SERIAL", "9999-NATIVE-KEY"});
    const std::string domain = "S-1-5-21-1004336348-1177238915-682003330-";
    const auto user_program = [&](const std::string& key, const std::string& name) {
        Program p;
        p.key = key;
        p.name = name;
        p.version = std::to_string(1 + dice.next() % 9) + "." + std::to_string(dice.next() % 90);
        p.uninstall = "\"C:\\Users\\user\\AppData\\Local\\" + key + "\\uninstall.exe\"";
        return p;
    };
    pc.user_hives = {
        {"S-1-5-18", {user_program("SystemTool", "System Account Tool")}},
        {domain + "1001",
         {user_program("CodeEditor", "Code Editor (User)"),
          user_program("ChatClient", "チャット クライアント")}},
        {domain + "1001_Classes", {user_program("Classes", "Not A Program")}},
        {domain + "1002", {user_program("MeetingApp", "Meeting App")}},
    };
    return pc;
}

// A small Uninstall tree that goes four levels down: a suite, its parts, their pieces and
// the pieces' patches. Its walk runs past its own few entries into the cells a bigger PC's
// walk would leave behind, which is where a batch that kept them lost rows.
Pc make_deep_tree_pc() {
    Pc pc = make_pc("I", "127.0.8.10", Role::Windows, 89, 60);
    Dice dice(101);
    pc.programs.resize(20);
    for (Program& p : pc.programs) p.children.clear();
    Program& suite = pc.programs[1];
    suite.children = components(dice, "I suite", 3);
    for (Program& part : suite.children) {
        part.children = components(dice, "I " + part.key, 2);
        part.children[0].children = components(dice, "I " + part.key + " patch", 2);
    }
    pc.programs[12].children = components(dice, "I tools", 2);
    return pc;
}

std::vector<Pc> build_office() {
    std::vector<Pc> pcs;
    pcs.push_back(make_pc("A", "127.0.8.2", Role::Windows, 11, 240));
    add_products(pcs.back(), "57393");
    pcs.push_back(make_pc("B", "127.0.8.3", Role::Windows, 23, 120));
    pcs.push_back(make_pc("C", "127.0.8.4", Role::Windows, 37, 180));
    add_products(pcs.back(), "88120");
    // The maker's own set-up left its name in IniOem only.
    pcs.back().ini_oem = pcs.back().wbem_oem;
    pcs.back().wbem_oem.clear();
    pcs.push_back(make_pc("D", "127.0.8.5", Role::EmptyUninstall, 41, 100));
    pcs.back().programs.clear();
    pcs.push_back(make_pc("E", "127.0.8.6", Role::Refuses, 53, 100));
    pcs.push_back(make_pc("F", "127.0.8.7", Role::SambaNameService, 67, 100));
    pcs.back().adapter = "00-00-00-00-00-00";
    pcs.push_back(make_pc("G", "127.0.8.8", Role::Silent, 71, 100));
    pcs.push_back(make_windows_11_pc());
    pcs.push_back(make_deep_tree_pc());
    return pcs;
}

// Every entry of the office is signed by the same publisher, its parts included.
std::vector<Program> published(std::vector<Program> programs) {
    for (Program& p : programs) {
        p.more = {test::PcValue::text("Publisher", "Sandpiper Test Office")};
        p.children = published(std::move(p.children));
    }
    return programs;
}

bool present(const std::optional<std::string>& text) {
    // Greater than one blank, compared code unit by code unit.
    return text && !text->empty() && std::string_view(*text) > std::string_view(" ");
}

struct TableProduct {
    const char* contains;
    const char* key;
    bool key_ends_in_entry;
    const char* value;
};

// The product-ID table's rows for the products this office has installed.
const TableProduct kTableProducts[] = {
    {"Microsoft Office Professional", "SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\", true,
     "ProductID"},
    {"Adobe Acrobat 7.0 Standard - Japanese",
     "SOFTWARE\\Adobe\\Acrobat Distiller\\7.0\\Registration", false, "SERIAL"},
    {"Adobe Illustrator CS", "SOFTWARE\\Adobe\\Illustrator\\11\\Registration", false, "SERIAL"},
    {"Adobe Photoshop 7.0", "SOFTWARE\\Adobe\\Photoshop\\7.0\\Registration", false, "SERIAL"},
    {"AutoCAD 2005 - Japanese", "SOFTWARE\\Autodesk\\AutoCAD\\R16.1\\ACAD-301:411", false,
     "SerialNumber"},
};

// `software` is where the list's programs keep their keys: "SOFTWARE\\", or
// "SOFTWARE\\WOW6432Node\\" for the 32-bit programs.
std::optional<std::string> product_id(const Pc& pc, const Program& p, Listing listing,
                                      const std::string& software) {
    for (const TableProduct& t : kTableProducts) {
        if (p.name->find(t.contains) == std::string::npos) continue;
        const std::string key = software + std::string(t.key).substr(std::strlen("SOFTWARE\\")) +
                                (t.key_ends_in_entry ? p.key : "");
        for (const ProductKey& k : pc.product_keys) {
            if (k.path == key && k.value_name == t.value) return k.value ? *k.value : "";
        }
        // No registration key: the display lists show nothing, the batch the entry's own ID.
        if (listing == Listing::Display) return std::string();
        return p.product_id;
    }
    return p.product_id;
}

void add_row(std::vector<ExpectedRow>& rows, const Pc& pc, const Program& p, Listing listing,
             const std::string& software) {
    if (!present(p.uninstall) || !present(p.name)) return;
    rows.push_back({*p.name, p.version, p.date, product_id(pc, p, listing, software)});
}

// One tree's rows: its direct subkeys first, then the subkeys of each entry that has some.
void add_tree(std::vector<ExpectedRow>& rows, const Pc& pc, const std::vector<Program>& programs,
              Listing listing, const std::string& software = "SOFTWARE\\") {
    for (const Program& p : programs) add_row(rows, pc, p, listing, software);
    for (const Program& p : programs)
        for (const Program& child : p.children) add_row(rows, pc, child, listing, software);
}

}  // namespace

const std::vector<Pc>& office() {
    static const std::vector<Pc> pcs = build_office();
    return pcs;
}

const Pc& pc(const std::string& label) {
    for (const Pc& p : office())
        if (p.label == label) return p;
    throw std::out_of_range("no PC " + label);
}

std::string registry_text(const Pc& pc) {
    test::TestPc t;
    t.label = pc.label;
    t.mhz = pc.mhz;
    t.memory = pc.memory;
    t.descriptor_size = pc.descriptor_size;
    t.disk = pc.disk;
    if (pc.oem_info) {
        t.wbem_oem = pc.wbem_oem;
        if (!pc.ini_oem.empty()) t.ini_oem = pc.ini_oem;
        t.wbem_product = pc.wbem_product;
    }
    if (!pc.bios_maker.empty()) {
        t.bios_maker = pc.bios_maker;
        t.bios_product = pc.bios_product;
    }
    // What a Windows XP PC keeps here; the server answers from its own data all the same.
    t.product_name = "Microsoft Windows XP";
    t.build_number = "2600";
    t.csd_version = "Service Pack 2";
    t.user = pc.user;
    t.host_name = "PC-" + pc.label;
    t.programs = published(pc.programs);
    t.wow_programs = published(pc.wow_programs);
    for (const UserHive& hive : pc.user_hives)
        t.user_hives.push_back({hive.sid, published(hive.programs)});
    for (const ProductKey& k : pc.product_keys) {
        test::PcKey key{k.path, {}};
        if (k.value) key.values.push_back(test::PcValue::text(k.value_name, *k.value));
        t.keys.push_back(std::move(key));
    }
    return test::registry_text(t);
}

std::vector<ExpectedRow> expected_rows(const Pc& pc, Listing listing) {
    std::vector<ExpectedRow> rows;
    add_tree(rows, pc, pc.programs, listing);
    add_tree(rows, pc, pc.wow_programs, listing, "SOFTWARE\\WOW6432Node\\");
    for (const UserHive& hive : pc.user_hives) {
        // Real users' hives only: not the system's accounts, nor a user's classes.
        if (hive.sid.rfind("S-1-5-21-", 0) != 0 || hive.sid.ends_with("_Classes")) continue;
        add_tree(rows, pc, hive.programs, listing);
    }
    return rows;
}

std::string expected_memory(const Pc& pc) {
    std::uint64_t total = 0;
    for (const MemoryRange& r : pc.memory) {
        const int shift = r.large == 0x200 ? 8 : r.large == 0x400 ? 16 : r.large == 0x800 ? 32 : 0;
        total += std::uint64_t{r.length} << shift;
    }
    return std::to_string(total / 1024000);
}

std::string expected_maker(const Pc& pc) {
    const std::string oem = pc.wbem_oem.empty() ? pc.ini_oem : pc.wbem_oem;
    return oem.empty() ? pc.bios_maker : oem;
}

std::string expected_model(const Pc& pc) {
    return pc.wbem_product.empty() ? pc.bios_product : pc.wbem_product;
}

}  // namespace sandpiper::e2e
