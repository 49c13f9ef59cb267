// A user's call list: /rest/user/<u>/history.
#include <gtest/gtest.h>

#include <string>

#include "core/json_value.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/user/call_history_resource.h"
#include "support/log_capture.h"

namespace user_call_history_test_cpp {

using namespace pbx;
using namespace rest_test;

// Drives a user's call list through rest_dispatch against call rows written straight into
// tables::cdre. add_call() makes a row and records it in made. history() sends a request and hands
// back the answer, and get() parses the body of a GET made as alice so that ids() and count_of()
// can read it. TearDown() removes the recorded rows.
class user_call_history : public domain_admin_fixture {
protected:
    void TearDown() override
    {
        // The rows go before the base fixture is torn down. Only rows recorded in made are
        // removed, so a row created other than through add_call() needs its own cleanup.
        tables::cdre.remove_rows(made);
        domain_admin_fixture::TearDown();
    }
    // A call of the account; missed calls have the type "m".
    int32_t add_call(int32_t account, const std::string& from, const std::string& to, const char* type = "",
                     const char* read = "", const char* deleted = "")
    {
        indexed_table& cdre = tables::cdre;
        const int32_t row = cdre.create(false);
        cdre.set(row, "u", shared_string(account), false);
        // Derived from the row number, so it differs per call; the JSON test expects it back as
        // call_id.
        cdre.set(row, "i", text("call-" + std::to_string(row)), false);
        cdre.set(row, "f", text(from), false);
        cdre.set(row, "t", text(to), false);
        cdre.set(row, "ct", shared_string(type), false);
        cdre.set(row, "rd", shared_string(read), false);
        cdre.set(row, "dl", shared_string(deleted), false);
        cdre.write_row(row);
        made.insert(row);
        return row;
    }
    // The path is fixed to user 40, whichever account the connection c belongs to. Passing a
    // connection of carol therefore asks for somebody else's list.
    answer history(http_request& c, const char* method, const std::string& query, const std::string& body = "")
    {
        rest_dispatch(c, shared_string(method), "/rest/user/40@pbx.test/history", text(body), "application/json",
                      "pbx.test", text(query));
        return you.only();
    }
    json_value get(const std::string& query) { return json_value(text(history(user_of(alice), "GET", query).body)); }
    static std::vector<int64_t> ids(const json_value& page)
    {
        std::vector<int64_t> out;
        // Each entry must carry an id, since the result of find() is used without a check for
        // end().
        for (const json_value& entry : page.get_array("data").array)
            out.push_back(int64_t(entry.object.find(std::string_view("id"))->second.number));
        return out;
    }

    static int64_t count_of(const json_value& page, const char* name)
    {
        const auto it = page.object.find(std::string_view(name));
        // A missing member gives -1, so it can't be mistaken for a real count of 0.
        return it == page.object.end() ? -1 : int64_t(it->second.number);
    }

    resultset made;
};

TEST_F(user_call_history, pages_newest_first_with_counts)
{
    std::vector<int32_t> rows;
    // The callers run from +4930100 to +4930129. Every third call is missed, ten in all (n = 0, 3,
    // ..., 27), and 27 is marked read, which leaves nine missed and unread.
    for (int n = 0; n < 30; ++n)
        rows.push_back(add_call(alice, "<sip:+4930" + std::to_string(100 + n) + "@pbx.test>", "<sip:40@pbx.test>",
                                n % 3 == 0 ? "m" : "", n == 27 ? "true" : ""));
    add_call(alice, "<sip:1@pbx.test>", "<sip:40@pbx.test>", "m", "", "true"); // deleted: never listed
    // A call of another account, which must not raise the total of alice above 30.
    add_call(carol, "<sip:1@pbx.test>", "<sip:42@pbx.test>", "m");

    const json_value first = get("");
    EXPECT_EQ(count_of(first, "total"), 30);
    const std::vector<int64_t> page1 = ids(first);
    // An empty query gives page 1 with the default size of 25: rows 29 down to 5, leaving five for
    // page 2.
    ASSERT_EQ(page1.size(), 25u);
    EXPECT_EQ(page1.front(), rows[29]);
    EXPECT_EQ(page1.back(), rows[5]);
    // Missed and unread on page 1: n = 6, 9, ..., 29 less the read 27.
    EXPECT_EQ(count_of(first, "missed"), 7);

    const json_value second = get("page=2");
    EXPECT_EQ(count_of(second, "total"), 30);
    EXPECT_EQ(ids(second), (std::vector<int64_t>{rows[4], rows[3], rows[2], rows[1], rows[0]}));
    // Rows 4 to 0 contain the missed calls 3 and 0. Without a filter the missed count covers just
    // the listed page (7, then 2), while total covers the whole list.
    EXPECT_EQ(count_of(second, "missed"), 2);
    // Page 0 is read as page 1 and size 0 as the default size, while a size beyond the list
    // returns all 30 calls.
    EXPECT_EQ(ids(get("page=0")), page1);
    EXPECT_EQ(ids(get("size=0")).size(), 25u);
    EXPECT_EQ(ids(get("size=10000")).size(), 30u);

    // With a filter both counts cover every match.
    const json_value filtered = get("filter=%2B49301&size=2");
    // %2B is an encoded plus sign, and all thirty callers contain +49301. Only two entries are
    // listed, yet missed is 9: the ten missed calls less the read one.
    EXPECT_EQ(count_of(filtered, "total"), 30);
    EXPECT_EQ(count_of(filtered, "missed"), 9);
    EXPECT_EQ(ids(filtered), (std::vector<int64_t>{rows[29], rows[28]}));
    // Only n = 12 has the number +4930112.
    const json_value narrow = get("filter=%2B4930112&page=1");
    EXPECT_EQ(count_of(narrow, "total"), 1);
    EXPECT_EQ(ids(narrow), (std::vector<int64_t>{rows[12]}));
    EXPECT_EQ(count_of(get("filter=SIP"), "total"), 0); // case-sensitive
}

TEST_F(user_call_history, entries_name_the_parties)
{
    // The contact belongs to alice and has the caller's number. Its first and last name must win
    // in from-name over the "Robert" that the caller sent, while from keeps the header as stored.
    const int32_t book = tables::adrbook.create(false);
    tables::adrbook.set(book, "domain", shared_string(domain), false, false);
    tables::adrbook.set(book, "user", shared_string(alice), false, false);
    tables::adrbook.set(book, "number", "+4930555", false, false);
    tables::adrbook.set(book, "first", "Bob", false, false);
    tables::adrbook.set(book, "name", "Baker", true, false);
    const int32_t row = add_call(alice, "\"Robert\" <sip:+4930555@pbx.test>", "\"Alice\" <tel:40>", "m");
    tables::cdre.set(row, "cmc", "77", true);
    // The whole text is compared, so the order of the members and the empty ones count too. The
    // numbers are cut out of both a sip: address with a domain and a bare tel: one.
    const std::string entry = str(call_history_json(domain, alice, row));
    EXPECT_EQ(entry, "{\"id\":" + std::to_string(row) + ",\"call_id\":\"call-" + std::to_string(row) +
                         "\",\"from\":\"\\\"Robert\\\" <sip:+4930555@pbx.test>\",\"from-number\":\"+4930555\","
                         "\"from-name\":\"Bob Baker\",\"to\":\"\\\"Alice\\\" <tel:40>\",\"to-number\":\"40\","
                         "\"to-name\":\"Alice\",\"direction\":\"\",\"extension\":\"" +
                         std::to_string(alice) +
                         "\",\"redirect\":\"\",\"idle\":\"\",\"start\":\"\",\"connect\":\"\",\"end\":\"\","
                         "\"ipadr\":\"\",\"quality_report\":\"\",\"call_type\":\"m\",\"cmc\":\"77\",\"dtmf\":\"\","
                         "\"type\":\"\",\"read\":\"\",\"codec\":\"\"}");
    // The contact is not in made, so it is removed here. The check above is an EXPECT, which lets
    // the test run on to this line even when it fails.
    tables::adrbook.remove(book);
}

TEST_F(user_call_history, post_stores_only_string_members_of_own_calls)
{
    const int32_t mine = add_call(alice, "<sip:1@pbx.test>", "<sip:40@pbx.test>", "m");
    const int32_t carols = add_call(carol, "<sip:1@pbx.test>", "<sip:42@pbx.test>", "m");
    const auto post = [&](int32_t row, const std::string& body) {
        return history(user_of(alice), "POST", "id=" + std::to_string(row), body).body;
    };
    // A boolean and a number are skipped without an error: the answer is "true" and the columns
    // stay as they were.
    EXPECT_EQ(post(mine, "{\"read\":true,\"cmc\":5}"), "true");
    EXPECT_EQ(str(tables::cdre.get(mine, "rd")), "");
    EXPECT_EQ(post(mine, "{\"read\":\"yes\",\"cmc\":\"12\",\"other\":\"x\"}"), "true");
    EXPECT_EQ(str(tables::cdre.get(mine, "rd")), "yes");
    EXPECT_EQ(str(tables::cdre.get(mine, "cmc")), "12");
    // The answer is "true" for a call of carol as well, so only the column shows that nothing was
    // stored. An array as body and an unknown id get the same answer.
    EXPECT_EQ(post(carols, "{\"deleted\":\"true\"}"), "true");
    EXPECT_EQ(str(tables::cdre.get(carols, "dl")), "");
    EXPECT_EQ(post(mine, "[\"deleted\"]"), "true");
    EXPECT_EQ(post(999999, "{\"deleted\":\"true\"}"), "true");
    EXPECT_EQ(post(mine, "{\"deleted\":\"true\"}"), "true");
    // The row just marked deleted was the only call of alice, so the total falls to 0.
    EXPECT_EQ(count_of(get(""), "total"), 0);

    test_support::log_capture log(log_category_webserver, 9);
    EXPECT_EQ(history(user_of(alice), "DELETE", "").status, 404);
    EXPECT_TRUE(log.has("4 REST: Unsupported call for user history")) << log.all();
    // The path still names user 40, so carol is refused with 403 before her own calls could
    // matter.
    EXPECT_EQ(history(user_of(carol), "GET", "").status, 403);
}

} // namespace user_call_history_test_cpp
