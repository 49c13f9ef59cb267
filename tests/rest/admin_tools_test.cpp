// The administrators' tools through the router: the number list, the
// access list, the redirect-service sync, the test and CDR mails, the text
// file editor and the translation edit mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "db/settings_store.h"
#include "domain_admin_fixture.h"
#include "mail/smtp/email_message.h"
#include "mail/smtp/smtp_client.h"
#include "net/access_list.h"
#include "prov/neighbours.h"
#include "rest/neighbours.h"
#include "rest/wire.h"
#include "web/forms/dict_service.h"
#include "web/forms/dictionary.h"
#include "support/seam_override.h"

namespace admin_tools_test_cpp {

using namespace pbx;
using namespace rest_test;

// The recorders put in place of hooks append here, and the tests compare the whole vector, so both
// the set of hook calls and their order count. It outlives a single test, which is why SetUp
// empties it and the table-driven tests empty it again before each case.
std::vector<std::string> calls;

// Starts each test with an empty access list, an empty call log and jsRps replaced by a recorder,
// on top of the users and domains of domain_admin_fixture. The tests send requests through the
// router, then look at the answer and at what changed behind it: tables, the access list in
// memory, files, the log or the recorded calls.
class admin_tools : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        // The base is set up first. The access list is reached through free functions and is
        // shared by all tests in the process, so an entry left behind would change what check()
        // returns in the next one.
        domain_admin_fixture::SetUp();
        access_list_clear();
        calls.clear();
        // Writes "rps", the operation, the MAC and the domain name, separated by blanks, and
        // ignores the two numbers. With an empty MAC and domain the text is "rps reset" followed
        // by two blanks, which an expected value has to keep.
        prov_neighbours.jsRps = [](const shared_string& operation, const shared_string& mac,
                                   const shared_string& domain_name, int, int) {
            calls.push_back("rps " + str(operation) + " " + str(mac) + " " + str(domain_name));
        };
    }
    void TearDown() override
    {
        // The list is emptied while the base fixture's environment still stands, so the order is
        // the reverse of SetUp.
        access_list_clear();
        domain_admin_fixture::TearDown();
    }

    // The rows of "accesslist" as "adr/mask type comment", by id.
    static std::vector<std::string> access_rows()
    {
        std::vector<std::string> out;
        table& t = tables::accesslist;
        // Rows come in the table's own order, and an id of zero or below ends the walk. The tests
        // rely on that order when they compare whole vectors.
        for (int32_t row = t.first(); row > 0; row = t.next(row))
            out.push_back(str(t.get(row, "adr")) + "/" + str(t.get(row, "mask")) + " " + str(t.get(row, "type")) +
                          " " + str(t.get(row, "comment")));
        return out;
    }
    // Asks the list that is matched in memory, not the table, so a test can tell whether a stored
    // row has taken effect. The result is 1 when an allowing entry matches, -1 when a blocking one
    // does, and 0 when nothing covers the address.
    static int check(const char* address, int port, int type = access_udp)
    {
        return access_list_check(address_port(ip_text_to_bytes(shared_string(address)), port), type);
    }
    answer admin(const char* method, const std::string& path, const std::string& body = "")
    {
        return call(system_admin(), method, path, body);
    }

private:
    // As a member it is built before SetUp runs, so it takes in prov_neighbours before jsRps is
    // replaced there, and it lives until after TearDown.
    test_support::seam_override<prov_neighbour_services> saved_prov_{prov_neighbours};
};

TEST_F(admin_tools, other_methods_log_the_unsupported_call_and_answer_404)
{
    struct cse {
        const char* method;
        const char* path;
        const char* line;
    } cases[] = {
        {"POST", "/rest/system/numbers", "4 REST: Unsupported call for domain admins"},
        {"PATCH", "/rest/system/access", "4 REST: Unsupported call"},
        {"GET", "/rest/system/syncrpc", "4 REST: Unsupported call"},
        {"GET", "/rest/domain/pbx.test/syncrpc", "4 REST: Unsupported call"},
        {"GET", "/rest/user/40@pbx.test/syncrpc", "4 REST: Unsupported call"},
        {"PUT", "/rest/system/testemail", "4 REST: Unsupported call"},
        {"GET", "/rest/domain/pbx.test/email", "4 REST: Unsupported call"},
        {"PUT", "/rest/system/textedit?path=x", "4 REST: Unsupported call"},
        {"DELETE", "/rest/system/langedit", "4 REST: Unsupported call"},
    };
    for (const cse& k : cases) {
        // Without this, a line logged for an earlier case would be counted again, since most cases
        // expect the same text.
        env->log->clear();
        // The built-in administrator is used because textedit answers 403 to other callers, which
        // would hide the 404 that is tested here.
        const answer got = call(session_of_type(session_builtin_admin), k.method, k.path, "{}");
        EXPECT_EQ(got.status_line, "HTTP/1.1 404 Not Found") << k.path;
        EXPECT_EQ(refusal(got), refusal_for(got.status)) << k.path;
        EXPECT_EQ(env->log->count(k.line), 1) << k.path << "\n" << env->log->all();
    }
    // The GET requests on the three syncrpc paths must not have started a sync on their way to the
    // 404.
    EXPECT_TRUE(calls.empty());
}

// ---- numbers ----

TEST_F(admin_tools, numbers_lists_aliases_that_begin_with_plus_or_have_six_characters_in_row_order)
{
    // With no matching alias the answer is an empty JSON array, not an empty body.
    EXPECT_EQ(admin("GET", "/rest/system/numbers").body, "[]");
    // Two characters are too few for the length rule, so this one is listed for its plus sign
    // alone.
    const int32_t plus = add_alias(alice, "+1");
    tables::user_alias.set(plus, "display", "Alice \"A\"", false, false);
    tables::user_alias.set(plus, "text", "ALICE", true, false);
    // "41" and "12345" have fewer than six characters and no plus, so they must be missing from
    // the answer. "123456" sits exactly on the limit, and "abcdef" shows that the characters need
    // not be digits.
    add_alias(alice, "41");
    add_alias(alice, "12345");
    add_alias(other_user, "123456");
    add_alias(carol, "abcdef");
    const int32_t orphan = add_alias(carol, "+4930");
    // Points the alias at a domain id that leads to no name. The alias must still be listed, with
    // an empty domain.
    tables::user_alias.set(orphan, "domain", "9999", true, false);

    const answer got = admin("GET", "/rest/system/numbers");
    EXPECT_EQ(got.status, 200);
    // The order is that of creation, across domains. The quotes in the display name come back
    // escaped, and "cnam" is filled from the column "text".
    EXPECT_EQ(got.body,
              "[{\"domain\":\"pbx.test\",\"number\":\"+1\",\"display\":\"Alice \\\"A\\\"\",\"cnam\":\"ALICE\"},"
              "{\"domain\":\"other.test\",\"number\":\"123456\",\"display\":\"\",\"cnam\":\"\"},"
              "{\"domain\":\"pbx.test\",\"number\":\"abcdef\",\"display\":\"\",\"cnam\":\"\"},"
              "{\"domain\":\"\",\"number\":\"+4930\",\"display\":\"\",\"cnam\":\"\"}]");

    EXPECT_EQ(admin("POST", "/rest/system/numbers").status, 404);
    // The same POST gives the system administrator 404, so the caller's rights are decided before
    // the method is looked at.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/system/numbers").status, 403);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/numbers").status, 403);
}

// ---- access list ----

TEST_F(admin_tools, access_post_creates_one_row_and_its_entry_and_updates_it_when_posted_again)
{
    EXPECT_EQ(admin("POST", "/rest/system/access",
                    R"({"ip":"10.1.2.0","netmask":"24","type":"true","comment":"office"})")
                  .body,
              "true");
    EXPECT_EQ(access_rows(), (std::vector<std::string>{"10.1.2.0/24 true office"}));
    EXPECT_EQ(check("10.1.2.77", 5060), 1);
    EXPECT_EQ(check("10.1.3.1", 5060), 0);

    // The same network again, the prefix as a JSON number: the same row.
    EXPECT_EQ(admin("PUT", "/rest/system/access", R"({"ip":"10.1.2.0","netmask":24,"type":"yes","comment":"x"})")
                  .body,
              "true");
    EXPECT_EQ(access_rows(), (std::vector<std::string>{"10.1.2.0/24 false x"}));
    // "yes" is not the string "true", so the flag is cleared. The change from 1 to -1 shows that
    // the entry in memory was replaced along with the row.
    EXPECT_EQ(check("10.1.2.77", 5060), -1);

    // IPv6 is stored bracketed; a boolean type clears the flag.
    admin("POST", "/rest/system/access", R"({"ip":"[2001:db8::]","netmask":"64","type":true})");
    // The body had no comment, so the stored one is empty and the expected text ends in the blank
    // after "false".
    EXPECT_EQ(access_rows(), (std::vector<std::string>{"10.1.2.0/24 false x", "[2001:db8::]/64 false "}));
    // A prefix of 64 covers the first four groups, here 2001:db8:0:0. The address 2001:db8:1::5
    // differs in the third group and is not matched.
    EXPECT_EQ(check("2001:db8::5", 5060), -1);
    EXPECT_EQ(check("2001:db8:1::5", 5060), 0);

    const json_value listed(text(admin("GET", "/rest/system/access").body));
    ASSERT_EQ(listed.type, json_array);
    EXPECT_EQ(listed.array.size(), 2u);
}

TEST_F(admin_tools, access_post_with_a_bad_address_or_prefix_stores_nothing_and_answers_true)
{
    // First come prefixes that are too long for their family (33 of 32, 129 of 128), missing,
    // empty, not a plain whole number, negative, fractional or boolean. Then come addresses that
    // are empty, a word, one part short or a JSON number, and last two bodies that are not JSON.
    // The caller gets "true" for each of them, so the refusal shows only in what is stored.
    const char* bodies[] = {
        R"({"ip":"10.1.2.0","netmask":"33","type":"true"})",
        R"({"ip":"2001:db8::","netmask":"129","type":"true"})",
        R"({"ip":"10.1.2.0","type":"true"})",
        R"({"ip":"10.1.2.0","netmask":"","type":"true"})",
        R"({"ip":"10.1.2.0","netmask":"2x","type":"true"})",
        R"({"ip":"10.1.2.0","netmask":"-1","type":"true"})",
        R"({"ip":"10.1.2.0","netmask":24.5,"type":"true"})",
        R"({"ip":"10.1.2.0","netmask":true,"type":"true"})",
        R"({"ip":"","netmask":"0","type":"false"})",
        R"({"ip":"everybody","netmask":"0","type":"false"})",
        R"({"ip":"10.1.2","netmask":"8","type":"false"})",
        R"({"ip":7,"netmask":"8","type":"false"})",
        "not json",
        "",
    };
    for (const char* body : bodies) {
        const answer got = admin("POST", "/rest/system/access", body);
        EXPECT_EQ(got.status, 200) << body;
        EXPECT_EQ(got.body, "true") << body;
    }
    // Both the table and the list in memory are checked, because a bad body could leave a trace in
    // one and not in the other.
    EXPECT_EQ(access_rows(), std::vector<std::string>{});
    EXPECT_EQ(str(access_list_json()), "[]");
}

TEST_F(admin_tools, access_delete_removes_a_manual_row_or_the_exact_timed_key)
{
    admin("POST", "/rest/system/access", R"({"ip":"10.1.2.0","netmask":"24","type":"false"})");
    admin("POST", "/rest/system/access", R"({"ip":"2001:db8::","netmask":"96","type":"false"})");
    // DELETE takes the row id, which the POST does not return, so it is looked up by address.
    const int32_t v4 = tables::accesslist.find(shared_string("adr"), shared_string("10.1.2.0"));
    ASSERT_GT(v4, 0);
    // An unknown id also answers "true"; the row count shows that nothing was removed.
    EXPECT_EQ(admin("DELETE", "/rest/system/access?id=999").body, "true");
    EXPECT_EQ(access_rows().size(), 2u);
    EXPECT_EQ(admin("DELETE", "/rest/system/access?id=" + std::to_string(v4)).body, "true");
    EXPECT_EQ(access_rows(), (std::vector<std::string>{"[2001:db8::]/96 false "}));
    // Deleting the row has to take its entry out of memory too, while the IPv6 network goes on
    // blocking.
    EXPECT_EQ(check("10.1.2.1", 5060), 0);
    EXPECT_EQ(check("2001:db8::1", 5060), -1);

    // Timed entries: the address with its port, and the address alone.
    const auto timed = [](const char* address, int port, int bits, int type) {
        // The bit count decides whether the port belongs to the key: 48 is the 32 bits of an IPv4
        // address plus 16 bits of port, and 32 is the address alone. The false makes the entry a
        // blocking one, as the checks below show with -1.
        access_list_add_temporary(address_port(ip_text_to_bytes(shared_string(address)), port), bits, false, type, 0,
                                  shared_string("t"));
    };
    timed("192.0.2.7", 5060, 48, access_udp);
    timed("192.0.2.8", 5060, 32, access_tcp);
    timed("192.0.2.9", 80, 48, access_http);
    ASSERT_EQ(check("192.0.2.7", 5060, access_udp), -1);
    // Added with port 5060 but only 32 bits, so a request from port 1 is blocked as well.
    ASSERT_EQ(check("192.0.2.8", 1, access_tcp), -1);

    struct cse {
        const char* query;
        const char* address;
        int port, type, after;
    } cases[] = {
        {"adr=192.0.2.7&port=5060&type=tcp&mask=48", "192.0.2.7", 5060, access_udp, -1},  // other list
        {"adr=192.0.2.7&port=5061&type=udp&mask=48", "192.0.2.7", 5060, access_udp, -1},  // other port
        {"adr=192.0.2.7&port=5060&type=udp&mask=32", "192.0.2.7", 5060, access_udp, -1},  // address only
        {"adr=192.0.2.7&port=5060&type=sip&mask=48", "192.0.2.7", 5060, access_udp, -1},  // unknown type
        {"adr=192.0.2.7&port=5060&mask=48", "192.0.2.7", 5060, access_udp, -1},           // no type
        {"adr=192.0.2.7&port=5060&type=udp&mask=48", "192.0.2.7", 5060, access_udp, 0},
        {"adr=192.0.2.8&port=5060&type=tcp&mask=48", "192.0.2.8", 5060, access_tcp, -1},
        {"adr=192.0.2.8&port=5060&type=tcp&mask=32", "192.0.2.8", 5060, access_tcp, 0},
        {"adr=192.0.2.9&port=80&type=http&mask=48", "192.0.2.9", 80, access_http, 0},
    };
    for (const cse& k : cases) {
        EXPECT_EQ(admin("DELETE", std::string("/rest/system/access?") + k.query).body, "true") << k.query;
        EXPECT_EQ(check(k.address, k.port, k.type), k.after) << k.query;
    }
    // Only the IPv6 row is left: the timed entries were kept in memory and had no row in the
    // table.
    EXPECT_EQ(access_rows().size(), 1u);
}

TEST_F(admin_tools, access_is_for_system_administrators_and_answers_only_its_methods)
{
    // The body is a valid network, so the empty table afterwards shows that the refusal came
    // before anything was stored.
    for (const char* method : {"GET", "POST", "DELETE"})
        EXPECT_EQ(call(domain_admin(), method, "/rest/system/access", R"({"ip":"10.0.0.0","netmask":"8"})").status,
                  403)
            << method;
    EXPECT_EQ(access_rows(), std::vector<std::string>{});
    EXPECT_EQ(admin("PATCH", "/rest/system/access").status, 404);
    // A system administrator who logs in with a password in the request is accepted here, although
    // textedit refuses the same login.
    EXPECT_EQ(call(basic("sysadm:sys-pw"), "GET", "/rest/system/access").body, "[]");
}

// ---- redirect-service sync ----

TEST_F(admin_tools, syncrpc_post_runs_the_sync_of_its_scope_for_permitted_callers)
{
    // One phone in each of two domains, so that every expected run shows by MAC and domain name
    // which scope was synchronised.
    const int32_t phone = add_phone(alice, "001122334455");
    tables::macs.set(phone, "domain", shared_string(domain), true, false);
    const int32_t other = add_phone(other_user, "00aabbccddee");
    tables::macs.set(other, "domain", shared_string(other_domain), true, false);

    // "runs" is the exact call log. The system scope resets once and then adds the phones of both
    // domains; the domain and user scopes add their phones without a reset. A refused or
    // unsupported request must leave the log empty. The last case gives 403 and not 404, since the
    // right to the account is checked before the method.
    struct cse {
        const char* who;
        const char* method;
        std::string path;
        int status;
        std::vector<std::string> runs;
    } cases[] = {
        {"system", "POST", "/rest/system/syncrpc", 200,
         {"rps reset  ", "rps add 001122334455 pbx.test", "rps add 00aabbccddee other.test"}},
        {"system", "GET", "/rest/system/syncrpc", 404, {}},
        {"alice", "POST", "/rest/system/syncrpc", 403, {}},
        {"domain", "POST", "/rest/domain/pbx.test/syncrpc", 200, {"rps add 001122334455 pbx.test"}},
        {"domain", "GET", "/rest/domain/pbx.test/syncrpc", 404, {}},
        {"other", "POST", "/rest/domain/pbx.test/syncrpc", 403, {}},
        {"alice", "POST", "/rest/user/40@pbx.test/syncrpc", 200, {"rps add 001122334455 pbx.test"}},
        {"carol", "POST", "/rest/user/40@pbx.test/syncrpc", 403, {}},
        {"carol", "GET", "/rest/user/40@pbx.test/syncrpc", 403, {}},
    };
    for (const cse& k : cases) {
        calls.clear();
        const std::string who = k.who;
        http_request& c = who == "system"   ? system_admin()
                          : who == "domain" ? domain_admin()
                          : who == "other"  ? other_admin()
                          : who == "alice"  ? user_of(alice)
                                            : user_of(carol);
        const answer got = call(c, k.method, k.path);
        EXPECT_EQ(got.status, k.status) << k.who << " " << k.method << " " << k.path;
        // A successful call answers the bare text "true"; any other status is compared with the
        // standard refusal for that status.
        EXPECT_EQ(k.status == 200 ? got.body : refusal(got), k.status == 200 ? "true" : refusal_for(k.status)) << k.path;
        EXPECT_EQ(calls, k.runs) << k.who << " " << k.method << " " << k.path;
    }
}

// ---- e-mail ----

class admin_tools_mail : public admin_tools {
protected:
    void SetUp() override
    {
        admin_tools::SetUp();
        // Port 1 on the loopback address keeps the mails on this machine; the tests look at the
        // queue and not at a delivery.
        web_test::settings[setting_email_smtp] = "127.0.0.1:1";
        web_test::settings[setting_email_from] = "PBX <pbx@x.test>";
        // Two recipients separated by a semicolon. The testemail call queues one mail for each,
        // hence the counts of 2 in the test.
        web_test::settings[253] = "ops@x.test;boss@x.test";
        rest_hooks.jsPerformanceEmail = [] { calls.push_back("performance"); };
    }
    // The queued mails as "to|subject|content type|body"; the queue is
    // emptied.
    static std::vector<std::string> take_mails()
    {
        std::vector<std::string> out;
        indexed_table& t = tables::emails;
        // The ids are collected before any row is read, and the rows are removed together at the
        // end.
        std::vector<int32_t> rows;
        for (int32_t id = t.first(); id != 0; id = t.next(id))
            rows.push_back(id);
        for (int32_t id : rows) {
            std::string to, subject, type;
            // Both "to" and "header" hold JSON text: the first an array of addresses, joined here
            // with commas, the second an array of name and value pairs.
            for (const json_value& a : json_value(t.get(id, "to")).array)
                to += (to.empty() ? "" : ",") + str(a.string);
            for (const json_value& pair : json_value(t.get(id, "header")).array) {
                // Anything that is not a pair is skipped, because the lines below index the second
                // element.
                if (pair.array.size() != 2)
                    continue;
                if (str(pair.array[0].string) == "Subject")
                    subject = str(pair.array[1].string);
                if (str(pair.array[0].string) == "Content-Type")
                    type = str(pair.array[1].string);
            }
            out.push_back(to + "|" + subject + "|" + type + "|" + str(t.get(id, "body")));
        }
        // Because the queue is emptied, each call returns just the mails queued since the one
        // before, and an empty result means the last request sent nothing.
        t.remove_rows(t.row_ids);
        return out;
    }
};

TEST_F(admin_tools_mail, testemail_sends_one_plain_mail_per_performance_address_or_runs_the_report_hook)
{
    // With this type the report hook runs in place of a mail, and the given subject and body are
    // not queued.
    EXPECT_EQ(admin("POST", "/rest/system/testemail", R"({"type":"performance","subject":"s","body":"b"})").body,
              "true");
    EXPECT_EQ(calls, std::vector<std::string>{"performance"});
    EXPECT_EQ(take_mails(), std::vector<std::string>{});

    calls.clear();
    EXPECT_EQ(admin("POST", "/rest/system/testemail", R"({"type":"test","subject":"Hello","body":"It works"})").body,
              "true");
    const std::vector<std::string> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    // Searching for the part from the bracketed address onwards leaves open whether a name stands
    // in front of it.
    EXPECT_NE(mails[0].find("<ops@x.test>|Hello|text/plain|It works"), std::string::npos) << mails[0];
    EXPECT_NE(mails[1].find("<boss@x.test>|Hello|text/plain|It works"), std::string::npos) << mails[1];
    EXPECT_EQ(calls, std::vector<std::string>{});

    // Not JSON: an empty mail to the same list, still true.
    EXPECT_EQ(admin("POST", "/rest/system/testemail", "nonsense").body, "true");
    EXPECT_EQ(take_mails().size(), 2u);
    web_test::settings[253] = "";
    // With no recipients configured nothing is queued, yet the answer is the same "true".
    EXPECT_EQ(admin("POST", "/rest/system/testemail", R"({"subject":"x"})").body, "true");
    EXPECT_EQ(take_mails(), std::vector<std::string>{});

    EXPECT_EQ(admin("GET", "/rest/system/testemail").body, str(smtp_clients_json()));
    EXPECT_EQ(admin("DELETE", "/rest/system/testemail").status, 404);
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/system/testemail", R"({"type":"performance"})").status, 403);
    // The log was emptied before the plain test mail, so this also shows that the refused domain
    // administrator did not start the report.
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(admin_tools_mail, domain_email_mails_the_cdr_report_only_to_a_given_address)
{
    // Neither body names a recipient in "email_cdr", so the answer is "true" and the queue stays
    // empty.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/email", R"({"cdr_as_att":"true"})").body, "true");
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/email", "nonsense").body, "true");
    EXPECT_EQ(take_mails(), std::vector<std::string>{});

    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/email",
                   R"({"email_cdr":"cdr@x.test","cdr_as_att":"html"})")
                  .body,
              "true");
    const std::vector<std::string> mails = take_mails();
    ASSERT_EQ(mails.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests that the mail
    // begins with exactly this recipient.
    EXPECT_EQ(mails[0].rfind("<cdr@x.test>|", 0), 0u) << mails[0];

    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/email").status, 404);
    EXPECT_EQ(call(other_admin(), "POST", "/rest/domain/pbx.test/email", R"({"email_cdr":"cdr@x.test"})").status,
              403);
    EXPECT_EQ(take_mails(), std::vector<std::string>{});
}

// ---- text editor ----

TEST_F(admin_tools, textedit_lists_reads_writes_and_deletes_inside_the_data_root)
{
    // The path goes into the query as it is, so each test writes its own URL encoding.
    const auto as_main = [&](const char* method, const std::string& path, const std::string& body = "") {
        return call(session_of_type(session_builtin_admin), method, "/rest/system/textedit?path=" + path, body);
    };
    // The paths are relative to the working directory, which has to be the data root for the
    // editor to find the same files.
    std::filesystem::create_directories("edit/a");
    db_test::write_file("edit/b.txt", "twelve bytes");
    db_test::write_file("edit/long name.txt", "");

    const answer listing = as_main("GET", "edit");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("Content-Type"), "text/plain");
    // One line per entry: "D" or a blank, the name, and the size aligned to the right, with no
    // line break after the last. The 12 is the length of "twelve bytes".
    EXPECT_EQ(listing.body, std::string("D a                   0") +
                                "\n  b.txt              12"
                                "\n  long name.txt       0");

    EXPECT_EQ(as_main("GET", "edit/b.txt").body, "twelve bytes");
    // A missing file reads as empty text with status 200, so the caller can't tell it from an
    // empty file.
    EXPECT_EQ(as_main("GET", "edit/missing.txt").body, "");
    EXPECT_EQ(as_main("GET", "edit/missing.txt").status, 200);

    // "%2B" is decoded to a plus sign in the file name, while a bare plus stands for a blank, as
    // "long+name.txt" shows further down.
    EXPECT_EQ(as_main("POST", "edit/new%2B1.txt", "line 1\nline 2").body, "true");
    EXPECT_EQ(db_test::read_file("edit/new+1.txt"), "line 1\nline 2");
    EXPECT_EQ(as_main("POST", "edit/b.txt", "short").body, "true");
    EXPECT_EQ(db_test::read_file("edit/b.txt"), "short");
    // Saving an empty text deletes the file, so the editor can't be used to leave an empty one
    // behind.
    EXPECT_EQ(as_main("POST", "edit/b.txt", "").body, "true");
    EXPECT_FALSE(std::filesystem::exists("edit/b.txt"));
    EXPECT_EQ(as_main("POST", "edit/long+name.txt", "blank").body, "true");
    EXPECT_EQ(db_test::read_file("edit/long name.txt"), "blank");

    std::filesystem::create_directories("empty");
    EXPECT_EQ(as_main("GET", "empty").body, "");
    EXPECT_EQ(as_main("PUT", "edit/b.txt", "x").status, 404);
}

TEST_F(admin_tools, textedit_refuses_other_callers_and_paths_outside_the_data_root)
{
    // A file that may be read, so the callers refused below are refused for who they are and not
    // for the path.
    db_test::write_file("inside.txt", "mine");
    const std::filesystem::path outside = std::filesystem::temp_directory_path() / "admin_tools_outside";
    std::filesystem::create_directories(outside);
    {
        std::ofstream(outside / "secret.txt") << "secret";
    }
    // A link left by an earlier run would make the creation throw. The removal takes away the link
    // itself and not what it points to.
    std::filesystem::remove("out_link");
    std::filesystem::create_directory_symlink(outside, "out_link");
    std::filesystem::remove("file_link");
    std::filesystem::create_symlink(outside / "secret.txt", "file_link");

    // Covers climbing out directly and from a subdirectory, absolute paths plain and encoded,
    // links to a directory and to a file, a new file behind a link, an empty path and an encoded
    // zero byte.
    for (const char* path : {"../x", "/etc/passwd", "%2Fetc%2Fpasswd", "edit/../../x", "out_link",
                             "out_link/secret.txt", "out_link/new.txt", "file_link", "", "a%00b"}) {
        for (const char* method : {"GET", "POST"}) {
            const answer got = call(session_of_type(session_builtin_admin), method,
                                    std::string("/rest/system/textedit?path=") + path, "written");
            EXPECT_EQ(got.status, 403) << method << " " << path;
            EXPECT_EQ(refusal(got), refusal_for(got.status)) << path;
        }
    }
    // A 403 alone would not reveal a write made before the refusal, so the files outside are
    // checked too.
    EXPECT_EQ(db_test::read_file((outside / "secret.txt").string()), "secret");
    EXPECT_FALSE(std::filesystem::exists(outside / "new.txt"));

    // Only the main administrator, with a password.
    for (int who = 0; who < 3; ++who) {
        http_request& c = who == 0 ? system_admin() : who == 1 ? basic("sysadm:sys-pw") : domain_admin();
        EXPECT_EQ(call(c, "GET", "/rest/system/textedit?path=inside.txt").status, 403) << who;
    }
    EXPECT_EQ(call(basic(std::string("admin:") + admin_password), "GET", "/rest/system/textedit?path=inside.txt").body,
              "mine");
    // With the administrator password empty, even the built-in session is shut out, though it
    // reads and writes in the test above.
    web_test::settings[setting_pw_pass] = "";
    EXPECT_EQ(call(session_of_type(session_builtin_admin), "GET", "/rest/system/textedit?path=inside.txt").status,
              403);
    std::filesystem::remove_all(outside);
}

// ---- translation edit mode ----

TEST_F(admin_tools, langedit_switches_the_session_edit_mode_and_refreshes_only_when_switched_on)
{
    // Both recorders write to the same log, so the cases can require the fetch to come before the
    // export.
    rest_hooks.dict_fetch_latest = [] { calls.push_back("fetch"); };
    rest_hooks.dict_export_missing = [](const shared_string& language) { calls.push_back("export " + str(language)); };
    // Only the string "true" switches the mode on; "yes", a JSON true and a body that is not JSON
    // all store "false". English runs the fetch but no export.
    struct cse {
        const char* lang;
        const char* body;
        const char* stored;
        std::vector<std::string> runs;
    } cases[] = {
        {"de", R"({"editmode":"true"})", "true", {"fetch", "export de"}},
        {"en", R"({"editmode":"true"})", "true", {"fetch"}},
        {"de", R"({"editmode":"yes"})", "false", {}},
        {"de", R"({"editmode":true})", "false", {}},
        {"de", "nonsense", "false", {}},
    };
    for (const cse& k : cases) {
        calls.clear();
        // Every session starts with the mode on, so a stored "false" must come from the request.
        // It also shows that "true" refreshes even when the mode was on already.
        http_request& c = session_of_type(session_system_admin, {{"lang", k.lang}, {"editmode", "true"}});
        EXPECT_EQ(call(c, "POST", "/rest/system/langedit", k.body).body, "true") << k.body;
        EXPECT_EQ(str(c.get_session().get("editmode")), k.stored) << k.body;
        EXPECT_EQ(calls, k.runs) << k.body;
        // A second session that carries the stored value is asked, and GET must return it as bare
        // text.
        EXPECT_EQ(call(session_of_type(session_system_admin, {{"editmode", k.stored}}), "GET", "/rest/system/langedit")
                      .body,
                  std::string(k.stored))
            << k.body;
    }
    EXPECT_EQ(call(session_of_type(session_system_admin), "DELETE", "/rest/system/langedit").status, 404);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/langedit").status, 403);
}

// Wired to the dictionary service: switching the edit mode on exports what
// the session's language lacks from the dictionary as it stands, and asks
// the service (here none is configured) for the latest one.
TEST_F(admin_tools, langedit_exports_the_missing_texts_through_the_dictionary_service)
{
    // Puts the real functions behind the hooks, where the test above uses recorders. The
    // comparisons below check the wiring itself.
    wire_rest();
    EXPECT_EQ(rest_hooks.dict_fetch_latest, &dict_fetch_latest);
    EXPECT_EQ(rest_hooks.dict_export_missing, &dict_export_missing);
    EXPECT_EQ(rest_hooks.dict_submit_translation, &dict_submit_translation);
    // The line expected at the end belongs to the web client category at level 2, so the log is
    // asked to take that in as well.
    env->log->also(log_category_webclient, 2);
    dict_clear();
    // "save" has only an English text while "quit" has a German one too, so for a German session
    // just "save" is missing.
    dict_set(shared_string("g"), shared_string("save"), shared_string("en"), shared_string("Save"));
    dict_set(shared_string("g"), shared_string("quit"), shared_string("en"), shared_string("Quit"));
    dict_set(shared_string("g"), shared_string("quit"), shared_string("de"), shared_string("Ende"));
    http_request& c = session_of_type(session_system_admin, {{"lang", "de"}});
    EXPECT_EQ(call(c, "POST", "/rest/system/langedit", R"({"editmode":"true"})").body, "true");
    // One line per missing text, with group, entry and English text separated by tabs and ended by
    // CR LF. "quit" must not appear.
    EXPECT_EQ(db_test::read_file("missing.csv"), "g\tsave\tSave\r\n");
    EXPECT_TRUE(env->log->has("2 HTTP address is empty", log_category_webclient)) << env->log->all();
    // The dictionary is shared by the whole process, so the texts set here must not reach later
    // tests.
    dict_clear();
}

} // namespace admin_tools_test_cpp
