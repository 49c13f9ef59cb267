/*
 * Posts registration messages in both directions between the registrar half and the control half
 * and checks what arrives at the other end. Each test posts through the post_ helpers, compares
 * the tags of the entries still waiting in a queue, then delivers them with pbxsrv_soap() or
 * telmond_soap(). Delivery ends in the bus_neighbours hooks, which the fixture replaces with
 * lambdas that write one line of text per call into calls. The bindings list decides which
 * Call-IDs the first two hooks accept, so an unknown one leaves no line there. The queue has to be
 * inspected before delivery, because delivery consumes the entries.
 */
#include "bus/registration_msgs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/wire_bus.h"
#include "bus_fakes.h"
#include "core/encoding.h"
#include "net/access_list.h"
#include "support/log_capture.h"

namespace registration_msgs_test_cpp {

using namespace pbx;
using namespace bus_test;

namespace {

// Every pair brings its own leading blank, so the text can be glued to the end of a record and an
// empty list adds nothing. The pairs alice, pw1 and 41, pw2 give " alice/pw1 41/pw2".
std::string credentials_text(const credential_list& list)
{
    std::string out;
    for (const auto& [user, password] : list)
        out += " " + t(user) + "/" + t(password);
    return out;
}

// Call-IDs the fake registrar knows.
std::vector<std::string> bindings;
// A false from here becomes the hook's answer, and that answer is what makes the dispatcher log
// that the Call-ID was not found.
bool known(const shared_string& call_id)
{
    for (const std::string& b : bindings)
        if (b == t(call_id))
            return true;
    return false;
}

// Wires the bus for each test and then puts recording hooks over the wired ones. A test compares
// the whole calls vector, so an extra, missing or reordered call fails it as much as a wrong value
// does.
class registration_msgs : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        // The scope is held in an optional so that it begins here, before wire_bus() changes the
        // hooks, and ends in TearDown() while the base fixture is still set up.
        scope_.emplace();
        wire_bus();
        bindings = {"reg-1@phone"};
        // The hooks are assigned after wire_bus(), so these are the ones in force. An unknown
        // Call-ID returns before record(), which keeps refused deliveries out of calls.
        bus_neighbours.set_register_policy = [](const shared_string& id, const register_policy& p) {
            if (!known(id))
                return false;
            record("policy " + t(id) + " allowed=" + (p.allowed ? "1" : "0") + " domain=" + std::to_string(p.domain) +
                   " nochallenge=" + (p.no_challenge ? "1" : "0") + " addresses=" + t(p.allowed_addresses) +
                   " realm=" + t(p.realm) + credentials_text(p.credentials));
            return true;
        };
        // The CSeq is unsigned here, which lets a value such as 4000000000 pass, although it is
        // above the signed 32-bit maximum of 2147483647.
        bus_neighbours.register_response = [](const shared_string& id, uint32_t cseq, int32_t code,
                                              const shared_string& reason, int32_t expiry) {
            if (!known(id))
                return false;
            record("response " + t(id) + " " + std::to_string(cseq) + " " + std::to_string(code) + " " + t(reason) +
                   " " + std::to_string(expiry));
            return true;
        };
        // This hook and the next return nothing and do not consult bindings, so whatever reaches
        // them is recorded. Any filtering seen in a test happened before the hook was called.
        bus_neighbours.set_registration_credentials = [](const shared_string& id, const credential_list& c) {
            record("credentials " + t(id) + credentials_text(c));
        };
        bus_neighbours.set_port_credentials = [](int32_t port, const credential_list& c) {
            record("port credentials " + std::to_string(port) + credentials_text(c));
        };
        // The bars keep empty fields visible: a missing value shows up as two bars side by side
        // instead of shifting the later ones unnoticed.
        bus_neighbours.allow_web_client_registration = [](const register_authorize_request& r) {
            record("authorize " + t(r.call_id) + "|" + t(r.from) + "|" + t(r.to) + "|" + t(r.source) + "|" +
                   t(r.connection));
        };
        // The order of the fields in this line is chosen here and differs from the order of the
        // tags in the message, so the two expectations have to be maintained separately.
        bus_neighbours.registration_request = [](const register_request_record& r) {
            record("request " + t(r.call_id) + "|" + std::to_string(r.cseq) + "|" + t(r.from) + "|" + t(r.to) + "|" +
                   t(r.transport) + "|" + t(r.connection) + "|" + t(r.expires) + "|" + t(r.contact) + "|" +
                   t(r.event) + "|" + t(r.instance) + "|" + t(r.web_contact) + "|" + t(r.user_agent) + "|" +
                   t(r.body) + "|" + t(r.user_name) + "|" + t(ip_port_to_string(r.source)) + "|" +
                   t(r.event_params) + "|" + t(r.supported) + "|" + t(r.proxy_require));
        };
        bus_neighbours.registration_request_update = [](const shared_string& id, const shared_string& e,
                                                        const shared_string& b) {
            record("update " + t(id) + " " + t(e) + " " + t(b));
        };
        // The access list is global and would carry entries from one test to the next, so it is
        // emptied both here and in TearDown().
        access_list_clear();
    }
    void TearDown() override
    {
        access_list_clear();
        // Teardown runs in the reverse order of SetUp(): the wiring scope ends first, then the
        // base fixture.
        scope_.reset();
        fixture::TearDown();
    }

private:
    std::optional<wired_scope> scope_;
};

// Covers a refusal, a full grant, an unknown Call-ID and a message with unmatched credentials, all
// delivered in one run so that their order is checked too.
TEST_F(registration_msgs, policies_reach_the_binding_of_their_call_id)
{
    test_support::log_capture log(log_category_sip, 9);
    // Left at its defaults, a policy refuses: the record below shows allowed=0, domain 0 and empty
    // texts.
    register_policy refused;
    post_register_policy(s("reg-1@phone"), refused);
    register_policy granted;
    granted.allowed = true;
    granted.domain = 4;
    granted.no_challenge = true;
    granted.allowed_addresses = s("192.0.2.0/24");
    granted.realm = s("pbx.example.com");
    granted.credentials = {{s("alice"), s("pw1")}, {s("41"), s("pw2")}};
    post_register_policy(s("reg-1@phone"), granted);
    // No binding has this Call-ID, so this entry yields no call, only the single log line expected
    // at the end.
    post_register_policy(s("gone@phone"), granted);

    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].type, to_server::register_policy_set);
    // A refusal carries just the Call-ID and the flag in tag 55. The grant below adds the optional
    // fields and one 153, 95 pair for each credential.
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 55}));
    EXPECT_EQ(q[0].get(55), "false");
    EXPECT_EQ(q[1].tags(), (std::vector<int>{19, 55, 148, 106, 153, 95, 153, 95, 43, 13}));

    // Three user names and two passwords make two credentials.
    tlv_builder uneven;
    // Built by hand, because a credential_list holds complete pairs and could not express a user
    // name without a password. The reader matches the nth tag 153 with the nth tag 95 even when
    // all names come first, giving u1/p1 and u2/p2 and dropping u3.
    uneven.add(19, s("reg-1@phone"));
    uneven.add(55, s("true"));
    for (const char* user : {"u1", "u2", "u3"})
        uneven.add(153, s(user));
    for (const char* password : {"p1", "p2"})
        uneven.add(95, s(password));
    pbxsrv_post(uneven.message(to_server::register_policy_set));

    pbxsrv_soap();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "policy reg-1@phone allowed=0 domain=0 nochallenge=0 addresses= realm=",
                         "policy reg-1@phone allowed=1 domain=4 nochallenge=1 addresses=192.0.2.0/24 "
                         "realm=pbx.example.com alice/pw1 41/pw2",
                         "policy reg-1@phone allowed=1 domain=0 nochallenge=0 addresses= realm= u1/p1 u2/p2",
                     }));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"4 SetRegisterPolicy: Call-ID not found"}));
    // Passwords must stay out of the log even at the high capture level used here; "pw" is the
    // common start of pw1 and pw2.
    EXPECT_EQ(log.all().find("pw"), std::string::npos);
}

TEST_F(registration_msgs, answers_reach_the_pending_register_and_default_to_200)
{
    test_support::log_capture log(log_category_soap, 9);
    // A CSeq above 2147483647 shows that the number survives the trip through text as an unsigned
    // value.
    post_register_response(s("reg-1@phone"), 4000000000u, 404, s("Not Found"), 0);
    // Without tag 26 the code falls back to 200. The tags also stand in another order than
    // post_register_response writes them, 50 before 51, so the reader has to go by tag and not by
    // position.
    tlv_builder no_code;
    no_code.add(19, s("reg-1@phone"));
    no_code.add(36, s("12"));
    no_code.add(50, s("3600"));
    no_code.add(51, s("OK"));
    pbxsrv_post(no_code.message(to_server::register_response));
    // The Call-ID is not in bindings, so the hook answers false and the message ends as a log
    // line.
    post_register_response(s("gone@phone"), 1, 200, s("OK"), 60);
    EXPECT_EQ(queued(pbxsrv_queue)[0].tags(), (std::vector<int>{19, 36, 26, 51, 50}));
    pbxsrv_soap();
    EXPECT_EQ(calls, (std::vector<std::string>{"response reg-1@phone 4000000000 404 Not Found 0",
                                               "response reg-1@phone 12 200 OK 3600"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7 RegisterResponse: Can't find Call-ID gone@phone"}));
}

TEST_F(registration_msgs, requests_from_the_registrar_reach_the_control_decisions)
{
    const address_port v4(ip_text_to_bytes(s("192.0.2.7")), 5062);
    post_register_authorize(s("reg-1@phone"), s("udp:192.0.2.7:5062"), s("<sip:41@pbx>;tag=1"), s("<sip:41@pbx>"),
                            s("udp:0"));
    // Every field is filled in here, so the second queue entry shows the complete tag sequence.
    post_register_request(v4, s("udp"), s("<sip:41@pbx>;tag=1"), s("<sip:41@pbx>"), s("reg-1@phone"), 4000000001u,
                          s("3600"), s("<sip:41@192.0.2.7:5062>"), s("registration"), s("<urn:uuid:1>"),
                          s("https://phone/x"), s("Phone/1"), s("body"), s("udp:0"), s("41"), s("id=7"),
                          s("path, outbound"), s("sec-agree"));
    // The last three parameters are left to their defaults. Tags that are not sent come back as
    // empty strings, which gives the run of bars around "41" in the expected record.
    post_register_request(v4, s("udp"), s("f"), s("t"), s("reg-2@phone"), 2, s("60"), s("*"), shared_string(),
                          shared_string(), shared_string(), shared_string(), shared_string(), s("udp:0"), s("41"));
    const std::vector<decoded> q = queued(out_queue);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 57, 144, 145, 132}));
    EXPECT_EQ(q[1].tags(),
              (std::vector<int>{132, 49, 57, 144, 19, 94, 36, 50, 34, 4, 101, 145, 67, 162, 154, 142, 105, 15, 153}));
    // Without user agent, instance, web contact and body those tags are absent.
    EXPECT_EQ(q[2].tags(), (std::vector<int>{132, 49, 57, 144, 19, 36, 50, 34, 4, 101, 145, 153}));
    telmond_soap();
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "authorize reg-1@phone|<sip:41@pbx>;tag=1|<sip:41@pbx>|udp:192.0.2.7:5062|udp:0",
                         "request reg-1@phone|4000000001|<sip:41@pbx>;tag=1|<sip:41@pbx>|udp|udp:0|3600|"
                         "<sip:41@192.0.2.7:5062>|registration|<urn:uuid:1>|https://phone/x|Phone/1|body|41|"
                         "192.0.2.7:5062|id=7|path, outbound|sec-agree",
                         "request reg-2@phone|2|f|t|udp|udp:0|60|*||||||41|192.0.2.7:5062|||",
                     }));
}

// Each row posts one refresh. The update hook must be called for every row, while an access list
// entry appears only with a usable address, a port and a positive numeric expiry.
TEST_F(registration_msgs, refreshes_admit_the_registered_address_for_their_expiry)
{
    struct case_ {
        const char* address;
        int port;
        const char* transport;
        const char* expires;
        // The mask counts address bits plus 16 port bits: 32 + 16 = 48 for IPv4 and 128 + 16 = 144
        // for IPv6. A tls registration is entered with type tcp.
        const char* entry; // empty: none
    };
    const case_ cases[] = {
        {"192.0.2.7", 5062, "udp", "3600", "\"adr\":\"192.0.2.7\",\"port\":5062,\"mask\":48,\"type\":\"udp\""},
        {"2001:db8::7", 5061, "tls", "600", "\"adr\":\"[2001:db8::7]\",\"port\":5061,\"mask\":144,\"type\":\"tcp\""},
        {"192.0.2.7", 5062, "udp", "abc", ""},
        {"192.0.2.7", 5062, "udp", "0", ""},
        {"192.0.2.7", 0, "udp", "3600", ""},
        {"", 5062, "udp", "3600", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.expires);
        access_list_clear();
        calls.clear();
        post_registration_update(s("reg-1@phone"), 7, s(c.expires), shared_string(),
                                 address_port(*c.address ? ip_text_to_bytes(s(c.address)) : shared_string(), c.port),
                                 s(c.transport));
        // The tags are the same for all rows, including those with an empty address or port 0. The
        // decision not to admit is therefore taken on delivery, not when posting.
        EXPECT_EQ(queued(out_queue)[0].tags(), (std::vector<int>{19, 36, 50, 15, 4, 101, 145}));
        telmond_soap();
        EXPECT_EQ(calls, (std::vector<std::string>{"update reg-1@phone " + std::string(c.expires) + " "}));
        const std::string json = t(access_list_json());
        if (*c.entry) {
            EXPECT_NE(json.find(c.entry), std::string::npos) << json;
            // The search text "duration": is 11 characters long, so d points at the first digit,
            // and stoi stops at the first character after the number.
            const size_t d = json.find("\"duration\":") + 11;
            const int seconds = std::stoi(json.substr(d));
            // Up to five seconds may have passed since the entry was made, so an expiry of 3600
            // accepts 3595 to 3600.
            EXPECT_GE(seconds, std::stoi(c.expires) - 5);
            EXPECT_LE(seconds, std::stoi(c.expires));
        } else {
            EXPECT_EQ(json, "[]");
        }
    }
}

TEST_F(registration_msgs, new_credentials_reach_bindings_and_call_ports)
{
    // Port 5 is the only one in use, so the credentials for port 6 are dropped before the hook and
    // leave no record.
    ports_in_use = {5};
    post_set_password(s("reg-1@phone"), {{s("41"), s("new")}});
    post_dialog_credentials(s("5"), {{s("a"), s("1")}, {s("b"), s("2")}});
    post_dialog_credentials(s("6"), {{s("a"), s("1")}});
    // The two messages name their target under different tags: 64 holds the Call-ID for a binding,
    // 19 holds the port number as text for a call.
    EXPECT_EQ(queued(pbxsrv_queue)[0].tags(), (std::vector<int>{64, 153, 95}));
    EXPECT_EQ(queued(pbxsrv_queue)[1].tags(), (std::vector<int>{19, 153, 95, 153, 95}));
    pbxsrv_soap();
    EXPECT_EQ(calls, (std::vector<std::string>{"credentials reg-1@phone 41/new", "port credentials 5 a/1 b/2"}));
}

TEST_F(registration_msgs, without_a_registrar_decision_registrations_are_refused)
{
    // Replaces the recording hooks with the refusing functions, whose answers are new messages in
    // the opposite direction.
    bus_neighbours.allow_web_client_registration = refuse_registration_policy;
    bus_neighbours.registration_request = refuse_registration_request;
    post_register_authorize(s("reg-9@phone"), s("udp:192.0.2.7:5062"), s("f"), s("t"), s("udp:0"));
    post_register_request(address_port(), s("udp"), s("f"), s("t"), s("reg-9@phone"), 3, s("60"), s("c"),
                          shared_string(), shared_string(), shared_string(), shared_string(), shared_string(),
                          s("udp:0"), s("41"));
    // Runs the control half only. The refusals it posts stay in pbxsrv_queue, where they can be
    // inspected; the CSeq 3 must come back in the answer so that it matches its request.
    telmond_soap();
    const std::vector<decoded> q = queued(pbxsrv_queue);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].type, to_server::register_policy_set);
    EXPECT_EQ(q[0].get(55), "false");
    EXPECT_EQ(q[1].type, to_server::register_response);
    EXPECT_EQ(q[1].get(26), "404");
    EXPECT_EQ(q[1].get(36), "3");
}

} // namespace

} // namespace registration_msgs_test_cpp
