// CRM links: the registry, the Salesforce contact query's condition, the
// escaping of the caller's number in both query languages, and both
// sequences against fake CRMs played by python's http.server (plain for
// the logins and the SugarCRM endpoint, TLS with a test CA for the
// Salesforce instance), which reads the SOAP login with xml.etree and the
// REST data with json after URL decoding. The "crmcontact" push reaches
// the WebSocket connections of the same domain and account only.
#include "links/crm/crm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/neighbours.h"
#include "call/routing/web_calls.h"
#include "cdr_fixture.h"
#include "core/logging.h"
#include "crypto/hash.h"
#include "db/neighbours.h"
#include "links/wire.h"
#include "net/client_loop.h"
#include "net/test_certificates.h"
#include "net/webclient_connection.h"
#include "support/free_ports.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/connection_table.h"
#include "web/http_request.h"
#include "web/web_test_support.h"

namespace crm_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// The payloads of the server's unmasked frames with short lengths.
std::vector<std::string> crm_frames(const std::string& bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        size_t n = uint8_t(bytes[at + 1]) & 0x7f, head = 2;
        if (n == 126) {
            n = (size_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
            head = 4;
        }
        out.push_back(bytes.substr(at + head, n));
        at += head + n;
    }
    return out;
}

// The stored messages up to the level, text and extra; the web client's
// traffic at levels above 5 shows requests and answers as they travel.
std::string all_log_text(int level = 9)
{
    std::string out;
    log_lock.lock("crm_test", 1);
    for (const log_message& m : global_log.messages)
        if (m.level <= level)
            out += str(m.text) + "\n" + str(m.extra) + "\n";
    log_lock.unlock("crm_test", 2);
    return out;
}

class crm_links : public cdr_fixture {
protected:
    void SetUp() override
    {
        cdr_fixture::SetUp();
        net_test::reset_clients();
        crm_registry_clear();
    }
    void TearDown() override
    {
        net_test::reset_clients();
        crm_registry_clear();
        cdr_fixture::TearDown();
    }
    test_support::seam_override<call_control_services> saved_control_{call_control};
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
    test_support::seam_override<database_neighbours> saved_db_{db_neighbours};
    test_support::seam_override<network_neighbours> saved_net_{net_neighbours};
};

TEST_F(crm_links, the_contact_query_has_four_groups_of_clauses)
{
    const struct {
        const char* number;
        const char* phone_group; // the clauses of the first group
    } cases[] = {
        {"+14155551234", "Phone='%2b14155551234'+OR+Phone='(415)+555-1234'"},
        {"14155551234", "Phone='14155551234'+OR+Phone='(415)+555-1234'+OR+Phone='%2b14155551234'"},
        {"4155551234", "Phone='4155551234'+OR+Phone='(415)+555-1234'"},
        {"+4930123", "Phone='%2b4930123'"},
        // The number's quote and backslash are escaped inside the literal.
        {"+49' OR Name!='\\", "Phone='%2b49%5c%27+OR+Name%21%3d%5c%27%5c%5c'"},
    };
    for (const auto& c : cases) {
        const std::string q = str(crm_soql_condition(ss(c.number)));
        const std::string group(c.phone_group);
        EXPECT_EQ(q.substr(0, group.size()), group) << c.number;
        std::string expected;
        for (const char* p : {"Phone=", "MobilePhone=", "HomePhone=", "OtherPhone="}) {
            std::string g = group;
            for (size_t at = 0; (at = g.find("Phone=", at)) != std::string::npos; at += std::string(p).size())
                g.replace(at, 6, p);
            expected += (expected.empty() ? "" : "+OR+") + g;
        }
        EXPECT_EQ(q, expected) << c.number;
    }
    EXPECT_EQ(str(crm_sql_literal(ss("40' OR '1'='1"))), "40'' OR ''1''=''1");
}

TEST_F(crm_links, the_registry_makes_empty_entries_and_answers_need_a_valid_one)
{
    EXPECT_EQ(crm_map_valid(ss("3:9")), 0);
    EXPECT_TRUE(get_crm_object(ss("3:9")).user.empty());

    test_support::log_capture log(log_category_webclient, 9);
    // A login fills the entry; an empty type becomes "sf".
    crm_login_hook(ss("3:9"), false, 3, 9, ss("ann"), ss("pw"), ss("http://127.0.0.1:9"), ss("41"), ss(""),
                   ss("Inbound"), ss("0"), ss(""), false, ss(""));
    const crm stored = get_crm_object(ss("3:9"));
    EXPECT_EQ(stored.valid, crm_valid_marker);
    EXPECT_EQ(str(stored.type), "sf");
    EXPECT_EQ(str(stored.key()), "3:9");
    ASSERT_EQ(webclient_connections.size(), 1u);
    const web_request& login = webclient_connections.begin()->second->queue.front();
    EXPECT_EQ(str(login.context), "3:9");
    EXPECT_EQ(login.log_body, 0);
    EXPECT_EQ(login.tries, 3);

    // An answer whose entry was never filled is dropped.
    const webclient_callback answer = login.callback;
    answer(ss("5:5"), ss(""), ss(""), 200, ss("<x/>"), header_list());
    EXPECT_NE(all_log_text().find("CRM: Could not find valid response object for corresponding request.\n"),
              std::string::npos)
        << all_log_text();
    EXPECT_EQ(webclient_connections.begin()->second->queue.size(), 1u);
}

// The talk time (milliseconds, as text) becomes the hours and minutes of
// the call record, whatever its size: a number past 64 bits counts as the
// largest one, and a text without digits as no time.
TEST_F(crm_links, the_talk_time_becomes_hours_and_minutes_whatever_its_size)
{
    struct case_ {
        const char* duration;
        const char* hours;
        const char* minutes;
    } cases[] = {
        {"3725000", "1", "2"},
        {" 59999 ", "0", "0"},
        {"9223372036854775807", "2562047788015", "12"},
        {"99999999999999999999999", "2562047788015", "12"},
        {"", "0", "0"},
        {"-5", "0", "0"},
        {"12x", "0", "0"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.duration);
        net_test::reset_clients();
        crm link;
        link.domain = ss("3");
        link.account = ss("9");
        link.type = ss("sugar");
        link.valid = crm_valid_marker;
        link.address = ss("http://127.0.0.1:9/rest.php");
        link.session_id = ss("s1");
        link.duration = ss(c.duration);
        link.log_call_entry();
        ASSERT_EQ(webclient_connections.size(), 1u);
        // The rest_data of the query, URL-encoded.
        const std::string path = str(webclient_connections.begin()->second->queue.back().path);
        for (const auto& [name, value] : {std::pair{"duration_hours", c.hours}, std::pair{"duration_minutes", c.minutes}})
            EXPECT_NE(path.find(std::string("%22name%22%3a%22") + name + "%22%2c%22value%22%3a%22" + value + "%22"),
                      std::string::npos)
                << path;
    }
}

// A contact query without records makes no Task but still reaches the
// user's web clients, and only theirs.
TEST_F(crm_links, an_empty_contact_answer_is_pushed_without_a_task)
{
    web_test::peer_end ends[2];
    const int32_t who[2][2] = {{3, 9}, {3, 10}};
    std::vector<int32_t> ids;
    for (int i = 0; i < 2; ++i) {
        http_request& c = create_connection();
        c.kind = connection_websocket;
        c.domain = who[i][0];
        c.account = who[i][1];
        ends[i].attach(c);
        ids.push_back(c.id);
    }
    crm link;
    link.domain = ss("3");
    link.account = ss("9");
    link.type = ss("sf");
    link.direction = ss("Inbound");
    link.server_url = ss("https://na1.example");
    link.valid = crm_valid_marker;
    link.log_call_task(ss("{\"totalSize\":0,\"records\":[]}"));
    EXPECT_TRUE(webclient_connections.empty());
    EXPECT_EQ(crm_frames(ends[0].read()),
              std::vector<std::string>{"{ \"action\": \"crmcontact\", \"direction\":\"Inbound\", \"serverurl\": "
                                       "\"https://na1.example\", \"data\": \"{\\\"totalSize\\\":0,\\\"records\\\":[]}\" }"});
    EXPECT_TRUE(crm_frames(ends[1].read()).empty());
    for (int32_t id : ids)
        delete_connection(id);
}

// The Salesforce sequence: SOAP login, contact query with the bearer
// session on the instance (TLS), a Task for the first contact and the push
// to the user's web clients; then an end-of-call report, which logs in only.
TEST_F(crm_links, real_peers_salesforce_login_query_task_and_push)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    net_test::trusted_test_ca trust(dir, "Address-Test-CA");
    test_support::log_capture log(log_category_webclient, 9);
    const int http = net_test::free_port(), https = net_test::free_port();
    peer::process receiver("exec python3 " PBX_SOURCE_DIR "/tests/links/outbound_peer.py " + std::to_string(http) +
                           " " + std::to_string(https) + " " + dir + "/ip.pem " + dir + "/ip.key x 60");
    for (int i = 0; i < 500 && receiver.output().find("ready\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(receiver.output().find("ready\n"), std::string::npos) << receiver.output();
    db_neighbours.normalize_phone_number = [](int32_t, const shared_string&) { return ss("+14155551234"); };

    // Web clients: the user's two, another account's and another domain's.
    web_test::peer_end ends[4];
    const int32_t who[4][2] = {{3, 9}, {3, 9}, {3, 10}, {4, 9}};
    std::vector<int32_t> ids;
    for (int i = 0; i < 4; ++i) {
        http_request& c = create_connection();
        c.kind = connection_websocket;
        c.domain = who[i][0];
        c.account = who[i][1];
        ends[i].attach(c);
        ids.push_back(c.id);
    }

    wire_links();
    call_control.crm_login(ss("3:9"), call_control.crm_map_get(ss("3:9")) == crm_link_valid, 3, 9, ss("ann<&>"),
                           ss("pa\"ss<1>"), ss("http://127.0.0.1:" + std::to_string(http)), ss("4155551234"),
                           ss("note \"x\""), ss("Outbound"), ss("0"), ss(""), false, ss("sf"));
    const auto lines = [&] {
        std::vector<std::string> out;
        const std::string text = receiver.output();
        for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
            if (text.compare(at, eol - at, "ready") != 0)
                out.push_back(text.substr(at, eol - at));
        return out;
    };
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 3; }, 20000)) << receiver.output() << log.all();
    ASSERT_TRUE(net_test::run_until_web_clients_idle(5000));
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u) << receiver.output();
    EXPECT_NE(got[0].find("\"soap\": [\"ann<&>\", \"pa\\\"ss<1>\"]"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\"SOAPAction\": \"anything\""), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("\"Authorization\": \"Bearer SESSsfsecret42\""), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("Phone='+14155551234' OR Phone='(415) 555-1234' OR MobilePhone="), std::string::npos)
        << got[1];
    EXPECT_NE(got[2].find("\"path\": \"/services/data/v34.0/sobjects/Task\""), std::string::npos) << got[2];
    EXPECT_NE(got[2].find("\"json\": {\"CallType\": \"Outbound\", \"Description\": \"note \\\"x\\\"\", \"Subject\": "
                          "\"Outbound Call\", \"WhatId\": \"001A\", \"WhoId\": \"003C\"}"),
              std::string::npos)
        << got[2];
    const crm stored = get_crm_object(ss("3:9"));
    EXPECT_EQ(str(stored.server_url), "https://127.0.0.1:" + std::to_string(https));
    EXPECT_EQ(str(stored.session_id), "SESSsfsecret42");

    for (int i = 0; i < 4; ++i) {
        const std::vector<std::string> frames = crm_frames(ends[i].read());
        if (i >= 2) {
            EXPECT_TRUE(frames.empty()) << i;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << i;
        const std::string head = "{ \"action\": \"crmcontact\", \"direction\":\"Outbound\", \"serverurl\": "
                                 "\"https://127.0.0.1:" + std::to_string(https) + "\", \"data\": \"{\\\"totalSize";
        EXPECT_EQ(frames[0].rfind(head, 0), 0u) << frames[0];
    }

    // The end of the call: a login and nothing after it.
    call_control.crm_login(ss("3:9"), call_control.crm_map_get(ss("3:9")) == crm_link_valid, 3, 9, ss("ann"),
                           ss("pw"), ss("http://127.0.0.1:" + std::to_string(http)), ss("4155551234"), ss(""),
                           ss("Outbound"), ss("65000"), ss(""), true, ss(""));
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 4; }, 20000)) << receiver.output();
    ASSERT_TRUE(net_test::run_until_web_clients_idle(5000));
    net_test::run_until([] { return false; }, 300);
    EXPECT_EQ(lines().size(), 4u) << receiver.output();

    const std::string logged = all_log_text();
    EXPECT_NE(logged.find("CRM: login response: sessionId=SESS****"), std::string::npos) << logged;
    for (const char* secret : {"SESSsfsecret42", "pa\"ss<1>", "pa&quot;ss&lt;1&gt;"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
    for (int32_t id : ids)
        delete_connection(id);
}

// The SugarCRM sequence: login with the password's digest, a new Calls
// record, the contact query and the relationship for an exact match; the
// end of the call updates that record with the talk time.
TEST_F(crm_links, real_peers_sugarcrm_rest_sequence)
{
    const std::string dir = net_test::ip_tls_material();
    ASSERT_FALSE(dir.empty());
    test_support::log_capture log(log_category_webclient, 9);
    const int http = net_test::free_port(), https = net_test::free_port();
    peer::process receiver("exec python3 " PBX_SOURCE_DIR "/tests/links/outbound_peer.py " + std::to_string(http) +
                           " " + std::to_string(https) + " " + dir + "/ip.pem " + dir + "/ip.key x 60");
    for (int i = 0; i < 500 && receiver.output().find("ready\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(receiver.output().find("ready\n"), std::string::npos) << receiver.output();
    const auto lines = [&] {
        std::vector<std::string> out;
        const std::string text = receiver.output();
        for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
            if (text.compare(at, eol - at, "ready") != 0)
                out.push_back(text.substr(at, eol - at));
        return out;
    };
    const std::string address = "http://127.0.0.1:" + std::to_string(http) + "/sugar/rest.php";
    const auto report = [&](const char* number, const char* duration, bool end) {
        crm_login_hook(ss("3:9"), crm_map_valid(ss("3:9")) == crm_valid_marker, 3, 9, ss("ann"), ss("s3cret&x"),
                       ss(address), ss(number), ss(""), ss("Inbound"), ss(duration), ss(""), end, ss("sugar"));
    };

    report("4930123", "0", false);
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 4; }, 20000)) << receiver.output() << log.all();
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 4u);
    const std::string digest = str(md5_hex(ss("s3cret&x")));
    EXPECT_NE(got[0].find("\"rest\": {\"user_auth\": {\"password\": \"" + digest + "\", \"user_name\": \"ann\"}}"),
              std::string::npos)
        << got[0];
    EXPECT_NE(got[1].find("\"rest_method\": \"set_entry\""), std::string::npos) << got[1];
    EXPECT_EQ(got[1].find("\"id\": {"), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("\"session\": \"sugsess77secret\""), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("\"query\": \"contacts.phone_work='4930123'\""), std::string::npos) << got[2];
    EXPECT_NE(got[3].find("\"related_ids\": [\"call-rec-1\"]"), std::string::npos) << got[3];
    EXPECT_NE(got[3].find("\"module_id\": \"contact-9\""), std::string::npos) << got[3];

    // The end of the call updates the record: 3725000 ms is 1 h 2 min.
    report("4930123", "3725000", true);
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 8; }, 20000)) << receiver.output();
    got = lines();
    EXPECT_NE(got[5].find("\"id\": {\"name\": \"id\", \"value\": \"call-rec-1\"}"), std::string::npos) << got[5];
    EXPECT_NE(got[5].find("\"duration_hours\": {\"name\": \"duration_hours\", \"value\": \"1\"}"), std::string::npos);
    EXPECT_NE(got[5].find("\"duration_minutes\": {\"name\": \"duration_minutes\", \"value\": \"2\"}"),
              std::string::npos);

    // A number with a quote stays one literal; a contact whose work phone
    // differs is not linked.
    report("49' OR '1'='1", "0", false);
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 11; }, 20000)) << receiver.output();
    ASSERT_TRUE(net_test::run_until_web_clients_idle(5000));
    net_test::run_until([] { return false; }, 300);
    got = lines();
    ASSERT_EQ(got.size(), 11u) << receiver.output();
    EXPECT_NE(got[10].find("\"query\": \"contacts.phone_work='49'' OR ''1''=''1'\""), std::string::npos) << got[10];

    // An end report without a stored record makes a new one.
    crm fresh = get_crm_object(ss("3:9"));
    fresh.call_record_id.clear();
    fresh.update_object();
    report("4930123", "3725000", true);
    ASSERT_TRUE(net_test::run_until([&] { return lines().size() >= 13; }, 20000)) << receiver.output();
    got = lines();
    EXPECT_NE(got[12].find("\"rest_method\": \"set_entry\""), std::string::npos) << got[12];
    EXPECT_EQ(got[12].find("\"id\": {"), std::string::npos) << got[12];
    ASSERT_TRUE(net_test::run_until_web_clients_idle(5000));

    // The SugarCRM request line carries the session and digest in its query
    // (the protocol's form): the CRM's own lines mask them.
    const std::string logged = all_log_text(5);
    EXPECT_NE(logged.find("CRM send: " + address + "?method=login"), std::string::npos) << logged;
    for (const std::string& secret : {std::string("sugsess77secret"), digest, std::string("s3cret")})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << "\n" << logged;
}

} // namespace

} // namespace crm_test_cpp
