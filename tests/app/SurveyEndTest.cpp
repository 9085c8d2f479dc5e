#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

// The runs on the harness, with every end of a host's survey recorded as "host@n", n being
// how many port tests had been made by then.
class SurveyEnds {
  public:
    SurveyEnds() {
        h.services.end_host_survey = [this](std::string_view host) {
            ends.push_back(std::string(host) + "@" + std::to_string(h.port_checks.size()));
        };
        h.restart_runs();
    }
    RunsHarness h;
    std::vector<std::string> ends;
};

TEST(SurveyEnd, SearchEndsTheHostsSurveyOnEveryPath) {
    struct Case {
        const char* name;
        std::function<void(RunsHarness&)> host;
        std::vector<std::string> ends;
    };
    const Case cases[] = {
        {"surveyed", [](RunsHarness& h) { h.add_host("10.0.0.5"); }, {"10.0.0.5@1"}},
        {"registry refused",
         [](RunsHarness& h) { h.refuse_registry("10.0.0.5", win32::ERROR_BAD_NETPATH); },
         {"10.0.0.5@1"}},
        {"switched off", [](RunsHarness& h) { h.set_port_state("10.0.0.5", 9); }, {"10.0.0.5@1"}},
        {"not a Windows PC",
         [](RunsHarness& h) {
             h.add_host("10.0.0.5");
             h.set_adapter("10.0.0.5", "-1");
         },
         {"10.0.0.5@1"}},
    };
    for (const Case& c : cases) {
        SurveyEnds s;
        c.host(s.h);
        s.h.type_address("10.0.0.5");
        s.h.window.click(Button::Command1);
        EXPECT_EQ(s.ends, c.ends) << c.name;
    }
    SurveyEnds local;
    local.h.type_address("");
    local.h.window.click(Button::Command1);
    EXPECT_TRUE(local.ends.empty()) << "this computer has no survey to end";
}

TEST(SurveyEnd, BatchEndsEachHostBeforeTheNextOneStarts) {
    SurveyEnds s;
    s.h.add_host("10.0.0.1");
    s.h.refuse_registry("10.0.0.2", win32::ERROR_ACCESS_DENIED);
    s.h.set_port_state("10.0.0.3", 9);
    s.h.add_host("10.0.0.4");
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
        s.h.add_host_row(address);
    s.h.window.click(Button::Command3);
    EXPECT_EQ(s.ends,
              (std::vector<std::string>{"10.0.0.1@1", "10.0.0.2@2", "10.0.0.3@3", "10.0.0.4@4"}));
}

}  // namespace
}  // namespace sandpiper::testing
