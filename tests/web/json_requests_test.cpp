// The JSON requests of the web pages: the dispatcher behind the web server,
// the dictionary texts, the paged call history and recordings, and the
// lists of trunks, domains and music-on-hold sources, each with who may ask.
#include "web/forms/json_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "call/neighbours.h"
#include "db/neighbours.h"
#include "sip/wire.h"
#include "core/json_value.h"
#include "db/indexed_table.h"
#include "db/schema.h"
#include "forms_fixture.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/forms/dictionary.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace json_requests_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

struct json_answer {
    std::string status; // "200 Ok"
    std::string type;
    std::string body;
};

class json_requests : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        settings[setting_http_content] = "plain";
        dict_clear();
        // An administrator of the domain acting for alice's account.
        session("s2a", session_domain_admin, alice);
    }
    void TearDown() override
    {
        dict_clear();
        forms_fixture::TearDown();
    }

    // The request through the web server (no cookie for an empty session).
    json_answer ask(const std::string& session_id, const std::string& body)
    {
        const std::string raw = post(session_id, "", "application/json", body);
        json_answer a;
        const size_t line_end = raw.find("\r\n");
        a.status = raw.substr(9, line_end - 9);
        const size_t type = raw.find("Content-Type: ");
        if (type != std::string::npos)
            a.type = raw.substr(type + 14, raw.find("\r\n", type) - type - 14);
        const size_t head_end = raw.find("\r\n\r\n");
        a.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
        return a;
    }
    std::string body_of(const std::string& session_id, const std::string& body)
    {
        const json_answer a = ask(session_id, body);
        EXPECT_EQ(a.status, "200 Ok") << body;
        return a.body;
    }

    // A call of the call history: its "cdr" row, a "cdre" row for each
    // (account, connect value), a "cdrt" row for each trunk.
    int32_t add_call(const std::string& call_id, const std::string& from,
                     const std::vector<std::pair<std::string, std::string>>& legs,
                     const std::vector<std::string>& trunks = {})
    {
        indexed_table& cdr = tables::cdr;
        const int32_t row = cdr.create(false);
        cdr.set(row, "i", text(call_id), false);
        cdr.set(row, "f", text(from), false);
        cdr.set(row, "t", text("<sip:+4940" + call_id.substr(5) + "@pbx.test>"), false);
        cdr.set(row, "t0", text("t0-" + call_id), false);
        cdr.set(row, "t2", text("t2-" + call_id), false);
        cdr.set(row, "calledback", "false", true);
        for (const auto& [account, connect] : legs)
            add_leg(call_id, account, connect);
        for (const std::string& trunk_id : trunks) {
            const int32_t t = tables::cdrt.create(false);
            tables::cdrt.set(t, "cid", text(call_id), false);
            tables::cdrt.set(t, "i", text(trunk_id), true);
        }
        return row;
    }
    static int32_t add_leg(const std::string& call_id, const std::string& account, const std::string& connect)
    {
        const int32_t e = tables::cdre.create(false);
        tables::cdre.set(e, "cid", text(call_id), false);
        tables::cdre.set(e, "u", text(account), false);
        tables::cdre.set(e, "c", text(connect), true);
        return e;
    }

    // The "id" members of a list answer, in order.
    static std::vector<int> ids(const std::string& body)
    {
        std::vector<int> out;
        const json_value list{text(body)};
        for (const json_value& entry : list.array) {
            const auto id = entry.object.find(std::string_view("id"));
            out.push_back(id == entry.object.end() ? -1 : int(id->second.number));
        }
        return out;
    }
};

// Checks that python's json module reads the text and gives it back as
// compact JSON.
std::string python_json(const std::string& body)
{
    const peer::result r = peer::run(
        "/usr/bin/python3 -c \"import json,sys; print(json.dumps(json.load(sys.stdin), separators=(',',':')))\"",
        body);
    return r.ok ? r.out : "unreadable: " + r.out;
}

} // namespace

TEST_F(json_requests, the_dispatcher_answers_only_its_actions)
{
    test_support::log_capture log(log_category_webserver, 5);
    log_domain(5);
    struct case_ {
        const char* body;
        const char* status;
    };
    const std::string big(5 * 1024 * 1024, 'x');
    const std::string five_mb = "{\"x\":\"" + big + "\",\"action\":\"nothing\"}";
    const std::string deep = std::string(100000, '[');
    const case_ cases[] = {
        {"{\"action\":\"dict_load\"}", "404 Not Found"},
        {"{\"action\":\"LOAD-DOMAINS\"}", "404 Not Found"},
        {"{\"action\":5}", "404 Not Found"},
        {"{}", "404 Not Found"},
        {"[{\"action\":\"load-domains\"}]", "404 Not Found"},
        {"42", "404 Not Found"},
        {"", "404 Not Found"},
        {"{\"action\":\"load-domains\"", "200 Ok"},
        {deep.c_str(), "404 Not Found"},
    };
    dict_set(text("g"), text("save"), text("en"), text("Save"));
    for (const case_& k : cases) {
        const json_answer a = ask("s0", k.body);
        EXPECT_EQ(a.status, k.status) << std::string(k.body).substr(0, 40);
        EXPECT_EQ(a.type, "application/json");
        if (a.status != "200 Ok")
            EXPECT_EQ(a.body, "");
    }
    // Beyond the web server's request limit: straight to the dispatcher.
    json_caller admin;
    admin.type = session_builtin_admin;
    int status = 200;
    shared_string reason("Ok"), answer;
    json_dispatch(admin, text(five_mb), status, reason, answer);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(str(answer), "");
    EXPECT_EQ(str(dict_text()), "{\n\"en\":{\n \"g\":{\n  \"save\":\"Save\"\n }\n}}");
    EXPECT_TRUE(log.has("5 JSON request dict_load")) << log.all();
    const std::vector<std::string> lines = domain_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5 5 JSON request dict_load"), lines.end());
}

TEST_F(json_requests, dictionary_texts_for_system_administrators)
{
    dict_set(text("dom_adrbook"), text("title"), text("en"), text("Address book"));
    dict_set(text("dom_adrbook"), text("title"), text("de"), text("Adressbuch"));
    find_or_create_session(text("s0")).set("lang", text("de"));
    const std::string german = "{\"original\":\"Address book\",\"translation\":\"Adressbuch\"}";
    const std::string english = "{\"original\":\"Address book\",\"translation\":\"Address book\"}";
    struct case_ {
        const char* session;
        const char* body;
        std::string answer;
    };
    const case_ cases[] = {
        {"s0", "{\"action\":\"dict-load\",\"id\":\"dom_adrbook.htm#title\"}", german},
        {"s0", "{\"action\":\"dict-load\",\"id\":\"##dom_adrbook.htm##title\",\"page\":\"x\"}", german},
        {"s0", "{\"action\":\"dict-load\",\"id\":\"title\",\"page\":\"dom_adrbook.htm\"}", german},
        // No "lang" in the session: English.
        {"s1", "{\"action\":\"dict-load\",\"id\":\"title\",\"page\":\"dom_adrbook.htm\"}", english},
        {"s0", "{\"action\":\"dict-load\",\"id\":\"nothing\",\"page\":\"dom_adrbook.htm\"}",
         "{\"original\":\"\",\"translation\":\"\"}"},
    };
    for (const case_& k : cases)
        EXPECT_EQ(body_of(k.session, k.body), k.answer) << k.body;

    for (const char* who : {"s2", "s3", "s4", ""})
        for (const char* action : {"dict-load", "dict-save"}) {
            const json_answer a =
                ask(who, std::string("{\"action\":\"") + action + "\",\"id\":\"title\",\"page\":\"p\",\"text\":\"x\"}");
            EXPECT_EQ(a.status, "403 Forbidden") << who << action;
            EXPECT_EQ(a.body, "");
        }
    EXPECT_FALSE(dict_has(text("p"), text("title"), text("de")));

    // Saved at once and in dict.json; a session without a language saves
    // English, where it is read.
    EXPECT_EQ(body_of("s0", "{\"action\":\"dict-save\",\"id\":\"dom_adrbook#title\",\"text\":\"Adressen\"}"), "");
    EXPECT_EQ(body_of("s1", "{\"action\":\"dict-save\",\"id\":\"title\",\"page\":\"dom_adrbook\",\"text\":\"Book\"}"),
              "");
    EXPECT_EQ(body_of("s0", "{\"action\":\"dict-load\",\"id\":\"dom_adrbook.htm#title\"}"),
              "{\"original\":\"Book\",\"translation\":\"Adressen\"}");
    dict_clear();
    dict_load();
    EXPECT_EQ(str(dict_translate(text("dom_adrbook"), text("title"), text("de"))), "Adressen");
}

TEST_F(json_requests, call_history_pages_newest_first)
{
    const std::string a = std::to_string(alice), b = std::to_string(bob);
    // Twenty calls of alice, every third one missed; bob took part in the
    // fifth; two of alice's records whose call is gone.
    std::vector<int32_t> calls;
    for (int n = 1; n <= 20; ++n) {
        const std::string id = "call-" + std::to_string(100 + n);
        std::vector<std::pair<std::string, std::string>> legs = {{a, n % 3 == 0 ? (n % 2 ? "" : "0") : "1"}};
        if (n == 5) {
            legs.push_back({b, "1"});
            legs.push_back({a, "1"});
            legs.push_back({"x7", "1"});
            // Not a JSON number as it stands: a string.
            legs.push_back({"007", "1"});
        }
        calls.push_back(add_call(id, "\"Ann\" <sip:+4930123456@pbx.test>", legs, n == 5 ? std::vector<std::string>{"7", "7", "9"}
                                                                  : std::vector<std::string>{}));
        if (n == 10 || n == 11)
            add_leg("gone-" + std::to_string(n), a, "0");
    }

    EXPECT_EQ(body_of("", "{\"action\":\"load-cdr-summary\"}"), "[]");
    EXPECT_EQ(body_of("", "{\"action\":\"count-cdr-summary\"}"), "0");
    EXPECT_EQ(body_of("s2", "{\"action\":\"load-cdr-summary\"}"), "[]");
    // Every record of the account, the gone calls' too; missed: those with
    // a call and a connect value of 0 or empty.
    EXPECT_EQ(body_of("s3", "{\"action\":\"count-cdr-summary\"}"), "23");
    EXPECT_EQ(body_of("s3", "{\"action\":\"count-cdr-summary\",\"missed\":true}"), "6");
    EXPECT_EQ(body_of("s3", "{\"action\":\"count-cdr-summary\",\"missed\":1}"), "23");

    struct case_ {
        const char* body;
        std::vector<int> calls; // 1..20: the n-th call
    };
    const case_ cases[] = {
        {"{\"action\":\"load-cdr-summary\",\"start\":10,\"length\":5}", {10, 9, 8, 7, 6}},
        {"{\"action\":\"load-cdr-summary\",\"start\":0,\"length\":3}", {20, 19, 18}},
        {"{\"action\":\"load-cdr-summary\",\"start\":2}", {18}},
        {"{\"action\":\"load-cdr-summary\",\"start\":2,\"length\":0}", {18}},
        {"{\"action\":\"load-cdr-summary\",\"start\":\"2\",\"length\":\"2\"}", {20}},
        {"{\"action\":\"load-cdr-summary\",\"start\":1.9,\"length\":2.9}", {19, 18}},
        {"{\"action\":\"load-cdr-summary\",\"missed\":true,\"start\":1,\"length\":2}", {15, 12}},
        {"{\"action\":\"load-cdr-summary\",\"start\":30,\"length\":5}", {}},
        {"{\"action\":\"load-cdr-summary\",\"start\":18,\"length\":1e12}", {3, 2, 1}},
    };
    for (const case_& k : cases) {
        std::vector<int> expected;
        for (const int n : k.calls)
            expected.push_back(calls[size_t(n - 1)]);
        const std::string body = body_of("s3", k.body);
        std::vector<int> got = ids(body);
        if (std::string(k.body).find("\"start\":10") != std::string::npos)
            EXPECT_EQ(python_json(body), body + "\n");
        EXPECT_EQ(got, expected) << k.body << "\n" << body;
    }

    // One entry in full: extensions and trunks distinct, numbers bare and
    // other values as strings; a user sees full numbers.
    const std::string fifth = std::to_string(calls[4]);
    const std::string entry = "{\"id\":" + fifth + ",\"call_id\":\"call-105\",\"calledback\":\"false\",\"domain\":" +
                              std::to_string(domain) +
                              ",\"from\":\"\\\"Ann\\\" <sip:+4930123456@pbx.test>\",\"to\":\"<sip:+4940105@pbx.test>\",\"start\":\"t0-call-105\",\"connect\":\"1\","
                              "\"end\":\"t2-call-105\",\"extensions\":[" + a + "," + b + ",\"x7\",\"007\"],\"trunks\":[7,9]}";
    const std::string after_sixth = "{\"action\":\"load-cdr-summary\",\"start\":15,\"length\":1}";
    EXPECT_EQ(body_of("s3", after_sixth), "[" + entry + "]");

    // An administrator of a domain with "lastdigits" sees the last digits
    // masked; a user never does.
    // Numbers are found in the name-addresses as the SIP code reads them.
    test_support::seam_override<bool (*)(const shared_string&, shared_string&, shared_string&)> saved_number{
        db_neighbours.name_addr_number};
    test_support::seam_override<shared_string (*)(const shared_string&, const shared_string&, const shared_string&)>
        saved_with_number{db_neighbours.name_addr_with_number};
    db_neighbours.name_addr_number = name_addr_number;
    db_neighbours.name_addr_with_number = name_addr_with_number;
    settings[222] = "4";
    tables::domains.set(domain, "lastdigits", "true", true, false);
    const std::string masked = body_of("s2a", after_sixth);
    EXPECT_NE(masked.find("\"from\":\"\\\"Ann\\\" <sip:+493012XXXX@pbx.test>\",\"to\":\"<sip:+494XXXX@pbx.test>\""),
              std::string::npos)
        << masked;
    EXPECT_EQ(body_of("s3", after_sixth), "[" + entry + "]");
    tables::domains.set(domain, "lastdigits", "TRUE", true, false);
    EXPECT_EQ(body_of("s2a", after_sixth), "[" + entry + "]");
}

TEST_F(json_requests, recordings_of_the_domain_and_the_account)
{
    const int32_t group = add_account(domain, "acds", "70");
    indexed_table& recs = tables::recs;
    // A row file that could not be written leaves the row's unindexed
    // values empty when read back: a failure says which write failed.
    test_support::log_capture log(log_category_general, 0);
    // Newest last: alice's, the group's, alice's without its call row, bob's.
    struct rec_ {
        int32_t agent;
        int32_t in_group;
        bool with_call;
    };
    std::vector<int32_t> rows;
    int n = 0;
    for (const rec_& r : {rec_{alice, 0, true}, rec_{bob, group, true}, rec_{alice, 0, false}, rec_{bob, 0, true}}) {
        const std::string cid = "rec-call-" + std::to_string(++n);
        const int32_t row = recs.create(false);
        recs.set(row, "d", shared_string(domain), false);
        recs.set(row, "e", shared_string(r.agent), false);
        recs.set(row, "a", r.in_group ? shared_string(r.in_group) : shared_string(), false);
        recs.set(row, "c", text(cid), false);
        recs.set(row, "s", "done", true);
        rows.push_back(row);
        if (r.with_call) {
            const int32_t info = tables::cdri.create(false);
            tables::cdri.set(info, "cid", text(cid), false);
            tables::cdri.set(info, "f", text("from-" + std::to_string(n)), false);
            tables::cdri.set(info, "t", "to", false);
            tables::cdri.set(info, "s", "1700000000.5", true);
        }
    }
    const int32_t elsewhere = recs.create(false);
    recs.set(elsewhere, "d", shared_string(other_domain), false);
    recs.set(elsewhere, "e", shared_string(alice), true);
    // Alice may play the group's recordings.
    test_support::seam_override<call_control_services> saved_call_control{call_control};
    call_control.check_permission = [](int32_t account, int32_t other, const shared_string& what, int32_t) {
        call("permission " + std::to_string(account) + " " + std::to_string(other) + " " + str(what));
        return true;
    };

    const std::string own = "\"extension\":" + std::to_string(alice);
    const auto entry = [&](size_t i, int32_t agent, int32_t in_group, int from) {
        return "{\"file\":" + std::to_string(rows[i]) + ",\"from\":\"from-" + std::to_string(from) +
               "\",\"to\":\"to\",\"agent\":" + std::to_string(agent) + ",\"group\":" + std::to_string(in_group) +
               ",\"status\":\"done\",\"time\":\"1700000000.5\"}";
    };
    struct case_ {
        const char* session;
        std::string body;
        std::string answer;
    };
    const case_ cases[] = {
        {"s3", "{\"action\":\"count-recordings\"," + own + "}", "3"},
        {"s3", "{\"action\":\"load-recordings\"," + own + ",\"start\":0,\"length\":2}",
         "[" + entry(1, bob, group, 2) + "]"},
        {"s3", "{\"action\":\"load-recordings\"," + own + ",\"start\":1,\"length\":5}",
         "[" + entry(1, bob, group, 2) + ",\n" + entry(0, alice, 0, 1) + "]"},
        {"s3", "{\"action\":\"load-recordings\",\"extension\":" + std::to_string(bob) + "}", ""},
        {"s3", "{\"action\":\"count-recordings\"}", ""},
        {"s2", "{\"action\":\"count-recordings\"}", "4"},
        {"s2", "{\"action\":\"load-recordings\",\"group\":" + std::to_string(group) + ",\"length\":9}",
         "[" + entry(1, bob, group, 2) + "]"},
        {"s0", "{\"action\":\"load-recordings\",\"start\":0,\"length\":1}", "[" + entry(3, bob, 0, 4) + "]"},
        {"", "{\"action\":\"count-recordings\"}", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(body_of(k.session, k.body), k.answer) << k.session << " " << k.body << "\n" << log.all();
    EXPECT_NE(std::find(web_calls.begin(), web_calls.end(),
                        "permission " + std::to_string(alice) + " " + std::to_string(group) + " playrec"),
              web_calls.end());
}

TEST_F(json_requests, lists_of_trunks_domains_and_music_on_hold)
{
    const int32_t global = add_trunk_row(other_domain, "everywhere");
    tables::trunks.set(global, "global", "true", true, false);
    tables::trunks.set(trunk, "reg_account", "acct\"1", false, false);
    tables::trunks.set(trunk, "reg_registrar", "sip.example", true, false);
    const std::string t = std::to_string(trunk), g = std::to_string(global), o = std::to_string(other_trunk);
    const std::string lo = "{\"lo\":{\"name\":\"Loopback\"}";
    const std::string d = std::to_string(domain), od = std::to_string(other_domain);
    table& mohs = tables::mohs;
    std::vector<int32_t> moh;
    for (const int32_t in : {domain, other_domain, 0}) {
        const int32_t row = mohs.create(false);
        mohs.set(row, "domain", in ? shared_string(in) : shared_string(), false, false);
        mohs.set(row, "name", text("moh" + std::to_string(in)), false, false);
        mohs.set(row, "type", "wav", false, false);
        mohs.set(row, "file", "moh.wav", true, false);
        moh.push_back(row);
    }
    const auto moh_entry = [&](size_t i, int32_t in) {
        return "\"" + std::to_string(moh[i]) + "\":{\"domain\":" + std::to_string(in) + ",\"name\":\"moh" +
               std::to_string(in) + "\",\"type\":\"wav\",\"file\":\"moh.wav\"}";
    };
    const std::string trunk_entry = "{\"id\":" + t +
                                    ",\"name\":\"carrier\",\"type\":\"\",\"disabled\":\"\",\"account\":\"acct\\\"1\","
                                    "\"proxy\":\"\",\"registrar\":\"sip.example\",\"direction\":\"\",\"ani\":\"\","
                                    "\"global\":\"\",\"status1\":\"\",\"status2\":\"\"}";
    struct case_ {
        const char* session;
        const char* action;
        std::string answer;
    };
    const case_ cases[] = {
        {"s3", "list-trunks", lo + ",\"" + t + "\":{\"name\":\"carrier\"},\"" + g + "\":{\"name\":\"everywhere\"}}"},
        {"s0", "list-trunks",
         lo + ",\"" + t + "\":{\"name\":\"carrier\"},\"" + o + "\":{\"name\":\"elsewhere\"},\"" + g +
             "\":{\"name\":\"everywhere\"}}"},
        {"", "list-trunks", ""},
        {"s1", "load-domains", "{\"" + d + "\":{\"name\":\"pbx.test\"},\n\"" + od + "\":{\"name\":\"other.test\"}}"},
        {"s2", "load-domains", ""},
        {"", "load-domains", ""},
        {"s0", "load-trunks", "[" + trunk_entry + "]"},
        {"s2", "load-trunks", "[" + trunk_entry + "]"},
        {"s3", "load-trunks", ""},
        {"s4", "load-trunks", ""},
        {"", "load-trunks", ""},
    };
    for (const case_& k : cases)
        EXPECT_EQ(body_of(k.session, std::string("{\"action\":\"") + k.action + "\"}"), k.answer)
            << k.session << " " << k.action;

    const case_ moh_cases[] = {
        {"s0", "{\"action\":\"load-mohs\",\"domain\":1}",
         "{" + moh_entry(0, domain) + ",\n" + moh_entry(1, other_domain) + ",\n" + moh_entry(2, 0) + "}"},
        {"s0", "{\"action\":\"load-mohs\",\"domain\":true}", "{" + moh_entry(0, domain) + "}"},
        {"s3", "{\"action\":\"load-mohs\",\"domain\":true}", "{" + moh_entry(0, domain) + "}"},
        {"s3", "{\"action\":\"load-mohs\",\"domain\":1}", ""},
        {"s2", "{\"action\":\"load-mohs\"}", ""},
        {"", "{\"action\":\"load-mohs\",\"domain\":true}", ""},
    };
    for (const case_& k : moh_cases)
        EXPECT_EQ(body_of(k.session, k.action), k.answer) << k.session << " " << k.action;
    EXPECT_EQ(python_json(body_of("s0", "{\"action\":\"load-mohs\"}")).substr(0, 2), "{\"");
}

TEST_F(json_requests, administrator_credentials_act_as_the_built_in_administrator)
{
    // A request from a trusted address without a session (access 0).
    const json_caller caller = json_caller_of(connection(), 0);
    EXPECT_EQ(caller.type, session_builtin_admin);
    int status = 200;
    shared_string reason("Ok"), answer;
    json_dispatch(caller, text("{\"action\":\"load-domains\"}"), status, reason, answer);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(str(answer).substr(0, 2), "{\"");
    EXPECT_EQ(json_caller_of(connection(), 4).type, session_none);
}

} // namespace json_requests_test_cpp
