#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "tests/support/pc/TestPc.h"

namespace sandpiper::bench {

// The program entry numbered `i`, every third with a product ID.
inline test::Program fixture_program(const std::string& key, int i) {
    test::Program p{.key = key,
                    .name = "プログラム " + std::to_string(i),
                    .version = "1." + std::to_string(i) + ".0",
                    .date = "20240101"};
    if (i % 3 == 0) p.product_id = "00000-" + std::to_string(i);
    p.uninstall = "C:\\Program Files\\P" + std::to_string(i) + "\\uninstall.exe";
    return p;
}

// An Uninstall tree of about `entries` programs in .reg syntax. `flat`: every entry right
// below the Uninstall key. `nested`: each top entry holds two components. `deep`: each top
// entry holds a chain of four, five levels in all.
inline std::string uninstall_fixture(int entries, std::string_view shape = "flat") {
    test::TestPc pc;
    const int below = shape == "nested" ? 2 : shape == "deep" ? 4 : 0;
    int n = 0;
    for (int top = 0; n < entries; ++top) {
        char id[16];
        std::snprintf(id, sizeof id, "{%04d}", top);
        test::Program p = fixture_program(std::string("Program") + id, n++);
        if (shape == "nested") {
            for (int c = 0; c < below && n < entries; ++c)
                p.children.push_back(fixture_program("Part" + std::to_string(c), n++));
        } else {
            test::Program* parent = &p;
            for (int c = 0; c < below && n < entries; ++c) {
                parent->children.push_back(fixture_program("Level" + std::to_string(c + 2), n++));
                parent = &parent->children.back();
            }
        }
        pc.programs.push_back(std::move(p));
    }
    return test::registry_text(pc);
}

}  // namespace sandpiper::bench
