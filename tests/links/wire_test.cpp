#include "links/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/neighbours.h"
#include "call/neighbours.h"
#include "db/neighbours.h"
#include "links/cdr/cdr_time.h"
#include "links/cdr/cdr_writer.h"
#include "links/db/bson.h"
#include "links/db/mongodb.h"
#include "support/seam_override.h"
#include "web/dispatch_fixture.h"

namespace wire_test_cpp {

using namespace pbx;
using namespace web_test;

namespace {

// The web server's login, as it stands, with the links wired.
class wire : public dispatch_fixture {
protected:
    void SetUp() override
    {
        dispatch_fixture::SetUp();
        wire_links();
    }
    test_support::seam_override<call_object_services> saved_calls_{call_neighbours};
    test_support::seam_override<cdr_link_services> saved_cdr_links_{cdr_links};
};

TEST_F(wire, the_cdr_services_fill_their_seams)
{
    EXPECT_EQ(accounts_neighbours.set_lastcall, &set_lastcall);
    EXPECT_EQ(db_neighbours.cdr_day_text, &cdr_day_text);
    EXPECT_EQ(call_neighbours.write_cdr, &write_cdr);
    EXPECT_EQ(cdr_links.bson_string, &bson_string);
    EXPECT_EQ(cdr_links.bson_int32, &bson_int32);
    EXPECT_EQ(cdr_links.bson_datetime, &bson_datetime);
    EXPECT_EQ(cdr_links.bson_subdocument, &bson_subdocument);
    EXPECT_EQ(cdr_links.bson_document, &bson_document);
    EXPECT_EQ(cdr_links.mongodb_connect, &mongodb_connect);
    EXPECT_EQ(cdr_links.mongodb_send_request, &mongodb_send_request);
    EXPECT_EQ(cdr_links.mongodb_address, &mongodb_address);
}

// An extension that logs in to the web interface has its last-call time
// stored, in memory and in its row file.
TEST_F(wire, a_web_login_of_an_extension_stores_its_lastcall)
{
    const int32_t row = tables::users.get(alice, "id").to_int();
    ASSERT_TRUE(str(tables::extensions.get(row, "lastcall")).empty());
    const uint64_t before = time_ms::now().value;
    const shared_string planted("plantedid00000000001");
    find_or_create_session(planted).type = session_none;
    const std::string body = "login=1&login_account=40@pbx.test&login_password=alice-pw&usr_link=x";
    http_request& c = connection();
    exchange(c, "POST /usr_index.htm HTTP/1.1\r\nHost: pbx.test\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nCookie: session=plantedid00000000001\r\n\r\n" + body);
    delete_connection(c.id);
    tables::extensions.read_row(row);
    const uint64_t stored = time_ms::parse(tables::extensions.get(row, "lastcall")).value;
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, time_ms::now().value);
}

} // namespace

} // namespace wire_test_cpp
