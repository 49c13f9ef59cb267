#include "db/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/neighbours.h"
#include "schema_root.h"
#include "support/seam_override.h"

namespace db_wire_test_cpp {

using namespace pbx;

namespace {

class db_wire : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
    }
    void TearDown() override
    {
        access_list_clear();
        schema_root::TearDown();
    }
    test_support::seam_override<network_neighbours> saved_{net_neighbours};
};

// The access list reads the comment of its manual rows from the table
// database through the wired function.
TEST_F(db_wire, access_list_reads_row_comments_from_the_tables)
{
    wire_db();
    EXPECT_EQ(net_neighbours.table_get, &table_value);

    const int32_t row = tables::accesslist.create(false);
    tables::accesslist.set(row, "adr", "192.0.2.0", false, false);
    tables::accesslist.set(row, "comment", "office \"north\"", true, false);
    const unsigned char bytes[4] = {192, 0, 2, 0};
    access_list_add_manual(address_port(shared_string(reinterpret_cast<const char*>(bytes), 4), 0), 24, true, row);
    const std::string json(view_of(access_list_json()));
    EXPECT_NE(json.find("\"comment\":\"office \\\"north\\\"\""), std::string::npos) << json;

    EXPECT_EQ(std::string(view_of(table_value("accesslist", row, "comment"))), "office \"north\"");
    EXPECT_EQ(std::string(view_of(table_value("accesslist", row + 1, "comment"))), "");
    EXPECT_EQ(std::string(view_of(table_value("no_such_table", row, "comment"))), "");
}

} // namespace

} // namespace db_wire_test_cpp
