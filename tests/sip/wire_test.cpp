#include "sip/wire.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_utils.h"
#include "db/moh_mask.h"
#include "db/neighbours.h"

using namespace pbx;

namespace {

std::string str(const shared_string& s) { return std::string(view_of(s)); }

TEST(wire, sip_core_serves_the_number_masking)
{
    const database_neighbours saved = db_neighbours;
    wire_sip();
    EXPECT_EQ(db_neighbours.name_addr_number, &name_addr_number);
    EXPECT_EQ(db_neighbours.name_addr_with_number, &name_addr_with_number);

    // Through the seam: a bare display name stays bare, parameters and the
    // tag stay, a tel number is put back into the host.
    shared_string display, number;
    ASSERT_TRUE(db_neighbours.name_addr_number("Ann <sip:+4930123@h;user=phone>;tag=9", display, number));
    EXPECT_EQ(str(display), "Ann");
    EXPECT_EQ(str(number), "+4930123");
    EXPECT_EQ(str(mask_number("Ann <sip:+4930123@h;user=phone>;tag=9", 2)), "Ann <sip:+49301XX@h;user=phone>;tag=9");
    EXPECT_EQ(str(mask_number("<tel:+4930123;phone-context=+49>", 3)), "<tel:+4930XXX;phone-context=+49>");
    EXPECT_FALSE(db_neighbours.name_addr_number("", display, number));
    db_neighbours = saved;
}

} // namespace
