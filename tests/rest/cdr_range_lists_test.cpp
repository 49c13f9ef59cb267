// The call-record ranges of the system and of a domain (positions counted
// from the newest, records without a call id holding their place), counts,
// one record in full, masking, the legs, and the calls in progress.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/json_value.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "records_fixture.h"
#include "rest/resources/cdr_call_lists.h"
#include "rest/wire.h"
#include "sip/wire.h"
#include "support/seam_override.h"

namespace cdr_range_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

class cdr_range_lists : public records_fixture {
protected:
    void SetUp() override
    {
        records_fixture::SetUp();
        wire_rest();
    }
    // Masking reads the number of a name-address through the SIP layer.
    test_support::seam_override<decltype(db_neighbours.name_addr_number)> number_{db_neighbours.name_addr_number,
                                                                                  name_addr_number};
    test_support::seam_override<decltype(db_neighbours.name_addr_with_number)> with_number_{
        db_neighbours.name_addr_with_number, name_addr_with_number};
    static int32_t add_cdr(int32_t in_domain, const std::string& call_id,
                           const std::map<std::string, std::string>& columns = {})
    {
        indexed_table& t = tables::cdr;
        const int32_t row = t.create(false);
        t.set(row, "d", shared_string(in_domain), false);
        t.set(row, "i", text(call_id), false);
        for (const auto& [column, value] : columns)
            t.set(row, text(column), text(value), false);
        t.write_row(row);
        return row;
    }
    static void add_leg(indexed_table& t, const std::string& call_id, const char* column, const std::string& value)
    {
        const int32_t row = t.create(false);
        t.set(row, "cid", text(call_id), false);
        t.set(row, column, text(value), false);
        t.write_row(row);
    }
    // The "id" members of a list, joined by blanks.
    static std::string ids(const answer& a)
    {
        const json_value v(text(a.body));
        EXPECT_EQ(v.type, json_array) << a.body;
        std::string out;
        for (const json_value& e : v.array)
            out += (out.empty() ? "" : " ") + std::to_string(int(e.object.at(shared_string("id")).number));
        return out;
    }
};

TEST_F(cdr_range_lists, ranges_count_from_the_newest_record)
{
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/cdr/count").body, "0");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr/count").body, "0");
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/cdr/0-20").body, "[]");
    // Rows 1..6: pbx.test owns 1, 2, 4, 6; the newest of all has no call id.
    const int32_t r1 = add_cdr(domain, "c1");
    const int32_t r2 = add_cdr(domain, "c2");
    const int32_t r3 = add_cdr(other_domain, "c3");
    const int32_t r4 = add_cdr(domain, "c4");
    add_cdr(other_domain, "c5");
    const int32_t r6 = add_cdr(domain, "");
    (void)r3;
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/cdr/count").body, "6");
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr/count").body, "4");

    struct range_case {
        const char* range;
        std::string system, domain;
    };
    const range_case cases[] = {
        // The empty newest record uses up position 0.
        {"0-2", "5", std::to_string(r4)},
        {"0-20", "5 4 3 2 1", std::to_string(r4) + " " + std::to_string(r2) + " " + std::to_string(r1)},
        {"2-4", "4 3", std::to_string(r2) + " " + std::to_string(r1)},
        {"5-3", "", ""},
        {"3-3", "", ""},
        {"abc", "", ""},
        {"", "", ""},
        {"-", "", ""},
        {"--1---3", "5 4", std::to_string(r4) + " " + std::to_string(r2)},
        {"-5-3", "", ""},
        // Only blanks and tabs may lead a number.
        {"0-\f8", "", ""},
        {"0- 2", "5", std::to_string(r4)},
        {"99999999999999999999-", "", ""},
        {"0-99999999999999999999", "5 4 3 2 1", std::to_string(r4) + " " + std::to_string(r2) + " " + std::to_string(r1)},
        {"99999999999999999999-99999999999999999999", "", ""},
    };
    for (const range_case& k : cases) {
        SCOPED_TRACE(k.range);
        const answer s = call(system_admin(), "GET", std::string("/rest/system/cdr/") + k.range);
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(ids(s), k.system);
        EXPECT_EQ(ids(call(domain_admin(), "GET", std::string("/rest/domain/pbx.test/cdr/") + k.range)), k.domain);
    }
    EXPECT_EQ(r6, 6);
}

TEST_F(cdr_range_lists, entries_carry_legs_masking_and_the_capture_flag)
{
    add_cdr(domain, "call-a",
            {{"f", "\"Ann\" <sip:9785551234@pbx.test>"}, {"t", "<sip:40@pbx.test>"}, {"t0", "1700000000.5"},
             {"t1", "1700000001.25"}, {"t2", "1700000009"}, {"r", "0.12"}, {"p", "recordings/a.pcap"}});
    for (const char* u : {"12", " 12 ", "12", "+7", "ext-x"})
        add_leg(tables::cdre, "call-a", "u", u);
    add_leg(tables::cdre, "other-call", "u", "99");
    add_leg(tables::cdrt, "call-a", "i", "3");
    add_leg(tables::cdrt, "call-a", "i", "99999999999999999999");

    const std::string legs = R"("extensions":[12,12,7,"ext-x"],"trunks":[3,"99999999999999999999"])";
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/cdr/0-1").body,
              R"([{"id":1,"call_id":"call-a","domain":)" + std::to_string(domain) +
                  R"(,"from":"\"Ann\" <sip:9785551234@pbx.test>","to":"<sip:40@pbx.test>","start":"1700000000.5","connect":"1700000001.25","end":"1700000009","rating":"0.12","pcap":true,)" +
                  legs + "}]");
    const std::string shown = call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr/0-1").body;
    EXPECT_EQ(shown.find("pcap"), std::string::npos) << shown;
    EXPECT_NE(shown.find("sip:9785551234@"), std::string::npos) << shown;

    tables::domains.set(domain, "lastdigits", "true", true, false);
    const std::string masked = call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr/0-1").body;
    EXPECT_NE(masked.find("sip:978555XXXX@"), std::string::npos) << masked;
    // A short extension number is not masked.
    EXPECT_NE(masked.find("<sip:40@pbx.test>"), std::string::npos) << masked;
    web_test::settings[setting_cdr_last_digits] = "2";
    EXPECT_NE(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr/0-1").body.find("sip:97855512XX@"),
              std::string::npos);
    // The system list is never masked.
    EXPECT_NE(call(system_admin(), "GET", "/rest/system/cdr/0-1").body.find("9785551234"), std::string::npos);

    // Every answer is JSON python3 accepts.
    for (const std::string& body : {shown, masked})
        EXPECT_EQ(json_value(text(body)).type, json_array) << body;
}

TEST_F(cdr_range_lists, one_record_by_id_only_within_the_domain)
{
    const int32_t own = add_cdr(domain, "own-call", {{"f", "<sip:40@pbx.test>"}});
    const int32_t foreign = add_cdr(other_domain, "foreign-call");
    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr?id=" + std::to_string(own));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_NE(a.body.find("own-call"), std::string::npos) << a.body;
    for (const std::string& id : {std::to_string(foreign), std::string("999"), std::string("x")}) {
        SCOPED_TRACE(id);
        env->log->clear();
        const answer refused = call(domain_admin(), "GET", "/rest/domain/pbx.test/cdr?id=" + id);
        EXPECT_EQ(refused.status, 404);
        EXPECT_FALSE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    }
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/cdr?id=" + std::to_string(own)).status, 403);
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/cdr/count").status, 403);
    env->log->clear();
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/cdr/count").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

TEST_F(cdr_range_lists, the_calls_of_a_domain_in_progress)
{
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/calls").body, "[]");
    table& calls = tables::cobjs;
    const auto add_call = [&](int32_t in_domain, const char* id) {
        const int32_t row = calls.create(false);
        calls.set(row, "id", id, false, false);
        calls.set(row, "from", "<sip:40@pbx.test>", false, false);
        calls.set(row, "to", "\"Bob\" <sip:41@pbx.test>", false, false);
        calls.set(row, "t0", "1700000000", false, false);
        calls.set(row, "cmc", "77", false, false);
        calls.set(row, "state", "talking", false, false);
        calls.set(row, "domain", shared_string(in_domain), true, false);
    };
    add_call(domain, "7");
    add_call(other_domain, "8");
    add_call(domain, "9");
    const std::string entry = R"(","from":"<sip:40@pbx.test>","to":"\"Bob\" <sip:41@pbx.test>","start":"1700000000","connect":"","cmc":"77","state":"talking"})";
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/calls").body,
              "[{\"id\":\"7" + entry + ",{\"id\":\"9" + entry + "]");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/calls").status, 403);
    env->log->clear();
    const answer post = call(domain_admin(), "POST", "/rest/domain/pbx.test/calls");
    EXPECT_EQ(post.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

} // namespace cdr_range_lists_test_cpp
