/*
 * Checks the record protocol of a "gcpabx" link: building and reading records of two-letter codes
 * between bars, and what each record does to a room. The first tests call the helpers directly.
 * The link tests send records from the fixture's peer and look at the account settings, the log
 * and the answers, or call the sending functions and compare the records that reach the peer.
 * SetUp takes the link start, so each test sees only the records it causes itself.
 */
#include "links/pms/pms_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "accounts/number_forms.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "pms_fixture.h"

namespace pms_records_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

TEST(pms_records, build_orders_fields_by_key_and_cleans_values)
{
    // The fields are given as TI, DA, DD and leave as DA, DD, TI. The bar, STX and ETX are taken
    // out of a value because they would end the field or the frame, so "5|5", STX, ETX, "5"
    // becomes "555".
    EXPECT_EQ(pms_record_build("PS", {{"TI", "1"}, {"DA", "2"}, {"DD", "5|5\x02\x03" "5"}}), "PS|DA2|DD555|TI1|");
    // No fields give an empty string rather than a bare "PS|", while a field with an empty value
    // is still written, as "TA|".
    EXPECT_EQ(pms_record_build("PS", {}), "");
    EXPECT_EQ(pms_record_build("RE", {{"TA", ""}}), "RE|TA|");
}

TEST(pms_records, fields_are_found_by_code)
{
    struct case_ {
        const char* record;
        const char* code;
        const char* value;
    };
    // The first field with the code wins, blanks in a value are kept, and empty or one-letter
    // pieces do not disturb the search. A missing field reads as an empty string, so a caller
    // cannot tell it from a field without a value.
    const case_ cases[] = {
        {"GI|RN101|GNLast|GFFirst|", "GF", "First"}, {"GI|RN101|GNLast|GFFirst|", "RN", "101"},
        {"GI|RN101|GNLast|", "GF", ""},              {"GI|RN1|RN2|", "RN", "1"},
        {"GI||X|RN 7 |", "RN", " 7 "},               {"GI||X|RN 7 |", "X", ""},
        {"GI", "GI", ""},                            {"", "RN", ""},
    };
    for (const case_& c : cases)
        EXPECT_EQ(pms_record_fields(c.record, c.code), c.value) << c.record << " " << c.code;
}

TEST(pms_records, call_category_and_duration)
{
    struct case_ {
        const char* number;
        const char* category;
    };
    // With country code 1 and area code 212, "+1212" is L, another area of the same country LD and
    // another country F. A number without the plus is F even if it starts with the domain's area
    // code.
    const case_ cases[] = {{"+12125550123", "L"}, {"+13105550123", "LD"}, {"+441632960000", "F"}, {"2125550123", "F"}};
    for (const case_& c : cases)
        EXPECT_EQ(pms_call_category(c.number, "1", "212"), c.category) << c.number;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Hours are not cut at two digits: 360000
    // seconds are 100 hours and make the text seven digits long.
    EXPECT_EQ(pms_record_duration(3725), "010205");
    EXPECT_EQ(pms_record_duration(0), "000000");
    EXPECT_EQ(pms_record_duration(360000), "1000000");
}

// A "gcpabx" link whose link start has been taken.
class pms_record_link : public pms_fixture {
protected:
    void SetUp() override
    {
        pms_fixture::SetUp();
        link = &connect("gcpabx");
        EXPECT_EQ(frames(1, false), std::vector<std::string>{"LS|DA260305|IFPB|TI090703|V#66.0|RL2000|"});
    }
    static std::string setting(int32_t account, const char* column)
    {
        return str(get_account_setting(account, shared_string(column)));
    }
    pms_connection* link = nullptr;
};

// The answer carries the link's own date and time, not the zeros that were received. An LA must
// stay without an answer, or the two ends would go on answering each other.
TEST_F(pms_record_link, a_link_start_is_answered)
{
    from_pms(record("LS|DA000000|TI000000|") + record("LA|DA000000|TI000000|"));
    EXPECT_EQ(frames(1, false), std::vector<std::string>{"LA|DA260305|TI090703|"});
    EXPECT_EQ(unread(), "") << "LA gets no answer";
}

// In a GC record RN is the new room and RO the old one. A check-in without an access level empties
// the one left in the room, here "4", while a move carries the level "1" from 101 to 102. A GI
// without GF clears the first name.
TEST_F(pms_record_link, guests_come_move_and_go)
{
    set_account_setting(room101, shared_string("access_level"), shared_string("4"));
    from_pms(record("GI|RN101|GNLast|GFFirst|"));
    EXPECT_EQ(setting(room101, "first_name"), "First");
    EXPECT_EQ(setting(room101, "display_name"), "Last");
    EXPECT_EQ(setting(room101, "checked_in"), "true");
    EXPECT_EQ(setting(room101, "access_level"), "");
    set_account_setting(room101, shared_string("access_level"), shared_string("1"));
    from_pms(record("GC|RN102|RO101|GNLast|GFFirst|"));
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_EQ(setting(room102, "checked_in"), "true");
    EXPECT_EQ(setting(room102, "access_level"), "1");
    from_pms(record("GI|RN103|GNSolo|"));
    EXPECT_EQ(setting(room103, "first_name"), "");
    EXPECT_EQ(setting(room103, "display_name"), "Solo");
    from_pms(record("GO|RN102|"));
    EXPECT_EQ(setting(room102, "checked_in"), "false");
    EXPECT_EQ(unread(), "");
}

TEST_F(pms_record_link, do_not_disturb_and_wake_up)
{
    struct case_ {
        const char* record;
        const char* column;
        const char* value;
    };
    // Only "Y" turns do not disturb on; "y", "N" and a record without the field all turn it off. A
    // "Y" row stands before each of these so that the off row has something to change. In the
    // wake-up rows the date may be missing, and "07" without minutes is read as 7:00.
    const case_ cases[] = {
        {"RE|RN101|DNY|", "dnd", "true"},        {"RE|RN101|DNy|", "dnd", "false"},
        {"RE|RN101|DNY|", "dnd", "true"},        {"RE|RN101|DNN|", "dnd", "false"},
        {"RE|RN101|DNY|", "dnd", "true"},        {"RE|RN101|", "dnd", "false"},
        // The settings keep a wake-up time as hours:minutes without a
        // leading zero ("06:30" is stored as "6:30").
        {"WR|RN101|DA260305|TI0630|", "wakeup", "6:30"},
        {"WR|RN101|TI2215|", "wakeup", "22:15"},
        {"WR|RN101|TI07|", "wakeup", "7:00"},
    };
    for (const case_& c : cases) {
        from_pms(record(c.record));
        EXPECT_EQ(setting(room101, c.column), c.value) << c.record;
    }
}

TEST_F(pms_record_link, an_unknown_record_is_logged)
{
    test_support::log_capture log(log_category_bill, 9);
    from_pms(record("XX|RN101|"));
    EXPECT_TRUE(log.has("4 PMS: Unknown message type: XX")) << log.all();
    EXPECT_EQ(unread(), "");
}

TEST_F(pms_record_link, the_records_we_send)
{
    // The two codes decide the call category: they make the first call L and leave the second, to
    // another country, F.
    tables::domains.set(domain, "country_code", "1", false, false);
    tables::domains.set(domain, "area_code", "212", false, false);
    // Only room 101 is set as checked in, and the records carry a different number than the call
    // for some states: 8 goes out as RS6 for 101 and 1 as RS3 for 102, while 2 stays RS2.
    set_account_setting(room101, shared_string("checked_in"), shared_string("true"));
    const plat::broken_time start{.year = 2026, .month = 3, .day = 5, .hour = 9, .minute = 7, .second = 3};
    pms_post_call(*link, ss("+12125550123"), ss("2.50"), ss("101"), start, 3725);
    pms_post_call(*link, ss("+441632960000"), ss(""), ss("101"), start, 5);
    pms_room_status(*link, ss("101"), ss("8"));
    pms_room_status(*link, ss("102"), ss("1"));
    pms_room_status(*link, ss("101"), ss("2"));
    pms_dnd_status(*link, ss("101"), ss("1"));
    pms_dnd_status(*link, ss("101"), ss("0"));
    const std::vector<std::string> got = frames(7, false);
    // Stops the test before the indexed checks if a record is missing, as got[6] would then read
    // past the end.
    ASSERT_EQ(got.size(), 7u);
    // The dialled number goes out in the domain's dialable form.
    EXPECT_EQ(got[0], "PS|DA260305|DD" + str(global_to_local_number(domain, ss("+12125550123"))) +
                          "|DU010205|PCL|PTC|RN101|TA2.50|TI090703|");
    // Compared from the duration on, which leaves out the dialled number. The empty charge still
    // sends its field, as "TA|".
    EXPECT_EQ(got[1].substr(got[1].find("|DU")), "|DU000005|PCF|PTC|RN101|TA|TI090703|");
    EXPECT_EQ(got[2], "RE|RN101|RS6|");
    EXPECT_EQ(got[3], "RE|RN102|RS3|");
    EXPECT_EQ(got[4], "RE|RN101|RS2|");
    // The fields go out in code order, so DN stands before RN here while RS stands after it in the
    // records above.
    EXPECT_EQ(got[5], "RE|DNY|RN101|");
    EXPECT_EQ(got[6], "RE|DNN|RN101|");
}

} // namespace

} // namespace pms_records_test_cpp
