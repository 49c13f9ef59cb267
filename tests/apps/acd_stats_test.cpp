// The figures of agent groups on the wallboard: the periods in which agents
// were not available, the JSON of live calls, agents, groups and history,
// and the per-domain cache of answers. python3's json module reads every
// answer back.
#include "apps/acd/acd_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "acd_wired.h"
#include "call/leg_event.h"
#include "call/leg_response.h"
#include "call/neighbours.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "support/run_peer.h"

namespace acd_stats_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;

// 2026-03-10 00:00 UTC and the times of that day.
constexpr uint64_t day_ms = 1773100800ull * 1000;
constexpr uint64_t hour_ms = 3600ull * 1000;
constexpr uint64_t minute_ms = 60ull * 1000;
time_ms at(double hours) { return time_ms(uint64_t(int64_t(day_ms) + int64_t(hours * double(hour_ms)))); }
std::string t(time_ms v) { return str(v.to_text()); }
const time_ms day_begin = at(0);
const time_ms day_end = at(24);
const char* const date_key = "20260310";

// python3 reads the JSON (strict UTF-8) and prints the expression of d.
std::string python_reads(const std::string& json, const std::string& expression)
{
    const peer::result r =
        peer::run("python3 -c 'import json,sys; d=json.loads(sys.stdin.buffer.read().decode(\"utf-8\")); print(" +
                      expression + ")'",
                  json);
    EXPECT_TRUE(r.ok) << json;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class acd_stats : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("w.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        // The cache outlives the tables of a test.
        pbx::acd_clear_statistics(d_);
    }
    void TearDown() override
    {
        pbx::acd_clear_statistics(d_);
        app_fixture::TearDown();
    }
    int32_t extension(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "extensions", name, settings);
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    // A "login" row of the agent: the kind ("login" or "dnd") and whether it
    // made the agent available.
    static void login_row(int32_t agent, const char* kind, bool available, time_ms when)
    {
        pbx::indexed_table& login = pbx::tables::login;
        const int32_t row = login.create(false);
        login.set(row, shared_string("e"), shared_string(agent), false);
        login.set(row, shared_string("r"), shared_string(kind), false);
        login.set(row, shared_string("a"), shared_string(available ? "true" : "false"), false);
        login.set(row, shared_string("t"), when.to_text(), false);
        login.write_row(row);
    }
    // A "cdri" record of the group for the date.
    static void record(int32_t group, const std::map<std::string, std::string>& values,
                       const std::string& date = date_key)
    {
        pbx::indexed_table& cdri = pbx::tables::cdri;
        const int32_t row = cdri.create(false);
        cdri.set(row, shared_string("u"), shared_string(group), false);
        cdri.set(row, shared_string("ds"), text(date), false);
        for (const auto& [column, value] : values)
            cdri.set(row, text(column), text(value), false);
        cdri.write_row(row);
    }
    std::string json(const std::set<int32_t>& groups, time_ms now)
    {
        shared_string out;
        pbx::acd_statistics_json(out, d_, groups, shared_string(date_key), now, day_begin, day_end, 0);
        return str(out);
    }
    std::string segments(int32_t agent, time_ms now)
    {
        shared_string out;
        pbx::acd_time_segments_json(out, agent, now, day_begin, day_end);
        return str(out);
    }
    int32_t d_ = 0;
};

// ---- availability periods ----

TEST_F(acd_stats, periods_of_unavailability_in_the_window)
{
    struct row {
        const char* kind;
        bool available;
        double hours;
    };
    struct case_ {
        const char* what;
        std::vector<row> rows;
        double now;
        std::string segments; // hours pairs written as times
        double since;         // -1: none
    };
    const auto pair = [](double a, double b) { return "[" + t(at(a)) + "," + t(at(b)) + "]"; };
    const case_ cases[] = {
        {"logged out for a while", {{"login", false, 10}, {"login", true, 11.5}}, 18, pair(10, 11.5), -1},
        {"either flag keeps the agent away",
         {{"dnd", false, 12}, {"login", false, 12 + 10.0 / 60}, {"dnd", true, 12 + 20.0 / 60}, {"login", true, 12.5}},
         18, pair(12, 12.5), -1},
        {"still away before the end", {{"login", false, 17}}, 18, "", 17},
        {"still away after the end", {{"login", false, 17}}, 25, pair(17, 24), -1},
        {"away since yesterday, back at 8", {{"login", false, -4}, {"login", true, 8}}, 18, pair(0, 8), -1},
        {"a first login changes nothing", {{"login", true, 9}}, 18, "", -1},
        {"away all day, asked during it", {{"login", false, -4}}, 18, "", 0},
        {"away all day, asked after it", {{"login", false, -4}}, 25, pair(0, 24), -1},
        {"back after the window", {{"login", false, 23}, {"login", true, 26}}, 27, pair(23, 24), -1},
        {"nothing recorded", {}, 18, "", -1},
    };
    std::string all;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t a = extension("2" + num(int32_t(&c - cases)));
        for (const row& r : c.rows)
            login_row(a, r.kind, r.available, at(r.hours));
        std::string expected = "{\"begin\":" + t(day_begin) + ",\"end\":" + t(day_end) + ",\"now\":" +
                               t(at(c.now)) + ",\"segments\":[" + c.segments + "]";
        if (c.since >= 0)
            expected += ",\"since\":" + t(at(c.since));
        expected += "}";
        const std::string answer = segments(a, at(c.now));
        EXPECT_EQ(answer, expected);
        all += (all.empty() ? "[" : ",") + answer;
    }
    EXPECT_EQ(python_reads(all + "]", "len(d), all(len(p) == 2 for r in d for p in r[\"segments\"])"), "10 True");
}

// The rows of other agents, and of a kind of its own, count by their agent
// and their flag.
TEST_F(acd_stats, periods_read_only_the_agents_rows_and_every_kind)
{
    const int32_t a = extension("201");
    const int32_t b = extension("202");
    login_row(b, "login", false, at(9));
    login_row(a, "pause", false, at(10));
    login_row(a, "login", false, at(11));
    login_row(a, "pause", true, at(12));
    login_row(a, "login", true, at(13));
    pbx::acd_period_record r;
    r.begin = day_begin;
    r.end = day_end;
    r.now = at(20);
    pbx::acd_login_history(a, r);
    ASSERT_EQ(r.periods.size(), 1u);
    EXPECT_EQ(r.periods[0].first, at(10));
    EXPECT_EQ(r.periods[0].second, at(13));
    EXPECT_TRUE(r.since.is_zero());
}

// ---- the JSON ----

class acd_wallboard : public acd_stats {
protected:
    void SetUp() override
    {
        acd_stats::SetUp();
        ann_ = extension("201", {{"first_name", "Ann"}, {"dnd", "true"}});
        g_ = group("700", {{"all_agents", "201 202"}, {"jump", "201"}});
        bob_ = extension("202", {{"loggedout", num(g_)}});
        extension("203", {{"acd_manager", "true"}});
        extension("204");
    }
    int32_t call(const char* state, time_ms entry, int32_t agent, const std::string& from)
    {
        return call_object(d_, {{"type", "acd"},
                                {"iu", num(g_)},
                                {"is", state},
                                {"i7", t(entry)},
                                {"ia", agent == 0 ? "" : num(agent)},
                                {"from", from}});
    }
    int32_t ann_ = 0, bob_ = 0, g_ = 0;
};

// The whole answer for one group: members in their order, the live calls
// newest first, the history by start (ties in the order read), completed
// calls only when an agent talked a rounded second.
TEST_F(acd_wallboard, answer_has_the_shape_and_figures_of_the_day)
{
    test_support::log_capture log(pbx::log_category_app, 7);
    call("waiting", at(9.9), 0, "<sip:2125550100@w.example.com>");
    call("connected", at(9.8), ann_, "<sip:2125550101@w.example.com>");
    // Ann talked 600 ms: one second, completed though the code is "hc";
    // Bob missed it.
    record(g_, {{"s", t(at(9))}, {"f", "a"}, {"e", num(ann_)}, {"di", "2400"}, {"dr", "1500"}, {"dt", "600"},
                {"dh", "0"}, {"dl", "3000"}, {"r", "hc"}, {"im", num(bob_)}});
    // 400 ms of talk round to nothing: not completed, counted as other.
    record(g_, {{"s", t(at(8))}, {"f", "b"}, {"e", "9999"}, {"dt", "400"}, {"r", "hc"}});
    record(g_, {{"s", t(at(10))}, {"f", "c"}, {"r", "ra"}});
    record(g_, {{"s", t(at(9))}, {"f", "d"}, {"r", "soap"}});
    // Another day, and another group, are not counted.
    record(g_, {{"s", t(at(-2))}, {"r", "rw"}}, "20260309");
    record(g_ + 1000, {{"s", t(at(9))}, {"r", "rw"}});

    const time_ms now = at(12);
    const std::string work = "{\"begin\":" + t(day_begin) + ",\"end\":" + t(day_end) + ",\"now\":" + t(now) +
                             ",\"segments\":[]}";
    const std::string expected =
        "{\"acds\":{\"700\":{\"managers\":[\"203\"],\"redirect\":{\"waiting\":0,\"ringing\":0,\"anonymous\":1},"
        "\"hangup\":{\"waiting\":0,\"ringing\":0},\"exit\":{\"user\":0,\"admin\":0,\"max-calls\":0,"
        "\"application\":1,\"other\":1},\"duration\":{\"sum\":{\"ivr\":2,\"ring\":2,\"talk\":1,\"hold\":0,"
        "\"idle\":3},\"average\":{\"ivr\":2,\"ring\":2,\"talk\":1,\"hold\":0,\"idle\":3}},"
        "\"calls\":{\"count\":4,\"completed\":3}}},"
        "\"agents\":[{\"account\":\"201\",\"name\":\"Ann\",\"dnd\":true,\"login\":true,\"jumpin\":true,\"work\":" +
        work +
        ",\"calls\":1,\"missed\":0,\"duration\":{\"talk\":1,\"hold\":0,\"idle\":3},"
        "\"average\":{\"talk\":1,\"hold\":0,\"idle\":3}},"
        "{\"account\":\"202\",\"name\":\"202\",\"dnd\":false,\"login\":false,\"jumpin\":false,\"work\":" +
        work +
        ",\"calls\":0,\"missed\":1,\"duration\":{\"talk\":0,\"hold\":0,\"idle\":0},"
        "\"average\":{\"talk\":0,\"hold\":0,\"idle\":0}}],"
        "\"current\":[{\"start\":\"" +
        t(at(9.8)) + "\",\"from\":\"<sip:2125550101@w.example.com>\",\"acd\":\"700\",\"agent\":\"201\"},{\"start\":\"" +
        t(at(9.9)) + "\",\"from\":\"<sip:2125550100@w.example.com>\",\"acd\":\"700\",\"agent\":\"\"}],"
        "\"history\":[{\"start\":\"" +
        t(at(8)) + "\",\"from\":\"b\",\"duration\":0,\"agent\":\"\"},{\"start\":\"" + t(at(9)) +
        "\",\"from\":\"a\",\"duration\":1,\"agent\":\"201\"},{\"start\":\"" + t(at(9)) +
        "\",\"from\":\"d\",\"duration\":0,\"agent\":\"\"},{\"start\":\"" + t(at(10)) +
        "\",\"from\":\"c\",\"duration\":0,\"agent\":\"\"}]}";
    const std::string answer = json({g_}, now);
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(python_reads(answer, "d[\"acds\"][\"700\"][\"calls\"]"), "{'count': 4, 'completed': 3}");
    EXPECT_EQ(log.count("7 Don't count redirect reason hc"), 1) << log.all();
}

// Every record counts; the history keeps the first 1000 read.
TEST_F(acd_wallboard, history_is_capped_while_every_record_counts)
{
    // The records go to a memory file system: each row file is synced.
    char dir[] = "/dev/shm/pbx_acd_stats_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    pbx::tables::cdri.load(shared_string(dir));
    for (int i = 0; i < 1500; ++i)
        record(g_, {{"s", t(time_ms(at(1).value + uint64_t(i) * 1000))}, {"e", num(ann_)}, {"dt", "2000"}});
    const std::string answer = json({g_}, at(12));
    peer::remove_dir(dir);
    EXPECT_EQ(python_reads(answer, "len(d[\"history\"]), d[\"history\"][-1][\"start\"], "
                                   "d[\"acds\"][\"700\"][\"calls\"][\"count\"], d[\"agents\"][0][\"calls\"]"),
              "1000 " + t(time_ms(at(1).value + 999 * 1000)) + " 1500 1500");
}

// With two groups no agent may jump in and "login" means any group of the
// domain; the live calls of both groups are listed and an id that is no
// group adds nothing but its calls.
TEST_F(acd_wallboard, several_groups_and_ids_that_are_no_groups)
{
    const int32_t other = group("701", {{"all_agents", "202"}, {"jump", "*"}});
    call("waiting", at(9), 0, "x");
    call_object(d_, {{"type", "acd"}, {"iu", num(other)}, {"is", "waiting"}, {"i7", t(at(9))}, {"from", "y"}});
    const int32_t stranger = extension("299");
    call_object(d_, {{"type", "attendant"}, {"iu", num(stranger)}, {"from", "z"}});

    const std::string one = json({other}, at(12));
    EXPECT_EQ(python_reads(one, "[(a[\"account\"], a[\"login\"], a[\"jumpin\"]) for a in d[\"agents\"]]"),
              "[('202', True, True)]");
    const std::string both = json({g_, other, stranger}, at(12));
    EXPECT_EQ(python_reads(both, "sorted(d[\"acds\"]), [(a[\"account\"], a[\"login\"], a[\"jumpin\"]) for a in "
                                 "d[\"agents\"]], [c[\"from\"] for c in d[\"current\"]]"),
              "['700', '701'] [('201', True, False), ('202', True, False)] ['z', 'y', 'x']");
}

// Names and From texts with quotes, backslashes, control characters,
// UTF-8 and stray bytes still give JSON that python reads, with the texts
// intact.
TEST_F(acd_wallboard, answers_are_json_whatever_the_texts_hold)
{
    const std::string name = "A\"n\\n\x01\t\xc3\xa9 \xe2\x98\x8e";
    const std::string from = "\"Q\\\"\x02\" <sip:1@w.example.com>\n";
    pbx::tables::extensions.set(pbx::tables::users.get(ann_, "id").to_int(), "first_name", text(name), false,
                                false);
    call("waiting", at(9), 0, from);
    record(g_, {{"s", t(at(9))}, {"f", from}, {"e", num(ann_)}, {"dt", "5000"}});
    record(g_, {{"s", t(at(9))}, {"f", "Latin-1 \xe9"}, {"r", "x\"\x7f"}});
    const std::string answer = json({g_}, at(12));
    const auto hex = [](const std::string& s) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : s) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    EXPECT_EQ(python_reads(answer, "d[\"agents\"][0][\"name\"].encode().hex(), d[\"current\"][0][\"from\"].encode()"
                                   ".hex(), d[\"history\"][0][\"from\"].encode().hex(), d[\"history\"][1][\"from\"]"),
              hex(name) + " " + hex(from) + " " + hex(from) + " Latin-1 \xc3\xa9");
}

// ---- the cache ----

TEST_F(acd_wallboard, cache_serves_the_same_question_for_ten_seconds)
{
    const time_ms now = at(12);
    const std::string first = json({g_}, now);
    // A record written meanwhile shows only once the answer has expired.
    record(g_, {{"s", t(at(11))}, {"r", "rw"}});
    EXPECT_EQ(json({g_}, time_ms(now.value + 5000)), first);
    EXPECT_EQ(json({g_}, time_ms(now.value + 9999)), first);
    const std::string later = json({g_}, time_ms(now.value + 10000));
    EXPECT_NE(later, first);
    EXPECT_EQ(python_reads(later, "d[\"acds\"][\"700\"][\"redirect\"][\"waiting\"]"), "1");

    // Another set of groups or another date is another question.
    record(g_, {{"s", t(at(11))}, {"r", "rr"}});
    shared_string other_day;
    pbx::acd_statistics_json(other_day, d_, {g_}, shared_string("20260311"), time_ms(now.value + 10001),
                             day_begin, day_end, 0);
    EXPECT_EQ(python_reads(str(other_day), "d[\"acds\"][\"700\"][\"calls\"][\"count\"]"), "0");
    EXPECT_EQ(python_reads(json({g_, ann_}, time_ms(now.value + 10002)),
                           "d[\"acds\"][\"700\"][\"redirect\"][\"ringing\"]"),
              "1");
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 3u);
}

// Answers that can no longer be served leave when another is added; after
// the wall clock stepped back an answer from the "future" is not served.
TEST_F(acd_wallboard, cache_drops_expired_answers_and_distrusts_a_clock_stepped_back)
{
    const time_ms now = at(12);
    json({g_}, now);
    json({g_, ann_}, time_ms(now.value + 3000));
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 2u);
    json({g_, bob_}, time_ms(now.value + 11000));
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 2u) << "the first answer went";
    json({g_, bob_, ann_}, time_ms(now.value + 30000));
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 1u);

    record(g_, {{"s", t(at(11))}, {"r", "hw"}});
    const std::string back = json({g_, bob_, ann_}, time_ms(now.value + 29000));
    EXPECT_EQ(python_reads(back, "d[\"acds\"][\"700\"][\"hangup\"][\"waiting\"]"), "1");
}

// A leg of a group call that rings, through the call handling's own
// caller, empties the domain's entry: the next question is computed anew.
TEST_F(acd_wallboard, a_ringing_agent_leg_empties_the_domains_cache)
{
    const acd_wired_apps wired;
    EXPECT_EQ(pbx::call_applications.acd_clear_domain_cache, &pbx::acd_clear_statistics);

    const int32_t c = call("ringing", at(11), 0, "<sip:2125550100@w.example.com>");
    leg(c, "10", {{"inbound", "true"}, {"state", "ringback"}});
    leg(c, "11", {{"ext", num(ann_)}});
    const time_ms now = at(12);
    const std::string first = json({g_}, now);
    record(g_, {{"s", t(at(11))}, {"r", "user"}});
    EXPECT_EQ(json({g_}, time_ms(now.value + 1000)), first);

    pbx::leg_event ringing;
    ringing.port = "11";
    ringing.code = 180;
    ringing.reason = "Ringing";
    pbx::handle_leg_response(ringing);
    EXPECT_EQ(pbx::acd_statistics_cached(d_), 0u);
    EXPECT_EQ(python_reads(json({g_}, time_ms(now.value + 2000)), "d[\"acds\"][\"700\"][\"exit\"][\"user\"]"),
              "1");
}

} // namespace acd_stats_test_cpp
