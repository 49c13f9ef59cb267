/*
 * Drives the end of a call on table rows: hanging up live legs, removing a leg with what depends
 * on it, closing the call object with its CDR, and deleting a stored CDR. The fixture makes one
 * call and adds legs that refer to it; the code under test changes the rows, and fakes behind the
 * call hooks append lines to the shared list seen. The tests compare both the rows left over and
 * the order of those lines. Hanging up marks a leg as terminated while its row stays, and removing
 * the row is a separate step, so the two are tested apart.
 */
#include "call/hangup.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "call/leg_lists.h"
#include "call_rows.h"
#include "core/files.h"
#include "core/time_ms.h"
#include "core/usage.h"
#include "support/log_capture.h"

namespace hangup_test_cpp {

using namespace pbx;
using namespace call_test;

namespace {

class hangup : public call_rows {
protected:
    void SetUp() override
    {
        call_rows::SetUp();
        call_ = row(tables::cobjs, {{"domain", "0"}});
    }

    // Adds a leg to the current call_. The port goes into the column "id" and is not the row
    // number returned here, which the calls under test expect. One more column can be given by
    // name for the cases that need it.
    int32_t leg(const std::string& state, const std::string& port, const char* extra_column = nullptr,
                const std::string& extra_value = "")
    {
        const int32_t id = row(tables::legs, {{"ref", num(call_)}, {"state", state}, {"id", port}});
        if (extra_column)
            tables::legs.set(id, extra_column, text(extra_value), false, false);
        return id;
    }

    // A user account of type "extensions"; its row of "extensions" in row.
    int32_t extension(int32_t* row_id = nullptr)
    {
        // An account is two rows: one in the type's own table and one in users whose "type" and
        // "id" point at it. Callers get the users row, but the avail stamp is written to the
        // extensions row, hence the out parameter.
        const int32_t ext = row(tables::extensions, {});
        if (row_id)
            *row_id = ext;
        return row(tables::users, {{"type", "extensions"}, {"id", num(ext)}});
    }

    // finishing_a_call replaces this for each of its cases, so that leg() attaches the new legs to
    // that case's call.
    int32_t call_ = 0;
};

// The last value of a legs counter.
int32_t last_count(resource_usage& counter)
{
    // The -1 keeps a counter without history apart from one whose newest value is zero legs, so a
    // removal that recorded nothing cannot pass as a count of 0.
    std::vector<int32_t> history;
    counter.history(usage_clock(), history);
    return history.empty() ? -1 : history.back();
}

std::string hangup_of(int32_t leg, const std::string& port, int code, const std::string& reason)
{
    // File and group are empty and no flag is set in a plain hangup. As they are part of the text,
    // a hangup that passed a file or a group would fail the comparison.
    return "post_dialog_state " + num(leg) + " port=" + port + " file= noflags group= " + num(code) + " " + reason;
}

} // namespace

TEST_F(hangup, hanging_up_a_call_ends_its_live_legs_and_all_its_timers)
{
    test_support::log_capture log(log_category_app, 8);
    const int32_t a = leg("connected", "3");
    const int32_t b = leg("terminated", "4");
    const int32_t c = leg("alerting", "5");
    // One timer hangs on a leg and one on the call itself; the check for zero timers further down
    // needs both kinds to be cancelled.
    set_leg_timer(call_, a, 1000, "tocrg", "true", true);
    set_call_timer(call_, 1000, "max_call_duration", "");

    hangup_call(call_, 1487, shared_string("Request Terminated"), false);

    // Leg b was terminated beforehand and gets no line here, although the log below still names
    // it. The code 1487 and its reason reach both live legs unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{hangup_of(a, "3", 1487, "Request Terminated"),
                                              hangup_of(c, "5", 1487, "Request Terminated")}));
    for (int32_t l : {a, b, c})
        EXPECT_EQ(get(tables::legs, l, "state"), "terminated");
    // The state before the hangup is kept in prevstate, so it can still be told that this leg had
    // been connected.
    EXPECT_EQ(get(tables::legs, a, "prevstate"), "connected");
    EXPECT_EQ(call_timers.size(), 0u);
    EXPECT_EQ(queued(), 0u);
    const std::string p = "Port " + num(call_) + ": ";
    EXPECT_EQ(log.texts(8), (std::vector<std::string>{p + "Hangup", p + "Hangup leg " + num(a), p + "Hangup leg " + num(b),
                                                      p + "Hangup leg " + num(c)}));
    // The rows stay until the server half reports the ends.
    EXPECT_EQ(tables::legs.count("ref", shared_string(call_)), 3);
}

// Legs all terminated: nothing goes to the server half; the finish flag
// removes the rows and writes the CDR, which takes the call object with it.
// A call without legs writes it at once.
TEST_F(hangup, finishing_a_call)
{
    struct case_ {
        int legs;
        bool finish;
        int legs_left;
        bool cdr;
    } cases[] = {
        {2, false, 2, false},
        {2, true, 0, true},
        {0, false, 0, true},
        {0, true, 0, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::to_string(c.legs) + (c.finish ? " finish" : ""));
        // The case without the finish flag leaves its two legs behind, so they have to go before
        // the next case counts its own.
        tables::legs.clear();
        seen.clear();
        // The id differs from case to case, such as finish2@pbx and finish2f@pbx. Otherwise the
        // CDR count below could pick up a record written by an earlier case.
        const std::string cdr_id = "finish" + std::to_string(c.legs) + (c.finish ? "f" : "") + "@pbx";
        call_ = row(tables::cobjs, {{"domain", "0"}, {"id", cdr_id}});
        for (int i = 0; i < c.legs; ++i)
            leg("terminated", num(i));
        // The timer is set with the fixed leg number 1 even where the case has no legs, so that
        // the final check on call_timers has something to remove in all four cases.
        set_leg_timer(call_, 1, 1000, "tocrg", "true", true);
        hangup_call(call_, 486, shared_string("Busy Here"), c.finish);
        EXPECT_EQ(tables::legs.count("ref", shared_string(call_)), c.legs_left);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(tables::cdr.count("i", text(cdr_id)), c.cdr ? 1 : 0);
        // The call object and its CDR exclude each other here: the object is gone exactly in the
        // cases where the record was written.
        EXPECT_EQ(tables::cobjs.exists(call_), !c.cdr);
        EXPECT_EQ(call_timers.size(), 0u);
    }
}

TEST_F(hangup, hanging_up_a_terminated_leg_only_logs)
{
    test_support::log_capture log(log_category_app, 8);
    const int32_t l = leg("terminated", "3");
    // Hanging up stores the old state in prevstate. A second pass over a terminated leg would
    // replace "alerting" with "terminated", so the value surviving shows that the row was left
    // alone.
    tables::legs.set(l, "prevstate", "alerting", false, false);
    hangup_leg(call_, l, 486, shared_string("Busy Here"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(get(tables::legs, l, "prevstate"), "alerting");
    EXPECT_EQ(log.texts(8), (std::vector<std::string>{"Port " + num(call_) + ": Hangup leg " + num(l)}));
}

TEST_F(hangup, disconnecting_the_others_spares_the_main_the_kept_and_the_team_held_legs)
{
    const int32_t main_leg = leg("connected", "1");
    // The main leg is the one named in the call object's "leg" column; nothing in the leg's own
    // row marks it.
    tables::cobjs.set(call_, "leg", shared_string(main_leg), false, false);
    const int32_t kept = leg("connected", "2");
    const int32_t team = leg("onhold", "3", "teamshold", "true");
    // The text "false" in teamshold counts as not held, so this leg ends just like the next one,
    // where the column is unset.
    const int32_t other = leg("alerting", "4", "teamshold", "false");
    const int32_t another = leg("ringback", "5");

    disconnect_other_legs(call_, kept, 200, shared_string("OK"));
    EXPECT_EQ(seen, (std::vector<std::string>{hangup_of(other, "4", 200, "OK"), hangup_of(another, "5", 200, "OK")}));
    for (int32_t l : {main_leg, kept, team})
        EXPECT_NE(get(tables::legs, l, "state"), "terminated");

    // With the main leg as the kept one.
    seen.clear();
    // This time nothing protects the leg kept before, so it is hung up. The legs on ports 4 and 5
    // were terminated by the first call and give no second line, and the team-held leg is spared
    // again.
    disconnect_other_legs(call_, main_leg, 200, shared_string("OK"));
    EXPECT_EQ(seen, (std::vector<std::string>{hangup_of(kept, "2", 200, "OK")}));
}

// The extension's `avail` stamp comes with its last leg, when that leg had
// been answered.
TEST_F(hangup, the_last_answered_leg_of_an_extension_stamps_its_availability)
{
    // The removal of the last leg decides, by that leg's own connect time. With only the first
    // answered there is no stamp at all: at the first removal another leg remained, and at the
    // second the last leg had no connect time.
    struct case_ {
        const char* what;
        bool first_answered;
        bool second_answered;
        bool stamp_first;
        bool stamp_second;
    } cases[] = {
        {"both answered", true, true, false, true},
        {"only the first answered", true, false, false, false},
        {"only the second answered", false, true, false, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        tables::legs.clear();
        int32_t ext_row = 0;
        // A new extension for each case starts with an empty avail, so a stamp from an earlier
        // case cannot be mistaken for one of this case.
        const int32_t ext = extension(&ext_row);
        const int32_t first = leg("terminated", "1", "ext", num(ext));
        const int32_t second = leg("terminated", "2", "ext", num(ext));
        tables::legs.set(first, "connect", c.first_answered ? "1700000000.5" : "", false, false);
        tables::legs.set(second, "connect", c.second_answered ? "1700000001.5" : "", false, false);
        for (auto [l, stamp] : {std::pair{first, c.stamp_first}, std::pair{second, c.stamp_second}}) {
            // The exact stamp cannot be known, so readings before and after the removal enclose
            // it, and the value decoded from avail has to lie between them.
            const int64_t before = ticks_now();
            remove_leg(call_, l, shared_string("stats"));
            const int64_t after = ticks_now();
            const std::string avail = get(tables::extensions, ext_row, "avail");
            if (!stamp) {
                EXPECT_EQ(avail, "");
                continue;
            }
            // The counter's eight bytes, least significant first.
            const uint64_t value = counter_of_hex(text(avail));
            std::string expected;
            for (int i = 0; i < 8; ++i) {
                char byte[3];
                // Byte i is taken from bit 8*i upwards, so the value 1 becomes 0100000000000000.
                // Rebuilding the text from the decoded value also checks that the digits are lower
                // case.
                std::snprintf(byte, sizeof byte, "%02x", unsigned(value >> (8 * i)) & 0xffu);
                expected += byte;
            }
            EXPECT_EQ(avail, expected);
            EXPECT_GE(int64_t(value), before);
            EXPECT_LE(int64_t(value), after);
        }
    }
}

TEST_F(hangup, removing_a_leg_in_order)
{
    test_support::log_capture log(log_category_general, 8);
    int32_t ext_row = 0;
    const int32_t ext = extension(&ext_row);
    const int32_t trunk = row(tables::trunks, {{"name", "carrier"}});
    const int32_t line = row(tables::colines, {{"user", ""}});
    const int32_t line_account = row(tables::users, {{"type", "colines"}, {"id", num(line)}});
    // This second leg keeps the call object alive through the first removal, so that the end of
    // the call can be tested separately further down.
    const int32_t kept = leg("connected", "8");
    const int32_t l = leg("terminated", "12", "ext", num(ext));
    tables::legs.set(l, "trunk", shared_string(trunk), false, false);
    tables::legs.set(l, "cid", "a1b2c3d4@pbx", false, false);
    tables::legs.set(l, "connect", "1700000000.5", false, false);
    // The line's row points at the leg by its row number. The removal has to clear that reference,
    // or the line would go on naming a row that no longer exists.
    tables::colines.set(line, "leg", shared_string(l), false, false);
    const int64_t second = counter_frequency;
    const int64_t now = ticks_now();
    // The first two entries have the flag set, a start stamp and no duration, so the removal must
    // work the duration out from the clock. The third has the flag off and already carries 41,
    // which has to come through unchanged.
    recording_list recordings = {
        {shared_string("tape"), shared_string("a.wav"), shared_string("gsm"), true, 0, 0,
         hex_of_8_bytes(uint64_t(now - 3 * second - second * 4 / 10)), shared_string()},
        {shared_string("tape"), shared_string("b.wav"), shared_string("gsm"), true, 0, 0,
         hex_of_8_bytes(uint64_t(now - 2 * second - second * 6 / 10)), shared_string()},
        {shared_string("tape"), shared_string("c.wav"), shared_string("gsm"), false, 0, 0, shared_string("00"),
         shared_string("41")},
    };
    tables::legs.set(l, "reci", reci_list_format(recordings), false, false);

    // The leg's records are written while its row still holds what they need.
    static std::string reci_seen, stat_seen;
    // The row is gone once remove_leg returns, so the hook copies what it needs while it runs. The
    // copies are static because a lambda without captures can still use those.
    call_neighbours.write_cdr = [](int32_t call, int32_t leg) {
        note({"write_cdr", num(call), num(leg)});
        reci_seen = str(tables::legs.get(leg, "reci"));
        stat_seen = str(tables::legs.get(leg, "stat"));
    };

    // The leg counters of the extension and the trunk held 5 legs a slot
    // before the removal.
    reset_resource_usage();
    static int64_t usage_now = 0;
    usage_now = ticks_now();
    test_support::seam_override<int64_t (*)()> clock(usage_clock, [] { return usage_now; });
    usage_set_extension_legs(usage_now, ext, 5);
    usage_set_trunk_legs(usage_now, trunk, 5);
    // The 5 legs were recorded at the earlier time. The removal has to record 0 at the later one,
    // which last_count then finds as the newest value.
    usage_now += 7 * 60 * counter_frequency;

    remove_leg(call_, l, shared_string("MOS=4.3"));

    EXPECT_FALSE(tables::legs.exists(l));
    EXPECT_EQ(stat_seen, "MOS=4.3");
    recording_list finished;
    reci_list_parse(text(reci_seen), finished);
    ASSERT_EQ(finished.size(), 3u);
    // Rounded: 3.4 s gives 3, 2.6 s gives 3 (the test may take a moment).
    EXPECT_TRUE(str(finished[0].duration) == "3" || str(finished[0].duration) == "4") << str(finished[0].duration);
    EXPECT_TRUE(str(finished[1].duration) == "3" || str(finished[1].duration) == "4") << str(finished[1].duration);
    EXPECT_EQ(str(finished[2].duration), "41");
    // The durations depend on the clock and were checked above. Blanking them, and putting the
    // original third entry back, lets one comparison cover the remaining fields of the first two.
    finished[0].duration = finished[1].duration = shared_string();
    finished[2] = recordings[2];
    EXPECT_EQ(finished, recordings);

    // The order matters: the CDR comes first, then the lamp of the leg's extension, then that of
    // the account behind the line.
    EXPECT_EQ(seen, (std::vector<std::string>{"write_cdr " + num(call_) + " " + num(l), "dialog_state " + num(ext),
                                              "dialog_state " + num(line_account)}));
    // The leg counters of its extension and its trunk count what is left.
    EXPECT_EQ(last_count(extension_legs_usage(ext)), 0);
    EXPECT_EQ(last_count(trunk_legs_usage(trunk)), 0);
    reset_resource_usage();
    EXPECT_EQ(get(tables::extensions, ext_row, "avail").size(), 16u);
    EXPECT_EQ(get(tables::colines, line, "leg"), "");
    EXPECT_EQ(log.texts(8), (std::vector<std::string>{"Remove leg " + num(l) + ": Call port 12, SIP call id a1b2c3d4@pbx"}));

    // The call's last leg ends the call object, writing its CDR.
    EXPECT_TRUE(tables::cobjs.exists(call_));
    tables::cobjs.set(call_, "id", "last-leg@pbx", false, false);
    seen.clear();
    remove_leg(call_, kept, shared_string());
    EXPECT_EQ(seen, (std::vector<std::string>{"write_cdr " + num(call_) + " " + num(kept)}));
    EXPECT_FALSE(tables::cobjs.exists(call_));
    EXPECT_EQ(tables::cdr.count("i", shared_string("last-leg@pbx")), 1);
}

TEST_F(hangup, counter_stamps_read_back)
{
    struct case_ {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"0100000000000000", 1}, {"efcdab8967452301", 0x0123456789abcdefull}, {"EFCDAB8967452301", 0x0123456789abcdefull},
        {"01000000000000", 0}, {"010000000000000000", 0}, {"zz00000000000000", 0}, {"", 0},
    };
    for (const case_& c : cases)
        EXPECT_EQ(counter_of_hex(shared_string(c.text)), c.value) << c.text;
    // The highest and the lowest bit are both set, so a sign or byte-order mistake in either
    // direction would show.
    EXPECT_EQ(counter_of_hex(hex_of_8_bytes(0x8000000000000001ull)), 0x8000000000000001ull);
}

TEST_F(hangup, deleting_a_call_record_takes_its_rows_and_capture_file)
{
    ASSERT_TRUE(save_file("pcap", shared_string("captures/c1.pcap")));
    ASSERT_TRUE(save_file("pcap", shared_string("captures/other.pcap")));
    const int32_t record = row(tables::cdr, {{"i", "c1@pbx"}, {"p", "captures/c1.pcap"}});
    const int32_t other = row(tables::cdr, {{"i", "c2@pbx"}, {"p", "captures/other.pcap"}});
    // Pairs of table and row number let one loop check three tables. Rows with an empty cid belong
    // to theirs, because a record that has a call id must not take them along.
    std::vector<std::pair<indexed_table*, int32_t>> mine, theirs;
    for (indexed_table* t : {&tables::cdre, &tables::cdrt, &tables::cdri}) {
        mine.emplace_back(t, row(*t, {{"cid", "c1@pbx"}}));
        mine.emplace_back(t, row(*t, {{"cid", "c1@pbx"}}));
        theirs.emplace_back(t, row(*t, {{"cid", "c2@pbx"}}));
        theirs.emplace_back(t, row(*t, {{"cid", ""}}));
    }

    delete_call_record(record);

    EXPECT_FALSE(tables::cdr.exists(record));
    EXPECT_TRUE(tables::cdr.exists(other));
    for (auto [t, id] : mine)
        EXPECT_FALSE(t->exists(id));
    for (auto [t, id] : theirs)
        EXPECT_TRUE(t->exists(id));
    EXPECT_FALSE(file_exists(shared_string("captures/c1.pcap")));
    EXPECT_TRUE(file_exists(shared_string("captures/other.pcap")));
}

TEST_F(hangup, a_call_record_without_call_id_still_goes)
{
    test_support::log_capture log(log_category_app, 1);
    ASSERT_TRUE(save_file("pcap", shared_string("c.pcap")));
    const int32_t record = row(tables::cdr, {{"p", "c.pcap"}});
    // With no call id in the record, the empty text still serves as the key: this row with an
    // empty cid goes along, while the one of c2@pbx stays.
    const int32_t orphan = row(tables::cdri, {{"cid", ""}});
    const int32_t kept = row(tables::cdri, {{"cid", "c2@pbx"}});
    delete_call_record(record);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 Object " + num(record) + " has no CDR call-ID"}));
    EXPECT_FALSE(tables::cdr.exists(record));
    EXPECT_FALSE(file_exists(shared_string("c.pcap")));
    EXPECT_FALSE(tables::cdri.exists(orphan));
    EXPECT_TRUE(tables::cdri.exists(kept));

    // A row that is not there only logs.
    log.clear();
    delete_call_record(record);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(tables::cdri.exists(kept));
}

} // namespace hangup_test_cpp
