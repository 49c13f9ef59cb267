// The SOAP operations on scheduled conferences: planning one for a
// moderator, changing it (its planned dial-outs follow the start time and
// the Initiate flag) and cancelling it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "accounts/neighbours.h"
#include "apps/flags/scheduled_calls.h"
#include "core/logging.h"
#include "db/schema.h"
#include "soap_support.h"

namespace soap_conferences_test_cpp {

using namespace pbx;
using namespace soap_test;
using cti_test::log_messages;

// UTC seconds of a date and time (the fixture's zone is UTC).
int64_t utc(int year, int month, int day, int hour, int minute)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return int64_t(timegm(&t));
}

class soap_conferences : public cti_test::cti_fixture {
protected:
    void SetUp() override
    {
        cti_fixture::SetUp();
        env->log->also(log_category_soap, 9);
        use_web_sessions();
        accounts_neighbours.get_account_timezone = [](int32_t) { return shared_string(); };
        tables::domains.set(domain, "email_from", "PBX <pbx@dom.example>", false, false);
        tables::domains.set(domain, "email_smtp", "127.0.0.1:9", false, false);
        tables::extensions.set(tables::users.get(ext41, "id").to_int(), "email_address", "mo@dom.example", false,
                               false);
        room = add_account(domain, "conferences", "800", {{"name", "Blue"}});
        call_room = add_account(domain, "conferences", "801", {{"type", "call"}});
    }
    void TearDown() override
    {
        for (const auto& entry : scheduled_calls_list())
            scheduled_calls_remove(entry.second.account, entry.second.kind, entry.second.extra.to_int());
        cti_fixture::TearDown();
    }

    std::string op(const std::string& name, const std::string& content) const
    {
        return body_of(call_operation(name, content, domain).answer);
    }
    static std::string index(const char* response, int32_t id)
    {
        return std::string("<sns:") + response + "><Index>" + std::to_string(id) + "</Index></sns:" + response + ">";
    }
    // Plans a conference of 41 and gives its id (0 when refused).
    int32_t schedule(const std::string& fields)
    {
        const std::string answer =
            op("ScheduleConference", "<Extension>41</Extension><Domain>dom.example</Domain>" + fields);
        const size_t at = answer.find("<Index>");
        return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + 7);
    }
    // The planned dial-outs of a schedule as "due-seconds number".
    static std::vector<std::string> dial_outs(int32_t id)
    {
        std::vector<std::string> out;
        for (const auto& [due, call] : scheduled_calls_list())
            if (call.kind.equals("conf_join") && call.extra.to_int() == id)
                out.push_back(std::to_string(due / 1000) + " " + str(call.number));
        return out;
    }
    static std::string column(int32_t id, const char* name) { return str(tables::schedules.get(id, name)); }
    static bool logged(int category, const std::string& line)
    {
        for (const auto& [t, extra] : log_messages(category))
            if (t == line)
                return true;
        return false;
    }
    static int mails_to(const std::string& address)
    {
        int count = 0;
        for (int32_t id = tables::emails.first(); id != 0; id = tables::emails.next(id))
            if (str(tables::emails.get(id, "to")).find(address) != std::string::npos)
                ++count;
        return count;
    }

    int32_t room = 0;
    int32_t call_room = 0;
};

TEST_F(soap_conferences, schedule_reads_the_times_and_refuses_what_it_cannot_plan)
{
    const std::string window = "<StartTime>10:00</StartTime><EndTime>11:00</EndTime>";
    EXPECT_EQ(schedule("<Room>800</Room><Date>3/4/2030</Date>" + window), 0);
    EXPECT_EQ(schedule("<Room>42</Room><Date>3/4/2030</Date>" + window + "<Participants>p@x.example</Participants>"),
              0);
    EXPECT_TRUE(logged(log_category_app, "Account 42 is not a conference"));
    EXPECT_EQ(tables::schedules.size(), 0);

    const int32_t plain = schedule("<Room>800</Room><Date>3/4/2030</Date>" + window +
                                   "<Participants>p@x.example</Participants><Name>Review</Name>");
    ASSERT_GT(plain, 0);
    EXPECT_EQ(column(plain, "start"), std::to_string(utc(2030, 3, 4, 10, 0)));
    EXPECT_EQ(column(plain, "end"), std::to_string(utc(2030, 3, 4, 11, 0)));
    EXPECT_EQ(column(plain, "moderator"), std::to_string(ext41));
    EXPECT_EQ(column(plain, "id"), std::to_string(room));
    EXPECT_EQ(column(plain, "mod_enter"), "no_mod");
    EXPECT_EQ(column(plain, "mod_exit"), "no_change");

    // Month and day only: this year; "PM" counts twelve hours later.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    accounts_test::local_now.year = today.tm_year + 1900;
    accounts_test::local_now.month = today.tm_mon + 1;
    accounts_test::local_now.day = today.tm_mday;
    const int32_t afternoon = schedule("<Room>800</Room><Date>12/30</Date><StartTime>3:15 PM</StartTime>"
                                       "<EndTime>4:00PM</EndTime><Participants>p@x.example</Participants>");
    ASSERT_GT(afternoon, 0);
    EXPECT_EQ(column(afternoon, "start"), std::to_string(utc(today.tm_year + 1900, 12, 30, 15, 15)));
    EXPECT_EQ(column(afternoon, "end"), std::to_string(utc(today.tm_year + 1900, 12, 30, 16, 0)));
}

TEST_F(soap_conferences, dial_outs_are_planned_unless_the_room_calls_nobody)
{
    const std::string fields = "<Date>3/4/2030</Date><StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
                               "<Participants>p@x.example</Participants><Numbers> 100  200 </Numbers>"
                               "<Initiate>true</Initiate>";
    const int32_t dialling = schedule("<Room>800</Room>" + fields);
    ASSERT_GT(dialling, 0);
    const std::string at = std::to_string(utc(2030, 3, 4, 10, 0));
    EXPECT_EQ(dial_outs(dialling), (std::vector<std::string>{at + " 100", at + " 200"}));
    const int32_t quiet = schedule("<Room>801</Room>" + fields);
    ASSERT_GT(quiet, 0);
    EXPECT_TRUE(dial_outs(quiet).empty());
}

TEST_F(soap_conferences, delete_removes_only_the_moderators_own_schedule)
{
    const int32_t id = schedule("<Room>800</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                                "<EndTime>11:00</EndTime><Participants>p@x.example</Participants>");
    ASSERT_GT(id, 0);
    const std::string ask = "<Id>" + std::to_string(id) + "</Id><Domain>dom.example</Domain>";
    EXPECT_EQ(op("DeleteConference", ask + "<Extension>42</Extension>"), index("DeleteConferenceResponse", id));
    EXPECT_TRUE(tables::schedules.exists(id));
    EXPECT_EQ(op("DeleteConference", ask + "<Extension>41</Extension>"), index("DeleteConferenceResponse", id));
    EXPECT_FALSE(tables::schedules.exists(id));
    EXPECT_EQ(op("DeleteConference", ask + "<Extension>41</Extension>"), index("DeleteConferenceResponse", id));
    EXPECT_TRUE(logged(log_category_soap,
                       "Schedule Conf: Could not find " + std::to_string(id) + " at domain dom.example"));
    EXPECT_EQ(op("DeleteConference", "<Id>0</Id><Extension>41</Extension><Domain>dom.example</Domain>"),
              index("DeleteConferenceResponse", 0));
}

TEST_F(soap_conferences, modify_keeps_moves_or_drops_the_dial_outs)
{
    const int32_t id = schedule("<Room>800</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                                "<EndTime>11:00</EndTime><Participants>p@x.example</Participants>"
                                "<Numbers>100 200</Numbers><Initiate>true</Initiate>");
    ASSERT_GT(id, 0);
    const std::string who = "<Id>" + std::to_string(id) + "</Id><Extension>41</Extension><Domain>dom.example</Domain>";
    const std::string ten = std::to_string(utc(2030, 3, 4, 10, 0));
    const std::string noon = std::to_string(utc(2030, 3, 4, 12, 0));

    // A new name keeps the planned calls.
    EXPECT_EQ(op("ModifyConference", who + "<Name>Renamed</Name>"), index("ModifyConferenceResponse", id));
    EXPECT_EQ(column(id, "name"), "Renamed");
    EXPECT_EQ(dial_outs(id), (std::vector<std::string>{ten + " 100", ten + " 200"}));

    // A new start time plans the stored numbers again at that time.
    op("ModifyConference", who + "<Date>3/4/2030</Date><StartTime>12:00</StartTime><EndTime>13:00</EndTime>");
    EXPECT_EQ(column(id, "start"), noon);
    EXPECT_EQ(dial_outs(id), (std::vector<std::string>{noon + " 100", noon + " 200"}));

    // Initiate "false" drops them and is stored.
    op("ModifyConference", who + "<Initiate>false</Initiate>");
    EXPECT_TRUE(dial_outs(id).empty());
    EXPECT_EQ(column(id, "initiate_call"), "false");

    // Initiate "true" again plans the numbers given.
    op("ModifyConference", who + "<Initiate>true</Initiate><Numbers>300</Numbers>");
    EXPECT_EQ(dial_outs(id), (std::vector<std::string>{noon + " 300"}));
    EXPECT_EQ(column(id, "numbers"), "100 200");
}

TEST_F(soap_conferences, modify_sends_the_invitations_to_new_participants)
{
    const int32_t id = schedule("<Room>800</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                                "<EndTime>11:00</EndTime><Participants>first@x.example</Participants>");
    ASSERT_GT(id, 0);
    EXPECT_EQ(mails_to("first@x.example"), 1);
    op("ModifyConference", "<Id>" + std::to_string(id) +
                               "</Id><Extension>41</Extension><Domain>dom.example</Domain>"
                               "<Participants>second@x.example</Participants>");
    EXPECT_EQ(column(id, "emails"), "second@x.example");
    EXPECT_EQ(mails_to("second@x.example"), 1);
    EXPECT_EQ(mails_to("first@x.example"), 1);
}

TEST_F(soap_conferences, modify_refuses_unreadable_times_foreign_rooms_and_other_moderators)
{
    const int32_t id = schedule("<Room>800</Room><Date>3/4/2030</Date><StartTime>10:00</StartTime>"
                                "<EndTime>11:00</EndTime><Participants>p@x.example</Participants>"
                                "<Numbers>100</Numbers><Initiate>true</Initiate>");
    ASSERT_GT(id, 0);
    const int32_t foreign_room = add_account(other_domain, "conferences", "900");
    ASSERT_GT(foreign_room, 0);
    const std::string ten = std::to_string(utc(2030, 3, 4, 10, 0));
    const std::string id_text = "<Id>" + std::to_string(id) + "</Id><Domain>dom.example</Domain>";
    struct case_ {
        const char* what;
        std::string change;
        const char* log; // the line of the SOAP category, or null
    } cases[] = {
        {"hour out of range", "<Extension>41</Extension><StartTime>25:00</StartTime><Name>x</Name>",
         "Setup conference: Time specification not okay"},
        {"day out of range", "<Extension>41</Extension><Date>2/31/2030</Date><EndTime>11:00</EndTime>",
         "Setup conference: Time specification not okay"},
        {"an extension as room", "<Extension>41</Extension><Room>42</Room><Name>x</Name>",
         "Account 42 is not a conference"},
        {"another domain's room", "<Extension>41</Extension><Room>900</Room><Name>x</Name>",
         "Account 900 is not a conference"},
        {"not the moderator", "<Extension>42</Extension><Name>x</Name><StartTime>12:00</StartTime>", nullptr},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(op("ModifyConference", id_text + c.change), index("ModifyConferenceResponse", id)) << c.what;
        EXPECT_EQ(column(id, "name"), "") << c.what;
        EXPECT_EQ(column(id, "start"), ten) << c.what;
        EXPECT_EQ(column(id, "id"), std::to_string(room)) << c.what;
        EXPECT_EQ(dial_outs(id), (std::vector<std::string>{ten + " 100"})) << c.what;
        if (c.log)
            EXPECT_TRUE(logged(log_category_soap, c.log)) << c.what;
    }
}

} // namespace soap_conferences_test_cpp
