#include "software/EntryReader.h"

#include "base/TextRules.h"
#include "remote/TargetRoot.h"

namespace sandpiper {

namespace {

// One read into the 1024-byte buffer; only status 0 counts. The text is the value's own
// bytes up to its first NUL: a value stored without a terminator (a 32-bit number, say)
// never picks up bytes that an earlier read left further along in the buffer.
bool read_text(Registry& registry, HKEY key, std::string_view name, std::string& text) {
    if (key == kNoKey) return false;
    RegValue value;
    if (registry.RegQueryValueExA(key, name, kValueBufferSize, value) != win32::ERROR_SUCCESS)
        return false;
    text = std::string(before_nul(value.data));
    return true;
}

}  // namespace

void Entry_Read(Registry& registry, std::string_view target_address, std::string_view entry_path,
                EntryRecord& record, HKEY hive, HKEY parent) {
    const TargetRoot root(registry, target_address, hive);
    // The entry is read only over a connection of its own that was made; the key may still
    // be found from the walk's open parent, which saves the server the walk down the tree.
    const bool connected = !root.connected() || root.status() == win32::ERROR_SUCCESS;
    const HKEY from = parent != kNoKey ? parent : root.key();
    HKEY key = kNoKey;
    if (!connected ||
        registry.RegOpenKeyExA(from, entry_path, 0, KEY_QUERY_VALUE, key) != win32::ERROR_SUCCESS)
        key = kNoKey;

    std::string name;
    std::string version;
    std::string date;
    std::string id;
    std::string command;
    const bool has_name = read_text(registry, key, "DisplayName", name);
    const bool has_version = read_text(registry, key, "DisplayVersion", version);
    const bool has_date = read_text(registry, key, "InstallDate", date);
    const bool has_id = read_text(registry, key, "ProductID", id);
    const bool has_command = read_text(registry, key, "UninstallString", command);

    record.version = has_version ? version : std::string(kBlankValue);
    record.install_date = has_date ? date : std::string(kBlankValue);
    record.product_id = has_id ? id : std::string(kBlankValue);
    if (has_command && Greater_Than_Blank(command)) {
        record.program_name = has_name ? name : std::string(kBlankValue);
        record.uninstall_command = command;
    }

    if (key != kNoKey) registry.RegCloseKey(key);
}

}  // namespace sandpiper
