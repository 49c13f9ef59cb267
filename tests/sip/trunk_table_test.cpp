/*
 * Sends bus messages to the trunk table's handlers and checks what they leave in the trunk map,
 * the browser trunk ids, the domain names and the dialog keys. Tests build a message from tag and
 * value pairs and either queue and serve it or hand it straight to the dispatcher. The
 * registration hooks are replaced by recorders that append a line to one shared vector, so a test
 * compares both which steps were asked for and in what order. That state is global, which is why
 * the fixture resets it around a test and restores the replaced tables afterwards.
 */
#include "sip/trunk_table.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/settings_copy.h"
#include "bus/tlv.h"
#include "core/callback.h"
#include "core/logging.h"
#include "core/text_of.h"
#include "core/timeout.h"
#include "crypto/hash.h"
#include "sip/dialog_keys.h"
#include "sip/neighbours.h"
#include "support/log_capture.h"
#include "support/mutex_trace.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace trunk_table_test_cpp {

using namespace pbx;

namespace {

using field_list = std::initializer_list<std::pair<int, std::string>>;

// The calls of the trunk registration's hooks, one line each, in order.
std::vector<std::string> calls;

void record(const std::string& line) { calls.push_back(line); }
std::string t(const shared_string& v) { return text_of(v); }
std::string txt(const shared_string& v) { return text_of(v); }
// Passes the length explicitly instead of relying on a terminating zero.
shared_string s(const std::string& text) { return shared_string(text.data(), int(text.size())); }

// Fields are added in the order of the list, and an empty list adds none, which is how the
// keep-alive test sends message 40 without content.
shared_string msg(int type, field_list fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, s(value));
    return b.message(type);
}

// Tag 85 carries the setting's name here, while in the trunk messages the same tag carries the
// trunk key. The body goes straight to soap_setting, so no queue has to be served before the value
// applies.
void setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, s(name));
    b.add(159, s(value));
    soap_setting(b.body());
}

// Runs every timer of the queue that is due now.
void run_timers(timeout_queue& q)
{
    // The loop ends at the first delay other than 0, so timers set for later stay in the queue. A
    // callback that armed itself again as due at once would keep it running.
    int64_t now = 0;
    uint32_t id = 0;
    while (q.delay(now, id) == 0)
        q.next();
}

// The trunk table's handlers on the dispatcher, the trunk registration's
// hooks recording, the settings the set-up reads.
class trunk_table : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A message left over from an earlier test could otherwise be served in place of this
        // test's own.
        test_support::drain_server_queue<test_support::bus_message>();
        // Starts from an empty handler table, so the messages are answered by what
        // register_trunk_handlers installs and not by entries from another test.
        bus_handlers = {};
        register_trunk_handlers();
        calls.clear();
        // Hook name and trunk key form one line, so a single comparison with calls covers which
        // hook ran, for which trunk and in which order.
        sip_neighbours.trunk_start_registration = [](const shared_string& k) { record("start_registration " + t(k)); };
        sip_neighbours.trunk_send_discover = [](const shared_string& k) { record("send_discover " + t(k)); };
        sip_neighbours.trunk_refresh_procedure = [](const shared_string& k) { record("refresh_procedure " + t(k)); };
        sip_neighbours.forget_registration_call_id = [](const shared_string& id) { record("forget " + t(id)); };
        reset_server_settings();
        trunk_map_clear();
        server_domain_names.clear();
        // Set after the reset, which would otherwise undo them. The row for absent fields depends
        // on all three: its expected request time-out of 92 is 32 above the 60 given here, and the
        // two ports come back as rtp_begin and rtp_end.
        setting("max_ring_duration", "60");
        setting("port_begin", "49152");
        setting("port_end", "64512");
    }
    // Runs while the recording hooks are still installed, because the fixture's members are
    // destroyed only after it. Emptying the trunk map therefore cannot reach the real hooks.
    void TearDown() override
    {
        trunk_map_clear();
        server_domain_names.clear();
        dialog_ids.clear();
        reset_server_settings();
        test_support::drain_server_queue<test_support::bus_message>();
    }
    // Queues the message and runs the server's reader in the calling thread, so the caller can
    // inspect the maps as soon as this returns.
    static void serve(const shared_string& message)
    {
        pbxsrv_post(message);
        pbxsrv_soap();
    }
    // A trunk as messages 47 and 40 read it.
    static void trunk_with(const char* key, int32_t domain, bool registers, bool disabled, bool retry,
                           int32_t state)
    {
        // Fills the entry directly rather than through a set-up message, so no registration step
        // is asked for and calls stays empty until the message under test.
        trunk& t = trunk_map_find_or_add(s(key));
        t.domain = domain;
        t.reg_account = registers ? shared_string("acct") : shared_string();
        t.disabled = disabled;
        t.retry_pending = retry;
        t.request_state = state;
    }

private:
    // Constructed before SetUp and destroyed after TearDown, so both tables are saved before the
    // fixture changes them.
    test_support::seam_override<sip_core_neighbours> saved_sip_{sip_neighbours};
    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};
};

} // namespace

TEST_F(trunk_table, set_up_trunks_keep_their_values_by_the_rules_of_each_field)
{
    // A lambda without captures converts to the plain function pointer in holds, which lets a row
    // state any condition on the trunk. An empty started means that no step may be asked for.
    struct case_ {
        const char* name;
        field_list fields;
        bool (*holds)(const trunk& t);
        const char* started; // the registration step asked for
    };
    // An account under tag 1 leads to start_registration and its absence to send_discover. The
    // browser trunk is the exception: it has an account but asks for neither.
    const case_ cases[] = {
        {"defaults of absent fields", {{85, "1"}, {1, "acct"}},
         [](const trunk& t) {
             // The threshold of 1000 is also what the text "false" gives, while "true" gives 0 and
             // a number such as 250 is taken as it is. A request time-out that is not a number
             // falls back to the same 92 as an absent one.
             return t.expires.equals("3600") && t.fraction.equals("128") && t.minimum.equals("10") && t.prack &&
                    t.history_threshold == 1000 && t.request_timeout == 92 && t.rtp_begin == 49152 &&
                    t.rtp_end == 64512 && t.keepalive_interval == 0 && !t.disabled;
         },
         "start_registration 1"},
        {"empty user falls back to the account", {{85, "1"}, {1, "4930123"}, {153, ""}},
         [](const trunk& t) { return t.reg_user.equals("4930123"); }, "start_registration 1"},
        {"own user", {{85, "1"}, {1, "4930123"}, {153, "auth"}, {95, "secret"}},
         [](const trunk& t) { return t.reg_user.equals("auth") && t.reg_pass.equals("secret"); },
         "start_registration 1"},
        {"history true", {{85, "1"}, {156, "true"}}, [](const trunk& t) { return t.history_threshold == 0; },
         "send_discover 1"},
        {"history 250", {{85, "1"}, {156, "250"}}, [](const trunk& t) { return t.history_threshold == 250; },
         "send_discover 1"},
        {"history false", {{85, "1"}, {156, "false"}}, [](const trunk& t) { return t.history_threshold == 1000; },
         "send_discover 1"},
        {"request time-out given", {{85, "1"}, {118, "45"}}, [](const trunk& t) { return t.request_timeout == 45; },
         "send_discover 1"},
        {"request time-out not a number", {{85, "1"}, {118, "soon"}},
         [](const trunk& t) { return t.request_timeout == 92; }, "send_discover 1"},
        {"keep-alive and flags", {{85, "1"}, {70, "30"}, {143, "no"}, {120, "true"}, {7, "TRUE"}, {40, "true"}},
         [](const trunk& t) {
             // The text "no" leaves prack on; it takes "false", as in the next row, to turn it
             // off.
             return t.keepalive_interval == 30 && t.prack && t.rfcrtp && !t.analog && t.disabled;
         },
         "send_discover 1"},
        {"prack off, ports given", {{85, "1"}, {143, "false"}, {124, "10000"}, {125, "10100"}, {129, "5070"}},
         [](const trunk& t) {
             // Ports given in the message win over port_begin and port_end from the settings.
             return !t.prack && t.rtp_begin == 10000 && t.rtp_end == 10100 && t.sip_port == 5070;
         },
         "send_discover 1"},
        {"names and numbers", {{85, "1"}, {44, "a.example b.example"}, {37, "+4930 100"}, {10, "30"}, {35, "49"}},
         [](const trunk& t) {
             // The text is split at spaces into a set, so "+4930 100" is two numbers and not one
             // number containing a blank.
             return t.domain_names == std::set<shared_string>{shared_string("a.example"), shared_string("b.example")} &&
                    t.numbers == std::set<shared_string>{shared_string("+4930"), shared_string("100")} &&
                    t.area_code.equals("30") && t.country_code.equals("49");
         },
         "send_discover 1"},
        {"browser trunk", {{85, "1"}, {149, "wrtc"}, {158, "urn:uuid:8f2e-11"}, {1, "acct"}},
         [](const trunk& t) {
             // The id is the first eight hex digits of the MD5 of the text under tag 158. It must
             // also be listed in wrtc_trunk_ids, which the deletion test later expects to be empty
             // again.
             const std::string id = txt(md5_hex(shared_string("urn:uuid:8f2e-11"))).substr(0, 8);
             return txt(t.wrtc_id) == id && wrtc_trunk_ids.count(t.wrtc_id) == 1;
         },
         ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share key 1, and a trunk that already exists can keep earlier values, as the
        // use_uuid checks below show. Without an empty map one row could pass on what another had
        // set.
        trunk_map_clear();
        calls.clear();
        serve(msg(to_server::setup_trunk, c.fields));
        ASSERT_EQ(trunk_map.count(shared_string("1")), 1u);
        EXPECT_TRUE(c.holds(trunk_map.at(shared_string("1"))));
        EXPECT_EQ(calls, *c.started ? std::vector<std::string>{c.started} : std::vector<std::string>{});
    }

    // use_uuid: "false" suppresses the instance id, an empty value keeps
    // what was set.
    serve(msg(to_server::setup_trunk, {{85, "2"}, {157, "false"}}));
    EXPECT_TRUE(trunk_map.at(shared_string("2")).suppress_instance);
    // The trunk is not cleared between these messages, so this holds only if a second set-up
    // updates the existing entry instead of starting again from the defaults.
    serve(msg(to_server::setup_trunk, {{85, "2"}, {157, ""}}));
    EXPECT_TRUE(trunk_map.at(shared_string("2")).suppress_instance);
    serve(msg(to_server::setup_trunk, {{85, "2"}, {157, "true"}}));
    EXPECT_FALSE(trunk_map.at(shared_string("2")).suppress_instance);
}

TEST_F(trunk_table, deleting_a_trunk_removes_it_its_ids_and_its_timers)
{
    serve(msg(to_server::setup_trunk, {{85, "3"}, {149, "wrtc"}, {158, "urn:uuid:x"}}));
    serve(msg(to_server::setup_trunk, {{85, "4"}, {1, "acct"}}));
    // Refers to the entry inside the map, so it must not be used once the delete message has been
    // served.
    trunk& t = trunk_map.at(shared_string("3"));
    t.registration_call_id = shared_string("trunk-3@pbx");
    register_dialog_id(t.registration_call_id, shared_string(), 0);
    // Being static, the counter can be changed by lambdas without captures, which the unary plus
    // turns into plain function pointers. It outlives the test body, hence the separate reset to 0
    // for a repeated run.
    static int fired = 0;
    fired = 0;
    t.registration_timer.callback(srv_timer_queue, 0, callback_argument(+[] { ++fired; }));
    t.keepalive_timer.callback(srv_timer_queue, 0, callback_argument(+[] { ++fired; }));
    // Setting up trunk 4 has already recorded a start_registration line, which would spoil the
    // comparison after the deletion.
    calls.clear();

    serve(msg(to_server::delete_trunk, {{85, "3"}}));
    // Key 99 was never set up, so this message must change nothing and record no line.
    serve(msg(to_server::delete_trunk, {{85, "99"}}));
    EXPECT_EQ(trunk_map.count(shared_string("3")), 0u);
    EXPECT_EQ(trunk_map.count(shared_string("4")), 1u);
    EXPECT_TRUE(wrtc_trunk_ids.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"forget trunk-3@pbx"}));
    EXPECT_EQ(find_dialog_entry(s("trunk-3@pbx"), shared_string()), nullptr);
    // Both timers were armed with 0 and would be due now, so a count of 0 shows that the deletion
    // took them out of the queue.
    run_timers(srv_timer_queue);
    EXPECT_EQ(fired, 0);

    // Message 47 reads this map.
    calls.clear();
    serve(msg(to_server::reregister_trunk, {{85, "4"}}));
    serve(msg(to_server::reregister_trunk, {{85, "3"}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"start_registration 4"}));
}

TEST_F(trunk_table, domain_names_are_rebuilt_whole_by_each_replication)
{
    // Builds a nested message: a domain's number under tag 64 and its names under repeated tag 6
    // form a group, and the group's body becomes the value of one tag 43 field.
    auto replicate = [](std::vector<std::pair<int, std::vector<const char*>>> domains) {
        tlv_builder b;
        for (const auto& [number, names] : domains) {
            tlv_builder group;
            group.add_int(64, number);
            for (const char* name : names)
                group.add(6, s(name));
            b.add(43, group.body());
        }
        serve(b.message(to_server::replicate_domains));
    };
    replicate({{1, {"pbx.example", "alias.example"}}, {2, {"other.example"}}, {0, {"zero.example"}}});
    EXPECT_EQ(server_domain_of(s("alias.example")), 1);
    EXPECT_EQ(server_domain_of(s("other.example")), 2);
    EXPECT_EQ(server_domain_of(s("zero.example")), 0);
    // Domain 1 deleted: its alias no longer maps.
    replicate({{2, {"other.example"}}});
    EXPECT_EQ(server_domain_of(s("alias.example")), 0);
    EXPECT_EQ(server_domain_of(s("pbx.example")), 0);
    EXPECT_EQ(server_domain_of(s("other.example")), 2);
    // A lookup gives 0 for an unknown name as well as for a name of domain 0, so the lookups alone
    // cannot prove removal. The size shows that one name is left.
    EXPECT_EQ(server_domain_names.size(), 1u);
}

// Message 47 registers a trunk with an account again and lets one without
// learn its peers again; keys match exactly.
TEST_F(trunk_table, re_registration_asks_the_step_the_trunk_needs)
{
    namespace ts = to_server;
    trunk_with("12", 0, false, false, false, 0);
    // The account alone decides the step: neither domain 2 nor request state 5 changes the outcome
    // for this trunk.
    trunk_with("14", 2, true, false, false, 5);
    struct case_ {
        const char* what;
        shared_string message;
        std::vector<std::string> calls;
    } cases[] = {
        {"47 without registration account", msg(ts::reregister_trunk, {{85, "12"}}), {"send_discover 12"}},
        {"47 registering", msg(ts::reregister_trunk, {{85, "14"}}), {"start_registration 14"}},
        {"47 unknown", msg(ts::reregister_trunk, {{85, "13"}}), {}},
        {"47 not the exact key", msg(ts::reregister_trunk, {{85, "12 "}}), {}},
    };
    for (const case_& c : cases) {
        calls.clear();
        pbxsrv_dispatch(c.message);
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// Message 40 re-registers the trunks that register, are enabled, wait for
// no retry and whose REGISTER went unanswered, in trunk map order.
TEST_F(trunk_table, keep_alive_walk_re_registers_timed_out_trunks)
{
    // Trunks 11 to 15 each miss one condition: 11 and 15 are in another request state, 12 is
    // disabled, 13 waits for a retry and 14 has no account. That leaves 2 and 10.
    trunk_with("2", 0, true, false, false, trunk_request_timed_out);
    trunk_with("10", 3, true, false, false, trunk_request_timed_out);
    trunk_with("11", 0, true, false, false, trunk_request_register);
    trunk_with("12", 0, true, true, false, trunk_request_timed_out);
    trunk_with("13", 0, true, false, true, trunk_request_timed_out);
    trunk_with("14", 0, false, false, false, trunk_request_timed_out);
    trunk_with("15", 0, true, false, false, trunk_request_discover);
    test_support::log_capture log(log_category_trunk);
    // Trunk 10 belongs to domain 3, so its line must also reach this store, while that of trunk 2
    // in domain 0 must not.
    log_store& domain_log = log_domain_store(3);
    domain_log.levels[log_category_trunk] = 1;
    domain_log.max_count = 100;
    clear_domain_log(3);

    pbxsrv_dispatch(msg(to_server::refresh_trunk_registration, {}));
    // Keys are ordered as text, which puts "10" before "2".
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh_procedure 10", "refresh_procedure 2"}));
    EXPECT_TRUE(log.has("1 Re-Register after timeout on trunk 10")) << log.all();
    EXPECT_TRUE(log.has("1 Re-Register after timeout on trunk 2")) << log.all();
    ASSERT_EQ(domain_log.messages.size(), 1u);
    EXPECT_EQ(t(domain_log.messages[0].text), "Re-Register after timeout on trunk 10");
    domain_log.levels[log_category_trunk] = 0;
    clear_domain_log(3);
}

// Messages 47 and 40 assert the server mutex under their own names.
TEST_F(trunk_table, commands_assert_the_server_mutex)
{
    // Both messages are joined into one entry, so a single dispatch has to serve them one after
    // the other.
    const std::string report = test_support::server_mutex_report([] {
        shared_string entry;
        for (int type : {40, 47})
            entry.append(msg(type, {{19, "5"}}));
        pbxsrv_dispatch(entry);
    });
    // Message 47 asserts at two points, 0 and 1, even though its fields name no trunk under tag
    // 85.
    for (const char* line : {"Must own: refresh_trunk_registration 0", "Must own: soap_reregister_trunk 0",
                             "Must own: soap_reregister_trunk 1"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
}

} // namespace trunk_table_test_cpp
