/*
 * Drives a call object row through set_call_object_state and call_action_url, then checks what
 * they leave behind. The fixture inserts a domain, a serving account and a call. A test backdates
 * the start of the current state, triggers a change or an end, and reads back the call's columns,
 * the cdri record and the lines collected in `seen`. An empty state word ends the call, which
 * writes the record and clears the tracking columns, so a test must set `st` and `ss` again before
 * it can end the same call twice. Durations that depend on the clock are checked against ranges.
 */
#include "call/tracking_state.h"

#include <gtest/gtest.h>

#include "call_rows.h"
#include "core/time_ms.h"

namespace tracking_state_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// The time text of ms milliseconds ago.
std::string ago(int64_t ms) { return str(time_ms(time_ms::now().value - uint64_t(ms)).to_text()); }

// An empty column becomes -1, because std::stoll throws on empty text. A duration that was not
// written therefore fails the lower bound of a check instead of aborting the test with an
// exception.
int64_t ms(const std::string& text) { return text.empty() ? -1 : std::stoll(text); }

class tracking_state : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        domain_ = row(tables::domains, {{"name", "berlin.example"}});
        // The serving extension has a CRM link, which hears of the call.
        const int32_t crm = row(tables::extensions,
                                {{"crm_username", "ann"}, {"crm_password", "pw"}, {"crm_address", "crm.example"}});
        // The call refers to this users row through `ia`, not to the extension row. The link to
        // the extension is the pair `type` and `id`, so both rows are needed for the CRM lines.
        serving_ = row(tables::users, {{"type", "extensions"}, {"id", num(crm)}, {"domain", num(domain_)}});
        // No `st` or `ss` is given, so the call starts without a state. The values come back in
        // the expectations: 40 from `from` is the number in the CRM lines and the screen pop,
        // `cmc` ends up in the CRM line, and `iu` 7 is the number passed on when an agent group is
        // asked for its next call.
        call_ = row(tables::cobjs, {{"id", "c1@pbx"},
                                    {"domain", num(domain_)},
                                    {"from", "\"Ann\" <sip:40@berlin.example>"},
                                    {"to", "<sip:+4930555@berlin.example>"},
                                    {"type", "hunt"},
                                    {"iu", "7"},
                                    {"ia", num(serving_)},
                                    {"lang", "de"},
                                    {"sc", "200"},
                                    {"tr", "hb"},
                                    {"cmc", "042"},
                                    {"missed", "11 12"}});
    }

    std::string call(const char* column) const { return get(tables::cobjs, call_, column); }
    void set(const char* column, const std::string& value) const
    {
        tables::cobjs.set(call_, column, text(value), false, false);
    }

    // The CRM line of a change ("change") or an end ("end") of the call,
    // up to the duration.
    std::string crm_line() const { return "crm " + num(domain_) + ":" + num(serving_) + " 40 Inbound duration="; }

    int32_t domain_ = 0;
    int32_t serving_ = 0;
    int32_t call_ = 0;
};

} // namespace

TEST_F(tracking_state, moving_between_states_adds_the_time_of_the_state_left)
{
    // There is no earlier state here whose time could be added, so `dw` stays empty and only the
    // change is announced.
    set_call_object_state(call_, "dw");
    EXPECT_EQ(call("st"), "dw");
    EXPECT_EQ(call("dw"), "");
    const std::string change = crm_line() + "0 cmc=042 change";
    EXPECT_EQ(seen, (std::vector<std::string>{change}));

    // Five seconds of waiting, then ringing; the same state again adds
    // nothing and announces nothing.
    set("ss", ago(5000));
    set("dw", "1000");
    seen.clear();
    // The 5000 ms since `ss` are added to the 1000 ms already in `dw`, giving at least 6000. The
    // upper bound leaves a minute for a slow run.
    set_call_object_state(call_, "dr");
    EXPECT_GE(ms(call("dw")), 6000);
    EXPECT_LT(ms(call("dw")), 6000 + 60000);
    EXPECT_EQ(call("st"), "dr");
    const std::string since = call("ss");
    // Setting the same state must also leave `ss` alone; restarting it would lose the time spent
    // in the state so far.
    set_call_object_state(call_, "dr");
    EXPECT_EQ(call("ss"), since);
    EXPECT_EQ(call("dr"), "");
    // Ringing also pops the caller up on the serving account's screens.
    const std::string pop = "screen_pop " + num(serving_) + " " + num(domain_) +
                            " { \"action\": \"crmcall\", \"direction\":\"Inbound\", \"number\":\"40\" }";
    EXPECT_EQ(seen, (std::vector<std::string>{pop, change}));

    // A state word of no duration column adds nothing anywhere.
    set("st", "xx");
    set("ss", ago(5000));
    // The five seconds spent in "xx" are dropped: they go neither to the earlier state's column
    // nor to that of the state entered.
    set_call_object_state(call_, "dt");
    EXPECT_EQ(call("dr"), "");
    EXPECT_EQ(call("dt"), "");
    EXPECT_EQ(tables::cdri.row_ids.size(), 0);
}

TEST_F(tracking_state, ending_writes_one_states_record_with_the_open_hold_time)
{
    set("st", "dt");
    set("ss", ago(60000));
    set("dw", "3000");
    set("dr", "4000");
    set("hs", ago(20000));
    set("dh", "1000");
    // Read before the end, because ending clears `ss` while the record must carry this very start
    // in `s`.
    const std::string start = call("ss");

    set_call_object_state(call_, "");

    ASSERT_EQ(tables::cdri.row_ids.size(), 1);
    const int32_t r = tables::cdri.first();
    // Only the state being left grows, so the waiting and ringing times arrive unchanged, 3000 as
    // `di` and 4000 as `dr`. `ds` is built from the start in whole seconds, hence the division by
    // 1000.
    struct case_ {
        const char* column;
        std::string expected;
    } cases[] = {
        {"cid", "c1@pbx"}, {"y", "hunt"}, {"u", "7"}, {"e", num(serving_)}, {"f", "\"Ann\" <sip:40@berlin.example>"},
        {"t", "<sip:+4930555@berlin.example>"}, {"d", num(domain_)}, {"l", "de"}, {"c", "200"}, {"s", start},
        {"ds", "day " + num(int64_t(time_ms::parse(text(start)).value / 1000)) + " zone" + num(domain_) + ".7"},
        {"di", "3000"}, {"dr", "4000"}, {"r", "hb"}, {"im", "11 12"}, {"dl", ""}, {"ic", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(get(tables::cdri, r, c.column), c.expected) << c.column;
    EXPECT_GE(ms(get(tables::cdri, r, "dt")), 60000);
    EXPECT_LT(ms(get(tables::cdri, r, "dt")), 120000);
    // The hold that was still running counts, before the row is written.
    EXPECT_GE(ms(get(tables::cdri, r, "dh")), 21000);
    EXPECT_LT(ms(get(tables::cdri, r, "dh")), 81000);

    for (const char* column : {"ss", "st", "dw", "dr", "dt", "dh", "hs", "tr", "missed"})
        EXPECT_EQ(call(column), "") << column;
    ASSERT_EQ(seen.size(), 2u);
    // The text is cut after "duration=", whose length is the 9, since the figure behind it depends
    // on the clock. The second line can be compared whole: it follows the clearing and reports 0.
    EXPECT_EQ(seen[0].substr(0, seen[0].find("duration=") + 9), crm_line());
    EXPECT_NE(seen[0].find(" cmc=042 end"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], crm_line() + "0 cmc=042 change");

    // A second end has no tracking to close.
    seen.clear();
    set_call_object_state(call_, "");
    call_action_url(call_);
    EXPECT_EQ(tables::cdri.row_ids.size(), 1);
    EXPECT_TRUE(seen.empty());

    // Nor does a call object that is gone.
    tables::cobjs.remove(call_);
    set_call_object_state(call_, "dw");
    EXPECT_TRUE(seen.empty());
}

TEST_F(tracking_state, a_trunk_call_of_an_extension_reports_whole_minutes_to_both_action_urls)
{
    const int32_t owner = row(tables::users, {{"domain", num(domain_)}, {"acturl_call", "http://crm.example/own"}});
    row(tables::user_alias, {{"name", "40"}, {"domain", num(domain_)}, {"user", num(owner)}});
    tables::domains.set(domain_, "acturl_call", "http://crm.example/domain", false, false);
    set("type", "extcall");
    set("st", "dt");
    set("ss", ago(1000));
    set("dt", "124000");

    // The 124000 ms stored plus the 1000 ms of the open state make about 125000 ms, which is 2
    // whole minutes, the remainder being dropped.
    set_call_object_state(call_, "");

    const std::string fields =
        "domain=berlin.example&from=\"Ann\" <sip:40@berlin.example>&to=<sip:+4930555@berlin.example>&duration=2";
    std::vector<std::string> urls;
    // The CRM lines land in `seen` too, so only lines starting with "action_url" are kept. Their
    // order matters: the URL of the alias's owner comes before the domain's.
    for (const std::string& line : seen)
        if (line.rfind("action_url", 0) == 0)
            urls.push_back(line);
    EXPECT_EQ(urls, (std::vector<std::string>{"action_url " + num(domain_) + " http://crm.example/own " + fields,
                                              "action_url " + num(domain_) + " http://crm.example/domain " + fields}));

    // A caller that is no alias of the domain, or another type, sends none.
    for (const char* type : {"extcall", "hunt"}) {
        // Each round breaks one condition only: "extcall" comes from 41, which has no alias, and
        // "hunt" comes from 40, which has one.
        seen.clear();
        set("type", type);
        set("from", std::string("<sip:") + (std::string(type) == "hunt" ? "40" : "41") + "@berlin.example>");
        set("st", "dt");
        set("ss", ago(1000));
        set_call_object_state(call_, "");
        for (const std::string& line : seen)
            EXPECT_NE(line.rfind("action_url", 0), 0u) << type;
    }
}

// The serving account's idle time before the call, from the end of its last
// extension record with a `c`, when it is below the domain's limit.
TEST_F(tracking_state, idle_time_of_the_serving_account)
{
    // `max_idle` counts seconds and the limit itself is excluded: an idle time of 30000 ms is
    // dropped at 30 and kept at 31. A record ending after the call reached the account gives 0,
    // not a negative number.
    struct case_ {
        const char* what;
        const char* max_idle;
        int64_t ended_before_ms; // before the moment the caller stopped waiting and ringing; 0: no record
        bool served;
        const char* expected;
    } cases[] = {
        {"below the default limit", "", 30000, true, "30000"},
        {"0 is the default limit", "0", 30000, true, "30000"},
        {"reaches the domain's limit", "30", 30000, true, ""},
        {"below the domain's limit", "31", 30000, true, "30000"},
        {"negative", "", -5000, true, "0"},
        {"no record", "", 0, true, ""},
        {"no serving account", "", 30000, false, ""},
    };
    const std::string served = num(serving_);
    const std::string other = num(serving_ + 1);
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        // Records left by the previous case would break the count of one below, and would give the
        // "no record" case something to find.
        tables::cdri.remove_rows(tables::cdri.row_ids);
        tables::cdre.remove_rows(tables::cdre.row_ids);
        tables::domains.set(domain_, "max_idle", c.max_idle, false, false);
        const std::string start = ago(60000);
        // Start plus 2000 ms waiting and 3000 ms ringing; the talk time in `dt` plays no part. The
        // start is parsed back from its text so that both sides of the comparison have the
        // precision of the stored column.
        const int64_t reached = int64_t(time_ms::parse(text(start)).value) + 2000 + 3000;
        // The decoys would each give another result: the older record 1000000 ms, and the one
        // without `c` or the one of the other account 0.
        if (c.ended_before_ms != 0) {
            // An older record, and a newer one without `c`, which is passed over.
            row(tables::cdre, {{"u", served}, {"c", "x"}, {"e", str(time_ms(uint64_t(reached - 1000000)).to_text())}});
            row(tables::cdre,
                {{"u", served}, {"c", "200"}, {"e", str(time_ms(uint64_t(reached - c.ended_before_ms)).to_text())}});
            row(tables::cdre, {{"u", served}, {"c", ""}, {"e", str(time_ms(uint64_t(reached)).to_text())}});
            row(tables::cdre, {{"u", other}, {"c", "200"}, {"e", str(time_ms(uint64_t(reached)).to_text())}});
        }
        set("ia", c.served ? served : "");
        set("st", "dt");
        set("ss", start);
        set("dw", "2000");
        set("dr", "3000");
        set("dt", "1");
        call_action_url(call_);
        ASSERT_EQ(tables::cdri.row_ids.size(), 1);
        EXPECT_EQ(get(tables::cdri, tables::cdri.first(), "dl"), c.expected);
    }
}

TEST_F(tracking_state, an_agent_group_call_takes_the_next_waiting_caller_when_it_ends)
{
    set("type", "acd");
    set("st", "dw");
    set("ss", ago(10));
    set_call_object_state(call_, "");
    // Without a main leg the group is not asked.
    EXPECT_EQ(seen[0].rfind("crm ", 0), 0u);

    // The two rows point at each other, the leg through `ref` and the call through `leg`.
    const int32_t leg = row(tables::legs, {{"ref", num(call_)}});
    set("leg", num(leg));
    set("st", "dw");
    set("ss", ago(10));
    // The number the group's selection answers with; it must reappear in the acd_next_stage line,
    // ahead of the CRM lines.
    next_acd_call = 33;
    seen.clear();
    set_call_object_state(call_, "");
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "acd_select_next_call 7 " + num(call_));
    EXPECT_EQ(seen[1], "acd_next_stage 33");
    EXPECT_EQ(seen[2].rfind("crm ", 0), 0u);

    // With 0 there is no caller to move on: the group is still asked, but the CRM line follows
    // directly, without acd_next_stage.
    next_acd_call = 0;
    set("st", "dw");
    set("ss", ago(10));
    seen.clear();
    set_call_object_state(call_, "");
    EXPECT_EQ(seen[0], "acd_select_next_call 7 " + num(call_));
    EXPECT_EQ(seen[1].rfind("crm ", 0), 0u);
}

} // namespace tracking_state_test_cpp
