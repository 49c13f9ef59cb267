/*
 * Sends calls through authenticate_call and incoming_call against one small domain and checks the
 * results: the reply on the bus, the answer to the port, the log line and the call object that
 * routing makes. The fixture creates the rows and replaces the script hooks with lambdas that use
 * the variables at the top, so a test first sets variables, columns and settings, then makes the
 * call, then reads the result. Reading can consume it: routed() deletes the call objects it finds.
 * The last tests look at the normalising of caller names and at the wiring of the bus handlers.
 */
#include "call/incall_ctrl.h"
#include "call/routing/incoming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "app/neighbours.h"
#include "bus/call_setup.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "bus/tlv.h"
#include "call/port_events.h"
#include "call/wiring.h"
#include "net/neighbours.h"
#include "presence/neighbours.h"
#include "call/call_request.h"
#include "core/logging.h"
#include "core/settings_reader.h"
#include "routing_fixture.h"
#include "support/dialog_states.h"
#include "support/log_capture.h"
#include "support/seam_override.h"
#include "web/connection_table.h"

namespace incoming_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::ss;
using call_test::str;

namespace {

using text = const shared_string&;

// The port answers that reached the server half ("leg port code reason"),
// and the answers of the fakes: the trunk script's numbers and the lookup
// script's decision with what it was given.
test_support::note_log answers;
// These sit outside the fixture because the fakes are lambdas without captures, which can't reach
// fixture members. They outlive a single test, so SetUp resets them.
std::string script_did, script_ani;
// What the fake lookup returns. True tells routing that the script has taken the call over, and no
// call object is made; false lets the call go on with score 0.
bool lookup_takes_job = false;
// Stays empty until the fake lookup runs, so a test can also tell from it whether routing asked
// the script at all.
std::vector<std::string> lookup_args;

// Domain A (country 1, area 415) with extensions 201 (password "pw",
// auth_adr "10.0.0.0/8") and 202, and a trunk of A (registration user
// "carrier"); the trunk sends To 201 to extension 201.
class incoming_test : public call_test::routing_fixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before its helpers domain, extension and trunk are used.
        routing_fixture::SetUp();
        // With country code 1 a ten-digit caller such as 4155550111 is matched as +14155550111,
        // the form in which the tests write their address book numbers and aliases.
        a_ = domain("a.example.com", {{"country_code", "1"}, {"area_code", "415"}});
        e201_ = extension(a_, "201", {{"password", "pw"}, {"auth_adr", "10.0.0.0/8"}});
        e202_ = extension(a_, "202");
        trunk_ = trunk(a_, {{"reg_user", "carrier"}, {"reg_pass", "secret"}, {"dial_extension", "201"}});
        // Each answer is kept as one line, for example "0 8 404 Not Found" for leg 0, port 8 and
        // code 404, so tests can compare the whole list with plain strings.
        answers.keep_dialog_states([](const test_support::dialog_state& d) {
            return std::to_string(d.leg) + " " + d.port + " " + std::to_string(d.code) + " " + d.reason;
        });
        answers.clear();
        script_did.clear();
        script_ani.clear();
        lookup_takes_job = false;
        lookup_args.clear();
        // The last two parameters are outputs. Both are overwritten on each call, with an empty
        // text when the test has set nothing, and routing then has to fall back to To and the
        // caller.
        call_neighbours.jsTrunkNumber = [](int32_t, text, text, text, text, text, text, shared_string& did,
                                           shared_string& ani) {
            did = ss(script_did);
            ani = ss(script_ani);
        };
        call_neighbours.jsLookup = [](int32_t domain, const call_request& r, text provider, text uri,
                                      text from_display, text from_number, text to_display, text to_number) {
            // The address book test compares this list by position: domain, port, provider, URI,
            // then display name and number of the caller, then the same two for the called side.
            lookup_args = {std::to_string(domain), str(r.port), str(provider), str(uri),
                           str(from_display), str(from_number), str(to_display), str(to_number)};
            return lookup_takes_job;
        };
        // The called extensions have no phones here: routing is what is
        // looked at, the ringing is not (an unreachable extension would end
        // the call at once).
        call_applications.attendant_start = [](int32_t, int32_t, int32_t, int32_t) {};
        // The web server tells which connections are WebSockets (an account
        // used as an app calls only over one).
        call_control.is_connection_of_kind6 = is_connection_of_kind6;
        // The counter is global and goes up when an anonymous caller is renamed. Without this line
        // the expected anonymous001 would depend on the tests that ran before.
        anonymous_counter = 1;
    }

    // Builds a call on port 7 that names the trunk by its row number. The called URI is fixed; the
    // parameters change just the two headers, so a test can vary the caller or give To a display
    // name.
    call_request trunk_call(const std::string& from, const std::string& to = "<sip:201@a.example.com>")
    {
        call_request r;
        r.port = ss("7");
        r.trunk = shared_string(trunk_);
        r.called_uri = sip_uri::from_text(ss("sip:201@a.example.com"));
        r.from = name_addr::from_text(ss(from));
        r.to = name_addr::from_text(ss(to));
        return r;
    }
    // Builds a call on port 8 without a trunk, so the caller has to be recognised from the From
    // header. The connection text is a transport followed by an id, such as "tls:12", and is empty
    // for a call that names no connection.
    static call_request extension_call(const std::string& from, const std::string& connection = "")
    {
        call_request r;
        r.port = ss("8");
        r.called_uri = sip_uri::from_text(ss("sip:202@a.example.com"));
        r.from = name_addr::from_text(ss(from));
        r.to = name_addr::from_text(ss("<sip:202@a.example.com>"));
        r.connection = ss(connection);
        return r;
    }

    // The one call object that routing made: its score and melody; "none"
    // when routing was not reached.
    static std::string routed()
    {
        std::string out = "none";
        // The number of the new row is not known here, so the low numbers are scanned. A row that
        // is found is removed, which keeps it from being taken for the result of the next call.
        // Score 0 without a melody reads as "0|", a white entry with melody m1 as "white|m1".
        for (int32_t call = 1; call < 1000; ++call)
            if (tables::cobjs.exists(call)) {
                out = str(tables::cobjs.get(call, "score")) + "|" + str(tables::cobjs.get(call, "melody"));
                tables::cobjs.remove(call);
            }
        return out;
    }

    int32_t a_ = 0, e201_ = 0, e202_ = 0, trunk_ = 0;
    // Built together with the fixture object, which googletest does before it calls SetUp, so it
    // gets call_applications as it was before attendant_start is replaced there.
    test_support::seam_override<call_application_services> saved_applications_{call_applications};
};

// An open connection of the web server with that kind, removed at the end.
struct open_connection {
    int32_t id;
    // The connection is created in the initialiser and then found again by its id to set the kind.
    explicit open_connection(int kind) : id(create_connection().id) { find_connection(id)->kind = kind; }
    // Tied to the scope, so a failed ASSERT that leaves the test early still removes the
    // connection.
    ~open_connection() { delete_connection(id); }
    std::string ref(const char* transport) const { return transport + std::to_string(id); }
};

} // namespace

// Takes one table of callers through authenticate_call and reads the single reply field by field.
// A refused caller gets "false" in 55 and nothing in the other checked fields; an accepted account
// also gets its allowed addresses, the host and its credentials.
TEST_F(incoming_test, authenticate_call_answers_each_kind_of_caller)
{
    open_connection websocket(connection_websocket);
    // This connection exists but has another kind. It shows that an app is judged by the kind of
    // its connection and not by merely having one.
    open_connection plain_tcp(connection_websocket - 1);
    test_support::log_capture app(log_category_app, 9);
    struct case_ {
        const char* name;
        call_request request;
        const char* euse;
        // Fields of the answer: 55, 146, 43, 148, 106, users:passwords.
        std::string allowed, from_trunk, domain, addresses, host, credentials;
        const char* log;
    };
    call_request loopback = trunk_call("<sip:55@caller.example>", "<sip:201@a.example.com>");
    // The text "lo" in place of a row number marks the loopback trunk. Its expected reply has
    // domain 0 and no credentials, while the trunk of domain A brings that domain's number and
    // carrier:secret.
    loopback.trunk = ss("lo");
    loopback.called_uri = sip_uri::from_text(ss("sip:201@a.example.com"));
    const std::string a = std::to_string(a_);
    // The account case writes its host as A.Example.COM and expects a.example.com, so the domain
    // is found without regard to case and the reply carries the stored spelling. A null log means
    // that the app category has to stay silent.
    const case_ cases[] = {
        {"loopback", loopback, "", "true", "true", "0", "", "", "",
         "7 No authentication of call because call comes from loopback trunk"},
        {"trunk", trunk_call("<sip:+14155550999@carrier.example>"), "", "true", "true", a, "", "",
         "carrier:secret", "7 No authentication of call because call comes from trunk"},
        {"account", extension_call("<sip:201@A.Example.COM>"), "", "true", "false", a, "10.0.0.0/8",
         "a.example.com", "201:pw", nullptr},
        {"mailbox", extension_call("<sip:201@a.example.com>"), "mailbox", "false", "", "", "", "", "",
         "5 User 201 is not allowed to place an outbound call"},
        {"noreg", extension_call("<sip:201@a.example.com>"), "noreg", "false", "", "", "", "", "",
         "5 User 201 is not allowed to place an outbound call"},
        {"app over UDP", extension_call("<sip:201@a.example.com>"), "app", "false", "", "", "", "", "",
         "5 User 201 is not allowed to place an outbound call"},
        {"app over another TCP kind", extension_call("<sip:201@a.example.com>", plain_tcp.ref("tcp:")), "app",
         "false", "", "", "", "", "", "5 User 201 is not allowed to place an outbound call"},
        {"app over a WebSocket", extension_call("<sip:201@a.example.com>", websocket.ref("tls:")), "app", "true",
         "false", a, "10.0.0.0/8", "a.example.com", "201:pw", nullptr},
        {"nobody", extension_call("<sip:999@elsewhere.invalid>"), "", "false", "", "", "", "", "", nullptr},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one extension row, so euse is written each time, also when it is empty.
        // Otherwise the value of one case would decide the next.
        set_row(tables::extensions, type_row(e201_), {{"euse", c.euse}});
        app.clear();
        call_request request = c.request;
        authenticate_call(request);
        const std::vector<bus_message> sent = of_type(drain(), to_server::call_authenticated);
        ASSERT_EQ(sent.size(), 1u);
        const bus_message& m = sent[0];
        EXPECT_EQ(m.get(19), str(request.port));
        EXPECT_EQ(m.get(55), c.allowed);
        EXPECT_EQ(m.get(146), c.from_trunk);
        EXPECT_EQ(m.get(43), c.domain);
        EXPECT_EQ(m.get(148), c.addresses);
        EXPECT_EQ(m.get(106), c.host);
        std::string credentials;
        // Users and passwords arrive as repeated fields 153 and 95 that belong together by
        // position. Equal counts are required first, because the loop below uses the position in
        // users to index passwords.
        const std::vector<std::string> users = m.all(153), passwords = m.all(95);
        ASSERT_EQ(users.size(), passwords.size());
        for (size_t i = 0; i < users.size(); ++i)
            credentials += (i ? "," : "") + users[i] + ":" + passwords[i];
        EXPECT_EQ(credentials, c.credentials);
        if (c.log)
            EXPECT_TRUE(app.has(c.log)) << app.all();
        else
            EXPECT_TRUE(app.lines().empty()) << app.all();
    }
}

// Probing for extensions: a caller that names a number of our domain gets
// the challenge an extension gets (same realm, same domain, its number as
// the user), with a password nobody knows that differs every time; a
// caller of a domain that is not ours is still refused.
TEST_F(incoming_test, an_unknown_number_of_our_domain_is_challenged_like_an_extension)
{
    struct case_ {
        const char* from;
        std::string allowed, domain, host, user;
    };
    const std::string a = std::to_string(a_);
    // Extension 201 exists, 299 and hunt-me do not, yet the three expect the same kind of reply,
    // with the user taken from From. The last caller is refused although 201 is a number of domain
    // A: the host decides.
    const case_ cases[] = {
        {"<sip:201@a.example.com>", "true", a, "a.example.com", "201"},
        {"<sip:299@A.Example.com>", "true", a, "a.example.com", "299"},
        {"<sip:hunt-me@a.example.com>", "true", a, "a.example.com", "hunt-me"},
        {"<sip:201@elsewhere.invalid>", "false", "", "", ""},
    };
    std::vector<std::string> passwords;
    for (const case_& c : cases) {
        // Two rounds for each caller, so that the passwords made for one unknown number can be
        // compared with each other and not just with those of another number.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(c.from);
            call_request request = extension_call(c.from);
            authenticate_call(request);
            const std::vector<bus_message> sent = of_type(drain(), to_server::call_authenticated);
            ASSERT_EQ(sent.size(), 1u);
            const bus_message& m = sent[0];
            EXPECT_EQ(m.get(55), c.allowed);
            // A refusal has an empty 146 and not "false", so this field also tells a refused
            // caller from an accepted one without a trunk.
            EXPECT_EQ(m.get(146), c.allowed == "true" ? "false" : "");
            EXPECT_EQ(m.get(43), c.domain);
            EXPECT_EQ(m.get(106), c.host);
            const std::vector<std::string> users = m.all(153), secrets = m.all(95);
            ASSERT_EQ(users.size(), c.user.empty() ? 0u : 1u);
            if (c.user.empty())
                continue;
            EXPECT_EQ(users[0], c.user);
            ASSERT_EQ(secrets.size(), 1u);
            EXPECT_FALSE(secrets[0].empty());
            // Extension 201 has the fixed password pw, which comes back in both rounds and would
            // fail the comparison below.
            if (c.user != "201")
                passwords.push_back(secrets[0]);
        }
    }
    // Two unknown numbers in two rounds give 4 passwords, and the loops compare their 6 pairs. The
    // count is checked first because an empty list would pass the loops without testing anything.
    ASSERT_EQ(passwords.size(), 4u);
    for (size_t i = 0; i < passwords.size(); ++i)
        for (size_t j = i + 1; j < passwords.size(); ++j)
            EXPECT_NE(passwords[i], passwords[j]);
}

// Sends the same caller through both entry points. authenticate_call logs the line without a port,
// and incoming_call puts "Port 8: " in front and answers 404. The list of answers has one entry
// after both calls, so the first call sent none to the port.
TEST_F(incoming_test, nobody_known_is_refused_with_the_general_line)
{
    test_support::log_capture general(log_category_general, 9);
    call_request request = extension_call("<sip:999@elsewhere.invalid>");
    authenticate_call(request);
    EXPECT_TRUE(general.has("5 Received incoming call without trunk information and user has not been found"))
        << general.all();
    general.clear();
    incoming_call(request);
    EXPECT_TRUE(general.has("5 Port 8: Received incoming call without trunk information and user has not been found"))
        << general.all();
    EXPECT_EQ(answers, std::vector<std::string>{"0 8 404 Not Found"});
    EXPECT_EQ(routed(), "none");
}

// A known account that may not call gets 403, unlike the 404 for a caller nobody knows. The test
// never calls authenticate_call, so incoming_call has to check euse itself.
TEST_F(incoming_test, refused_accounts_get_403_and_allowed_extension_calls_route_as_0)
{
    test_support::log_capture app(log_category_app, 9);
    // The account number and the row in the extensions table are two different numbers; type_row
    // leads from the first to the second.
    set_row(tables::extensions, type_row(e201_), {{"euse", "noreg"}});
    call_request refused = extension_call("<sip:201@a.example.com>");
    incoming_call(refused);
    EXPECT_EQ(answers, std::vector<std::string>{"0 8 403 Forbidden"});
    EXPECT_TRUE(app.has("5 User 201 is not allowed to place an outbound call")) << app.all();
    EXPECT_EQ(routed(), "none");

    // The 403 of the first half would otherwise still be in the list and fail the check that an
    // allowed call gets no answer.
    answers.clear();
    set_row(tables::extensions, type_row(e201_), {{"euse", ""}});
    call_request allowed = extension_call("<sip:201@a.example.com>");
    incoming_call(allowed);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(routed(), "0|");
}

// Trailing X characters of the pattern, in either case, are replaced by the last digits of the
// counter. Three of them give 001 for 1 and again for 1001, and two give 45 for 12345, so names
// repeat once the digits run out.
TEST_F(incoming_test, anonymous_callers_are_numbered_by_the_pattern_in_the_identity_header)
{
    test_support::log_capture general(log_category_general, 9);
    EXPECT_EQ(str(anonymous_user(ss("anonymousXXX"), 1)), "anonymous001");
    EXPECT_EQ(str(anonymous_user(ss("anonymousXXX"), 1001)), "anonymous001");
    EXPECT_EQ(str(anonymous_user(ss("a-xX"), 12345)), "a-45");
    // The largest 64-bit value ends in 15, which also checks that the counter is treated as
    // unsigned.
    EXPECT_EQ(str(anonymous_user(ss("XX"), 18446744073709551615ull)), "15");

    // No pattern: the class alone, from a trunk too, nothing rewritten.
    call_request plain = trunk_call("<sip:anonymous@anonymous.invalid>");
    incoming_call(plain);
    EXPECT_EQ(routed(), "anonymous|");
    EXPECT_EQ(str(plain.from.uri().user()), "anonymous");
    // A call without a pattern uses up no number, so the next caller still becomes anonymous001.
    EXPECT_EQ(anonymous_counter, 1u);

    setting(setting_rewrite_anonymous, "anonymousXXX");
    call_request first = trunk_call("\"Unknown\" <sip:anonymous@anonymous.invalid>");
    incoming_call(first);
    EXPECT_EQ(routed(), "anonymous|");
    EXPECT_EQ(str(first.from.uri().user()), "anonymous001");
    EXPECT_TRUE(general.has("5 Port 7: Reformat anonymous from \"anonymous\" to \"anonymous001\"")) << general.all();

    // The trunk takes the caller from P-Asserted-Identity: that header changes.
    set_row(tables::trunks, trunk_, {{"from_source", "pai"}});
    // From holds an ordinary number and the header a restricted user, and the header decides: the
    // call is classed as anonymous. In the header the user is replaced and the host kept, while
    // From stays as received. The number is 002 because the call before took 001.
    call_request second = trunk_call("<sip:+14155550999@carrier.example>");
    second.pai = ss("<sip:restricted@carrier.example>");
    incoming_call(second);
    EXPECT_EQ(routed(), "anonymous|");
    EXPECT_EQ(str(second.pai), "<sip:anonymous002@carrier.example>");
    EXPECT_EQ(str(second.from.uri().user()), "+14155550999");

    // Set past 999 to see the wrap in a whole call: the three digits show 001 again, while the
    // counter itself goes on to 1002.
    anonymous_counter = 1001;
    call_request again = trunk_call("<sip:anonymous@anonymous.invalid>");
    // Here From is the anonymous one and the user in the header is x. The new name still goes into
    // the header, because that is where this trunk takes its caller from.
    again.pai = ss("<sip:x@carrier.example>");
    incoming_call(again);
    EXPECT_EQ(str(again.pai), "<sip:anonymous001@carrier.example>");
    EXPECT_EQ(anonymous_counter, 1002u);
}

// Each case sets columns and provider, makes one trunk call and compares score and melody. A white
// or black entry gives the score by its type, an entry of another type gives score_found or else
// adrbook, and for a caller who is not listed spamreject and the provider decide.
TEST_F(incoming_test, trunk_callers_are_classed_by_address_book_and_spam_provider)
{
    const int32_t white = address_book(a_, {{"number", "+14155550111"}, {"type", "white"}, {"melody", "m1"}});
    address_book(a_, {{"number", "+14155550112"}, {"type", "black"}, {"melody", "m2"}});
    // This entry is found by its mobile column instead of number, and its type is neither white
    // nor black.
    address_book(a_, {{"mobile", "+14155550113"}, {"type", "client"}, {"melody", "m3"}});
    // The called extension's own entry wins over the domain's.
    address_book(a_, {{"number", "+14155550114"}, {"type", "white"}, {"user", std::to_string(e201_)}});
    address_book(a_, {{"number", "+14155550114"}, {"type", "black"}});
    (void)white;
    struct case_ {
        const char* name;
        const char* caller;
        // Columns for the domain and for extension 201. The extension's value replaces the
        // domain's: score_found 20 and 30 give 30. With the provider adrbook no script runs and
        // score_not_found is the score, which is empty when neither row has one.
        std::map<std::string, std::string> dom, ext;
        const char* provider;
        // Set to true in several cases where the lookup must not run. A wrong call to it would
        // then show twice, in lookup_args and as a missing call object.
        bool lookup_takes;
        std::string expected;
        bool lookup_ran;
    } cases[] = {
        {"white whatever SPAM says", "4155550111", {{"spamreject", "true"}}, {}, "x", true, "white|m1", false},
        {"black", "+14155550112", {}, {}, "", false, "black|m2", false},
        {"own entry first", "+14155550114", {}, {}, "", false, "white|", false},
        {"other type: adrbook", "+14155550113", {}, {}, "", false, "adrbook|m3", false},
        {"other type: domain's score_found", "+14155550113", {{"score_found", "20"}}, {}, "", false, "20|m3", false},
        {"other type: extension's score_found", "+14155550113", {{"score_found", "20"}}, {{"score_found", "30"}},
         "", false, "30|m3", false},
        {"not listed, spamreject off", "+14155550999", {}, {}, "x", true, "0|", false},
        {"not listed, no provider", "+14155550999", {{"spamreject", "true"}}, {}, "", true, "0|", false},
        {"provider adrbook, nothing set", "+14155550999", {{"spamreject", "true"}}, {}, "adrbook", true, "|",
         false},
        {"provider adrbook, domain", "+14155550999", {{"spamreject", "true"}, {"score_not_found", "60"}}, {},
         "adrbook", true, "60|", false},
        {"provider adrbook, extension", "+14155550999", {{"spamreject", "true"}, {"score_not_found", "60"}},
         {{"score_not_found", "70"}}, "adrbook", true, "70|", false},
        {"script declines", "+14155550999", {{"spamreject", "true"}}, {}, "tellows", false, "0|", true},
        {"script takes the job", "+14155550999", {{"spamreject", "true"}}, {}, "tellows", true, "none", true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // The maps of a case name just the columns it needs, so the values of the case before are
        // blanked first. Without this a score_found of 20 would still count in later cases.
        set_row(tables::domains, a_, {{"spamreject", ""}, {"score_found", ""}, {"score_not_found", ""}});
        set_row(tables::domains, a_, c.dom);
        set_row(tables::extensions, type_row(e201_), {{"score_found", ""}, {"score_not_found", ""}});
        set_row(tables::extensions, type_row(e201_), c.ext);
        setting(setting_spam_provider, c.provider);
        lookup_takes_job = c.lookup_takes;
        lookup_args.clear();
        call_request request = trunk_call("\"Caller\" <sip:" + std::string(c.caller) + "@carrier.example>",
                                          "\"Office\" <sip:201@a.example.com>");
        incoming_call(request);
        EXPECT_EQ(routed(), c.expected);
        EXPECT_EQ(!lookup_args.empty(), c.lookup_ran);
        if (c.lookup_ran) {
            EXPECT_EQ(lookup_args, (std::vector<std::string>{std::to_string(a_), "7", "tellows",
                                                              "sip:201@a.example.com", "Caller", c.caller,
                                                              "Office", "201"}));
        }
    }
}

// The From number has the black entry and the script's ani the white one, so the score tells which
// of the two routing used. When did or ani is empty, the other one is dropped as well.
TEST_F(incoming_test, the_trunk_script_numbers_count_only_when_both_are_given)
{
    address_book(a_, {{"number", "+14155550111"}, {"type", "white"}});
    address_book(a_, {{"number", "+14155550112"}, {"type", "black"}});
    // A code column that is not empty makes routing ask the hook. The end of the test empties it
    // and leaves both script numbers ready, so "black|" there shows that they were not used.
    set_row(tables::trunks, trunk_, {{"code", "carrier"}});
    struct case_ {
        const char* did;
        const char* ani;
        const char* expected;
    } cases[] = {
        {"+14155550201", "+14155550111", "white|"},
        // Only did: both come from To and the caller again.
        {"+14155550201", "", "black|"},
        {"", "+14155550111", "black|"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.did) + "/" + c.ani);
        script_did = c.did;
        script_ani = c.ani;
        call_request request = trunk_call("<sip:+14155550112@carrier.example>");
        incoming_call(request);
        EXPECT_EQ(routed(), c.expected);
    }
    // Without a script the hook is not asked.
    set_row(tables::trunks, trunk_, {{"code", ""}});
    script_did = "+14155550201";
    script_ani = "+14155550111";
    call_request request = trunk_call("<sip:+14155550112@carrier.example>");
    incoming_call(request);
    EXPECT_EQ(routed(), "black|");
}

// Calls the function directly, without a call request. A user that is a phone number loses its
// fill characters, gets the form with + and country code and the host of the domain, and that
// number then leads to a display name. A user with letters, or with a plus after a digit, keeps
// its text and just changes host; without any user the address stays as it was.
TEST_F(incoming_test, normalize_caller_name_addr_cleans_the_number_and_finds_a_display_name)
{
    alias(e202_, a_, "+14155550202");
    set_row(tables::extensions, type_row(e202_), {{"first_name", "Grace"}, {"display_name", "Hopper"}});
    // This text wins over the name that the caller sent, "Someone". The alias of 202 has no text,
    // so there the name comes from the account, first_name and display_name joined to "Grace
    // Hopper".
    const int32_t text_alias = alias(e201_, a_, "+14155550201");
    set_row(tables::user_alias, text_alias, {{"text", "Front desk"}});
    // The tab, the blank and the line end are there on purpose: the parts are trimmed and joined
    // by one space to "Ada Lovelace". The next row has no first name, and "Babbage" has to appear
    // without a leading space.
    address_book(a_, {{"number", "+12125550100"}, {"first", " \tAda"}, {"name", "Lovelace\r\n"}});
    address_book(a_, {{"number", "+12125550101"}, {"name", "Babbage"}});
    struct case_ {
        const char* name;
        int32_t trunk;
        // With "9" and a trunk, 9212-555-0199 loses its first digit. The rest, 212-555-0199,
        // becomes the display name in place of the bare number that was sent, and the user becomes
        // +12125550199.
        std::string outbound_chars;
        const char* input;
        const char* expected;
    } cases[] = {
        {"fill characters, address book", 0, "", "<sip:+1%20(212)%20555-0100@carrier>",
         "\"Ada Lovelace\" <sip:+12125550100@a.example.com>"},
        {"only the name column", 0, "", "<sip:+1.212.555.0101@carrier>",
         "\"Babbage\" <sip:+12125550101@a.example.com>"},
        {"letters stay", 0, "", "\"Bob\" <sip:bob@carrier>", "\"Bob\" <sip:bob@a.example.com>"},
        {"plus after a digit", 0, "", "<sip:1+2125550100@carrier>", "\"1+2125550100\" <sip:1+2125550100@a.example.com>"},
        {"letter after digits", 0, "", "\"Al\" <sip:2125550100a@carrier>", "\"Al\" <sip:2125550100a@a.example.com>"},
        {"alias text", 0, "", "\"Someone\" <sip:4155550201@carrier>",
         "\"Front desk\" <sip:+14155550201@a.example.com>"},
        {"account display name", 0, "", "<sip:4155550202@carrier>",
         "\"Grace Hopper\" <sip:+14155550202@a.example.com>"},
        {"outbound prefix, trunk", trunk_, "9", "\"+12125550199\" <sip:9212-555-0199@carrier>",
         "\"212-555-0199\" <sip:+12125550199@a.example.com>"},
        {"named caller kept", trunk_, "", "\"Carol\" <sip:+12125550199@carrier>",
         "\"Carol\" <sip:+12125550199@a.example.com>"},
        {"tel URI", 0, "", "<tel:+1-212-555-0100>", "\"Ada Lovelace\" <sip:+12125550100@a.example.com>"},
        {"no user", 0, "", "\"X\" <sip:carrier.example>", "\"X\" <sip:carrier.example>"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        set_row(tables::domains, a_, {{"outbound_chars", c.outbound_chars}});
        const name_addr out = normalize_caller_name_addr(a_, c.trunk, name_addr::from_text(ss(c.input)));
        EXPECT_EQ(str(out.to_string()), c.expected);
    }
}

// Start-up hands messages 31 and 32 to these handlers and the registrar's
// WebSocket question to routing: a dispatched message 31 from nobody known
// gets the refusal, a message 32 the 404.
TEST_F(incoming_test, start_up_wires_the_new_call_handlers)
{
    // wire_call writes into shared tables, bus_handlers among them. These objects are constructed
    // before it runs, so they get the tables as they were.
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    test_support::seam_override<presence_services> saved_presence(presence_neighbours);
    test_support::seam_override<operations_neighbours> saved_app(app_neighbours);
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    test_support::seam_override<media_command_services> saved_media(media_cmd_neighbours);
    wire_call();
    EXPECT_EQ(bus_handlers.to_control[to_control::authenticate], &on_authenticate);
    EXPECT_EQ(bus_handlers.to_control[to_control::incoming_call], &on_incoming_call);

    // Field 19 is the port and 57 the From header. The message has no trunk, To or called URI, and
    // the refusal has to come out without them.
    tlv_builder authenticate;
    authenticate.add(19, "5");
    authenticate.add(57, "<sip:999@elsewhere.invalid>");
    ctrl_dispatch(authenticate.message(to_control::authenticate));
    const std::vector<bus_message> sent = of_type(drain(), to_server::call_authenticated);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get(19), "5");
    EXPECT_EQ(sent[0].get(55), "false");

    tlv_builder incoming;
    incoming.add(19, "6");
    incoming.add(57, "<sip:999@elsewhere.invalid>");
    ctrl_dispatch(incoming.message(to_control::incoming_call));
    // One entry although two messages were dispatched: the refusal of message 31 went out on the
    // bus and not as an answer to the port.
    EXPECT_EQ(answers, std::vector<std::string>{"0 6 404 Not Found"});

}

} // namespace incoming_test_cpp
