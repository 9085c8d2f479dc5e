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

// A whole PC for a survey: the machine's own keys, which the survey reads before its program
// list, and a flat Uninstall tree as PCs carry it: most entries with a name, version, date and
// command, some without a date, some with a product ID, every tenth an update entry without a
// name. Entry keys end in "-PROGRAM}" so that a listing's keys can be counted. `nested` puts
// the entries in tens, the first of each ten at the top and the other nine below it.
inline std::string survey_fixture(int entries, bool nested = false) {
    test::TestPc pc = test::standard_pc();
    pc.user = "tanaka";
    pc.wbem_oem = "Bench Works";
    pc.wbem_product = "LAT-1";
    pc.disk = "BENCH DISK";
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        test::Program p{.key = "{" + n + "-4F1E-9A2B-PROGRAM}"};
        if (i % 10 != 9) p.name = "Program " + n;
        p.version = std::to_string(1 + i % 7) + "." + n;
        if (i % 3 != 0) p.date = "202401" + std::to_string(10 + i % 18);
        if (i % 5 == 0) p.product_id = "55274-OEM-00" + n;
        p.uninstall = "MsiExec.exe /X{" + n + "}";
        p.more = {test::PcValue::text("Publisher", "Maker " + std::to_string(i % 13))};
        if (nested && i % 10 != 0)
            pc.programs.back().children.push_back(std::move(p));
        else
            pc.programs.push_back(std::move(p));
    }
    return test::registry_text(pc);
}

// How many of the first `keys` entries of survey_fixture have a display name.
inline int survey_fixture_named(int keys) {
    return keys - keys / 10;
}

}  // namespace sandpiper::bench
