#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void usage() {
    std::fputs(
        "usage: sandpiper-cli survey [ADDRESS]\n"
        "       sandpiper-cli batch\n"
        "       sandpiper-cli flag-reset\n"
        "       sandpiper-cli init-db\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string_view command = argv[1];
    if (command == "survey" || command == "batch" || command == "flag-reset" || command == "init-db") {
        std::fprintf(stderr, "sandpiper-cli: '%s' is not available in this build yet\n", argv[1]);
        return 2;
    }
    usage();
    return 2;
}
