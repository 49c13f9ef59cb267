#include "callport/srv_commands.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "callport/mixing_group.h"
#include "callport/wiring.h"
#include "dialog_fixture.h"
#include "presence/neighbours.h"
#include "sip/neighbours.h"
#include "support/mutex_trace.h"
#include "support/seam_override.h"

namespace srv_commands_test_cpp {

using namespace pbx;
using callport_test::ss;
using callport_test::str;

namespace {

using field_list = std::initializer_list<std::pair<int, std::string>>;

shared_string msg(int type, field_list fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, ss(value));
    return b.message(type);
}

// Two ports in use, wired as at start-up: port 0 (Call-ID
// "a84b4c76e66710@pc33.example.com"), plain and not yet ringing; port 1
// ("call-b@pbx"), muted, detecting fax tones, answered, with a route set.
// Mixing group 3 exists.
class srv_commands : public callport_test::dialog_fixture {
protected:
    void SetUp() override
    {
        dialog_fixture::SetUp();
        wire_callport();
    }
    void TearDown() override
    {
        clear_mix_groups();
        dialog_fixture::TearDown();
    }

    // What wire_callport sets, put back after the test.
    test_support::seam_override<message_bus_neighbours> bus_{bus_neighbours};
    test_support::seam_override<bus_handler_table> handlers_{bus_handlers};
    test_support::seam_override<sip_core_neighbours> sip_{sip_neighbours};
    test_support::seam_override<presence_services> presence_{presence_neighbours};

    void prepare()
    {
        clear_mix_groups();
        create_port_table();
        call_port& a = outgoing_port("<sip:300@127.0.0.1:5070>", "a84b4c76e66710@pc33.example.com");
        a.play_loop = true;
        a.play_file.step = 7;
        call_port& b = outgoing_port("<sip:301@127.0.0.1:5070>", "call-b@pbx");
        b.muted = true;
        b.decode_always = true;
        b.connected_at = 1;
        b.state_code = 200;
        b.remote_party.set_tag("t1");
        b.route_sets["t1"].list = {name_addr::from_text("<sip:301@127.0.0.1:5070>")};
        mix_groups[3];
        sent();
    }

    // What the commands change, by name: the connection of slots 0, 1 and
    // 1023; the caller id, mute, fax detection, playback speed and loop of
    // the ports in use (only "in use" once a port is not); the mute of
    // group 3 and the number of groups; the requests sent.
    std::map<std::string, std::string> observe()
    {
        std::map<std::string, std::string> out;
        for (int32_t slot : {0, 1, 1023})
            out["connection " + std::to_string(slot)] = str(port_table[size_t(slot)].connection);
        for (int32_t slot : {0, 1}) {
            const call_port& p = port_table[size_t(slot)];
            const std::string n = std::to_string(slot);
            const bool in_use = p.port_index == slot;
            out["in use " + n] = in_use ? "1" : "0";
            if (!in_use)
                continue;
            out["cid " + n] = str(p.asserted_identity);
            out["mute " + n] = p.muted ? "1" : "0";
            out["fax " + n] = p.decode_always ? "1" : "0";
            out["speed " + n] = std::to_string(p.play_file.step);
            out["loop " + n] = p.play_loop ? "1" : "0";
        }
        const mixing_group* group = find_mix_group(3);
        out["group 3 muted"] = group && group->conf_muted ? "1" : "0";
        out["groups"] = std::to_string(mix_groups.size());
        std::string requests;
        for (const auto& m : sent())
            requests += (requests.empty() ? "" : "|") + m.start_line();
        out["sent"] = requests;
        return out;
    }

    // The changes a message makes, "<name>=<value>", in name order.
    std::vector<std::string> changes_of(const shared_string& message)
    {
        prepare();
        const std::map<std::string, std::string> before = observe();
        pbxsrv_dispatch(message);
        std::vector<std::string> out;
        for (const auto& [name, value] : observe()) {
            const auto it = before.find(name);
            if (it == before.end() || it->second != value)
                out.push_back(name + "=" + value);
        }
        return out;
    }
};

using changes = std::vector<std::string>;

} // namespace

// Each small port command changes the port (by number or Call-ID), the
// slot or the group it names, and nothing for a reference that names no
// port in use, a number outside the table or a field that is not a number.
TEST_F(srv_commands, each_command_changes_what_it_names)
{
    namespace ts = to_server;
    const std::string info = "INFO sip:301@127.0.0.1:5070 SIP/2.0";
    struct case_ {
        const char* what;
        shared_string message;
        changes expected;
    } cases[] = {
        {"82 on a free slot", msg(ts::update_socket, {{19, "1023"}, {132, "tcp:7"}}), {"connection 1023=tcp:7"}},
        {"82 last connection wins", msg(ts::update_socket, {{132, "udp:0"}, {19, "0"}, {132, "udp:1"}}),
         {"connection 0=udp:1"}},
        {"82 beyond the table", msg(ts::update_socket, {{19, "1024"}, {132, "tcp:7"}}), {}},
        {"82 negative", msg(ts::update_socket, {{19, "-3"}, {132, "tcp:7"}}), {}},
        {"82 not a number", msg(ts::update_socket, {{19, "port"}, {132, "tcp:7"}}), {}},
        {"82 no port", msg(ts::update_socket, {{132, "tcp:7"}}), {}},
        {"60", msg(ts::dialog_cid_set, {{19, "1"}, {17, "\"Bob\" <sip:200@pbx.example.com>"}}),
         {"cid 1=\"Bob\" <sip:200@pbx.example.com>", "sent=" + info}},
        {"60 by Call-ID", msg(ts::dialog_cid_set, {{19, "a84b4c76e66710@pc33.example.com"}, {17, "x"}}),
         {"cid 0=x"}},
        {"60 free port", msg(ts::dialog_cid_set, {{19, "9"}, {17, "x"}}), {}},
        {"11", msg(ts::delete_callport, {{66, "1"}}), {"in use 1=0"}},
        {"11 beyond the table is left to the port table", msg(ts::delete_callport, {{66, "2000"}}), {}},
        {"11 negative", msg(ts::delete_callport, {{66, "-1"}}), {}},
        {"11 not a number", msg(ts::delete_callport, {{66, "zero"}}), {}},
        {"11 no number", msg(ts::delete_callport, {{19, "0"}}), {}},
        {"64 on", msg(ts::fax_detection, {{19, "0"}, {52, "true"}}), {"fax 0=1"}},
        {"64 upper case clears", msg(ts::fax_detection, {{19, "1"}, {52, "TRUE"}}), {"fax 1=0"}},
        {"64 free port", msg(ts::fax_detection, {{19, "6"}, {52, "true"}}), {}},
        {"4 on", msg(ts::call_mute, {{19, "0"}, {84, "true"}}), {"mute 0=1"}},
        {"4 upper case clears", msg(ts::call_mute, {{19, "1"}, {84, "TRUE"}}), {"mute 1=0"}},
        {"4 no flag clears", msg(ts::call_mute, {{19, "call-b@pbx"}}), {"mute 1=0"}},
        {"9", msg(ts::conf_mute, {{30, "3"}, {84, "true"}}), {"group 3 muted=1"}},
        {"9 no such group", msg(ts::conf_mute, {{30, "4"}, {84, "true"}}), {}},
        {"9 not a number", msg(ts::conf_mute, {{30, "three"}, {84, "true"}}), {}},
        {"71", msg(ts::set_playback_speed, {{19, "1"}, {133, "-2"}}), {"speed 1=-2"}},
        {"71 pause", msg(ts::set_playback_speed, {{19, "0"}, {133, "0"}}), {"speed 0=0"}},
        {"71 no speed", msg(ts::set_playback_speed, {{19, "0"}}), {"speed 0=1"}},
        {"71 speed not a number", msg(ts::set_playback_speed, {{19, "0"}, {133, "fast"}}), {"speed 0=1"}},
        {"71 free port", msg(ts::set_playback_speed, {{19, "5"}, {133, "3"}}), {}},
        {"36", msg(ts::move_ivr, {{57, "0"}, {144, "1"}}), {"loop 1=1", "speed 1=7"}},
        {"36 target beyond the table", msg(ts::move_ivr, {{57, "0"}, {144, "1024"}}), {}},
        {"36 target free", msg(ts::move_ivr, {{57, "0"}, {144, "2"}}), {}},
        {"36 source not a number", msg(ts::move_ivr, {{57, "x"}, {144, "1"}}), {}},
        {"36 no source", msg(ts::move_ivr, {{144, "1"}}), {}},
        {"50", msg(ts::send_aoc, {{19, "1"}, {8, "<aoc/>"}}), {"sent=" + info}},
        {"50 free port", msg(ts::send_aoc, {{19, "9"}, {8, "<aoc/>"}}), {}},
    };
    for (const case_& c : cases)
        EXPECT_EQ(changes_of(c.message), c.expected) << c.what;
}

// Every port command asserts the server mutex under its own name; the
// commands that take a reference resolve it under the mutex too.
TEST_F(srv_commands, commands_assert_the_server_mutex)
{
    prepare();
    const std::string report = test_support::server_mutex_report([] {
        shared_string entry;
        for (int type : {82, 60, 11, 64, 4, 9, 71, 36, 50})
            entry.append(msg(type, {{19, "5"}}));
        pbxsrv_dispatch(entry);
    });
    for (const char* line :
         {"Must own: soap_update_socket 0", "Must own: soap_dialog_cid_set 0", "Must own: lookup_index 1",
          "Must own: soap_delete_callport 0", "Must own: soap_fax_detection 0", "Must own: soap_call_mute 0",
          "Must own: soap_conf_mute 0", "Must own: soap_set_playback_speed 0", "Must own: soap_move_ivr 0",
          "Must own: soap_send_aoc 0"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
}

} // namespace srv_commands_test_cpp
