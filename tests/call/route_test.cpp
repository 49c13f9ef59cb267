/*
 * Feeds hand-made call requests to route_call and checks each outcome from outside: answers posted
 * to the call port, rows left in the call and leg tables, bus messages, log lines, and what
 * reaches dial_number. A few tests call the helpers behind it directly, such as the emergency
 * match, the busy-status parser and the join of a replaced leg. The fixtures build on each other:
 * one adds domains, extensions and a trunk, the next adds an old call with a held leg. Tables,
 * recorded calls and queued messages are shared by all steps of a test, so a step that expects an
 * exact list first clears or drains what came before.
 */
#include "call/routing/route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "call/call_request.h"
#include "accounts/number_forms.h"
#include "call/neighbours.h"
#include "call/routing/incoming.h"
#include "call/dialplan/colines.h"
#include "call/routing/limits.h"
#include "call/routing/screening.h"
#include "core/logging.h"
#include "dial_log.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"

namespace route_test_cpp {

using namespace pbx;
using call_test::ss;
using call_test::str;

namespace {

// For functions that need no more than a domain's settings; the trunk, extensions and recording
// hooks come with route_call_test below.
class route_test : public call_test::routing_fixture {};

// A number counts as an emergency number when it equals a whole entry of the domain's e911 list.
// The near misses cover a shorter number (91), a longer one (9111), and text that occurs in the
// list but spans two entries (911 933).
TEST_F(route_test, emergency_numbers_match_an_entry_exactly)
{
    // Splitting this list at each space gives an empty piece between 911 and 933. The empty number
    // among the cases checks that such a piece never matches.
    const int32_t d = domain("a.example.com", {{"e911", "911  933 112"}});
    // With no e911 setting, even the empty number must not match, although it equals the missing
    // setting.
    const int32_t none = domain("b.example.com");
    struct case_ {
        int32_t domain;
        const char* number;
        bool expected;
    };
    const case_ cases[] = {
        {d, "911", true},  {d, "933", true},  {d, "112", true}, {d, "91", false},
        {d, "9111", false}, {d, "", false},   {d, " ", false},  {d, "911 933", false},
        {none, "911", false}, {none, "", false},
    };
    for (const case_& c : cases) {
        // Names the number in the failure output, as the expectation below is the same line for
        // all cases.
        SCOPED_TRACE(c.number);
        EXPECT_EQ(is_emergency_number(c.domain, ss(c.number)), c.expected);
    }
}

// The language is looked up by the digits after the plus sign. A number without a plus, or with no
// matching prefix, falls back to lang_audio: 4930123456 gives en although +4930123456 gives de.
TEST_F(route_test, language_comes_from_the_callers_country_prefix)
{
    // Three odd entries test the parser. 33:FR must come out as fr in lower case. :es has an empty
    // prefix, which would match every number if it were accepted. The space in "44: x" cuts the
    // entry in two and leaves 44 without a language, so +44207 gets en.
    const int32_t d = domain("a.example.com", {{"lang_patterns", "49:de  33:FR :es 44: x"}, {"lang_audio", "en"}});
    struct case_ {
        const char* number;
        const char* expected;
    };
    const case_ cases[] = {
        {"+4930123456", "de"}, {"+33123456", "fr"},   {"4930123456", "en"},
        {"+12125550100", "en"}, {"+44207", "en"},     {"", "en"},
        {"+", "en"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(str(language_for_number(d, ss(c.number))), c.expected);
    }
    // Without lang_patterns and lang_audio there is nothing to fall back to, and the result is an
    // empty string.
    const int32_t bare = domain("b.example.com");
    EXPECT_EQ(str(language_for_number(bare, ss("+4930123456"))), "");
}


// ---- route_call ----

// Domain A (no number codes, emergency number 911, extension "911" too),
// its extensions 201 and 202 and a trunk from 192.0.2.1; domain B with
// extension 301. Answers to call ports and the seams routing calls are
// recorded in `calls`; what route_call hands on to dial_number is in dials_.
class route_call_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the rows below are made with the base fixture's
        // helpers.
        routing_fixture::SetUp();
        a_ = domain("a.example.com", {{"e911", "911"}});
        b_ = domain("b.example.com");
        e201_ = extension(a_, "201");
        e202_ = extension(a_, "202");
        // An extension with the same name as the emergency number, so that a call to 911 could
        // mean either one. The conflict log line checked further down depends on it.
        e911_ = extension(a_, "911");
        e301_ = extension(b_, "301");
        trunk_ = trunk(a_, {{"aadr", "192.0.2.1"}, {"name", "carrier"}});
        // The system-wide codec lock starts as true. A caller with no lock of its own then has
        // "true" in the codec message.
        setting(setting_codec_lock_index, "true");
        // The dialog states posted to the ports: "answer <leg> <port> <code>
        // <reason> [<play list as the server half gets it>]".
        call_test::calls.keep_dialog_states([](const test_support::dialog_state& d) {
            // The leg is 0 when a call is refused before it has a leg, as in "answer 0 7 404 Not
            // Found". The play list is added in brackets when there is one, so plain answers can
            // be compared without a trailing blank.
            return "answer " + std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason +
                   (d.file.empty() ? "" : " [" + d.file + "]");
        });
        // Nothing an earlier test left queued is taken for this one's.
        test_support::take_dialog_states();
        // The hooks write down their arguments in place of acting, so a test can tell that the
        // routing reached them and with which call, leg or code.
        call_neighbours.attendant_release = [](int32_t call, int32_t leg) {
            call_test::record("attendant_release " + std::to_string(call) + " " + std::to_string(leg));
        };
        call_neighbours.star_code_process = [](int32_t call, const shared_string& code, int32_t flag) {
            call_test::record("star_code " + std::to_string(call) + " " + str(code) + " " + std::to_string(flag));
        };
        // Both records are emptied last, after the rows and hooks are in place, so that a test
        // sees nothing but its own effects.
        dials_.clear();
        call_test::calls.clear();
    }

    // Position of the codec lock among the system settings. A trunk's own codec_lock column goes
    // before it, as the codec test below shows.
    static constexpr int setting_codec_lock_index = 173;

    // A call over the trunk from 4155550100 to the number.
    call_request from_trunk(const std::string& number) const
    {
        // The trunk row's id, set as text in r.trunk, is what marks this as a trunk call. The From
        // address uses the trunk's own host, not domain A.
        call_request r = request("<sip:4155550100@192.0.2.1>", "sip:" + number + "@a.example.com");
        r.trunk = ss(std::to_string(trunk_));
        return r;
    }
    // A call of an extension of A to the number.
    static call_request from_extension(const std::string& caller, const std::string& number)
    {
        // No trunk is set here, so the caller has to be found from the From address, which names
        // an extension of domain A.
        return request("<sip:" + caller + "@a.example.com>", "sip:" + number + "@a.example.com");
    }
    static call_request request(const std::string& from, const std::string& ruri)
    {
        // Port 7 and the Call-ID are the same for every request, and other helpers rely on them:
        // new_call() searches for the Call-ID, answer_codes() for port 7, and the Replaces tests
        // find the new leg by id 7.
        call_request r;
        r.port = ss("7");
        r.call_id = ss("new-call@peer");
        r.called_uri = sip_uri::from_text(ss(ruri));
        r.from = name_addr::from_text(ss(from));
        r.to = name_addr::from_text(ss("<" + ruri + ">"));
        r.source = ss("udp:192.0.2.1:5060");
        return r;
    }

    // What route_call handed on to dial_number.
    struct dial {
        // Stays 0 in calls that have no account, such as those from a trunk without from_user.
        int32_t account = 0;
        std::string number;
    };
    // Takes the first and last fields of each dialled() line. stoi stops at the first blank and
    // rfind finds the last one, so "12 0 5 202" gives account 12 and number 202. This needs a
    // number without blanks.
    std::vector<dial> dialled_numbers() const
    {
        std::vector<dial> out;
        for (const std::string& line : dialled()) {
            dial& d = out.emplace_back();
            d.account = std::stoi(line);
            d.number = line.substr(line.rfind(' ') + 1);
        }
        return out;
    }
    // "<account> <dial plan> <call> <number>" of each number dialled.
    std::vector<std::string> dialled() const
    {
        // The prefix is cut off by its length and not compared, so each line in dials_ has to
        // start with "dial_number ".
        std::vector<std::string> out;
        for (const std::string& line : dials_.lines())
            out.push_back(line.substr(std::string("dial_number ").size()));
        return out;
    }
    // Picks the recorded lines that begin with the prefix and keeps their order. Calling rfind
    // with position 0 tests the start of the line alone, so a prefix found further in does not
    // count.
    static std::vector<std::string> recorded(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const std::string& line : call_test::calls)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // The codes the call port was answered with.
    static std::vector<std::string> answer_codes()
    {
        // Takes the three characters after the port: "answer 12 7 404 Not Found" gives 404. It
        // suits tests in which the answers go to port 7, since the search looks for that port.
        std::vector<std::string> out;
        for (const std::string& line : recorded("answer "))
            out.push_back(line.substr(line.find(" 7 ") + 3, 3));
        return out;
    }
    // The call object route_call made (the last one).
    static int32_t new_call() { return tables::cobjs.find_last(ss("id"), ss("new-call@peer")); }

    // Row ids, filled in by SetUp for each test; 0 stands for no row.
    int32_t a_ = 0, b_ = 0, e201_ = 0, e202_ = 0, e911_ = 0, e301_ = 0, trunk_ = 0;
    // It exists before SetUp runs, so anything it notes while the rows are being made is dropped
    // by the clear() at the end of SetUp.
    const call_test::dial_log dials_;
};

// A refused call must leave no trace but its answer and log line: no call object, no leg, nothing
// dialled. The answer carries leg 0 because no leg was made for it.
TEST_F(route_call_test, refusals_answer_the_port_and_leave_no_rows)
{
    // 201 may have one call and has one already.
    set_row(tables::extensions, tables::users.get(e201_, "id").to_int(), {{"lines", "1"}});
    // This leg's ext column holds 201's account id, which makes it the one call that uses up 201's
    // single line.
    const int32_t busy = call_object(a_);
    leg(busy, {{"ext", std::to_string(e201_)}, {"domain", std::to_string(a_)}});
    struct case_ {
        const char* name;
        call_request request;
        std::string answer;
        int level;
        std::string logged;
    };
    call_request no_destination = from_trunk("202");
    // A called URI with a host but no user part gives no number to dial, which is answered with
    // 404.
    no_destination.called_uri = sip_uri::from_text(ss("sip:a.example.com"));
    const case_ cases[] = {
        {"trunk call without a destination", no_destination, "answer 0 7 404 Not Found", 3,
         "Port 7: No destination found for the call"},
        {"extension without a free line", from_extension("201", "202"), "answer 0 7 503 Service Unavailable", 5,
         "Port 7: Reject call because of too many calls for extension 201"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::log_capture log(log_category_app, 9);
        // Counted before the call because the busy call from the set-up is already in both tables;
        // what matters is that the sizes do not change.
        const int32_t calls_before = tables::cobjs.size(), legs_before = tables::legs.size();
        // Drops the answer of the case before, since the comparison below is with an exact
        // one-line list.
        call_test::calls.clear();
        route_call(c.request, ss("0"), ss(""));
        EXPECT_EQ(recorded("answer"), std::vector<std::string>{c.answer});
        EXPECT_EQ(tables::cobjs.size(), calls_before);
        EXPECT_EQ(tables::legs.size(), legs_before);
        EXPECT_TRUE(dialled().empty());
        // The log is searched for level and text together, so "3 Port 7: ..." also checks that the
        // line was logged at level 3.
        EXPECT_TRUE(log.has(std::to_string(c.level) + " " + c.logged)) << log.all();
    }
}

// With its one line taken, 201 gets 503 when it calls 202, but a call to 911 must go through. The
// number stays an emergency number although an extension has the same name.
TEST_F(route_call_test, an_emergency_number_wins_over_an_account_and_the_limits)
{
    // An extension's settings are in a row of their own. The id column of its users row points
    // there, so the account id cannot be used directly.
    set_row(tables::extensions, tables::users.get(e201_, "id").to_int(), {{"lines", "1"}});
    const int32_t busy = call_object(a_);
    leg(busy, {{"ext", std::to_string(e201_)}, {"domain", std::to_string(a_)}});
    test_support::log_capture log(log_category_app, 9);
    route_call(from_extension("201", "911"), ss("0"), ss(""));
    // The call is not refused; the domain has no route for the number, so
    // the dial ends it with 404.
    EXPECT_EQ(answer_codes(), std::vector<std::string>{"404"});
    EXPECT_TRUE(log.has("3 Port 7: Calling user 911 conflicts with an emergency number")) << log.all();
    // Without a call object new_call() returns 0, and the comparison below would be built from a
    // call that does not exist.
    ASSERT_NE(new_call(), 0);
    // The account is the calling extension, the dial plan is 0, and 911 is dialled as it was
    // called.
    EXPECT_EQ(dialled(), std::vector<std::string>{std::to_string(e201_) + " 0 " + std::to_string(new_call()) + " 911"});
}

// This one runs once the CO-line choice is built; until then its stand-in
// finds a line for every call and it skips.
TEST_F(route_call_test, a_full_domain_refuses_the_call_with_503)
{
    set_row(tables::domains, a_, {{"max_calls", "0"}});
    // Shows first that the limit check itself refuses the call, so that the 503 below can be put
    // down to the domain's max_calls of 0.
    ASSERT_FALSE(check_call_limits(a_, 1, true));
    // The refusal for a full domain is logged under the general category, while the refusals
    // tested above are logged under app, so this capture listens to the other one.
    test_support::log_capture log(log_category_general, 9);
    route_call(from_trunk("202"), ss("0"), ss(""));
    EXPECT_EQ(recorded("answer"), std::vector<std::string>{"answer 0 7 503 Service Unavailable"});
    // The refusal must come before a call object is made, and the emergency call after it is then
    // the first to leave one.
    EXPECT_EQ(tables::cobjs.size(), 0);
    EXPECT_TRUE(log.has("2 Port 7: Reject call because of too many calls in domain")) << log.all();

    // An emergency call is never refused by the limits.
    route_call(from_trunk("911"), ss("0"), ss(""));
    EXPECT_EQ(tables::cobjs.size(), 1);
}

// When the trunk has no free line, a codest setting takes the call on to another destination.
// Without one, the call is refused with the status that cobusy describes.
TEST_F(route_call_test, a_trunk_without_a_free_co_line_answers_its_cobusy_or_goes_to_codest)
{
    const int32_t busy = call_object(a_);
    const int32_t taken = leg(busy, {{"domain", std::to_string(a_)}});
    // This row ties the trunk to a leg of the busy call, which uses up the trunk's line.
    add_row(tables::colines, {{"trunk", std::to_string(trunk_)}, {"leg", std::to_string(taken)}});
    const call_request r = from_trunk("202");
    int32_t line = 0;
    // Checks the starting point: no line can be allocated now, so each case below runs into the
    // busy path.
    ASSERT_FALSE(allocate_coline(trunk_, ss("o"), line, 0, r.called_uri, r.to, r.contact));
    struct case_ {
        const char* cobusy;
        const char* codest;
        std::string answer;
        std::string dialled;
    };
    // In the last case both settings are filled and codest wins. The number dialled is the letter
    // n, the domain's id, a colon and codest, so for a domain with id 1 it would be n1:0800.
    const case_ cases[] = {
        {"486 All lines busy", "", "answer 0 7 486 All lines busy", ""},
        {"200 x", "", "answer 0 7 500 x", ""},
        {"", "", "answer 0 7 500 Line Unavailable", ""},
        {"486 All lines busy", "0800", "", "n" + std::to_string(a_) + ":0800"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.cobusy);
        // Both columns are written in every case, empty ones too, so that no value stays behind
        // from the case before.
        set_row(tables::trunks, trunk_, {{"cobusy", c.cobusy}, {"codest", c.codest}});
        call_test::calls.clear();
        dials_.clear();
        // Taken anew for each case, because the table already holds the busy call.
        const int32_t calls_before = tables::cobjs.size();
        route_call(r, ss("0"), ss(""));
        // An empty expected answer marks the codest case, which makes a call and dials; the others
        // end here, refused and without a new call object.
        if (!c.answer.empty()) {
            EXPECT_EQ(recorded("answer"), std::vector<std::string>{c.answer});
            EXPECT_EQ(tables::cobjs.size(), calls_before);
            continue;
        }
        // No route for codest: the dial ends the call with 404.
        EXPECT_EQ(answer_codes(), std::vector<std::string>{"404"});
        // The size is asserted before the first element is read, so a missing dial fails the test
        // and does not read past the end.
        ASSERT_EQ(dialled_numbers().size(), 1u);
        EXPECT_EQ(dialled_numbers()[0].number, c.dialled);
    }
}

// cobusy is read as a code, a blank and a reason, and each part is replaced on its own. A code
// that is not accepted (200, 700, abc) becomes 500 but keeps its reason, so "700 Too high" gives
// 500 Too high. A code without a reason keeps the code, so 603 gives 603 Line Unavailable.
TEST_F(route_call_test, co_line_busy_answers_come_from_the_trunks_cobusy)
{
    struct case_ {
        const char* cobusy;
        int32_t code;
        const char* reason;
    };
    const case_ cases[] = {
        {"486 Busy here", 486, "Busy here"},   {"486 All lines busy", 486, "All lines busy"},
        {"200 x", 500, "x"},                   {"", 500, "Line Unavailable"},
        {"700 Too high", 500, "Too high"},     {"603", 603, "Line Unavailable"},
        {"abc def", 500, "def"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.cobusy);
        int32_t code = 0;
        shared_string reason;
        co_lines_busy_status(ss(c.cobusy), code, reason);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(str(reason), c.reason);
    }
}

// Follows one accepted call through everything it leaves behind: the call object, its first leg,
// the messages to the media side and the number dialled. The request fills many header fields so
// that each can be found again in its column.
TEST_F(route_call_test, an_accepted_trunk_call_makes_one_call_object_and_its_first_leg)
{
    set_row(tables::trunks, trunk_,
            {{"codecs", "pcmu pcma"}, {"codec_count", "0"}, {"dtmf_mode", "rfc2833"}, {"pcap", "true"}});
    // The caller set below starts with +41, so the call must get fr from the pattern and not the
    // default en.
    set_row(tables::domains, a_, {{"lang_patterns", "41:fr"}, {"lang_audio", "en"}});
    call_request r = from_trunk("202");
    r.from = name_addr::from_text(ss("\"Bob\" <sip:+41445550100@192.0.2.1>"));
    // Comes back below as clip being "true" in the call object.
    r.privacy_id = true;
    r.ppi = ss("<sip:ppi@x>");
    r.pai = ss("<sip:pai@x>");
    r.rpi = ss("<sip:rpi@x>");
    r.registration = ss("reg-9");
    // One earlier destination with index 1. The called URI has to be added after it as index 1.1,
    // which the history check on the leg expects.
    r.history = {ss("<sip:200@a.example.com>;index=1")};
    test_support::log_capture log(log_category_app, 9);
    // The second and third arguments end up in the score and melody columns of the call object.
    route_call(r, ss("42"), ss("ring2"));

    ASSERT_EQ(tables::cobjs.size(), 1);
    ASSERT_EQ(tables::legs.size(), 1);
    const int32_t call = new_call();
    const int32_t first = tables::legs.first();
    // The expected addresses are worked out with the product's own functions, so this checks that
    // route_call stores their results in the right columns, not how they format a number.
    const std::string caller = str(normalize_caller_name_addr(a_, trunk_, r.from).to_string());
    const std::string called = str(normalize_caller_name_addr(a_, trunk_, r.to).to_string());
    // The leg gets the caller with the address-book name applied, while the call object keeps the
    // plain normalised form; hence two expected values for one caller.
    const std::string caller_view = str(apply_adrbook_name(a_, 0, normalize_caller_name_addr(a_, trunk_, r.from)).to_string());
    EXPECT_EQ(column(tables::cobjs, call, "from"), caller);
    // At this point the original caller and destination equal the current ones, as nothing has
    // changed the call yet.
    EXPECT_EQ(column(tables::cobjs, call, "ofrom"), caller);
    EXPECT_EQ(column(tables::cobjs, call, "to"), called);
    EXPECT_EQ(column(tables::cobjs, call, "oto"), called);
    EXPECT_EQ(column(tables::cobjs, call, "domain"), std::to_string(a_));
    EXPECT_EQ(column(tables::cobjs, call, "lang"), "fr");
    EXPECT_EQ(column(tables::cobjs, call, "clip"), "true");
    EXPECT_EQ(column(tables::cobjs, call, "score"), "42");
    EXPECT_EQ(column(tables::cobjs, call, "melody"), "ring2");
    // Call and leg point at each other: this column names the leg, and the leg's ref, checked
    // below, names the call.
    EXPECT_EQ(column(tables::cobjs, call, "leg"), std::to_string(first));
    EXPECT_EQ(column(tables::cobjs, call, "state"), "idle");

    // The leg as it is on disk: every column set before the last write.
    std::map<std::string, std::string> file = leg_file(first);
    EXPECT_EQ(file["inbound"], "true");
    EXPECT_EQ(file["id"], "7");
    EXPECT_EQ(file["cid"], "new-call@peer");
    EXPECT_EQ(file["ref"], std::to_string(call));
    EXPECT_EQ(file["cr"], caller_view);
    EXPECT_EQ(file["from"], caller_view);
    // Reading a column the file lacks gives an empty string from the map, so this check and the
    // other empty ones hold for a blank column as well as for an absent one.
    EXPECT_EQ(file["cell_leg"], "");
    EXPECT_EQ(file["trunk"], std::to_string(trunk_));
    EXPECT_EQ(file["ext"], "");
    EXPECT_EQ(file["cu"], "");
    EXPECT_EQ(file["reg"], "reg-9");
    EXPECT_EQ(file["source"], "udp:192.0.2.1:5060");
    EXPECT_EQ(file["ppi"], "<sip:ppi@x>");
    EXPECT_EQ(file["pai"], "<sip:pai@x>");
    EXPECT_EQ(file["rpi"], "<sip:rpi@x>");
    EXPECT_EQ(file["history"], "<sip:200@a.example.com>;index=1 <sip:202@a.example.com>;index=1.1");
    EXPECT_TRUE(log.has("5 Call " + std::to_string(call) + ": New call created with Call-ID new-call@peer")) << log.all();
    EXPECT_TRUE(log.has("5 Port 7: Incoming call in domain a.example.com on port 7 trunk carrier (" +
                        std::to_string(trunk_) + ")"))
        << log.all();

    // Taken from the queue once and filtered by type afterwards, because draining removes the
    // messages.
    const std::vector<call_test::bus_message> sent = drain();
    const std::vector<call_test::bus_message> codecs = of_type(sent, 61);
    ASSERT_EQ(codecs.size(), 1u);
    EXPECT_EQ(codecs[0].get(19), "7");
    EXPECT_EQ(codecs[0].get(27), "pcmu pcma");
    // This trunk sets no codec_lock, so the system-wide value from SetUp is passed on.
    EXPECT_EQ(codecs[0].get(28), "true");
    // The trunk's codec_count of 0 is sent as 256. A count of 2 is sent as 2 in the codec test
    // below, where callers without a count also get 256.
    EXPECT_EQ(codecs[0].get(29), "256");
    EXPECT_EQ(codecs[0].get(47), "rfc2833");
    // Sent because the trunk has pcap set; callers without it get no message of this type.
    ASSERT_EQ(of_type(sent, 70).size(), 1u);
    EXPECT_EQ(of_type(sent, 70)[0].get(19), "7");
    // Account 0 and dial plan 0, as the trunk has no from_user and is not inter-office.
    EXPECT_EQ(dialled(), std::vector<std::string>{"0 0 " + std::to_string(call) + " 202"});
}

// A called URI that is already in the history is not added a second time, and an empty history
// starts with it at index 1. Both calls therefore end with the same text.
TEST_F(route_call_test, the_called_uri_joins_the_history_once)
{
    call_request r = from_trunk("202");
    r.history = {ss("<sip:202@a.example.com>;index=1")};
    route_call(r, ss("0"), ss(""));
    EXPECT_EQ(column(tables::legs, tables::legs.first(), "history"), "<sip:202@a.example.com>;index=1");
    // Both tables are emptied so that first() below finds the second call's leg and not the one
    // already checked.
    tables::legs.clear();
    tables::cobjs.clear();
    route_call(from_trunk("202"), ss("0"), ss(""));
    EXPECT_EQ(column(tables::legs, tables::legs.first(), "history"), "<sip:202@a.example.com>;index=1");
}

// The codec list, lock, limit and DTMF mode come from whoever is calling: the extension's row, the
// trunk's row, or the system settings when there is neither.
TEST_F(route_call_test, the_call_port_gets_the_codecs_of_the_caller)
{
    set_row(tables::extensions, tables::users.get(e201_, "id").to_int(), {{"codecs", "g722"}, {"pcap", "true"}});
    set_row(tables::trunks, trunk_,
            {{"codecs", "pcmu"}, {"codec_lock", "false"}, {"codec_count", "2"}, {"dtmf_mode", "inband"}});
    // A caller from a foreign host on the trunk name "lo" has neither an extension row nor a trunk
    // row to take codecs from. Its list is empty and the system lock applies.
    call_request loop = request("<sip:55@caller.example>", "sip:202@a.example.com");
    loop.trunk = ss("lo");
    struct case_ {
        const char* name;
        call_request request;
        std::string system_lock;
        std::string codecs, lock, limit, dtmf;
        bool pcap;
    };
    // The trunk case sets the system lock to true and the trunk's own to false, and expects false:
    // the trunk's value wins. The extension row has no lock, so it follows the system value, here
    // false.
    const case_ cases[] = {
        {"extension", from_extension("201", "202"), "false", "g722", "false", "256", "", true},
        {"trunk", from_trunk("202"), "true", "pcmu", "false", "2", "inband", false},
        {"loopback", loop, "true", "", "true", "256", "", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        setting(setting_codec_lock_index, c.system_lock);
        // Throws away what earlier steps queued, so that exactly one codec message can be expected
        // from this call.
        drain();
        route_call(c.request, ss("0"), ss(""));
        const std::vector<call_test::bus_message> sent = drain();
        const std::vector<call_test::bus_message> codecs = of_type(sent, 61);
        ASSERT_EQ(codecs.size(), 1u);
        EXPECT_EQ(codecs[0].get(27), c.codecs);
        EXPECT_EQ(codecs[0].get(28), c.lock);
        EXPECT_EQ(codecs[0].get(29), c.limit);
        EXPECT_EQ(codecs[0].get(47), c.dtmf);
        EXPECT_EQ(of_type(sent, 70).size(), c.pcap ? 1u : 0u);
    }
}

// A call from a phone that a desk extension is logged in to counts as the desk extension's call.
// For an emergency number and for the desk code itself the phone stays the caller.
TEST_F(route_call_test, hot_desking_makes_the_desk_extension_the_caller_except_for_emergency_and_the_desk_code)
{
    set_row(tables::domains, a_, {{"code_cfr", "*55"}});
    const int32_t phone = extension(a_, "phone1");
    // The link is kept on the desk extension: the cfr value of 231 names the phone. The caller
    // therefore has to be found by searching for the extension that points to phone1.
    const int32_t desk = extension(a_, "231", {{"cfr", "phone1"}});
    struct case_ {
        const char* number;
        int32_t caller;
    };
    const case_ cases[] = {{"202", desk}, {"911", phone}, {"*55", phone}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.number);
        test_support::log_capture log(log_category_app, 9);
        dials_.clear();
        route_call(from_extension("phone1", c.number), ss("0"), ss(""));
        // The Call-ID is the same in each case, so the lookup takes the last match, which is the
        // call just made.
        const int32_t call = new_call();
        const int32_t first = tables::cobjs.get(call, "leg").to_int();
        EXPECT_EQ(column(tables::legs, first, "ext"), std::to_string(c.caller));
        // The From address stored in the call must name the same extension as the leg; changing
        // one without the other would show the wrong caller.
        EXPECT_EQ(str(name_addr::from_text(tables::cobjs.get(call, "from")).uri().user()), str(account_name(c.caller)));
        ASSERT_EQ(dialled_numbers().size(), 1u);
        EXPECT_EQ(dialled_numbers()[0].account, c.caller);
        // The log line must appear when the caller was switched and must be missing in the two
        // exceptions, so the result is compared with the expected switch.
        EXPECT_EQ(log.has("8 Port 7: Calling from Hot Desking extension phone1"), c.caller == desk) << log.all();
    }
}

// An ordinary trunk call gets dial plan 0 even though the domain has a default plan. An
// inter-office trunk uses its own plan, or the domain's default if the plan it names does not
// exist. With from_user set, the call is made in the name of that extension.
TEST_F(route_call_test, trunk_settings_choose_the_caller_and_the_dial_plan)
{
    const int32_t fallback = dial_plan(a_, "default", {});
    const int32_t own = dial_plan(a_, "office", {});
    set_row(tables::domains, a_, {{"default_dialplan", std::to_string(fallback)}});
    struct case_ {
        const char* name;
        std::map<std::string, std::string> trunk;
        std::string dialled;
        std::string cell_leg;
    };
    const case_ cases[] = {
        {"plain trunk", {}, "0 0", ""},
        {"inter-office, own plan", {{"interoffice", "true"}, {"dialplan", std::to_string(own)}}, "0 " + std::to_string(own), ""},
        {"inter-office, missing plan", {{"interoffice", "true"}, {"dialplan", "999"}}, "0 " + std::to_string(fallback), ""},
        {"from_user", {{"from_user", "201"}}, std::to_string(e201_) + " 0", "confirmed"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the three columns first, because a case writes just the columns it names and
        // would otherwise inherit the values of the one before.
        set_row(tables::trunks, trunk_, {{"interoffice", ""}, {"dialplan", ""}, {"from_user", ""}});
        set_row(tables::trunks, trunk_, c.trunk);
        dials_.clear();
        route_call(from_trunk("202"), ss("0"), ss(""));
        const int32_t call = new_call();
        EXPECT_EQ(dialled(), std::vector<std::string>{c.dialled + " " + std::to_string(call) + " 202"});
        EXPECT_EQ(column(tables::legs, tables::cobjs.get(call, "leg").to_int(), "cell_leg"), c.cell_leg);
    }
}

// The number is made global with the trunk's country code and then compared with the account
// names, without the plus and without the country code. If one matches, that name is dialled; if
// none does, the full global number is.
TEST_F(route_call_test, a_teams_users_trunk_call_dials_the_account_or_the_global_number)
{
    const int32_t teams_user = extension(a_, "250", {{"euse", "teams"}});
    set_row(tables::trunks, trunk_, {{"teams", "True"}, {"country_code", "49"}});
    const std::string global = str(local_to_global_number(ss("49"), ss(""), ss("030123456")));
    // The cases cut the number by position: substr(1) drops the plus and substr(3) drops +49. Both
    // are right only if the number really starts with +49.
    ASSERT_EQ(global.rfind("+49", 0), 0u) << global;
    struct case_ {
        const char* name;
        std::string account;
        std::string dialled;
    };
    const case_ cases[] = {
        {"neither name is an account", "", global},
        {"the number without + is an account", global.substr(1), global.substr(1)},
        {"the number without + and country code", global.substr(3), global.substr(3)},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the aliases of the earlier cases, so that each case finds no account but the one
        // it adds itself.
        tables::user_alias.remove_where(ss("name"), ss(global.substr(1)));
        tables::user_alias.remove_where(ss("name"), ss(global.substr(3)));
        if (!c.account.empty())
            alias(teams_user, a_, c.account);
        dials_.clear();
        call_request r = from_trunk("030123456");
        r.from = name_addr::from_text(ss("<sip:250@192.0.2.1>"));
        route_call(r, ss("0"), ss(""));
        ASSERT_EQ(dialled_numbers().size(), 1u);
        EXPECT_EQ(dialled_numbers()[0].account, teams_user);
        EXPECT_EQ(dialled_numbers()[0].number, c.dialled);
    }
}

// An auto-answer request from an extension has the domain's intercom code put in front of the
// number, so 202 is dialled as *90202. The same request over a trunk keeps 202.
TEST_F(route_call_test, intercom_prefixes_the_destination_only_for_extensions)
{
    set_row(tables::domains, a_, {{"code_intercom", "*90"}});
    call_request mine = from_extension("201", "202");
    mine.auto_answer = ss("true");
    call_request trunk_call = from_trunk("202");
    trunk_call.auto_answer = ss("true");
    route_call(mine, ss("0"), ss(""));
    route_call(trunk_call, ss("0"), ss(""));
    ASSERT_EQ(dialled_numbers().size(), 2u);
    EXPECT_EQ(dialled_numbers()[0].number, "*90202");
    EXPECT_EQ(dialled_numbers()[1].number, "202");

    set_row(tables::domains, a_, {{"code_intercom", ""}});
    test_support::log_capture log(log_category_app, 9);
    route_call(mine, ss("0"), ss(""));
    // The dial record is not cleared in this test, so the third call is the last element. With no
    // intercom code set the call still goes out, without a prefix, and the log says why.
    EXPECT_EQ(dialled_numbers().back().number, "202");
    EXPECT_TRUE(log.has("6 Call " + std::to_string(new_call()) +
                        ": intercom star code is not set on domain a.example.com or dialing a non-extension destination"))
        << log.all();
}

// With from_user set to 201, a trunk call to 201 is the extension calling itself from its cell
// phone. It gets a scheduled callback if cell_callback is on, otherwise the cell phone menu, and
// with no_vpa it is dialled normally.
TEST_F(route_call_test, a_call_from_the_extensions_own_cell_phone_gets_callback_or_the_menu)
{
    set_row(tables::domains, a_, {{"code_cm", "*77"}});
    // Makes calls on this trunk count as made by 201, so caller and destination are the same
    // account.
    set_row(tables::trunks, trunk_, {{"from_user", "201"}});
    const int32_t ext_row = tables::users.get(e201_, "id").to_int();

    set_row(tables::extensions, ext_row, {{"cell_callback", "true"}});
    route_call(from_trunk("201"), ss("0"), ss(""));
    int32_t call = new_call();
    const int32_t first = tables::cobjs.get(call, "leg").to_int();
    // The callback is set for 10000 after the test clock and carries the caller's number,
    // 4155550100, as the number to call back.
    EXPECT_EQ(recorded("schedule_add"),
              std::vector<std::string>{"schedule_add " + std::to_string(call_test::clock_ms + 10000) + " " +
                                       std::to_string(e201_) + " cell_callback '4155550100' ''"});
    EXPECT_EQ(column(tables::cobjs, call, "state"), "alerting");
    // A leg with an extension rings with 180 by default.
    EXPECT_EQ(recorded("answer"),
              std::vector<std::string>{"answer " + std::to_string(first) + " 7 180 Ringing [audio_en/ex_hangup.wav " +
                                       "space10 audio_en/mb_callback_number.wav]"});
    // The call waits in the alerting state with its announcement and is not passed to the dial.
    EXPECT_TRUE(dialled_numbers().empty());

    call_test::calls.clear();
    // Switches the callback off again, so that the same call now takes the other branch.
    set_row(tables::extensions, ext_row, {{"cell_callback", ""}});
    test_support::log_capture log(log_category_app, 9);
    route_call(from_trunk("201"), ss("0"), ss(""));
    call = new_call();
    // The menu runs as a star code, and the owner of the call becomes the extension with the role
    // starcode.
    EXPECT_EQ(owner_of(call, false), "owner " + std::to_string(call) + " " + std::to_string(e201_) + " starcode");
    EXPECT_EQ(recorded("star_code"), std::vector<std::string>{"star_code " + std::to_string(call) + " *77 1"});
    EXPECT_TRUE(log.has("7 Received call from cell phone of extension 201@a.example.com, play cell phone options"))
        << log.all();
    EXPECT_TRUE(dialled_numbers().empty());

    // With no_vpa the call is dialled as any other.
    set_row(tables::extensions, ext_row, {{"no_vpa", "true"}});
    call_test::calls.clear();
    route_call(from_trunk("201"), ss("0"), ss(""));
    EXPECT_TRUE(recorded("star_code").empty());
    // The record still covers the whole test, so a size of 1 also confirms that the two calls
    // before dialled nothing.
    EXPECT_EQ(dialled_numbers().size(), 1u);
}

// ---- Replaces ----

TEST_F(route_call_test, find_replaced_leg_stays_in_the_callers_domain)
{
    const int32_t mine = call_object(a_, {{"id", "call-a"}});
    const int32_t in_a = leg(mine, {{"cid", "leg-a"}, {"domain", std::to_string(a_)}, {"inbound", "true"}});
    // This outbound leg has an unrelated Call-ID of its own, so it can be found through the call
    // object's id and not through its cid.
    const int32_t out_a = leg(mine, {{"cid", "other"}, {"domain", std::to_string(a_)}, {"inbound", "false"}});
    const int32_t theirs = call_object(b_, {{"id", "call-b"}});
    leg(theirs, {{"cid", "leg-b"}, {"domain", std::to_string(b_)}, {"inbound", "false"}});
    struct case_ {
        const char* call_id;
        int32_t expected;
    };
    // A leg's own Call-ID gives that leg. A call object's id gives its outbound leg, so call-a
    // leads to out_a although in_a was added first. Ids from domain B, an empty id and an unknown
    // one give 0.
    const case_ cases[] = {
        {"leg-a", in_a}, {"call-a", out_a}, {"leg-b", 0}, {"call-b", 0}, {"", 0}, {"nothing", 0},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.call_id);
        EXPECT_EQ(find_replaced_leg(a_, ss(c.call_id)), c.expected);
    }
    // The leg is found when domain B asks, so the 0 for leg-b above comes from the domain and not
    // from a bad row.
    EXPECT_NE(find_replaced_leg(b_, ss("leg-b")), 0);
}

// An old call of A: 202's leg (main, inbound) that is held, and the leg to
// 203 that holds it.
class replaces_test : public route_call_test {
protected:
    // Adds the old call to the parent's domains and trunk. Its two legs have ports 20 and 21, so
    // that answers and connect messages can be told apart from the new call's port 7.
    void SetUp() override
    {
        route_call_test::SetUp();
        old_ = call_object(a_, {{"id", "old-call"}});
        held_ = leg(old_, {{"id", "20"}, {"cid", "old-leg"}, {"domain", std::to_string(a_)}, {"inbound", "true"},
                           {"state", "onhold"}, {"ext", std::to_string(e202_)}});
        holding_ = leg(old_, {{"id", "21"}, {"cid", "old-out"}, {"domain", std::to_string(a_)},
                              {"inbound", "false"}, {"state", "holding"}});
        // The main leg can be entered only now, since the call object has to exist before its legs
        // do.
        set_row(tables::cobjs, old_, {{"leg", std::to_string(held_)}});
        call_test::calls.clear();
    }
    // Extension 201 calls 202 and names the leg it wants to replace; the destination does not
    // matter when the join succeeds.
    call_request replacing(const std::string& replaces) const
    {
        call_request r = from_extension("201", "202");
        r.replaces = ss(replaces);
        return r;
    }
    int32_t old_ = 0, held_ = 0, holding_ = 0;
};

// The text before the first semicolon names the leg, and the tags after it do not prevent the
// match. The named leg is on hold, so the new call is joined to the other leg, the one that holds
// it.
TEST_F(replaces_test, a_held_leg_is_taken_over_by_the_new_call)
{
    route_call(replacing("old-leg;to-tag=a;from-tag=b"), ss("0"), ss(""));
    const int32_t call = new_call();
    const int32_t first = tables::legs.find(ss("id"), ss("7"));
    ASSERT_NE(first, 0);
    // The new leg has moved: it now belongs to the old call and not to the one made for the
    // request.
    EXPECT_EQ(column(tables::legs, first, "ref"), std::to_string(old_));
    // The new call object is ended; the holding leg is answered and joined:
    // the new leg stays and the two are connected (the bridge answers both
    // again, the joined leg first).
    const int32_t new_leg = tables::legs.find(ss("id"), ss("7"));
    EXPECT_EQ(recorded("answer"), (std::vector<std::string>{"answer " + std::to_string(holding_) + " 21 200 Ok",
                                                            "answer " + std::to_string(holding_) + " 21 200 Ok",
                                                            "answer " + std::to_string(new_leg) + " 7 200 Ok"}));
    EXPECT_EQ(tables::legs.count(ss("ref"), ss(std::to_string(call))), 0);
    EXPECT_NE(column(tables::legs, first, "state"), "terminated");
    const std::vector<call_test::bus_message> connects = of_type(drain(), to_server::connect_calls);
    // A single connect message names both ports, the joined leg's 21 before the new leg's 7.
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].all(19), (std::vector<std::string>{"21", "7"}));
    EXPECT_TRUE(dialled_numbers().empty());
}

TEST_F(replaces_test, a_call_id_of_another_domain_is_never_joined)
{
    // The same Call-ID in domain B: a caller of A names it.
    tables::cobjs.set(old_, "domain", shared_string(b_), false, false);
    // The legs move to domain B along with their call object, as each row has a domain column of
    // its own.
    for (int32_t l : {held_, holding_})
        tables::legs.set(l, "domain", shared_string(b_), false, false);
    route_call(replacing("old-leg"), ss("0"), ss(""));
    const int32_t first = tables::legs.find(ss("id"), ss("7"));
    // The answer names a real leg and not 0: by the time the replaced leg is looked up, the call
    // object and its leg already exist.
    EXPECT_EQ(recorded("answer"), std::vector<std::string>{"answer " + std::to_string(first) + " 7 404 Not Available"});
    EXPECT_EQ(column(tables::legs, first, "ref"), std::to_string(new_call()));
    // From here on the old call is checked for being left exactly as it was, both in its states
    // and in the call its leg belongs to.
    EXPECT_EQ(column(tables::legs, held_, "state"), "onhold");
    EXPECT_EQ(column(tables::legs, holding_, "state"), "holding");
    EXPECT_EQ(column(tables::legs, holding_, "ref"), std::to_string(old_));
}

// The state of the named leg decides who is joined. If it is alerting, the other, holding leg is
// taken; if it is itself holding, that leg is taken; if it is connected or has no state, nothing
// can be joined and the call ends with 404.
TEST_F(replaces_test, the_replaced_legs_state_chooses_the_leg_to_join)
{
    struct case_ {
        const char* state;
        // 1 stands for held_ and 2 for holding_; the ids themselves are known only once the
        // fixture has run.
        int32_t joined; // 0: nothing to join
    };
    const case_ cases[] = {{"alerting", 2}, {"holding", 1}, {"connected", 0}, {"", 0}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.state);
        tables::legs.set(held_, "state", ss(c.state), false, false);
        // A join changes the old call, so the holding leg gets its state and call back before each
        // case. The new leg of the case before is removed so that the search for id 7 finds this
        // one.
        tables::legs.set(holding_, "state", ss("holding"), false, false);
        tables::legs.set(holding_, "ref", shared_string(old_), false, false);
        tables::legs.remove_where(ss("id"), ss("7"));
        call_test::calls.clear();
        route_call(replacing("old-leg"), ss("0"), ss(""));
        const int32_t first = tables::legs.find(ss("id"), ss("7"));
        const int32_t joined = c.joined == 1 ? held_ : c.joined == 2 ? holding_ : 0;
        if (joined == 0) {
            EXPECT_EQ(recorded("answer"),
                      std::vector<std::string>{"answer " + std::to_string(first) + " 7 404 Not Available"});
            continue;
        }
        EXPECT_EQ(column(tables::legs, first, "ref"), std::to_string(old_));
        // The join answers the joined leg; when that is the holding leg, the
        // answer's bridge answers it again and then the new leg.
        const std::string joined_answer =
            "answer " + std::to_string(joined) + " " + column(tables::legs, joined, "id") + " 200 Ok";
        std::vector<std::string> answers{joined_answer};
        // Joining held_ gives a single answer. Joining holding_ gives three, because the bridge
        // follows with one for each side.
        if (joined == holding_)
            answers.insert(answers.end(), {joined_answer, "answer " + std::to_string(first) + " 7 200 Ok"});
        EXPECT_EQ(recorded("answer"), answers);
    }
}

// When the old call belongs to an application such as an orbit, the new call does not join a leg
// by its state but picks up from the application's account, here 700.
TEST_F(replaces_test, an_application_call_is_picked_up_and_dropped_after_connect)
{
    const int32_t orbit = add_account(a_, "orbits", "700");
    set_row(tables::cobjs, old_, {{"type", "orbit"}, {"iu", std::to_string(orbit)}});
    // The hook below captures nothing, so it shares these values with the test through statics.
    // picked_leg is assigned separately because a static initialiser would run just once, even if
    // the test ran again.
    static int32_t picked_leg, new_call_of_leg;
    picked_leg = holding_;
    call_neighbours.directed_pickup = [](int32_t account, int32_t leg, const shared_string& name, int32_t flag) {
        call_test::record("pickup " + std::to_string(account) + " " + std::to_string(leg) + " " + str(name) + " " +
                          std::to_string(flag));
        // The new leg's call is noted inside the hook, since the leg changes calls afterwards and
        // the call's row is gone by the time the test could look.
        new_call_of_leg = tables::legs.get(leg, ss("ref")).to_int();
        return picked_leg;
    };
    test_support::log_capture log(log_category_general, 9);
    route_call(replacing("old-leg"), ss("0"), ss(""));
    // The new call gave its only leg away: it ends, and its row goes.
    const int32_t call = new_call_of_leg;
    EXPECT_NE(call, 0);
    EXPECT_FALSE(tables::cobjs.exists(call));
    const int32_t first = tables::legs.find(ss("id"), ss("7"));
    // The hook receives the calling extension's account, the new leg and the orbit's name.
    EXPECT_EQ(recorded("pickup"), std::vector<std::string>{"pickup " + std::to_string(e201_) + " " +
                                                           std::to_string(first) + " 700 1"});
    EXPECT_EQ(column(tables::legs, first, "ref"), std::to_string(old_));
    EXPECT_TRUE(log.has("7 Call " + std::to_string(call) + ": Drop call after successful connect")) << log.all();

    // Nothing picked up: the new call ends 404.
    picked_leg = 0;
    call_test::calls.clear();
    route_call(replacing("old-leg"), ss("0"), ss(""));
    // The leg from the first pickup is still in the table with id 7, so the newest one has to be
    // asked for.
    const int32_t second = tables::legs.find_last(ss("id"), ss("7"));
    EXPECT_EQ(recorded("answer"), std::vector<std::string>{"answer " + std::to_string(second) + " 7 404 Not Available"});
}

// Calls the join directly with the old call, the new leg and the leg it is to talk to. The new leg
// moves into the old call, the joined leg becomes connected, the leg still ringing there is ended,
// and the call the new leg came from is dropped.
TEST_F(replaces_test, drop_after_connect_joins_the_leg_and_ends_its_old_call)
{
    // The leg of a new call that takes the holding leg's place in the old call.
    const int32_t extra = leg(old_, {{"id", "22"}, {"domain", std::to_string(a_)}, {"inbound", "false"},
                                     {"state", "alerting"}});
    // The extension gives the joined leg someone to send a dialog state for, and the To address is
    // what the new leg's port is shown later.
    tables::legs.set(holding_, "ext", shared_string(e202_), false, false);
    tables::legs.set(holding_, "to", ss("<sip:203@a.example.com>"), false, false);
    const int32_t other_call = call_object(a_, {{"id", "new"}});
    const int32_t joining = leg(other_call, {{"id", "40"}, {"inbound", "true"}, {"from", "<sip:201@a.example.com>"},
                                             {"source", "udp:10.0.0.5:5060"}, {"domain", std::to_string(a_)}});
    set_row(tables::cobjs, other_call, {{"leg", std::to_string(joining)}});
    // Empties the queue so that the messages counted at the end all come from the join.
    drain();
    test_support::log_capture log(log_category_general, 9);
    drop_after_connect(old_, joining, holding_);

    EXPECT_EQ(column(tables::legs, joining, "ref"), std::to_string(old_));
    // The leg keeps its network source when it changes calls.
    EXPECT_EQ(column(tables::legs, joining, "source"), "udp:10.0.0.5:5060");
    EXPECT_EQ(column(tables::legs, holding_, "state"), "connected");
    EXPECT_EQ(column(tables::legs, extra, "state"), "terminated");
    std::vector<std::string> answers = recorded("answer");
    // Searched for rather than compared as a full list, because the join posts answers to other
    // legs too.
    EXPECT_NE(std::find(answers.begin(), answers.end(), "answer " + std::to_string(extra) + " 22 486 Busy Here"),
              answers.end());
    // The release names the old call and the joined leg, not the leg that was added.
    EXPECT_EQ(recorded("attendant_release"),
              std::vector<std::string>{"attendant_release " + std::to_string(old_) + " " + std::to_string(holding_)});
    ASSERT_FALSE(recorded("dialog_state").empty());
    EXPECT_EQ(recorded("dialog_state").back(), "dialog_state " + std::to_string(e202_));
    EXPECT_TRUE(log.has("7 Call " + std::to_string(other_call) + ": Drop call after successful connect")) << log.all();

    // The caller ids cross over, then the two ports are connected: the
    // joined leg's, never the main leg's.
    const std::vector<call_test::bus_message> sent = drain();
    const std::vector<call_test::bus_message> cids = of_type(sent, 60);
    // Each port gets the address of the other side: port 40 is sent 203, from the joined leg's To,
    // and port 21 is sent 201, from the new leg's From.
    ASSERT_EQ(cids.size(), 2u);
    EXPECT_EQ(cids[0].get(19), "40");
    EXPECT_EQ(cids[0].get(17), "<sip:203@a.example.com>");
    EXPECT_EQ(cids[1].get(19), "21");
    EXPECT_EQ(cids[1].get(17), "<sip:201@a.example.com>");
    const std::vector<call_test::bus_message> connects = of_type(sent, to_server::connect_calls);
    ASSERT_FALSE(connects.empty());
    for (const call_test::bus_message& m : connects)
        EXPECT_EQ(m.all(19), (std::vector<std::string>{"40", "21"}));
}

// In a hunt group the other ringing legs are members that must go on ringing. The same alerting
// leg that is ended with 486 in an ordinary call stays as it is here, and there is no attendant
// release.
TEST_F(replaces_test, drop_after_connect_leaves_a_hunt_groups_other_legs_alone)
{
    set_row(tables::cobjs, old_, {{"type", "hunt"}});
    const int32_t member = leg(old_, {{"id", "22"}, {"domain", std::to_string(a_)}, {"inbound", "false"},
                                      {"state", "alerting"}});
    const int32_t other_call = call_object(a_, {{"id", "new"}});
    const int32_t joining = leg(other_call, {{"id", "40"}, {"inbound", "true"}, {"domain", std::to_string(a_)}});
    drop_after_connect(old_, joining, holding_);
    EXPECT_EQ(column(tables::legs, member, "state"), "alerting");
    EXPECT_TRUE(recorded("attendant_release").empty());
    // The join itself still takes place: the new leg belongs to the hunt group's call.
    EXPECT_EQ(column(tables::legs, joining, "ref"), std::to_string(old_));
}

} // namespace

} // namespace route_test_cpp
