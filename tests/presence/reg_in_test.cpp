#include "presence/reg_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bus/notice_msgs.h"
#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "bus/registration_msgs.h"
#include "bus/tlv.h"
#include "core/logging.h"
#include "core/memory_pool.h"
#include "core/program.h"
#include "crypto/hmac.h"
#include "presence/neighbours.h"
#include "presence/notice_msgs.h"
#include "presence/registration_msgs.h"
#include "sip/dialog_keys.h"
#include "sip/pending_packets.h"
#include "sip/send_fixture.h"
#include "support/log_capture.h"
#include "support/pool_bytes.h"
#include "support/seam_override.h"
#include "support/server_queue.h"
#include "support/torture_messages.h"

namespace reg_in_test_cpp {

using namespace pbx;
using sip_test::posted_message;
using sip_test::server_setting;
using sip_test::ss;
using sip_test::str;

namespace {

// Message types the registrar posts.
constexpr int msg_admin_email = 1;
constexpr int msg_authorize = 33;
constexpr int msg_gone = 41;
constexpr int msg_request = 42;
constexpr int msg_update = 43;
constexpr int msg_packet = 57;

const char* const fake_date = "Tue, 15 Dec 2026 03:00:00 GMT";

// A REGISTER or SUBSCRIBE as the SIP request entry hands it over.
struct request_spec {
    std::string method = "REGISTER";
    std::string call_id = "reg-1@phone";
    uint32_t cseq = 1;
    std::vector<std::string> contacts = {"<sip:201@192.0.2.7:5060>"};
    std::vector<std::string> vias = {"SIP/2.0/TCP 192.0.2.7:5060;branch=z9hG4bK1"};
    std::string from = "<sip:201@Example.COM>;tag=ft1";
    std::string to = "<sip:201@example.com>";
    std::string extra; // header lines, each with its CRLF
    std::string connection = "tcp:5";
    int transport = 2;
    std::string address = "192.0.2.7";
    int port = 5060;
};

sip_message make(const request_spec& s)
{
    std::string text = s.method + " sip:example.com SIP/2.0\r\n";
    for (const std::string& v : s.vias)
        text += "Via: " + v + "\r\n";
    text += "From: " + s.from + "\r\nTo: " + s.to + "\r\nCall-ID: " + s.call_id + "\r\nCSeq: " +
            std::to_string(s.cseq) + " " + s.method + "\r\n";
    for (const std::string& c : s.contacts)
        text += "Contact: " + c + "\r\n";
    text += s.extra + "Content-Length: 0\r\n\r\n";
    sip_message m = sip_message::from_text(ss(text));
    m.connection = ss(s.connection);
    m.transport = s.transport;
    m.source = sip_test::ap(s.address.c_str(), s.port);
    return m;
}

register_policy known_policy()
{
    register_policy p;
    p.allowed = true;
    p.domain = 3;
    p.realm = "example.com";
    p.credentials = {{"201", "secret"}};
    return p;
}

// The Authorization header of user 201 answering the nonce with the digest
// of password, as a phone computes it for a REGISTER to sip:example.com.
std::string authorization(const std::string& nonce, const std::string& password)
{
    const shared_string response = digest_response(ss(nonce), "201", "example.com", ss(password), "REGISTER",
                                                   "sip:example.com", shared_string(), shared_string(),
                                                   shared_string());
    return "Authorization: Digest username=\"201\",realm=\"example.com\",nonce=\"" + nonce +
           "\",uri=\"sip:example.com\",response=\"" + str(response) + "\"\r\n";
}

// The Server header of the registrar's answers: the system's User-Agent
// text, setting app_ua and the build's version.
std::string server_text() { return std::string("telmond-test/") + program_version(); }

class reg_in_test : public sip_test::send_fixture {
protected:
    test_support::seam_override<presence_services> saved_{presence_neighbours};

    void SetUp() override
    {
        send_fixture::SetUp();
        server_setting("app_ua", "telmond-test");
        presence_neighbours.format_rfc1123_date = [] { return shared_string(fake_date); };
        clear_registrations();
    }
    void TearDown() override
    {
        clear_registrations();
        send_fixture::TearDown();
    }

    std::vector<posted_message> of_type(const std::vector<posted_message>& all, int type)
    {
        std::vector<posted_message> out;
        for (const posted_message& m : all)
            if (m.type == type)
                out.push_back(m);
        return out;
    }

    // Hands the request to the entry; returns what was posted.
    std::vector<posted_message> send(const request_spec& s)
    {
        sip_message m = make(s);
        take_register_request(m);
        return take_posted();
    }

    // A binding of s's Call-ID whose policy has come and whose digest has
    // passed; its forwarded request answered with the grant.
    // The packets that answer s once it has proved itself; s is then the
    // request that did.
    std::vector<posted_message> answer_after_challenge(request_spec& s, int32_t grant = 3600,
                                                       register_policy policy = known_policy())
    {
        send(s);
        set_register_policy(ss(s.call_id), policy);
        const std::string nonce = get_nonce(of_type(take_posted(), msg_packet));
        s.cseq++;
        s.extra += authorization(nonce, "secret");
        send(s);
        registration_response(ss(s.call_id), s.cseq, 200, "Ok", grant);
        return of_type(take_posted(), msg_packet);
    }

    reg_in& registered(request_spec s, int32_t grant = 3600, register_policy policy = known_policy())
    {
        answer_after_challenge(s, grant, policy);
        return *find_binding(ss(s.call_id));
    }

    // Bindings made one after the other by requests whose policy lets
    // them in without a challenge; what they posted is taken.
    void bound_without_challenge(const std::vector<request_spec>& specs)
    {
        register_policy p = known_policy();
        p.no_challenge = true;
        for (const request_spec& s : specs) {
            send(s);
            set_register_policy(ss(s.call_id), p);
        }
        take_posted();
    }

    // The Contact values of an answer, sorted.
    static std::vector<std::string> contacts_of(const posted_message& answer)
    {
        std::vector<std::string> out;
        for (const std::string& line : answer.packet_lines())
            if (line.rfind("Contact: ", 0) == 0)
                out.push_back(line.substr(9));
        std::sort(out.begin(), out.end());
        return out;
    }

    // The same without the parameters of each (its expires, say).
    static std::vector<std::string> contact_uris_of(const posted_message& answer)
    {
        std::vector<std::string> out = contacts_of(answer);
        for (std::string& c : out)
            c = c.substr(0, c.find(';'));
        std::sort(out.begin(), out.end());
        return out;
    }

    // A REGISTER without one binding Contact through the challenge of its
    // " query" binding (the policy given when that binding asks): what the
    // request with the answer posted. q's CSeq is that request's.
    std::vector<posted_message> through_challenge(request_spec& q)
    {
        std::vector<posted_message> posted = send(q);
        if (!of_type(posted, msg_authorize).empty()) {
            EXPECT_TRUE(set_register_policy(ss(q.call_id + " query"), known_policy()));
            posted = take_posted();
        }
        const std::vector<posted_message> packets = of_type(posted, msg_packet);
        EXPECT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets.empty() ? "" : packets[0].start_line(), "SIP/2.0 401 Authentication Required");
        q.cseq++;
        request_spec answered = q;
        answered.extra += authorization(get_nonce(packets), "secret");
        return send(answered);
    }

    // The control half's answer to each request it was told of (42): the
    // lifetime asked for, or code; the Call-IDs told, sorted, and what the
    // answers posted.
    std::vector<std::string> answer_requests(const std::vector<posted_message>& posted,
                                             std::vector<posted_message>& answers, int code = 200)
    {
        std::vector<std::string> told;
        for (const posted_message& m : of_type(posted, msg_request)) {
            told.push_back(m.get(19));
            registration_response(ss(m.get(19)), uint32_t(std::stoul(m.get(36))), code, code == 200 ? "Ok" : "No",
                                  std::stoi(m.get(50)));
        }
        answers = take_posted();
        std::sort(told.begin(), told.end());
        return told;
    }

    // Ends the bindings whose expiry is due now (granted 0), as the timer
    // does; the number of bindings left but the " query" ones.
    static size_t live_bindings()
    {
        std::vector<std::string> due;
        size_t live = 0;
        for (const auto& [key, b] : registration_map) {
            const std::string k = str(key);
            if (k.size() > 6 && k.compare(k.size() - 6, 6, " query") == 0)
                continue;
            if (b.expiry.armed() && b.expiry.remaining_seconds() == 0)
                due.push_back(k);
            else
                ++live;
        }
        for (const std::string& k : due)
            expire_registration(ss(k));
        return live;
    }

    static std::string get_nonce(const std::vector<posted_message>& packets)
    {
        for (const posted_message& p : packets) {
            const std::string h = p.header("WWW-Authenticate");
            const size_t at = h.find("nonce=\"");
            if (at != std::string::npos)
                return h.substr(at + 7, h.find('"', at + 7) - at - 7);
        }
        return "";
    }
};

// Equal values give equal digests; a change of any one value, or a byte
// moved from one value to the next, gives another.
TEST(request_digest, every_value_and_its_bounds_count)
{
    request_values base;
    shared_string request_values::*const fields[] = {
        &request_values::source,     &request_values::from,         &request_values::to,
        &request_values::contact,    &request_values::event,        &request_values::event_params,
        &request_values::instance,   &request_values::web_contact,  &request_values::user_agent,
        &request_values::supported,  &request_values::proxy_require};
    int i = 0;
    for (shared_string request_values::*field : fields)
        base.*field = ss("value " + std::to_string(i++));
    request_values same = base;
    EXPECT_EQ(same.digest(), base.digest());
    for (shared_string request_values::*field : fields) {
        request_values changed = base;
        changed.*field = ss(str(base.*field) + "x");
        EXPECT_NE(changed.digest(), base.digest()) << str(base.*field);
        changed.*field = shared_string();
        EXPECT_NE(changed.digest(), base.digest()) << str(base.*field);
    }
    request_values split = base, moved = base;
    split.from = "ab";
    split.to = "c";
    moved.from = "a";
    moved.to = "bc";
    EXPECT_NE(split.digest(), moved.digest());
}

// Long values (a Contact with its path, a User-Agent of some hundred
// bytes) count to their last byte, also where they cross from one gathered
// piece of the hash to the next.
TEST(request_digest, long_values_count_to_their_last_byte)
{
    for (const size_t length : {size_t(200), size_t(251), size_t(252), size_t(255), size_t(256), size_t(600)}) {
        request_values base;
        base.source = "udp:192.0.2.7:5060";
        base.contact = ss(std::string(length, 'c'));
        base.user_agent = ss(std::string(length, 'u'));
        request_values same = base;
        EXPECT_EQ(same.digest(), base.digest()) << length;
        for (shared_string request_values::*field : {&request_values::contact, &request_values::user_agent}) {
            for (const size_t at : {size_t(0), length / 2, length - 1}) {
                request_values changed = base;
                std::string text = str(base.*field);
                text[at] = 'x';
                changed.*field = ss(text);
                EXPECT_NE(changed.digest(), base.digest()) << length << " at " << at;
            }
        }
    }
}

TEST_F(reg_in_test, only_one_sip_contact_makes_a_binding)
{
    const std::vector<std::string> cases[] = {
        {"<sip:201@192.0.2.7;expires=0>", "<sip:201@192.0.2.8>"},
        {"<sips:201@192.0.2.7>"},
        {"<sip:201@192.0.2.7>;expires=0"},
    };
    for (const std::vector<std::string>& contacts : cases) {
        clear_registrations();
        request_spec s;
        s.contacts = contacts;
        EXPECT_TRUE(of_type(send(s), msg_packet).empty()) << contacts[0];
        EXPECT_NE(find_binding(ss(s.call_id)), nullptr) << contacts[0];
    }
}

// A REGISTER that makes no single binding waits for the policy and is
// challenged on a binding of its own, never the Call-ID's: a query (no
// Contact, or none of a sip URI) is then answered with every binding of
// the address-of-record and its expires; "*" with Expires: 0 removes them
// all, without it (or beside another Contact) it is refused at once; the
// bindings of another party are neither listed nor removed (several
// Contacts: a_register_of_several_contacts_binds_each_and_lists_them_all).
TEST_F(reg_in_test, a_register_without_one_contact_is_a_query_or_a_removal_once_it_authenticates)
{
    struct case_ {
        const char* what;
        std::vector<std::string> contacts;
        std::string extra;
        std::string from; // empty: the To's party
        std::string start_line;
        bool challenged;
        int listed;   // Contact lines of the answer
        bool removed; // the two bindings are gone
    };
    const case_ cases[] = {
        {"query", {}, "", "", "SIP/2.0 200 Ok", true, 2, false},
        {"query with a tel Contact", {"<tel:+15551234>"}, "", "", "SIP/2.0 200 Ok", true, 2, false},
        {"query of another party", {}, "", "<sip:202@example.com>;tag=x", "SIP/2.0 403 Forbidden", true, 0, false},
        {"star without Expires", {"*"}, "", "", "SIP/2.0 400 Invalid Request", false, 0, false},
        {"star with another Contact", {"*", "<sip:201@192.0.2.7>"}, "Expires: 0\r\n", "",
         "SIP/2.0 400 Invalid Request", false, 0, false},
        {"star", {"*"}, "Expires: 0\r\n", "", "SIP/2.0 200 Ok", true, 0, true},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        clear_registrations();
        request_spec first, second;
        second.call_id = "reg-2@phone";
        second.contacts = {"<sip:201@192.0.2.8:5062>"};
        registered(first);
        registered(second);
        request_spec other;
        other.call_id = "reg-3@phone";
        other.from = "<sip:202@example.com>;tag=o";
        other.to = "<sip:202@example.com>";
        other.contacts = {"<sip:202@192.0.2.9>"};
        registered(other);

        request_spec q;
        q.call_id = "query-1@phone";
        q.contacts = c.contacts;
        q.extra = c.extra;
        if (!c.from.empty())
            q.from = c.from;
        std::vector<posted_message> posted = send(q);
        std::vector<posted_message> packets = of_type(posted, msg_packet);
        if (c.challenged) {
            ASSERT_TRUE(packets.empty());
            ASSERT_EQ(of_type(posted, msg_authorize).size(), 1u);
            EXPECT_EQ(of_type(posted, msg_authorize)[0].get(19), "query-1@phone query");
            ASSERT_TRUE(set_register_policy(ss("query-1@phone query"), known_policy()));
            packets = of_type(take_posted(), msg_packet);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].start_line(), "SIP/2.0 401 Authentication Required");
            q.cseq++;
            q.extra += authorization(get_nonce(packets), "secret");
            posted = send(q);
            packets = of_type(posted, msg_packet);
        }
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), c.start_line);
        std::vector<std::string> contacts;
        for (const std::string& line : packets[0].packet_lines())
            if (line.rfind("Contact: ", 0) == 0)
                contacts.push_back(line.substr(9));
        ASSERT_EQ(int(contacts.size()), c.listed);
        if (c.listed == 2) {
            std::sort(contacts.begin(), contacts.end());
            EXPECT_EQ(contacts[0].rfind("<sip:201@192.0.2.7:5060>;expires=", 0), 0u) << contacts[0];
            EXPECT_EQ(contacts[1].rfind("<sip:201@192.0.2.8:5062>;expires=", 0), 0u) << contacts[1];
            const int seconds = std::stoi(contacts[0].substr(contacts[0].find('=') + 1));
            EXPECT_GE(seconds, 3590);
            EXPECT_LE(seconds, 3600);
        }
        EXPECT_EQ(find_binding(ss(first.call_id)) == nullptr, c.removed);
        EXPECT_EQ(find_binding(ss(second.call_id)) == nullptr, c.removed);
        EXPECT_EQ(of_type(posted, msg_gone).size(), c.removed ? 2u : 0u);
        EXPECT_NE(find_binding(ss(other.call_id)), nullptr);
        // The query's own binding never holds a registration.
        EXPECT_EQ(find_binding(ss(q.call_id)), nullptr);
    }
}

// The 200 to a REGISTER lists every binding of its address-of-record with
// its expires: its own with the grant, the others with the time they have
// left; one that ends is listed no more, and the bindings of another
// address-of-record never are.
TEST_F(reg_in_test, the_200_lists_every_binding_of_the_address_of_record)
{
    request_spec other;
    other.call_id = "other@phone";
    other.from = "<sip:202@example.com>;tag=o";
    other.to = "<sip:202@example.com>";
    other.contacts = {"<sip:202@192.0.2.9>"};
    registered(other);
    request_spec first;
    registered(first, 1800);

    // The second phone of 201, up to its answer.
    request_spec second;
    second.call_id = "reg-2@phone";
    second.contacts = {"<sip:201@192.0.2.8:5062>"};
    std::vector<posted_message> packets = answer_after_challenge(second);
    ASSERT_EQ(packets.size(), 1u);
    std::vector<std::string> listed = contacts_of(packets[0]);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].rfind("<sip:201@192.0.2.7:5060>;expires=", 0), 0u) << listed[0];
    const int left = std::stoi(listed[0].substr(listed[0].find('=') + 1));
    EXPECT_GE(left, 1790);
    EXPECT_LE(left, 1802);
    EXPECT_EQ(listed[1].rfind("<sip:201@192.0.2.8:5062>;expires=", 0), 0u) << listed[1];

    // The first one gone, the next refresh of the second lists itself only.
    expire_registration(ss(first.call_id));
    take_posted();
    second.cseq++;
    second.extra = "Expires: 1200\r\n";
    packets = of_type(send(second), msg_packet); // an unchanged refresh is answered at once
    ASSERT_EQ(packets.size(), 1u);
    listed = contacts_of(packets[0]);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("<sip:201@192.0.2.8:5062>;expires=", 0), 0u) << listed[0];
}

// A REGISTER of several Contacts is checked once, on its " query"
// binding, and then each Contact has a binding of its own, told to the
// control half as a single Contact's is (the first Contact under the
// Call-ID, the others under the Call-ID and their URI); the one 200 comes
// once all are answered and lists every binding of the address-of-record.
// A refresh in another order finds the same bindings, expires=0 removes
// just its Contact's (also from a single Contact later), and "*" removes
// them all.
TEST_F(reg_in_test, a_register_of_several_contacts_binds_each_and_lists_them_all)
{
    const std::string a = "<sip:201@192.0.2.7:5060>", b = "<sip:201@192.0.2.7:5070>";
    const std::string id = "reg-1@phone", id_b = "reg-1@phone <sip:201@192.0.2.7:5070>";
    struct step {
        const char* what;
        std::vector<std::string> contacts;
        std::string extra;
        bool checked;                  // several Contacts: through the " query" binding
        std::vector<std::string> told; // Call-IDs of the requests to the control half, sorted
        int refreshed;                 // quick refreshes (43)
        std::vector<std::string> listed;
        size_t bindings; // afterwards
    };
    const step steps[] = {
        {"two new Contacts", {a, b}, "", true, {id, id_b}, 0, {a, b}, 2},
        {"the same in the other order", {b, a}, "", true, {}, 2, {a, b}, 2},
        {"one of them at expires=0", {a, b + ";expires=0"}, "", true, {id_b}, 1, {a}, 1},
        {"it comes back", {b, a}, "", true, {id_b}, 1, {a, b}, 2},
        {"a single Contact at expires=0", {b + ";expires=0"}, "", false, {id_b}, 0, {a}, 1},
        {"both again", {a, b}, "", true, {id_b}, 1, {a, b}, 2},
        {"star", {"*"}, "Expires: 0\r\n", true, {}, 0, {}, 0},
    };
    // Another party's binding is neither listed nor removed.
    request_spec other;
    other.call_id = "reg-3@phone";
    other.from = "<sip:202@example.com>;tag=o";
    other.to = "<sip:202@example.com>";
    other.contacts = {"<sip:202@192.0.2.9>"};
    registered(other);
    request_spec q;
    q.cseq = 10;
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        q.cseq++;
        q.contacts = st.contacts;
        q.extra = st.extra;
        const std::vector<posted_message> posted = st.checked ? through_challenge(q) : send(q);
        EXPECT_EQ(int(of_type(posted, msg_update).size()), st.refreshed);
        std::vector<posted_message> answers;
        EXPECT_EQ(answer_requests(posted, answers), st.told);
        std::vector<posted_message> packets = of_type(posted, msg_packet);
        for (const posted_message& m : of_type(answers, msg_packet))
            packets.push_back(m);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].start_line(), "SIP/2.0 200 Ok");
        std::vector<std::string> listed;
        for (const std::string& c : contacts_of(packets[0])) {
            listed.push_back(c.substr(0, c.find(";expires=")));
            const int seconds = std::stoi(c.substr(c.find(";expires=") + 9));
            EXPECT_GE(seconds, 3590) << c;
            EXPECT_LE(seconds, 3602) << c;
        }
        EXPECT_EQ(listed, st.listed);
        EXPECT_EQ(live_bindings(), st.bindings + 1);
        EXPECT_NE(find_binding(ss(other.call_id)), nullptr);
    }
}

// Each binding of the request is routed as a single Contact's is, and a
// refusal of the control half for one of them is the request's answer;
// the same Contact twice is one binding.
TEST_F(reg_in_test, the_bindings_of_several_contacts_route_and_a_refusal_answers_for_all)
{
    request_spec q;
    q.contacts = {"<sip:201@192.0.2.7:5060>", "<sip:201@192.0.2.7:5060>;q=0.5", "<sip:201@192.0.2.7:5070>"};
    std::vector<posted_message> answers;
    EXPECT_EQ(answer_requests(through_challenge(q), answers),
              (std::vector<std::string>{"reg-1@phone", "reg-1@phone <sip:201@192.0.2.7:5070>"}));
    for (const char* key : {"reg-1@phone", "reg-1@phone <sip:201@192.0.2.7:5070>"}) {
        SCOPED_TRACE(key);
        binding_route route;
        ASSERT_TRUE(read_binding_route(ss(key), route));
        EXPECT_EQ(str(route.socket), "tcp:5");
        EXPECT_EQ(route.transport, 2);
    }
    EXPECT_EQ(bindings_at(2, sip_test::ap("192.0.2.7", 5060)).size(), 2u);
    // A request of the phone comes from its one registration.
    {
        test_support::log_capture log(log_category_sip, 5);
        request_spec invite;
        invite.method = "INVITE";
        EXPECT_EQ(str(find_registration_of_request(make(invite))).rfind("reg-1@phone", 0), 0u);
        EXPECT_FALSE(log.has("5 Cannot determine from what registration the request was sent")) << log.all();
    }
    EXPECT_EQ(str(find_binding(ss("reg-1@phone <sip:201@192.0.2.7:5070>"))->route_set().back().uri().to_string()),
              "sip:201@192.0.2.7:5070");

    // The first is an unchanged refresh, answered at once; the new one is
    // refused.
    q.contacts = {"<sip:201@192.0.2.7:5060>", "<sip:201@192.0.2.7:5080>"};
    server_setting("sub_expires", "0");
    const std::vector<std::string> told = answer_requests(through_challenge(q), answers, 480);
    EXPECT_EQ(told, (std::vector<std::string>{"reg-1@phone <sip:201@192.0.2.7:5080>"}));
    const std::vector<posted_message> packets = of_type(answers, msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 480 No");
    EXPECT_EQ(packets[0].header("Retry-After"), "3600");
}

// RFC 4475's escnull, a REGISTER of two Contacts that differ only in their
// escaped NULs: once it answers the challenge, both are bound and the 200
// lists them both.
TEST_F(reg_in_test, escnull_binds_both_of_its_contacts_once_it_authenticates)
{
    std::string text;
    for (const torture::message& m : torture::messages())
        if (std::string(m.name) == "escnull")
            text = m.text;
    ASSERT_FALSE(text.empty());
    // Answers go to the source, not to the example's host.
    text.replace(text.find("host5.example.com;branch"), 17, "192.0.2.30:5060");
    const std::string call_id = "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd";
    auto take = [&](const std::string& request) {
        sip_message m = sip_message::from_text(ss(request));
        m.connection = "udp:1";
        m.transport = 1;
        m.source = sip_test::ap("192.0.2.30", 5060);
        take_register_request(m);
        return take_posted();
    };
    std::vector<posted_message> posted = take(text);
    ASSERT_EQ(of_type(posted, msg_authorize).size(), 1u);
    ASSERT_TRUE(set_register_policy(ss(call_id + " query"), known_policy()));
    const std::vector<posted_message> challenge = of_type(take_posted(), msg_packet);
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0].start_line(), "SIP/2.0 401 Authentication Required");
    std::string answered = text;
    answered.replace(answered.find("CSeq: 14398234"), 14, "CSeq: 14398235");
    answered.insert(answered.find("L:0"), authorization(get_nonce(challenge), "secret"));
    posted = take(answered);
    std::vector<posted_message> answers;
    const std::vector<std::string> told = answer_requests(posted, answers);
    EXPECT_EQ(told, (std::vector<std::string>{call_id, call_id + " <sip:%00%00@host5.example.com>"}));
    const std::vector<posted_message> packets = of_type(answers, msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 200 Ok");
    const std::vector<std::string> listed = contacts_of(packets[0]);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].rfind("<sip:%00%00@host5.example.com>;expires=", 0), 0u) << listed[0];
    EXPECT_EQ(listed[1].rfind("<sip:%00@host5.example.com>;expires=", 0), 0u) << listed[1];
    EXPECT_EQ(live_bindings(), 2u);
}

// A phone that registers its Contact anew under another Call-ID (as after
// a restart) has one binding of it, as the control half keeps one row: the
// 200s list that Contact once, beside the other Contact of the
// address-of-record, and the earlier Call-ID's record ends (told to the
// control half as a lapsed one is). Registered under the earlier Call-ID
// again, the Contact starts anew and the other record ends in turn: every
// restart leaves one record, not one per Call-ID until their expiry.
TEST_F(reg_in_test, a_contact_registered_anew_under_another_call_id_is_listed_once)
{
    const std::vector<std::string> both = {"<sip:201@192.0.2.7:5060>", "<sip:201@192.0.2.8:5062>"};
    request_spec desk;
    desk.call_id = "desk@phone";
    desk.contacts = {both[1]};
    registered(desk);
    request_spec before;
    registered(before, 1800);

    request_spec after = before;
    after.call_id = "restart@phone";
    std::vector<posted_message> packets = answer_after_challenge(after);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), both);
    EXPECT_EQ(live_bindings(), 2u);
    EXPECT_EQ(find_binding(ss(before.call_id)), nullptr);
    EXPECT_NE(find_binding(ss(after.call_id)), nullptr);
    std::vector<posted_message> gone = of_type(take_posted(), msg_gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(19), before.call_id);

    // The desk phone's refresh lists the Contact of the later one once.
    desk.cseq = 3;
    desk.extra = "Expires: 1200\r\n";
    packets = of_type(send(desk), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), both);

    // Under the earlier Call-ID again, the Contact starts anew (asked for
    // and challenged) and the restart's record ends in turn.
    before.cseq = 10;
    EXPECT_EQ(of_type(send(before), msg_authorize).size(), 1u);
    before.cseq = 11;
    packets = answer_after_challenge(before);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), both);
    EXPECT_EQ(live_bindings(), 2u);
    EXPECT_EQ(find_binding(ss(after.call_id)), nullptr);
    gone = of_type(take_posted(), msg_gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(19), after.call_id);
}

// A binding stays listed under the address-of-record of its first To: a
// refresh whose To names another does not list it there too.
TEST_F(reg_in_test, a_refresh_with_another_to_keeps_its_binding_under_the_first)
{
    request_spec a;
    a.call_id = "a@phone";
    registered(a);
    a.cseq++;
    a.to = "<sip:202@example.com>";
    a.extra = "Expires: 1200\r\n";
    std::vector<posted_message> posted = send(a);
    std::vector<posted_message> answers;
    ASSERT_EQ(answer_requests(posted, answers), std::vector<std::string>{"a@phone"});
    std::vector<posted_message> packets = of_type(answers, msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), std::vector<std::string>{"<sip:201@192.0.2.7:5060>"});

    request_spec b;
    b.call_id = "b@phone";
    b.from = "<sip:202@example.com>;tag=b";
    b.to = "<sip:202@example.com>";
    b.contacts = {"<sip:202@192.0.2.9>"};
    packets = answer_after_challenge(b);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), std::vector<std::string>{"<sip:202@192.0.2.9>"});
    // And 201's next phone still finds it.
    request_spec c;
    c.call_id = "c@phone";
    c.contacts = {"<sip:201@192.0.2.8:5062>"};
    packets = answer_after_challenge(c);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]),
              (std::vector<std::string>{"<sip:201@192.0.2.7:5060>", "<sip:201@192.0.2.8:5062>"}));

    // Gone, it leaves no trace under either address.
    expire_registration(ss(a.call_id));
    take_posted();
    request_spec d = b;
    d.call_id = "d@phone";
    d.contacts = {"<sip:202@192.0.2.10>"};
    packets = answer_after_challenge(d);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(contact_uris_of(packets[0]), (std::vector<std::string>{"<sip:202@192.0.2.10>", "<sip:202@192.0.2.9>"}));
}

// A refresh whose To differs from the stored one in its tag, its
// parameters or in bytes before or inside its URI still files and lists the
// binding under the address-of-record of its first To, with the others.
TEST_F(reg_in_test, a_refresh_with_another_form_of_its_to_lists_the_first_tos_bindings)
{
    const char* refreshed_tos[] = {
        "<sip:201@example.com>;tag=other", "<sip:201@example.com>;x=1", "Desk <sip:201@example.com>",
        "\"A>B\" <sip:201@example.com>", "<sip:201@EXAMPLE.com>", "sip:201@example.com",
        "<sip:202@example.com>",
    };
    int n = 0;
    for (const char* refreshed_to : refreshed_tos) {
        SCOPED_TRACE(refreshed_to);
        clear_registrations();
        take_posted();
        request_spec a;
        a.call_id = "a-" + std::to_string(++n) + "@phone";
        registered(a);
        request_spec b;
        b.call_id = "b-" + std::to_string(n) + "@phone";
        b.contacts = {"<sip:201@192.0.2.8:5062>"};
        registered(b);
        a.cseq++;
        a.to = refreshed_to;
        a.extra = "Expires: 1200\r\n";
        std::vector<posted_message> answers;
        ASSERT_EQ(answer_requests(send(a), answers), std::vector<std::string>{a.call_id});
        const std::vector<posted_message> packets = of_type(answers, msg_packet);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(contact_uris_of(packets[0]),
                  (std::vector<std::string>{"<sip:201@192.0.2.7:5060>", "<sip:201@192.0.2.8:5062>"}));
    }
}

// The restart of a phone is found whatever form its To takes: the one
// Contact is listed once, the earlier Call-ID's binding left behind.
TEST_F(reg_in_test, a_restart_is_listed_once_whatever_the_form_of_its_to)
{
    struct case_ {
        const char* before; // the To of the first Call-ID
        const char* after;  // the To of the restart
    };
    const case_ cases[] = {
        {"<sip:201@example.com>", "<sip:201@example.com>"},
        {"\"Desk\" <sip:201@example.com>", "\"Desk\" <sip:201@example.com>"},
        {"Desk <sip:201@example.com>", "<sip:201@example.com>;x=1"},
        {"sip:201@example.com", "sip:201@example.com"},
        {"<sip:201@example.com;user=phone>", "<sip:201@EXAMPLE.com>"},
        {"<sip:201@example.com>", "\"A>B\" <sip:201@example.com>"},
    };
    int n = 0;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.before + std::string(" then ") + c.after);
        clear_registrations();
        take_posted();
        request_spec before;
        before.call_id = "before-" + std::to_string(++n) + "@phone";
        before.to = c.before;
        registered(before);
        request_spec after = before;
        after.call_id = "after-" + std::to_string(n) + "@phone";
        after.to = c.after;
        const std::vector<posted_message> packets = answer_after_challenge(after);
        ASSERT_EQ(packets.size(), 1u);
        int listed = 0;
        for (const std::string& line : packets[0].packet_lines())
            listed += line.rfind("Contact: ", 0) == 0;
        EXPECT_EQ(listed, 1);
    }
}

TEST_F(reg_in_test, requests_wait_for_the_policy_and_are_replayed_in_order)
{
    test_support::log_capture log(log_category_sip, 4);
    request_spec s;
    std::vector<posted_message> posted;
    for (int i = 1; i <= 11; ++i) {
        s.cseq = i;
        for (const posted_message& m : send(s))
            posted.push_back(m);
    }
    const std::vector<posted_message> asked = of_type(posted, msg_authorize);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].tags(), (std::vector<int>{19, 57, 144, 145, 132}));
    EXPECT_EQ(asked[0].get(145), "tcp:192.0.2.7:5060");
    EXPECT_EQ(asked[0].get(132), "tcp:5");
    EXPECT_EQ(of_type(posted, msg_packet).size(), 0u);
    EXPECT_TRUE(log.has("4 Security has 11 pending packets")) << log.all();
    EXPECT_EQ(find_binding(ss(s.call_id))->held_requests().size(), 10u);

    // The account needs no digest: every held request goes on, the oldest
    // (CSeq 1) was dropped.
    register_policy p = known_policy();
    p.no_challenge = true;
    ASSERT_TRUE(set_register_policy(ss(s.call_id), p));
    std::vector<std::string> cseqs;
    for (const posted_message& m : take_posted())
        if (m.type == msg_request || m.type == msg_update)
            cseqs.push_back(m.get(36));
    EXPECT_EQ(cseqs, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    EXPECT_FALSE(set_register_policy("unknown@phone", p));
}

// A retransmission that arrives while its first copy waits for the policy
// or for the control half gets no answer of its own: one challenge, one
// Requests replayed after the policy wait at the control half as they
// came: answered in another order than they were held, each 200 is made
// of its own request (its Via, CSeq and Contact), and nothing is left
// waiting once all are answered.
TEST_F(reg_in_test, replayed_requests_are_answered_each_from_its_own_request)
{
    request_spec s;
    for (uint32_t cseq : {1u, 2u, 3u}) {
        s.cseq = cseq;
        s.vias = {"SIP/2.0/TCP 192.0.2.7:5060;branch=z9hG4bK-held-" + std::to_string(cseq)};
        s.contacts = {"<sip:201@192.0.2.7:" + std::to_string(5060 + cseq) + ">"};
        send(s);
    }
    reg_in& b = *find_binding(ss(s.call_id));
    ASSERT_EQ(b.held_requests().size(), 3u);
    register_policy p = known_policy();
    p.no_challenge = true;
    ASSERT_TRUE(set_register_policy(ss(s.call_id), p));
    take_posted();
    EXPECT_TRUE(b.held_requests().empty());
    ASSERT_EQ(b.pending_requests().size(), 3u);

    for (uint32_t cseq : {2u, 3u, 1u}) {
        registration_response(ss(s.call_id), cseq, 200, "Ok", 600);
        const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
        ASSERT_EQ(packets.size(), 1u) << cseq;
        const std::string n = std::to_string(cseq);
        EXPECT_EQ(packets[0].start_line(), "SIP/2.0 200 Ok");
        EXPECT_EQ(packets[0].via(), "SIP/2.0/TCP 192.0.2.7:5060;branch=z9hG4bK-held-" + n);
        EXPECT_EQ(packets[0].header("CSeq"), n + " REGISTER");
        EXPECT_EQ(packets[0].header("Call-ID"), s.call_id);
        const std::vector<std::string> contacts = contacts_of(packets[0]);
        ASSERT_FALSE(contacts.empty()) << cseq;
        EXPECT_EQ(contacts[0].rfind("<sip:201@192.0.2.7:" + std::to_string(5060 + cseq) + ">;expires=", 0), 0u)
            << contacts[0];
    }
    EXPECT_TRUE(b.pending_requests().empty());
}

// forwarded request.
TEST_F(reg_in_test, a_repeated_request_under_way_is_absorbed)
{
    request_spec s;
    send(s);
    send(s);
    EXPECT_EQ(find_binding(ss(s.call_id))->held_requests().size(), 1u);
    set_register_policy(ss(s.call_id), known_policy());
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(of_type(posted, msg_packet).size(), 1u);
    EXPECT_EQ(of_type(posted, msg_packet)[0].start_line(), "SIP/2.0 401 Authentication Required");

    register_policy p = known_policy();
    p.no_challenge = true;
    request_spec t;
    t.call_id = "reg-2@phone";
    send(t);
    set_register_policy(ss(t.call_id), p);
    take_posted();
    t.cseq = 2;
    t.extra = "User-Agent: phone/2\r\n";
    posted = send(t);
    for (const posted_message& m : send(t))
        posted.push_back(m);
    EXPECT_EQ(of_type(posted, msg_request).size(), 1u);
    EXPECT_TRUE(of_type(posted, msg_packet).empty());
    // CSeq 1 and 2 wait for the control half, each once.
    EXPECT_EQ(find_binding(ss(t.call_id))->pending_requests().size(), 2u);
}

// To keeps only what follows the bytes it shares with From; both read back
// whole in any order of setting, also when From changes afterwards.
TEST_F(reg_in_test, from_and_to_read_back_whole_whatever_they_share)
{
    const std::string long_uri = "<sip:" + std::string(300, 'u') + "@example.com>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<sip:201@example.com>;tag=1", "<sip:201@example.com>;tag=987"},
        {"<sip:201@example.com>;tag=1", "<sip:201@example.com>;tag=1"},
        {"<sip:201@example.com>;tag=1", "<sip:201@example.com>"},
        {"<sip:201@example.com>", "<sip:300@example.net>;tag=5"},
        {"", "<sip:201@example.com>"},
        {"<sip:201@example.com>", ""},
        {long_uri + ";tag=1", long_uri + ";tag=2"},
    };
    for (const auto& [from, to] : cases) {
        reg_in b;
        b.set_from_text(ss(from));
        b.set_to_text(ss(to));
        b.compact_texts();
        EXPECT_EQ(str(b.from_text()), from) << to;
        EXPECT_EQ(str(b.to_text()), to) << from;
        // A new From leaves To as it was.
        b.set_from_text(ss("<sip:other@example.org>;tag=9"));
        EXPECT_EQ(str(b.to_text()), to) << from;
        reg_in c;
        c.set_to_text(ss(to));
        c.set_from_text(ss(from));
        EXPECT_EQ(str(c.to_text()), to) << from;
        EXPECT_EQ(str(c.from_text()), from) << to;
        // Compared in place (b's To now shares "<sip:" with its new From):
        // its own text and no other.
        for (const reg_in* r : {&b, &c}) {
            EXPECT_TRUE(r->to_text_is(ss(to))) << to;
            EXPECT_FALSE(r->to_text_is(ss(to + "x"))) << to;
            if (to.empty())
                continue;
            EXPECT_FALSE(r->to_text_is(ss(to.substr(0, to.size() - 1)))) << to;
            std::string first_changed = to;
            first_changed[0] = 'x';
            EXPECT_FALSE(r->to_text_is(ss(first_changed))) << to;
            std::string last_changed = to;
            last_changed.back() = 'x';
            EXPECT_FALSE(r->to_text_is(ss(last_changed))) << to;
            const int whole = int(to.size());
            for (const int k : {0, 1, whole / 2, whole})
                EXPECT_TRUE(r->to_begins_with(ss(to + "tail"), k)) << to << " " << k;
            EXPECT_FALSE(r->to_begins_with(ss(to + "tail"), whole + 1)) << to;
            EXPECT_FALSE(r->to_begins_with(ss(to), whole + 1)) << to;
            EXPECT_FALSE(r->to_begins_with(ss(first_changed), 1)) << to;
            EXPECT_FALSE(r->to_begins_with(ss(last_changed), whole)) << to;
            EXPECT_TRUE(r->to_begins_with(ss(last_changed), whole - 1)) << to;
        }
    }
    // A REGISTER's binding: the To of the request with the tag chosen here.
    request_spec s;
    s.to = "<sip:201@Example.COM>";
    const reg_in& b = registered(s);
    EXPECT_EQ(str(b.from_text()), "<sip:201@Example.COM>;tag=ft1");
    EXPECT_EQ(str(b.to_text()).rfind("<sip:201@Example.COM>;tag=", 0), 0u) << str(b.to_text());
    EXPECT_FALSE(b.to().tag().empty());
}

TEST_F(reg_in_test, credentials_kept_in_the_packed_texts_read_back_byte_for_byte)
{
    const std::vector<std::vector<credential>> cases = {
        {},
        {{"201", "secret"}},
        {{"", ""}},
        {{"201", ""}, {"", "pw"}},
        {{"a|b", "p w\n\xff"}},
        {{"201", "secret"}, {"201", "other"}, {"alias", std::string(300, 'x').c_str()}},
        // Texts of 64 KB and more: their ends go into the buffer.
        {{"201", "secret"}, {"wide", std::string(70000, 'w').c_str()}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        reg_in b;
        b.set_from_text(ss("<sip:201@example.com>;tag=1"));
        b.set_credentials(cases[i]);
        b.set_realm(ss("example.com"));
        b.compact_texts();
        const std::vector<credential> back = b.credentials();
        ASSERT_EQ(back.size(), cases[i].size()) << i;
        for (size_t k = 0; k < back.size(); ++k) {
            EXPECT_EQ(str(back[k].first), str(cases[i][k].first)) << i << " " << k;
            EXPECT_EQ(str(back[k].second), str(cases[i][k].second)) << i << " " << k;
        }
        EXPECT_EQ(str(b.realm()), "example.com") << i;
        EXPECT_EQ(str(b.from_text()), "<sip:201@example.com>;tag=1") << i;
    }
    // The check by the first password alone gives what the digest check's
    // walk of the list gives before any digest: a pass only when the first
    // credential's password is empty and the setting allows it.
    for (const char* allow : {"true", "false"}) {
        server_setting("allow_empty_passwords", allow);
        for (size_t i = 0; i < cases.size(); ++i) {
            reg_in b;
            b.set_credentials(cases[i]);
            b.compact_texts();
            const bool expected = !cases[i].empty() && cases[i][0].second.empty() && std::string(allow) == "true";
            EXPECT_EQ(b.passes_by_empty_password(), expected) << allow << " " << i;
        }
    }
    // Binary bytes survive (a password is any text).
    reg_in b;
    const shared_string binary("p\0w", 3);
    b.set_credentials({{ss("u"), binary}});
    ASSERT_EQ(b.credentials().size(), 1u);
    EXPECT_TRUE(b.credentials()[0].second.equals(binary));
}

TEST_F(reg_in_test, unanswered_requests_are_bounded_at_ten)
{
    test_support::log_capture log(log_category_sip, 4);
    request_spec s;
    register_policy p = known_policy();
    p.no_challenge = true;
    send(s);
    set_register_policy(ss(s.call_id), p);
    for (int i = 2; i <= 11; ++i) {
        s.cseq = i;
        // A changed User-Agent makes every request a forwarded one.
        s.extra = "User-Agent: phone/" + std::to_string(i) + "\r\n";
        send(s);
    }
    EXPECT_TRUE(log.has("4 11 registration messages pending")) << log.all();
    reg_in& b = *find_binding(ss(s.call_id));
    EXPECT_EQ(b.pending_requests().size(), 10u);
    EXPECT_EQ(b.pending_requests().front().cseq(), 2u);

    log.clear();
    b.register_response(1, 200, "Ok", 60);
    EXPECT_TRUE(log.has("4 RegisterResponse 1 not found")) << log.all();
}

TEST_F(reg_in_test, an_unknown_account_gets_the_answers_of_a_wrong_password)
{
    struct run {
        std::vector<posted_message> first, second;
    };
    auto exchange = [&](const char* call_id, const register_policy& policy) {
        run out;
        request_spec s;
        s.call_id = call_id;
        send(s);
        set_register_policy(ss(call_id), policy);
        out.first = of_type(take_posted(), msg_packet);
        s.cseq = 2;
        s.extra = authorization(get_nonce(out.first), "guess");
        out.second = of_type(send(s), msg_packet);
        return out;
    };
    register_policy unknown;
    unknown.allowed = false;
    const run known_run = exchange("known@phone", known_policy());
    const run unknown_run = exchange("unknown@phone", unknown);
    // No 404 and no Retry-After: the same challenge and the same refusal,
    // apart from the nonce and what the phone sent.
    for (const auto* pair : {&known_run.first, &known_run.second, &unknown_run.first, &unknown_run.second})
        ASSERT_EQ(pair->size(), 1u);
    auto without_call = [](const posted_message& p) {
        std::vector<std::string> lines;
        for (const std::string& l : p.packet_lines())
            if (l.rfind("Call-ID", 0) != 0 && l.rfind("i:", 0) != 0 && l.rfind("To:", 0) != 0 &&
                l.rfind("t:", 0) != 0 && l.rfind("WWW-Authenticate", 0) != 0)
                lines.push_back(l);
        return lines;
    };
    EXPECT_EQ(without_call(known_run.first[0]), without_call(unknown_run.first[0]));
    EXPECT_EQ(without_call(known_run.second[0]), without_call(unknown_run.second[0]));
    EXPECT_EQ(unknown_run.first[0].start_line(), "SIP/2.0 401 Authentication Required");
    EXPECT_EQ(unknown_run.first[0].header("WWW-Authenticate").rfind("Digest realm=\"example.com\",", 0), 0u);
    EXPECT_EQ(unknown_run.second[0].header("Warning"), "399 example.com Password does not match");
    EXPECT_EQ(unknown_run.second[0].header("Retry-After"), "");

    // The binding goes 15 s after the last challenge, telling the control
    // half.
    reg_in& b = *find_binding("unknown@phone");
    EXPECT_EQ(b.expiry.remaining_seconds(), 15);
    expire_registration("unknown@phone");
    const std::vector<posted_message> gone = of_type(take_posted(), msg_gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(19), "unknown@phone");
}

TEST_F(reg_in_test, a_passed_digest_lets_the_next_requests_pass_until_the_count_runs_out)
{
    request_spec s;
    reg_in& b = registered(s);
    // The first 200 after the digest carried the date; the skip count is
    // 96..159 minus the request that passed.
    EXPECT_GE(b.auth_skip, 95);
    EXPECT_LE(b.auth_skip, 158);
    const int passes = b.auth_skip;
    s.cseq = 10;
    for (int i = 0; i < passes; ++i) {
        s.cseq++;
        const std::vector<posted_message> posted = send(s);
        const std::vector<posted_message> packets = of_type(posted, msg_packet);
        ASSERT_EQ(packets.size(), 1u) << i;
        ASSERT_EQ(packets[0].start_line(), "SIP/2.0 200 Ok");
        ASSERT_EQ(packets[0].header("Date"), "");
        ASSERT_EQ(of_type(posted, msg_update).size(), 1u);
    }
    s.cseq++;
    const std::vector<posted_message> packets = of_type(send(s), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 401 Authentication Required");
}

TEST_F(reg_in_test, the_first_200_after_a_digest_carries_the_date)
{
    request_spec s;
    send(s);
    set_register_policy(ss(s.call_id), known_policy());
    const std::string nonce = get_nonce(of_type(take_posted(), msg_packet));
    s.cseq = 2;
    s.extra = authorization(nonce, "secret");
    const std::vector<posted_message> forwarded = of_type(send(s), msg_request);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].get(153), "201");
    registration_response(ss(s.call_id), 2, 200, "Ok", 3600);
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header("Date"), fake_date);
    EXPECT_EQ(packets[0].header("Server"), server_text());
}

// The user the control half is told with the forwarded request (153) is
// the username of the first Authorization header that names one, whichever
// header answered the challenge and however its fields are spaced.
TEST_F(reg_in_test, the_user_told_is_the_first_authorization_header_that_names_one)
{
    // {N} stands for the nonce, {R} for the right response of 201.
    const std::string right = "nonce=\"{N}\",uri=\"sip:example.com\",response=\"{R}\"";
    const std::string stale = "Authorization: Digest username=\"alice\",nonce=\"stale\",response=\"0\"\r\n";
    struct case_ {
        std::string lines;
        std::string told;
    };
    const case_ cases[] = {
        {"Authorization: Digest username=\"201\",realm=\"example.com\"," + right + "\r\n", "201"},
        {"Authorization: Digest    username=\"201\", realm=\"example.com\", " + right + "\r\n", "201"},
        {"Authorization: Digest username=201," + right + "\r\n", "201"},
        {"Authorization: Digest realm=\"example.com\"," + right + "\r\n", ""},
        {stale + "Authorization: Digest username=\"201\"," + right + "\r\n", "alice"},
        {"Authorization: Digest username=\"201\"," + right + "\r\n" + stale, "201"},
        {"Authorization: Digest realm=\"example.com\"," + right + "\r\n" + stale, "alice"},
    };
    for (const case_& c : cases) {
        clear_registrations();
        request_spec s;
        send(s);
        set_register_policy(ss(s.call_id), known_policy());
        const std::string nonce = get_nonce(of_type(take_posted(), msg_packet));
        const shared_string response = digest_response(ss(nonce), "201", "example.com", "secret", "REGISTER",
                                                       "sip:example.com", shared_string(), shared_string(),
                                                       shared_string());
        std::string lines = c.lines;
        lines.replace(lines.find("{N}"), 3, nonce);
        lines.replace(lines.find("{R}"), 3, str(response));
        s.cseq = 2;
        s.extra = lines;
        const std::vector<posted_message> forwarded = of_type(send(s), msg_request);
        ASSERT_EQ(forwarded.size(), 1u) << c.lines;
        EXPECT_EQ(forwarded[0].get(153), c.told) << c.lines;
    }
}

TEST_F(reg_in_test, new_passwords_and_a_new_source_are_challenged_again)
{
    test_support::log_capture log(log_category_register, 3);
    request_spec s;
    registered(s);
    // Message 69.
    set_registration_credentials(ss(s.call_id), {{"201", "newer"}});
    s.cseq = 20;
    EXPECT_EQ(of_type(send(s), msg_packet)[0].start_line(), "SIP/2.0 401 Authentication Required");

    // Another port of the same address: logged, mailed, and challenged.
    clear_registrations();
    request_spec t;
    registered(t);
    t.cseq = 20;
    t.port = 5070;
    const std::vector<posted_message> posted = send(t);
    EXPECT_EQ(of_type(posted, msg_packet)[0].start_line(), "SIP/2.0 401 Authentication Required");
    EXPECT_TRUE(log.has("3 Address change for sip:201@Example.COM")) << log.all();
    const std::vector<posted_message> mails = of_type(posted, msg_admin_email);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(std::string(mails[0].fields[0].second), "");
    bool has_text = false;
    for (const auto& f : mails[0].fields)
        has_text |= f.second ==
                    "Source address for sip:201@Example.COM has changed from tcp:192.0.2.7:5060 to tcp:192.0.2.7:5070";
    EXPECT_TRUE(has_text);
    // The map knows only the new source.
    EXPECT_TRUE(bindings_at(2, sip_test::ap("192.0.2.7", 5060)).empty());
    EXPECT_EQ(bindings_at(2, sip_test::ap("192.0.2.7", 5070)).size(), 1u);

    // Tag 13: never a challenge, not even from a new source.
    clear_registrations();
    request_spec u;
    register_policy p = known_policy();
    p.no_challenge = true;
    send(u);
    set_register_policy(ss(u.call_id), p);
    EXPECT_TRUE(of_type(take_posted(), msg_packet).empty());
    u.cseq = 2;
    u.port = 6000;
    EXPECT_TRUE(of_type(send(u), msg_packet).empty());
}

TEST_F(reg_in_test, nat_rules_choose_the_flow_and_its_expiry)
{
    struct case_ {
        const char* name;
        int transport;
        std::vector<std::string> vias;
        std::string contact;
        std::string expires_header;
        const char* nat_tcp2;
        const char* via_count;
        bool flow;
        const char* expiry;
    };
    const case_ cases[] = {
        {"udp received", 1, {"SIP/2.0/UDP 10.0.0.2:5060;received=192.0.2.7;branch=z1"}, "<sip:201@10.0.0.2>", "",
         "60", "true", true, "30"},
        {"udp received asks 0", 1, {"SIP/2.0/UDP 10.0.0.2:5060;received=192.0.2.7;branch=z1"},
         "<sip:201@10.0.0.2>;expires=0", "", "60", "true", true, "0"},
        {"udp rport differs", 1, {"SIP/2.0/UDP 10.0.0.2:5060;rport=7000;branch=z1"}, "<sip:201@10.0.0.2>", "", "60",
         "true", true, "30"},
        {"udp rport same", 1, {"SIP/2.0/UDP 10.0.0.2:5060;rport=5060;branch=z1"}, "<sip:201@10.0.0.2>", "", "60",
         "true", false, "3600"},
        {"udp empty received, rport differs", 1, {"SIP/2.0/UDP 10.0.0.2:5060;received=;rport=7000;branch=z1"},
         "<sip:201@10.0.0.2>", "", "60", "true", true, "30"},
        {"udp rport without value", 1, {"SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z1"}, "<sip:201@10.0.0.2>", "", "60",
         "true", false, "3600"},
        // A name behind a longer run of other parameters (read eight bytes
        // a step) and at the end of the Via.
        {"udp rport last", 1, {"SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-77;rport=7000"}, "<sip:201@10.0.0.2>", "",
         "60", "true", true, "30"},
        {"udp received after a long branch", 1, {"SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-7;received=192.0.2.7"},
         "<sip:201@10.0.0.2>", "", "60", "true", true, "30"},
        // The names in any letter case; a name only inside a value is none.
        {"udp RPort differs", 1, {"SIP/2.0/UDP 10.0.0.2:5060;RPort=7000;branch=z1"}, "<sip:201@10.0.0.2>", "", "60",
         "true", true, "30"},
        {"udp ReCeived", 1, {"SIP/2.0/UDP 10.0.0.2:5060;ReCeived=192.0.2.7;branch=z1"}, "<sip:201@10.0.0.2>", "",
         "60", "true", true, "30"},
        {"udp names inside values", 1, {"SIP/2.0/UDP 10.0.0.2:5060;x=\"rport=7000;received=a\";branch=z1"},
         "<sip:201@10.0.0.2>", "", "60", "true", false, "3600"},
        {"udp plain", 1, {"SIP/2.0/UDP 192.0.2.7:5060;branch=z1"}, "<sip:201@192.0.2.7>", "Expires: 120\r\n", "60",
         "true", false, "120"},
        {"tcp nat_tcp2", 2, {"SIP/2.0/TCP 192.0.2.7:5060;branch=z1"}, "<sip:201@192.0.2.7>", "", "60", "true", true,
         "60"},
        {"tcp without nat_tcp2", 2, {"SIP/2.0/TCP 192.0.2.7:5060;branch=z1"}, "<sip:201@192.0.2.7>", "", "", "true",
         false, "3600"},
        {"tcp reg-id", 2, {"SIP/2.0/TCP 192.0.2.7:5060;branch=z1"}, "<sip:201@192.0.2.7>;reg-id=1", "", "", "true",
         true, "3600"},
        {"two vias counted", 1,
         {"SIP/2.0/UDP 10.0.0.2:5060;received=192.0.2.7;branch=z1", "SIP/2.0/UDP 10.0.0.3:5060;branch=z2"},
         "<sip:201@10.0.0.2>", "", "60", "true", false, "3600"},
        {"two vias not counted", 1,
         {"SIP/2.0/UDP 10.0.0.2:5060;received=192.0.2.7;branch=z1", "SIP/2.0/UDP 10.0.0.3:5060;branch=z2"},
         "<sip:201@10.0.0.2>", "", "60", "false", true, "30"},
    };
    for (const case_& c : cases) {
        clear_registrations();
        server_setting("nat_udp", "30");
        server_setting("nat_tcp2", c.nat_tcp2);
        server_setting("register_via_count", c.via_count);
        request_spec s;
        s.transport = c.transport;
        s.connection = c.transport == 1 ? "udp:1" : "tcp:5";
        s.vias = c.vias;
        s.contacts = {c.contact};
        s.extra = c.expires_header;
        register_policy p = known_policy();
        p.no_challenge = true;
        send(s);
        set_register_policy(ss(s.call_id), p);
        const std::vector<posted_message> forwarded = of_type(take_posted(), msg_request);
        ASSERT_EQ(forwarded.size(), 1u) << c.name;
        EXPECT_EQ(forwarded[0].get(50), c.expiry) << c.name;
        EXPECT_EQ(find_binding(ss(s.call_id))->use_flow, c.flow) << c.name;
    }
}

TEST_F(reg_in_test, an_unchanged_refresh_is_answered_at_once_and_a_change_is_forwarded_in_order)
{
    request_spec s;
    s.extra = "User-Agent: phone/1\r\nSupported: path, outbound\r\nProxy-Require: x\r\n";
    reg_in& b = registered(s, 600);
    s.cseq = 30;
    std::vector<posted_message> posted = send(s);
    const std::vector<posted_message> updates = of_type(posted, msg_update);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].tags(), (std::vector<int>{19, 36, 50, 15, 4, 101, 145}));
    EXPECT_EQ(updates[0].get(36), "30");
    EXPECT_EQ(updates[0].get(145), "tcp");
    const std::vector<posted_message> answers = of_type(posted, msg_packet);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].start_line(), "SIP/2.0 200 Ok");
    EXPECT_TRUE(b.pending_requests().empty());

    s.cseq = 31;
    s.extra = "User-Agent: phone/2\r\nSupported: path, outbound\r\nProxy-Require: x\r\n";
    posted = send(s);
    EXPECT_TRUE(of_type(posted, msg_packet).empty());
    const std::vector<posted_message> forwarded = of_type(posted, msg_request);
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].tags(),
              (std::vector<int>{132, 49, 57, 144, 19, 36, 50, 34, 4, 101, 145, 154, 142, 105, 153}));
    EXPECT_EQ(forwarded[0].get(154), "phone/2");
    EXPECT_EQ(forwarded[0].get(142), "path, outbound");
    EXPECT_EQ(forwarded[0].get(101), "5060");

    // A subscription's event parameters follow the Call-ID.
    request_spec sub;
    sub.method = "SUBSCRIBE";
    sub.call_id = "sub-1@phone";
    sub.extra = "Event: Dialog ; call-id=abc\r\n";
    register_policy p = known_policy();
    p.no_challenge = true;
    send(sub);
    set_register_policy(ss(sub.call_id), p);
    const std::vector<posted_message> subs = of_type(take_posted(), msg_request);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].tags(), (std::vector<int>{132, 49, 57, 144, 19, 94, 36, 50, 34, 4, 101, 145, 153}));
    EXPECT_EQ(subs[0].get(49), "dialog");
    EXPECT_EQ(subs[0].get(94), "call-id=abc");
}

// What the control half is told of a request (its To, contact text and
// expires) is read off the request where it stands; the same request again
// is an unchanged refresh, answered at once, whether its To came tagged or
// was tagged here.
TEST_F(reg_in_test, the_request_told_is_read_as_it_came_and_its_repeat_is_unchanged)
{
    struct case_ {
        std::string to;
        std::string contact;
        std::string extra;
        std::string told_contact;
        std::string told_expires;
    };
    const std::string contact = "<sip:201@192.0.2.7:5060>";
    const case_ cases[] = {
        {"<sip:201@example.com>", contact, "Expires: 300\r\n", contact, "300"},
        {"<sip:201@example.com>;tag=t9", contact + ";expires=120", "Expires: 300\r\n", contact + ";expires=120", "120"},
        {"<sip:201@example.com>;tag=t9", contact, "", contact, "3600"},
        {"<sip:201@example.com>;tag=t9", contact, "Path: <sip:edge.example;lr>\r\nExpires: 60\r\n",
         "<sip:edge.example;lr>," + contact, "60"},
    };
    register_policy p = known_policy();
    p.no_challenge = true;
    for (const case_& c : cases) {
        clear_registrations();
        request_spec s;
        s.to = c.to;
        s.contacts = {c.contact};
        s.extra = c.extra;
        send(s);
        set_register_policy(ss(s.call_id), p);
        const std::vector<posted_message> forwarded = of_type(take_posted(), msg_request);
        ASSERT_EQ(forwarded.size(), 1u) << c.to << c.contact;
        EXPECT_EQ(forwarded[0].get(34), c.told_contact);
        EXPECT_EQ(forwarded[0].get(50), c.told_expires);
        const std::string to = forwarded[0].get(144);
        if (c.to.find(";tag=") != std::string::npos)
            EXPECT_EQ(to, c.to);
        else
            EXPECT_EQ(to.rfind(c.to + ";tag=", 0), 0u) << to;
        registration_response(ss(s.call_id), s.cseq, 200, "Ok", 600);
        take_posted();
        s.cseq++;
        const std::vector<posted_message> again = send(s);
        EXPECT_EQ(of_type(again, msg_update).size(), 1u) << c.to << c.contact;
        EXPECT_TRUE(of_type(again, msg_request).empty());
    }
}

TEST_F(reg_in_test, the_200_spreads_the_grant_and_echoes_the_contacts)
{
    request_spec s;
    s.contacts = {"\"Desk\" <sip:201@192.0.2.7:5060;transport=tcp>;+sip.instance=\"<urn:x>\";reg-id=1;expires=600"};
    s.extra = "Supported: path\r\nPath: <sip:edge.example.com;lr>\r\n";
    reg_in& b = registered(s, 600);
    for (int i = 0; i < 20; ++i) {
        b.send_response(make(s), shared_string());
        const std::vector<posted_message> p = of_type(take_posted(), msg_packet);
        ASSERT_EQ(p.size(), 1u);
        const std::string contact = p[0].header("Contact");
        const size_t at = contact.find(";expires=");
        ASSERT_NE(at, std::string::npos) << contact;
        EXPECT_EQ(contact.substr(0, at), "\"Desk\" <sip:201@192.0.2.7:5060;transport=tcp>");
        const int g = std::stoi(contact.substr(at + 9));
        EXPECT_GE(g, 598);
        EXPECT_LE(g, 602);
        EXPECT_EQ(p[0].header("Supported"), "path");
        EXPECT_EQ(p[0].header("Path"), "<sip:edge.example.com;lr>");
        EXPECT_EQ(p[0].header("Server"), server_text());
        EXPECT_EQ(b.expiry.remaining_seconds(), 615);
    }
    // A grant of 1 s never becomes 0 or less.
    b.granted_expires = 1;
    for (int i = 0; i < 40; ++i) {
        b.send_response(make(s), shared_string());
        const std::string contact = of_type(take_posted(), msg_packet)[0].header("Contact");
        EXPECT_GE(std::stoi(contact.substr(contact.find(";expires=") + 9)), 1) << contact;
    }
    // A grant of 0: no Contact, and the binding goes at once.
    b.granted_expires = 0;
    b.send_response(make(s), shared_string());
    EXPECT_EQ(of_type(take_posted(), msg_packet)[0].header("Contact"), "");
    EXPECT_TRUE(b.expiry.armed());
    EXPECT_EQ(b.expiry.remaining_seconds(), 0);
}

TEST_F(reg_in_test, a_subscription_gets_the_placeholder_contact_and_eventlist)
{
    request_spec s;
    s.method = "SUBSCRIBE";
    s.extra = "Event: dialog\r\nSupported: eventlist\r\nRecord-Route: <sip:proxy.example.com;lr>\r\nExpires: 300\r\n";
    register_policy p = known_policy();
    p.no_challenge = true;
    send(s);
    set_register_policy(ss(s.call_id), p);
    take_posted();
    registration_response(ss(s.call_id), 1, 200, "Ok", 300);
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].header("Contact"), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
    EXPECT_EQ(packets[0].header("Require"), "eventlist");
    EXPECT_EQ(packets[0].header("Record-Route"), "<sip:proxy.example.com;lr>");
    const int g = std::stoi(packets[0].header("Expires"));
    EXPECT_GE(g, 298);
    EXPECT_LE(g, 302);

    struct case_ {
        const char* extra;
        const char* expected;
    };
    const case_ cases[] = {
        {"Event: dialog\r\nSupported: eventlist\r\n", "eventlist"},
        {"o: Dialog;id=1\r\nk: replaces, EventList;x\r\n", "eventlist"},
        {"Event: presence\r\nSupported: eventlist\r\n", ""},
        {"Event: dialog\r\nSupported: replaces\r\n", ""},
        {"Supported: eventlist\r\n", ""},
        {"Event:  DIALOG ;id=2\r\nSupported: eventlist\r\n", "eventlist"},
        {"Event: dialogs\r\nSupported: eventlist\r\n", ""},
    };
    for (const case_& c : cases) {
        request_spec r;
        r.method = "SUBSCRIBE";
        r.extra = c.extra;
        EXPECT_EQ(str(parse_event_support(make(r))), c.expected) << c.extra;
    }
}

TEST_F(reg_in_test, timers_follow_the_life_of_a_binding)
{
    request_spec s;
    send(s);
    reg_in& b = *find_binding(ss(s.call_id));
    EXPECT_EQ(b.expiry.remaining_seconds(), 15); // idle
    set_register_policy(ss(s.call_id), known_policy());
    const std::string nonce = get_nonce(of_type(take_posted(), msg_packet));
    EXPECT_EQ(b.expiry.remaining_seconds(), 15); // challenged
    s.cseq = 2;
    s.extra = authorization(nonce, "secret");
    send(s);
    EXPECT_EQ(b.expiry.remaining_seconds(), 1); // passed
    registration_response(ss(s.call_id), 2, 200, "Ok", 120);
    take_posted();
    EXPECT_EQ(b.expiry.remaining_seconds(), 135); // grant + 15

    // An answer of 300 or above: sent, with Retry-After for 404 and 480,
    // and the binding goes after a second.
    server_setting("sub_expires", "0");
    s.cseq = 3;
    s.extra = "User-Agent: other\r\n";
    send(s);
    registration_response(ss(s.call_id), 3, 480, "Temporarily Unavailable", 0);
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "SIP/2.0 480 Temporarily Unavailable");
    EXPECT_EQ(packets[0].header("Retry-After"), "3600");
    EXPECT_EQ(b.expiry.remaining_seconds(), 1);
}

TEST_F(reg_in_test, removal_unregisters_the_dialog_keys_and_the_source)
{
    test_support::log_capture log(log_category_sip, 4);
    request_spec s;
    reg_in& b = registered(s);
    register_dialog_id(ss(s.call_id), shared_string(), 0);
    register_dialog_id(ss(s.call_id), b.to().tag(), 0);
    expire_registration(ss(s.call_id));
    EXPECT_EQ(find_dialog_entry(ss(s.call_id), shared_string()), nullptr);
    EXPECT_TRUE(dialog_ids.empty());
    EXPECT_EQ(binding_source_count(), 0u);
    EXPECT_EQ(find_binding(ss(s.call_id)), nullptr);
    const std::vector<posted_message> gone = of_type(take_posted(), msg_gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].get(19), s.call_id);

    expire_registration(ss(s.call_id));
    EXPECT_TRUE(log.has("4 Cannot find registration reg-1@phone")) << log.all();
}

TEST_F(reg_in_test, notify_on_a_registration_is_unsolicited_and_terminated)
{
    request_spec s;
    reg_in& b = registered(s);
    b.send_notify("message-summary", "application/simple-message-summary", "Messages-Waiting: yes\r\n");
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    const std::string call_id = packets[0].header("Call-ID");
    ASSERT_EQ(call_id.size(), 14u) << call_id;
    EXPECT_EQ(call_id.substr(10), "@pbx");
    EXPECT_EQ(packets[0].header("Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(packets[0].header("To").find("tag="), std::string::npos);
    EXPECT_EQ(packets[0].header("Event"), "message-summary");
    EXPECT_EQ(packets[0].start_line(), "NOTIFY sip:201@192.0.2.7:5060 SIP/2.0");
    EXPECT_EQ(packets[0].header("MIME-Version"), "");

    b.send_notify("check-sync", "multipart/mixed;boundary=x", "--x--\r\n");
    EXPECT_EQ(of_type(take_posted(), msg_packet)[0].header("MIME-Version"), "1.0");
}

TEST_F(reg_in_test, notify_on_a_subscription_states_the_time_left_and_counts_cseq)
{
    request_spec s;
    s.method = "SUBSCRIBE";
    s.call_id = "sub-1@phone";
    s.extra = "Event: dialog\r\nExpires: 285\r\n";
    register_policy p = known_policy();
    p.no_challenge = true;
    send(s);
    set_register_policy(ss(s.call_id), p);
    registration_response(ss(s.call_id), 1, 200, "Ok", 285);
    take_posted();
    ASSERT_TRUE(registration_send_notify(ss(s.call_id), "dialog", "application/dialog-info+xml", "<x/>"));
    ASSERT_TRUE(registration_send_notify(ss(s.call_id), "dialog", "application/dialog-info+xml", "<x/>"));
    ASSERT_TRUE(registration_send_notify(ss(s.call_id), "dialog", "application/dialog-info+xml", "<x/>"));
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string state = packets[i].header("Subscription-State");
        EXPECT_TRUE(state == "active;expires=300" || state == "active;expires=299") << state;
        EXPECT_EQ(packets[i].header("CSeq"), std::to_string(i + 1) + " NOTIFY");
        EXPECT_EQ(packets[i].header("Call-ID"), "sub-1@phone");
        EXPECT_NE(packets[i].header("To").find("tag=ft1"), std::string::npos);
    }
    reg_in& b = *find_binding(ss(s.call_id));
    EXPECT_NE(find_dialog_entry(ss(s.call_id), b.to().tag()), nullptr);
    EXPECT_FALSE(registration_send_notify("gone@phone", "dialog", "t", "b"));
}

TEST_F(reg_in_test, requests_follow_the_route_set)
{
    test_support::log_capture log(log_category_sip, 9);
    struct case_ {
        std::vector<std::string> route_set;
        const char* request_uri;
        std::vector<std::string> routes;
        bool strict;
    };
    const case_ cases[] = {
        {{"<sip:proxy.example.com;lr>", "<sip:201@10.0.0.2:5060>"}, "sip:201@10.0.0.2:5060",
         {"<sip:proxy.example.com;lr>"}, false},
        {{"<sip:proxy.example.com>", "<sip:201@10.0.0.2:5060>"}, "sip:proxy.example.com",
         {"<sip:201@10.0.0.2:5060>"}, true},
        {{"<sip:201@10.0.0.2:5060>"}, "sip:201@10.0.0.2:5060", {}, true},
    };
    reg_in b;
    b.set_source(2, sip_test::ap("192.0.2.7", 7000));
    b.set_socket("tcp:9");
    b.domain = 3;
    b.use_flow = true;
    b.set_auth_user("201");
    b.set_credentials({{"200", "x"}, {"201", "secret"}, {"201", "other"}});
    for (const case_& c : cases) {
        std::vector<name_addr> route;
        for (const std::string& r : c.route_set)
            route.push_back(name_addr::from_text(ss(r)));
        b.set_route_set(route);
        sip_message q = sip_message::make_request("MESSAGE", name_addr::from_text("<sip:a@b>"),
                                                  name_addr::from_text("<sip:c@d>"), "m-1", shared_string());
        ASSERT_TRUE(b.route_request(q));
        EXPECT_EQ(str(q.request_uri().to_string()), c.request_uri);
        std::vector<std::string> routes;
        for (const name_addr& r : q.route())
            routes.push_back(str(r.to_string()));
        EXPECT_EQ(routes, c.routes);
        EXPECT_EQ(q.strict_route, c.strict);
        EXPECT_EQ(str(q.next_hop), "sip:192.0.2.7:7000;transport=tcp");
        EXPECT_EQ(str(q.connection), "tcp:9");
        EXPECT_EQ(q.domain, 3);
        ASSERT_EQ(q.credentials.size(), 2u);
        EXPECT_EQ(str(q.credentials[1].second), "other");
    }
    EXPECT_TRUE(log.has("9 Using outbound proxy sip:192.0.2.7:7000;transport=tcp because of flow-label")) << log.all();

    b.set_route_set({});
    log.clear();
    b.send_notify("dialog", "t", "b");
    EXPECT_TRUE(log.has("5 Empty Route set, not sending NOTIFY")) << log.all();
    EXPECT_TRUE(of_type(take_posted(), msg_packet).empty());
}

TEST_F(reg_in_test, a_message_to_a_phone_takes_the_given_headers)
{
    request_spec s;
    registered(s);
    registration_send m;
    m.method = "MESSAGE";
    m.from = "<sip:100@example.com>";
    m.to = "<sip:201@example.com>";
    m.call_id = "im-1@pbx";
    m.content_type = "text/plain";
    m.body = "hello";
    m.headers["X-Note"] = "one";
    m.headers["Subject"] = "two";
    ASSERT_TRUE(registration_send_request(ss(s.call_id), m));
    const std::vector<posted_message> packets = of_type(take_posted(), msg_packet);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].start_line(), "MESSAGE sip:201@192.0.2.7:5060 SIP/2.0");
    EXPECT_EQ(packets[0].header("X-Note"), "one");
    EXPECT_EQ(packets[0].header("Subject"), "two");
    EXPECT_NE(packets[0].header("From").find(";tag="), std::string::npos);
    EXPECT_EQ(packets[0].header("Call-ID"), "im-1@pbx");
}

TEST_F(reg_in_test, the_origin_of_a_request_is_the_last_matching_registration)
{
    test_support::log_capture log(log_category_sip, 5);
    std::vector<request_spec> specs(3);
    specs[0].call_id = "a@phone";
    specs[1].call_id = "b@phone";
    specs[2].call_id = "c@phone";
    specs[2].method = "SUBSCRIBE", specs[2].extra = "Event: dialog\r\n";
    bound_without_challenge(specs);
    request_spec invite;
    invite.method = "INVITE";
    EXPECT_EQ(str(find_registration_of_request(make(invite))), "b@phone");
    EXPECT_TRUE(log.has("5 Cannot determine from what registration the request was sent")) << log.all();

    invite.from = "<sip:999@example.com>;tag=x";
    EXPECT_EQ(str(find_registration_of_request(make(invite))), "");
    invite.from = "<sip:201@example.com>;tag=x";
    invite.port = 5061;
    EXPECT_EQ(str(find_registration_of_request(make(invite))), "");
}

// Many bindings behind one source: the map keeps them in the order they
// were made (the last made is the one a request from there is taken for),
// and each goes on its own.
TEST_F(reg_in_test, bindings_of_one_source_keep_their_order_and_go_one_by_one)
{
    const std::vector<std::string> ids = {"z@phone", "a@phone", "m@phone", "b@phone"};
    std::vector<request_spec> specs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        specs[i].call_id = ids[i];
    bound_without_challenge(specs);
    request_spec invite;
    invite.method = "INVITE";
    EXPECT_EQ(str(find_registration_of_request(make(invite))), "b@phone");

    const int32_t transport = find_binding(ss("a@phone"))->transport;
    const address_port source = find_binding(ss("a@phone"))->source();
    auto listed = [&] {
        std::vector<std::string> out;
        for (const reg_in& b : bindings_at(transport, source))
            out.push_back(str(b.call_id()));
        return out;
    };
    EXPECT_EQ(listed(), ids);
    expire_registration(ss("a@phone"));
    expire_registration(ss("b@phone"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"z@phone", "m@phone"}));
    EXPECT_EQ(str(find_registration_of_request(make(invite))), "m@phone");
    // A refresh from the same source keeps its place.
    request_spec refresh;
    refresh.call_id = "z@phone";
    refresh.cseq = 2;
    send(refresh);
    EXPECT_EQ(listed(), (std::vector<std::string>{"z@phone", "m@phone"}));
    expire_registration(ss("z@phone"));
    expire_registration(ss("m@phone"));
    EXPECT_EQ(binding_source_count(), 0u);
    take_posted();
}

TEST_F(reg_in_test, a_reset_empties_both_maps)
{
    request_spec s;
    registered(s);
    ASSERT_FALSE(registration_map.empty());
    clear_registrations();
    EXPECT_TRUE(registration_map.empty());
    EXPECT_EQ(binding_source_count(), 0u);
    EXPECT_TRUE(of_type(take_posted(), msg_gone).empty());
}

TEST(reg_in_defaults, the_default_date_is_in_rfc_1123_form)
{
    const std::string date = str(presence_services(presence_neighbours).format_rfc1123_date());
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    ASSERT_EQ(date.size(), 29u) << date;
    EXPECT_EQ(date.substr(3, 2), ", ");
    EXPECT_EQ(date.substr(25), " GMT");
    EXPECT_EQ(date[7], ' ');
    EXPECT_EQ(date[11], ' ');
}

} // namespace

namespace {

TEST_F(reg_in_test, held_requests_from_two_sources_are_each_checked_and_the_map_follows)
{
    request_spec first;
    sip_message a = make(first);
    a.trusted = true;
    take_register_request(a);
    request_spec second = first;
    second.cseq = 2;
    second.port = 5070;
    send(second);
    set_register_policy(ss(first.call_id), known_policy());
    const std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(of_type(posted, msg_request).size(), 1u);
    ASSERT_EQ(of_type(posted, msg_packet).size(), 1u);
    EXPECT_EQ(of_type(posted, msg_packet)[0].start_line(), "SIP/2.0 401 Authentication Required");
    // The trusted request passed, the other was challenged: the binding is
    // where the map says it is.
    reg_in& b = *find_binding(ss(first.call_id));
    EXPECT_EQ(b.source_port(), 5060);
    ASSERT_EQ(binding_source_count(), 1u);
    ASSERT_EQ(bindings_at(b.transport, b.source()).size(), 1u);
    EXPECT_EQ(&*bindings_at(b.transport, b.source()).begin(), &b);
    expire_registration(ss(first.call_id));
    EXPECT_EQ(binding_source_count(), 0u);
}

} // namespace

namespace {

using test_support::pool_bytes_in_use;

TEST_F(reg_in_test, a_binding_keeps_its_texts_compact_and_no_request_text)
{
    // Bindings as the digest check leaves them, their transactions gone.
    auto spec = [](int i) {
        request_spec s;
        s.call_id = "mem-" + std::to_string(i) + "-a84b4c76e66710@pc33.example.com";
        s.contacts = {"<sip:201-" + std::to_string(i) + "@192.0.2.7:5060;transport=udp>;expires=3600"};
        s.vias = {"SIP/2.0/UDP 192.0.2.7:5060;branch=z9hG4bK" + std::to_string(i) + ";rport"};
        s.extra = "User-Agent: phone/3.7\r\nMax-Forwards: 70\r\nExpires: 3600\r\n";
        s.connection = "";
        s.transport = 1;
        return s;
    };
    // Warm-up: the maps and the pool's lists reach their working size.
    for (int i = 0; i < 200; ++i)
        registered(spec(i));
    clear_pending_packets();
    take_posted();
    const int n = 1000;
    const uint64_t before = pool_bytes_in_use();
    for (int i = 200; i < 200 + n; ++i)
        registered(spec(i));
    clear_pending_packets();
    take_posted();
    const uint64_t per_binding = (pool_bytes_in_use() - before) / n;
    // The record at its exact size (its texts and credentials packed, its
    // timer an entry of a shared heap, its waiting lists let go, its source
    // in place and linked among the source's bindings) and one block of
    // texts that holds the Call-ID, the map's key, too: 496 bytes (the map
    // entry of 192 bytes); once it was above 5,000 bytes, with both request
    // texts kept whole, 2,100 with a string per text and a timer of its
    // own, 1,329 with the record in a 512-byte pool block and a source text
    // per entry, 905 with a record of 264 bytes, and 725 with an entry per
    // binding in a tree of sources and a block of its own for the Call-ID.
    // The table of the answered bindings by address-of-record, which the
    // 200 lists them from, adds a pointer in two to four slots: 16 to 32
    // bytes, measured here as 8 to 41 by where its doubling falls.
    EXPECT_LT(per_binding, 560u) << per_binding;

    // Compacted, the binding still reads and answers as before.
    const reg_in& b = *find_binding(ss(spec(700).call_id));
    EXPECT_EQ(str(b.from().uri().number()), "201");
    EXPECT_EQ(str(b.route_text()), "<sip:201-700@192.0.2.7:5060;transport=udp>;expires=3600");
    EXPECT_EQ(str(b.user_agent()), "phone/3.7");
    request_spec refresh = spec(700);
    refresh.cseq = 3;
    const std::vector<posted_message> posted = send(refresh);
    ASSERT_EQ(of_type(posted, msg_update).size(), 1u);
    ASSERT_EQ(of_type(posted, msg_packet).size(), 1u);
    EXPECT_EQ(of_type(posted, msg_packet)[0].start_line(), "SIP/2.0 200 Ok");
    expire_registration(ss(spec(700).call_id));
    EXPECT_EQ(find_binding(ss(spec(700).call_id)), nullptr);

    // The source address of a received packet views the packet's message,
    // a pinned buffer; the binding keeps a copy of its own.
    const uint64_t large_before = pool_classes[5].blocks_created.load() - memory_pool::free_blocks(5);
    for (int i = 0; i < 20; ++i) {
        request_spec s = spec(2000 + i);
        const std::string bytes = std::string(1500, 'x') + std::string("\xc0\x00\x02\x07", 4);
        shared_string message(bytes.data(), int(bytes.size()));
        message.pin();
        sip_message m = make(s);
        m.source.address = message.substr(1500, 4);
        take_register_request(m);
        set_register_policy(ss(s.call_id), known_policy());
        take_posted();
    }
    EXPECT_LT(pool_classes[5].blocks_created.load() - memory_pool::free_blocks(5), large_before + 3);
    EXPECT_EQ(str(source_text(1, find_binding(ss(spec(2005).call_id))->source())), "udp:192.0.2.7:5060");
}

// The control half's commands for the bindings as they come over the bus,
// through the registrar's handlers.
class registration_commands : public reg_in_test {
protected:
    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};

    void SetUp() override
    {
        reg_in_test::SetUp();
        bus_handlers = {};
        register_registration_handlers();
    }

    // Hands every message waiting for the server half to its handler;
    // returns them as they were queued.
    std::vector<test_support::bus_message> deliver()
    {
        const std::vector<shared_string> entries = bus_queue_entries(pbxsrv_queue);
        srv_run_mutex.unlock("registration_commands", 1);
        std::vector<test_support::bus_message> queued = test_support::drain_server_queue<test_support::bus_message>();
        srv_run_mutex.lock("registration_commands", 2);
        for (const shared_string& entry : entries)
            pbxsrv_dispatch(entry);
        return queued;
    }

    // A binding whose policy came over the bus and whose authenticated
    // request waits at the control half; returns that request's CSeq.
    uint32_t forwarded(request_spec s)
    {
        send(s);
        post_register_policy(ss(s.call_id), known_policy());
        deliver();
        const std::string nonce = get_nonce(of_type(take_posted(), msg_packet));
        s.cseq++;
        s.extra += authorization(nonce, "secret");
        EXPECT_EQ(of_type(send(s), msg_request).size(), 1u);
        return s.cseq;
    }

    static std::string credentials_text(const reg_in& b)
    {
        std::string out;
        for (const auto& [user, password] : b.credentials())
            out += " " + str(user) + "/" + str(password);
        return out;
    }
};

TEST_F(registration_commands, policies_reach_the_binding_of_their_call_id)
{
    test_support::log_capture log(log_category_sip, 4);
    request_spec refused_spec, granted_spec, uneven_spec, passwords_first_spec;
    refused_spec.call_id = "reg-1@phone";
    granted_spec.call_id = "reg-2@phone";
    uneven_spec.call_id = "reg-3@phone";
    passwords_first_spec.call_id = "reg-4@phone";
    for (const request_spec& s : {refused_spec, granted_spec, uneven_spec, passwords_first_spec})
        send(s);

    post_register_policy(ss(refused_spec.call_id), register_policy{});
    register_policy granted;
    granted.allowed = true;
    granted.domain = 4;
    granted.no_challenge = true;
    granted.allowed_addresses = "192.0.2.0/24";
    granted.realm = "pbx.example.com";
    granted.credentials = {{"alice", "pw1"}, {"41", "pw2"}};
    post_register_policy(ss(granted_spec.call_id), granted);
    post_register_policy("gone@phone", granted);
    // Three user names and two passwords make two credentials.
    tlv_builder uneven;
    uneven.add(19, ss(uneven_spec.call_id));
    uneven.add(55, "true");
    for (const char* user : {"u1", "u2", "u3"})
        uneven.add(153, user);
    for (const char* password : {"p1", "p2"})
        uneven.add(95, password);
    pbxsrv_post(uneven.message(to_server::register_policy_set));
    // Three passwords before two user names, the pairs in their order.
    tlv_builder passwords_first;
    passwords_first.add(19, ss(passwords_first_spec.call_id));
    passwords_first.add(55, "true");
    for (const char* password : {"q1", "q2", "q3"})
        passwords_first.add(95, password);
    for (const char* user : {"v1", "v2"})
        passwords_first.add(153, user);
    pbxsrv_post(passwords_first.message(to_server::register_policy_set));

    const std::vector<test_support::bus_message> q = deliver();
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].type, to_server::register_policy_set);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 55}));
    EXPECT_EQ(q[0].get(55), "false");
    EXPECT_EQ(q[1].tags(), (std::vector<int>{19, 55, 148, 106, 153, 95, 153, 95, 43, 13}));

    const reg_in* refused_binding = find_binding(ss(refused_spec.call_id));
    ASSERT_NE(refused_binding, nullptr);
    EXPECT_TRUE(refused_binding->policy_received);
    EXPECT_FALSE(refused_binding->account_found);
    EXPECT_EQ(refused_binding->domain, 0);
    EXPECT_EQ(refused_binding->auth_skip, 0);

    const reg_in* granted_binding = find_binding(ss(granted_spec.call_id));
    ASSERT_NE(granted_binding, nullptr);
    EXPECT_TRUE(granted_binding->account_found);
    EXPECT_EQ(granted_binding->domain, 4);
    EXPECT_EQ(granted_binding->auth_skip, -1);
    EXPECT_EQ(str(granted_binding->allowed_addresses()), "192.0.2.0/24");
    EXPECT_EQ(str(granted_binding->realm()), "pbx.example.com");
    EXPECT_EQ(credentials_text(*granted_binding), " alice/pw1 41/pw2");

    const reg_in* uneven_binding = find_binding(ss(uneven_spec.call_id));
    ASSERT_NE(uneven_binding, nullptr);
    EXPECT_TRUE(uneven_binding->account_found);
    EXPECT_EQ(credentials_text(*uneven_binding), " u1/p1 u2/p2");
    const reg_in* passwords_first_binding = find_binding(ss(passwords_first_spec.call_id));
    ASSERT_NE(passwords_first_binding, nullptr);
    EXPECT_EQ(credentials_text(*passwords_first_binding), " v1/q1 v2/q2");

    EXPECT_EQ(log.lines(), (std::vector<std::string>{"4 SetRegisterPolicy: Call-ID not found"}));
    EXPECT_EQ(log.all().find("pw"), std::string::npos);
}

// The n-th user name of message 74 goes with its n-th password, in whatever
// order the fields stand; a half without its other half is dropped, and an
// empty value is a value.
TEST_F(registration_commands, policy_credentials_pair_by_position_whatever_the_field_order)
{
    struct case_ {
        std::vector<std::pair<int, const char*>> fields; // 153 user name, 95 password
        const char* credentials;
    } cases[] = {
        {{{153, "u1"}, {95, "p1"}, {153, "u2"}, {95, "p2"}}, " u1/p1 u2/p2"},
        {{{95, "p1"}, {95, "p2"}, {153, "u1"}, {153, "u2"}}, " u1/p1 u2/p2"},
        {{{95, "p1"}, {153, "u1"}, {153, "u2"}, {153, "u3"}, {95, "p2"}}, " u1/p1 u2/p2"},
        {{{95, "p1"}, {95, "p2"}, {95, "p3"}, {153, "u1"}}, " u1/p1"},
        {{{153, "u1"}, {153, ""}}, ""},
        {{{153, ""}, {95, ""}, {153, "u2"}, {95, "p2"}}, " / u2/p2"},
        {{}, ""},
    };
    int n = 0;
    for (const case_& c : cases) {
        request_spec spec;
        spec.call_id = "pairs-" + std::to_string(++n) + "@phone";
        send(spec);
        tlv_builder b;
        b.add(19, ss(spec.call_id));
        b.add_flag(55, true);
        for (const auto& [tag, value] : c.fields)
            b.add(tag, value);
        soap_register_policy_set(b.body());
        const reg_in* binding = find_binding(ss(spec.call_id));
        ASSERT_NE(binding, nullptr) << n;
        EXPECT_TRUE(binding->policy_received) << n;
        if (*c.credentials)
            EXPECT_EQ(credentials_text(*binding), c.credentials) << n;
        else
            EXPECT_EQ(credentials_text(*binding).find(" u"), std::string::npos) << n << credentials_text(*binding);
    }
}

TEST_F(registration_commands, answers_reach_the_pending_register_and_default_to_200)
{
    test_support::log_capture log(log_category_soap, 9);
    request_spec first;
    first.cseq = 3999999998u;
    const uint32_t first_cseq = forwarded(first);
    request_spec second;
    second.call_id = "reg-2@phone";
    second.contacts = {"<sip:201@192.0.2.8:5060>"};
    const uint32_t second_cseq = forwarded(second);

    post_register_response(ss(first.call_id), first_cseq, 404, "Not Found", 0);
    tlv_builder no_code;
    no_code.add(19, ss(second.call_id));
    no_code.add_int(36, second_cseq);
    no_code.add(50, "3600");
    no_code.add(51, "OK");
    pbxsrv_post(no_code.message(to_server::register_response));
    post_register_response("gone@phone", 1, 200, "OK", 60);
    const std::vector<test_support::bus_message> q = deliver();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 36, 26, 51, 50}));
    EXPECT_EQ(q[0].get(36), "3999999999");

    const std::vector<posted_message> answers = of_type(take_posted(), msg_packet);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].start_line(), "SIP/2.0 404 Not Found");
    // A success always reads "Ok".
    EXPECT_EQ(answers[1].start_line(), "SIP/2.0 200 Ok");
    ASSERT_NE(find_binding(ss(second.call_id)), nullptr);
    EXPECT_EQ(find_binding(ss(second.call_id))->granted_expires, 3600);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"7 RegisterResponse: Can't find Call-ID gone@phone"}));
}

TEST_F(registration_commands, new_passwords_reach_the_binding_and_challenge_it_again)
{
    request_spec s;
    reg_in& b = registered(s);
    EXPECT_NE(b.auth_skip, 0);
    post_set_password(ss(s.call_id), {{"41", "new"}});
    post_set_password("gone@phone", {{"41", "other"}});
    const std::vector<test_support::bus_message> q = deliver();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{64, 153, 95}));
    ASSERT_NE(find_binding(ss(s.call_id)), nullptr);
    EXPECT_EQ(credentials_text(*find_binding(ss(s.call_id))), " 41/new");
    EXPECT_EQ(find_binding(ss(s.call_id))->auth_skip, 0);
}

// Instant messages and NOTIFYs of the control half through the bindings,
// through the registrar's handlers.
class notice_msgs : public registration_commands {
protected:
    void SetUp() override
    {
        registration_commands::SetUp();
        register_notice_handlers();
    }
};

TEST_F(notice_msgs, messages_go_once_to_each_known_binding)
{
    request_spec a, b;
    a.call_id = "reg-a";
    b.call_id = "reg-b";
    b.contacts = {"<sip:201@192.0.2.8:5060>"};
    registered(a);
    registered(b);
    test_support::log_capture log(log_category_general, 9);
    post_send_message({"reg-a", "reg-gone", "reg-b"}, "<sip:41@example.com>", "<sip:201@example.com>", "m-1@pbx",
                      "text/plain", "hello", {{"Subject", "hi"}, {"X-Priority", "1"}});
    // The same key twice, and a header name twice: one request, the last value.
    tlv_builder twice;
    twice.add(64, "reg-a");
    twice.add(64, "reg-a");
    twice.add(75, "MESSAGE");
    twice.add(19, "m-2@pbx");
    for (const char* value : {"first", "last"}) {
        tlv_builder header;
        header.add(85, "X-A");
        header.add(159, value);
        twice.add(89, header.body());
    }
    pbxsrv_post(twice.message(to_server::send_message));

    const std::vector<test_support::bus_message> q = deliver();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{64, 64, 64, 19, 57, 144, 75, 149, 15, 89, 89}));
    EXPECT_EQ(q[0].get(75), "MESSAGE");

    const std::vector<posted_message> sent = of_type(take_posted(), msg_packet);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].start_line(), "MESSAGE sip:201@192.0.2.7:5060 SIP/2.0");
    EXPECT_EQ(sent[1].start_line(), "MESSAGE sip:201@192.0.2.8:5060 SIP/2.0");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].header("Call-ID"), "m-1@pbx");
        EXPECT_EQ(sent[i].header("Subject"), "hi");
        EXPECT_EQ(sent[i].header("X-Priority"), "1");
        EXPECT_EQ(sent[i].header("Content-Type"), "text/plain");
    }
    EXPECT_EQ(sent[2].start_line(), "MESSAGE sip:201@192.0.2.7:5060 SIP/2.0");
    EXPECT_EQ(sent[2].header("Call-ID"), "m-2@pbx");
    EXPECT_EQ(sent[2].header("X-A"), "last");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"8 Send Message: Did not find call-id reg-gone"}));
}

TEST_F(notice_msgs, notifies_reach_the_binding_of_their_call_id)
{
    request_spec s;
    s.call_id = "reg-b";
    registered(s);
    test_support::log_capture log(log_category_general, 9);
    post_send_notify("reg-b", "message-summary", "application/simple-message-summary", "Messages-Waiting: yes");
    post_send_notify("reg-x", "message-summary", "t", "b");
    const std::vector<test_support::bus_message> q = deliver();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 49, 149, 15}));
    const std::vector<posted_message> sent = of_type(take_posted(), msg_packet);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].start_line(), "NOTIFY sip:201@192.0.2.7:5060 SIP/2.0");
    EXPECT_EQ(sent[0].header("Event"), "message-summary");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/simple-message-summary");
    EXPECT_TRUE(log.has("8 Did not find call-id reg-x")) << log.all();
}

} // namespace

} // namespace reg_in_test_cpp
