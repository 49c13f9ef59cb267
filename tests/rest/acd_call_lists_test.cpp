// An agent group's calls and call records through the router, as its
// agents and managers read them: the pages of records from the newest, the
// members of each record and call, and who may read them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/wire.h"
#include "web_answers.h"

namespace acd_call_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives the acdcdr and acdcalls resources through the router and compares whole JSON bodies with
// rows the tests put straight into the cdri and cobjs tables. The rows refer to accounts by their
// numeric ids, and the answers must turn these into account names such as 41 or 012. Without a
// page the records answer with a bare count, with one they answer with a list. The group 81 is
// there so that its rows and its agent show up if the filter by group or the access check fails.
// SetUp needs the base fixture first, because the accounts are added to its domain.
class acd_call_lists : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        bob = add_account(domain, "extensions", "41");
        ann = add_account(domain, "extensions", "ann");
        zero = add_account(domain, "extensions", "012");
        sales = add_account(domain, "acds", "81", {{"all_agents", "41"}});
    }
    // A record of the group ("cdri") with the values.
    static int32_t add_record(int32_t group, const std::map<std::string, std::string>& values)
    {
        // The columns are set one by one and the row is written once at the end, so a test gives
        // just the columns it cares about and the others stay unset.
        indexed_table& records = tables::cdri;
        const int32_t row = records.create(false);
        records.set(row, "u", shared_string(group), false);
        for (const auto& [column, value] : values)
            records.set(row, text(column), text(value), false);
        records.write_row(row);
        return row;
    }
    static int32_t add_call(int32_t group, const std::map<std::string, std::string>& values)
    {
        table& calls = tables::cobjs;
        const int32_t row = calls.create(false);
        // A call points to its group through iu, where a record uses u.
        calls.set(row, "iu", shared_string(group), false, false);
        for (const auto& [column, value] : values)
            calls.set(row, text(column), text(value), false, false);
        calls.write_row(row, false);
        return row;
    }
    // The "id" members of a list of records, in order.
    static std::string ids_of(const std::string& json)
    {
        std::string out;
        // The opening brace is part of the key, so a match needs id as the first member of an
        // object. A list starting with c25 and c24 gives "c25 c24"; a text without such an object
        // gives an empty string.
        const std::string key = "{\"id\":\"";
        for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
            const size_t begin = at + key.size();
            out += (out.empty() ? "" : " ") + json.substr(begin, json.find('"', begin) - begin);
        }
        return out;
    }
    std::string ids(int32_t c) { return std::to_string(c); }

    int32_t bob = 0;   // "41", an agent of 81 only
    int32_t ann = 0;   // "ann"
    int32_t zero = 0;  // "012"
    int32_t sales = 0; // "81"
};

TEST_F(acd_call_lists, records_are_counted_and_paged_from_the_newest)
{
    // c1 to c20 fall on 20201231 and c21 to c25 on 20210101, which gives the counts 25 and 5
    // below. The record of the other group shares the later day, so a missing group filter would
    // give 26 and 6.
    for (int i = 1; i <= 25; ++i)
        add_record(queue, {{"cid", "c" + std::to_string(i)}, {"ds", i <= 20 ? "20201231" : "20210101"}});
    add_record(sales, {{"cid", "other"}, {"ds", "20210101"}});
    // Page 2 of size 10 skips c25 to c16 and starts at c15. A page or size that is no positive
    // number falls back to a default: page=-7 reads as the first page, and size=-3 gives a page
    // that holds at least these 25. The last two rows guard the arithmetic: for page 1073741825
    // and size 4 the offset is 1073741824 * 4 = 2^32, which would wrap to 0 in 32 bits and return
    // the first page instead of none.
    struct case_ {
        const char* query;
        const char* answer; // the body, or the ids of the records
    } cases[] = {
        {"acd=80", "25"},
        {"acd=80&day=20210101", "5"},
        {"acd=80&day=20200101", "0"},
        {"acd=80&page=2&size=10", "c15 c14 c13 c12 c11 c10 c9 c8 c7 c6"},
        {"acd=80&page=3&size=10", "c5 c4 c3 c2 c1"},
        {"acd=80&page=4&size=10", "[]"},
        {"acd=80&page=1&size=3&day=20210101", "c25 c24 c23"},
        {"acd=80&page=x&size=-3", "c25 c24 c23 c22 c21 c20 c19 c18 c17 c16 c15 c14 c13 c12 c11 c10 c9 c8 c7 c6 "
                                  "c5 c4 c3 c2 c1"},
        {"acd=80&page=-7&size=2", "c25 c24"},
        {"acd=80&page=2147483647&size=2147483647", "[]"},
        {"acd=80&page=1073741825&size=4", "[]"},
    };
    for (const case_& k : cases) {
        const answer a = call(user_of(alice), "GET", std::string("/rest/user/self/acdcdr?") + k.query);
        EXPECT_EQ(a.status, 200) << k.query;
        EXPECT_EQ(a.header("Content-Type"), "application/json") << k.query;
        // Counts and the empty list "[]" are compared as they are; only a list with content is
        // reduced to its ids.
        if (a.body.size() > 2 && a.body[0] == '[')
            EXPECT_EQ(ids_of(a.body), k.answer) << k.query;
        else
            EXPECT_EQ(a.body, k.answer) << k.query;
    }
}

TEST_F(acd_call_lists, a_record_carries_its_rating_and_the_agents_who_missed_it)
{
    add_record(queue, {{"cid", "abc@192.0.2.1"}, {"e", ids(alice)}, {"f", "\"Ann\" <sip:7@x>"}, {"t", "80"},
                       {"l", "de"}, {"c", "ra"}, {"s", "1609459100"}, {"di", "1200"}, {"dr", "3000"},
                       {"dt", "60000"}, {"dh", "0"}, {"dl", "5"}, {"r", "normal"}, {"ic", "PCMU"},
                       {"im", ids(bob) + "  " + ids(queue) + " " + ids(ann) + " 999 " + ids(zero) + " " + ids(carol)}});
    // The rating is not part of the group's record: it is looked up in the cdr table, where column
    // i equals the record's cid. The record without such a row answers with an empty rating.
    const int32_t rated = tables::cdr.create(false);
    tables::cdr.set(rated, "i", "abc@192.0.2.1", false);
    tables::cdr.set(rated, "r", "4", true);
    add_record(queue, {{"cid", "unrated"}});

    const answer a = call(user_of(alice), "GET", "/rest/user/self/acdcdr?acd=80&page=1");
    // The missed list keeps the stored order and drops what is no extension, here the group itself
    // and 999; the double blank adds no entry. Names that are plain numbers are written bare, but
    // 012 is quoted because JSON allows no leading zero.
    EXPECT_EQ(a.body,
              R"([{"id":"unrated","extension":"","from":"","to":"","language":"","code":"","start":"","ivr":"",)"
              R"("ring":"","talk":"","hold":"","idle":"","reason":"","codec":"","rating":"","missed":[]},)"
              R"({"id":"abc@192.0.2.1","extension":"40","from":"\"Ann\" <sip:7@x>","to":"80","language":"de",)"
              R"("code":"ra","start":"1609459100","ivr":"1200","ring":"3000","talk":"60000","hold":"0","idle":"5",)"
              R"("reason":"normal","codec":"PCMU","rating":"4","missed":[41,"ann","012",42]}])");
    // A real parser confirms both that the body is valid JSON and that 41 arrives as a number
    // while 012 stays a string.
    EXPECT_EQ(python_json(a.body, "print(d[1][\"missed\"], end=\"\")"), "[41, 'ann', '012', 42]");
}

TEST_F(acd_call_lists, the_calls_in_the_group_show_their_stage_and_agent)
{
    add_call(queue, {{"id", "q1@h"}, {"from", "sip:5550100@x"}, {"to", "sip:80@pbx.test"}, {"state", "3"},
                     {"lang", "en"}, {"is", "waiting"}, {"missed", ids(ann)}});
    add_call(sales, {{"id", "elsewhere@h"}});
    add_call(queue, {{"id", "q2@h"}, {"from", "a \"b\""}, {"ss", "1609459100.25"}, {"ia", ids(alice)},
                     {"is", "connected"}, {"missed", ids(bob) + " " + ids(queue)}});
    add_call(queue, {{"id", "q3@h"}, {"ss", "soon"}});

    const answer a = call(user_of(carol), "GET", "/rest/user/self/acdcalls?acd=80");
    EXPECT_EQ(a.status, 200);
    // Calls come in the order they were added, unlike the records. The members start and extension
    // are left out when the call has no value for them, as in q1. A numeric start is written bare,
    // while "soon" is quoted so that the body stays valid JSON.
    EXPECT_EQ(a.body,
              R"([{"id":"q1@h","from":"sip:5550100@x","to":"sip:80@pbx.test","state":"3","language":"en",)"
              R"("stage":"waiting","missed":["ann"]},)"
              R"({"id":"q2@h","from":"a \"b\"","to":"","state":"","language":"","start":1609459100.25,)"
              R"("extension":"40","stage":"connected","missed":[41]},)"
              R"({"id":"q3@h","from":"","to":"","state":"","language":"","start":"soon","stage":"","missed":[]}])");
    EXPECT_NE(python_json(a.body, "print(len(d), end=\"\")"), "invalid");
}

TEST_F(acd_call_lists, agents_and_managers_of_the_group_may_read)
{
    // No records are added in this test, so a permitted reader gets the count 0 and the cases
    // differ only in who asks and for which group.
    struct case_ {
        const char* who;
        const char* query;
        int status;
        const char* body;
    } cases[] = {
        {"alice", "acd=80", 200, "0"},      // a listed agent
        {"carol", "acd=80", 200, "0"},      // a manager who is no agent
        {"bob", "acd=80", 403, ""},         // an agent of another group
        {"admin", "acd=80", 200, "0"},      // for alice, who is an agent
        {"alice", "acd=nosuch", 403, ""},   // no such account
        {"alice", "", 403, ""},             // none named
        {"alice", "acd=41", 403, ""},       // an extension
        {"carol", "acd=41", 200, "0"},      // ... which a manager of every group may read, empty
        {"other", "acd=80", 403, ""},       // another domain's administrator
    };
    for (const case_& k : cases) {
        const std::string who = k.who;
        http_request& c = who == "alice"   ? user_of(alice)
                          : who == "carol" ? user_of(carol)
                          : who == "bob"   ? user_of(bob)
                          : who == "admin" ? domain_admin()
                                           : other_admin();
        // Administrators have no extension of their own here, so they name alice's account in the
        // path and the check on the group is made for her.
        const char* user = who == "admin" || who == "other" ? "40@pbx.test" : "self";
        const answer a = call(c, "GET", std::string("/rest/user/") + user + "/acdcdr?" + k.query);
        EXPECT_EQ(a.status, k.status) << k.who << " " << k.query;
        // A permitted answer is compared by its body, a refused one by the form that refusal_for
        // gives for its status.
        EXPECT_EQ(k.status < 400 ? a.body : refusal(a), k.status < 400 ? std::string(k.body) : refusal_for(k.status)) << k.who << " " << k.query;
        if (k.status == 403)
            EXPECT_EQ(a.header("Cache-Control"), "") << k.who;
        http_request& again = who == "alice"   ? user_of(alice)
                              : who == "carol" ? user_of(carol)
                              : who == "bob"   ? user_of(bob)
                              : who == "admin" ? domain_admin()
                                               : other_admin();
        // The calls follow the same access rule as the records, so each case must give the same
        // status there.
        EXPECT_EQ(call(again, "GET", std::string("/rest/user/") + user + "/acdcalls?" + k.query).status, k.status)
            << k.who << " " << k.query;
    }
    for (const char* resource : {"acdcdr", "acdcalls"}) {
        // Cleared in each round, otherwise the line logged for acdcdr would satisfy the check for
        // acdcalls.
        env->log->clear();
        const answer a = call(user_of(alice), "POST", std::string("/rest/user/self/") + resource + "?acd=80");
        EXPECT_EQ(a.status, 404) << resource;
        EXPECT_TRUE(env->log->has("4 REST: Unsupported call for ACD info")) << env->log->all();
    }
}

} // namespace acd_call_lists_test_cpp
