#include "software/ProductIdTable.h"

#include <array>

#include "base/TextRules.h"
#include "remote/TargetRoot.h"

namespace sandpiper {

namespace {

constexpr std::string_view kOffice2000[] = {
    "Microsoft Office 2000 Personal",          "Microsoft Office 2000 Standard",
    "Microsoft Office 2000 Professional",      "Microsoft Office 2000 Premium",
    "Microsoft Office 2000 SR-1 Personal",     "Microsoft Office 2000 SR-1 Standard",
    "Microsoft Office 2000 SR-1 Professional", "Microsoft Office 2000 SR-1 Premium",
};
constexpr std::string_view kOffice2003[] = {
    "Microsoft Office Personal Edition 2003",
    "Microsoft Office Professional",
    "Microsoft Office Professional Edition 2003",
    "Microsoft Office Project Standard 2003",
    "Office Visio Professional 2003",
    "Microsoft Office Visio Standard 2003",
};
// Two of the Visio names carry two blanks on each side of "SR-1", as the installers wrote.
constexpr std::string_view kOfficeXp[] = {
    "Microsoft Office XP Personal",
    "Microsoft Office XP Professional",
    "Microsoft Office XP Professional with FrontPage",
    "Microsoft Office XP Standard",
    "Microsoft Visio Professional 2002  SR-1  [JPN]",
    "Microsoft Visio Professional 2002 [JPN]",
    "Microsoft Visio Standard 2002  SR-1  [JPN]",
};
constexpr std::string_view kVisio2000[] = {"Microsoft Visio 2000 (JP)"};
constexpr std::string_view kAcrobat6[] = {
    "Adobe Acrobat 6.0 Standard - Japanese",
    "Adobe Acrobat 6.0.1 Standard - Japanese",
    "Adobe Acrobat 6.0 Professional - Japanese",
};
constexpr std::string_view kAcrobat7[] = {
    "Adobe Acrobat 7.0 Standard - Japanese",
    "Adobe Acrobat 7.0 Professional - Japanese",
};
constexpr std::string_view kIllustrator10[] = {"Adobe Illustrator 10"};
constexpr std::string_view kIllustratorCs[] = {"Adobe Illustrator CS"};
constexpr std::string_view kPhotoshop7[] = {"Adobe Photoshop 7.0"};
constexpr std::string_view kAutoCad2002[] = {"AutoCAD 2002"};
constexpr std::string_view kAutoCad2005[] = {"AutoCAD 2005 - Japanese"};
constexpr std::string_view kAutoCadMechanical6[] = {"AutoCAD Mechanical 6"};

const std::array<ProductIdGroup, 12> kGroups = {{
    {kOffice2000, "SOFTWARE\\Microsoft\\Office\\9.0\\Registration\\ProductID", false, ""},
    {kOffice2003, "SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\", true, "ProductID"},
    {kOfficeXp, "SOFTWARE\\Microsoft\\Office\\10.0\\Registration\\", true, "ProductID"},
    {kVisio2000, "SOFTWARE\\Microsoft\\Visio\\6.0\\Registration\\ProductID", false, ""},
    {kAcrobat6, "SOFTWARE\\Adobe\\Acrobat Distiller\\6.0\\Registration", false, "SERIAL"},
    {kAcrobat7, "SOFTWARE\\Adobe\\Acrobat Distiller\\7.0\\Registration", false, "SERIAL"},
    {kIllustrator10, "SOFTWARE\\Adobe\\Illustrator\\10\\Registration", false, "SERIAL"},
    {kIllustratorCs, "SOFTWARE\\Adobe\\Illustrator\\11\\Registration", false, "SERIAL"},
    {kPhotoshop7, "SOFTWARE\\Adobe\\Photoshop\\7.0\\Registration", false, "SERIAL"},
    {kAutoCad2002, "SOFTWARE\\Autodesk\\AutoCAD\\R15.0\\ACAD-1:411", false, "SerialNumber"},
    {kAutoCad2005, "SOFTWARE\\Autodesk\\AutoCAD\\R16.1\\ACAD-301:411", false, "SerialNumber"},
    {kAutoCadMechanical6, "SOFTWARE\\Autodesk\\AutoCAD\\R15.0\\ACAD-105:411", false,
     "SerialNumber"},
}};

}  // namespace

std::span<const ProductIdGroup> Product_Id_Table() {
    return kGroups;
}

const ProductIdGroup* Product_Id_Match(std::string_view program_name) {
    for (const ProductIdGroup& group : kGroups) {
        for (std::string_view name : group.names) {
            if (program_name.find(name) != std::string_view::npos) return &group;
        }
    }
    return nullptr;
}

std::string Product_Id_Key(const ProductIdGroup& group, std::string_view sub_key_name,
                           std::string_view software) {
    // Every key of the table lies below SOFTWARE\, which is what `software` stands in for.
    std::string_view below = group.key;
    std::string key;
    if (below.starts_with(kNativeSoftware)) {
        key = software;
        below.remove_prefix(kNativeSoftware.size());
    }
    key += below;
    if (group.key_ends_in_entry_name) key += sub_key_name;
    return key;
}

ProductIdResult Product_Id_Lookup(Registry& registry, ListingKind kind,
                                  std::string_view target_address, std::string_view sub_key_name,
                                  const EntryRecord& record, std::string& found_product_id,
                                  std::string_view software) {
    ProductIdResult result;
    if (const ProductIdGroup* group = Product_Id_Match(record.program_name)) {
        const std::string key_path = Product_Id_Key(*group, sub_key_name, software);
        if (kind == ListingKind::RemoteDisplay) found_product_id.clear();
        const TargetRoot root(registry, target_address);
        if (root.connected() && (root.status() == win32::ERROR_BAD_NETPATH ||
                                 root.status() == win32::ERROR_ACCESS_DENIED)) {
            // The slot goes back to "no lookup made", so the refused entry's state cannot
            // become the product ID of the next listing's first entry.
            found_product_id = std::string(kBlankValue);
            result.refused = true;
            return result;
        }
        HKEY key = kNoKey;
        if (registry.RegOpenKeyExA(root.key(), key_path, 0, KEY_QUERY_VALUE, key) ==
            win32::ERROR_SUCCESS) {
            RegValue value;
            const Status status =
                registry.RegQueryValueExA(key, group->value_name, kValueBufferSize, value);
            if (status == win32::ERROR_SUCCESS) {
                found_product_id = std::string(before_nul(value.data));
            } else if (status == win32::ERROR_FILE_NOT_FOUND || status == win32::ERROR_MORE_DATA) {
                found_product_id.clear();
            }
            registry.RegCloseKey(key);
        }
    }
    result.product_id = found_product_id == kBlankValue ? record.product_id : found_product_id;
    found_product_id = std::string(kBlankValue);
    return result;
}

}  // namespace sandpiper
