// The personal and domain form actions as a browser reaches them: a form
// post with the session cookie runs the action, which acts only for the
// session's own account or inside the session's domain, and the page
// follows unless the action answered with a file.
#include "web/forms/personal_forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_list.h"
#include "bus/trunk_msgs.h"
#include "core/files.h"
#include "db/schema.h"
#include "media/wav_files.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "support/server_queue.h"
#include "web/forms/session_files.h"
#include "forms_fixture.h"

namespace personal_forms_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// Every stubbed neighbour call lands here as one line of text, in call order. The tests compare
// the whole vector, so an extra, missing or reordered call fails them. A test that checks several
// cases clears it before each one.
std::vector<std::string> pf_seen;
// The registrations each account's instant messages reach (none: 0).
std::map<int32_t, int32_t> pf_registrations;

// Runs the form actions with their neighbours in accounts_neighbours and web_forms replaced by
// stubs. Most stubs note their arguments in pf_seen; the others return text built from their
// arguments, so a test can recognise it in the answer or in a later call. The database tables, the
// sessions and the server queue are used directly, so effects there are read back from them.
class personal_forms_test : public forms_fixture {
protected:
    void SetUp() override
    {
        // Must come first: the sessions, accounts and domains used below are set up by the base
        // fixture.
        forms_fixture::SetUp();
        // Called before the stubs are assigned, so a stub replaces whatever this call may have put
        // into the same member.
        wire_personal_forms();
        pf_seen.clear();
        pf_registrations.clear();
        // A second user session beside alice's s3. It lets a test act as a colleague who does not
        // own what the form names.
        session("s5", session_user, bob);
        // session() hands back a reference into the stored session, so the next line moves this
        // domain administrator into other_domain. s6 then has the rank to act on calls but the
        // wrong domain for those of alice and bob.
        web_session& foreign_admin = session("s6", session_domain_admin);
        foreign_admin.set("domain", shared_string(other_domain));
        // The body's length is noted instead of the body, which keeps the line short even for a
        // message of 1 MB: "hi" from alice to bob gives "im <alice>><bob> 2 text/plain".
        accounts_neighbours.send_instant_message = [](int32_t from, int32_t to, const shared_string& body,
                                                      const shared_string& type, const shared_string&) {
            pf_seen.push_back("im " + std::to_string(from) + ">" + std::to_string(to) + " " +
                              std::to_string(body.length()) + " " + str(type));
            // operator[] adds a 0 for an account that is not in the map, so such an account counts
            // as reached on no phone.
            return pf_registrations[to];
        };
        accounts_neighbours.schedule_remove = [](int32_t row) { pf_seen.push_back("remove " + std::to_string(row)); };
        accounts_neighbours.message_delete = [](int32_t m) { pf_seen.push_back("msg " + std::to_string(m)); };
        accounts_neighbours.mwi_update = [](int32_t a) { pf_seen.push_back("mwi " + std::to_string(a)); };
        // The user agent goes into the returned event, so the line that notify_registration
        // records also proves that the event came from here and for the right phone.
        accounts_neighbours.jsCheckSync = [](const shared_string& ua, bool) { return text("check-sync;ua=" + str(ua)); };
        accounts_neighbours.notify_registration = [](int32_t d, int32_t r, const shared_string& event,
                                                     const shared_string&, const shared_string&) {
            pf_seen.push_back("notify " + std::to_string(d) + " " + std::to_string(r) + " " + str(event));
        };
        accounts_neighbours.jsLocationChange = [](int32_t d, const shared_string& op, int32_t a) {
            pf_seen.push_back("location " + std::to_string(d) + " " + str(op) + " " + std::to_string(a));
        };
        // The smallest calendar text the download test accepts, with CRLF after each line as
        // iCalendar requires.
        web_forms.conference_invitation_ics = [](int32_t row) {
            return text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\nBEGIN:VEVENT\r\nUID:" +
                        std::to_string(row) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        };
        // The name depends on the PIN alone: "4711" gives /tmp/U6_conference4711.wav, the path
        // that one test writes and TearDown removes. Change all three places together.
        web_forms.conference_recording_name = [](const shared_string& mpin) {
            return text("/tmp/U6_conference" + str(mpin) + ".wav");
        };
        // alice moderates this conference and bob does not, which is what the moderator checks
        // rest on.
        conference = tables::schedules.create(false);
        tables::schedules.set(conference, "moderator", shared_string(alice), false, false);
        tables::schedules.set(conference, "mpin", shared_string("4711"), true, false);
        // Setting up the rows may leave messages in the server queue. They are taken out until a
        // drain returns nothing, so a test that counts messages sees only its own.
        while (!test_support::drain_server_queue<test_support::bus_message>().empty()) {
        }
    }
    // The recording lies outside the test's own data and would survive into the next run, where
    // the step that expects no recording would fail. When no test wrote it, unlink fails and the
    // result is ignored.
    void TearDown() override
    {
        ::unlink("/tmp/U6_conference4711.wav");
        forms_fixture::TearDown();
    }

    // The form posted to page "a" by the session; the answer's bytes.
    std::string form(const char* session_id, const std::string& fields)
    {
        return post_form(session_id, "a", fields);
    }

    int32_t conference = 0;
    // Initialised with the fixture object, before SetUp runs, so it is given accounts_neighbours
    // while the stubs are not yet in it.
    test_support::seam_override<account_neighbours> saved_accounts_{accounts_neighbours};
};

// Counts each position where the text starts, overlaps included, because the search resumes one
// character after the last hit. The tests use it on "HTTP/1.1 ": 1 means one answer, 2 would mean
// that an action answered and the page was sent as well.
int count_of(const std::string& answer, const std::string& what)
{
    int n = 0;
    for (size_t at = answer.find(what); at != std::string::npos; at = answer.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Sends from alice's session with different destination lists and checks who is tried, in which
// order, and the delivered total left in the session.
TEST_F(personal_forms_test, instant_messages_reach_each_matching_colleague_once)
{
    // carol stays out of pf_registrations at first: messages to her are sent but add 0 to the
    // total.
    const int32_t carol = add_account(domain, "extensions", "42");
    const int32_t dave = add_account(domain, "extensions", "43");
    // A disabled extension matches "*" and "4?" yet must get no message, so dave is in none of the
    // expected lists.
    tables::users.set(dave, "disabled", "true", true, false);
    // An agent group in the same domain: "*" must reach extensions only.
    add_account(domain, "acds", "50");
    // An extension of another domain, which "*" and "4?" must not reach although its number fits
    // both.
    const int32_t stranger = add_account(other_domain, "extensions", "44");
    const std::string big(1 << 20, 'x');
    // What counts is the registrations reached: 42 has none, so a message
    // to it was tried but delivered nowhere.
    pf_registrations = {{bob, 2}};
    struct case_ {
        std::string destinations;
        std::string message;
        std::vector<std::string> sent;
        const char* delivered;
    };
    const std::string a = std::to_string(alice);
    // The destinations are form-encoded: "41%204%3F" arrives as "41 4?". The first pattern finds
    // bob, the second finds bob again and carol, and each gets one message. The total is 2 for
    // bob's two registrations plus 0 for carol. Spaces alone hold no pattern and send nothing.
    const case_ cases[] = {
        {"*", "hi", {"im " + a + ">" + std::to_string(bob) + " 2 text/plain",
                     "im " + a + ">" + std::to_string(carol) + " 2 text/plain"}, "2"},
        // Two patterns that match the same colleague send once.
        {"41%204%3F", "hello", {"im " + a + ">" + std::to_string(bob) + " 5 text/plain",
                            "im " + a + ">" + std::to_string(carol) + " 5 text/plain"}, "2"},
        {"42", "hi", {"im " + a + ">" + std::to_string(carol) + " 2 text/plain"}, "0"},
        {"99", "hi", {}, "0"},
        {"%20%20%20", "hi", {}, "0"},
    };
    (void)stranger;
    for (const case_& k : cases) {
        SCOPED_TRACE(k.destinations);
        pf_seen.clear();
        const std::string answer = form("s3", "sendim=1&im_dest=" + k.destinations + "&im_msg=" + k.message);
        EXPECT_EQ(pf_seen, k.sent);
        // The total is read from the session, where the action leaves it for the page, and it
        // counts registrations, not messages: two messages to bob and carol still give "2".
        EXPECT_EQ(str(session_map.at(shared_string("s3")).get("im_delivered")), k.delivered);
        EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1);
        EXPECT_EQ(served_page(answer), "serve a for alice");
    }
    // A message of 1 MB: the web server answers the post once (whatever its
    // size limit makes of it), and the message itself goes out whole.
    EXPECT_EQ(count_of(form("s3", "sendim=1&im_dest=42&im_msg=" + big), "HTTP/1.1 "), 1);
    // The post above may or may not have reached the action, depending on the server's size limit,
    // so its trace is dropped before the exact comparison.
    pf_seen.clear();
    pf_registrations[carol] = 1;
    // Calls the function directly, past the web server and its limit. carol now has one
    // registration, so the result is 1, and the recorded length is 1 << 20 = 1048576.
    EXPECT_EQ(send_im_to_extensions(alice, domain, text("42"), text(big)), 1);
    EXPECT_EQ(pf_seen, std::vector<std::string>{"im " + a + ">" + std::to_string(carol) + " 1048576 text/plain"});
}

// Runs the same three words first for bob, who is refused, and then for alice, the moderator.
// Deleting comes last.
TEST_F(personal_forms_test, only_the_moderator_deletes_or_downloads_a_conference)
{
    test_support::log_capture app{log_category_app, 9};
    const std::string id = std::to_string(conference);
    const std::string denied = "Cannot delete conference because ID does not match moderator ID";

    // Bob is not the moderator: the page, and the line each time.
    for (const char* word : {"delete_conf", "sched_conf", "load_conf"}) {
        SCOPED_TRACE(word);
        app.clear();
        pf_seen.clear();
        const std::string answer = form("s5", std::string(word) + "=" + id);
        // A refused action writes no answer of its own, so bob gets the normal page.
        EXPECT_EQ(served_page(answer), "serve a for the domain");
        EXPECT_TRUE(pf_seen.empty());
        // Deleting and the invitation log the refusal with the same text; the recording is refused
        // without that line.
        EXPECT_EQ(app.has("2 " + denied), std::string(word) != "load_conf");
    }
    // The log was last cleared for load_conf, so this speaks for that word only.
    EXPECT_EQ(app.stored().size(), 0u);

    // The invitation: iCalendar text and no page.
    const std::string invitation = form("s3", "sched_conf=" + id);
    EXPECT_NE(invitation.find("Content-Type: text/calendar;charset=\"utf-8\"\r\n"), std::string::npos);
    EXPECT_EQ(served_page(invitation), "");
    EXPECT_EQ(count_of(invitation, "HTTP/1.1 "), 1);
    // The body starts after the blank line that ends the headers; 4 is the length of "\r\n\r\n".
    const std::string body = invitation.substr(invitation.find("\r\n\r\n") + 4);
    // Python takes the body on its standard input and checks that it ends with CRLF, has no bare
    // line feed, and holds the expected first line, version and method. A failed assert prints no
    // "ok" and makes the run fail.
    const peer::result parsed = peer::run(
        "python3 -c \"import sys; d=sys.stdin.buffer.read().decode(); l=d.split('\\r\\n'); "
        "assert d.endswith('\\r\\n') and '\\n' not in d.replace('\\r\\n',''); "
        "assert l[0]=='BEGIN:VCALENDAR' and 'VERSION:2.0' in l and 'METHOD:PUBLISH' in l; print('ok')\"",
        body);
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.out, "ok\n");

    // No recording yet: the page; with one, the file and no page.
    EXPECT_EQ(served_page(form("s3", "load_conf=" + id)), "serve a for alice");
    // A header without samples is enough here: the action needs a file at the path the stub names.
    save_file(wav_header(1, 0, false), text("/tmp/U6_conference4711.wav"));
    const std::string recording = form("s3", "load_conf=" + id);
    EXPECT_NE(recording.find("Content-Type: audio/wav\r\n"), std::string::npos) << recording;
    EXPECT_EQ(served_page(recording), "");

    form("s3", "delete_conf=" + id);
    // pf_seen was last cleared in bob's loop, so this one entry also shows that the invitation and
    // the recordings removed nothing.
    EXPECT_EQ(pf_seen, std::vector<std::string>{"remove " + id});
}

// Mixes refused and accepted requests on the same kinds of rows. Later steps use what earlier ones
// made: the plan created through the form gets an entry, is opened for editing and is deleted at
// the end.
TEST_F(personal_forms_test, trunks_and_dial_plans_stay_in_their_domain)
{
    test_support::log_capture log{log_category_webserver, 9};
    // A trunk of another domain: nothing, not even a line.
    form("s2", "trunkreg=" + std::to_string(other_trunk));
    EXPECT_TRUE(test_support::drain_server_queue<test_support::bus_message>().empty());
    EXPECT_FALSE(log.has("2 Web interface triggered reregistration of trunk " + std::to_string(other_trunk)));
    // A user may not edit trunks.
    form("s3", "trunkreg=" + std::to_string(trunk));
    EXPECT_TRUE(test_support::drain_server_queue<test_support::bus_message>().empty());
    form("s2", "trunkreg=" + std::to_string(trunk));
    EXPECT_TRUE(log.has("2 Web interface triggered reregistration of trunk " + std::to_string(trunk)));
    // The action does not register the trunk itself; it posts one message to the server queue with
    // the trunk's row in field 85. The earlier refused requests left the queue empty, so exactly
    // one is expected.
    const auto posted = test_support::drain_server_queue<test_support::bus_message>();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, 47);
    EXPECT_EQ(posted[0].get(85), std::to_string(trunk));

    // Dial plans: the name's characters decide; an entry of another
    // domain's plan stays and is logged.
    struct case_ {
        const char* name;
        bool created;
    };
    // Decoded, the names are "Plan 2", "a#b" and an empty one. The space is allowed; the "#" and
    // the empty name are refused.
    for (const case_& k : {case_{"Plan%202", true}, case_{"a%23b", false}, case_{"", false}}) {
        SCOPED_TRACE(k.name);
        web_session& s = session_map.at(shared_string("s2"));
        // dom_name marks a refused name and stays in the session, so it is removed before each
        // case; otherwise an old "true" could pass for a new one.
        s.vars.erase(shared_string("dom_name"));
        const int before = tables::dial_plan.list_all().size();
        form("s2", std::string("adddialplan=1&name=") + k.name);
        EXPECT_EQ(tables::dial_plan.list_all().size(), before + (k.created ? 1 : 0));
        EXPECT_EQ(str(s.get("dom_name")), k.created ? "" : "true");
    }
    // The plan made by the first case above. Without it the steps below have no plan of the
    // session's own domain, hence the ASSERT.
    const int32_t own_plan = tables::dial_plan.find("name", shared_string("Plan 2"));
    ASSERT_GT(own_plan, 0);
    const int32_t foreign_plan = tables::dial_plan.create(false);
    tables::dial_plan.set(foreign_plan, "domain", shared_string(other_domain), true, false);
    const int32_t foreign_entry = tables::dial_plan_entry.create(false);
    // An entry's "id" column holds the row of its plan, and the entry has no domain of its own
    // here. Its domain is therefore that of the plan.
    tables::dial_plan_entry.set(foreign_entry, "id", shared_string(foreign_plan), true, false);
    const int32_t own_entry = tables::dial_plan_entry.create(false);
    tables::dial_plan_entry.set(own_entry, "id", shared_string(own_plan), true, false);

    form("s2", "dialentrydel=" + std::to_string(foreign_entry));
    EXPECT_TRUE(tables::dial_plan_entry.exists(foreign_entry));
    EXPECT_TRUE(log.has("5 Wrong domain: Trying to delete the dialplan entry"));
    form("s2", "dialentrydel=" + std::to_string(own_entry));
    EXPECT_FALSE(tables::dial_plan_entry.exists(own_entry));

    // The plan being edited: only one of the session's domain.
    form("s2", "dialplanedit=" + std::to_string(foreign_plan));
    // The refused plan must not reach the session, since the variable names the plan being edited.
    EXPECT_EQ(str(session_map.at(shared_string("s2")).get("dialplan")), "");
    form("s2", "dialplanedit=" + std::to_string(own_plan));
    EXPECT_EQ(str(session_map.at(shared_string("s2")).get("dialplan")), std::to_string(own_plan));
    form("s1", "dialplanedit=" + std::to_string(foreign_plan));
    // s1 is not held to one domain, so the plan refused to s2 is accepted here.
    EXPECT_EQ(str(session_map.at(shared_string("s1")).get("dialplan")), std::to_string(foreign_plan));

    form("s2", "dialplandel=" + std::to_string(foreign_plan));
    // Deleting is held to the domain as editing is: the foreign plan stays and, below, the own one
    // goes.
    EXPECT_TRUE(tables::dial_plan.exists(foreign_plan));
    form("s2", "dialplandel=" + std::to_string(own_plan));
    EXPECT_FALSE(tables::dial_plan.exists(own_plan));
}

TEST_F(personal_forms_test, outbound_numbers_go_only_to_an_agent_group_of_the_domain)
{
    test_support::log_capture log{log_category_webserver, 9};
    const int32_t group = add_account(domain, "acds", "50");
    const int32_t foreign_group = add_account(other_domain, "acds", "51");
    const shared_string g(group);
    // One number is in the group's list beforehand, so the form below meets a duplicate.
    const int32_t listed = tables::outbounds.create(true);
    tables::outbounds.set(listed, "number", shared_string("+41441234567"), true);
    tables::outbounds.set(listed, "user", g, true);

    // In the form "%2B" is a plus sign and a bare "+" a space, so this is three numbers with two
    // spaces after the second. The first is already listed and only logged; the other two are
    // added, which makes 1 + 2 = 3 rows.
    form("s2", "addob=1&user=" + std::to_string(group) + "&number=%2B41441234567+%2B41440000001++%2B41440000002");
    EXPECT_TRUE(log.has("6 The number +41441234567 already exists under outbound table for " +
                        str(account_name_addr(group))));
    EXPECT_EQ(tables::outbounds.count("user", g), 3);
    EXPECT_NE(tables::outbounds.find2("user", g, "number", shared_string("+41440000002")), 0);

    // Not an agent group of the session's domain, or not an agent group.
    for (int32_t target : {foreign_group, bob, 0}) {
        // One target for each way to fail: an agent group of another domain, an extension of the
        // own domain, and no account at all. find returns 0 when no row has the number.
        SCOPED_TRACE(target);
        form("s2", "addob=1&user=" + std::to_string(target) + "&number=%2B41449999999");
        EXPECT_EQ(tables::outbounds.find("number", shared_string("+41449999999")), 0);
    }
    // Closed to domain administrators by the setting.
    settings[setting_ac_dom_admin] = "false";
    form("s2", "addob=1&user=" + std::to_string(group) + "&number=%2B41448888888");
    // The group and the session are those that succeeded above, so only the changed setting can
    // explain the refusal.
    EXPECT_EQ(tables::outbounds.find("number", shared_string("+41448888888")), 0);
}

TEST_F(personal_forms_test, a_location_is_one_of_the_accounts_domain)
{
    test_support::log_capture log{log_category_webserver, 9};
    const int32_t here = tables::locations.create(false);
    tables::locations.set(here, "domain", shared_string(domain), true, false);
    const int32_t elsewhere = tables::locations.create(false);
    tables::locations.set(elsewhere, "domain", shared_string(other_domain), true, false);
    struct case_ {
        const char* session;
        std::string location;
        const char* stored;
        bool logged;
    };
    // "0", an empty value and "abc" name no location and are dropped without a log line. A
    // negative id, a location of another domain and a row that does not exist are logged. s2 fails
    // even with a good id, as it has no user. The accepted case must stay last: the session's
    // location is not reset between cases, and pf_seen is read again after the loop.
    const case_ cases[] = {
        {"s3", "0", "", false},
        {"s3", "", "", false},
        {"s3", "abc", "", false},
        {"s3", "-3", "", true},
        {"s3", std::to_string(elsewhere), "", true},
        {"s3", std::to_string(here + 1000), "", true},
        {"s2", std::to_string(here), "", true},
        {"s3", std::to_string(here), "set", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.session) + " " + k.location);
        log.clear();
        pf_seen.clear();
        tables::users.set(alice, "location", shared_string(), true, false);
        form(k.session, "setloc=1&location=" + k.location);
        // Tests the first character of stored: an empty text gives 0, so nothing is expected.
        // "set" is only a mark; the value compared is the row in here.
        const bool set = *k.stored != 0;
        EXPECT_EQ(str(tables::users.get(alice, "location")), set ? std::to_string(here) : "");
        // An accepted location is stored twice, in the account and in the session, and both must
        // agree.
        EXPECT_EQ(str(session_map.at(text(k.session)).get("location")), set ? std::to_string(here) : "");
        EXPECT_EQ(pf_seen.size(), set ? 1u : 0u);
        int location_lines = 0;
        // rfind with position 0 is a prefix test, so only lines that begin with "3 locations: "
        // count and other log lines do no harm.
        for (const std::string& line : log.lines())
            location_lines += line.rfind("3 locations: ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(location_lines, k.logged ? 1 : 0);
    }
    EXPECT_EQ(pf_seen, std::vector<std::string>{"location " + std::to_string(domain) + " assign " +
                                                std::to_string(alice)});
    log.clear();
    form("s2", "setloc=1&location=" + std::to_string(here));
    EXPECT_TRUE(log.has("3 locations: A user id must be set in the session"));
}

TEST_F(personal_forms_test, registrations_and_calls_of_others_are_left_alone)
{
    // A registration of alice and one of bob.
    auto registration = [&](int32_t account) {
        const int32_t r = tables::registrations.create(false);
        tables::registrations.set(r, "domain", shared_string(domain), false, false);
        // "tuser" ties the registration to its account, and ownership is judged by it: alice may
        // not trigger a check of bob's phone in the same domain.
        tables::registrations.set(r, "tuser", shared_string(account), false, false);
        tables::registrations.set(r, "user_agent", shared_string("phonemaker"), true, false);
        return r;
    };
    const int32_t alices = registration(alice);
    const int32_t bobs = registration(bob);
    form("s3", "checksync=" + std::to_string(bobs));
    EXPECT_TRUE(pf_seen.empty());
    form("s3", "checksync=" + std::to_string(alices));
    EXPECT_EQ(pf_seen, std::vector<std::string>{"notify " + std::to_string(domain) + " " + std::to_string(alices) +
                                                " check-sync;ua=phonemaker"});

    // Calls: the user ends only a call with a leg of the user's account.
    auto call_with_leg = [&](int32_t in_domain, int32_t account) {
        // Builds a call and one leg: the leg's "ref" points to the call and its "ext" to the
        // account. Whose call it is can be found only through the leg; the domain is on the call
        // itself.
        const int32_t c = tables::cobjs.create(false);
        tables::cobjs.set(c, "domain", shared_string(in_domain), true, false);
        const int32_t leg = tables::legs.create(false);
        tables::legs.set(leg, "ref", shared_string(c), false, false);
        tables::legs.set(leg, "ext", shared_string(account), true, false);
        return c;
    };
    const int32_t alices_call = call_with_leg(domain, alice);
    const int32_t bobs_call = call_with_leg(domain, bob);
    const int32_t foreign_call = call_with_leg(other_domain, 0);
    test_support::log_capture log{log_category_webserver, 9};
    struct case_ {
        const char* session;
        int32_t call;
        bool ended;
    };
    // A user needs a leg of the own account, a domain administrator a call in the session's
    // domain, and s1 neither. The refusals for bob's and alice's calls come before the cases that
    // end them, so a call is still untouched when a refusal is tested.
    const case_ cases[] = {
        {"s3", bobs_call, false},   {"s3", foreign_call, false}, {"s4", alices_call, false},
        {"s6", bobs_call, false},   {"s3", alices_call, true},   {"s2", bobs_call, true},
        {"s1", foreign_call, true},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.session) + " " + std::to_string(k.call));
        log.clear();
        // Messages left by the case before would make a refused call look ended.
        test_support::drain_server_queue<test_support::bus_message>();
        form(k.session, "delete_call=" + std::to_string(k.call));
        // The two spaces and empty brackets are the caller's fields, blank because the test's call
        // rows have none set.
        EXPECT_EQ(log.count("5 Request to delete call from  ()", log_category_webserver), k.ended ? 1 : 0);
        // Ending a call shows as a message in the server queue, so the check is that something was
        // posted exactly when the request was allowed.
        EXPECT_EQ(test_support::drain_server_queue<test_support::bus_message>().empty(), !k.ended);
    }
}

// Ids that are no numbers, negative or too large, and sessions without
// their variables: every word answers once with the page.
TEST_F(personal_forms_test, odd_ids_and_missing_variables_answer_once_with_the_page)
{
    const char* const words[] = {"delete_conf", "sched_conf", "load_conf", "checksync", "trunkreg", "dialplandel",
                                 "dialentrydel", "msgdel",    "delete_call", "dialplanedit", "sq", "send_cdr",
                                 "clearreg",    "welcome"};
    // 99999999999 is beyond the largest 32-bit row id, 2147483647, and "0x10" starts with a digit
    // but is no decimal number. "1" is well formed and may name a real row.
    const char* const values[] = {"abc", "-5", "99999999999", "0x10", "1"};
    // Without variables alice's session has neither account nor domain, so the actions must cope
    // with empty values. The type is kept outside vars and set again, so it remains a user's
    // session.
    session_map.at(shared_string("s3")).vars.clear();
    session_map.at(shared_string("s3")).type = session_user;
    for (const char* session_id : {"s1", "s2", "s3", "s4"})
        for (const char* word : words)
            for (const char* value : values) {
                SCOPED_TRACE(std::string(session_id) + " " + word + "=" + value);
                const std::string answer = form(session_id, std::string(word) + "=" + value);
                // 4 sessions, 14 words and 5 values make 280 posts against the same tables.
                // Whatever a post changes stays for the next, so only the number of answers is
                // checked: 0 would be a lost request, 2 a page sent after an action's own answer.
                EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1);
            }
    // Forms sent without most of the fields that belong to them, as s2, whose variables are still
    // in place.
    for (const char* fields : {"addob=1", "addob=1&user=-1&number=1", "setloc=1", "sendim=1", "addconf=1",
                               "delete_recording=1", "adddialplan=1"}) {
        SCOPED_TRACE(fields);
        EXPECT_EQ(count_of(form("s2", fields), "HTTP/1.1 "), 1);
    }
}

} // namespace personal_forms_test_cpp
