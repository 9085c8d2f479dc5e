#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "remote/reach/HostReach.h"
#include "remote/reach/TcpClient.h"

namespace sandpiper {
namespace {

// A host as the reach tests see it: which ports connect, what node status says, whether an
// SMB2 NEGOTIATE on 445 is answered. Every test and query is recorded.
struct FakeHost {
    bool port_139 = false;
    bool port_445 = false;
    bool node_status_answers = false;
    nbns::UnitId unit_id{};
    bool negotiate = false;

    std::vector<std::uint16_t> ports_tried;
    int negotiates = 0;

    HostReach reach(bool required) {
        return HostReach{
            required,
            {[this](std::string_view, std::uint16_t port, std::uint16_t also, float wait,
                    const EventPump&) {
                 EXPECT_FLOAT_EQ(wait, 1.5F) << "both ports share the one wait";
                 const auto state = [this](std::uint16_t p) {
                     const bool open = p == 139 ? port_139 : p == 445 && port_445;
                     return open ? TcpClient::kConnected : TcpClient::kError;
                 };
                 ports_tried.push_back(port);
                 if (also != 0) ports_tried.push_back(also);
                 return PortStates{state(port), also != 0 ? state(also) : TcpClient::kClosed};
             },
             [this](std::string_view) {
                 NodeStatusOutcome o;
                 o.answered = node_status_answers;
                 if (node_status_answers) o.unit_id = unit_id;
                 return o;
             },
             [this](const std::string& host) {
                 EXPECT_EQ(host, "10.0.0.5");
                 ++negotiates;
                 return negotiate;
             }}};
    }
};

constexpr nbns::UnitId kAdapter{0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F};

TEST(HostReach, NetbiosOffHostIsReachedOn445WithAnUnknownAdapterAddress) {
    struct Case {
        const char* name;
        FakeHost host;
        bool required;
        std::int16_t state;
        std::vector<std::uint16_t> ports;
        std::string adapter;
        int negotiates;
    };
    FakeHost netbios_off;
    netbios_off.port_445 = true;
    netbios_off.negotiate = true;
    FakeHost netbios_on = netbios_off;
    netbios_on.port_139 = true;
    netbios_on.node_status_answers = true;
    netbios_on.unit_id = kAdapter;
    FakeHost zero_answer = netbios_off;  // nmbd's way: an answer with no address
    zero_answer.node_status_answers = true;
    FakeHost no_smb2 = netbios_off;  // something else listens on 445
    no_smb2.negotiate = false;
    FakeHost silent_on_139 = netbios_off;  // 139 open, node status silent: the Parts' case
    silent_on_139.port_139 = true;
    FakeHost off = FakeHost{};

    const Case cases[] = {
        {"NetBIOS off", netbios_off, false, 7, {139, 445}, "", 1},
        {"NetBIOS off, NetBIOS required", netbios_off, true, 9, {139}, "-1", 0},
        {"NetBIOS on", netbios_on, false, 7, {139, 445}, "00-0C-29-0A-5B-7F", 0},
        {"NetBIOS on, required", netbios_on, true, 7, {139}, "00-0C-29-0A-5B-7F", 0},
        {"zero adapter address", zero_answer, false, 7, {139, 445}, "-1", 0},
        {"445 is not SMB2", no_smb2, false, 7, {139, 445}, "-1", 1},
        {"139 open, node status silent", silent_on_139, false, 7, {139, 445}, "-1", 0},
        {"switched off", off, false, 9, {139, 445}, "-1", 0},
    };
    for (const Case& c : cases) {
        FakeHost host = c.host;
        HostReach reach = host.reach(c.required);
        EXPECT_EQ(reach.port_check("10.0.0.5", 139, 1.5F, {}), c.state) << c.name;
        EXPECT_EQ(host.ports_tried, c.ports) << c.name;
        EXPECT_EQ(reach.adapter_address("10.0.0.5"), c.adapter) << c.name;
        EXPECT_EQ(host.negotiates, c.negotiates) << c.name;
    }
}

TEST(HostReach, ReachOn445CountsOnlyForTheHostJustTested) {
    FakeHost host;
    host.port_445 = true;
    host.negotiate = true;
    HostReach reach = host.reach(false);
    ASSERT_EQ(reach.port_check("10.0.0.5", 139, 1.5F, {}), 7);
    // Another host's query, and a later test of this one on 139 that fails on both ports,
    // do not inherit the earlier reach.
    EXPECT_EQ(reach.adapter_address("10.0.0.6"), "-1");
    host.port_445 = false;
    EXPECT_NE(reach.port_check("10.0.0.5", 139, 1.5F, {}), 7);
    EXPECT_EQ(reach.adapter_address("10.0.0.5"), "-1");
    EXPECT_EQ(host.negotiates, 0);
}

}  // namespace
}  // namespace sandpiper
