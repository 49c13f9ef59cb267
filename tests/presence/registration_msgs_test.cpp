#include "presence/registration_msgs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/catalogue.h"
#include "bus/dispatch.h"
#include "bus/queues.h"
#include "control_fixture.h"
#include "core/encoding.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "support/seam_override.h"
#include "support/server_queue.h"

namespace registration_msgs_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using test_support::bus_message;

// The messages waiting for the control half, in posting order.
std::vector<bus_message> queued_for_control()
{
    std::vector<bus_message> out;
    for (const shared_string& entry : bus_queue_entries(out_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body)) {
            bus_message m;
            m.type = type;
            tlv_each(body, [&](int tag, const shared_string& v) { m.fields.emplace_back(tag, str(v)); });
            out.push_back(std::move(m));
        }
    }
    return out;
}

std::string record_text(const register_request_record& r)
{
    return str(r.call_id) + "|" + std::to_string(r.cseq) + "|" + str(r.from) + "|" + str(r.to) + "|" +
           str(r.transport) + "|" + str(r.connection) + "|" + str(r.expires) + "|" + str(r.contact) + "|" +
           str(r.event) + "|" + str(r.instance) + "|" + str(r.web_contact) + "|" + str(r.user_agent) + "|" +
           str(r.body) + "|" + str(r.user_name) + "|" + str(ip_port_to_string(r.source)) + "|" +
           str(r.event_params) + "|" + str(r.supported) + "|" + str(r.proxy_require);
}

// The registrar's control side with its handlers registered, as the wire
// registers them.
class registration_msgs : public control_fixture {
protected:
    void SetUp() override
    {
        control_fixture::SetUp();
        bus_handlers = {};
        register_registration_handlers();
    }
    void TearDown() override
    {
        telmond_soap();
        control_fixture::TearDown();
    }

    test_support::seam_override<bus_handler_table> saved_handlers_{bus_handlers};
};

TEST_F(registration_msgs, requests_from_the_registrar_reach_the_control_decisions)
{
    const address_port v4(ip_text_to_bytes(ss("192.0.2.7")), 5062);
    post_register_authorize(ss("reg-1@phone"), ss("udp:192.0.2.7:5062"), ss("<sip:41@pbx>;tag=1"),
                            ss("<sip:41@pbx>"), ss("udp:0"));
    post_register_request(v4, ss("udp"), ss("<sip:41@pbx>;tag=1"), ss("<sip:41@pbx>"), ss("reg-1@phone"),
                          4000000001u, ss("3600"), ss("<sip:41@192.0.2.7:5062>"), ss("registration"),
                          ss("<urn:uuid:1>"), ss("https://phone/x"), ss("Phone/1"), ss("body"), ss("udp:0"), ss("41"),
                          ss("id=7"), ss("path, outbound"), ss("sec-agree"));
    post_register_request(v4, ss("udp"), ss("f"), ss("t"), ss("reg-2@phone"), 2, ss("60"), ss("*"), shared_string(),
                          shared_string(), shared_string(), shared_string(), shared_string(), ss("udp:0"), ss("41"));
    const std::vector<bus_message> q = queued_for_control();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].tags(), (std::vector<int>{19, 57, 144, 145, 132}));
    EXPECT_EQ(q[1].tags(),
              (std::vector<int>{132, 49, 57, 144, 19, 94, 36, 50, 34, 4, 101, 145, 67, 162, 154, 142, 105, 15, 153}));
    // Without user agent, instance, web contact and body those tags are absent.
    EXPECT_EQ(q[2].tags(), (std::vector<int>{132, 49, 57, 144, 19, 36, 50, 34, 4, 101, 145, 153}));

    // What the decisions are handed, field by field.
    std::vector<shared_string> bodies;
    for (const shared_string& entry : bus_queue_entries(out_queue)) {
        shared_string rest = entry;
        int type = 0;
        shared_string body;
        while (tlv_read(rest, type, body))
            bodies.push_back(body);
    }
    ASSERT_EQ(bodies.size(), 3u);
    const register_authorize_request a = read_register_authorize(bodies[0]);
    EXPECT_EQ(str(a.call_id) + "|" + str(a.from) + "|" + str(a.to) + "|" + str(a.source) + "|" + str(a.connection),
              "reg-1@phone|<sip:41@pbx>;tag=1|<sip:41@pbx>|udp:192.0.2.7:5062|udp:0");
    EXPECT_EQ(record_text(read_register_request(bodies[1])),
              "reg-1@phone|4000000001|<sip:41@pbx>;tag=1|<sip:41@pbx>|udp|udp:0|3600|"
              "<sip:41@192.0.2.7:5062>|registration|<urn:uuid:1>|https://phone/x|Phone/1|body|41|"
              "192.0.2.7:5062|id=7|path, outbound|sec-agree");
    EXPECT_EQ(record_text(read_register_request(bodies[2])), "reg-2@phone|2|f|t|udp|udp:0|60|*||||||41|192.0.2.7:5062|||");

    // Through the dispatcher the decisions answer: nobody at "pbx" may
    // register, the registrar serves no event "registration", and a
    // request from nobody is not found.
    telmond_soap();
    const std::vector<posted> answers = drain();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].type, to_server::register_policy_set);
    EXPECT_EQ(answers[0].get(19), "reg-1@phone");
    EXPECT_EQ(answers[0].get(55), "false");
    EXPECT_EQ(answer_of(answers), "489 Bad Event 0; 404 Not Found 0");
}

TEST_F(registration_msgs, an_account_of_the_domain_is_allowed_with_its_credentials)
{
    post_register_authorize(ss("reg-9@phone"), ss("udp:192.0.2.7:5062"), ss("<sip:12@example.com>;tag=1"),
                            ss("<sip:12@example.com>"), ss("udp:0"));
    telmond_soap();
    const std::vector<posted> q = drain();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].type, to_server::register_policy_set);
    EXPECT_EQ(q[0].get(55), "true");
    EXPECT_EQ(q[0].get(106), "example.com");
    EXPECT_EQ(q[0].get(153), "12");
    EXPECT_EQ(q[0].get(95), "pw12");
    EXPECT_EQ(q[0].get(43), id(domain_));
}

TEST_F(registration_msgs, refreshes_admit_the_registered_address_for_their_expiry)
{
    struct case_ {
        const char* address;
        int port;
        const char* transport;
        const char* expires;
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
    const int32_t row = add_registration({{"tuser", id(a12_)}, {"fuser", id(a12_)}, {"callid", "reg-1@phone"}});
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.expires);
        access_list_clear();
        tables::registrations.set(row, "date", "", false, false);
        post_registration_update(ss("reg-1@phone"), 7, ss(c.expires), shared_string(),
                                 address_port(*c.address ? ip_text_to_bytes(ss(c.address)) : shared_string(), c.port),
                                 ss(c.transport));
        EXPECT_EQ(queued_for_control()[0].tags(), (std::vector<int>{19, 36, 50, 15, 4, 101, 145}));
        telmond_soap();
        // The refresh reached the registration: its expiry is written anew.
        EXPECT_FALSE(tables::registrations.get(row, "date").empty());
        const std::string json = str(access_list_json());
        if (*c.entry) {
            EXPECT_NE(json.find(c.entry), std::string::npos) << json;
            const size_t d = json.find("\"duration\":") + 11;
            const int seconds = std::stoi(json.substr(d));
            EXPECT_GE(seconds, std::stoi(c.expires) - 5);
            EXPECT_LE(seconds, std::stoi(c.expires));
        } else {
            EXPECT_EQ(json, "[]");
        }
    }
}

} // namespace

} // namespace registration_msgs_test_cpp
