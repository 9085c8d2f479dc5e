// Corpus replay for the fuzz targets when libFuzzer is not there: every file of the folders
// (and their subfolders) or files given on the command line is run, then a fixed number of
// variations of each (bytes changed, cut short, pieces repeated), from a fixed seed so that
// every run is the same. `--variations N` sets that number (2000 unless told).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "tests/support/fuzz/FuzzTarget.h"

namespace {

std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::vector<std::uint8_t>& input) {
    // A copy of exactly the input's size, so that a read past its end is caught by ASan.
    std::vector<std::uint8_t> copy(input);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

std::vector<std::uint8_t> vary(const std::vector<std::uint8_t>& seed, std::mt19937& rng) {
    std::vector<std::uint8_t> v = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
            case 0:  // change a byte
                if (!v.empty()) v[rng() % v.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 1:  // cut short
                if (!v.empty()) v.resize(rng() % v.size());
                break;
            case 2:  // a boundary value at a random place: lengths and offsets live on
                if (v.size() >= 2) {
                    const std::size_t at = rng() % (v.size() - 1);
                    const std::uint8_t values[] = {0x00, 0xff, 0x7f, 0x80, 0x01};
                    v[at] = values[rng() % 5];
                    v[at + 1] = values[rng() % 5];
                }
                break;
            case 3:  // repeat a piece
                if (!v.empty()) {
                    const std::size_t from = rng() % v.size();
                    const std::size_t n = std::min<std::size_t>(rng() % 64, v.size() - from);
                    v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng() % v.size()),
                             v.begin() + static_cast<std::ptrdiff_t>(from),
                             v.begin() + static_cast<std::ptrdiff_t>(from + n));
                }
                break;
            default:  // flip a bit
                if (!v.empty()) v[rng() % v.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
        }
    }
    return v;
}

// Every corpus file below `p`, in name order; false when `p` cannot be read.
bool collect(const std::filesystem::path& p, std::vector<std::vector<std::uint8_t>>& seeds) {
    std::error_code error;
    if (std::filesystem::is_regular_file(p, error)) {
        seeds.push_back(read_all(p));
        return true;
    }
    std::vector<std::filesystem::path> files;
    for (std::filesystem::recursive_directory_iterator it(p, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "%s: %s\n", p.c_str(), error.message().c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) seeds.push_back(read_all(f));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int variations = 2000;
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--variations" && i + 1 < argc) {
            variations = std::max(0, std::atoi(argv[++i]));
        } else if (!collect(argv[i], seeds)) {
            return 1;
        }
    }
    // An empty or missing corpus would pass silently otherwise.
    if (seeds.empty()) {
        std::fprintf(stderr, "no corpus files given\n");
        return 2;
    }
    std::mt19937 rng(20261222);
    std::size_t runs = 0;
    run({});
    for (const auto& s : seeds) {
        run(s);
        ++runs;
        for (int k = 0; k < variations; ++k, ++runs) run(vary(s, rng));
    }
    std::printf("%zu inputs from %zu corpus files replayed\n", runs, seeds.size());
    return 0;
}
