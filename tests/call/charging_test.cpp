#include "call/charging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "bus/queues.h"
#include "bus/tlv.h"
#include "call/leg_event.h"
#include "bus_message.h"
#include "call_rows.h"
#include "db/settings_store.h"
#include "support/log_capture.h"
#include "support/run_peer.h"

namespace charging_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// Money in cents, as the tests set and read the account's credit.
int64_t cents(const shared_string& amount) { return amount.empty() ? 0 : std::llround(amount.to_double() * 100); }
shared_string amount_text(int64_t c)
{
    std::string s = (c < 0 ? "-" : "") + std::to_string(std::llabs(c) / 100);
    const int64_t fraction = std::llabs(c) % 100;
    if (fraction != 0) {
        s += "." + std::to_string(fraction / 10);
        if (fraction % 10)
            s += std::to_string(fraction % 10);
    }
    return text(s);
}


// The advice-of-charge messages posted since the last call: "<reference> <document>".
std::vector<std::string> advice_posted()
{
    std::vector<std::string> out;
    for (shared_string entry : bus_queue_entries(pbxsrv_queue)) {
        int type = 0;
        shared_string fields;
        while (tlv_read(entry, type, fields)) {
            if (type != 50)
                continue;
            std::string reference, document;
            tlv_each(fields, [&](int tag, const shared_string& v) {
                if (tag == 19)
                    reference = str(v);
                else if (tag == 8)
                    document = str(v);
            });
            out.push_back(reference + " " + document);
        }
    }
    pbxsrv_soap();
    return out;
}

class charging : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        advice_posted();
        domain_ = row(tables::domains, {{"name", "example.org"}});
        call_ = row(tables::cobjs, {{"domain", num(domain_)}});
        main_ = leg({{"id", "11"}});
        account_ = row(tables::users, {{"domain", num(domain_)}});
        trunk_ = leg({{"id", "12"}, {"trunk", "3"}, {"cu", num(account_)}, {"cp", "0.10"}, {"cd", "60"}, {"cc", "0.50"}});
    }

    void TearDown() override
    {
        advice_posted();
        call_rows::TearDown();
    }

    int32_t leg(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        const int32_t id = row(tables::legs, {{"ref", num(call_)}, {"state", "connected"}});
        for (const auto& [column, value] : values)
            tables::legs.set(id, shared_string(column), text(value), false, false);
        return id;
    }

    // The pending tick of the leg: "<delay ms> <argument> <keep>", or "" when none.
    std::string tick_of(int32_t leg) const
    {
        for (call_timer* t = call_timers.first(); t; t = t->next)
            if (t->leg == leg && t->name.equals("tocrg"))
                return std::string(t->keep ? "kept " : "") + str(t->argument);
        return "";
    }

    // The charged account's credit in cents; without one it has no limit.
    void set_credit(int64_t c) { tables::users.set(account_, "credit", amount_text(c), false, false); }
    int64_t credit_left() const { return cents(tables::users.get(account_, "credit")); }

    int32_t domain_ = 0, account_ = 0, call_ = 0, main_ = 0, trunk_ = 0;
};

} // namespace

// The answer of a prepaid call: the connect charge (already in `cc`) is
// taken, and covers the first tick, whose price is added to the cost; later
// ticks take the price.
TEST_F(charging, prepaid_ticks_take_the_price_from_the_credit)
{
    test_support::log_capture log(log_category_bill, 8);
    struct case_ {
        const char* connect;
        int64_t credit_before;
        int64_t credit_after_answer;
        const char* cost_after_answer;
    } cases[] = {
        {"0.50", 100, 50, "0.6"},
        {"0", 100, 90, "0.1"},
        {"", 100, 90, "0.1"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string("connect ") + k.connect);
        set_credit(k.credit_before);
        tables::legs.set(trunk_, "cc", k.connect, false, false);
        log.clear();
        charge_tick(call_, trunk_, text("12"), text(k.connect), true, true);
        EXPECT_EQ(credit_left(), k.credit_after_answer);
        EXPECT_EQ(get(tables::legs, trunk_, "cc"), k.cost_after_answer);
        EXPECT_EQ(tick_of(trunk_), "kept true");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Port " + num(call_) + ": Charge tick",
                                                          "8 Set cost to " + std::string(k.cost_after_answer)}));

        charge_tick(call_, trunk_, text("12"), shared_string(), false, true);
        EXPECT_EQ(credit_left(), k.credit_after_answer - 10);
        EXPECT_EQ(str(amount_text(cents(text(k.cost_after_answer)) + 10)), get(tables::legs, trunk_, "cc"));
    }
    // The tick length is the leg's `cd`.
    bool found = false;
    for (call_timer* t = call_timers.first(); t; t = t->next)
        found = found || (t->leg == trunk_ && t->name.equals("tocrg"));
    EXPECT_TRUE(found);
}

TEST_F(charging, a_credit_that_runs_out_ends_the_call)
{
    test_support::log_capture log(log_category_app, 5);
    struct case_ {
        const char* connect;
        bool first;
        bool debit;
        int64_t credit;
        const char* message;
    } cases[] = {
        {"", false, true, 5, "Disconnect call because account does not have enough money left"},
        {"0.50", true, true, 20, "Disconnect call because account does not have enough money left for connect charge"},
        {"", false, false, 5, "Disconnect call because account does not have enough money left"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.message);
        set_credit(k.credit);
        tables::legs.set(trunk_, "cc", "0.50", false, false);
        tables::legs.set(trunk_, "state", "connected", false, false);
        cancel_all_call_timers();
        seen.clear();
        log.clear();
        charge_tick(call_, trunk_, text("12"), text(k.connect), k.first, k.debit);
        EXPECT_EQ(log.texts(5), std::vector<std::string>{k.message});
        EXPECT_EQ(credit_left(), k.credit);
        EXPECT_EQ(get(tables::legs, trunk_, "cc"), "0.50");
        EXPECT_EQ(tick_of(trunk_), "");
        EXPECT_EQ(get(tables::legs, trunk_, "state"), "terminated");
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.back().find(" 402 Payment Required"), std::string::npos) << seen.back();
        for (const std::string& s : seen)
            EXPECT_EQ(s.rfind("play", 0), std::string::npos) << s;
        EXPECT_TRUE(advice_posted().empty());
    }
}

// Without debit the cost grows and the credit is only compared.
TEST_F(charging, an_inbound_charge_counts_without_taking_credit)
{
    set_credit(30);
    charge_tick(call_, trunk_, text("12"), text("0.50"), true, false);
    charge_tick(call_, trunk_, text("12"), shared_string(), false, false);
    EXPECT_EQ(credit_left(), 30);
    EXPECT_EQ(get(tables::legs, trunk_, "cc"), "0.7");
    EXPECT_EQ(tick_of(trunk_), "kept false");
}

// A main leg without a tick length charges the call's first other leg.
TEST_F(charging, the_charged_leg_is_the_first_other_leg_with_a_tick_length)
{
    test_support::log_capture log(log_category_bill, 8);
    charge_tick(call_, main_, text("11"), shared_string(), true, true);
    EXPECT_EQ(get(tables::legs, trunk_, "cc"), "0.6");
    EXPECT_EQ(tick_of(main_), "kept true");

    tables::legs.set(trunk_, "cd", "", false, false);
    log.clear();
    charge_tick(call_, main_, text("11"), shared_string(), false, true);
    EXPECT_TRUE(log.has("8 No duration for charge")) << log.all();
    tables::legs.remove(trunk_);
    log.clear();
    charge_tick(call_, main_, text("11"), shared_string(), false, true);
    EXPECT_TRUE(log.has("8 No trunk for charge")) << log.all();
}

TEST_F(charging, tones_follow_the_domains_charge_beep)
{
    struct case_ {
        const char* beep;
        int64_t credit; // below 10 cannot cover the next tick
        bool first;
        const char* played; // as the port gets it; nullptr: nothing
    } cases[] = {
        {"always", 100, false, "audio_moh/bi_charge1.wav"}, {"always", 15, false, "audio_moh/bi_charge3.wav"},
        {"never", 15, false, nullptr},                      {"", 100, false, nullptr},
        {"", 15, false, "audio_moh/bi_charge3.wav"},        {"warn", 15, false, "audio_moh/bi_charge3.wav"},
        {"always", 100, true, nullptr},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string("'") + k.beep + "' credit " + num(k.credit) + (k.first ? " first" : ""));
        tables::domains.set(domain_, "charge_beep", k.beep, false, false);
        set_credit(k.credit);
        seen.clear();
        drain_audio_posts();
        charge_tick(call_, trunk_, text("12"), shared_string(), k.first, true);
        const std::vector<std::string> played = drain_audio_posts();
        if (k.played)
            EXPECT_EQ(played, std::vector<std::string>{"play 12 prompts=" + std::string(k.played) + " caching=true"});
        else
            EXPECT_TRUE(played.empty()) << played.front();
        EXPECT_TRUE(seen.empty()) << seen.front();
    }
}

TEST_F(charging, advice_of_charge_goes_to_the_extension_legs_by_policy)
{
    const int32_t second = leg({{"id", "13"}});
    const int32_t plan = row(tables::billcfg, {{"data", "{\"currency\":\"EUR\"}"}});
    tables::domains.set(domain_, "bill_plan", shared_string(plan), false, false);
    const std::string document = str(aoc_document(text("EUR"), text("0.6")));
    struct case_ {
        const char* policy;
        const char* rate;
        bool sent;
    } cases[] = {
        {"flat", "rate1", true},   {"flat", "a/b", false}, {"flat", "a//c", true}, {"", "a/", true},
        {"true", "a/b", true},     {"false", "rate1", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.policy) + " " + k.rate);
        ctrl_write_setting(setting_aoc_policy, k.policy);
        tables::legs.set(trunk_, "rate", k.rate, false, false);
        tables::legs.set(trunk_, "cc", "0.50", false, false);
        charge_tick(call_, trunk_, text("12"), shared_string(), true, true);
        const std::vector<std::string> expected =
            k.sent ? std::vector<std::string>{"11 " + document, "13 " + document} : std::vector<std::string>{};
        EXPECT_EQ(advice_posted(), expected);
    }
    (void)second;
    // A missing plan gives an empty currency.
    tables::domains.set(domain_, "bill_plan", "", false, false);
    ctrl_write_setting(setting_aoc_policy, "true");
    tables::legs.set(trunk_, "cc", "0.50", false, false);
    charge_tick(call_, trunk_, text("12"), shared_string(), true, true);
    const std::vector<std::string> sent = advice_posted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("<currency-id></currency-id><currency-amount>0.6<"), std::string::npos) << sent[0];
}

TEST_F(charging, the_advice_document)
{
    EXPECT_EQ(str(aoc_document(text("EUR"), text("1.25"))),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<aoc><aoc-d><charging-info>subtotal</charging-info>"
              "<recorded-charges><recorded-currency-units><currency-id>EUR</currency-id><currency-amount>1.25"
              "</currency-amount></recorded-currency-units></recorded-charges><billing-id>normal-charging"
              "</billing-id></aoc-d></aoc>");
    // A currency from the bill plan's JSON cannot break the document.
    EXPECT_NE(str(aoc_document(text("<b>&"), text("1"))).find("<currency-id>&lt;b&gt;&amp;</currency-id>"),
              std::string::npos);
}

// python3's XML parser reads the document, escaped currency included.
TEST_F(charging, python_xml_etree_parses_the_advice_document)
{
    struct case_ {
        const char* currency;
        const char* cost;
        const char* printed;
    } cases[] = {
        {"EUR", "0.6", "aoc subtotal 'EUR' 0.6 normal-charging\n"},
        {"<€ & \"$\">", "12", "aoc subtotal '<€ & \"$\">' 12 normal-charging\n"},
    };
    for (const case_& k : cases) {
        const peer::result r = peer::run("python3 " PBX_SOURCE_DIR "/tests/call/aoc_xml_peer.py",
                                         str(aoc_document(text(k.currency), text(k.cost))));
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, k.printed);
    }
}

TEST_F(charging, the_answered_leg_stays_and_the_other_ringing_legs_end)
{
    test_support::log_capture log(log_category_app, 8);
    tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
    tables::legs.remove(trunk_);
    const int32_t answered = leg({{"id", "21"}, {"state", "alerting"}});
    const int32_t other = leg({{"id", "22"}, {"state", "alerting"}});
    const int32_t team = leg({{"id", "23"}, {"state", "alerting"}, {"teamshold", "true"}});
    const int32_t last = leg({{"id", "24"}, {"state", "alerting"}});
    set_call_timer(call_, 100000, "ringing", "");
    set_leg_timer(call_, main_, 100000, "tocrg", "true", true);
    leg_event event;
    event.port = "21";

    drain_posted(0);
    connect_answered_leg(call_, main_, text("11"), answered, event);

    std::vector<std::string> told;
    for (const std::string& s : seen)
        if (s.rfind("post_dialog_state", 0) == 0)
            told.push_back(s);
    // The other ringing legs end; the two bridged legs are told 200.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "post_dialog_state " + num(other) + " port=22 file= noflags group= 1487 Request Terminated",
                        "post_dialog_state " + num(last) + " port=24 file= noflags group= 1487 Request Terminated",
                        "post_dialog_state " + num(answered) + " port=21 file= noflags group= 200 Ok",
                        "post_dialog_state " + num(main_) + " port=11 file= noflags group= 200 Ok"}));
    // The two legs are bridged: the server half connects their ports, and
    // the answered leg is connected.
    const std::vector<bus_message> joined = drain_posted(to_server::connect_calls);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].all(tag_reference), (std::vector<std::string>{"21", "11"}));
    EXPECT_EQ(get(tables::legs, team, "state"), "alerting");
    EXPECT_EQ(get(tables::legs, answered, "state"), "connected");
    // Only the kept charge tick is left.
    EXPECT_EQ(call_timers.size(), 1u);
    EXPECT_EQ(tick_of(main_), "kept true");
}

// The answer that a join reports for the leg it moved into the call keeps
// the leg it was joined with, even when that is not the call's main leg, and
// connects the two; the call's other legs end as on any answer.
TEST_F(charging, a_joins_answer_keeps_the_joined_leg_and_connects_the_two)
{
    tables::cobjs.set(call_, "leg", shared_string(main_), false, false);
    tables::legs.remove(trunk_);
    const int32_t target = leg({{"id", "21"}, {"state", "connected"}});
    const int32_t moved = leg({{"id", "40"}});
    const int32_t ringing = leg({{"id", "22"}, {"state", "alerting"}});
    leg_event event;
    event.port = "40";
    event.code = 200;
    event.joined = target;

    drain_posted(0);
    connect_answered_leg(call_, main_, text("11"), moved, event);

    std::vector<std::string> told;
    for (const std::string& s : seen)
        if (s.rfind("post_dialog_state", 0) == 0)
            told.push_back(s);
    // The ringing leg ends; the bridge answers the moved leg, then the leg it
    // was joined with.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "post_dialog_state " + num(ringing) + " port=22 file= noflags group= 1487 Request Terminated",
                        "post_dialog_state " + num(moved) + " port=40 file= noflags group= 200 Ok",
                        "post_dialog_state " + num(target) + " port=21 file= noflags group= 200 Ok"}));
    EXPECT_EQ(get(tables::legs, target, "state"), "connected");
    EXPECT_EQ(get(tables::legs, moved, "state"), "connected");
    const std::vector<bus_message> joined = drain_posted(to_server::connect_calls);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].all(tag_reference), (std::vector<std::string>{"40", "21"}));
}

} // namespace charging_test_cpp
