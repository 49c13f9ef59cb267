/*
 * Checks the UHLL messages: a header of type, DMM, transaction and sequence, followed by fields
 * that each give a code, a length and a value. The first tests call the header, check byte,
 * counter and field functions directly. The link tests send messages from the fixture's peer, take
 * the acknowledgement and look at the settings they changed; the last one compares the messages
 * the link originates. The transaction counter is global, so a test that changes or depends on it
 * sets it itself.
 */
#include "links/pms/uhll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "links/pms/pms.h"
#include "pms_fixture.h"

namespace uhll_test_cpp {

using namespace pbx;
using namespace links_test;

namespace {

// Builds a field independently of uhll_put_field, so the tests do not check that function against
// itself. Code 174 with "101" gives "174003101". The buffer needs six digits and the closing zero.
std::string field_of(int code, const std::string& value)
{
    char head[16];
    std::snprintf(head, sizeof head, "%03d%03d", code, int(value.size()));
    return head + value;
}

std::string setting(int32_t account, const char* column)
{
    return str(get_account_setting(account, shared_string(column)));
}

TEST(uhll, header_and_dmm)
{
    test_support::log_capture log(log_category_bill, 9);
    pms_connection link;
    struct case_ {
        const char* dmm;
        int type, transaction, sequence;
        const char* header;
        bool logged;
    };
    // Transaction and sequence take at least four digits each, and two zeros stand before the
    // transaction: 12 and 9999 give "0000129999". Four digits are a minimum, so transaction 10000
    // makes the header one character longer. A DMM that is not exactly three characters long is
    // replaced as a whole by "zan", not padded or cut, and the replacement is logged.
    const case_ cases[] = {
        {"ABC", 67, 12, 9999, "67ABC0000129999", false},
        {"AB", 45, 12, 34, "45zan0000120034", true},
        {"", 17, 1, 9999, "17zan0000019999", true},
        {"ABCD", 5, 10000, 7, "05zan00100000007", true},
    };
    for (const case_& c : cases) {
        // The log is emptied for each case, or the line of an earlier DMM could still be found.
        log.clear();
        link.dmm = shared_string(c.dmm);
        EXPECT_EQ(uhll_header(link, c.type, c.transaction, c.sequence), c.header) << c.dmm;
        EXPECT_EQ(log.has("8 PMS: DMM should be three characters. DMM = " + std::string(c.dmm) +
                          ". Assigning 'zan'."),
                  c.logged)
            << c.dmm;
    }
}

TEST(uhll, the_acknowledgement_example_has_check_byte_0x46)
{
    // The fifteen characters combined by XOR give 0x45, and the ETX byte 0x03 on top gives 0x46.
    // So the ETX counts into the check byte and the STX does not.
    EXPECT_EQ(uhll_check_byte("45ABC0000120034"), 0x46);
}

TEST(uhll, the_transaction_counter_wraps_after_9999)
{
    uhll_transaction_counter = 9997;
    std::vector<int> got;
    for (int i = 0; i < 3; ++i)
        got.push_back(uhll_next_transaction());
    // After 9999 comes 1, so 0 is not used as a transaction number when the counter wraps.
    EXPECT_EQ(got, (std::vector<int>{9998, 9999, 1}));
    // Back to 0, from where the next transaction is 1.
    uhll_transaction_counter = 0;
}

TEST(uhll, fields_are_read_within_bounds)
{
    struct case_ {
        const char* name;
        std::string fields;
        int code;
        std::string value, rest;
    };
    // Code and length are three characters each and read like numbers with blanks and signs: " 1+"
    // is 1 and "003" is 3. A length past the end is cut to what is there, and a negative one gives
    // an empty value and leaves the rest unread. Text without digits gives code 0 and nothing
    // else.
    const case_ cases[] = {
        {"plain", "008010Guest Name174003101", 8, "Guest Name", "174003101"},
        {"length past the end", "174009101", 174, "101", ""},
        {"negative length", "174-05101", 174, "", "101"},
        {"blanks and sign", " 1+003abcdef", 1, "abc", "def"},
        {"no digits", "xyz", 0, "", ""},
        {"empty", "", 0, "", ""},
        {"length runs past the end", "001999xy", 1, "xy", ""},
    };
    for (const case_& c : cases) {
        // Starts at -1 so that a code of 0 is known to have been written.
        int32_t code = -1;
        // Views into c.fields, valid only as long as that string is.
        std::string_view value, rest;
        uhll_length_field(c.fields, code, value, rest);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(rest, c.rest) << c.name;
    }
    // Codes the function has a name for are shown by it, others such as 25 by number.
    EXPECT_EQ(uhll_fields("008010Guest Name174003101025003555"),
              " FullName=Guest Name\r\n StationNumber=101\r\n 25=555\r\n");
    // Differs from uhll_length_field, which cuts this value to "101": a field whose length runs
    // past the end is left out of the text.
    EXPECT_EQ(uhll_fields("174009101"), "");
}

TEST(uhll, outbound_values_lose_frame_bytes)
{
    // The length is counted after STX and ETX are removed, 3 and not 5. Counted before, it would
    // make the reader run into the next field.
    EXPECT_EQ(uhll_put_field(25, "55\x02" "5\x03"), "025003555");
    EXPECT_EQ(uhll_put_field(174, ""), "174000");
}

class uhll_link : public pms_fixture {
protected:
    void SetUp() override
    {
        pms_fixture::SetUp();
        link = &connect("");
    }
    // The PMS sends a message of the type with the fields; the link's
    // acknowledgement is taken.
    void pms_sends(const std::string& header, const std::string& body)
    {
        from_pms(frame(header + body));
        const std::vector<std::string> ack = frames(1);
        ASSERT_EQ(ack.size(), 1u) << header;
        EXPECT_EQ(ack[0], "45ABC00" + header.substr(7, 8)) << header;
    }
    pms_connection* link = nullptr;
};

// The second message has its fields in another order, so they are found by code, not by position.
// Field 183 sets the access level; without it the old level "4" is emptied.
TEST_F(uhll_link, a_station_check_in_names_the_guest)
{
    set_account_setting(room101, shared_string("access_level"), shared_string("4"));
    pms_sends("14ABC0000050007", "008010Guest Name174003101");
    EXPECT_EQ(setting(room101, "first_name"), "Guest");
    EXPECT_EQ(setting(room101, "display_name"), "Name");
    EXPECT_EQ(setting(room101, "checked_in"), "true");
    EXPECT_EQ(setting(room101, "access_level"), "") << "no AccessLevel field: empty";
    pms_sends("14ABC0000060008", "174003102008005Other183001" "2");
    EXPECT_EQ(setting(room102, "display_name"), "Other");
    EXPECT_EQ(setting(room102, "access_level"), "2");
}

TEST_F(uhll_link, every_type_but_45_and_46_is_acknowledged)
{
    test_support::log_capture log(log_category_bill, 9);
    pms_sends("99ABC0000010002", "");
    EXPECT_TRUE(log.has("5 PMS: Unknown message type 99")) << log.all();
    // The acknowledgement as it is logged: the message's bytes in hex.
    EXPECT_TRUE(log.has("8 PMS: Send 3435414243303030303031303030" "32")) << log.all();
    // A message too short for a header is still acknowledged, with type, transaction and sequence
    // taken as 0.
    from_pms(frame("00")); // shorter than a header: zeros
    EXPECT_EQ(frames(1), std::vector<std::string>{"45ABC0000000000"});
    EXPECT_TRUE(log.has("8 PMS: Receive Type=0 Transaction=0 Sequence=0")) << log.all();
    log.clear();
    // Type 45 is itself the acknowledgement. Answering it would make the two ends acknowledge each
    // other without end. Both types also leave no line in the log.
    from_pms(frame("45ABC0000010002") + frame("46ABC0000010002"));
    EXPECT_EQ(unread(), "");
    EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(uhll_link, do_not_disturb_language_and_access_level)
{
    struct case_ {
        std::string header, body;
        int32_t* account;
        const char* column;
        const char* value;
    };
    // For do not disturb only "1" means on; "7" turns it off again after the first row. Language
    // "2" is fr and "4" is jp, and a number without a language of its own, here "9", falls back to
    // en.
    const case_ cases[] = {
        {"19ABC0000010001", field_of(144, "1") + field_of(174, "101"), &room101, "dnd", "true"},
        {"19ABC0000010002", field_of(144, "7") + field_of(174, "101"), &room101, "dnd", "false"},
        {"63ABC0000010003", field_of(164, "2") + field_of(174, "102"), &room102, "lang_audio", "fr"},
        {"63ABC0000010004", field_of(164, "4") + field_of(174, "102"), &room102, "lang_audio", "jp"},
        {"63ABC0000010005", field_of(164, "9") + field_of(174, "102"), &room102, "lang_audio", "en"},
        {"60ABC0000010006", field_of(174, "103") + field_of(183, "3"), &room103, "access_level", "3"},
    };
    for (const case_& c : cases) {
        pms_sends(c.header, c.body);
        EXPECT_EQ(setting(*c.account, c.column), c.value) << c.header;
    }
}

TEST_F(uhll_link, a_credit_limit_is_stored_untrimmed)
{
    test_support::log_capture log(log_category_bill, 9);
    // An empty limit is logged, which leaves two blanks in the line, but it is not stored and
    // writes no audit line.
    pms_sends("54ABC0000010001", field_of(89, "") + field_of(174, "101") + field_of(177, "1"));
    EXPECT_TRUE(log.has("3 PMS: station 101 has  as credit limit, inhibit = disallowed")) << log.all();
    EXPECT_EQ(str(tables::users.get(room101, "credit")), "");
    EXPECT_TRUE(audits(room101).empty());
    pms_sends("54ABC0000010002", field_of(89, " 50 ") + field_of(174, "101"));
    // The blanks around the amount stay in the users row, so code that reads this column has to
    // expect them.
    EXPECT_EQ(str(tables::users.get(room101, "credit")), " 50 ");
    EXPECT_EQ(audits(room101), std::vector<std::string>{"Set credit with UHLL"});
}

// In a move field 175 is the old room and field 169 the new one. The check-out at the end names
// room 102 in both 174 and 175.
TEST_F(uhll_link, a_room_move_carries_the_guest)
{
    pms_sends("14ABC0000010001", field_of(8, "Ann Lee") + field_of(174, "101"));
    pms_sends("18ABC0000010002", field_of(8, "Ann Lee") + field_of(175, "101") + field_of(169, "102"));
    EXPECT_EQ(setting(room101, "checked_in"), "false");
    EXPECT_EQ(setting(room102, "checked_in"), "true");
    EXPECT_EQ(setting(room102, "display_name"), "Lee");
    pms_sends("15ABC0000010003", field_of(174, "102") + field_of(175, "102"));
    EXPECT_EQ(setting(room102, "checked_in"), "false");
}

TEST_F(uhll_link, the_messages_we_originate)
{
    // The counter is raised before use, so 11 makes the first message transaction 12.
    uhll_transaction_counter = 11;
    const plat::broken_time start{.year = 2026, .month = 3, .day = 5, .hour = 9, .minute = 5, .second = 7};
    pms_post_call(*link, ss("5551234"), ss("1.25"), ss("101"), start, 3725);
    pms_post_call(*link, ss("5551234"), ss(""), ss("101"), start, 65);
    pms_room_status(*link, ss("101"), ss("8"));
    pms_dnd_status(*link, ss("102"), ss("0"));
    // Messages the link starts itself carry sequence 9999. The duration is minutes and seconds
    // without hours, so 3725 seconds are "62:05". A call without a charge leaves field 149 out,
    // the room status goes out unchanged as "8", and the do not disturb message names the room
    // twice, in 174 and 175.
    const std::vector<std::string> expected = {
        "67ABC0000129999" + field_of(25, "5551234") + field_of(149, "1.25") + field_of(174, "101") +
            field_of(196, "3/5/2026") + field_of(197, "9:5:7") + field_of(198, "62:05"),
        "67ABC0000139999" + field_of(25, "5551234") + field_of(174, "101") + field_of(196, "3/5/2026") +
            field_of(197, "9:5:7") + field_of(198, "01:05"),
        "17ABC0000149999" + field_of(174, "101") + field_of(144, "8"),
        "19ABC0000159999" + field_of(174, "102") + field_of(175, "102") + field_of(144, "0"),
    };
    EXPECT_EQ(frames(4), expected);
}

} // namespace

} // namespace uhll_test_cpp
