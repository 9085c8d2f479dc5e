#pragma once

#include <cstdio>
#include <string>

#include "tests/support/pc/TestPc.h"

namespace sandpiper::bench {

// A flat Uninstall tree of `entries` programs in .reg syntax, every third with a product ID.
inline std::string uninstall_fixture(int entries) {
    test::TestPc pc;
    for (int i = 0; i < entries; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "{%04d}", i);
        test::Program p{.key = std::string("Program") + id,
                        .name = "プログラム " + std::to_string(i),
                        .version = "1." + std::to_string(i) + ".0",
                        .date = "20240101"};
        if (i % 3 == 0) p.product_id = "00000-" + std::to_string(i);
        p.uninstall = "C:\\Program Files\\P" + std::to_string(i) + "\\uninstall.exe";
        pc.programs.push_back(std::move(p));
    }
    return test::registry_text(pc);
}

}  // namespace sandpiper::bench
