// The built-in scripts that reach outside services, in the process's one
// script context: hostile copies in their place cannot end the process and
// leave the context usable for the built-in ones again; acme.js asks no
// authority for names that one cannot certify, and nothing at all without
// an authority; mysql.js turns values into literals that MariaDB (Debian's
// mariadb-server, started for the suite) reads back as they were, so that
// no value changes what a statement does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "core/settings_reader.h"
#include "db/schema.h"
#include "db/settings_catalogue.h"
#include "links/db/mariadb.h"
#include "net/tcp_socket.h"
#include "script/bindings/http_bindings.h"
#include "script/bindings/mysql_bindings.h"
#include "script/hooks/acme_billing_hooks.h"
#include "script/hooks/event_hooks.h"
#include "script/hooks/provisioning_hooks.h"
#include "script/script_heap.h"
#include "script_fixture.h"
#include "support/log_capture.h"
#include "support/mariadb_peer.h"
#include "support/seam_override.h"

namespace outside_scripts_test_cpp {

using namespace pbx;
using namespace script_test;

namespace {

// The scripts of ours, in their load order.
constexpr const char* scripts[] = {"mysql.js", "oauth.js", "freshbooks.js", "crm.js", "google.js",
                                   "acme.js",  "guestlogin.js", "stats.js", "rps.js"};

// The settings the scripts read, by name; every other one is empty.
std::map<std::string, std::string>& settings()
{
    static std::map<std::string, std::string> values;
    return values;
}

shared_string fake_setting(int index)
{
    for (const auto& [name, value] : settings())
        if (ctrl_find_setting(ss(name)) == index)
            return ss(value);
    return shared_string();
}

// The requests the scripts queued: "METHOD scheme://address path", with
// their bodies and what answers them.
std::vector<std::string>& queued()
{
    static std::vector<std::string> list;
    return list;
}
struct queued_answer {
    std::string body;
    shared_string context, address;
    webclient_callback answer = nullptr;
};
std::vector<queued_answer>& answers()
{
    static std::vector<queued_answer> list;
    return list;
}

bool fake_request(int, const shared_string& context, const shared_string& scheme, const shared_string& address,
                  const shared_string& path, const shared_string& method, const shared_string& body,
                  const header_list&, webclient_callback answer, int, int, int, int, int)
{
    queued().push_back(str(method) + " " + str(scheme) + "://" + str(address) + str(path));
    answers().push_back({str(body), context, address, answer});
    return true;
}

// The server's answer to the request of that index.
void answer_request(size_t index, int status, const std::string& body)
{
    const queued_answer a = answers().at(index);
    a.answer(a.context, a.address, shared_string(), status, ss(body), header_list());
}

class outside_scripts : public script_fixture {
protected:
    void SetUp() override
    {
        script_fixture::SetUp();
        settings().clear();
        queued().clear();
        answers().clear();
        ctrl_read_registry = fake_setting;
        script_webclient_request = fake_request;
        for (const char* file : scripts)
            put_file(file, asset(file));
        for (const char* file : scripts)
            load_script(script_context, ss(file), get_script_text(ss(file)));
    }
    test_support::seam_override<settings_reader> reader_{ctrl_read_registry};
    test_support::seam_override<decltype(script_webclient_request)> requests_{script_webclient_request};
    test_support::seam_override<size_t> limit_{script_block_limit, size_t(8) * 1024 * 1024};
};

// Every hook that reaches these scripts, once; each must leave the stack
// as it was.
void call_everything(const std::string& what)
{
    duk_context* ctx = script_context;
    const int top = duk_get_top(ctx);
    for (const char* file : scripts) {
        load_script(ctx, ss(file), get_script_text(ss(file)));
        EXPECT_EQ(duk_get_top(ctx), top) << what << " load " << file;
    }
    jsAcmeChallenge(ss("/.well-known/acme-challenge/token"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " challenge";
    for (auto hook : {jsAcmeCreate, jsAcmeRefresh, jsAcmeDelete}) {
        hook({ss("pbx.example.org"), shared_string()});
        EXPECT_EQ(duk_get_top(ctx), top) << what << " acme";
    }
    jsEmitOAuthCode(ss("zoho-oauth-code"), 1, 1, ss("code"));
    jsEmitOAuthCode(ss("google-calendar-code"), 1, 1, ss("{\"code\":1}"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " oauth";
    jsEmitGuestLogin(0, ss("{\"domain\":\"x\",\"credential\":\"t\"}"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " guest";
    jsGetAcdInfo(0, 1, 1, ss("acd=1"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " acd info";
    jsRps(ss("add"), ss("001565123456"), ss("d"), 80, 443);
    EXPECT_EQ(duk_get_top(ctx), top) << what << " rps";
    run_posted_script(ss("system.emit('cdr', {domain: 'x', extensionlegs: [{extension: '1'}]});"));
    EXPECT_EQ(duk_get_top(ctx), top) << what << " cdr";
}

} // namespace

TEST_F(outside_scripts, hostile_copies_cannot_end_the_process_and_the_built_in_ones_answer_again)
{
    settings()["acme_url"] = "https://acme.test/directory";
    settings()["provuser"] = "account";
    settings()["provpath"] = "https://rps.test/xmlrpc";
    const char* every_hook =
        "function every_hook(fn) { ['acme', 'getAcdInfo', 'rps', 'off', 'emit', 'on']"
        ".forEach(function (n) { system[n] = fn; }); }\n";
    const char* cases[] = {
        "system = null;",
        "system = 42;",
        "delete this.system;",
        "every_hook(7);",
        "every_hook({});",
        "every_hook(function () { return new Proxy({}, {get: function () { throw 'trap'; }}); });",
        "every_hook(function () { return [1, {}]; });",
        "every_hook(function () { throw 'string'; });",
        "every_hook(function () { throw new TypeError('typed'); });",
        "every_hook(function deep() { return deep() + 1; });",
        "every_hook(function () { var s = 'x'; for (;;) s += s; });",
        // The namespaces of the built-in scripts taken over.
        "Acme = OAuth = Google = Crm = FreshBooks = Rps = Stats = GuestLogin = MySQL = 5;",
        "throw new Error('at load');",
    };
    eval("var outside_saved = [system, system.off, system.emit, system.on];");
    int n = 0;
    for (const char* c : cases) {
        const std::string text = std::string(every_hook) + c + "\n// case " + std::to_string(++n);
        for (const char* file : scripts)
            put_file(file, text);
        call_everything(c);
        eval("this.system = outside_saved[0]; system.off = outside_saved[1]; system.emit = outside_saved[2];"
             " system.on = outside_saved[3];");
        EXPECT_EQ(eval("typeof system.random"), "function") << c;
    }

    // The built-in scripts load again over what the hostile ones left.
    test_support::log_capture log(log_category_script, 9);
    for (const char* file : scripts)
        put_file(file, asset(file));
    call_everything("built-in");
    EXPECT_EQ(eval("[typeof system.acme, typeof system.getAcdInfo, typeof system.rps, typeof Acme.handle,"
                   " typeof OAuth.token, typeof Google.identity, typeof Crm.report, typeof FreshBooks.logCall,"
                   " typeof Rps.rps, typeof MySQL.format].join()"),
              "function,function,function,function,function,function,function,function,function,function");
    EXPECT_EQ(str(jsAcmeChallenge(ss("/.well-known/acme-challenge/unknown"))), "");
    EXPECT_EQ(eval("MySQL.format('SELECT ?', [\"it's\"])"), "SELECT 'it\\'s'");
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("Script error"), std::string::npos) << line;
}

// Without an authority nothing is asked, and nothing is logged. With our
// default, a public authority, only names of the public DNS are asked
// for: a name of one label, an address, a wildcard (HTTP-01 proves none)
// or a name of a reserved domain is never sent anywhere. An authority of
// one's own is asked for every host name.
TEST_F(outside_scripts, acme_asks_only_for_names_an_authority_can_certify)
{
    test_support::log_capture log(log_category_script, 9);
    jsAcmeCreate({ss("pbx.example.org")});
    jsAcmeRefresh({ss("pbx.example.org")});
    jsAcmeDelete({ss("pbx.example.org")});
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(log.lines().empty()) << log.all();

    const char* const public_directory = "https://acme-v02.api.letsencrypt.org/directory";
    struct case_ {
        const char* name;
        bool public_asked, own_asked;
    } cases[] = {
        {"pbx.company.org", true, true},  {"PBX.Company.ORG", true, true}, {"localhost", false, false},
        {"pbx", false, false},            {"10.1.2.3", false, false},     {"*.company.org", false, false},
        {"a.test", false, true},          {"pbx.example.com", false, true}, {"phones.local", false, true},
        {"x.localhost", false, true},     {"bad_name.org", false, false},
    };
    for (const case_& c : cases) {
        for (const bool own : {false, true}) {
            settings()["acme_url"] = own ? "https://ca.corp.internal/acme/directory" : public_directory;
            queued().clear();
            jsAcmeCreate({ss(c.name)});
            const bool asked = !queued().empty();
            EXPECT_EQ(asked, own ? c.own_asked : c.public_asked) << c.name << (own ? " (own)" : " (public)");
            if (asked)
                EXPECT_EQ(queued()[0], own ? "GET https://ca.corp.internal:443/acme/directory"
                                           : "GET https://acme-v02.api.letsencrypt.org:443/directory")
                    << c.name;
            // A new start for the same name waits for the order under way.
            queued().clear();
            jsAcmeRefresh({ss(c.name)});
            EXPECT_TRUE(queued().empty()) << c.name;
            // The name goes, and with it the order under way.
            jsAcmeDelete({ss(c.name)});
        }
    }
}

// The record of a call as the exchange stores it (times in its text form
// of seconds) reaches HubSpot through the exchange's own CDR event: the
// caller's contact is looked up, and the call is logged with its start,
// its talk time and its direction.
// The CRM script wants the records of the domains that report to a CRM
// only: for the others the exchange makes no record's object.
TEST_F(outside_scripts, the_crm_script_wants_only_the_calls_of_domains_with_a_crm)
{
    add_domain("none.example");
    const int32_t other = add_domain("other-crm.example");
    tables::domains.set(other, ss("crm_system"), ss("salesforce"), false, false);
    for (const char* kind : {"hubspot", "zoho", "freshbooks"}) {
        const std::string name = std::string(kind) + ".example";
        tables::domains.set(add_domain(name.c_str()), ss("crm_system"), ss(kind), false, false);
        EXPECT_EQ(eval("Crm.report.wants('" + name + "')"), "true") << kind;
    }
    EXPECT_EQ(eval("[Crm.report.wants('none.example'), Crm.report.wants('other-crm.example'), "
                   "Crm.report.wants('')].join(' ')"),
              "false false false");
}

TEST_F(outside_scripts, a_stored_call_record_reaches_the_domains_crm)
{
    const int32_t domain = add_domain("crm.example");
    tables::domains.set(domain, ss("crm_system"), ss("hubspot"), false, false);
    tables::domains.set(domain, ss("hubspot_api_key"), ss("hs-token"), false, false);
    const int32_t ann = add_account(domain, "extensions", "40");
    const auto record = [](indexed_table& t, const std::map<std::string, std::string>& values) {
        const int32_t id = t.create(false);
        for (const auto& [column, value] : values)
            t.set(id, ss(column), ss(value), false);
        return id;
    };
    const int32_t cdr = record(tables::cdr, {{"i", "call-7"}, {"f", "\"Bob\" <sip:+4930555@crm.example>"},
                                             {"t", "<sip:40@crm.example>"}, {"t0", "1700000000.250"},
                                             {"t1", "1700000002.0"}, {"t2", "1700000065.500"}});
    record(tables::cdre, {{"cid", "call-7"}, {"u", accounts_test::id(ann)}, {"o", "i"}});
    jsEmitCdr(domain, cdr);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0], "POST https://api.hubapi.com:443/crm/v3/objects/contacts/search");
    EXPECT_NE(answers()[0].body.find("\"value\":\"+4930555\""), std::string::npos) << answers()[0].body;
    answer_request(0, 200, "{\"total\":0,\"results\":[]}");
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(queued()[1], "POST https://api.hubapi.com:443/crm/v3/objects/calls");
    EXPECT_EQ(answers()[1].body,
              "{\"properties\":{\"hs_timestamp\":\"2023-11-14T22:13:20.000Z\",\"hs_call_title\":\"Call from +4930555\","
              "\"hs_call_direction\":\"INBOUND\",\"hs_call_duration\":\"63000\",\"hs_call_from_number\":\"+4930555\","
              "\"hs_call_to_number\":\"40\",\"hs_call_status\":\"COMPLETED\"}}");
}

namespace {

class mysql_script : public outside_scripts {
protected:
    static void SetUpTestSuite() { db_ = std::make_unique<mariadb_peer::server>(); }
    static void TearDownTestSuite() { db_.reset(); }
    void SetUp() override
    {
        outside_scripts::SetUp();
        mariadb_connections.clear();
        ASSERT_TRUE(db_->ready()) << "the MariaDB server did not start";
        eval("var sqlDb = new MySQL({address: '" + db_->address() +
             "', database: 'pbx', username: 'pbx', password: 'pbx-pw'}), sqlGot = [];"
             "function sqlKeep(error, rows, columns) { sqlGot.push(JSON.stringify([error, rows, columns])); }");
    }
    void TearDown() override
    {
        mariadb_connections.clear();
        outside_scripts::TearDown();
    }

    // Serves the connections as the main loop does until count answers
    // are in (hang guard: 20 s).
    static void serve_until(int count)
    {
        for (int round = 0; round < 2000 && std::stoi(eval("sqlGot.length")) < count; ++round) {
            std::vector<std::pair<shared_string, tcp_connection*>> links;
            for (auto& [key, c] : mariadb_connections)
                if (c->connection && c->connection->handle() >= 0)
                    links.emplace_back(key, c->connection);
            if (links.empty())
                return;
            for (auto& [key, connection] : links) {
                if (connection->wants_write())
                    connection->send(shared_string());
                pollfd p{connection->handle(), POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                const shared_string data = connection->receive();
                if (data.empty()) {
                    connection->close();
                    mariadb_closed(key);
                } else {
                    mariadb_receive(key, data);
                }
                break;
            }
        }
    }

    static inline std::unique_ptr<mariadb_peer::server> db_;
};

} // namespace

// Values of every kind go in through ? and come back as they were; a value
// that would end a literal early only ever is a value; ?? names a column.
TEST_F(mysql_script, values_come_back_as_they_went_in)
{
    eval("sqlDb.query('SET NAMES utf8mb4', sqlKeep);"
         "sqlDb.query('CREATE TABLE ?? (id INT, name VARCHAR(60), note TEXT, photo BLOB, seen DATETIME)"
         " CHARACTER SET utf8mb4', ['people'], sqlKeep);"
         "sqlDb.query('INSERT INTO people VALUES (?), (?)', [[1, \"O'Neil \\\\ \\\"q\\\" _%\", 'line\\nbreak \\u00e4\\u20ac',"
         " new Uint8Array([0, 39, 92, 255]), new Date(Date.UTC(2024, 1, 29, 23, 5, 9))],"
         " [2, \"x' OR '1'='1\", null, null, null]], sqlKeep);"
         "sqlDb.query('SELECT id, name, note, seen FROM people WHERE name = ?', [\"O'Neil \\\\ \\\"q\\\" _%\"], sqlKeep);"
         "sqlDb.query('SELECT COUNT(*) AS n FROM people WHERE name = ?', [\"x' OR '1'='1' OR 'a'='a\"], sqlKeep);"
         "sqlDb.query('SELECT HEX(photo) AS h, ?? FROM people WHERE id = ?', ['note', 2], sqlKeep);"
         "sqlDb.query('SELEC nothing', sqlKeep);");
    serve_until(7);
    ASSERT_EQ(eval("sqlGot.length"), "7");
    EXPECT_EQ(eval("sqlGot[2]"), "[null,[],[]]");
    EXPECT_EQ(eval("sqlGot[3]"),
              "[null,[{\"id\":\"1\",\"name\":\"O'Neil \\\\ \\\"q\\\" _%\",\"note\":\"line\\nbreak \xc3\xa4\xe2\x82\xac\","
              "\"seen\":\"2024-02-29 23:05:09\"}],[\"id\",\"name\",\"note\",\"seen\"]]");
    EXPECT_EQ(eval("sqlGot[4]"), "[null,[{\"n\":\"0\"}],[\"n\"]]");
    // SQL NULL comes back as the client gives it.
    EXPECT_EQ(eval("JSON.parse(sqlGot[5])[1][0].h"), "");
    EXPECT_EQ(eval("JSON.parse(sqlGot[6])[0].code"), "1064");
    EXPECT_EQ(mariadb_connections.size(), 1u);

    // The bytes of a blob, with bytes: true.
    eval("new MySQL({address: '" + db_->address() +
         "', database: 'pbx', username: 'pbx', password: 'pbx-pw', bytes: true})"
         ".query('SELECT photo FROM people WHERE id = ?', [1], function (e, rows) {"
         " sqlGot.push(Array.prototype.join.call(rows[0].photo, ',')); });");
    serve_until(8);
    EXPECT_EQ(eval("sqlGot[7]"), "0,39,92,255");
}

} // namespace outside_scripts_test_cpp
