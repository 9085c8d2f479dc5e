// Writes the manual pages and the bash completion from the tables that also print --help,
// so that what is installed says what the programs do.
#include <cstdio>
#include <fstream>
#include <string>

#include "app/Manual.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::fprintf(stderr, "sandpiper-docgen: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sandpiper-docgen FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    using namespace sandpiper::manual;
    const bool ok = write(folder + "/sandpiper.1", man_page(window_program())) &&
                    write(folder + "/sandpiper-cli.1", man_page(cli_program())) &&
                    write(folder + "/sandpiper-cli.bash", bash_completion(cli_program()));
    return ok ? 0 : 1;
}
