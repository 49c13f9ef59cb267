#include "call/cdr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "accounts/account_accessors.h"
#include "call/expired_legs.h"
#include "call/hangup.h"
#include "call_rows.h"
#include "core/files.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "db/settings_store.h"
#include "support/log_capture.h"

namespace cdr_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

// Some fixed "now" (seconds 1'700'000'000) for the row times.
constexpr uint64_t now_ms = 1'700'000'000'000ull;
const time_ms now{now_ms};

std::string at(int64_t offset_ms) { return str(time_ms(uint64_t(int64_t(now_ms) + offset_ms)).to_text()); }

bool exists_on_disk(const std::string& path) { return std::filesystem::exists(path); }

void touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

// The domain whose calls gauges note_gauges reads.
int32_t counted_domain = 0;

// The calls gauges written since the last look, noted as "gauges <calls>
// <legs>" and "domain_gauges <domain> <calls> <legs>" from the usage
// counters, which then start again empty.
void note_gauges()
{
    const int64_t now = ticks_now();
    const auto last = [now](resource_usage& counter) {
        std::vector<int32_t> history;
        counter.history(now, history);
        return num(history.back());
    };
    resource_usage& calls = global_usage_by_name("calls_global");
    if (calls.keep_last)
        note({"gauges", last(calls), last(global_usage_by_name("legs_global"))});
    resource_usage& domain_calls = domain_usage_by_name(counted_domain, shared_string("calls"));
    if (domain_calls.keep_last)
        note({"domain_gauges", num(counted_domain), last(domain_calls),
              last(domain_usage_by_name(counted_domain, shared_string("legs")))});
    reset_resource_usage();
}

class cdr : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        domain_ = row(tables::domains, {{"name", "example.org"}});
        db_neighbours.get_domain_timezone = [](int32_t domain) { return text("tz" + num(domain)); };
        counted_domain = domain_;
        reset_resource_usage();
        call_neighbours.jsEmitCdr = [](int32_t domain, int32_t row) {
            note_gauges();
            note({"jsEmitCdr", num(domain), num(row)});
        };
        call_neighbours.write_cdr = [](int32_t call, int32_t leg) {
            note_gauges();
            note({"write_cdr", num(call), num(leg)});
        };
    }

    int32_t call(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        const int32_t id = row(tables::cobjs, {{"domain", num(domain_)}, {"state", "connected"}, {"t0", at(-60000)}});
        for (const auto& [column, value] : values)
            tables::cobjs.set(id, shared_string(column), text(value), false, false);
        return id;
    }

    int32_t cdr_row(const std::string& call_id, const std::string& start, int32_t domain)
    {
        return row(tables::cdr, {{"i", call_id}, {"d", num(domain)}, {"t0", start}});
    }

    int32_t domain_ = 0;
};

} // namespace

TEST_F(cdr, the_row_takes_the_call_objects_values_and_the_call_object_goes)
{
    const int32_t other = call({});
    const int32_t c = call({{"id", "a1@pbx"}, {"from", "<sip:40@example.org>"}, {"to", "<sip:41@example.org>"},
                            {"wuc", "wake"}, {"rating", "5"}, {"pcap", "captures/c"}, {"t1", at(-30000)}});
    row(tables::legs, {{"ref", num(other)}, {"domain", num(domain_)}});
    set_call_timer(c, 100000, "max_call_duration", "");
    set_leg_timer(c, 7, 100000, "tocrg", "true", true);

    write_call_cdr_at(c, now);

    const int32_t r = tables::cdr.find("i", "a1@pbx");
    ASSERT_GT(r, 0);
    const std::pair<const char*, std::string> expected[] = {
        {"i", "a1@pbx"},
        {"d", num(domain_)},
        {"f", "<sip:40@example.org>"},
        {"t", "<sip:41@example.org>"},
        {"w", "wake"},
        {"r", "5"},
        {"p", "captures/c-" + [&] {
             char hex[8];
             snprintf(hex, sizeof hex, "%04x", unsigned(c));
             return std::string(hex);
         }() + ".pcap"},
        {"t0", at(-60000)},
        {"t1", at(-30000)},
        {"t2", at(0)},
        {"y", "day " + num(now_ms / 1000 - 60) + " tz" + num(domain_)},
    };
    for (const auto& [column, value] : expected)
        EXPECT_EQ(get(tables::cdr, r, column), value) << column;
    EXPECT_FALSE(tables::cobjs.exists(c));
    EXPECT_EQ(call_timers.size(), 0u);
    // The gauges count what is left after the removal.
    note_gauges();
    EXPECT_EQ(seen, (std::vector<std::string>{"jsEmitCdr " + num(domain_) + " " + num(r), "gauges 1 1",
                                              "domain_gauges " + num(domain_) + " 1 1"}));

    // Without `pcap` the column stays empty.
    const int32_t plain = call({{"id", "a2@pbx"}});
    write_call_cdr_at(plain, now);
    EXPECT_EQ(get(tables::cdr, tables::cdr.find("i", "a2@pbx"), "p"), "");
}

// The CDR id, the feature-code filter and the statistics, which count every
// finished call.
TEST_F(cdr, which_calls_are_recorded)
{
    struct case_ {
        const char* cdrid;
        const char* id;
        const char* to;
        const char* ignore_star;
        const char* recorded; // the CDR id of the row, or nullptr for none
        bool legs_kept;
    } cases[] = {
        {"", "x1", "<sip:41@example.org>", "", "x1", true},
        {"c2", "x2", "<sip:41@example.org>", "", "c2", true},
        {"", "", "<sip:41@example.org>", "", nullptr, true},
        {"", "x4", "<sip:*72@example.org>", "", nullptr, false},
        {"", "x5", "<tel:*72>", "true", nullptr, false},
        {"", "x6", "<sip:*72@example.org>", "false", "x6", true},
        {"", "x7", "<sip:72*@example.org>", "", "x7", true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.id) + " " + k.to + " ignore_star_cdr=" + k.ignore_star);
        tables::domains.set(domain_, "ignore_star_cdr", k.ignore_star, false, false);
        const std::string cid = *k.cdrid ? k.cdrid : k.id;
        for (indexed_table* t : {&tables::cdre, &tables::cdrt, &tables::cdri}) {
            row(*t, {{"cid", cid}});
            row(*t, {{"cid", "someone-else"}});
        }
        // The orphan pass would take the per-leg rows of unrecorded calls.
        row(tables::cdr, {{"i", cid}});
        row(tables::cdr, {{"i", "someone-else"}});
        const int before = tables::cdr.row_ids.size();
        const int64_t answered = call_stats.answered_calls;
        const int32_t c = call({{"cdrid", k.cdrid}, {"id", k.id}, {"to", k.to}});

        write_call_cdr_at(c, now);

        EXPECT_EQ(tables::cdr.row_ids.size(), before + (k.recorded ? 1 : 0));
        if (k.recorded) {
            EXPECT_EQ(tables::cdr.count("i", k.recorded), 2);
        }
        for (indexed_table* t : {&tables::cdre, &tables::cdrt, &tables::cdri}) {
            EXPECT_EQ(t->count("cid", text(cid)), k.legs_kept ? 1 : 0);
            EXPECT_EQ(t->count("cid", "someone-else"), 1);
        }
        EXPECT_EQ(call_stats.answered_calls, answered + 1);
        for (indexed_table* t : {&tables::cdr, &tables::cdre, &tables::cdrt, &tables::cdri})
            t->remove_rows(t->row_ids);
    }
}

TEST_F(cdr, connected_seconds_are_rounded_and_unanswered_calls_counted_apart)
{
    struct case_ {
        const char* state;
        int64_t connected_ms; // 0: never connected
        int64_t seconds;
        bool answered;
    } cases[] = {
        {"connected", 2500, 3, true}, {"connected", 2499, 2, true}, {"connected", 0, 0, true},
        {"alerting", 0, 0, false},    {"idle", 0, 0, false},        {"", 500, 1, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.state) + " " + num(k.connected_ms));
        const int64_t answered = call_stats.answered_calls, unanswered = call_stats.unanswered_calls,
                      seconds = call_stats.answered_seconds;
        const int32_t c = call({{"id", "s@pbx"}, {"state", k.state}, {"t1", k.connected_ms ? at(-k.connected_ms) : ""}});
        write_call_cdr_at(c, now);
        EXPECT_EQ(call_stats.answered_calls - answered, k.answered ? 1 : 0);
        EXPECT_EQ(call_stats.unanswered_calls - unanswered, k.answered ? 0 : 1);
        EXPECT_EQ(call_stats.answered_seconds - seconds, k.seconds);
    }
}

// The last leg of a call object that is gone already writes nothing and
// counts nothing.
TEST_F(cdr, a_call_object_that_is_gone_is_not_counted_again)
{
    const int64_t answered = call_stats.answered_calls, unanswered = call_stats.unanswered_calls;
    const int32_t c = call({{"id", "gone@pbx"}});
    write_call_cdr_at(c, now);
    note_gauges();
    seen.clear();
    write_call_cdr_at(c, now);
    note_gauges();
    EXPECT_EQ(call_stats.answered_calls - answered, 1);
    EXPECT_EQ(call_stats.unanswered_calls, unanswered);
    EXPECT_EQ(tables::cdr.count("i", "gone@pbx"), 1);
    EXPECT_TRUE(seen.empty());
}

TEST_F(cdr, a_second_call_with_the_same_id_is_logged_and_recorded)
{
    test_support::log_capture log(log_category_general, 1);
    row(tables::cdr, {{"i", "dup@pbx"}, {"f", "<sip:40@a>"}, {"t", "<sip:41@a>"}, {"t0", at(-3'661'500)}});
    const int32_t c = call({{"id", "dup@pbx"}, {"t0", at(-1500)}});
    write_call_cdr_at(c, now);
    EXPECT_EQ(tables::cdr.count("i", "dup@pbx"), 2);
    EXPECT_TRUE(log.has("1 Call-ID dup@pbx already used 3660s ago from <sip:40@a> to <sip:41@a>")) << log.all();
}

TEST_F(cdr, the_count_limit_deletes_a_hundred_records_per_call)
{
    ctrl_write_setting(setting_max_cdr_num, "0");
    for (int i = 0; i < 250; ++i) {
        cdr_row("n" + num(i), at(0), domain_);
        row(tables::cdre, {{"cid", "n" + num(i)}});
    }
    for (int left : {150, 50, 0}) {
        write_call_cdr_at(call({}), now);
        EXPECT_EQ(tables::cdr.row_ids.size(), left);
        EXPECT_EQ(tables::cdre.row_ids.size(), left);
    }
    // The oldest went first.
    ctrl_write_setting(setting_max_cdr_num, "2");
    for (int i = 0; i < 4; ++i)
        cdr_row("m" + num(i), at(0), domain_);
    write_call_cdr_at(call({}), now);
    EXPECT_EQ(tables::cdr.count("i", "m0") + tables::cdr.count("i", "m1"), 0);
    EXPECT_EQ(tables::cdr.count("i", "m2") + tables::cdr.count("i", "m3"), 2);
}

TEST_F(cdr, the_age_limit_keeps_what_is_young_enough)
{
    struct case_ {
        const char* domain_keep;
        const char* system_keep;
        int64_t age_ms;
        bool kept;
    } cases[] = {
        {"0", "4w", 1000, false},      {"0", "4w", 0, true},           {"", "2d", 2 * 86400000 - 1000, true},
        {"", "2d", 2 * 86400000 + 1000, false}, {" 2d ", "0", 2 * 86400000, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string("keep '") + k.domain_keep + "' / '" + k.system_keep + "', age " + num(k.age_ms));
        tables::domains.set(domain_, "cdr_keep", k.domain_keep, false, false);
        ctrl_write_setting(setting_cdr_keep, k.system_keep);
        cdr_row("old", at(-k.age_ms), domain_);
        write_call_cdr_at(call({}), now);
        EXPECT_EQ(tables::cdr.count("i", "old"), k.kept ? 1 : 0);
        tables::cdr.remove_rows(tables::cdr.row_ids);
    }

    // A hundred per call, and a row without start always goes; other
    // domains' rows stay.
    tables::domains.set(domain_, "cdr_keep", "0", false, false);
    const int32_t other = row(tables::domains, {{"cdr_keep", "1w"}});
    cdr_row("no-start", "", domain_);
    for (int i = 0; i < 150; ++i)
        cdr_row("o" + num(i), at(-5000), domain_);
    cdr_row("elsewhere", at(-5000), other);
    write_call_cdr_at(call({}), now);
    EXPECT_EQ(tables::cdr.count("d", text(num(domain_))), 51);
    EXPECT_EQ(tables::cdr.count("i", "no-start"), 0);
    EXPECT_EQ(tables::cdr.count("i", "elsewhere"), 1);
}

TEST_F(cdr, the_orphan_pass_stops_at_the_first_row_with_a_cdr)
{
    cdr_row("kept", at(0), domain_);
    const int32_t gone = row(tables::cdri, {{"cid", "gone1"}});
    const int32_t kept = row(tables::cdri, {{"cid", "kept"}});
    const int32_t later = row(tables::cdri, {{"cid", "gone2"}});
    const int32_t trunk_orphan = row(tables::cdrt, {{"cid", "gone3"}});
    write_call_cdr_at(call({}), now);
    EXPECT_FALSE(tables::cdri.exists(gone));
    EXPECT_TRUE(tables::cdri.exists(kept));
    EXPECT_TRUE(tables::cdri.exists(later));
    EXPECT_FALSE(tables::cdrt.exists(trunk_orphan));
}

// Recording files go with their rows, but only in the data directory or
// below the fixed folders of an absolute record_location.
TEST_F(cdr, trimmed_recordings_lose_their_files_only_in_allowed_places)
{
    test_support::log_capture log(log_category_general, 1);
    const std::string outside = std::filesystem::current_path().string() + "-outside/keep.wav";
    const std::string store = std::filesystem::current_path().string() + "-store";
    touch(outside);
    touch(store + "/rec/7/a.wav");
    touch("recordings/a.wav");
    ctrl_write_setting(216, text(store + "/rec/$r/$o/$a.wav"));
    ctrl_write_setting(setting_max_rec_num, "0");
    for (const std::string& f :
         {std::string("recordings/a.wav"), outside, store + "/rec/7/a.wav", store + "/rec/../x.wav", std::string("")})
        row(tables::recs, {{"f", f}, {"d", num(domain_)}, {"t", at(0)}});

    write_call_cdr_at(call({}), now);

    EXPECT_EQ(tables::recs.row_ids.size(), 0);
    EXPECT_FALSE(exists_on_disk("recordings/a.wav"));
    EXPECT_FALSE(exists_on_disk(store + "/rec/7/a.wav"));
    EXPECT_TRUE(exists_on_disk(outside));
    EXPECT_TRUE(log.has("1 Cannot remove file " + outside)) << log.all();
    EXPECT_TRUE(log.has("1 Cannot remove file " + store + "/rec/../x.wav")) << log.all();
    std::filesystem::remove_all(std::filesystem::path(outside).parent_path());
    std::filesystem::remove_all(store);

    // The age pass takes the file too.
    ctrl_write_setting(setting_max_rec_num, "25000");
    tables::domains.set(domain_, "rec_keep", "1h", false, false);
    touch("recordings/old.wav");
    touch("recordings/new.wav");
    row(tables::recs, {{"f", "recordings/old.wav"}, {"d", num(domain_)}, {"t", at(-3601000)}});
    row(tables::recs, {{"f", "recordings/new.wav"}, {"d", num(domain_)}, {"t", at(-3599000)}});
    write_call_cdr_at(call({}), now);
    EXPECT_FALSE(exists_on_disk("recordings/old.wav"));
    EXPECT_TRUE(exists_on_disk("recordings/new.wav"));
    EXPECT_EQ(tables::recs.row_ids.size(), 1);
}

// The capture file of a deleted record is checked the same way.
TEST_F(cdr, a_deleted_record_takes_its_capture_file_only_from_allowed_places)
{
    test_support::log_capture log(log_category_general, 1);
    touch("captures/c-0001.pcap");
    const int32_t inside = row(tables::cdr, {{"i", "a"}, {"p", "captures/c-0001.pcap"}});
    const int32_t outside = row(tables::cdr, {{"i", "b"}, {"p", "../c-0002.pcap"}});
    delete_call_record(inside);
    delete_call_record(outside);
    EXPECT_FALSE(exists_on_disk("captures/c-0001.pcap"));
    EXPECT_FALSE(tables::cdr.exists(inside));
    EXPECT_FALSE(tables::cdr.exists(outside));
    EXPECT_TRUE(log.has("1 Cannot remove file ../c-0002.pcap")) << log.all();
}

TEST_F(cdr, a_login_is_recorded_as_a_pseudo_call)
{
    const int32_t agent = row(tables::users, {{"domain", num(domain_)}});
    const int32_t group = row(tables::users, {{"domain", num(domain_)}});
    write_login_cdr(agent, group, text("Shift start"), true);
    write_login_cdr(agent, group, text("Break"), false);
    ASSERT_EQ(tables::cdr.row_ids.size(), 2);
    const int32_t login = *tables::cdr.row_ids.begin();
    const int32_t logout = login + 1;
    EXPECT_EQ(get(tables::cdr, login, "i"), "");
    EXPECT_EQ(get(tables::cdr, login, "d"), num(domain_));
    EXPECT_EQ(get(tables::cdr, login, "w"), "Shift start true");
    EXPECT_EQ(get(tables::cdr, logout, "w"), "Break false");
    EXPECT_EQ(get(tables::cdr, login, "f"), str(account_name_addr(agent)));
    EXPECT_EQ(get(tables::cdr, login, "t"), str(account_name_addr(group)));
    const std::string t0 = get(tables::cdr, login, "t0");
    EXPECT_FALSE(t0.empty());
    EXPECT_EQ(get(tables::cdr, login, "t1"), t0);
    EXPECT_EQ(get(tables::cdr, login, "t2"), t0);
    EXPECT_EQ(seen, (std::vector<std::string>{"jsEmitCdr " + num(domain_) + " " + num(login),
                                              "jsEmitCdr " + num(domain_) + " " + num(logout)}));
}

// ---- expired legs ----

TEST_F(cdr, legs_older_than_the_longest_call_are_removed)
{
    struct case_ {
        const char* domain_limit;
        const char* system_limit;
        int64_t age_s; // -1: no start
        bool removed;
    } cases[] = {
        {"7200", "0", 7799, false}, {"7200", "0", 7801, true}, {"", "7200", 7801, true},
        {"0", "0", 28799, false},   {"0", "0", 28801, true},   {"", "0", -1, false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.domain_limit) + "/" + k.system_limit + " age " + num(k.age_s));
        tables::domains.set(domain_, "max_call_duration", k.domain_limit, false, false);
        ctrl_write_setting(setting_max_call_duration, k.system_limit);
        seen.clear();
        const int32_t c = call({});
        const int32_t l = row(tables::legs, {{"ref", num(c)}, {"start", k.age_s < 0 ? "" : at(-k.age_s * 1000)}});
        dump_expired_call_at(now);
        EXPECT_EQ(tables::legs.exists(l), !k.removed);
        EXPECT_EQ(exists_on_disk("expired-" + num(l) + ".txt"), k.removed);
        std::filesystem::remove("expired-" + num(l) + ".txt");
        tables::legs.clear();
    }
}

TEST_F(cdr, an_expired_leg_is_logged_and_saved)
{
    test_support::log_capture log(log_category_general, 0);
    const int32_t c = call({});
    const int32_t l = row(tables::legs, {{"ref", num(c)}, {"id", "17"}, {"ext", "40"}, {"from", "<sip:a@b>"},
                                         {"start", at(-30000 * 1000)}, {"cc", "1.5"}, {"prio", "3"}});
    const std::string dump = str(expired_leg_dump(l));
    dump_expired_call_at(now);

    std::string expected;
    const std::pair<const char*, std::string> lines[] = {
        {"reference", num(c)},  {"call_id", "17"},  {"extension", "40"}, {"trunk", ""},
        {"registration", ""},   {"inbound", ""},    {"from", "<sip:a@b>"}, {"to", ""},
        {"state", ""},          {"start", at(-30000 * 1000)}, {"connect", ""}, {"dtmf_stamp", ""},
        {"charge_user", ""},    {"charge_local_party", ""}, {"charge_remote_party", ""}, {"charge_price", ""},
        {"charge_duration", ""}, {"charge_cost", "1.5"}, {"secure", ""}, {"codec", ""},
        {"tap", ""},            {"listener", ""},   {"source", ""},      {"rec_info", ""},
        {"rec_modes", ""},      {"dp_prio", "3"},
    };
    for (const auto& [label, value] : lines)
        expected += std::string(label) + ": " + value + "\r\n";
    EXPECT_EQ(dump, expected);
    std::ifstream in("expired-" + num(l) + ".txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    EXPECT_TRUE(log.has("0 Removing expired call")) << log.all();
    EXPECT_FALSE(tables::legs.exists(l));
    // The call's last leg took the call object with it.
    EXPECT_EQ(seen, (std::vector<std::string>{"write_cdr " + num(c) + " " + num(l)}));
    EXPECT_FALSE(tables::cobjs.exists(c));
}

TEST_F(cdr, call_ends_scan_for_expired_legs_at_most_once_a_second)
{
    // Far from the times of the other tests: the scan's clock is the process's.
    const time_ms later(now.value + 100000000);
    // The expired legs share a call with a live leg: their removal leaves
    // that call running, so no CDR of its own starts a scan at the process's
    // clock in between.
    const int32_t host = call({});
    row(tables::legs, {{"ref", num(host)}, {"start", str(later.to_text())}});
    const int32_t stale = row(tables::legs, {{"ref", num(host)}, {"start", at(-30000 * 1000)}});
    write_call_cdr_at(call({}), later);
    EXPECT_FALSE(tables::legs.exists(stale));
    const int32_t next = row(tables::legs, {{"ref", num(host)}, {"start", at(-30000 * 1000)}});
    write_call_cdr_at(call({}), time_ms(later.value + 999));
    EXPECT_TRUE(tables::legs.exists(next));
    write_call_cdr_at(call({}), time_ms(later.value + 1000));
    EXPECT_FALSE(tables::legs.exists(next));
    std::filesystem::remove("expired-" + num(stale) + ".txt");
    std::filesystem::remove("expired-" + num(next) + ".txt");
}

// The removal of the second expired leg writes the call's CDR, which runs
// the scan again inside the first one: every leg goes exactly once, and the
// call has one CDR.
TEST_F(cdr, a_nested_scan_removes_no_leg_twice)
{
    ctrl_write_setting(setting_max_call_duration, "60");
    // Real time here: the records must not be old enough for the age limit.
    const std::string started = str(time_ms::now().to_text());
    const int32_t c = call({{"id", "nest@pbx"}, {"t0", started}});
    const int32_t d = call({{"id", "other@pbx"}, {"t0", started}});
    const std::string dom = num(domain_);
    const int32_t a = row(tables::legs, {{"ref", num(c)}, {"domain", dom}, {"start", "1000.5"}});
    const int32_t b = row(tables::legs, {{"ref", num(c)}, {"domain", dom}, {"start", "1000.5"}});
    const int32_t e = row(tables::legs, {{"ref", num(d)}, {"domain", dom}, {"start", "1000.5"}});
    dump_expired_call();
    note_gauges();
    EXPECT_EQ(seen, (std::vector<std::string>{"write_cdr " + num(c) + " " + num(a), "write_cdr " + num(c) + " " + num(b),
                                              "jsEmitCdr " + num(domain_) + " 1", "gauges 1 1",
                                              "domain_gauges " + num(domain_) + " 1 1",
                                              "write_cdr " + num(d) + " " + num(e),
                                              "jsEmitCdr " + num(domain_) + " 2", "gauges 0 0",
                                              "domain_gauges " + num(domain_) + " 0 0"}));
    EXPECT_EQ(tables::legs.size(), 0);
    EXPECT_EQ(tables::cdr.count("i", "nest@pbx"), 1);
    EXPECT_EQ(tables::cdr.count("i", "other@pbx"), 1);
}

} // namespace cdr_test_cpp
