/*
 * Runs emergency_call against rows in the tables and checks what it leaves behind: the destination
 * to dial, the mark on the call, the notices and the paging request. The fixture replaces the
 * outgoing services with stubs that write one text line per call into a shared list. Tests run the
 * call, then pick lines from that list by their first word. Tests that run several cases empty the
 * list before each run whose lines they compare. Messages on the bus are read separately through
 * drain.
 */
#include "call/routing/emergency.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/neighbours.h"
#include "call/wiring.h"
#include "core/logging.h"
#include "db/neighbours.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "wiring_snapshot.h"

namespace emergency_test_cpp {

using namespace pbx;
using call_test::calls;
using call_test::record;
using call_test::ss;
using call_test::str;

namespace {

// Sets up one domain, one extension, and a call from 201 to 911 with a single leg. The stubs are
// installed after the base SetUp.
class emergency : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        routing_fixture::SetUp();
        call_control.send_domain_notification = [](int32_t domain, const shared_string& subject,
                                                   const shared_string& body) {
            record("domain_mail " + std::to_string(domain) + " " + str(subject) + " | " + str(body));
        };
        net_neighbours.notify_admin = [](int domain, int setting, const shared_string& subject,
                                         const shared_string& body, const shared_string& extra) {
            record("notify " + std::to_string(domain) + " " + std::to_string(setting) + " " + str(subject) + " | " +
                   str(body) + " | " + str(extra));
        };
        // The fields are written in the order they arrive, so a test that compares the whole line
        // also fixes the order of the variables.
        call_neighbours.action_url_send = [](int32_t domain, const shared_string& url, const action_url_fields& f) {
            std::string line = "acturl " + std::to_string(domain) + " " + str(url);
            for (const auto& [name, value] : f)
                line += " " + str(name) + "=" + str(value);
            record(line);
        };
        db_neighbours.get_domain_timezone = [](int32_t) { return ss("Zone/Test"); };
        // The result is fixed whatever the seconds are, and the arguments are recorded instead.
        // The notice shows it as 2026/01/02 03:04:05: the date parts are joined with slashes and
        // the last field is left out.
        accounts_neighbours.format_local_time_numeric = [](uint32_t seconds, const shared_string& zone) {
            record("local_time " + std::to_string(seconds) + " " + str(zone));
            return ss("2026 01 02 03:04:05 6");
        };
        call_neighbours.hoot_request = [](int32_t account, int32_t domain, const shared_string& destination,
                                          const shared_string& file, int32_t flags) {
            record("hoot " + std::to_string(account) + " " + std::to_string(domain) + " " + str(destination) + " " +
                   str(file) + " " + std::to_string(flags));
            return true;
        };

        d_ = domain("example.com", {{"display", "Acme"}});
        account_ = extension(d_, "201", {{"first_name", "Ann"}, {"display_name", "Lee"}});
        // The notices take the dialled number and the caller from these two headers, not from the
        // string passed to emergency_call.
        call_ = call_object(d_, {{"to", "<sip:911@example.com>"}, {"from", "\"Ann\" <sip:201@example.com>"}});
        // The id 7 is what the identity message must carry to name this leg.
        leg_ = leg(call_, {{"id", "7"}});
    }

    void TearDown() override
    {
        routing_fixture::TearDown();
    }

    int32_t location(const std::map<std::string, std::string>& values)
    {
        return add_row(tables::locations, values);
    }

    // emergency_call takes the number by reference and may replace it. The returned text is the
    // destination that will be dialled.
    std::string run(int32_t account, int32_t index, const std::string& number = "911")
    {
        shared_string out = ss(number);
        emergency_call(call_, leg_, d_, account, index, out);
        return str(out);
    }

    // The recorded lines that begin with the word.
    static std::vector<std::string> recorded(const std::string& word)
    {
        std::vector<std::string> out;
        // The space is part of the comparison, so a word matches only as a whole first word:
        // "notify" would not pick up a line starting with "notify_x".
        for (const std::string& line : calls)
            if (line.compare(0, word.size() + 1, word + " ") == 0)
                out.push_back(line);
        return out;
    }

    int32_t d_ = 0;
    int32_t account_ = 0;
    int32_t call_ = 0;
    int32_t leg_ = 0;
    // SetUp replaces notify_admin in this struct, so the struct gets an override object of its
    // own.
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

} // namespace

// edest is a list split at spaces and index is a position in it, counted from 0. A new destination
// is also shown to the caller as the dialog identity.
TEST_F(emergency, the_destination_is_the_edest_entry_of_the_position_else_the_first_else_the_number)
{
    struct case_ {
        const char* edest;
        int32_t index;
        std::string dialled;
        std::string shown; // the caller's new dialog identity; empty: unchanged
    };
    // With "5550 5551", position 1 gives 5551, while position 2 is past the end and falls back to
    // the first entry, 5550. Two spaces do not create an empty entry. With an empty list, or an
    // entry equal to the dialled 911, the destination stays the same and no identity is sent.
    const case_ cases[] = {
        {"5550 5551", 1, "5551", "\"5551\" <sip:5551@example.com>"},
        {"5550 5551", 2, "5550", "\"5550\" <sip:5550@example.com>"},
        {"5550  5551", 1, "5551", "\"5551\" <sip:5551@example.com>"},
        {"", 0, "911", ""},
        {"", 3, "911", ""},
        {"911", 0, "911", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.edest) + " @" + std::to_string(c.index));
        set_account_setting(account_, ss("edest"), ss(c.edest));
        // Discards messages already queued, for instance from the case before, so that the drain
        // below sees only what this call sends.
        drain();
        test_support::log_capture log(log_category_app, 9);
        EXPECT_EQ(run(account_, c.index), c.dialled);
        // Type 60 is the message that carries the identity; field 19 holds the leg id and field 17
        // the new identity.
        const std::vector<call_test::bus_message> cid = of_type(drain(), 60);
        if (c.shown.empty()) {
            EXPECT_TRUE(cid.empty());
        } else {
            ASSERT_EQ(cid.size(), 1u);
            EXPECT_EQ(cid[0].get(19), "7");
            EXPECT_EQ(cid[0].get(17), c.shown);
        }
        // The log names the number the caller dialled, 911, even in the cases where 5551 or 5550
        // is called instead.
        EXPECT_TRUE(log.has("4 Calling emergency number 911 from extension 201")) << log.all();
    }
}

// Every location field is set here, so the full text and its line order are fixed. The next test
// covers the lines that drop out.
TEST_F(emergency, the_notice_names_the_caller_the_time_and_the_location)
{
    const int32_t where = location({{"name", "Ann Lee"},
                                    {"comment", "front desk"},
                                    {"street", "1 Main St"},
                                    {"apartment", "Suite 5"},
                                    {"city", "Springfield"},
                                    {"state", "XY"},
                                    {"zip", "12345"},
                                    {"country", "US"},
                                    {"latitude", "40.1"},
                                    {"longitude", "-75.2"}});
    tables::users.set(account_, "location", shared_string(where), false, false);
    run(account_, 0);

    const std::string subject = "Acme: 201 is calling 911";
    // The apartment is printed as "Additional Info", and latitude and longitude share one line.
    const std::string body = "Account 201 (Ann Lee) is calling the emergency number 911 at 2026/01/02 03:04:05.\n"
                             "Set location for 201:\n"
                             "Caller Name: Ann Lee\n"
                             "Comment: front desk\n"
                             "Street: 1 Main St\n"
                             "Additional Info: Suite 5\n"
                             "City: Springfield\n"
                             "State: XY\n"
                             "Zip code: 12345\n"
                             "Country: US\n"
                             "Coordinates: 40.1,-75.2\n";
    // The seconds are midnight UTC on 1 January 2026, while the notice shows the stub's 2 January.
    // The time in the text therefore comes from the formatter, which is called once with the zone
    // of the domain.
    EXPECT_EQ(recorded("local_time"), std::vector<std::string>{"local_time 1767225600 Zone/Test"});
    EXPECT_EQ(recorded("domain_mail"),
              std::vector<std::string>{"domain_mail " + std::to_string(d_) + " " + subject + " | " + body});
    // The administrator gets the same subject and body as the domain, under setting 50 and with an
    // empty extra text.
    EXPECT_EQ(recorded("notify"),
              std::vector<std::string>{"notify " + std::to_string(d_) + " 50 " + subject + " | " + body + " | "});
}

TEST_F(emergency, location_lines_appear_only_when_set)
{
    struct case_ {
        const char* label;
        std::map<std::string, std::string> location;
        bool on_domain; // the domain's default location, the account has none
        std::string lines;
    };
    // A set location prints its name and comment even if the comment is empty; the other lines
    // need a value. Coordinates need both parts, so latitude alone prints nothing. Without a name
    // the whole block is left out, even though street and comment are set.
    const case_ cases[] = {
        {"empty street, one coordinate", {{"name", "Desk"}, {"city", "Town"}, {"latitude", "1"}}, false,
         "Set location for 201:\nCaller Name: Desk\nComment: \nCity: Town\n"},
        {"domain default", {{"name", "Lobby"}, {"comment", "main"}}, true,
         "Set location for 201:\nCaller Name: Lobby\nComment: main\n"},
        {"location without a name", {{"street", "1 Main St"}, {"comment", "x"}}, false, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t where = location(c.location);
        // Exactly one of the two places points to the location in each case and the other is
        // emptied, so a row from the case before cannot supply the lines.
        tables::users.set(account_, "location", c.on_domain ? shared_string() : shared_string(where), false, false);
        tables::domains.set(d_, "default_location", c.on_domain ? shared_string(where) : shared_string(), false,
                            false);
        // The fixture is shared by all cases of the loop, and the check below expects exactly one
        // mail.
        calls.clear();
        run(account_, 0);
        const std::vector<std::string> mails = recorded("domain_mail");
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0], "domain_mail " + std::to_string(d_) +
                                " Acme: 201 is calling 911 | Account 201 (Ann Lee) is calling the emergency number "
                                "911 at 2026/01/02 03:04:05.\n" +
                                c.lines);
    }
}

// Both URLs get the same variables, and the one of the account is sent first.
TEST_F(emergency, action_urls_of_the_account_then_the_domain_get_the_call_variables)
{
    const int32_t where = location({{"name", "Desk"}, {"city", "Town"}});
    tables::users.set(account_, "location", shared_string(where), false, false);
    tables::users.set(account_, "param1", "p1", false, false);
    tables::users.set(account_, "param3", "p3", false, false);
    tables::users.set(account_, "acturl_emergency", "http://a.example/e", false, false);
    tables::domains.set(d_, "acturl_emergency", "http://d.example/e", false, false);
    run(account_, 0);

    // Columns param1 to param3 are sent under the names parm1 to parm3. Values that are not set
    // are still sent, as empty ones: parm2 is never filled in this test.
    const std::string variables = " epoch=1767225600 emergencynumber=911 domain=example.com extension=201 parm1=p1 "
                                  "parm2= parm3=p3 location-name=Desk location-comment= location-street= "
                                  "location-apartment= location-city=Town location-state= location-zip= "
                                  "location-country= location-latitude= location-longitude=";
    const std::string d = std::to_string(d_);
    EXPECT_EQ(recorded("acturl"), (std::vector<std::string>{"acturl " + d + " http://a.example/e" + variables,
                                                            "acturl " + d + " http://d.example/e" + variables}));

    // A location without a name gives empty location variables; an account
    // without a URL sends nothing.
    tables::locations.set(where, "name", "", false, false);
    // With the account's URL emptied, only the request for the domain's URL is left.
    tables::users.set(account_, "acturl_emergency", "", false, false);
    calls.clear();
    run(account_, 0);
    const std::vector<std::string> sent = recorded("acturl");
    ASSERT_EQ(sent.size(), 1u);
    // The row still has the city Town, but without a name none of the location counts. The
    // trailing space in the pattern proves that the value is empty, since the next variable
    // follows directly.
    EXPECT_NE(sent[0].find("location-city= "), std::string::npos) << sent[0];
}

// An emergency desk may need to ring back, so do-not-disturb and call forwarding are switched off
// for the caller. The mark itself is the text 911 in the call's priority column.
TEST_F(emergency, the_call_is_marked_and_the_caller_can_be_called_back)
{
    set_account_setting(account_, ss("dnd"), ss("true"));
    set_account_setting(account_, ss("cfa"), ss("0301234"));
    // Checked before the run, so the mark seen afterwards must come from emergency_call.
    EXPECT_FALSE(is_priority_911(call_));
    run(account_, 0);
    EXPECT_TRUE(is_priority_911(call_));
    EXPECT_EQ(str(get_account_setting(account_, ss("dnd"))), "false");
    EXPECT_EQ(str(get_account_setting(account_, ss("cfa"))), "");

    struct case_ {
        const char* priority;
        bool expected;
    };
    // The priority must match as a whole: 9110 begins with 911 but does not count.
    for (const case_& c : {case_{"911", true}, case_{"", false}, case_{"9110", false}, case_{"high", false}}) {
        tables::cobjs.set(call_, "priority", c.priority, false, false);
        EXPECT_EQ(is_priority_911(call_), c.expected) << c.priority;
    }
    // A call that has no row is not a priority call; the lookup answers false.
    EXPECT_FALSE(is_priority_911(call_ + 100));
}

// Account 0 has no edest list, so position 1 is ignored and 112 comes back unchanged. The headers
// use tel addresses here, and the caller's number is taken from them just as from sip ones.
TEST_F(emergency, without_an_account_someone_is_calling_and_the_number_is_dialled_as_is)
{
    tables::cobjs.set(call_, "from", "<tel:0301234>", false, false);
    tables::cobjs.set(call_, "to", "<tel:112>", false, false);
    EXPECT_EQ(run(0, 1, "112"), "112");
    EXPECT_TRUE(is_priority_911(call_));
    // Without an account the text says "Someone", while the subject still shows the caller's
    // number. No location block follows, since there is no account location and the domain has no
    // default.
    EXPECT_EQ(recorded("domain_mail"),
              std::vector<std::string>{"domain_mail " + std::to_string(d_) +
                                       " Acme: 0301234 is calling 112 | Someone is calling the emergency number 112 "
                                       "at 2026/01/02 03:04:05.\n"});

    // Rows that are gone or never were: no crash, the call is still marked.
    tables::domains.set(d_, "display", "", false, false);
    // With an empty display name the subject loses its "Acme: " prefix. The default location
    // points to a row that does not exist.
    tables::domains.set(d_, "default_location", "9999", false, false);
    calls.clear();
    // 98765 is not zero, so the text takes the form for an account, but with no row behind it the
    // extension and both names are empty. That gives "Account  ( ) is".
    EXPECT_EQ(run(98765, 0, "112"), "112");
    const std::vector<std::string> mails = recorded("domain_mail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].find("domain_mail " + std::to_string(d_) + " 0301234 is calling 112 | Account  ( ) is"), 0u)
        << mails[0];
}

// The caller and the number end up in the subject of a mail, where a line break could begin a new
// header.
TEST_F(emergency, line_breaks_of_the_caller_and_the_number_never_reach_the_mail)
{
    tables::cobjs.set(call_, "from", "<sip:201\r\nBcc=victim@example.com>", false, false);
    tables::cobjs.set(call_, "to", "<sip:911\r\n@example.com>", false, false);
    run(account_, 0);
    const std::vector<std::string> mails = recorded("domain_mail");
    ASSERT_EQ(mails.size(), 1u);
    // The body has line breaks of its own after the first sentence, so the check stops at the
    // first full stop followed by a break. Up to there the recorded line holds the subject and the
    // sentence about the caller.
    const std::string subject_and_first_line = mails[0].substr(0, mails[0].find(".\n"));
    EXPECT_EQ(subject_and_first_line.find('\r'), std::string::npos) << subject_and_first_line;
    EXPECT_EQ(subject_and_first_line.find('\n'), std::string::npos) << subject_and_first_line;
    // Only the breaks are removed and the text around them is joined, so 201 and Bcc=victim run
    // together on one line.
    EXPECT_NE(subject_and_first_line.find("201Bcc=victim is calling 911"), std::string::npos)
        << subject_and_first_line;
    // The administrator's notice goes out through a different service, so it is checked as well.
    for (const std::string& notice : recorded("notify"))
        EXPECT_EQ(notice.substr(0, notice.find(".\n")).find('\n'), std::string::npos) << notice;
}

// epage names an account and efile a row of the audio files, both by row number. The request to
// play is made only if the account is a paging group and the file exists.
TEST_F(emergency, the_paging_group_plays_the_emergency_file_when_both_exist)
{
    const int32_t paging = add_account(d_, "hoots", "800");
    const int32_t file = add_row(tables::audiofiles, {{"name", "alarm.wav"}});
    struct case_ {
        const char* label;
        int32_t epage;
        int32_t efile;
        std::vector<std::string> expected;
    };
    // In the first case the group's name 800 and the file name are sent, not the row numbers
    // alone. The second case points epage to an ordinary extension, the third points efile to a
    // row that does not exist; both send nothing.
    const case_ cases[] = {
        {"both", paging, file,
         {"hoot " + std::to_string(paging) + " " + std::to_string(d_) + " 800 alarm.wav 0"}},
        {"epage is no paging group", account_, file, {}},
        {"no such file", paging, file + 50, {}},
        {"nothing set", 0, 0, {}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        // Zero stands for a setting that is not there and is stored as an empty text, not as "0".
        tables::domains.set(d_, "epage", c.epage ? shared_string(c.epage) : shared_string(), false, false);
        tables::domains.set(d_, "efile", c.efile ? shared_string(c.efile) : shared_string(), false, false);
        calls.clear();
        run(account_, 0);
        EXPECT_EQ(recorded("hoot"), c.expected);
    }
}

// The other tests install their stubs by hand. This one runs the call after wire_call has
// connected the services, to show that marking and mailing work with that wiring too.
TEST_F(emergency, with_the_call_wired_an_emergency_call_marks_the_call_and_mails_the_domain)
{
    // Taken before wire_call, because it has to hold the services as they were before the wiring
    // changes them.
    const call_test::neighbour_snapshot saved;
    wire_call();
    // Set after wire_call, so that the wiring cannot replace the recorder. The body is left out of
    // the line because only the subject is compared here.
    call_control.send_domain_notification = [](int32_t domain, const shared_string& subject, const shared_string&) {
        record("domain_mail " + std::to_string(domain) + " " + str(subject));
    };
    shared_string number = ss("911");
    emergency_call(call_, leg_, d_, account_, 0, number);
    EXPECT_TRUE(is_priority_911(call_));
    EXPECT_EQ(recorded("domain_mail"),
              std::vector<std::string>{"domain_mail " + std::to_string(d_) + " Acme: 201 is calling 911"});
}

} // namespace emergency_test_cpp
