#include <algorithm>
#include <charconv>
#include <system_error>

#include "registry/local/LocalFacts.h"
#include "remote/ResourceListFormat.h"

namespace sandpiper::local {

namespace {

constexpr std::size_t kIomemLimit = 1 << 20;
// More blocks than any machine has; the bound keeps a strange sysfs from costing time.
constexpr std::size_t kMaxMemoryBlocks = 1 << 20;

// CM_RESOURCE_LIST layout (wdm.h): Count, then one CM_FULL_RESOURCE_DESCRIPTOR of
// InterfaceType, BusNumber, and a CM_PARTIAL_RESOURCE_LIST of Version, Revision, Count and
// partial descriptors (Type, ShareDisposition, Flags, Start, Length).
using namespace cm;
// The readers of this value take at most 1024 bytes.
constexpr std::size_t kReadSize = 1024;
// The longest page-aligned length a 32-bit Length field holds.
constexpr std::uint64_t kLargestPiece = 0xFFFFF000ULL;

std::optional<std::uint64_t> hex_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<MemoryRange> merged(std::vector<MemoryRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const MemoryRange& a, const MemoryRange& b) { return a.start < b.start; });
    std::vector<MemoryRange> out;
    for (const MemoryRange& r : ranges) {
        if (r.length == 0) continue;
        if (!out.empty() && r.start - out.back().start <= out.back().length) {
            const std::uint64_t end =
                std::max(out.back().start + out.back().length, r.start + r.length);
            out.back().length = end - out.back().start;
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Top-level "start-end : System RAM" lines; nested lines are indented.
std::vector<MemoryRange> iomem_ram(const std::filesystem::path& root) {
    std::vector<MemoryRange> ranges;
    const auto text = read_bounded(root / "proc/iomem", kIomemLimit);
    if (!text) return ranges;
    bool real_addresses = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
        const std::size_t dash = line.find('-');
        const std::size_t colon = line.find(" : ");
        if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon ||
            clean_text(line.substr(colon + 3)) != "System RAM") {
            continue;
        }
        const auto start = hex_number(line.substr(0, dash));
        const auto last = hex_number(clean_text(line.substr(dash + 1, colon - dash - 1)));
        if (!start || !last || *last < *start) continue;
        // An unprivileged reader sees every address as zero.
        if (*last != 0) real_addresses = true;
        const std::uint64_t length = *last - *start + 1;
        if (length != 0) ranges.push_back({*start, length});
    }
    if (!real_addresses) ranges.clear();
    return ranges;
}

std::vector<MemoryRange> sysfs_ram(const std::filesystem::path& root) {
    std::vector<MemoryRange> ranges;
    const std::filesystem::path folder = root / "sys/devices/system/memory";
    const auto size_text = read_bounded(folder / "block_size_bytes", 64);
    const auto block_size = size_text ? hex_number(clean_text(*size_text)) : std::nullopt;
    if (!block_size || *block_size == 0) return ranges;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (ranges.size() >= kMaxMemoryBlocks) break;
        const std::string name = it->path().filename().string();
        if (name.rfind("memory", 0) != 0) continue;
        const auto state = read_bounded(it->path() / "state", 64);
        if (!state || clean_text(*state) != "online") continue;
        std::optional<std::uint64_t> index;
        if (const auto phys = read_bounded(it->path() / "phys_index", 64)) {
            index = hex_number(clean_text(*phys));
        } else {
            std::uint64_t n = 0;
            const std::string_view digits = std::string_view(name).substr(6);
            const auto [end, err] =
                std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (!digits.empty() && err == std::errc{} && end == digits.data() + digits.size()) {
                index = n;
            }
        }
        if (!index || *index > UINT64_MAX / *block_size - 1) continue;
        ranges.push_back({*index * *block_size, *block_size});
    }
    return ranges;
}

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_partial(std::string& out, std::size_t size, std::uint8_t type, std::uint16_t flags,
                 std::uint64_t start, std::uint32_t length) {
    put(out, type, 1);
    put(out, kCmResourceShareDeviceExclusive, 1);
    put(out, flags, 2);
    put(out, start, 8);
    put(out, length, 4);
    out.append(size - kPartialDescriptor32, '\0');
}

}  // namespace

std::vector<MemoryRange> system_ram(const std::filesystem::path& root) {
    std::vector<MemoryRange> ranges = iomem_ram(root);
    if (ranges.empty()) ranges = sysfs_ram(root);
    return merged(std::move(ranges));
}

std::string resource_list(const std::vector<MemoryRange>& ranges, std::size_t descriptor_size) {
    // A range of 4 GiB or more does not fit one 32-bit Length. Cut into pieces of plain memory
    // descriptors, every Length still adds up to the true size; only when the pieces would
    // not fit a 1024-byte read does each large range become one CmResourceTypeMemoryLarge
    // descriptor, whose Length counts in units of 2^8, 2^16 or 2^32 bytes.
    std::size_t pieces = 0;
    for (const MemoryRange& r : ranges) {
        pieces += r.length / kLargestPiece + (r.length % kLargestPiece != 0 ? 1 : 0);
    }
    const bool split = pieces <= (kReadSize - kListHeaderSize) / descriptor_size;

    std::string partials;
    std::uint32_t count = 0;
    for (const MemoryRange& r : ranges) {
        if (r.length <= UINT32_MAX) {
            put_partial(partials, descriptor_size, kCmResourceTypeMemory, 0, r.start,
                        static_cast<std::uint32_t>(r.length));
            ++count;
        } else if (split) {
            for (std::uint64_t done = 0; done < r.length; done += kLargestPiece) {
                const std::uint64_t piece = std::min(kLargestPiece, r.length - done);
                put_partial(partials, descriptor_size, kCmResourceTypeMemory, 0, r.start + done,
                            static_cast<std::uint32_t>(piece));
                ++count;
            }
        } else {
            int shift = 8;
            std::uint16_t flag = kCmResourceMemoryLarge40;
            if ((r.length >> 8) > UINT32_MAX) {
                shift = 16;
                flag = kCmResourceMemoryLarge48;
            }
            if ((r.length >> 16) > UINT32_MAX) {
                shift = 32;
                flag = kCmResourceMemoryLarge64;
            }
            put_partial(partials, descriptor_size, kCmResourceTypeMemoryLarge, flag, r.start,
                        static_cast<std::uint32_t>(r.length >> shift));
            ++count;
        }
    }
    std::string out;
    put(out, 1, 4);  // one full descriptor
    put(out, 0, 4);  // InterfaceType: Internal
    put(out, 0, 4);  // BusNumber
    put(out, 1, 2);  // Version
    put(out, 1, 2);  // Revision
    put(out, count, 4);
    return out + partials;
}

}  // namespace sandpiper::local
