// An agent group's call records, statistics and outbound list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/text_escape.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "records_fixture.h"
#include "support/seam_override.h"

namespace acd_records_test_cpp {

using namespace pbx;
using namespace rest_test;

class acd_records : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        bob = add_account(domain, "extensions", "41");
        other_group = add_account(domain, "acds", "81");
    }

    int32_t add_cdri(int32_t group, const std::map<std::string, std::string>& columns)
    {
        indexed_table& t = tables::cdri;
        const int32_t row = t.create(false);
        t.set(row, "u", shared_string(group), false);
        for (const auto& [column, value] : columns)
            t.set(row, text(column), text(value), false);
        t.write_row(row);
        return row;
    }
    int32_t add_outbound(int32_t group, const std::string& number, const std::string& name = "")
    {
        indexed_table& t = tables::outbounds;
        const int32_t row = t.create(false);
        t.set(row, "number", text(number), false);
        t.set(row, "name", text(name), false);
        t.set(row, "user", shared_string(group), false);
        t.write_row(row);
        return row;
    }
    json_value get_json(const std::string& path)
    {
        const answer a = call(domain_admin(), "GET", path);
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        return json_value(text(a.body));
    }

    int32_t bob = 0;
    int32_t other_group = 0;
};

TEST_F(acd_records, records_come_newest_first_with_rounded_durations)
{
    const int32_t call_row = tables::cdr.create(false);
    tables::cdr.set(call_row, "i", "c1", false);
    tables::cdr.set(call_row, "r", "0.25", true);
    add_cdri(queue, {{"cid", "c1"}, {"e", std::to_string(alice)}, {"s", "1704067200.5"}, {"f", "sip:1@x"},
                     {"t", "sip:80@pbx.test"}, {"di", "1499"}, {"dr", "1500"}, {"dt", "0"}, {"dh", "499"}});
    for (int i = 0; i < 40; ++i)
        add_cdri(queue, {{"cid", "n" + std::to_string(i)}, {"s", std::to_string(1704067300 + i) + ".0"}});
    add_cdri(other_group, {{"cid", "elsewhere"}});
    add_cdri(other_group, {{"s", "1,\"x\":2"}});

    const json_value latest = get_json("/rest/acd/80@pbx.test/cdr");
    ASSERT_EQ(latest.array.size(), 30u);
    EXPECT_EQ(latest.array[0].object.at(text("start")).type, json_number);
    EXPECT_DOUBLE_EQ(latest.array[0].object.at(text("start")).number, 1704067339.0);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/cdr?max=0").body, "[]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/cdr?max=-4").body, "[]");
    const json_value all = get_json("/rest/acd/80@pbx.test/cdr?max=100");
    ASSERT_EQ(all.array.size(), 41u);
    const std::string body = call(domain_admin(), "GET", "/rest/acd/80@pbx.test/cdr?max=41").body;
    const std::string agent = str(all.array[40].object.at(text("agent")).string);
    EXPECT_EQ(body.substr(body.rfind("{\"start\"")),
              "{\"start\":1704067200.5,\"from\":\"sip:1@x\",\"to\":\"sip:80@pbx.test\",\"agent\":\"" +
                  str(json_escape(text(agent))) +
                  "\",\"rating\":\"0.25\",\"duration\":{\"ivr\":1,\"ring\":2,\"talk\":0,\"hold\":0}}]");
    EXPECT_NE(str(all.array[40].object.at(text("agent")).string).find("sip:40@pbx.test"), std::string::npos);
    EXPECT_EQ(str(all.array[0].object.at(text("agent")).string), "");
    EXPECT_EQ(str(all.array[0].object.at(text("rating")).string), "");
    // A start text that is no time still gives a JSON number.
    const json_value imported_list = get_json("/rest/acd/81@pbx.test/cdr");
    ASSERT_EQ(imported_list.array.size(), 2u);
    EXPECT_EQ(imported_list.array[0].object.at(text("start")).type, json_number);
}

TEST_F(acd_records, statistics_count_agents_and_reasons)
{
    const std::string a = std::to_string(alice), b = std::to_string(bob), c = std::to_string(carol);
    // An answered call with idle time just below the limit of 60 s, one
    // exactly at it, a call with dt 0 (unanswered: its reason), missed
    // offers, and reasons of every kind.
    add_cdri(queue, {{"e", a}, {"ds", "20240301"}, {"di", "1000"}, {"dr", "2000"}, {"dt", "30000"}, {"dh", "500"},
                     {"dl", "59999"}, {"im", b + " 99999 " + c}});
    add_cdri(queue, {{"e", a}, {"ds", "20240229"}, {"dt", "1"}, {"dl", "60000"}});
    add_cdri(queue, {{"e", b}, {"ds", "20240301"}, {"dt", "0"}, {"r", "hw"}});
    add_cdri(queue, {{"ds", "20240228"}, {"r", "rw"}, {"im", b}});
    for (const char* reason : {"rr", "ra", "hr", "user", "admin", "max", "soap", "other", "", "HW"})
        add_cdri(queue, {{"ds", "20240301"}, {"r", reason}});
    add_cdri(other_group, {{"e", a}, {"ds", "20240301"}, {"dt", "5000"}});

    const json_value leap = get_json("/rest/acd/80@pbx.test/stat?date=20240301&days=2&idle=60");
    const std::string body = call(domain_admin(), "GET", "/rest/acd/80@pbx.test/stat?date=20240301&days=2&idle=60").body;
    EXPECT_EQ(body,
              "{\"agents\":["
              "{\"agent\":\"40\",\"calls\":2,\"missed\":0,\"ivr\":1,\"ring\":2,\"talk\":30,\"hold\":1,"
              "\"idle\":{\"calls\":1,\"duration\":60499}},"
              "{\"agent\":\"41\",\"calls\":0,\"missed\":1,\"ivr\":0,\"ring\":0,\"talk\":0,\"hold\":0,"
              "\"idle\":{\"calls\":0,\"duration\":0}},"
              "{\"agent\":\"42\",\"calls\":0,\"missed\":1,\"ivr\":0,\"ring\":0,\"talk\":0,\"hold\":0,"
              "\"idle\":{\"calls\":0,\"duration\":0}}],"
              "\"redirect_waiting\":0,\"redirect_ringing\":1,\"redirect_anonymous\":1,\"hangup_waiting\":1,"
              "\"hangup_ringing\":1,\"user_interaction\":1,\"admin_interaction\":1,\"max_calls\":1,\"soap\":1,"
              "\"other\":3}");
    EXPECT_EQ(leap.type, json_object);
    // Three days reach the 28th; without a date one pass counts each call
    // once, whatever "days" says; negative days count nothing.
    const json_value three = get_json("/rest/acd/80@pbx.test/stat?date=20240301&days=3&idle=60");
    EXPECT_EQ(int(three.object.at(text("redirect_waiting")).number), 1);
    const json_value undated = get_json("/rest/acd/80@pbx.test/stat?days=5");
    EXPECT_EQ(int(undated.object.at(text("redirect_waiting")).number), 1);
    EXPECT_EQ(int(undated.object.at(text("agents")).array[0].object.at(text("calls")).number), 2);
    const json_value none = get_json("/rest/acd/80@pbx.test/stat?days=-1");
    EXPECT_EQ(none.object.at(text("agents")).array.size(), 0u);
    EXPECT_EQ(int(none.object.at(text("other")).number), 0);
    // A huge "days" is cut to a year's walk.
    EXPECT_EQ(get_json("/rest/acd/80@pbx.test/stat?date=20240301&days=2000000000").type, json_object);
}

TEST_F(acd_records, outbound_list_pages_and_takes_batches)
{
    test_support::seam_override<decltype(db_neighbours.normalize_phone_number)> normal{
        db_neighbours.normalize_phone_number, [](int32_t, const shared_string& number) {
            std::string digits;
            for (char ch : str(number))
                if (ch >= '0' && ch <= '9')
                    digits += ch;
            return text(digits);
        }};
    std::vector<int32_t> rows;
    for (int i = 0; i < 7; ++i)
        rows.push_back(add_outbound(queue, "100" + std::to_string(i)));
    const int32_t foreign = add_outbound(other_group, "2000");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/outbound").body, "7");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/outbound?page=2&size=3").body,
              "[{\"id\":\"" + std::to_string(rows[3]) +
                  "\",\"name\":\"\",\"number\":\"1003\",\"status\":\"\",\"time\":\"\",\"attempts\":\"\"},"
                  "{\"id\":\"" + std::to_string(rows[4]) +
                  "\",\"name\":\"\",\"number\":\"1004\",\"status\":\"\",\"time\":\"\",\"attempts\":\"\"},"
                  "{\"id\":\"" + std::to_string(rows[5]) +
                  "\",\"name\":\"\",\"number\":\"1005\",\"status\":\"\",\"time\":\"\",\"attempts\":\"\"}]");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/outbound?page=4&size=3").body, "[]");

    const std::string batch =
        "[{\"id\":\"" + std::to_string(rows[0]) + "\"},"                          // deletes
        "{\"id\":\"" + std::to_string(foreign) + "\"},"                           // another group's: left
        "{\"id\":\"" + std::to_string(rows[1]) + "\",\"name\":\"Ann\",\"attempts\":\"2\"},"
        "{\"number\":\"(555) 123-4567\",\"name\":\"New\"},"
        "{\"number\":\"2000\",\"name\":\"Taken elsewhere\"},"
        "{\"number\":5551234},"
        "\"not an object\","
        "{\"name\":\"no number\"}]";
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/acd/80@pbx.test/outbound", batch).body, "true");
    EXPECT_FALSE(tables::outbounds.exists(rows[0]));
    EXPECT_TRUE(tables::outbounds.exists(foreign));
    EXPECT_EQ(str(tables::outbounds.get(rows[1], "name")), "Ann");
    EXPECT_EQ(str(tables::outbounds.get(rows[1], "atts")), "2");
    EXPECT_EQ(str(tables::outbounds.get(rows[1], "number")), "1001");
    const int32_t added = tables::outbounds.find("number", "5551234567");
    ASSERT_GT(added, 0);
    EXPECT_EQ(str(tables::outbounds.get(added, "name")), "New");
    EXPECT_EQ(str(tables::outbounds.get(added, "user")), std::to_string(queue));
    EXPECT_EQ(tables::outbounds.count("number", "2000"), 1);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/acd/80@pbx.test/outbound").body, "7");
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/acd/80@pbx.test/outbound", "{}").body, "true");
}

TEST_F(acd_records, only_the_domain_administrators_reach_them)
{
    for (const char* resource : {"cdr", "stat", "outbound"}) {
        SCOPED_TRACE(resource);
        const std::string path = std::string("/rest/acd/80@pbx.test/") + resource;
        EXPECT_EQ(call(other_admin(), "GET", path).status, 403);
        EXPECT_EQ(call(user_of(carol), "GET", path).status, 403);
        EXPECT_EQ(call(system_admin(), "GET", path).status, 200);
        const answer other = call(domain_admin(), "PUT", path);
        EXPECT_EQ(other.status, 404);
        EXPECT_EQ(refusal(other), refusal_for(other.status));
    }
}

} // namespace acd_records_test_cpp
