#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AddressText.h"
#include "app/Messages.h"
#include "app/Summary.h"
#include "remote/reach/HostName.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

TEST(HostNameSearchTest, NameIsLookedUpAndTheSurveyRunsOnItsAddress) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_name("pc01", "10.0.0.1");
    h.type_address("pc01");
    h.window.click(Button::Command1);
    EXPECT_EQ(h.name_lookups, std::vector<std::string>{"pc01"});
    EXPECT_EQ(h.window.resolved_address(), "10.0.0.1");
    EXPECT_EQ(h.runs->TargetAddress(), "10.0.0.1");
    EXPECT_EQ(h.port_checks, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(h.adapter_queries, std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(h.window.messages().empty());
    EXPECT_EQ(h.window.row_count(), 2);
    // The box and the summary keep the name as typed.
    EXPECT_TRUE(Summary_Text(h.window.text(Field::txtJyoKen), h.runs->shown_survey())
                    .starts_with("IPアドレス : pc01\r\n"));
}

TEST(HostNameSearchTest, NameNobodyKnowsEndsAsAnUnreachableHost) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.type_address("nowhere");
    h.window.click(Button::Command1);
    EXPECT_EQ(h.name_lookups, std::vector<std::string>{"nowhere"});
    // The harness resolver answers an unknown name with an empty string, and the survey has to
    // stop before the adapter query.
    EXPECT_EQ(h.window.resolved_address(), "");
    EXPECT_EQ(h.window.messages(), std::vector<std::string>{std::string(kNotReachableMessage)});
    EXPECT_TRUE(h.adapter_queries.empty());
}

TEST(HostNameSearchTest, AddressesAreNotLookedUp) {
    // Covers a plain address, one with spaces and leading zeros, an incomplete one and a blank
    // box. Each gets a new harness, so a lookup from one input cannot show up under the next.
    for (const char* typed : {"10.0.0.1", "10. 0.0.001", "1.2.3", "  "}) {
        RunsHarness h;
        h.add_host("10.0.0.1");
        h.type_address(typed);
        h.window.click(Button::Command1);
        EXPECT_TRUE(h.name_lookups.empty()) << typed;
    }
}

// What no host can answer to is refused at once: no lookup, no port test, the fixed
// message, and the text said as it was typed rather than as Address_Check cuts it.
TEST(HostNameSearchTest, NeitherAddressNorNameIsRefusedAtOnce) {
    for (const char* typed : {"127.0.3", "127.0.3.256", "1.2.3.4.5", "10.0.0.-1", "pc 01"}) {
        RunsHarness h;
        h.add_host("10.0.0.1");
        h.type_address(typed);
        h.window.click(Button::Command1);
        EXPECT_TRUE(h.name_lookups.empty()) << typed;
        EXPECT_TRUE(h.port_checks.empty()) << typed;
        EXPECT_EQ(h.window.messages(), std::vector<std::string>{std::string(kNotReachableMessage)});
        EXPECT_EQ(h.lines, std::vector<std::string>{std::string(typed) +
                                                    ": not an IPv4 address or a host name"});
        EXPECT_EQ(h.window.text(Field::txtJyoKen), typed);
        EXPECT_TRUE(h.window.is_enabled(Button::Command1)) << typed;
    }
}

TEST(HostNameTest, WhatCountsAsAnAddressOrAName) {
    const struct {
        const char* typed;
        bool usable;
    } cases[] = {
        {"10.0.0.1", true},   {"192.168.001.010", true},
        {"10. 0.0.5", true},  {"255.255.255.255", true},
        {"pc01", true},       {"pc01.office.lan", true},
        {"127.0.3", false},   {"127.0.3.256", false},
        {"1.2.3.4.5", false}, {"1.2.3.40000", false},
        {"10.0.0.-1", false}, {"...", false},
        {"12", false},        {"pc 01", false},
        {"ｐｃ０１", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_address_or_host_name(c.typed), c.usable) << c.typed;
}

TEST(HostNameTest, WhatCountsAsAName) {
    // Outer spaces are tolerated but inner ones are not. "1e3" counts as a name although it could
    // be read as a number, while "12" and the full-width letters do not.
    const struct {
        const char* typed;
        bool name;
    } cases[] = {
        {"pc01", true},      {"PC-01", true},      {" sv_1 ", true}, {"pc01.office.lan", true},
        {"10.0.0.1", false}, {"10.0.0.-1", false}, {"", false},      {"pc 01", false},
        {"ｐｃ０１", false}, {"1e3", true},        {"12", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Is_Host_Name(c.typed), c.name) << c.typed;
}

TEST(HostNameTest, SystemResolverFirstThenNetbiosForANetbiosName) {
    std::vector<std::string> asked;
    // Builds a lookup that logs "which:name" and returns a fixed answer. The log thus shows both
    // the order of the calls and the exact text each lookup received.
    const auto lookup = [&asked](const char* which, const std::string& answer) {
        return [&asked, which, answer](std::string_view name) {
            asked.push_back(std::string(which) + ":" + std::string(name));
            return answer;
        };
    };
    EXPECT_EQ(Resolve_Host_Name(" pc01 ", {lookup("dns", "10.0.0.5"), lookup("nb", "10.0.0.6")}),
              "10.0.0.5");
    // The logged name has lost its outer spaces, and "nb" is missing because the first answer
    // ended the search.
    EXPECT_EQ(asked, std::vector<std::string>{"dns:pc01"});
    asked.clear();
    EXPECT_EQ(Resolve_Host_Name("pc01", {lookup("dns", ""), lookup("nb", "10.0.0.6")}), "10.0.0.6");
    EXPECT_EQ(asked, (std::vector<std::string>{"dns:pc01", "nb:pc01"}));
    asked.clear();
    // A dotted name or one past 15 characters is no NetBIOS name.
    EXPECT_EQ(Resolve_Host_Name("pc01.office", {lookup("dns", ""), lookup("nb", "10.0.0.6")}), "");
    // This name has 21 characters. The answer "x" would come back if the second lookup were asked,
    // so an empty result shows it was passed over.
    EXPECT_EQ(Resolve_Host_Name("averyveryverylongname", {lookup("dns", ""), lookup("nb", "x")}),
              "");
    EXPECT_EQ(asked, (std::vector<std::string>{"dns:pc01.office", "dns:averyveryverylongname"}));

    // The real system resolver knows this computer by the hosts file.
    EXPECT_EQ(Resolve_Host_Name("localhost", {default_name_lookups().system, nullptr}),
              "127.0.0.1");
}

}  // namespace
}  // namespace sandpiper::testing
