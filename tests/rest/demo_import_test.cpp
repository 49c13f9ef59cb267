// The demo import of one call's records into a domain, and what the lists
// then make of it.
#include <gtest/gtest.h>

#include <string>

#include "core/json_value.h"
#include "db/indexed_table.h"
#include "db/neighbours.h"
#include "records_fixture.h"
#include "support/seam_override.h"

namespace demo_import_test_cpp {

using namespace pbx;
using namespace rest_test;

class demo_import : public records_fixture {
protected:
    answer import(http_request& c, const std::string& body, const char* method = "POST",
                  const std::string& path = "/rest/domain/pbx.test/demo/cdr")
    {
        return call(c, method, path, body);
    }
    static int32_t last_row(indexed_table& t)
    {
        if (t.row_ids.empty())
            return 0;
        resultset::iterator it = t.row_ids.end();
        --it;
        return *it;
    }

    // The domain's zone shifts the day: "east" is UTC+10 h.
    test_support::seam_override<decltype(db_neighbours.get_domain_timezone)> zone_{
        db_neighbours.get_domain_timezone, [](int32_t) { return shared_string("east"); }};
    test_support::seam_override<decltype(db_neighbours.format_yyyymmdd)> day_{
        db_neighbours.format_yyyymmdd, [](int64_t seconds, const shared_string& zone) {
            const int64_t local = seconds + (zone.equals("east") ? 36000 : 0);
            return local / 86400 == 19723 ? shared_string("20240101") : shared_string("other");
        }};
};

TEST_F(demo_import, one_call_becomes_rows_of_every_table)
{
    write_data_file("recordings/demo.wav", wav_of(1, 1000));
    const std::string body =
        "{\"i\":\"demo-1\",\"f\":\"sip:40@pbx.test\",\"t\":\"sip:41@pbx.test\",\"t0\":\"1704034800.0\","
        "\"r\":7,\"calledback\":\"yes\",\"y\":\"19990101\",\"d\":\"99\","
        "\"ext\":[{\"u\":\"41\",\"cmc\":\"55\",\"s\":\"a\",\"sd\":\"b\",\"zz\":\"ignored\"},3],"
        "\"ivr\":[{\"u\":\"80\",\"dt\":\"1000\"}],"
        "\"trunk\":[{\"i\":\"5\",\"mos\":\"4.1\"}],"
        "\"recs\":[{\"f\":\"recordings/demo.wav\",\"e\":\"" + std::to_string(alice) + "\",\"s\":\"new\"},"
        "{\"f\":\"/etc/passwd\",\"e\":\"" + std::to_string(alice) + "\"}]}";
    const answer a = import(system_admin(), body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    EXPECT_EQ(a.body, "true");

    const int32_t call_row = last_row(tables::cdr);
    indexed_table& cdr = tables::cdr;
    EXPECT_EQ(str(cdr.get(call_row, "i")), "demo-1");
    EXPECT_EQ(str(cdr.get(call_row, "d")), std::to_string(domain));
    EXPECT_EQ(str(cdr.get(call_row, "y")), "20240101"); // 2023-12-31 15:00 UTC, next day in the zone
    EXPECT_EQ(str(cdr.get(call_row, "r")), "");
    EXPECT_EQ(str(cdr.get(call_row, "calledback")), "yes");

    const int32_t leg = last_row(tables::cdre);
    EXPECT_EQ(str(tables::cdre.get(leg, "cid")), "demo-1");
    EXPECT_EQ(str(tables::cdre.get(leg, "d")), std::to_string(domain));
    EXPECT_EQ(str(tables::cdre.get(leg, "u")), ""); // the element 3: a row with d and cid only
    EXPECT_EQ(str(tables::cdre.get(leg - 1, "s")), "a");
    EXPECT_EQ(str(tables::cdre.get(leg - 1, "sd")), "b");
    EXPECT_EQ(str(tables::cdri.get(last_row(tables::cdri), "dt")), "1000");
    EXPECT_EQ(str(tables::cdrt.get(last_row(tables::cdrt), "mos")), "4.1");
    const int32_t rec = last_row(tables::recs);
    EXPECT_EQ(str(tables::recs.get(rec, "c")), "demo-1");
    EXPECT_EQ(str(tables::recs.get(rec, "r")), "");

    // The lists show the call: the day filter finds it, and its legs.
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?start=20240101&end=20240101").body, "1");
    const json_value entry(text(call(domain_admin(), "GET", "/rest/domain/pbx.test/cdrs?page=1&size=1").body));
    EXPECT_EQ(str(entry.array[0].object.at(text("cmc")).string), "55");
    // Imported recordings carry no day: listed without a day range only.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs").body, "2");
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs?start=20240101&end=20240101").body, "0");
    // A file outside the audio folders is stored but never served nor deleted.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs?id=" + std::to_string(rec)).status, 404);
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/user/40@pbx.test/recs?id=" + std::to_string(rec - 1)).status, 200);
}

TEST_F(demo_import, refuses_all_but_a_system_administrators_call_object)
{
    struct refusal_case {
        const char* name;
        bool system;
        const char* method;
        std::string path;
        std::string body;
        int status;
    };
    const std::string cdr_path = "/rest/domain/pbx.test/demo/cdr";
    const std::vector<refusal_case> cases = {
        {"domain administrator", false, "POST", cdr_path, "{\"i\":\"x\"}", 403},
        {"GET", true, "GET", cdr_path, "{\"i\":\"x\"}", 404},
        {"other element", true, "POST", "/rest/domain/pbx.test/demo/cdrs", "{\"i\":\"x\"}", 404},
        {"no element", true, "POST", "/rest/domain/pbx.test/demo", "{\"i\":\"x\"}", 404},
        {"not an object", true, "POST", cdr_path, "[{\"i\":\"x\"}]", 404},
        {"number i", true, "POST", cdr_path, "{\"i\":5}", 404},
        {"no i", true, "POST", cdr_path, "{\"f\":\"x\"}", 404},
    };
    for (const refusal_case& k : cases) {
        SCOPED_TRACE(k.name);
        const answer a = import(k.system ? system_admin() : domain_admin(), k.body, k.method, k.path);
        EXPECT_EQ(a.status, k.status);
        EXPECT_EQ(refusal(a), refusal_for(a.status));
    }
    EXPECT_TRUE(tables::cdr.row_ids.empty());
    // Only "i", and "ext" given as an object: one bare call row.
    EXPECT_EQ(import(system_admin(), "{\"i\":\"only\",\"ext\":{\"u\":\"41\"}}").body, "true");
    EXPECT_EQ(tables::cdr.row_ids.size(), 1);
    EXPECT_EQ(str(tables::cdr.get(last_row(tables::cdr), "y")), "");
    EXPECT_TRUE(tables::cdre.row_ids.empty());
}

} // namespace demo_import_test_cpp
