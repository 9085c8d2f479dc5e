#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/ResourceListFormat.h"

// The facts of this Linux machine that its registry view is made of, each read from the
// files below a root folder ("/" on the real machine).
namespace sandpiper::local {

// The whole file when it can be read and holds at most `limit` bytes; a longer one is cut
// there. Files of /proc and /sys report no size, so the bound is what keeps a read finite.
std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);

// The text without blanks, tabs and line ends around it, and without NUL characters, which
// would cut a registry text short.
std::string clean_text(std::string_view text);

// The nominal clock of the first processor in MHz, 0 when nothing tells it.
std::uint32_t nominal_mhz(const std::filesystem::path& root);

struct MemoryRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const MemoryRange&) const = default;
};

// The system RAM ranges, sorted and merged where they touch: from /proc/iomem when it shows
// real addresses (it does only to root), else from the online blocks of
// /sys/devices/system/memory, else none.
std::vector<MemoryRange> system_ram(const std::filesystem::path& root);

// The partial descriptor size of this machine's own Windows counterpart: the x64 one where
// pointers are 64 bits wide, the 32-bit one where they are 32.
inline constexpr std::size_t kNativeDescriptorSize =
    sizeof(void*) == 8 ? cm::kPartialDescriptor64 : cm::kPartialDescriptor32;

// A CM_RESOURCE_LIST with one full descriptor of memory partial descriptors, each
// `descriptor_size` (16 or 20) bytes long.
std::string resource_list(const std::vector<MemoryRange>& ranges,
                          std::size_t descriptor_size = kNativeDescriptorSize);

// The model of the first fixed disk that reports one.
std::optional<std::string> first_disk_model(const std::filesystem::path& root);

// KEY=value pairs of os-release, quotes and escapes undone.
std::map<std::string, std::string> os_release(const std::filesystem::path& root);

// One installed package as the Uninstall tree shows it.
struct Package {
    std::string key;           // subkey name: the package, with ":arch" when several are installed
    std::string version;       // empty when dpkg names none
    std::string install_date;  // yyyymmdd, empty when unknown
};

// The packages dpkg's database holds as "install ok installed", in the registry's order of
// subkeys (by name without regard to case).
std::vector<Package> installed_packages(const std::filesystem::path& root);

}  // namespace sandpiper::local
