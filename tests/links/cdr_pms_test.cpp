// The CDR writer posts the charge of an outside call of a room to the
// domain's hotel PMS link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/cdr/cdr_writer.h"
#include "pms_fixture.h"

namespace cdr_pms_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Each write creates a fresh call and leg, so whether a frame goes out depends on the call's type
// and on the domain having a link.
class cdr_pms : public pms_fixture {
protected:
    // A connected trunk leg of 65 s charged to the room, of the call type.
    void write_trunk_leg(const char* type, int32_t charged)
    {
        const int32_t call = tables::cobjs.create(false);
        tables::cobjs.set(call, "id", "pms-call", false, false);
        tables::cobjs.set(call, "domain", shared_string(domain), false, false);
        tables::cobjs.set(call, "type", type, false, false);
        const int32_t leg = tables::legs.create(false);
        // The clock is cut to whole seconds. The leg starts 70 s back and connects 65 s back, so
        // the talk time shows as 01:05 and leaves out the 5 s before the answer.
        const uint64_t now = pms_test_now_ms / 1000;
        tables::legs.set(leg, "trunk", "3", false, false);
        tables::legs.set(leg, "start", shared_string(int64_t(now - 70)), false, false);
        tables::legs.set(leg, "connect", shared_string(int64_t(now - 65)), false, false);
        tables::legs.set(leg, "cr", "+12125550123", false, false);
        tables::legs.set(leg, "cc", "1.25", false, false);
        tables::legs.set(leg, "cu", shared_string(charged), false, false);
        write_cdr(call, leg);
    }
};

TEST_F(cdr_pms, an_outside_call_of_a_room_posts_its_charge)
{
    connect("uhll");
    frames(0);
    write_trunk_leg("extcall", room102);
    const std::vector<std::string> got = frames(1);
    // The lines below read got[0], so a wrong count has to stop the test here.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("102"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("1.25"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("01:05"), std::string::npos) << got[0]; // minutes:seconds
    EXPECT_NE(got[0].find("9:5:53"), std::string::npos) << got[0]; // the start, local time

    // The type has to match exactly: another type, a different capital letter and an empty text
    // each leave the link without a frame.
    for (const char* other : {"inbound", "Extcall", ""})
        write_trunk_leg(other, room102);
    EXPECT_EQ(unread(), "");
}

TEST_F(cdr_pms, a_domain_without_a_link_posts_nothing)
{
    test_support::log_capture log(log_category_webserver, 8);
    write_trunk_leg("extcall", room101);
    EXPECT_EQ(pms_find(domain), nullptr);
    EXPECT_FALSE(log.has("8 PMS: CDR sent from domain hotel.test")) << log.all();
    // With the link up, the same kind of leg does log the line, which shows that the capture would
    // have caught it in the first half.
    connect("uhll");
    write_trunk_leg("extcall", room101);
    EXPECT_TRUE(log.has("8 PMS: CDR sent from domain hotel.test")) << log.all();
}

} // namespace

} // namespace cdr_pms_test_cpp
