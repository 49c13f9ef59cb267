#include "accounts/account_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "account_fixture.h"
#include "core/settings_reader.h"
#include "core/time_ms.h"
#include "db/settings_store.h"

namespace account_settings_test_cpp {

using namespace pbx;
using namespace accounts_test;

namespace {

class account_settings : public account_fixture {};

// SHA-256 of "abc", a published test vector.
constexpr const char* sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(account_settings, reads_and_writes_the_row_that_holds_the_column)
{
    const int32_t d = add_domain("d.example");
    const int32_t ext_account = add_account(d, "extensions", "100", {{"first_name", "Ann"}});
    tables::users.set(ext_account, "ani", "4930100", true, false);
    const int32_t attendant = add_account(d, "attendants", "200", {{"timeout", "5"}});
    const int32_t coline = add_account(d, "colines", "300", {{"trunk", "7"}});
    const int32_t hunt = add_account(d, "hunts", "400");
    tables::hunts.remove(type_row(hunt));
    const int32_t broken_ext = add_account(d, "extensions", "500");
    tables::users.set(broken_ext, "id", "x1", false, false);

    struct case_ {
        int32_t account;
        const char* name;
        const char* read;
    } reads[] = {
        {ext_account, "first_name", "Ann"},   // from "extensions"
        {ext_account, "ani", "4930100"},      // "extensions" has no "ani": from "users"
        {ext_account, "no_such_column", ""},
        {attendant, "timeout", "5"},
        {coline, "trunk", ""}, // CO lines have only their "users" columns
        {coline, "type", "colines"},
        {hunt, "display", ""},
        {9999, "type", ""},
        {0, "type", ""},
    };
    for (const case_& c : reads)
        EXPECT_EQ(str(get_account_setting(c.account, c.name)), c.read) << c.account << " " << c.name;
    // Several columns at once read what each reads alone, whichever row
    // holds each of them.
    const shared_string type_name("type"), first_name("first_name");
    for (const case_& c : reads) {
        const shared_string name(c.name);
        shared_string got[3];
        read_account_settings(c.account, {&name, &type_name, &first_name}, got);
        EXPECT_EQ(str(got[0]), c.read) << c.account << " " << c.name;
        EXPECT_EQ(str(got[1]), str(get_account_setting(c.account, type_name))) << c.account;
        EXPECT_EQ(str(got[2]), str(get_account_setting(c.account, first_name))) << c.account;
    }

    struct write_case {
        int32_t account;
        const char* name;
        const char* value;
        bool stored;
        table* rows; // where it lands
        int32_t row;
    } writes[] = {
        {ext_account, "ani", "555", false, &tables::users, ext_account},
        {ext_account, "first_name", "Bea", true, &tables::extensions, type_row(ext_account)},
        {attendant, "ani", "556", true, &tables::users, attendant},
        {attendant, "timeout", "9", true, &tables::attendants, type_row(attendant)},
        {coline, "trunk", "8", false, &tables::colines, type_row(coline)},
        {coline, "ani", "557", true, &tables::users, coline},
        {attendant, "no_such_column", "x", false, &tables::users, attendant},
        {hunt, "display", "gone", false, &tables::hunts, type_row(hunt)}, // type row missing
        {broken_ext, "first_name", "x", false, &tables::extensions, 0},
        {9999, "ani", "x", false, &tables::users, 9999},
    };
    for (const write_case& c : writes) {
        const std::string before = str(c.rows->get(c.row, c.name));
        EXPECT_EQ(set_account_setting(c.account, c.name, c.value), c.stored) << c.account << " " << c.name;
        EXPECT_EQ(str(c.rows->get(c.row, c.name)), c.stored ? c.value : before) << c.account << " " << c.name;
    }
    // Refused writes make no rows.
    EXPECT_FALSE(tables::hunts.exists(type_row(hunt)));
    EXPECT_FALSE(tables::users.exists(9999));
    // Stored values are in the row files.
    tables::users.read_row(attendant);
    EXPECT_EQ(str(tables::users.get(attendant, "ani")), "556");
}

// One extension; each case sets the stored values, writes one setting and
// expects the calls made, in order.
TEST_F(account_settings, side_effects_of_extension_settings)
{
    const int32_t d = add_domain("d.example");
    tables::domains.set(d, "code_cfat", "*607", false, false);
    tables::domains.set(d, "code_dndt", "*608", false, false);
    const int32_t a = add_account(d, "extensions", "100");
    const int32_t t = add_account(d, "extensions", "101");
    add_account(d, "hunts", "102");
    agent_groups[a] = {31, 32};
    const std::string A = id(a), T = id(t), D = id(d);
    // Bindings of a: IPv4, bracketed and bare IPv6, too few pieces, and a
    // subscription.
    add_registration({{"fuser", A}, {"adr", "udp:192.168.1.20:5060"}});
    add_registration({{"fuser", A}, {"adr", "tls:[2001:db8::1]:5061"}});
    add_registration({{"fuser", A}, {"adr", "tcp:2001:db8::2:5062"}});
    add_registration({{"fuser", A}, {"adr", "udp:10.0.0.1"}});
    add_registration({{"fuser", A}, {"adr", "udp:10.0.0.2:5060"}, {"event", "dialog"}});
    add_registration({{"fuser", T}, {"adr", "udp:10.0.0.3:5060"}});
    const std::string v4 = "syslog_add " + A + " c0a80114";
    const std::string v6a = "syslog_add " + A + " 20010db8000000000000000000000001";
    const std::string v6b = "syslog_add " + A + " 20010db8000000000000000000000002";
    const std::string resync_a = "contacts " + A, release = "release 0", phones_a = "phones " + A;
    const std::string dnd_on_records = "login_event " + A + " 31 dnd 0";

    struct case_ {
        const char* setting;
        std::vector<std::pair<const char*, const char*>> stored; // before the write
        const char* value;
        std::vector<std::string> expected;
    } cases[] = {
        {"password", {{"password", "old"}}, "n3w-Pass", {"push_credentials " + A}},
        {"first_name", {}, "Ann", {resync_a, release, phones_a}},
        {"display_name", {}, "Lee", {resync_a, release, phones_a}},
        {"siptrans", {}, "tls", {resync_a, release, phones_a}},
        {"cfr",
         {},
         "101",
         {"mwi_body " + T,
          "notify_account " + T + " 0 message-summary application/simple-message-summary body of " + T,
          "contacts " + T, release, "phones " + T, "status_email " + A}},
        {"cfr",
         {{"cfr", "101"}},
         "",
         {"mwi_body " + T,
          "notify_account " + T + " 0 message-summary application/simple-message-summary body of " + T,
          "contacts " + T, release, "phones " + T, "status_email " + A}},
        {"cfr", {}, "999", {"status_email " + A}},
        {"syslog", {}, "true", {v4, v6a, v6b}},
        {"syslog",
         {{"syslog", "true"}},
         "false",
         {"syslog_remove " + A + " c0a80114", "syslog_remove " + A + " 20010db8000000000000000000000001",
          "syslog_remove " + A + " 20010db8000000000000000000000002"}},
        {"vm_indicator", {}, "true", {"mwi_notify " + A}},
        {"cfa", {}, "123", {"feature_state " + A + " *607 1", "feature_event " + A + " 0100",
                            "csta_notify " + D + " " + A + " cfa 123"}},
        {"cfa", {{"cfa", "123"}}, "", {"feature_state " + A + " *607 0", "feature_event " + A + " 0100",
                                       "csta_notify " + D + " " + A + " cfa "}},
        {"cfb", {}, "124", {"feature_event " + A + " 0010", "csta_notify " + D + " " + A + " cfb 124"}},
        {"cfn", {}, "125", {"feature_event " + A + " 0001", "csta_notify " + D + " " + A + " cfn 125"}},
        {"cfn_timeout", {}, "20", {"feature_event " + A + " 0001", "csta_notify " + D + " " + A + " cfn_timeout 20"}},
        {"dnd",
         {{"dnd", "false"}},
         "true",
         {"feature_state " + A + " *608 1", "feature_event " + A + " 1000", "agent_groups " + A, dnd_on_records,
          "login_event " + A + " 32 dnd 0", "csta_notify " + D + " " + A + " dnd true"}},
        {"dnd",
         {{"dnd", "true"}},
         "false",
         {"feature_state " + A + " *608 0", "feature_event " + A + " 1000", "agent_groups " + A,
          "login_event " + A + " 31 dnd 1", "login_event " + A + " 32 dnd 1",
          "csta_notify " + D + " " + A + " dnd false"}},
        // A reason change announces the stored state, not the reason.
        {"dnd_reason",
         {{"dnd", "true"}},
         "lunch",
         {"feature_event " + A + " 1000", "agent_groups " + A, dnd_on_records, "login_event " + A + " 32 dnd 0",
          "csta_notify " + D + " " + A + " dnd true"}},
        {"dnd_cust_reason",
         {{"dnd", "false"}},
         "meeting",
         {"feature_event " + A + " 1000", "agent_groups " + A, "login_event " + A + " 31 dnd 1",
          "login_event " + A + " 32 dnd 1", "csta_notify " + D + " " + A + " dnd false"}},
        {"pickups", {}, "5 6", {"pickup_state " + A + " " + D}},
        {"email_address",
         {{"email_address", "a@x.example"}},
         "b@y.example;c@y.example",
         {"email_map_remove " + A + " a@x.example", "email_map_add " + A + " b@y.example;c@y.example"}},
        {"eani", {}, "4930", {"eani_hook " + D + " " + A + " 4930 e911"}},
        {"tz", {}, "Europe/Berlin", {}},
        // Unchanged values do nothing.
        {"dnd", {{"dnd", "true"}}, "true", {}},
        {"cfa", {{"cfa", "123"}}, "123", {}},
        {"syslog", {{"syslog", "true"}}, "true", {}},
    };
    const int32_t row = type_row(a);
    for (const case_& c : cases) {
        for (const char* column : {"dnd", "cfr", "cfa", "syslog", "email_address", c.setting})
            tables::extensions.set(row, column, "", false, false);
        for (const auto& [column, value] : c.stored)
            tables::extensions.set(row, column, value, true, false);
        calls.clear();
        EXPECT_TRUE(set_account_setting(a, c.setting, c.value)) << c.setting;
        EXPECT_EQ(ext(a, c.setting), c.value) << c.setting;
        EXPECT_EQ(calls, c.expected) << c.setting << "=" << c.value;
        // Written to the row file.
        tables::extensions.read_row(row);
        EXPECT_EQ(ext(a, c.setting), c.value) << c.setting;
    }
}

TEST_F(account_settings, other_types_store_again_and_announce_nothing)
{
    const int32_t d = add_domain("d.example");
    const int32_t group = add_account(d, "acds", "300", {{"timeout", "30"}});
    const int32_t conference = add_account(d, "conferences", "301");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(set_account_setting(group, "timeout", "30"));
        EXPECT_TRUE(set_account_setting(group, "ani", "4930"));
        EXPECT_TRUE(set_account_setting(conference, "name", "Board"));
    }
    EXPECT_EQ(str(get_account_setting(group, "timeout")), "30");
    EXPECT_EQ(str(get_account_setting(conference, "name")), "Board");
    EXPECT_TRUE(calls.empty());
}

TEST_F(account_settings, cell_phone_lists_become_cells_rows)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100", {{"cell_dis", "111  222"}});
    const int32_t other = add_account(d, "extensions", "101");
    ASSERT_TRUE(set_account_setting(other, "cell_dis", "999"));
    const std::string D = id(d), A = id(a);

    auto rows_of = [](int32_t account) {
        std::vector<std::string> out;
        const resultset rows = tables::cells.list("user", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
            out.push_back(str(tables::cells.get(*it, "number")) + " " + str(tables::cells.get(*it, "out")) + " " +
                          str(tables::cells.get(*it, "user")));
        return out;
    };
    auto ids_of = [](int32_t account) {
        std::vector<int32_t> out;
        const resultset rows = tables::cells.list("user", shared_string(account));
        for (resultset::iterator it = rows.begin(); *it >= 0; it.next())
            out.push_back(*it);
        return out;
    };

    ASSERT_TRUE(set_account_setting(a, "cell_in", "333 444"));
    const std::vector<std::string> both = {"n" + D + ":111 true " + A, "n" + D + ":222 true " + A,
                                           "n" + D + ":333 false " + A, "n" + D + ":444 false " + A};
    EXPECT_EQ(rows_of(a), both);
    EXPECT_EQ(ext(a, "cell_in"), "333 444");

    // Setting a list again (as every database load does) leaves equal rows
    // in place.
    const std::vector<int32_t> ids = ids_of(a);
    ASSERT_TRUE(set_account_setting(a, "cell_in", "333 444"));
    ASSERT_TRUE(set_account_setting(a, "cell_dis", "111 222"));
    EXPECT_EQ(ids_of(a), ids);
    EXPECT_EQ(rows_of(a), both);

    ASSERT_TRUE(set_account_setting(a, "cell_dis", "222"));
    EXPECT_EQ(rows_of(a), (std::vector<std::string>{"n" + D + ":222 true " + A, "n" + D + ":333 false " + A,
                                                    "n" + D + ":444 false " + A}));
    ASSERT_TRUE(set_account_setting(a, "cell_dis", ""));
    ASSERT_TRUE(set_account_setting(a, "cell_in", ""));
    EXPECT_TRUE(rows_of(a).empty());
    EXPECT_EQ(rows_of(other), (std::vector<std::string>{"n" + D + ":999 true " + id(other)}));
}

TEST_F(account_settings, passwords_already_used_are_refused)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100", {{"web_recover", "token"}});
    ASSERT_TRUE(set_account_setting(a, "password", "abc"));
    EXPECT_EQ(ext(a, "sip_hist"), sha256_abc);
    ASSERT_TRUE(set_account_setting(a, "password", "second"));
    calls.clear();
    // In the history: refused, the current password stays, nobody is told.
    EXPECT_FALSE(set_account_setting(a, "password", "abc"));
    EXPECT_EQ(ext(a, "password"), "second");
    EXPECT_TRUE(calls.empty());
    // The current password written again is in place, not refused.
    EXPECT_TRUE(set_account_setting(a, "password", "second"));
    EXPECT_TRUE(calls.empty());

    ASSERT_TRUE(set_account_setting(a, "web_pass", "abc"));
    EXPECT_EQ(ext(a, "web_hist"), sha256_abc);
    EXPECT_EQ(ext(a, "web_recover"), "");
    ASSERT_TRUE(set_account_setting(a, "web_pass", "other"));
    EXPECT_FALSE(set_account_setting(a, "web_pass", "abc"));
    EXPECT_EQ(ext(a, "web_pass"), "other");
    // Each history only knows its own passwords.
    EXPECT_TRUE(set_account_setting(a, "password", "other"));
}

TEST_F(account_settings, wakeup_times_are_normalised_and_scheduled)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    const std::string A = id(a);
    local_now.hour = 7;
    local_now.minute = 30;
    struct case_ {
        const char* old_value;
        const char* value;
        const char* stored;
        int64_t delay_minutes; // -1: nothing scheduled
    } cases[] = {
        {"", "730", "7:30", 0}, // the current minute falls due at once
        {"", "0730", "7:30", 0},
        {"", "07:30", "7:30", 0},
        {"", "7:5", "7:05", 1415},
        {"", "729", "7:29", 1439},
        {"", "8:00", "8:00", 30},
        {"", "2359", "23:59", 989},
        {"", "5", "5:05", 1295},
        {"9:00", "", "", -1},
        {"7:30", "7:30", "7:30", 0}, // scheduled again although unchanged
        {"", "", "", -1},
    };
    for (const case_& c : cases) {
        tables::extensions.set(type_row(a), "wakeup", c.old_value, false, false);
        calls.clear();
        const uint64_t before = time_ms::now().value;
        EXPECT_TRUE(set_account_setting(a, "wakeup", c.value));
        const uint64_t after = time_ms::now().value;
        EXPECT_EQ(ext(a, "wakeup"), c.stored) << c.value;
        std::vector<std::string> expected;
        if (*c.old_value)
            expected.push_back("schedule_remove " + A + " wakeup");
        if (c.delay_minutes >= 0) {
            expected.push_back("timezone " + A);
            expected.push_back("localtime Zone/Test");
            expected.push_back("schedule_add");
        }
        if (!calls.empty() && calls.back().rfind("schedule_add ", 0) == 0) {
            // "schedule_add <time> <account> wakeup '' ''"
            const std::string line = calls.back();
            const uint64_t due = std::stoull(line.substr(13));
            const uint64_t delay = uint64_t(c.delay_minutes) * 60000;
            EXPECT_GE(due, before + delay) << c.value;
            EXPECT_LE(due, after + delay) << c.value;
            EXPECT_NE(line.find(" " + A + " wakeup '' ''"), std::string::npos) << line;
            calls.back() = "schedule_add";
        }
        EXPECT_EQ(calls, expected) << c.value;
    }
}

TEST_F(account_settings, agent_login_logs_in_or_out_and_stores_nothing)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    const int32_t hunt = add_account(d, "hunts", "200");
    EXPECT_TRUE(set_account_setting(a, "agent_login", "TRUE"));
    EXPECT_TRUE(set_account_setting(a, "agent_login", "false"));
    EXPECT_TRUE(set_account_setting(a, "agent_login", ""));
    EXPECT_EQ(calls, (std::vector<std::string>{"login_all " + id(a), "logout_all " + id(a), "logout_all " + id(a)}));
    EXPECT_EQ(str(get_account_setting(a, "agent_login")), "");
    calls.clear();
    // Not a column anywhere: other types store nothing.
    EXPECT_FALSE(set_account_setting(hunt, "agent_login", "true"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(account_settings, languages_fall_back_to_english)
{
    const int32_t d = add_domain("d.example");
    const int32_t a = add_account(d, "extensions", "100");
    const int32_t hunt = add_account(d, "hunts", "101");
    ctrl_write_setting(setting_language_audio, "");
    ctrl_write_setting(setting_language_tones, "");
    EXPECT_EQ(str(domain_audio_language(d)), "en");
    EXPECT_EQ(str(domain_tone_language(d)), "en");
    EXPECT_EQ(str(account_audio_language(a, d)), "en");
    ctrl_write_setting(setting_language_audio, "fr");
    ctrl_write_setting(setting_language_tones, "uk");
    EXPECT_EQ(str(domain_audio_language(d)), "fr");
    EXPECT_EQ(str(domain_tone_language(d)), "uk");
    tables::domains.set(d, "lang_audio", "de", false, false);
    tables::domains.set(d, "lang_tones", "nl", false, false);
    EXPECT_EQ(str(domain_audio_language(d)), "de");
    EXPECT_EQ(str(domain_tone_language(d)), "nl");
    EXPECT_EQ(str(account_audio_language(a, d)), "de");
    EXPECT_EQ(str(account_audio_language(hunt, d)), "de");
    ASSERT_TRUE(set_account_setting(a, "lang_audio", "es"));
    EXPECT_EQ(str(account_audio_language(a, d)), "es");
}

TEST_F(account_settings, time_texts_for_lists)
{
    struct case_ {
        const char* local;
        const char* ampm;
        const char* language;
        const char* expected;
    } cases[] = {
        {"2024 03 05 00:07:09 3", "12", "en", "03/05 12:07A"},
        {"2024 03 05 09:07:09 3", "12", "de", "03/05 9:07A"},
        {"2024 03 05 11:59:09 3", "12", "en", "03/05 11:59A"},
        {"2024 03 05 12:00:09 3", "12", "en", "03/05 12:00P"},
        {"2024 03 05 13:07:09 3", "12", "en", "03/05 1:07P"},
        {"2024 03 05 23:07:09 3", "12", "en", "03/05 11:07P"},
        {"2024 03 05 09:07:09 3", "24", "de", "05.03 09:07"},
        {"2024 03 05 09:07:09 3", "", "en", "03/05 09:07"},
        {"", "", "en", "/ :"},
    };
    for (const case_& c : cases) {
        local_numeric = c.local;
        ampm = c.ampm;
        calls.clear();
        EXPECT_EQ(str(format_time_by_domain("1709597229.123", "Zone/Test", c.language)), c.expected) << c.local;
        EXPECT_EQ(calls, (std::vector<std::string>{"local_numeric 1709597229 Zone/Test",
                                                   "zone_parameter Zone/Test ampm"}));
    }
}

TEST(account_settings_text, durations)
{
    struct format_case {
        const char* seconds;
        const char* text;
    } formats[] = {
        {"59", "00:59"},     {"60", "01:00"},   {"3599", "59:59"}, {"3600", "1:00:00"},
        {"86399", "23:59:59"}, {"360000", "100:00:00"}, {"0", "00:00"}, {"", ""},
    };
    for (const format_case& c : formats)
        EXPECT_EQ(str(format_duration(c.seconds)), c.text) << c.seconds;

    struct parse_case {
        const char* text;
        int32_t seconds;
    } parses[] = {
        {"2w", 1209600},  {" 7d ", 604800},   {"90", 90},    {"15x", 15},     {"3h", 10800},
        {"5m", 300},      {"45s", 45},        {"2W", 2},     {"", 0},         {" \t\r\n", 0},
        {"\t1 d\r\n", 86400}, {"d", 0},       {"-2m", -120}, {"abc", 0},      {"1.5h", 3600},
        // Beyond the 32-bit range: held at its ends.
        {"5000w", 2147483647}, {"-5000w", -2147483647 - 1},
    };
    for (const parse_case& c : parses)
        EXPECT_EQ(parse_duration(c.text), c.seconds) << "'" << c.text << "'";
}

} // namespace

} // namespace account_settings_test_cpp
