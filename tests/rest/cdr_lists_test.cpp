// The call-record lists: the query grammar and day range they share with
// the recording lists, counting, paging, fetching by id and deleting in the
// system, domain and user scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "db/indexed_table.h"
#include "rest/records/cdr_lists.h"
#include "rest/records/record_query.h"
#include "records_fixture.h"

namespace cdr_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

std::string ids_of(const std::vector<int32_t>& ids)
{
    std::string out;
    for (int32_t id : ids)
        out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}

TEST(record_query_grammar, reads_each_name_as_its_list_needs)
{
    struct query_case {
        const char* query;
        bool decode;
        int32_t page, size;
        const char *callid, *user, *start, *end, *ids;
        bool listing;
    };
    const std::vector<query_case> cases = {
        {"", true, 1, 0, "", "", "", "", "", false},
        {"page=2&size=10", true, 2, 10, "", "", "", "", "", true},
        // page and size are never decoded: "%32" reads as 0
        {"page=%32&size=1%30", true, 0, 1, "", "", "", "", "", true},
        {"size=1000", true, 1, 500, "", "", "", "", "", true},
        {"page=x", true, 0, 0, "", "", "", "", "", true},
        {"callid=a%20b+c&user=Bob%40x&start=2024%2D01%2D01&end=20240131", true, 1, 0, "a b c", "Bob@x",
         "2024-01-01", "20240131", "", false},
        // the recording lists take these texts as written
        {"callid=a%20b&user=x+y&start=2024%2D01", false, 1, 0, "a%20b", "x+y", "2024%2D01", "", "", false},
        {"id=7+9", true, 1, 0, "", "", "", "", "7 9", true},
        {"id=7%209&id=", true, 1, 0, "", "", "", "", "7 9", true},
        {"id=7&id=abc", true, 1, 0, "", "", "", "", "", true},
        {"id=7+x+-3++12", true, 1, 0, "", "", "", "", "7 -3 12", true},
        {"id=", true, 1, 0, "", "", "", "", "", true},
        {"page&size&id&callid", true, 1, 0, "", "", "", "", "", false},
        {"Page=2&SIZE=3&other=1&&=5", true, 1, 0, "", "", "", "", "", false},
        {"start=1&start=2&end=3&end=", true, 1, 0, "", "", "2", "", "", false},
    };
    for (const query_case& k : cases) {
        const record_query q = parse_record_query(text(k.query), k.decode);
        SCOPED_TRACE(k.query);
        EXPECT_EQ(q.page, k.page);
        EXPECT_EQ(q.size, k.size);
        EXPECT_EQ(str(q.callid), k.callid);
        EXPECT_EQ(str(q.user), k.user);
        EXPECT_EQ(str(q.start), k.start);
        EXPECT_EQ(str(q.end), k.end);
        EXPECT_EQ(ids_of(q.ids), k.ids);
        EXPECT_EQ(q.listing, k.listing);
    }
}

class cdr_lists : public records_fixture {
protected:
    // A "cdr" row of the domain; its legs by the Call-ID.
    static int32_t add_cdr(int32_t in_domain, const std::string& call_id, const std::string& day,
                           const std::map<std::string, std::string>& columns = {})
    {
        indexed_table& t = tables::cdr;
        const int32_t row = t.create(false);
        t.set(row, "d", shared_string(in_domain), false);
        t.set(row, "i", text(call_id), false);
        t.set(row, "y", text(day), false);
        for (const auto& [column, value] : columns)
            t.set(row, text(column), text(value), false);
        t.write_row(row);
        return row;
    }
    static int32_t add_leg(indexed_table& t, const std::string& call_id,
                           const std::map<std::string, std::string>& columns)
    {
        const int32_t row = t.create(false);
        t.set(row, "cid", text(call_id), false);
        for (const auto& [column, value] : columns)
            t.set(row, text(column), text(value), false);
        t.write_row(row);
        return row;
    }
    static json_value parsed(const answer& a)
    {
        EXPECT_EQ(a.status, 200) << a.status_line;
        return json_value(text(a.body));
    }
    // The "id" members of a list answer, in order.
    static std::string listed(const answer& a)
    {
        const json_value list = parsed(a);
        EXPECT_EQ(list.type, json_array) << a.body;
        std::string out;
        for (const json_value& e : list.array)
            out += (out.empty() ? "" : " ") + std::to_string(int(e.object.at(text("id")).number));
        return out;
    }
};

TEST_F(cdr_lists, day_range_walks_back_over_months_years_and_leap_days)
{
    const int32_t feb28 = add_cdr(domain, "a", "20240228");
    const int32_t feb29 = add_cdr(domain, "b", "20240229");
    const int32_t mar1 = add_cdr(domain, "c", "20240301");
    const int32_t dec31 = add_cdr(domain, "d", "20231231");
    const int32_t jan1 = add_cdr(domain, "e", "20240101");
    const int32_t newest = add_cdr(domain, "f", "20240310");
    struct day_case {
        const char *start, *end;
        std::vector<int32_t> rows;
    };
    const std::vector<day_case> cases = {
        {"", "", {feb28, feb29, mar1, dec31, jan1, newest}},
        {"20240229", "20240301", {feb29, mar1}},
        {"20231231", "20240101", {dec31, jan1}},
        {"20240301", "", {mar1, newest}},          // to the newest row's day
        {"", "20240101", {}}, // from the oldest row's day, 20240228: after the end
        {"2024-03-01", "20240301", {feb28, feb29, mar1, dec31, jan1, newest}}, // not eight: no restriction
        {"20240302", "20240301", {}},
        {"00000101", "20240301", {feb28, feb29, mar1, dec31, jan1}}, // bounded walk, no hang
        {"2024022x", "20240301", {mar1}}, // byte order: 20240229 lies before the start
    };
    for (const day_case& k : cases) {
        SCOPED_TRACE(std::string(k.start) + ".." + k.end);
        resultset set;
        collect_cdrs(text(k.start), text(k.end), set, domain);
        std::vector<int32_t> got;
        for (resultset::iterator it = set.begin(); *it >= 0; it.next())
            got.push_back(*it);
        std::vector<int32_t> want = k.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(cdr_lists, counts_and_pages_newest_first_within_the_scope)
{
    std::vector<int32_t> rows;
    for (int i = 0; i < 25; ++i)
        rows.push_back(add_cdr(domain, "call" + std::to_string(i), "20240101", {{"f", "sip:4" + std::to_string(i) + "@x"}}));
    add_cdr(other_domain, "foreign", "20240101");
    const auto ids_between = [&](int from, int to) { // rows[from] down to rows[to]
        std::string out;
        for (int i = from; i >= to; --i)
            out += (out.empty() ? "" : " ") + std::to_string(rows[i]);
        return out;
    };
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs").body, "25");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/cdrs").body, "26");
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=1&size=10")), ids_between(24, 15));
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=2&size=10")), ids_between(14, 5));
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=3&size=10")), ids_between(4, 0));
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=1").body, "[]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=x&size=10").body, "[]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=0&size=10").body, "[]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=1&size=-3").body, "[]");
    // The text filter searches caller and called party, not the Call-ID.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?callid=sip%3A42%40").body, "1");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?callid=call1").body, "0");
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?callid=sip:41&page=1&size=5")),
              std::to_string(rows[19]) + " " + std::to_string(rows[18]) + " " + std::to_string(rows[17]) + " " +
                  std::to_string(rows[16]) + " " + std::to_string(rows[15]));
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?callid=sip:41&page=3&size=5")),
              std::to_string(rows[1]));
}

TEST_F(cdr_lists, a_page_holds_at_most_five_hundred_entries)
{
    std::vector<int32_t> rows;
    for (int i = 0; i < 502; ++i)
        rows.push_back(add_cdr(domain, "c" + std::to_string(i), "20240101"));
    // A size of 1000 is 500: the second page starts at position 500, with
    // the two oldest rows.
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=2&size=1000")),
              std::to_string(rows[1]) + " " + std::to_string(rows[0]));
}

TEST_F(cdr_lists, an_entry_carries_the_legs_of_its_call)
{
    const int32_t row = add_cdr(domain, "abc@host", "20240101",
                                {{"f", "\"Alice\" <sip:40@pbx.test>"}, {"t", "sip:41@pbx.test"}, {"r", "0.12"},
                                 {"t0", "1704067200.5"}, {"t1", "1704067201.0"}, {"t2", "1704067260.0"},
                                 {"p", "recordings/abc.pcap"}});
    add_leg(tables::cdre, "abc@host", {{"u", "41"}, {"cmc", ""}});
    add_leg(tables::cdre, "abc@host", {{"u", "42"}, {"cmc", "7788"}});
    add_leg(tables::cdre, "abc@host", {{"u", " 41 "}, {"cmc", "1234"}});
    add_leg(tables::cdre, "abc@host", {{"u", "41"}, {"cmc", ""}});
    add_leg(tables::cdrt, "abc@host", {{"i", "trunk-a"}});
    add_leg(tables::cdrt, "abc@host", {{"i", "5"}});
    add_leg(tables::cdrt, "abc@host", {{"i", "trunk-a"}});
    const std::string domain_entry = call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?id=" +
                                                                      std::to_string(row)).body;
    EXPECT_EQ(domain_entry, "[{\"id\":" + std::to_string(row) +
                                ",\"call_id\":\"abc@host\",\"from\":\"\\\"Alice\\\" <sip:40@pbx.test>\","
                                "\"to\":\"sip:41@pbx.test\",\"start\":\"1704067200.5\",\"connect\":\"1704067201.0\","
                                "\"end\":\"1704067260.0\",\"rating\":\"0.12\",\"cmc\":\"1234\",\"pcap\":true,"
                                "\"extensions\":[41,42, 41 ],\"trunks\":[\"trunk-a\",5]}]");
    const json_value system_entry = parsed(call(system_admin(), "GET", "/rest/system/cdrs?id=" + std::to_string(row)));
    ASSERT_EQ(system_entry.array.size(), 1u);
    EXPECT_EQ(system_entry.array[0].object.at(text("domain")).type, json_number);
    EXPECT_EQ(int(system_entry.array[0].object.at(text("domain")).number), domain);
    // Without legs, and for a row that does not exist (system scope only).
    const int32_t bare = add_cdr(domain, "lonely", "20240101");
    const json_value two = parsed(call(system_admin(), "GET", "/rest/system/cdrs?id=999999+" + std::to_string(bare)));
    ASSERT_EQ(two.array.size(), 2u);
    EXPECT_EQ(str(two.array[0].object.at(text("call_id")).string), "");
    EXPECT_EQ(two.array[0].object.at(text("pcap")).boolean, 0);
    EXPECT_EQ(two.array[1].object.at(text("extensions")).array.size(), 0u);
}

TEST_F(cdr_lists, ids_and_account_filter_keep_to_the_domain)
{
    const int32_t mine = add_cdr(domain, "m", "20240101");
    const int32_t theirs = add_cdr(other_domain, "t", "20240101");
    const int32_t with_alice = add_cdr(domain, "wa", "20240101");
    add_leg(tables::cdre, "wa", {{"u", std::to_string(alice)}});
    const std::string query = "?id=" + std::to_string(theirs) + "+" + std::to_string(mine);
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs" + query)), std::to_string(mine));
    EXPECT_EQ(listed(call(system_admin(), "GET", "/rest/system/cdrs" + query)),
              std::to_string(theirs) + " " + std::to_string(mine));
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?user=40").body, "1");
    EXPECT_EQ(listed(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?user=40&page=1&size=9")),
              std::to_string(with_alice));
    // An unknown name is no filter.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?user=nobody").body, "2");
}

TEST_F(cdr_lists, only_entitled_callers_read_and_only_administrators_delete)
{
    add_cdr(domain, "x", "20240101");
    struct who_case {
        const char* name;
        std::function<http_request&()> caller;
        std::string path;
        const char* method;
        int status;
    };
    const std::vector<who_case> cases = {
        {"user without all_cdr", [&]() -> http_request& { return user_of(alice); }, "/rest/user/40@pbx.test/cdrs", "GET", 403},
        {"other domain's admin", [&]() -> http_request& { return other_admin(); }, "/rest/domain/pbx.test/cdrs", "GET", 403},
        {"user in domain scope", [&]() -> http_request& { return user_of(carol); }, "/rest/domain/pbx.test/cdrs", "GET", 403},
        {"no session", [&]() -> http_request& { return no_session(); }, "/rest/system/cdrs", "GET", 403},
        {"domain admin in system scope", [&]() -> http_request& { return domain_admin(); }, "/rest/system/cdrs", "GET", 403},
        {"user with all_cdr", [&]() -> http_request& { return user_of(carol); }, "/rest/user/42@pbx.test/cdrs", "GET", 200},
        {"all_cdr is no right to delete", [&]() -> http_request& { return user_of(carol); }, "/rest/user/42@pbx.test/cdrs?id=1",
         "DELETE", 403},
        {"other method", [&]() -> http_request& { return domain_admin(); }, "/rest/domain/pbx.test/cdrs", "PUT", 404},
    };
    set_ext(carol, "all_cdr", "true");
    for (const who_case& k : cases) {
        SCOPED_TRACE(k.name);
        const answer a = call(k.caller(), k.method, k.path);
        EXPECT_EQ(a.status, k.status);
        if (k.status != 200) {
            EXPECT_EQ(refusal(a), std::string(k.name) == "no session" ? "not_logged_in" : refusal_for(a.status));
        }
    }
    // The user scope serves the whole domain.
    EXPECT_EQ(call(user_of(carol), "GET", "/rest/user/42@pbx.test/cdrs").body, "1");
}

TEST_F(cdr_lists, delete_removes_rows_of_the_scope_and_their_admitted_capture_files)
{
    write_data_file("recordings/call1.pcap", "capture");
    write_data_file("outside/call2.pcap", "keep me");
    const int32_t one = add_cdr(domain, "one", "20240101", {{"p", "recordings/call1.pcap"}});
    const int32_t two = add_cdr(domain, "two", "20240101", {{"p", "outside/call2.pcap"}});
    const int32_t foreign = add_cdr(other_domain, "three", "20240101");
    const int32_t leg = add_leg(tables::cdre, "one", {{"u", "41"}});
    const std::string ids = "?id=" + std::to_string(one) + "+" + std::to_string(foreign) + "+" +
                            std::to_string(two) + "+424242";
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/cdrs" + ids).body, "2");
    EXPECT_FALSE(tables::cdr.exists(one));
    EXPECT_FALSE(tables::cdr.exists(two));
    EXPECT_TRUE(tables::cdr.exists(foreign));
    EXPECT_TRUE(tables::cdre.exists(leg));
    EXPECT_FALSE(data_file_exists("recordings/call1.pcap"));
    EXPECT_EQ(read_data_file("outside/call2.pcap"), "keep me");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/cdrs").body, "0");
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/cdrs?id=" + std::to_string(foreign)).body, "1");
}

} // namespace cdr_lists_test_cpp
