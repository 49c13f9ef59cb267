// The web list of a group's calls, the file names of a group's recorded
// announcements, and closing a group: its queued calls leave, the longest
// waiting first, each reported with its own state.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "app_fixture.h"
#include "apps/acd/acd.h"
#include "apps/acd/acd_stats.h"
#include "apps/neighbours.h"
#include "apps/starcode/neighbours.h"
#include "acd_wired.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "net/client_loop.h"
#include "net/neighbours.h"
#include "web/neighbours.h"

namespace acd_admin_test_cpp {

using namespace apps_test;
using pbx::shared_string;
using pbx::time_ms;

// One "<call id> <state> <reason>" text per event report. It is at namespace scope because the
// lambda that fills it captures nothing and could not reach a local or a fixture member.
std::vector<std::string> acd_admin_reports;

// Gives each test one domain and helpers to make groups and calls in it. The report list outlives
// a single test, so set-up empties it.
class acd_admin : public app_fixture {
protected:
    void SetUp() override
    {
        app_fixture::SetUp();
        d_ = domain("c.example.com", {{"country_code", "1"}, {"area_code", "212"}});
        acd_admin_reports.clear();
        net_test::reset_clients();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        app_fixture::TearDown();
    }
    int32_t group(const std::string& name, const std::map<std::string, std::string>& settings = {})
    {
        return account(d_, "acds", name, settings);
    }
    // Makes a call owned by the group through `iu`, with its entry time as text in `i7`, and a
    // caller leg named after the call's number.
    int32_t call(int32_t group, const char* state, time_ms entry, const std::map<std::string, std::string>& more = {})
    {
        std::map<std::string, std::string> values = {
            {"type", "acd"}, {"iu", num(group)}, {"is", state}, {"i7", str(entry.to_text())}};
        // Assignment lets `more` replace a default as well as add a column; an insert would
        // silently keep the default.
        for (const auto& [k, v] : more)
            values[k] = v;
        const int32_t c = call_object(d_, values);
        leg(c, "caller-" + num(c));
        return c;
    }
    int32_t d_ = 0;
};

// Rows are expected in the order the calls were made, not by age: the connected call is the oldest
// and still comes second.
TEST_F(acd_admin, calls_table_rows)
{
    const int32_t g = group("700");
    const int32_t agent = account(d_, "extensions", "201");
    const time_ms now = time_ms::now();
    // 75400 ms is 1 min 15.4 s, shown as 01:15. The extra 400 ms keeps the elapsed time off a
    // second's edge while the test runs.
    const int32_t waiting = call(g, "waiting", time_ms(now.value - 75400),
                                 {{"from", "\"A&B <x>\" <sip:2125550100@c.example.com>"},
                                  {"to", "<sip:700@c.example.com>"}});
    // 3725400 ms is 3600 + 120 + 5.4 s, shown as 1:02:05: hours appear only when needed and are
    // not padded.
    const int32_t connected = call(g, "connected", time_ms(now.value - 3725400),
                                   {{"from", "<sip:2125550101@c.example.com>"}, {"ia", num(agent)}});
    const int32_t ringing = call(g, "ringing", now, {{"from", "<sip:2125550102@c.example.com>"}});
    call(g, "next", time_ms(now.value - 1000));
    // Calls of other owners are not the group's.
    call_object(d_, {{"type", "attendant"}, {"iu", num(g)}, {"is", "connected"}});
    // The attendant call has this group's `iu` but another type; this one has the right type but
    // another group. The list must match on both.
    call(group("701"), "waiting", now);

    shared_string out;
    pbx::acd_calls_table_rows(out, d_, g, shared_string("Talking"), shared_string("Ringing"),
                              shared_string("Waiting"));
    std::vector<std::string> rows;
    const std::string all = str(out);
    // Cuts the output after each "</tr>\r\n", which is 7 characters long. The fatal assertion also
    // ends the loop: with npos, end + 7 would wrap round to 6 and the scan would start over.
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find("</tr>\r\n", at);
        ASSERT_NE(end, std::string::npos) << all;
        rows.push_back(all.substr(at, end + 7 - at));
        at = end + 7;
    }
    // Fatal, because the checks below index rows 0 to 3.
    ASSERT_EQ(rows.size(), 4u) << all;
    EXPECT_EQ(rows[0].rfind("<tr><td>", 0), 0u);
    // The quoted display name contains angle brackets of its own; they must survive as escaped
    // text and not be taken for the address.
    EXPECT_NE(rows[0].find("A&#38;B &#60;x&#62;"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find("</td><td>Waiting</td><td>01:15</td><td></td></tr>\r\n"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("</td><td>Talking</td><td>1:02:05</td><td></td></tr>\r\n"), std::string::npos)
        << rows[1];
    EXPECT_NE(rows[2].find("</td><td>Ringing</td><td></td><td></td></tr>\r\n"), std::string::npos) << rows[2];
    // A call in state "next" gets the waiting label, as it has not reached an agent yet.
    EXPECT_NE(rows[3].find("</td><td>Waiting</td><td>00:01</td>"), std::string::npos) << rows[3];
    (void)waiting, (void)connected, (void)ringing;

    // The labels come from the page's request: they are text, not markup.
    pbx::acd_calls_table_rows(out, d_, g, shared_string("<img src=x onerror=alert(1)>"), shared_string("R&D"),
                              shared_string("W"));
    EXPECT_NE(str(out).find("</td><td>&#60;img src=x onerror=alert(1)&#62;</td>"), std::string::npos) << str(out);
    EXPECT_NE(str(out).find("</td><td>R&#38;D</td>"), std::string::npos) << str(out);
    EXPECT_EQ(str(out).find("<img"), std::string::npos) << str(out);

    // `out` still holds the previous table, so the empty result shows that a group without calls
    // clears it.
    pbx::acd_calls_table_rows(out, d_, group("702"), shared_string("T"), shared_string("R"), shared_string("W"));
    EXPECT_EQ(str(out), "");
}

// The text after "wavfile" must be a whole integer: "wavfile12" for group 7 gives acd12_7.wav, and
// -1 is accepted too. "wavfile1/../x" is refused outright instead of being read as 1, so no path
// characters reach the file name. The prefix is case-sensitive.
TEST_F(acd_admin, recording_names)
{
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"wavfile12", "recordings/acd12_7.wav"},
        {"wavfile3", "recordings/acd3_7.wav"},
        {"wavfile-1", "recordings/acd-1_7.wav"},
        {"wavfileX", ""},
        {"wavfile", ""},
        {"wavfile1/../x", ""},
        {"welcome.wav", ""},
        {"Wavfile1", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Starts non-empty so that a refused name has to clear the output, not just leave it
        // alone.
        shared_string out("stale");
        pbx::acd_recording_name(out, 7, shared_string(c.name));
        EXPECT_EQ(str(out), c.file) << c.name;
    }
}

// The web server's "playback.wav" of a group names its file through the
// wired seam.
TEST_F(acd_admin, web_server_names_a_groups_recording_through_its_seam)
{
    const acd_wired_apps wired;
    const int32_t g = group("700");
    EXPECT_EQ(str(pbx::web_dispatch.acd_recording_name(g, shared_string("wavfile4"))),
              "recordings/acd4_" + num(g) + ".wav");
    EXPECT_EQ(str(pbx::web_dispatch.acd_recording_name(g, shared_string("moh.wav"))), "");
}

// Closing sends the queued calls on, the longest waiting first, each with
// its own state in its report and "admin" as its end code; calls ringing
// agents or connected stay with the group.
TEST_F(acd_admin, closing_redirects_the_queued_calls_oldest_first)
{
    {
        // The feature codes' night service reaches the same closing.
        const acd_wired_apps wired;
        EXPECT_EQ(pbx::star_code_hooks.acd_close, &pbx::acd_close);
    }
    test_support::log_capture log(pbx::log_category_app, 4);
    pbx::apps_neighbours.soap_acd_welcome_event = [](shared_string& out, const shared_string&,
                                                     const pbx::acd_event_record& r) {
        acd_admin_reports.push_back(str(r.callid) + " " + str(r.state) + " " + str(r.reason));
        out = shared_string("<x/>");
    };
    // Reports are expected only for groups with `soap_welcome` set, so this group needs it for the
    // recorder above to be called.
    const int32_t g = group("700", {{"soap_welcome", "soap://127.0.0.1:9/events"}});
    const time_ms ten = time_ms(1773136800ull * 1000); // 2026-03-10 10:00 UTC
    const auto second = [&](int s) { return time_ms(ten.value + uint64_t(s) * 1000); };
    // The calls are made in the order 5, 1, 3 so that the expected order c1, c3, c5 can come only
    // from the entry times.
    const int32_t c5 = call(g, "waiting", second(5), {{"id", "c5"}});
    const int32_t c1 = call(g, "next", second(1), {{"id", "c1"}});
    const int32_t c3 = call(g, "init", second(3), {{"id", "c3"}});
    // These two entered before the queued calls, so they would head the reports if closing picked
    // calls by age alone.
    const int32_t ring = call(g, "ringing", second(0), {{"id", "ring"}});
    const int32_t talk = call(g, "connected", second(0), {{"id", "talk"}});

    pbx::acd_close(g, shared_string("2125550199"));

    // The middle word is the state each call had while queued, so it must be read before the
    // redirect changes the call.
    EXPECT_EQ(acd_admin_reports, (std::vector<std::string>{"c1 next admin", "c3 init admin", "c5 waiting admin"}));
    for (const int32_t c : {c1, c3, c5})
        EXPECT_EQ(str(pbx::tables::cobjs.get(c, "tr")), "admin") << c;
    for (const int32_t c : {ring, talk}) {
        EXPECT_EQ(str(pbx::tables::cobjs.get(c, "iu")), num(g));
        EXPECT_EQ(str(pbx::tables::cobjs.get(c, "tr")), "");
    }
    EXPECT_TRUE(log.has("4 Closing ACD " + str(pbx::account_name_addr(g)) + " and redirect calls to 2125550199"))
        << log.all();

    // Nothing queued: only the line.
    acd_admin_reports.clear();
    // Has `soap_welcome` as well, so the absence of reports comes from having no queued call and
    // not from a missing setting.
    const int32_t empty = group("701", {{"soap_welcome", "soap://127.0.0.1:9/events"}});
    call(empty, "ringing", second(0));
    pbx::acd_close(empty, shared_string("2125550199"));
    EXPECT_TRUE(acd_admin_reports.empty());
    // The text names this group, so the line logged for the first group is not counted.
    EXPECT_EQ(log.count("4 Closing ACD " + str(pbx::account_name_addr(empty)) + " and redirect calls to 2125550199"),
              1);
}

} // namespace acd_admin_test_cpp
