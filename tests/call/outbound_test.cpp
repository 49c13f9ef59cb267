#include "call/dialplan/outbound.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "call/call_timers.h"
#include "call/dialplan/rates.h"
#include "call/routing/limits.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "sip/sip_uri.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace outbound_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::ss;
using call_test::str;

namespace {

constexpr int start_dialog_type = 76;
constexpr int set_pcap_type = 70;
constexpr int tag_follow_redirect = 0;
constexpr int tag_codec = 27;
constexpr int tag_codec_lock = 28;
constexpr int tag_codec_limit = 29;
constexpr int tag_diversion = 42;
constexpr int tag_inband_dtmf = 47;
constexpr int tag_from = 57;
constexpr int tag_calling_port = 90;
constexpr int tag_proxy = 92;
constexpr int tag_asserted = 93;
constexpr int tag_referred_by = 112;
constexpr int tag_secure = 127;
constexpr int tag_to = 144;
constexpr int tag_trunk = 146;
constexpr int tag_called = 150;
constexpr int tag_spam_score = 169;

std::string num(int32_t n) { return std::to_string(n); }

std::vector<std::string> notices;

// Domain a.example.com (country 1, area 415) with extension 201 calling
// from leg port 7 of a call object under the dial plan "Out", whose one
// entry sends 555xxxx to the trunk "Carrier" (carrier.example.net).
class outbound : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        notices.clear();
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string&) {
            notices.push_back(num(domain) + "|" + num(setting) + "|" + str(subject) + "|" + str(body));
        };
        d_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        e201_ = extension(d_, "201");
        // The request URI is the dial plan's dial string.
        carrier_ = trunk(d_, {{"name", "Carrier"}, {"outbound_proxy", "carrier.example.net"}, {"hru", "{replacement}"}});
        plan_ = dial_plan(d_, "Out", {{{"pattern", "555xxxx"}, {"trunk", num(carrier_)}}});
        call_ = call_object(d_, {{"from", "<sip:201@a.example.com>"},
                                 {"to", "<sip:5550100@a.example.com>"},
                                 {"dialplan", num(plan_)},
                                 {"score", "3"}});
        leg_ = leg(call_, {{"id", "7"}, {"ext", num(e201_)}});
        drain();
    }
    void TearDown() override
    {
        clear_all_rate_tables();
        routing_fixture::TearDown();
    }

    int start(const std::string& number, int32_t preference = INT32_MIN, int32_t account = -1)
    {
        out_ = -1;
        return start_outbound_call(out_, call_, leg_, account == -1 ? e201_ : account, ss(number), preference,
                                   false);
    }
    // The legs of the call besides the calling one.
    int new_legs() const { return tables::legs.size() - 1; }
    std::vector<bus_message> dialogs() { return of_type(drain(), start_dialog_type); }

    // A billing plan of the domain with the rate lines.
    void rates(const std::string& lines)
    {
        const int32_t bill = add_row(tables::billcfg, {{"name", "plan"}, {"rates", lines}});
        load_rates(bill, ss(lines));
        set_row(tables::domains, d_, {{"bill_plan", num(bill)}});
    }
    // Two trunk legs that other calls of the domain hold.
    void two_trunk_calls()
    {
        for (int i = 0; i < 2; i++)
            leg(call_object(d_), {{"trunk", num(carrier_)}, {"inbound", "false"}});
    }

    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
    int32_t d_ = 0, e201_ = 0, carrier_ = 0, plan_ = 0, call_ = 0, leg_ = 0, out_ = -1;
};

} // namespace

// Every refusal answers its code with its log line; none creates a leg or
// posts anything, and the out leg stays as it was.
TEST_F(outbound, refusals_leave_no_leg_and_post_nothing)
{
    const int32_t mailbox = extension(d_, "210", {{"euse", "mailbox"}});
    const int32_t hunt = add_account(d_, "hunts", "600");
    (void)hunt;
    struct case_ {
        const char* name;
        std::map<std::string, std::string> plan;   // dial_plan columns
        std::vector<std::map<std::string, std::string>> book; // adrbook rows
        std::string rates;                         // empty: no billing plan
        std::string credit;                        // users "credit" of 201
        std::string max_trunk_calls;
        std::string number;
        int32_t account;
        int expected;
        const char* logged; // TRUNK 5 line, empty: none checked
    };
    const std::string u201 = num(e201_);
    const case_ cases[] = {
        {"mailbox", {}, {}, "", "", "", "5550100", mailbox, 6, "5 Extension 210 has no permission for outbound calls"},
        {"user dnc", {}, {{{"user", u201}, {"mobile", "+14155550100"}, {"dnc", "true"}}}, "", "", "", "5550100",
         e201_, 7, "5 Dialplan \"Out\": 5550100 is on to do-not-call list of the user"},
        {"domain dnc", {}, {{{"fax", "+14155550100"}, {"dnc", "true"}}}, "", "", "", "5550100", e201_, 8,
         "5 Dialplan \"Out\": 5550100 is on to do-not-call list of the domain"},
        {"dnc not exactly true", {}, {{{"number", "+14155550100"}, {"dnc", "yes"}}}, "", "", "0", "5550100", e201_,
         6, ""},
        {"barred", {}, {}, "", "", "", "5550199", e201_, 6, "5 Destination  is forbidden"},
        {"no rate", {}, {}, "R,+49,0.10,60,0\n", "", "", "5550100", e201_, 2,
         "5 No rate found for destination sip:5550100@carrier.example.net;user=phone on trunk Carrier"},
        {"no credit", {}, {}, "R,+1415,0.10,60,0.05\n", "0.14", "", "5550100", e201_, 3,
         "5 Extension 201 has not enough credit for destination sip:5550100@carrier.example.net;user=phone on "
         "trunk Carrier"},
        {"trunk limit", {}, {}, "", "", "2", "5550100", e201_, 6, ""},
        {"no entry", {}, {}, "", "", "", "12345", e201_, 1, ""},
    };
    // The barring entry comes first for its number only.
    const int32_t bar = add_row(tables::dial_plan_entry,
                                {{"id", num(plan_)}, {"preference", "50"}, {"pattern", "5550199"}, {"trunk", "-"}});
    (void)bar;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        tables::adrbook.clear();
        for (const auto& row : c.book)
            address_book(d_, row);
        set_row(tables::dial_plan, plan_, {{"dnc", ""}});
        set_row(tables::domains, d_, {{"bill_plan", ""}, {"max_trunk_calls", c.max_trunk_calls}});
        if (!c.rates.empty())
            rates(c.rates);
        tables::users.set(e201_, "credit", ss(c.credit), false, false);
        tables::legs.clear();
        leg_ = leg(call_, {{"id", "7"}, {"ext", u201}});
        two_trunk_calls();
        const int legs_before = tables::legs.size();
        test_support::log_capture log(log_category_trunk, 5);
        EXPECT_EQ(start(c.number, INT32_MIN, c.account), c.expected);
        EXPECT_EQ(out_, -1);
        EXPECT_EQ(tables::legs.size(), legs_before);
        EXPECT_TRUE(drain().empty());
        if (*c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.all();
        }
    }
    // The credit refusal told the administrators.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].substr(0, notices[0].find('|', notices[0].find('|') + 1)), num(d_) + "|58");
    EXPECT_NE(notices[0].find("|Not enough credit to place the call|Not enough credit to place call from "),
              std::string::npos);
}

// A plan whose "dnc" is exactly "false" skips both lists.
TEST_F(outbound, dial_plan_without_dnc_skips_the_lists)
{
    address_book(d_, {{"user", num(e201_)}, {"number", "+14155550100"}, {"dnc", "true"}});
    address_book(d_, {{"number", "+14155550100"}, {"dnc", "true"}});
    set_row(tables::dial_plan, plan_, {{"dnc", "false"}});
    EXPECT_EQ(start("5550100"), 0);
    set_row(tables::dial_plan, plan_, {{"dnc", "False"}});
    EXPECT_EQ(start("5550100"), 7);
}

// The trunk road: the start-dialog request, the leg's columns, the rate,
// the pcap request and the request timeout on the calling leg.
TEST_F(outbound, trunk_road_posts_the_dialog_and_fills_the_leg)
{
    rates("Local,+1415,0.10,30,0.05\n");
    tables::users.set(e201_, "credit", ss("1.00"), false, false);
    set_row(tables::trunks, carrier_,
            {{"codecs", "0 8"}, {"codec_lock", "4"}, {"dtmf_mode", "rfc2833"}, {"redirect", "true"},
             {"pcap", "true"}, {"request_timeout", "12"}});
    set_row(tables::legs, leg_, {{"sec", "true"}});
    set_row(tables::cobjs, call_, {{"diversion", "<sip:300@a.example.com>"}});
    test_support::log_capture log(log_category_trunk, 5);

    ASSERT_EQ(start("5550100"), 0);
    ASSERT_GT(out_, 0);
    const std::vector<bus_message> sent = drain();
    const std::vector<bus_message> starts = of_type(sent, start_dialog_type);
    ASSERT_EQ(starts.size(), 1u);
    const bus_message& m = starts[0];
    EXPECT_EQ(m.get(tag_trunk), num(carrier_));
    EXPECT_EQ(m.get(tag_calling_port), "7");
    EXPECT_EQ(m.get(tag_secure), "true");
    EXPECT_EQ(m.get(tag_called), "<sip:5550100@carrier.example.net;user=phone>");
    EXPECT_EQ(m.get(tag_spam_score), "3");
    EXPECT_EQ(m.get(tag_follow_redirect), "true");
    EXPECT_EQ(m.get(tag_codec), "0 8");
    EXPECT_EQ(m.get(tag_codec_limit), "4");
    EXPECT_EQ(m.get(tag_inband_dtmf), "rfc2833");
    EXPECT_FALSE(m.has(tag_referred_by));
    EXPECT_EQ(of_type(sent, set_pcap_type).size(), 1u);

    const auto file = leg_file(out_);
    EXPECT_EQ(file.at("trunk"), num(carrier_));
    EXPECT_EQ(file.at("cu"), num(e201_));
    EXPECT_EQ(file.at("cr"), "+14155550100");
    EXPECT_EQ(file.at("cl"), "201");
    EXPECT_EQ(file.at("cp"), "0.1");
    EXPECT_EQ(file.at("cd"), "30");
    EXPECT_EQ(file.at("cc"), "0.05");
    EXPECT_EQ(file.at("cn"), "0.05");
    EXPECT_EQ(file.at("rate"), "Local");
    EXPECT_EQ(file.at("inbound"), "false");
    EXPECT_EQ(file.at("prio"), "100");
    EXPECT_EQ(file.at("number"), "5550100");
    EXPECT_EQ(file.at("to"), m.get(tag_to));
    EXPECT_EQ(file.at("from"), m.get(tag_from));
    EXPECT_TRUE(log.has("5 Charge user 201 for redirecting calls")) << log.all();
    EXPECT_TRUE(log.has("5 Setting request timeout to 12")) << log.all();
    bool armed = false;
    for (const call_timer* t = call_timers.first_of_call(call_); t != nullptr; t = t->call_next)
        armed = armed || (t->leg == leg_ && t->name.equals("request-timeout"));
    EXPECT_TRUE(armed);
    clear_leg_timer(call_, leg_, ss("request-timeout"));

    EXPECT_EQ(file.count("cell_leg"), 0u);

    // A trusted trunk gets no secure media; a cell-phone leg is marked.
    set_row(tables::trunks, carrier_, {{"trusted", "true"}, {"request_timeout", ""}});
    int32_t cell = 0;
    ASSERT_EQ(start_outbound_call(cell, call_, leg_, e201_, ss("5550100"), INT32_MIN, true), 0);
    EXPECT_FALSE(dialogs()[0].has(tag_secure));
    EXPECT_EQ(column(tables::legs, cell, "cell_leg"), "alerting");
}

// The codec preference count comes from the trunk's "codec_count", else a
// number stored in "codec_lock", else 256; the lock is on unless "false".
TEST_F(outbound, codec_count_and_lock)
{
    struct case_ {
        const char* lock;
        const char* count;
        const char* locked;
        const char* limit;
    };
    const case_ cases[] = {
        {"true", "", "true", "256"}, {"false", "", "false", "256"}, {"4", "", "true", "4"},
        {"", "", "true", "256"},     {"true", "6", "true", "6"},     {"4", "2", "true", "2"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.lock) + "/" + c.count);
        set_row(tables::trunks, carrier_, {{"codec_lock", c.lock}, {"codec_count", c.count}});
        ASSERT_EQ(start("5550100"), 0);
        const bus_message m = dialogs().at(0);
        EXPECT_EQ(m.get(tag_codec_lock), c.locked);
        EXPECT_EQ(m.get(tag_codec_limit), c.limit);
    }
}

// A blocked caller's number gets the trunk's blocking prefix, never on an
// emergency call.
TEST_F(outbound, blocking_prefix_goes_before_the_user_part)
{
    set_row(tables::trunks, carrier_, {{"bcp", "*67"}});
    set_row(tables::cobjs, call_, {{"clip", "true"}});
    ASSERT_EQ(start("5550100"), 0);
    EXPECT_EQ(dialogs().at(0).get(tag_called), "<sip:*675550100@carrier.example.net;user=phone>");

    set_row(tables::cobjs, call_, {{"priority", "911"}});
    ASSERT_EQ(start("5550100"), 0);
    EXPECT_EQ(dialogs().at(0).get(tag_called), "<sip:5550100@carrier.example.net;user=phone>");
}

// A CO line's parameter goes on the To URI or the request URI.
TEST_F(outbound, co_line_parameter_goes_on_to_or_request_uri)
{
    const int32_t line = add_row(tables::colines, {{"trunk", num(carrier_)}, {"on", "tgrp"}, {"ov", "5"}, {"oh", "to"}});
    ASSERT_EQ(start("5550100"), 0);
    bus_message m = dialogs().at(0);
    EXPECT_NE(m.get(tag_to).find(";tgrp=5"), std::string::npos) << m.get(tag_to);
    EXPECT_EQ(m.get(tag_called).find("tgrp"), std::string::npos);
    EXPECT_EQ(column(tables::colines, line, "leg"), num(out_));

    set_row(tables::colines, line, {{"leg", ""}, {"oh", "ruri"}});
    ASSERT_EQ(start("5550100"), 0);
    m = dialogs().at(0);
    EXPECT_EQ(m.get(tag_to).find("tgrp"), std::string::npos);
    EXPECT_EQ(m.get(tag_called), "<sip:5550100@carrier.example.net;user=phone;tgrp=5>");
}

// A third ";"-field x-m=<value> with a Teams trunk goes straight to it;
// the same field in second place is an ordinary number.
TEST_F(outbound, teams_number_goes_to_the_teams_trunk)
{
    const int32_t teams = trunk(d_, {{"name", "Teams"}, {"teams", "true"}});
    set_row(tables::cobjs, call_, {{"referred_by", "<sip:201@a.example.com>"}});
    set_row(tables::domains, d_, {{"max_trunk_calls", "0"}});
    const std::string number = "5550100;a=b;x-m=77";
    ASSERT_EQ(start(number), 0);
    const bus_message m = dialogs().at(0);
    EXPECT_EQ(m.get(tag_trunk), num(teams));
    EXPECT_EQ(m.get(tag_called), number);
    EXPECT_EQ(m.get(tag_to), number);
    EXPECT_EQ(m.get(tag_referred_by), "<sip:201@a.example.com>");
    EXPECT_EQ(column(tables::legs, out_, "prio"), "0");

    set_row(tables::domains, d_, {{"max_trunk_calls", ""}});
    EXPECT_EQ(start("5550100;x-m=77"), 1);
}

// The loopback road and the extension road use no trunk: a domain at its
// trunk-call limit still starts them.
TEST_F(outbound, loopback_and_extensions_are_not_trunk_calls)
{
    const int32_t e300 = extension(d_, "300");
    const int32_t reg = registration(e300, "<sip:300@10.0.0.9:5060>", "reg-300");
    tables::registrations.set(reg, "tuser", shared_string(e300), false, false);
    const int32_t hunt = add_account(d_, "hunts", "600");
    const int32_t plan = dial_plan(d_, "Local", {{{"pattern", "300"}, {"trunk", "+"}},
                                                 {{"pattern", "600"}, {"trunk", "+"}},
                                                 {{"pattern", "301"}, {"trunk", "*"}, {"replacement", "300"}}});
    set_row(tables::cobjs, call_, {{"dialplan", num(plan)}});
    set_row(tables::domains, d_, {{"max_trunk_calls", "0"}});
    call_control.internal_ringtone = [] { return ss("internal-melody"); };
    std::vector<std::string> hunts;
    test_support::seam_override<call_application_services> saved_apps(call_applications);
    static std::vector<std::string>* hunt_log = &hunts;
    call_applications.hunt_start = [](int32_t call, const shared_string&) { hunt_log->push_back(num(call)); };

    // Extension: rung with its registration, melody set, lowest leg out;
    // the caller carries the address-book name.
    address_book(d_, {{"number", "+14155550123"}, {"first", "Bob"}, {"name", "Jones"}});
    set_row(tables::cobjs, call_, {{"from", "<sip:+14155550123@a.example.com>"}});
    ASSERT_EQ(start("300"), 0);
    EXPECT_GT(out_, 0);
    EXPECT_EQ(column(tables::cobjs, call_, "melody"), "internal-melody");
    const std::vector<bus_message> rung = dialogs();
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_NE(rung[0].get(tag_from).find("Bob Jones"), std::string::npos) << rung[0].get(tag_from);
    set_row(tables::cobjs, call_, {{"from", "<sip:201@a.example.com>"}});

    // Busy or unregistered: 4 with its line.
    tables::registrations.clear();
    {
        test_support::log_capture log(log_category_app, 5);
        EXPECT_EQ(start("300"), 4);
        EXPECT_TRUE(log.has("5 Could not start call to extension 300 because there is no registration or the "
                            "extension is busy"))
            << log.all();
    }

    // A local hunt group goes to dialling.
    EXPECT_EQ(start("600"), 5);
    EXPECT_EQ(hunts.size(), 1u);
    (void)hunt;
    call_applications = saved_apps.saved();

    // Loopback: trunk "0", proxy sip:loopback, PAI of the account.
    // (Dialling gave the call the caller's own dial plan.)
    set_row(tables::cobjs, call_, {{"dialplan", num(plan)}});
    tables::users.set(e201_, "ani", ss("+14155550201"), false, false);
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
    ASSERT_EQ(start("301"), 0);
    const bus_message m = dialogs().at(0);
    EXPECT_EQ(m.get(tag_trunk), "0");
    EXPECT_EQ(m.get(tag_proxy), "sip:loopback");
    EXPECT_EQ(m.get(tag_asserted), str(account_name_addr(e201_)));
    EXPECT_EQ(m.get(tag_from), "<sip:+14155550201@a.example.com>");
    EXPECT_EQ(column(tables::legs, out_, "trunk"), "lo");
    EXPECT_EQ(column(tables::legs, out_, "cr"), "301");

    // The trunk still refuses.
    set_row(tables::cobjs, call_, {{"dialplan", num(plan_)}});
    EXPECT_EQ(start("5550100"), 6);
}

// Emergency numbers pass the do-not-call lists, a missing rate and credit
// and the trunk-call limit, and get no rate.
TEST_F(outbound, emergency_calls_are_never_refused)
{
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string& number) { return number; };
    set_row(tables::domains, d_, {{"e911", "911"}, {"max_trunk_calls", "0"}, {"credit", "0"}});
    rates("R,+49,0.10,60,0\n");
    const int32_t plan = dial_plan(d_, "E", {{{"pattern", "911"}, {"trunk", num(carrier_)}}});
    set_row(tables::cobjs, call_, {{"dialplan", num(plan)}});
    address_book(d_, {{"user", num(e201_)}, {"number", "911"}, {"dnc", "true"}});
    address_book(d_, {{"number", "911"}, {"dnc", "true"}});
    two_trunk_calls();

    // Dialled from an application: no priority on the call object.
    ASSERT_EQ(start("911", INT32_MIN, 0), 0);
    EXPECT_EQ(column(tables::legs, out_, "trunk"), num(carrier_));
    EXPECT_EQ(column(tables::legs, out_, "rate"), "");
    EXPECT_EQ(dialogs().size(), 1u);

    // A call the extension marked.
    set_row(tables::domains, d_, {{"e911", ""}});
    set_row(tables::cobjs, call_, {{"priority", "911"}});
    EXPECT_EQ(start("911"), 0);
    set_row(tables::cobjs, call_, {{"priority", ""}});
    EXPECT_EQ(start("911"), 7);
}

// Without a free CO line, failover moves through the plan's entries in a
// loop: fifty busy trunks, then one that takes the call.
TEST_F(outbound, failover_walks_a_long_chain_without_recursion)
{
    std::vector<std::map<std::string, std::string>> entries;
    for (int i = 0; i < 50; i++) {
        const int32_t t = trunk(d_, {{"name", "T" + num(i)}, {"outbound_proxy", "t.example.net"},
                                     {"failover", "always"}});
        add_row(tables::colines, {{"trunk", num(t)}, {"leg", "99"}});
        entries.push_back({{"pattern", "555xxxx"}, {"trunk", num(t)}});
    }
    entries.push_back({{"pattern", "555xxxx"}, {"trunk", num(carrier_)}});
    const int32_t plan = dial_plan(d_, "Chain", entries);
    set_row(tables::cobjs, call_, {{"dialplan", num(plan)}});

    ASSERT_EQ(start("5550100"), 0);
    EXPECT_EQ(column(tables::legs, out_, "trunk"), num(carrier_));
    EXPECT_EQ(column(tables::legs, out_, "prio"), num(100 + 50 * 100));
    EXPECT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(notices.size(), 50u);

    // A retry starts after the failed entry.
    EXPECT_EQ(start("5550100", 100 + 50 * 100), 1);

    // Without failover the first busy trunk ends it.
    set_row(tables::trunks, tables::dial_plan_entry.get(tables::dial_plan_entry.find("id", shared_string(plan)), "trunk").to_int(),
            {{"failover", ""}});
    EXPECT_EQ(start("5550100"), 4);
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(outbound, trunk_call_limit_and_threshold_notice)
{
    two_trunk_calls();
    set_row(tables::domains, d_, {{"max_trunk_calls", "3"}, {"max_trunk_notify", "3"}});
    EXPECT_TRUE(check_trunk_call_limit(d_));
    EXPECT_EQ(notices.size(), 1u);
    set_row(tables::domains, d_, {{"max_trunk_calls", "2"}});
    test_support::log_capture log(log_category_general, 7);
    EXPECT_FALSE(check_trunk_call_limit(d_));
    EXPECT_TRUE(log.has("7 Domain a.example.com has already 2 trunk calls, rejecting additional outbound call "
                        "because of maximum 2"))
        << log.all();
    EXPECT_EQ(notices.size(), 2u);
    set_row(tables::domains, d_, {{"max_trunk_calls", ""}});
    EXPECT_TRUE(check_trunk_call_limit(d_));
}

// Credit that cannot be added up is not enough; enough credit fills the
// outputs with the rate.
TEST_F(outbound, call_credit)
{
    rates("R,+1415,0.10,30,0.05\nHuge,+1416,9223372036854775807,60,1\n");
    tables::users.set(e201_, "credit", ss("0.15"), false, false);
    shared_string connection, price, name;
    int32_t interval = 0;
    EXPECT_EQ(check_call_credit(d_, e201_, carrier_, true, ss("+14155550100"), ss("x"), connection, interval, price,
                                name),
              0);
    EXPECT_EQ(str(connection), "0.05");
    EXPECT_EQ(interval, 30);
    EXPECT_EQ(str(price), "0.1");
    EXPECT_EQ(str(name), "R");
    EXPECT_EQ(check_call_credit(d_, e201_, carrier_, true, ss("+14165550100"), ss("x"), connection, interval, price,
                                name),
              3);
    // Inbound: no rate, no line.
    test_support::log_capture log(log_category_trunk, 5);
    EXPECT_EQ(check_call_credit(d_, e201_, carrier_, false, ss("+4930"), ss("x"), connection, interval, price, name),
              2);
    EXPECT_EQ(interval, 0);
    EXPECT_FALSE(log.has("No rate found")) << log.all();
}

TEST_F(outbound, make_sip_uri_cases)
{
    sip_uri uri;
    EXPECT_EQ(str(make_sip_uri(uri, ss("200"), d_).to_string()), "sip:200@a.example.com");
    EXPECT_EQ(str(make_sip_uri(uri, ss("bob@b.example.com"), d_).to_string()), "sip:bob@b.example.com");
    EXPECT_EQ(str(make_sip_uri(uri, ss("sips:bob@b.example.com"), d_).to_string()), "sips:bob@b.example.com");
}

// The count of a domain's trunk legs is the same whether the system has
// few trunk legs (they are walked) or many (the domain's calls are).
TEST_F(outbound, trunk_legs_are_counted_the_same_either_way)
{
    const int32_t other = domain("b.example.com");
    const int32_t c1 = call_object(d_);
    leg(c1, {{"trunk", num(carrier_)}, {"inbound", "true"}});
    leg(c1, {{"trunk", "lo"}});
    leg(c1, {{"ext", num(e201_)}});
    const int32_t c2 = call_object(other);
    leg(c2, {{"trunk", num(carrier_)}});
    // A leg whose reference is not written as a row id counts for no call.
    const int32_t odd = leg(call_object(d_), {{"trunk", num(carrier_)}});
    set_row(tables::legs, odd, {{"ref", "0" + num(c1)}});
    for (int i = 0; i < 6; i++)
        call_object(d_);
    const auto count = [&] {
        int32_t total = 0, in = 0, out = 0;
        count_trunk_calls(d_, total, in, out);
        return std::to_string(total) + " " + std::to_string(in) + " " + std::to_string(out);
    };
    EXPECT_EQ(count(), "2 1 1");
    for (int i = 0; i < 20; i++)
        leg(call_object(other), {{"trunk", num(carrier_)}});
    EXPECT_EQ(count(), "2 1 1");
}

} // namespace outbound_test_cpp
