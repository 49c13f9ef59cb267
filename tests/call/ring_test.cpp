/*
 * Exercises ring_extension, which turns an account's contacts into outgoing legs and one
 * start-dialog bus message per leg, together with its neighbours for availability, bridging, leg
 * lookup, call language, trunk credentials and templates. The fixture seeds a domain, two
 * extensions, a call object and the caller's leg. A ringing test adds contact rows, calls ring(),
 * then compares the returned leg ids and their table rows with the messages taken off the bus.
 * Legs and messages are paired by index, so both must come out in the same order. Taking messages
 * off the bus empties it, which lets one test ring several times.
 */
#include "call/routing/ring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/account_accessors.h"
#include "accounts/account_settings.h"
#include "app/neighbours.h"
#include "bus/dispatch.h"
#include "bus/media_cmds_neighbours.h"
#include "bus/neighbours.h"
#include "call/leg_event.h"
#include "call/wiring.h"
#include "core/time_ms.h"
#include "net/neighbours.h"
#include "routing_fixture.h"
#include "sip/name_addr.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace ring_test_cpp {

using namespace pbx;
using call_test::bus_message;
using call_test::calls;
using call_test::ss;
using call_test::str;

namespace {

// Bus message types and the start-dialog fields the tests read.
constexpr int start_dialog_type = 76;
// Numeric ids of the message fields, as passed to get, all and has. A number has its meaning only
// within a message type: field 19 holds the leg's cid in a start-dialog message, but port ids in
// the messages bridge_legs sends.
enum : int {
    f_flag = 0, f_melody = 5, f_call_id = 19, f_codecs = 27, f_lock = 28, f_count = 29, f_diversion = 42,
    f_domain = 43, f_history = 62, f_melody_hosts = 63, f_peer = 90, f_proxy = 92, f_pai = 93, f_password = 95,
    f_ppi = 102, f_privacy = 103, f_referred_by = 112, f_registration = 115, f_secure = 127, f_transport = 132,
    f_to = 144, f_trunk = 146, f_target = 150, f_user = 153, f_from = 57, f_score = 169,
};

// The display name and the tag must both survive name_addr::from_text, because f_from is compared
// with this exact text.
const char* const caller_from = "\"Carol\" <sip:202@a.example.com>;tag=c1";
const char* const called_to = "<sip:201@a.example.com>";

// Domain A with the called extension 201 (SIP password "pw201") and the
// calling extension 202, a call object of A from 202 and the caller's leg
// on port 12.
class ring_test : public call_test::routing_fixture {
protected:
    // Rows are built from the outside in, as each needs the id of the one before: the extensions
    // and the call take the domain, and the caller's leg takes the call and the calling extension.
    void SetUp() override
    {
        routing_fixture::SetUp();
        a_ = domain("a.example.com");
        // Only 201 gets codecs, and its password differs from that of 202, so a request with "0 8
        // 9" and "pw201" shows that both values come from the called account.
        called_ = extension(a_, "201", {{"password", "pw201"}, {"codecs", "0 8 9"}});
        caller_ = extension(a_, "202", {{"password", "pw202"}});
        // The requests repeat these three columns of the call row: score, referred_by and
        // diversion.
        call_ = call_object(a_, {{"score", "7"},
                                 {"referred_by", "<sip:300@a.example.com>"},
                                 {"diversion", "<sip:400@a.example.com>;reason=unconditional"}});
        // Port "12" is what the requests name as f_peer. The ext column leads to the calling
        // account, whose name and address make up f_pai.
        caller_leg_ = leg(call_, {{"id", "12"}, {"ext", std::to_string(caller_)}});
    }

    // Rings 201 on behalf of 202 with the fixture's call and leg. The two flags stand in the
    // opposite order here and in ring_extension: ring(contacts, false, true) means secure, without
    // keeping the identity.
    resultset ring(const account_contacts& contacts, bool keep_identity = false, bool secure = false)
    {
        return ring_extension(contacts, call_, caller_leg_, name_addr::from_text(caller_from),
                              name_addr::from_text(called_to), ss("<sip:202@a.example.com>"), called_, secure,
                              keep_identity);
    }

    // Keeps the iteration order of the set, since the tests match legs[i] with sent[i].
    static std::vector<int32_t> ids(const resultset& set)
    {
        std::vector<int32_t> out;
        for (int32_t id : set)
            out.push_back(id);
        return out;
    }

    // Empties the whole bus and drops messages of other types. Call it once per ring and keep the
    // result, as a second call finds nothing; use drain() directly when other types matter.
    static std::vector<bus_message> requests() { return of_type(drain(), start_dialog_type); }

    int32_t a_ = 0, called_ = 0, caller_ = 0, call_ = 0, caller_leg_ = 0;
};

} // namespace

TEST_F(ring_test, two_registrations_and_a_push_token_make_three_legs_with_their_requests)
{
    // With extn_pai on, the requests carry f_ppi and f_pai. The test for the withheld caller
    // leaves it unset and expects neither.
    tables::domains.set(a_, "extn_pai", "true", false, false);
    const int32_t r1 = registration(called_, "<sip:201@10.0.0.5:5060>", "reg-1", "udp:4");
    const int32_t r2 = registration(called_, "<sip:201@10.0.0.6:5062;transport=tcp>", "reg-2", "tcp:9");
    const int32_t token = push_token(called_, "tok-A");
    account_contacts contacts;
    // r2 goes in before r1, yet reg-1 is expected first, so the ringing order does not depend on
    // the order of insertion.
    contacts.registrations.insert(r2);
    contacts.registrations.insert(r1);
    contacts.push_tokens.insert(token);

    const std::vector<int32_t> legs = ids(ring(contacts));
    const std::vector<bus_message> sent = requests();
    // These are ASSERTs because the loop below indexes both vectors up to 2; a shorter result has
    // to end the test here.
    ASSERT_EQ(legs.size(), 3u);
    ASSERT_EQ(sent.size(), 3u);

    // A registration is rung at its own contact over its own transport. A push token has no
    // contact: its transport is "fcm:" plus the token, so tok-A gives "fcm:tok-A", and its target
    // names just the domain.
    struct case_ {
        const char* registration;
        const char* transport;
        const char* target;
        const char* score;
        const char* reg_column;
    } cases[] = {
        {"reg-1", "udp:4", "<sip:201@10.0.0.5:5060>", "7", "reg-1"},
        {"reg-2", "tcp:9", "<sip:201@10.0.0.6:5062;transport=tcp>", "7", "reg-2"},
        {"", "fcm:tok-A", "<sip:a.example.com>", "7", ""},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const case_& c = cases[i];
        const bus_message& m = sent[i];
        EXPECT_EQ(m.get(f_domain), std::to_string(a_));
        // The cid is the link between a message and its leg row: 12 characters, stored in the row
        // and sent as f_call_id. The row's id column is still empty at this point.
        EXPECT_EQ(m.get(f_call_id), column(tables::legs, legs[i], "cid"));
        EXPECT_EQ(m.get(f_call_id).size(), 12u);
        EXPECT_FALSE(m.has(f_trunk));
        EXPECT_EQ(m.get(f_registration), c.registration);
        EXPECT_EQ(m.get(f_transport), c.transport);
        EXPECT_EQ(m.get(f_peer), "12");
        EXPECT_FALSE(m.has(f_secure));
        // The registering account's SIP password; no web password or phone.
        EXPECT_EQ(m.all(f_user), std::vector<std::string>{"201"});
        // all() returns each value of a repeated field, so comparing with a one-element list also
        // proves that no second credential pair was appended.
        EXPECT_EQ(m.all(f_password), std::vector<std::string>{"pw201"});
        EXPECT_EQ(m.get(f_target), c.target);
        EXPECT_EQ(m.get(f_from), caller_from);
        EXPECT_EQ(m.get(f_to), called_to);
        EXPECT_EQ(m.get(f_proxy), "");
        EXPECT_EQ(m.get(f_ppi), "<sip:202@a.example.com>");
        // f_ppi repeats the address passed to ring_extension, whereas f_pai is built from the
        // calling account found through the caller's leg.
        EXPECT_EQ(m.get(f_pai), str(account_name_addr(caller_)));
        EXPECT_FALSE(m.has(f_privacy));
        EXPECT_EQ(m.get(f_referred_by), "<sip:300@a.example.com>");
        EXPECT_EQ(m.get(f_score), c.score);
        EXPECT_FALSE(m.has(f_melody));
        EXPECT_EQ(m.get(f_diversion), "<sip:400@a.example.com>;reason=unconditional");
        EXPECT_FALSE(m.has(f_history));
        EXPECT_FALSE(m.has(f_flag));
        EXPECT_EQ(m.get(f_codecs), "0 8 9");
        EXPECT_EQ(m.get(f_lock), "true");
        EXPECT_EQ(m.get(f_count), "256");
        // The leg row: the called account, the registration rung, not inbound.
        EXPECT_EQ(column(tables::legs, legs[i], "ext"), std::to_string(called_));
        EXPECT_EQ(column(tables::legs, legs[i], "reg"), c.reg_column);
        EXPECT_EQ(column(tables::legs, legs[i], "ref"), std::to_string(call_));
        EXPECT_EQ(column(tables::legs, legs[i], "inbound"), "false");
        EXPECT_EQ(column(tables::legs, legs[i], "id"), "");
    }
    // Each leg's complete row reaches the disk and the extension's legs
    // counter counts all three; the busy lamp follows once at the end.
    const std::string a = std::to_string(called_);
    // The exact one-element list matters: three legs were made, but the lamp call must not be
    // repeated for each of them.
    EXPECT_EQ(calls, std::vector<std::string>{"dialog_state " + a});
    EXPECT_EQ(leg_gauge(called_), 3);
    EXPECT_EQ(finished_legs(), 3);
    for (int32_t leg : legs)
        EXPECT_EQ(leg_file(leg)["ext"], a);
}

// A call with clip set to "true" hides the caller unless keep_identity is passed. Hiding replaces
// f_from with the anonymous address and sets f_privacy to "id". The Teams leg's request is
// anonymous too, but its row keeps the real caller.
TEST_F(ring_test, a_withheld_caller_is_anonymous_except_in_the_teams_legs_row)
{
    tables::cobjs.set(call_, "clip", "true", false, false);
    // The Teams contact needs this trunk; without one it would make no leg and the count of three
    // below would fail.
    trunk(a_, {{"teams", "true"}, {"reg_registrar", "teams.example.net"}});
    account_contacts contacts;
    contacts.teams.insert(called_);
    contacts.registrations.insert(registration(called_, "<sip:201@10.0.0.5>", "reg-1"));
    contacts.push_tokens.insert(push_token(called_, "tok-A"));
    const char* anonymous = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";

    struct case_ {
        bool keep_identity;
        const char* request_from;
        const char* privacy;
        const char* row_from; // registration and push legs
    } cases[] = {
        {false, anonymous, "id", anonymous},
        {true, caller_from, "", caller_from},
    };
    // Both rounds ring the same contacts, and requests() empties the bus in each, so the second
    // round sees just its own three messages.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.keep_identity);
        const std::vector<int32_t> legs = ids(ring(contacts, c.keep_identity));
        const std::vector<bus_message> sent = requests();
        ASSERT_EQ(legs.size(), 3u);
        ASSERT_EQ(sent.size(), 3u);
        for (const bus_message& m : sent) {
            EXPECT_EQ(m.get(f_from), c.request_from);
            EXPECT_EQ(m.get(f_privacy), c.privacy);
            // The domain does not ask for identity headers.
            EXPECT_FALSE(m.has(f_ppi));
            EXPECT_FALSE(m.has(f_pai));
        }
        // Teams contacts are rung ahead of registrations and push tokens, which makes legs[0] the
        // Teams leg.
        EXPECT_EQ(column(tables::legs, legs[0], "from"), caller_from);
        EXPECT_EQ(column(tables::legs, legs[1], "from"), c.row_from);
        EXPECT_EQ(column(tables::legs, legs[2], "from"), c.row_from);
    }
}

TEST_F(ring_test, the_teams_leg_goes_through_the_domains_last_teams_trunk)
{
    tables::domains.set(a_, "extn_pai", "true", false, false);
    trunk(a_, {{"teams", "true"}, {"reg_registrar", "first.example.net"}});
    const int32_t chosen = trunk(a_, {{"teams", "true"},
                                      {"reg_registrar", "teams.example.net"},
                                      {"outbound_proxy", "sip:proxy.example.net;lr"},
                                      {"reg_account", "acct"},
                                      {"reg_pass", "secret"}});
    // Created after the chosen trunk, so it would win if the comparison ignored case.
    trunk(a_, {{"teams", "TRUE"}, {"reg_registrar", "not-exact.example.net"}});
    const int32_t other_domain = domain("b.example.com");
    // The newest trunk of all, with an exact "true"; it loses because it belongs to another
    // domain.
    trunk(other_domain, {{"teams", "true"}, {"reg_registrar", "other.example.net"}});
    // Turns f_lock to "false" in the request. Without this setting the first test expects "true".
    setting(setting_codec_lock, "false");

    account_contacts contacts;
    contacts.teams.insert(called_);
    const std::vector<int32_t> legs = ids(ring(contacts, false, true));
    const std::vector<bus_message> sent = requests();
    ASSERT_EQ(legs.size(), 1u);
    ASSERT_EQ(sent.size(), 1u);
    const bus_message& m = sent[0];
    EXPECT_EQ(m.get(f_trunk), std::to_string(chosen));
    EXPECT_EQ(m.get(f_target), "<sip:201@teams.example.net;user=phone>");
    EXPECT_EQ(m.get(f_proxy), "sip:proxy.example.net;lr");
    // The trunk's account and password replace those of the extension, so neither 201 nor pw201
    // may appear. As reg_user is not set, reg_account supplies the name.
    EXPECT_EQ(m.all(f_user), std::vector<std::string>{"acct"});
    EXPECT_EQ(m.all(f_password), std::vector<std::string>{"secret"});
    EXPECT_EQ(m.get(f_secure), "true");
    // These fields must be absent rather than empty. The call has a score of 7, but a request
    // through the Teams trunk does not carry it.
    EXPECT_FALSE(m.has(f_registration));
    EXPECT_FALSE(m.has(f_transport));
    EXPECT_FALSE(m.has(f_score));
    EXPECT_EQ(m.get(f_ppi), "<sip:202@a.example.com>");
    EXPECT_EQ(m.get(f_pai), str(account_name_addr(caller_)));
    EXPECT_EQ(m.get(f_lock), "false");
    EXPECT_EQ(column(tables::legs, legs[0], "trunk"), std::to_string(chosen));
    EXPECT_EQ(column(tables::legs, legs[0], "sec"), "true");
    EXPECT_EQ(column(tables::legs, legs[0], "reg"), "");
    // A Teams leg alone leaves the busy lamp as it is; the extension's legs
    // counter counts it.
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
    EXPECT_EQ(leg_gauge(called_), 1);

    // Without a Teams trunk nothing is rung.
    calls.clear();
    // The trunks of both domains are switched off, while the contacts still list the Teams
    // account. What stops the ringing is therefore the trunk lookup, not an empty contact set.
    for (int32_t t : tables::trunks.list_all())
        tables::trunks.set(t, "teams", "false", false, false);
    EXPECT_TRUE(ring(contacts).empty());
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(calls.empty());
}

// A contact with wrtc=true counts as the app, and so does a push token; other registrations count
// as phones. disable_app drops the first group and disable_voip the second. Both tests for "true"
// are case-sensitive: wrtc=TRUE is still a phone, and a setting of "TRUE" disables nothing.
TEST_F(ring_test, disable_app_and_disable_voip_choose_registrations_by_the_exact_wrtc_parameter)
{
    const int32_t voip = registration(called_, "<sip:201@10.0.0.5>", "reg-voip");
    const int32_t browser = registration(called_, "<sip:201@df7.invalid;transport=ws;wrtc=true>", "reg-web");
    const int32_t capitals = registration(called_, "<sip:201@df8.invalid;wrtc=TRUE>", "reg-caps");
    account_contacts contacts;
    for (int32_t r : {voip, browser, capitals})
        contacts.registrations.insert(r);
    contacts.push_tokens.insert(push_token(called_, "tok-A"));
    struct case_ {
        const char* disable_app;
        const char* disable_voip;
        std::vector<std::string> rung; // registration Call-IDs or the push transport
    } cases[] = {
        {"", "", {"reg-voip", "reg-web", "reg-caps", "fcm:tok-A"}},
        {"true", "", {"reg-voip", "reg-caps"}},
        {"", "true", {"reg-web", "fcm:tok-A"}},
        {"TRUE", "", {"reg-voip", "reg-web", "reg-caps", "fcm:tok-A"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.disable_app) + "/" + c.disable_voip);
        // Both settings are written in each round, empty ones included, so that a "true" from the
        // round before does not carry over.
        set_account_setting(called_, "disable_app", ss(c.disable_app));
        set_account_setting(called_, "disable_voip", ss(c.disable_voip));
        const resultset legs = ring(contacts);
        std::vector<std::string> rung;
        // A push request has no registration field, so its transport identifies it in the list.
        for (const bus_message& m : requests())
            rung.push_back(m.has(f_registration) ? m.get(f_registration) : m.get(f_transport));
        EXPECT_EQ(rung, c.rung);
        EXPECT_EQ(legs.size(), int32_t(c.rung.size()));
    }
}

TEST_F(ring_test, the_melody_hosts_name_the_system_with_its_web_ports)
{
    tables::cobjs.set(call_, "melody", "ring3", false, false);
    // Being static, the list can be used in the lambda without a capture. It also outlives the
    // test body, so it is cleared before use.
    static std::vector<std::string> asked;
    asked.clear();
    call_control.get_pbx_address = [](int32_t domain, const shared_string& peer) {
        asked.push_back(std::to_string(domain) + " " + str(peer));
        return ss("pbx.example.com");
    };
    struct case_ {
        const char* adr;
        int http, https;
        const char* hosts;
        const char* peer; // "" when the system's address is not asked for
    } cases[] = {
        {"udp:10.0.0.5:5060", 80, 8443, "pbx.example.com pbx.example.com:8443", "10.0.0.5"},
        {"tls:10.0.0.5:5061", 8080, 443, "pbx.example.com:8080 pbx.example.com", "10.0.0.5"},
        {"udp:2001:db8::5:5060", 80, 443, "pbx.example.com pbx.example.com", "2001:db8::5"},
        {"udp:10.0.0.5", 80, 443, "", ""},
        {"10.0.0.5", 80, 443, "", ""},
        // A name is no address: no listener serves it.
        {"udp:phone.example:5060", 80, 443, "pbx.example.com:0 pbx.example.com:0", "phone.example"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.adr);
        serve_http(c.http, c.https);
        asked.clear();
        account_contacts contacts;
        contacts.registrations.insert(registration(called_, "<sip:201@10.0.0.5>", "reg-1", "udp:1", c.adr));
        contacts.push_tokens.insert(push_token(called_, "tok-A"));
        ring(contacts);
        const std::vector<bus_message> sent = requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].get(f_melody), "ring3");
        EXPECT_EQ(sent[0].get(f_melody_hosts), c.hosts);
        // get() alone could not tell an empty field from an absent one, hence the check that the
        // field is there even when no host is known.
        EXPECT_EQ(sent[0].has(f_melody_hosts), true);
        // The push leg carries no melody.
        EXPECT_FALSE(sent[1].has(f_melody));
        // One lookup at most for two legs, because the push leg needs no hosts.
        EXPECT_EQ(asked, *c.peer ? std::vector<std::string>{std::to_string(a_) + " " + c.peer}
                                 : std::vector<std::string>{});
        // The next round registers reg-1 and tok-A again, so the old rows are removed first.
        tables::registrations.clear();
        tables::fcmregs.clear();
    }
}

TEST_F(ring_test, an_account_without_contacts_rings_nothing_and_push_legs_are_logged)
{
    EXPECT_TRUE(ring(account_contacts()).empty());
    EXPECT_TRUE(drain().empty());
    EXPECT_TRUE(calls.empty());

    // The capture has to exist before ring() is called, since the line is written while the leg is
    // created.
    test_support::log_capture log(log_category_sip, 5);
    account_contacts contacts;
    contacts.push_tokens.insert(push_token(called_, "tok-A"));
    const std::vector<int32_t> legs = ids(ring(contacts));
    ASSERT_EQ(legs.size(), 1u);
    EXPECT_TRUE(log.has("5 Create app leg " + std::to_string(legs[0]) + " for user 201")) << log.all();
    // No line shows a password.
    EXPECT_EQ(log.all().find("pw201"), std::string::npos);

    // Rows that are gone (a registration, a token, the call, the account)
    // ring nothing.
    drain();
    // No row has the id 9999, and the call, the caller's leg and the account are all 0, so every
    // lookup misses. The drain just above removed the push request, which leaves the last check to
    // cover this call alone.
    account_contacts stale;
    stale.registrations.insert(9999);
    stale.push_tokens.insert(9999);
    stale.teams.insert(9999);
    EXPECT_TRUE(ring_extension(stale, 0, 0, name_addr(), name_addr(), shared_string(), 0, false, false).empty());
    EXPECT_TRUE(drain().empty());
}

TEST_F(ring_test, packet_capture_follows_each_request_when_the_account_asks)
{
    set_account_setting(called_, "pcap", "true");
    account_contacts contacts;
    contacts.registrations.insert(registration(called_, "<sip:201@10.0.0.5>", "reg-1"));
    contacts.push_tokens.insert(push_token(called_, "tok-A"));
    ring(contacts);
    // drain() is used instead of requests(), which would drop the messages of type 70 checked
    // here.
    const std::vector<bus_message> sent = drain();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].type, start_dialog_type);
    // Each capture message comes directly after its own request, not after all of them, and
    // repeats that request's call id in field 19. Field 96 names the call object.
    EXPECT_EQ(sent[1].type, 70);
    EXPECT_EQ(sent[1].get(19), sent[0].get(f_call_id));
    EXPECT_EQ(sent[1].get(96), std::to_string(call_));
    EXPECT_EQ(sent[2].type, start_dialog_type);
    EXPECT_EQ(sent[3].type, 70);
    EXPECT_EQ(sent[3].get(19), sent[2].get(f_call_id));
}

// An account is free while the calls its legs belong to stay below lines: three calls pass with 4
// lines and fail with 3. An unset limit allows any number, while "0" and "many" allow none.
// only_when_idle refuses as soon as there is a leg, even with lines to spare.
TEST_F(ring_test, extension_available_counts_calls_call_waiting_and_outside_calls)
{
    const int32_t other_call = call_object(a_);
    const int32_t third_call = call_object(a_);
    const std::string a = std::to_string(called_);
    // extts holds a time as 16 hex digits. One value lies 5000 ticks ahead of the test clock and
    // the other one tick behind it. They are named strings because the table keeps a c_str()
    // pointer into future.
    const std::string future = str(hex_of_8_bytes(uint64_t(call_test::clock_ticks + 5000)));
    const std::string past = str(hex_of_8_bytes(uint64_t(call_test::clock_ticks - 1)));
    // When call waiting is applied and cw does not cover the kind of call, a leg or a running
    // outside call makes the account busy. cw "internal" with an external call and one leg is
    // refused despite 4 lines; cw "external" leaves the same call to the line count.
    struct case_ {
        const char* name;
        std::map<std::string, std::string> settings;
        std::vector<int32_t> leg_calls; // the call object of each leg of the account
        bool apply_call_waiting, only_when_idle, internal;
        bool available;
        const char* extts_after;
    } cases[] = {
        {"2 lines, 3 legs in 2 calls", {{"lines", "2"}}, {call_, call_, other_call}, false, false, false, false, ""},
        {"4 lines, 3 legs in 3 calls", {{"lines", "4"}}, {call_, other_call, third_call}, false, false, false, true,
         ""},
        {"3 lines, 3 legs in 3 calls", {{"lines", "3"}}, {call_, other_call, third_call}, false, false, false, false,
         ""},
        {"lines 0", {{"lines", "0"}}, {}, false, false, false, false, ""},
        {"lines not a number", {{"lines", "many"}}, {}, false, false, false, false, ""},
        {"no lines limit", {}, {call_, other_call}, false, false, false, true, ""},
        {"only when idle", {{"lines", "4"}}, {call_}, false, true, false, false, ""},
        {"only when idle, no legs", {{"lines", "4"}}, {}, false, true, false, true, ""},
        {"external cw, internal call, outside call running",
         {{"cw", "external"}, {"extts", future}, {"extcall", "+14155550100"}}, {}, true, false, true, false,
         future.c_str()},
        {"outside call over: extts cleared",
         {{"cw", "external"}, {"extts", past}, {"extcall", "+14155550100"}}, {}, true, false, true, true, ""},
        {"outside call over, but a leg", {{"cw", "external"}, {"extts", past}}, {call_}, true, false, true, false, ""},
        {"extts not 16 hex digits: time 0", {{"cw", "false"}, {"extts", "12ab"}, {"extcall", "1"}}, {}, true, false,
         false, true, ""},
        {"internal cw, external call", {{"cw", "internal"}, {"lines", "4"}}, {call_}, true, false, false, false, ""},
        {"call waiting covers the call: lines decide", {{"cw", "external"}, {"lines", "4"}}, {call_}, true, false,
         false, true, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        // A round sets just some of these, so all four are emptied first; a leftover extts or
        // lines value would change the next result.
        for (const char* name : {"lines", "cw", "extts", "extcall"})
            set_account_setting(called_, name, shared_string());
        for (const auto& [name, value] : c.settings)
            set_account_setting(called_, ss(name), ss(value));
        std::vector<int32_t> made;
        for (int32_t call : c.leg_calls)
            made.push_back(leg(call, {{"ext", a}}));
        // Must run before extts is read, because the check itself clears a time that has passed.
        // "12ab" is not 16 digits, counts as time 0 and is therefore cleared as well.
        EXPECT_EQ(extension_available(called_, c.apply_call_waiting, c.only_when_idle, c.internal), c.available);
        EXPECT_EQ(str(get_account_setting(called_, "extts")), c.extts_after);
        // Legs left behind would count as calls in the next round.
        for (int32_t l : made)
            tables::legs.remove(l);
    }
    // Account 0 is reported as available even with all three flags set.
    EXPECT_TRUE(extension_available(0, true, true, true));
}

// bridge_legs takes the port ids of the legs, not their row ids. Each step addresses the second
// argument before the first, and the connecting message comes last, after both legs were answered.
TEST_F(ring_test, bridge_legs_stops_music_answers_both_and_connects_b_with_a)
{
    const int32_t leg_a = leg(call_, {{"id", "21"}});
    const int32_t leg_b = leg(call_, {{"id", "22"}});
    bridge_legs(ss("21"), ss("22"));
    const std::vector<bus_message> sent = drain();
    ASSERT_EQ(sent.size(), 5u);
    struct case_ {
        int type;
        const char* port;
    } cases[] = {{67, "22"}, {67, "21"}, {63, "22"}, {63, "21"}, {10, "22"}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].type, cases[i].type);
        // Checks just the first value, because the last message holds field 19 twice: the port
        // addressed and then the port it is connected with.
        EXPECT_EQ(sent[i].all(19).at(0), cases[i].port);
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].get(82), "");
        EXPECT_EQ(sent[i].get(165), "");
        EXPECT_EQ(sent[i].get(81), "0");
        EXPECT_EQ(sent[i].get(80), "-512");
    }
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(sent[i].get(136), "200");
        EXPECT_EQ(sent[i].get(137), "Ok");
    }
    EXPECT_EQ(sent[4].all(19), (std::vector<std::string>{"22", "21"}));
    // Both legs take the answer.
    EXPECT_EQ(column(tables::legs, leg_a, "code"), "200");
    EXPECT_EQ(column(tables::legs, leg_b, "code"), "200");
}

// find_other_leg returns the first leg of the call that is neither terminated nor the one given.
// Leg 0 stands for the leg named in the call's own leg column, so call_ with 0 gives second;
// lonely_call names none there, and 0 gives lonely.
TEST_F(ring_test, find_other_leg_and_the_call_language)
{
    tables::cobjs.set(call_, "leg", shared_string(caller_leg_), false, false);
    // Created ahead of second, so it would be found first if terminated legs were not skipped.
    const int32_t ended = leg(call_, {{"state", "terminated"}});
    const int32_t second = leg(call_, {{"state", "alerting"}});
    const int32_t third = leg(call_);
    const int32_t lonely_call = call_object(a_);
    const int32_t lonely = leg(lonely_call);
    struct leg_case_ {
        int32_t call, leg, other;
    } leg_cases[] = {
        {call_, 0, second}, {call_, caller_leg_, second}, {call_, second, caller_leg_}, {call_, ended, caller_leg_},
        {lonely_call, lonely, 0}, {lonely_call, 0, lonely}, {0, 0, 0},
    };
    for (const leg_case_& c : leg_cases) {
        SCOPED_TRACE(std::to_string(c.call) + "/" + std::to_string(c.leg));
        EXPECT_EQ(find_other_leg(c.call, c.leg), c.other);
    }
    (void)third;

    // The first value that is set wins: the call's lang, the domain's lang_audio, the system
    // setting, then "en". Without a call there is no way to its domain either, so "de", "fr", "es"
    // with call 0 gives "es".
    struct language_case_ {
        const char* call_lang;
        const char* domain_lang;
        const char* system;
        bool no_call;
        const char* expected;
    } language_cases[] = {
        {"de", "fr", "es", false, "de"}, {"", "fr", "es", false, "fr"}, {"", "", "es", false, "es"},
        {"", "", "", false, "en"},       {"de", "fr", "es", true, "es"}, {"de", "fr", "", true, "en"},
    };
    for (const language_case_& c : language_cases) {
        SCOPED_TRACE(std::string(c.call_lang) + "/" + c.domain_lang + "/" + c.system);
        tables::cobjs.set(call_, "lang", c.call_lang, false, false);
        tables::domains.set(a_, "lang_audio", c.domain_lang, false, false);
        setting(setting_language_audio, c.system);
        EXPECT_EQ(str(get_call_language(c.no_call ? 0 : call_)), c.expected);
    }
}

TEST_F(ring_test, trunk_leg_credentials_and_account_templates)
{
    struct credential_case_ {
        std::map<std::string, std::string> trunk;
        std::pair<std::string, std::string> pair;
    } credential_cases[] = {
        {{{"reg_user", "u1"}, {"reg_account", "acct"}, {"reg_pass", "p1"}}, {"u1", "p1"}},
        {{{"reg_account", "acct"}, {"reg_pass", "p2"}}, {"acct", "p2"}},
        {{}, {"", ""}},
    };
    // The pair is appended behind what the list already holds. reg_user goes before reg_account,
    // and a trunk with neither still adds an empty pair, as does trunk 0.
    for (const credential_case_& c : credential_cases) {
        credential_list list{{ss("first"), ss("one")}};
        trunk_leg_credentials(trunk(a_, c.trunk), list);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(str(list[1].first), c.pair.first);
        EXPECT_EQ(str(list[1].second), c.pair.second);
    }
    credential_list none;
    trunk_leg_credentials(0, none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].first.empty() && none[0].second.empty());

    // param2 stays unset, which the "$2x" row below relies on.
    tables::users.set(called_, "param1", "p-one", false, false);
    tables::users.set(called_, "param3", "p-three", false, false);
    tables::users.set(called_, "ani", "+14155550100", false, false);
    // The caller-id number as the accounts give it.
    const std::string ani = str(account_ani(called_));
    // The expected text of "$U@$a" is built with account_ani itself, so this makes sure that the
    // number is really in it.
    ASSERT_NE(ani.find("+14155550100"), std::string::npos);
    // A known placeholder without a value empties the whole result: "$2x" gives nothing, not "x".
    // An unknown letter is merely dropped, so "a$qb" gives "ab", as is a single dollar sign at the
    // end. "$$" stands for one dollar sign and needs no account.
    struct template_case_ {
        const char* text;
        int32_t account;
        std::string expected;
    } template_cases[] = {
        {"$u-vm$$", called_, "201-vm$"}, {"$2x", called_, ""},         {"a$qb", called_, "ab"},
        {"$f", called_, ""},             {"x$F", called_, ""},         {"$1/$3", called_, "p-one/p-three"},
        {"$U@$a", called_, "201@" + ani}, {"tail$", called_, "tail"}, {"plain", 0, "plain"},
        {"$$", 0, "$"},                  {"$u", 0, ""},                {"", called_, ""},
    };
    for (const template_case_& c : template_cases) {
        SCOPED_TRACE(c.text);
        // Both functions have to agree on each row of the table.
        EXPECT_EQ(str(expand_account_template(c.text, c.account)), c.expected);
        EXPECT_EQ(str(expand_account_placeholders(c.text, c.account)), c.expected);
    }
}

TEST_F(ring_test, wire_call_gives_routing_its_seams)
{
    // These must come before wire_call, so that what they hold is the state of the shared tables
    // from before it filled them.
    test_support::seam_override<message_bus_neighbours> saved_bus(bus_neighbours);
    test_support::seam_override<bus_handler_table> saved_handlers(bus_handlers);
    test_support::seam_override<operations_neighbours> saved_app(app_neighbours);
    test_support::seam_override<network_neighbours> saved_net(net_neighbours);
    test_support::seam_override<media_command_services> saved_media(media_cmd_neighbours);
    wire_call();
    // The fixture's own fakes stay for the rest of this test.
    call_control.get_pbx_address = saved_control_.saved().get_pbx_address;

    tables::cobjs.set(call_, "lang", "de", false, false);
    // Calls through the table rather than the function directly, which shows that wire_call
    // connected the two.
    EXPECT_EQ(str(media_cmd_neighbours.get_call_language(call_)), "de");
    const int32_t other = leg(call_, {{"id", "31"}});
    EXPECT_EQ(find_other_leg(call_, caller_leg_), other);
    set_account_setting(called_, "lines", "0");
    EXPECT_FALSE(extension_available(called_, false, false, false));
}

} // namespace ring_test_cpp
