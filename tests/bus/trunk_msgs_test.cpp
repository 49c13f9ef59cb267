#include "bus/trunk_msgs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/settings_copy.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "core/callback.h"
#include "core/text_utils.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "net/neighbours.h"
#include "support/log_capture.h"

namespace trunk_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

using field_list = std::initializer_list<std::pair<int, std::string>>;

std::string txt(const shared_string& v) { return text_of(v); }

shared_string msg(int type, field_list fields)
{
    tlv_builder b;
    for (const auto& [tag, value] : fields)
        b.add(tag, s(value));
    return b.message(type);
}

void setting(const char* name, const char* value)
{
    tlv_builder b;
    b.add(85, s(name));
    b.add(159, s(value));
    soap_setting(b.body());
}

class trunk_msgs : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        scope_.emplace();
        wire_bus();
        trunk_map_clear();
        server_domain_names.clear();
        setting("max_ring_duration", "60");
        setting("port_begin", "49152");
        setting("port_end", "64512");
    }
    void TearDown() override
    {
        trunk_map_clear();
        server_domain_names.clear();
        scope_.reset();
        fixture::TearDown();
    }
    static void serve(const shared_string& message)
    {
        pbxsrv_post(message);
        pbxsrv_soap();
    }

private:
    std::optional<wired_scope> scope_;
};

TEST_F(trunk_msgs, set_up_trunks_keep_their_values_by_the_rules_of_each_field)
{
    struct case_ {
        const char* name;
        field_list fields;
        bool (*holds)(const trunk& t);
        const char* started; // the registration step asked for
    };
    const case_ cases[] = {
        {"defaults of absent fields", {{85, "1"}, {1, "acct"}},
         [](const trunk& t) {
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
             return t.keepalive_interval == 30 && t.prack && t.rfcrtp && !t.analog && t.disabled;
         },
         "send_discover 1"},
        {"prack off, ports given", {{85, "1"}, {143, "false"}, {124, "10000"}, {125, "10100"}, {129, "5070"}},
         [](const trunk& t) {
             return !t.prack && t.rtp_begin == 10000 && t.rtp_end == 10100 && t.sip_port == 5070;
         },
         "send_discover 1"},
        {"names and numbers", {{85, "1"}, {44, "a.example b.example"}, {37, "+4930 100"}, {10, "30"}, {35, "49"}},
         [](const trunk& t) {
             return t.domain_names == std::set<shared_string>{shared_string("a.example"), shared_string("b.example")} &&
                    t.numbers == std::set<shared_string>{shared_string("+4930"), shared_string("100")} &&
                    t.area_code.equals("30") && t.country_code.equals("49");
         },
         "send_discover 1"},
        {"browser trunk", {{85, "1"}, {149, "wrtc"}, {158, "urn:uuid:8f2e-11"}, {1, "acct"}},
         [](const trunk& t) {
             const std::string id = txt(md5_hex(shared_string("urn:uuid:8f2e-11"))).substr(0, 8);
             return txt(t.wrtc_id) == id && wrtc_trunk_ids.count(t.wrtc_id) == 1;
         },
         ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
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
    serve(msg(to_server::setup_trunk, {{85, "2"}, {157, ""}}));
    EXPECT_TRUE(trunk_map.at(shared_string("2")).suppress_instance);
    serve(msg(to_server::setup_trunk, {{85, "2"}, {157, "true"}}));
    EXPECT_FALSE(trunk_map.at(shared_string("2")).suppress_instance);
}

TEST_F(trunk_msgs, deleting_a_trunk_removes_it_its_ids_and_its_timers)
{
    bus_neighbours.forget_registration_call_id = [](const shared_string& id) { record("forget " + t(id)); };
    bus_neighbours.unregister_dialog_id = [](const shared_string& id, const shared_string& tag) {
        record("unregister " + t(id) + " [" + t(tag) + "]");
    };
    serve(msg(to_server::setup_trunk, {{85, "3"}, {149, "wrtc"}, {158, "urn:uuid:x"}}));
    serve(msg(to_server::setup_trunk, {{85, "4"}, {1, "acct"}}));
    trunk& t = trunk_map.at(shared_string("3"));
    t.registration_call_id = shared_string("trunk-3@pbx");
    static int fired = 0;
    fired = 0;
    t.registration_timer.callback(srv_timer_queue, 0, callback_argument(+[] { ++fired; }));
    t.keepalive_timer.callback(srv_timer_queue, 0, callback_argument(+[] { ++fired; }));
    calls.clear();

    serve(msg(to_server::delete_trunk, {{85, "3"}}));
    serve(msg(to_server::delete_trunk, {{85, "99"}}));
    EXPECT_EQ(trunk_map.count(shared_string("3")), 0u);
    EXPECT_EQ(trunk_map.count(shared_string("4")), 1u);
    EXPECT_TRUE(wrtc_trunk_ids.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"forget trunk-3@pbx", "unregister trunk-3@pbx []"}));
    run_timers(srv_timer_queue);
    EXPECT_EQ(fired, 0);

    // The dispatcher's own trunk commands read this map.
    calls.clear();
    serve(msg(to_server::reregister_trunk, {{85, "4"}}));
    serve(msg(to_server::reregister_trunk, {{85, "3"}}));
    EXPECT_EQ(calls, (std::vector<std::string>{"start_registration 4"}));
}

TEST_F(trunk_msgs, domain_names_are_rebuilt_whole_by_each_replication)
{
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
    EXPECT_EQ(server_domain_names.size(), 1u);
}

// ---- the control half's status columns ----

std::vector<std::string> notices;

class trunk_status : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        scope_.emplace();
        wire_bus();
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            notices.push_back(std::to_string(domain) + " " + std::to_string(setting) + " " + t(subject) + " | " +
                              t(body));
        };
        table& trunks = tables::trunks;
        id_ = trunks.create(false);
        trunks.set(id_, shared_string("name"), s("Carrier"), false, false);
        trunks.set(id_, shared_string("domain"), s("0"), false, false);
    }
    void TearDown() override
    {
        scope_.reset();
        schema_root::TearDown();
    }
    static std::string column(int32_t id, const char* name) { return t(tables::trunks.get(id, shared_string(name))); }
    void report(const std::string& status, const std::string& detail, const std::string& metrics,
                const std::set<shared_string>& addresses = {})
    {
        post_trunk_status(shared_string(id_), s(status), s(detail), s(metrics), addresses);
        telmond_soap();
    }
    int32_t id_ = 0;

private:
    std::optional<wired_scope> scope_;
};

TEST_F(trunk_status, reports_update_the_row_log_changes_and_mail_as_asked)
{
    const std::string id = std::to_string(id_);
    const std::string change = "Carrier (" + id + ") changed to \"Registered\" (3600 s)";
    struct case_ {
        const char* send_email;
        bool status_mail;
        bool metrics_mail;
    };
    const case_ cases[] = {{"true", true, false}, {"metrics", false, true}, {"all", true, true}, {"", false, false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.send_email);
        tables::trunks.set(id_, shared_string("send_email"), s(c.send_email), false, false);
        tables::trunks.set(id_, shared_string("status"), shared_string(), false, false);
        notices.clear();
        test_support::log_capture log(log_category_trunk, 9);
        report("Registered", "3600 s", "rtt=20ms", {s("192.0.2.1"), s("192.0.2.2")});
        EXPECT_EQ(column(id_, "status"), "Registered");
        EXPECT_EQ(column(id_, "minor"), "3600 s");
        EXPECT_EQ(column(id_, "staadr"), "192.0.2.1 192.0.2.2");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"2 Trunk status " + change}));
        std::vector<std::string> expected;
        if (c.status_mail)
            expected.push_back("0 43 Status change on trunk Carrier | " +
                               txt(wrap_text(s("Trunk " + change + ". This is a notification email. Do not reply."))));
        if (c.metrics_mail)
            expected.push_back("0 43 Registration Metrics for trunk Carrier | rtt=20ms");
        EXPECT_EQ(notices, expected);
    }

    // An empty status while one is stored: detail and addresses only, in
    // one row write, no line and no notice.
    tables::trunks.set(id_, shared_string("send_email"), s("all"), false, false);
    notices.clear();
    test_support::log_capture log(log_category_trunk, 9);
    report("", "", "", {s("192.0.2.9")});
    EXPECT_EQ(column(id_, "status"), "Registered");
    EXPECT_EQ(column(id_, "minor"), "");
    EXPECT_EQ(column(id_, "staadr"), "192.0.2.9");
    EXPECT_EQ(log.all(), "");
    EXPECT_TRUE(notices.empty());

    // A report for a row that does not exist is dropped.
    post_trunk_status(s("9999"), s("Failed"), shared_string(), shared_string(), {});
    telmond_soap();
    EXPECT_FALSE(tables::trunks.exists(9999));
    EXPECT_EQ(log.all(), "");
}

TEST_F(trunk_status, the_status_message_carries_only_what_is_there)
{
    post_trunk_status(s("5"), shared_string(), s("No refresh interval"), shared_string(), {s("a"), s("b")});
    const std::vector<decoded> q = queued(out_queue);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].type, to_control::trunk_status);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{146, 77, 4, 4}));
    telmond_soap();
}

} // namespace

} // namespace trunk_msgs_test_cpp
