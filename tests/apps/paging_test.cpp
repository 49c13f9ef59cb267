// Paging groups: admission, refusals, recorded pages, the queue of page
// messages (order, marks, stopping, failures), page requests and their
// files, the action URL and the announcement of incoming calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "app_fixture.h"
#include "apps/common/call_app.h"
#include "apps/paging/paging.h"
#include "call/call_timers.h"
#include "call/leg_event.h"
#include "call/neighbours.h"
#include "call/tracking_state.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/time_ms.h"
#include "db/indexed_table.h"
#include "net/neighbours.h"
#include "support/seam_override.h"

namespace paging_test_cpp {

namespace {

using apps_test::num;
using apps_test::seen;
using apps_test::str;
using apps_test::text;
using pbx::shared_string;
using pbx::tables::cobjs;
using pbx::tables::messages;

// Notices sent through notify_admin, each as "domain setting subject|body". The hooks that SetUp
// installs capture nothing, so they write to vectors of namespace scope; these outlive a test, and
// SetUp must empty them.
std::vector<std::string> pgt_notices;
// Action URL calls, one string for each, in the form built by the hook in SetUp: settings,
// context, then " name=value" for each variable.
std::vector<std::string> pgt_urls;

// Fixture for tests that drive the paging functions directly: a test makes a group, starts a call
// to it with page(), and then plays the part of the exchange by calling the answer, audio end,
// timeout and hangup handlers itself. Results are read from the tables, the captured log, the seen
// list of signalling and the two vectors above.
class paging_test : public apps_test::app_fixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first: the domain and accounts made below, and the hooks set
        // here, build on what it sets up.
        app_fixture::SetUp();
        pgt_notices.clear();
        pgt_urls.clear();
        pbx::net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                              const shared_string& body, const shared_string&) {
            pgt_notices.push_back(num(domain) + " " + num(setting) + " " + str(subject) + "|" + str(body));
        };
        pbx::apps_neighbours.action_url_open = [](int32_t, const shared_string& settings,
                                                  const pbx::app_variables& v, pbx::action_url_reply,
                                                  const shared_string& context) {
            // The pairs are appended in the order in which the variables are iterated, so a test
            // that compares the start of this text also fixes the order of the first variables.
            std::string all = str(settings) + " " + str(context);
            for (const auto& [name, value] : v)
                all += " " + str(name) + "=" + str(value);
            pgt_urls.push_back(all);
        };
        d_ = domain("page.example.com");
        e40_ = account(d_, "extensions", "40");
        e41_ = account(d_, "extensions", "41");
    }

    // Makes a paging group whose number is "6" followed by a counter starting at 1: the first
    // group of a test is 61, the second 62. The numbers written out in expected log lines and in
    // requests rely on this, so an extra group made earlier in a test shifts them.
    int32_t group(const std::map<std::string, std::string>& settings)
    {
        return account(d_, "hoots", "6" + num(++groups_), settings);
    }
    // A call of the caller's extension (0: a trunk caller) to the group.
    int32_t page(int32_t account, int32_t caller)
    {
        // The From header names 40 whoever calls. Only the ext of the source leg tells the callers
        // apart, so a test that admits 41 or refuses a trunk caller shows that admission goes by
        // the leg and not by the header.
        const int32_t call = call_object(d_, {{"type", "hoot"}, {"iu", num(account)},
                                              {"from", "\"Caller\" <sip:40@page.example.com>"}});
        // The leg is kept in source_, which the next page() overwrites. Checks on the source of a
        // page have to come before another page is started.
        source_ = leg(call, "src-" + num(call), caller != 0 ? std::map<std::string, std::string>{{"ext", num(caller)}}
                                                            : std::map<std::string, std::string>{});
        pbx::hoot_start_call(call);
        return call;
    }
    // Finds the code with which the leg was ended, from the recorded post_dialog_state lines.
    // Lines with a file, with flags or with a 200 are passed over, so an answer or a sound played
    // to the leg does not count as an end. The last matching line wins, and 0 means that there was
    // none.
    static int ended_with(int32_t l)
    {
        int code = 0;
        const std::string prefix = "post_dialog_state " + num(l) + " ";
        for (const std::string& line : seen)
            if (line.rfind(prefix, 0) == 0 && line.find(" file= noflags") != std::string::npos &&
                line.find(" 200 ") == std::string::npos)
                code = std::stoi(line.substr(line.find("group=") + 7));
        // The offset 7 is the six characters of "group=" and one more before the number; stoi
        // stops at the first character after the digits.
        return code;
    }
    // A page message of the group, waiting with the mark.
    int32_t waiting(int32_t account, const std::string& mark, const std::string& file)
    {
        // The row is written straight into the messages table, without the file checks of
        // hoot_request. This lets a test queue any mark and file, even a file that does not exist.
        return add(messages, {{"user", num(account)}, {"type", "page"}, {"new", mark}, {"filename", file},
                              {"from", "sip:40@page.example.com"}, {"to", "sip:60@page.example.com"}});
    }
    // A queued page of the group that is playing.
    int32_t playing(int32_t account) { return call_object(d_, {{"type", "hoot"}, {"iu", num(account)}}); }

    // Captures the application category up to level 9. Each captured line starts with its level,
    // which is why the expected texts begin with a digit, as in "5 Paging: ...".
    test_support::log_capture log_{pbx::log_category_app, 9};
    // Row ids, not numbers: e40_ is the id of the account 40. A source_ of 0 means that no page
    // has been started yet.
    int32_t d_ = 0, e40_ = 0, e41_ = 0, source_ = 0, groups_ = 0;
};

TEST_F(paging_test, admission_by_perm)
{
    // An empty perm on a unicast group admits just the member 41. A multicast group with the same
    // ext and an empty perm refuses even 41. A perm is matched as a pattern: "4?" takes 40, "5?"
    // does not, and "*" also takes a trunk caller, who has no extension.
    const struct {
        const char* mode;
        const char* perm;
        int caller; // 0 trunk, 40, 41
        bool admitted;
    } cases[] = {
        {"", "", 41, true},     {"", "", 40, false},        {"", "", 0, false},
        {"", "*", 0, true},     {"", "*", 40, true},        {"", "4?", 40, true},
        {"", "5?", 40, false},  {"multicast", "", 41, false}, {"multicast", "", 0, false},
    };
    for (const auto& c : cases) {
        seen.clear();
        // The mode "trigger" without a stored file makes both outcomes end at once with codes of
        // their own: an admitted caller gets past the perm check and fails with 404, a refused one
        // gets 403. No member has to be registered for this.
        const int32_t g = group({{"mode", c.mode}, {"perm", c.perm}, {"ext", "41"}, {"record", "trigger"}});
        const int32_t caller = c.caller == 40 ? e40_ : c.caller == 41 ? e41_ : 0;
        const int32_t call = page(g, caller);
        const std::string where = std::string(c.mode) + "|" + c.perm + "|" + num(c.caller);
        if (c.admitted) {
            // Admitted into "trigger", which has no file here.
            EXPECT_EQ(ended_with(source_), 404) << where;
        } else {
            EXPECT_EQ(ended_with(source_), 403) << where;
            // A refused call must not have moved on: it is either still in "n" or already removed,
            // in which case the column reads as empty.
            EXPECT_EQ(str(cobjs.get(call, "is")), cobjs.exists(call) ? "n" : "") << where;
        }
    }
    EXPECT_GE(log_.count("3 Paging: No file defined for playback"), 1);
}

TEST_F(paging_test, refusals_before_any_member_rings)
{
    // Nobody registered: the live page ends 404, the stored file without a
    // file 487.
    const int32_t live = group({{"perm", "*"}, {"ext", "41 99"}});
    page(live, e40_);
    EXPECT_EQ(ended_with(source_), 404);
    EXPECT_EQ(log_.count("5 Paging: Extension 99 cannot be found in domain page.example.com"), 1);
    EXPECT_EQ(log_.count("5 Paging: No registered destinations at this moment"), 1);

    // The second group of this test, hence the 62 in the expected log line below.
    const int32_t stored = group({{"perm", "*"}, {"ext", "41"}, {"record", "static"}});
    page(stored, e40_);
    EXPECT_EQ(ended_with(source_), 487);
    EXPECT_EQ(log_.count("5 Paging: no static file associated with the paging group 62@page.example.com"), 1);
}

TEST_F(paging_test, a_recorded_page_beeps_then_records_into_a_page_message)
{
    const int32_t g = group({{"perm", "*"}, {"record", "true"}});
    // The time limit comes from the group's own user row and is set before the page starts. The
    // second half of the test leaves it out and expects no timer.
    pbx::tables::users.set(g, "max_call_duration", text("30"), false, false);
    const int32_t call = page(g, e40_);
    EXPECT_EQ(str(cobjs.get(call, "is")), "pr");
    // Stands for the end of the beep. Only this event moves the call from "pr" to "dr", creates
    // the page message and arms the limit, so the message id is read after it.
    pbx::hoot_audio_end_of_call(call);
    EXPECT_EQ(str(cobjs.get(call, "is")), "dr");
    // The column is tested for text first so that a missing message becomes 0 and stops the test
    // at the assertion below, before row 0 is looked up.
    const int32_t m = str(cobjs.get(call, "i3")).empty() ? 0 : cobjs.get(call, "i3").to_int();
    ASSERT_NE(m, 0);
    EXPECT_EQ(str(messages.get(m, "type")), "page");
    EXPECT_EQ(log_.count("4 Paging 61: Paging will be disconnected after 30 seconds"), 1);
    const pbx::call_timer* t = pbx::call_timers.first_of_call(call);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(str(t->name), "max-duration");

    // Without a maximum duration no timer is armed.
    const int32_t open = group({{"perm", "*"}, {"record", "true"}});
    const int32_t other = page(open, e40_);
    pbx::hoot_audio_end_of_call(other);
    EXPECT_EQ(pbx::call_timers.first_of_call(other), nullptr);
}

TEST_F(paging_test, the_queue_plays_recordings_first_and_one_page_at_a_time)
{
    const int32_t g = group({{"ext", "41"}});
    const int32_t busy = playing(g);
    // The rows are created in another order than the one expected: a requested page first, then
    // the recorded one. The recorded page with "to_be_played" must overtake the older "permanent"
    // request, while the two requests keep their own order.
    const int32_t requested1 = waiting(g, "permanent", "$a/bi_1.wav");
    const int32_t recorded = waiting(g, "to_be_played", "recordings/msg1.wav");
    const int32_t requested2 = waiting(g, "permanent", "$a/bi_2.wav");
    const int32_t marked = waiting(g, "marked_for_delete", "$a/bi_3.wav");

    // Another queued page plays: everything waits.
    pbx::hoot_play_queued(g, 0);
    EXPECT_TRUE(messages.exists(requested1) && messages.exists(recorded) && messages.exists(marked));
    EXPECT_TRUE(pgt_notices.empty());

    // Each start plays the next one; nobody is registered, so each fails,
    // is reported and deleted.
    cobjs.remove(busy);
    std::vector<int32_t> order;
    // A start is expected to take exactly one page, so three starts empty the queue. If one start
    // took several, they would be collected in the order of the before list, with requested1 ahead
    // of recorded, and the comparison after the loop would fail.
    for (int i = 0; i < 3; ++i) {
        const std::vector<int32_t> before = {requested1, recorded, requested2};
        pbx::hoot_play_queued(g, 0);
        // The marked row goes with the first start, without being played: there are three notices
        // below for the three other pages and none for this one.
        EXPECT_FALSE(messages.exists(marked));
        for (const int32_t m : before)
            if (!messages.exists(m) && std::find(order.begin(), order.end(), m) == order.end())
                order.push_back(m);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{recorded, requested1, requested2}));
    ASSERT_EQ(pgt_notices.size(), 3u);
    EXPECT_EQ(pgt_notices[0], num(d_) + " 57 Page playback failed|The system could not play back the message from "
                                        "sip:40@page.example.com\r\nto sip:60@page.example.com.\r\n");
}

TEST_F(paging_test, requests_wait_behind_a_playing_page_and_refuse_paths)
{
    const int32_t g = group({{"ext", "41"}});
    // Without a running page the first request would start at once and, with nobody registered,
    // fail and leave the queue. The page has to be running for the rows to stay and be looked at.
    playing(g);
    // The last argument 1 makes the request urgent. The list of files, with its pause, is stored
    // as one text and not split into several messages.
    pbx::hoot_request(e40_, d_, text("61"), text("$a/bi_1.wav space5 audio/x.wav"), 1);
    pbx::hoot_request(e40_, d_, text("61"), text("$a/bi_2.wav"), 0);
    const pbx::resultset queued = messages.list(text("user"), shared_string(g));
    ASSERT_EQ(queued.size(), 2);
    const int32_t first = *queued.begin();
    EXPECT_EQ(str(messages.get(first, "new")), "permanent");
    EXPECT_EQ(str(messages.get(first, "urgent")), "true");
    EXPECT_EQ(str(messages.get(first, "filename")), "$a/bi_1.wav space5 audio/x.wav");

    pbx::hoot_request(e40_, d_, text("61"), text("../pbx.xml"), 0);
    // 41 is an extension and not a paging group, so a valid file does not help: the request is
    // dropped with a log line and the queue keeps its two rows.
    pbx::hoot_request(e40_, d_, text("41"), text("$a/bi_1.wav"), 0);
    EXPECT_EQ(messages.list(text("user"), shared_string(g)).size(), 2);
    EXPECT_EQ(log_.count("3 Hoot 61: Refused file ../pbx.xml"), 1);
    EXPECT_EQ(log_.count("5 Hoot: 41 Not a paging account"), 1);
}

// A file that a web request chose plays only when the requester may hear
// every item of it: prompts and pauses, its own messages, the recordings
// of its domain it may play, the audio files of its domain or of the
// system. Nothing of another account's mailbox, another domain's
// recordings or audio.
TEST_F(paging_test, a_requested_file_is_one_the_requester_may_hear)
{
    const int32_t g = group({{"ext", "41"}});
    // A page playing: the requests wait in the queue.
    playing(g);
    const int32_t elsewhere = domain("other.example.com");
    const int32_t stranger = account(elsewhere, "extensions", "40");
    // The hunt group 70 is the queue of one recording below. That recording is refused at first
    // and allowed once 40's "playrec" setting names 70.
    const int32_t hunt = account(d_, "hunts", "70");
    auto message_of = [&](int32_t owner, const std::string& file) {
        add(messages, {{"user", num(owner)}, {"type", "vmail"}, {"filename", file}});
    };
    message_of(e40_, "recordings/msg-own.wav");
    message_of(e41_, "recordings/msg-41.wav");
    message_of(stranger, "recordings/msg-stranger.wav");
    // Adds a recording row for a domain, with an agent and a queue that may each be 0; a 0 is
    // stored as an empty value and not as the text "0".
    auto recording = [](int32_t in_domain, int32_t agent, int32_t queue, const std::string& file) {
        pbx::indexed_table& recs = pbx::tables::recs;
        const int32_t row = recs.create(false);
        recs.set(row, text("d"), shared_string(in_domain), false);
        recs.set(row, text("e"), agent ? shared_string(agent) : shared_string(), false);
        recs.set(row, text("a"), queue ? shared_string(queue) : shared_string(), false);
        recs.set(row, text("f"), text(file), false);
        // A recording without its time is past every keep period.
        recs.set(row, text("t"), pbx::time_ms::now().to_text(), false);
        recs.write_row(row);
    };
    recording(d_, e40_, 0, "recordings/rec-own.wav");
    recording(d_, e41_, hunt, "recordings/rec-hunt.wav");
    recording(elsewhere, stranger, 0, "recordings/rec-stranger.wav");
    add(pbx::tables::audiofiles, {{"name", "audio/ours.wav"}, {"domain", num(d_)}});
    add(pbx::tables::audiofiles, {{"name", "audio/system.wav"}});
    add(pbx::tables::audiofiles, {{"name", "audio/theirs.wav"}, {"domain", num(elsewhere)}});
    // The cases cover the requester's own files, those of 41 in the same domain, and those of
    // another domain, whose account also has the number 40. Sharing a domain or a number gives no
    // right. One item that may not be heard refuses the whole list, as in the prompt followed by
    // the stranger's message.
    const struct {
        const char* file;
        bool played;
    } cases[] = {
        {"$a/bi_1.wav space5 $m/page_begin.wav", true},
        {"recordings/msg-own.wav", true},
        {"recordings/rec-own.wav", true},
        {"audio/ours.wav audio/system.wav", true},
        {"recordings/msg-41.wav", false},
        {"recordings/msg-stranger.wav", false},
        {"recordings/rec-hunt.wav", false},
        {"recordings/rec-stranger.wav", false},
        {"audio/theirs.wav", false},
        {"$a/bi_1.wav recordings/msg-stranger.wav", false},
        {"recordings/unknown.wav", false},
        {"pbx.xml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The log is emptied for each case, so a refusal line found below belongs to this file and
        // not to an earlier one.
        log_.clear();
        // Accepted requests pile up behind the running page, so the size is read anew each time:
        // it goes from 0 to 4 over the four accepted cases and then stays at 4 through the refused
        // ones.
        const int32_t before = messages.list(text("user"), shared_string(g)).size();
        EXPECT_EQ(pbx::hoot_request(e40_, d_, text("61"), text(c.file), pbx::hoot_requester_file), c.played);
        EXPECT_EQ(messages.list(text("user"), shared_string(g)).size(), before + (c.played ? 1 : 0));
        const std::vector<std::string> lines = log_.lines();
        const bool refused = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("3 Hoot 61: Refused file ", 0) == 0 && line.find(" may not play") != std::string::npos;
        });
        // The log line and the return value must agree in both directions: a refusal is logged,
        // and an accepted file leaves no such line.
        EXPECT_EQ(refused, !c.played) << log_.all();
    }
    // "playrec" toward the hunt group opens its recordings; the system's
    // own requests (a trigger, an announcement) are not the requester's
    // choice and are not weighed.
    pbx::set_account_setting(e40_, text("playrec"), text("70"));
    // The two calls differ in the last argument. With hoot_requester_file the recording passes
    // because of the new setting; with 0 the stranger's message, refused in the table above, is
    // taken.
    EXPECT_TRUE(pbx::hoot_request(e40_, d_, text("61"), text("recordings/rec-hunt.wav"), pbx::hoot_requester_file));
    EXPECT_TRUE(pbx::hoot_request(e40_, d_, text("61"), text("recordings/msg-stranger.wav"), 0));
}

TEST_F(paging_test, requested_files_are_checked_item_by_item)
{
    // Only the form of the text is checked here, without asking whether a file exists or who may
    // hear it: "recordings/pag5.wav" passes with no such recording made. Each item between single
    // spaces must pass, so the double space, which leaves an empty item, fails, as do the empty
    // text, a "..", a leading slash and an empty part of a path.
    const struct {
        const char* file;
        bool valid;
    } cases[] = {
        {"$a/bi_1.wav", true},
        {"$m/page_begin.wav space20 audio/3.wav", true},
        {"recordings/pag5.wav", true},
        {"wav", true}, // becomes recordings/msg<id>.wav
        {"../pbx.xml", false},
        {"$a/../../pbx.xml", false},
        {"audio/../../etc/passwd", false},
        {"/etc/passwd", false},
        {"$a/bi_1.wav  $a/bi_2.wav", false},
        {"", false},
        {"spacex", true},
        {"$x/y.wav", false},
        {"audio/", false},
        {"a//b.wav", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pbx::hoot_request_file_valid(text(c.file)), c.valid) << c.file;
}

TEST_F(paging_test, stopping_a_requested_page_keeps_its_file)
{
    const int32_t g = group({{"ext", "41"}});
    ASSERT_TRUE(pbx::save_file(text("RIFF"), text("shared.wav")));
    ASSERT_TRUE(pbx::file_exists(text("shared.wav")));
    // Another page is running, so the message is still waiting when it is stopped. The stop then
    // only changes its mark, and the row stays until the queue is next started.
    const int32_t busy = playing(g);
    const int32_t m = waiting(g, "permanent", "shared.wav");
    pbx::hoot_stop(g, m);
    EXPECT_EQ(log_.count("4 Web interface requested to stop this paging"), 1);
    EXPECT_EQ(str(messages.get(m, "new")), "marked_for_delete");
    cobjs.remove(busy);
    // With the running page gone, this start removes the marked row. The file must survive, since
    // a requested page may name a file that others use too.
    pbx::hoot_play_queued(g, 0);
    EXPECT_FALSE(messages.exists(m));
    EXPECT_TRUE(pbx::file_exists(text("shared.wav")));
    EXPECT_TRUE(pgt_notices.empty()); // deleted, never played
}

TEST_F(paging_test, the_action_url_carries_the_call_and_an_empty_location)
{
    const int32_t g = group({{"perm", "*"}, {"record", "trigger"}, {"wavfile", "audio/x.wav"},
                             {"acturl_settings", "{\"url\":\"http://127.0.0.1/p\"}"}});
    page(g, e40_);
    ASSERT_EQ(pgt_urls.size(), 1u);
    // The text is compared up to " epoch=" only, because what follows depends on the time of the
    // run.
    EXPECT_EQ(pgt_urls[0].substr(0, pgt_urls[0].find(" epoch=")),
              "{\"url\":\"http://127.0.0.1/p\"} " + num(g) + " cnam=Caller from=40 to=61 account=61 state=tt");
    // An empty value leaves the equals sign directly before the next name, and this is what the
    // text matches. The names are sent even though the group has no location.
    EXPECT_NE(pgt_urls[0].find(" location-name= location-comment= location-street= location-apartment= "
                               "location-city= location-state= location-zip= location-country= location-latitude= "
                               "location-longitude="),
              std::string::npos);

    // No action URL is set here, so the count stays at the one call of the first group. The page
    // itself still runs, as the log line shows.
    const int32_t quiet = group({{"perm", "*"}, {"record", "trigger"}, {"wavfile", "audio/x.wav"}});
    page(quiet, e40_);
    EXPECT_EQ(pgt_urls.size(), 1u);
    EXPECT_EQ(log_.count("5 Hoot 62: Request received from 40 to play audio/x.wav"), 1);
}

TEST_F(paging_test, a_live_page_rings_registered_members_but_never_the_caller)
{
    // The caller 40 is registered and listed in the group too. It is left out because it is the
    // caller, not for want of a contact.
    for (const auto& [a, name] : {std::pair{e40_, "40"}, {e41_, "41"}})
        add(pbx::tables::registrations,
            {{"tuser", num(a)}, {"contact", std::string("sip:") + name + "@127.0.0.1:5060"}, {"callid", "reg-" + num(a)}});
    const int32_t e42 = account(d_, "extensions", "42");
    add(pbx::tables::registrations, {{"tuser", num(e42)}, {"contact", "sip:42@127.0.0.1:5060"}, {"callid", "reg-42"}});
    account(d_, "extensions", "43"); // no registration: skipped silently
    ASSERT_TRUE(pbx::save_file(text("RIFF"), text("begin.wav")) && pbx::save_file(text("RIFF"), text("end.wav")));
    const int32_t begin = add(pbx::tables::audiofiles, {{"name", "begin.wav"}});
    const int32_t end = add(pbx::tables::audiofiles, {{"name", "end.wav"}});
    // The tone given by this hook must show up as the call's melody below, which tells it from a
    // default one.
    pbx::call_control.internal_ringtone = [] { return text("intercom-tone"); };
    const int32_t g = group({{"ext", "40 41 42 43"}, {"start_page_audio", num(begin)}, {"end_page_audio", num(end)}});
    const int32_t call = page(g, e40_);
    EXPECT_EQ(str(cobjs.get(call, "is")), "i");
    EXPECT_EQ(str(cobjs.get(call, "melody")), "intercom-tone");
    // Four members are listed and two are rung: 40 is calling and 43 has no registration, which
    // leaves 41 and 42.
    EXPECT_EQ(str(cobjs.get(call, "i2")), "2");
    const pbx::call_timer* t = pbx::call_timers.first_of_call(call);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->leg, source_);
    std::vector<int32_t> members;
    for (const int32_t l : pbx::tables::legs.list(text("ref"), shared_string(call)))
        if (l != source_) {
            members.push_back(l);
            // The legs get ids by hand because the answer handler is given an event whose port
            // names the leg. Distinct ids tell the members apart.
            pbx::tables::legs.set(l, "id", text("m-" + num(l)), false, false);
            EXPECT_NE(pbx::tables::legs.get(l, "to").find("61"), -1);
        }
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(log_.count("5 Paging: Extension 43 cannot be found in domain page.example.com"), 0);

    // One member answers; the other is still ringing when the 3 s pass.
    pbx::leg_event answered;
    answered.port = pbx::tables::legs.get(members[0], "id");
    // The first answer puts the member's id into "i1" and lowers "i2" from 2 to 1. As one member
    // is still out, the page does not begin yet; that takes the timeout below.
    pbx::hoot_member_answer_of_call(call, answered);
    EXPECT_EQ(str(cobjs.get(call, "i1")), "m-" + num(members[0]));
    EXPECT_EQ(str(cobjs.get(call, "i2")), "1");
    pbx::tables::legs.set(members[1], "state", text("alerting"), false, false);
    // The handler is called directly, so the test does not wait. It begins the page with the
    // members who have answered: "a" while the start sound plays, then "s" once that sound has
    // ended.
    pbx::hoot_timeout_of_call(call, source_, shared_string(), shared_string());
    EXPECT_EQ(str(cobjs.get(call, "is")), "a");
    pbx::hoot_audio_end_of_call(call);
    EXPECT_EQ(str(cobjs.get(call, "is")), "s");

    // The source hangs up: the end sound plays to the members and the one
    // still ringing is dropped.
    pbx::hoot_hangup_of_call(call, source_, source_);
    EXPECT_EQ(str(cobjs.get(call, "is")), "d");
    EXPECT_EQ(log_.count("6 Paging ended. Member " + str(pbx::tables::legs.get(members[1], "to")) +
                         " is still ringing. Disconnecting now..."),
              1);
}

// A page lives in the call object's tracking state: the ringing that
// brought the call in is closed as an interaction of its own, the page
// rings ("dr") until it is answered and talks ("dt") from then on, and
// the hold-start column stays empty, so the page's own interaction row
// holds no hold time.
TEST_F(paging_test, a_page_is_tracked_as_ringing_then_talking_never_as_held)
{
    add(pbx::tables::registrations, {{"tuser", num(e41_)}, {"contact", "sip:41@127.0.0.1:5060"}, {"callid", "reg-41"}});
    // An empty column becomes -1, so the checks for at least 0 fail on a missing time and not only
    // on a wrong one.
    const auto ms = [](const std::string& text) { return text.empty() ? int64_t(-1) : std::stoll(text); };
    // The call is given a ringing state that began five seconds ago. This separates the two rows:
    // the ringing before the page must show at least 5000 ms, and the page's own ringing less than
    // that.
    const std::string before_page = str(pbx::time_ms(pbx::time_ms::now().value - 5000).to_text());
    struct case_ {
        const char* what;
        std::map<std::string, std::string> settings;
        bool answered_at_start; // a stored file is answered as it starts
    } cases[] = {
        {"live page", {{"perm", "*"}, {"ext", "41"}}, false},
        {"stored file", {{"perm", "*"}, {"ext", "41"}, {"record", "static"}, {"wavfile", "page.wav"}}, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        const int32_t g = group(k.settings);
        const size_t rows = pbx::tables::cdri.row_ids.size();
        const int32_t call = call_object(d_, {{"type", "hoot"}, {"iu", num(g)}, {"st", "dr"}, {"ss", before_page},
                                              {"from", "\"Caller\" <sip:40@page.example.com>"}});
        source_ = leg(call, "src-" + num(call), {{"ext", num(e40_)}});
        pbx::hoot_start_call(call);
        // Starting the page closes the earlier ringing as one row, and the end of the call adds
        // the second. The last row is read right after each step, before another one can follow
        // it.
        ASSERT_EQ(pbx::tables::cdri.row_ids.size(), rows + 1);
        const int32_t ringing = pbx::tables::cdri.last();
        EXPECT_GE(ms(get(pbx::tables::cdri, ringing, "dr")), 5000);
        EXPECT_EQ(str(cobjs.get(call, "st")), k.answered_at_start ? "dt" : "dr");
        EXPECT_EQ(str(cobjs.get(call, "hs")), "");
        if (!k.answered_at_start) {
            // The member answers: every member rung has, so the page begins.
            for (const int32_t l : pbx::tables::legs.list(text("ref"), shared_string(call)))
                if (l != source_) {
                    pbx::tables::legs.set(l, "id", text("m-" + num(l)), false, false);
                    pbx::leg_event answered;
                    answered.port = pbx::tables::legs.get(l, "id");
                    pbx::hoot_member_answer_of_call(call, answered);
                }
            EXPECT_EQ(str(cobjs.get(call, "is")), "s") << "no start sound";
            EXPECT_EQ(str(cobjs.get(call, "st")), "dt");
        }
        EXPECT_EQ(str(cobjs.get(call, "hs")), "");

        // The end of the call closes the page's interaction.
        pbx::set_call_object_state(call, shared_string());
        ASSERT_EQ(pbx::tables::cdri.row_ids.size(), rows + 2);
        const int32_t paged = pbx::tables::cdri.last();
        EXPECT_EQ(get(pbx::tables::cdri, paged, "dh"), "");
        EXPECT_GE(ms(get(pbx::tables::cdri, paged, "dr")), 0);
        EXPECT_LT(ms(get(pbx::tables::cdri, paged, "dr")), 5000);
        EXPECT_GE(ms(get(pbx::tables::cdri, paged, "dt")), 0);
        EXPECT_EQ(get(pbx::tables::cdri, paged, "u"), num(g));
    }
}

TEST_F(paging_test, a_live_page_that_can_ring_nobody_ends_at_once)
{
    // 44 is registered but busy with a call and takes one call at a time.
    const int32_t e44 = account(d_, "extensions", "44", {{"lines", "1"}, {"cw", "false"}});
    add(pbx::tables::registrations, {{"tuser", num(e44)}, {"contact", "sip:44@127.0.0.1:5060"}, {"callid", "r44"}});
    const int32_t other = call_object(d_, {{"type", "extcall"}});
    leg(other, "busy-44", {{"ext", num(e44)}, {"state", "connected"}});
    const int32_t g = group({{"perm", "*"}, {"ext", "44"}});
    const int32_t call = page(g, e40_);
    EXPECT_EQ(str(cobjs.get(call, "i2")), "0");
    // Two outcomes pass: the call object is gone, or it still exists with its source leg
    // terminated. A call left with a live source fails.
    EXPECT_FALSE(cobjs.exists(call) && str(pbx::tables::legs.get(source_, "state")) != "terminated")
        << str(pbx::tables::legs.get(source_, "state"));
}

TEST_F(paging_test, a_multicast_page_without_sounds_goes_straight_to_speech)
{
    // The group has no ext and nobody to wait for, and the sound files do not exist here. The page
    // therefore reaches "s" within the start itself, without an answer or an audio end event.
    const int32_t g = group({{"perm", "*"}, {"mode", "multicast"}, {"ip", "127.0.0.1:7000"}, {"announce", "false"},
                             {"acturl_settings", "{}"}});
    pbx::tables::users.set(g, "max_call_duration", text("30"), false, false);
    const int32_t call = page(g, 0);
    EXPECT_EQ(str(cobjs.get(call, "is")), "s");
    const std::string stream = str(cobjs.get(call, "i1"));
    ASSERT_FALSE(stream.empty());
    // The text in "i1" must be the id of a real leg, the one that carries the multicast stream.
    EXPECT_NE(pbx::tables::legs.find(text("id"), text(stream)), 0);
    // A maximum duration is set, yet this live page logs no limit, unlike the recorded page tested
    // above.
    EXPECT_EQ(log_.count("4 Paging 61: Paging will be disconnected after 30 seconds"), 0);
    // Settings of "{}" are not empty and still lead to a call of the hook. It is made with the
    // state "s", after the page has begun.
    ASSERT_EQ(pgt_urls.size(), 1u);
    EXPECT_NE(pgt_urls[0].find(" state=s "), std::string::npos);
    bool not_found = false;
    for (const std::string& line : log_.lines())
        not_found = not_found || (line.rfind("5 File ", 0) == 0 && line.find(" not found for paging") != std::string::npos);
    EXPECT_TRUE(not_found);
}

TEST_F(paging_test, recording_names_of_a_paging_group)
{
    // The name is built from the account id given, 17 here, and only for the field "wavfile";
    // another field gives an empty name.
    EXPECT_EQ(str(pbx::hoot_recording_name(17, text("wavfile"))), "recordings/pag17.wav");
    EXPECT_EQ(str(pbx::hoot_recording_name(17, text("other"))), "");
}

TEST_F(paging_test, calls_are_announced_urgently_unless_another_call_waits)
{
    const int32_t g = group({{"ext", "41"}, {"call_mode", "fromto"}});
    const int32_t hunt = account(d_, "hunts", "700");
    const int32_t named = account(d_, "hunts", "sales");
    playing(g); // keeps the announcements in the queue
    const int32_t call = call_object(d_, {{"iu", num(hunt)}, {"from", "<sip:2125551234@page.example.com>"}});
    pbx::announce_call(call, text("61"));
    const pbx::resultset queued = messages.list(text("user"), shared_string(g));
    ASSERT_EQ(queued.size(), 1);
    const std::string file = str(messages.get(*queued.begin(), "filename"));
    // With "fromto" the text is built from prompts: the incoming call, "from" with the caller's
    // number, then "to" with the group's number, whose first digit gives bi_7 for 700.
    EXPECT_EQ(file.rfind("$a/aa_incoming_anonymous.wav $a/bi_from.wav ", 0), 0u) << file;
    EXPECT_NE(file.find(" $a/bi_to.wav $a/bi_7.wav"), std::string::npos) << file;
    EXPECT_EQ(str(messages.get(*queued.begin(), "urgent")), "true");
    EXPECT_EQ(str(messages.get(*queued.begin(), "new")), "permanent");
    EXPECT_EQ(log_.count("7 Call annoucement for 700"), 1);

    // A second call of the group is not announced.
    call_object(d_, {{"iu", num(hunt)}});
    pbx::announce_call(call, text("61"));
    EXPECT_EQ(log_.count("6 No annoucement for 700 because there is already another call"), 1);
    EXPECT_EQ(messages.list(text("user"), shared_string(g)).size(), 1);

    // Anonymous callers and a named group: the first prompt only.
    const int32_t other = call_object(d_, {{"iu", num(named)}, {"from", "<sip:anonymous@anonymous.invalid>"}});
    pbx::announce_call(other, text("61"));
    const pbx::resultset now = messages.list(text("user"), shared_string(g));
    ASSERT_EQ(now.size(), 2);
    // The loop keeps the last id of the list, which is the newer message; the first one is still
    // queued behind the running page.
    int32_t last = 0;
    for (const int32_t m : now)
        last = m;
    EXPECT_EQ(str(messages.get(last, "filename")), "$a/aa_incoming_anonymous.wav");
}

} // namespace

} // namespace paging_test_cpp
