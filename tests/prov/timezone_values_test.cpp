/*
 * Loads a fixed set of time zones into the process and checks the texts that phones, scripts, web
 * forms and the REST API get from them. The fixture fills the zone map and then clears the
 * default-zone setting, so a test that needs a default writes it itself. A lookup goes from the
 * zone name to the map entry, and from there to offsets, daylight rules or extra elements. Setting
 * 242 holds the default zone, 246 the time server and 247 its port. The last two tests also read
 * the lock's history, to show that zone data is read under the zone lock.
 */
#include "prov/timezone/timezone_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/format_text.h"
#include "core/settings_reader.h"
#include "core/text_of.h"
#include "db/schema.h"
#include "db/schema_root.h"
#include "db/settings_store.h"
#include "net/ip_utils.h"
#include "prov/timezone/timezone_entry.h"
#include "support/run_peer.h"
#include "support/seam_override.h"
#include "web/forms/dictionary.h"
#include "web/neighbours.h"
#include "web/web_session.h"

namespace timezone_values_test_cpp {

using namespace pbx;

namespace {

shared_string s(const char* text) { return shared_string(text); }

// The zones of the phone-value cases.
const char* const zones = R"(<timezones>
  <zone name="Asia/Kolkata"><gmt_offset>19800</gmt_offset></zone>
  <zone name="America/St_Johns"><gmt_offset>-12600</gmt_offset></zone>
  <zone name="America/New_York"><gmt_offset>-18000</gmt_offset></zone>
  <zone name="Europe/Berlin"><gmt_offset>3600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day_of_week>1</dst_start_day_of_week>
    <dst_start_week_of_month>last</dst_start_week_of_month><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day_of_week>1</dst_stop_day_of_week>
    <dst_stop_week_of_month>last</dst_stop_week_of_month><dst_stop_time>3:00</dst_stop_time>
    <ampm>24</ampm><Mixed>kept</Mixed></zone>
  <zone name="Fixed/Day"><gmt_offset>12600</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>3</dst_start_month><dst_start_day>2</dst_start_day><dst_start_time>0:30</dst_start_time>
    <dst_stop_month>9</dst_stop_month><dst_stop_day>21</dst_stop_day><dst_stop_time>23:00</dst_stop_time></zone>
  <zone name="Fixed/Hours"><gmt_offset>7200</gmt_offset><dst_offset>3600</dst_offset>
    <dst_start_month>4</dst_start_month><dst_start_day>1</dst_start_day><dst_start_time>2:00</dst_start_time>
    <dst_stop_month>10</dst_stop_month><dst_stop_day>1</dst_stop_day><dst_stop_time>3:00</dst_stop_time></zone>
  <zone name="Quote&quot;Back\slash"/>
  <zone name="GMT"/>
</timezones>)";

// The zone map is not a member: it is filled by a free function and would outlast the test, so
// SetUp loads it and TearDown empties it again. Tests may change settings freely, but one that
// reloads the zones would have to keep the names used here, since the list tests expect these
// eight.
class timezone_values : public db_test::schema_root {
protected:
    void SetUp() override
    {
        schema_root::SetUp();
        // Loaded with a default zone set: the host's zone plays no part.
        ctrl_write_setting(242, s("GMT"));
        fill_timezones(shared_string(zones));
        // Empty again after the load, so a test starts without a default zone. The tests of the
        // fallback to the setting write 242 themselves.
        ctrl_write_setting(242, shared_string());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the zones are emptied while the base fixture is still up.
        fill_timezones(shared_string());
        schema_root::TearDown();
    }
    // Reads one value as a plain string. The empty last argument is the phone's address, which the
    // offsets and rules here do not need; the test of the server address calls get_parameter
    // itself to pass a real one.
    static std::string value(const char* zone, const char* parameter)
    {
        return text_of(timezone_entry::get_parameter(s(zone), s(parameter), shared_string()));
    }
};

TEST_F(timezone_values, offsets_of_zones_without_dst)
{
    struct case_ {
        const char* parameter;
        const char* kolkata;   // +5:30
        const char* st_johns;  // -3:30
        const char* new_york;  // -5:00
        const char* gmt;
    };
    // The file gives offsets in seconds, and the names choose the unit. Kolkata's 19800 is 330
    // minutes, 22 quarter hours (19800 / 900) or 5:30. Whole hours are cut toward zero, so -3:30
    // gives -3 and not -4, and the number after "gmt-hour" is added to that: -3 + 2 = -1. GMT has
    // no elements at all in the file and reads as offset 0. "dst-enable" takes two words, for on
    // and off; with one word it falls back to 1 or 0.
    const case_ cases[] = {
        {"utc-string", "UTC+5:30", "UTC-3:30", "UTC-5", "UTC"},
        {"gmt-hourminute", "5:30", "-3:30", "-5:00", "0:00"},
        {"gmt-offset", "19800", "-12600", "-18000", "0"},
        {"gmt-offsetm", "330", "-210", "-300", "0"},
        {"gmt-offset4", "22", "-14", "-20", "0"},
        {"zone-spa", "GMT+05:30", "GMT-03:30", "GMT-05:00", "GMT+00:00"},
        {"dst-yealink-time-zone", "+5:30", "-3:30", "-5", "0"},
        {"gmt-hour-m3", "23", "8", "7", "15"},
        {"gmt-hour", "5", "-3", "-5", "0"},
        {"gmt-hour 2", "7", "-1", "-3", "2"},
        {"dst-enabled", "0", "0", "0", "0"},
        {"dst-spa", "", "", "", ""},
        {"dst-drux", "", "", "", ""},
        {"dst-zantro", "", "", "", ""},
        {"dst-enable", "0", "0", "0", "0"},
        {"dst-enable on off", "off", "off", "off", "off"},
        {"dst-enable on", "0", "0", "0", "0"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(value("Asia/Kolkata", c.parameter), c.kolkata);
        EXPECT_EQ(value("America/St_Johns", c.parameter), c.st_johns);
        EXPECT_EQ(value("America/New_York", c.parameter), c.new_york);
        EXPECT_EQ(value("GMT", c.parameter), c.gmt);
    }
}

TEST_F(timezone_values, rules_of_zones_with_dst)
{
    // One row is one parameter across the three rule shapes: a weekday rule, a fixed-day rule with
    // a half hour, and a fixed-day rule on full hours.
    struct case_ {
        const char* parameter;
        const char* berlin;       // last Sundays of March 2:00 and October 3:00
        const char* fixed_day;    // 2 March 0:30 to 21 September 23:00
        const char* fixed_hours;  // 1 April 2:00 to 1 October 3:00
    };
    // The file's weekday 1 is Sunday: it is written as 7 in the combined rules and as 0 by the
    // "wday0" names. A fixed-day rule has weekday 0, which "wday0" turns into 6. The week "last"
    // is held as 9 and written as 05 by dst-drux and as -1 by dst-spa. Times convert by unit, so
    // 23:00 is 1380 minutes or 82800 seconds. The yealink times keep the hour alone, so 0:30 gives
    // 0. Berlin has no fixed day: "day" is then empty but "day0" is 0. "Mixed" is not found
    // because the name asked for is lower-cased and the element's is not.
    const case_ cases[] = {
        {"dst-drux", "3600 03.05.07 02:00:00 10.05.07 03:00:00", "3600 02.03 00:30:00 21.09 23:00:00",
         "3600 01.04 02:00:00 01.10 03:00:00"},
        {"DST-ZANTRO", "3600 03.05.07 02:00:00 10.05.07 03:00:00", "3600 02.03 00:30:00 21.09 23:00:00",
         "3600 01.04 02:00:00 01.10 03:00:00"},
        {"dst-spa", "start=3/-1/7/2:0;end=10/-1/7/3:0;save=1", "start=3/2/0/0:30;end=9/21/0/23:0;save=1",
         "start=4/1/0/2;end=10/1/0/3;save=1"},
        {"dst-yealink-time-type", "1", "0", "0"},
        {"dst-yealink-start-time", "3/9/7/2", "3/2/0", "4/1/2"},
        {"dst-yealink-stop-time", "10/9/7/3", "9/21/23", "10/1/3"},
        {"dst-yealink-offset", "60", "60", "60"},
        {"dst-fixed", "0", "1", "1"},
        {"dst-enabled", "1", "1", "1"},
        {"dst-offset", "3600", "3600", "3600"},
        {"dst-offsetm", "60", "60", "60"},
        {"dst-start-month", "3", "3", "4"},
        {"dst-start-day", "", "2", "1"},
        {"dst-start-day0", "0", "2", "1"},
        {"dst-start-dayp", "", "8", "1"},
        {"dst-start-hour", "2", "0", "2"},
        {"dst-start-secs", "7200", "1800", "7200"},
        {"dst-start-mins", "120", "30", "120"},
        {"dst-start-time", "02:00", "00:30", "02:00"},
        {"dst-start-wday", "1", "0", "0"},
        {"dst-start-wday0", "0", "6", "6"},
        {"dst-start-last", "1", "0", "0"},
        {"dst-start-week", "9", "0", "0"},
        {"dst-stop-month", "10", "9", "10"},
        {"dst-stop-day", "", "21", "1"},
        {"dst-stop-dayp", "", "", "1"},
        {"dst-stop-time", "03:00", "23:00", "03:00"},
        {"dst-stop-mins", "180", "1380", "180"},
        {"dst-stop-secs", "10800", "82800", "10800"},
        {"dst-stop-last", "1", "0", "0"},
        {"dst-stop-week", "9", "0", "0"},
        {"dst-stop-wday0", "0", "6", "6"},
        {"dst-enable", "1", "1", "1"},
        {"dst-enable on off", "on", "on", "on"},
        {"Dst-Enable On Off", "On", "On", "On"},
        {"gmt-hour-m3", "16", "19", "17"},
        {"GMT-OFFSET", "3600", "12600", "7200"},
        // Extra elements of the file, by their lower-cased name.
        {"AMPM", "24", "", ""},
        {"mixed", "", "", ""},
        {"dst-start-other", "", "", ""},
        {"no-such-value", "", "", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(value("Europe/Berlin", c.parameter), c.berlin);
        EXPECT_EQ(value("Fixed/Day", c.parameter), c.fixed_day);
        EXPECT_EQ(value("Fixed/Hours", c.parameter), c.fixed_hours);
    }
}

TEST_F(timezone_values, enum_picks_the_zones_value_ignoring_case)
{
    // The text after "enum" starts with the fallback, then lists zone=value pairs. St_Johns is not
    // listed and gets the fallback 0. Zone names are compared ignoring case, so "america/new_york"
    // serves America/New_York.
    const char* const text = "enum 0 Europe/Berlin=1 america/new_york=2 Asia/Kolkata=a%20b+c";
    EXPECT_EQ(value("America/New_York", text), "2");
    EXPECT_EQ(value("Europe/Berlin", text), "1");
    // Values are URL-decoded: both %20 and + become a blank.
    EXPECT_EQ(value("Asia/Kolkata", text), "a b c");
    EXPECT_EQ(value("America/St_Johns", text), "0");
    // The fallback is decoded as well, where %2B gives a real plus sign, and the word "enum"
    // itself may be in upper case.
    EXPECT_EQ(value("GMT", "ENUM x%2By"), "x+y");
}

TEST_F(timezone_values, a_zone_not_in_the_map_has_no_values)
{
    // With a valid port set, "ntp-adr" would have an answer for a known zone. The empty results
    // below therefore come from the missing zone and not from a missing server.
    ctrl_write_setting(247, s("123"));
    const char* const parameters[] = {"gmt-offset", "ntp-adr", "utc-string", "dst-enable", "enum 5", "ampm"};
    // "europe/berlin" is in this list because the map lookup is case-sensitive, unlike the
    // comparison inside "enum". Even "enum 5" gives nothing here: its fallback is for a known zone
    // that the list leaves out.
    for (const char* zone : {"", "europe/berlin", "Nowhere"})
        for (const char* p : parameters)
            EXPECT_EQ(value(zone, p), "") << zone << " " << p;

    // The seam's form gives its fallback then, and the value otherwise.
    EXPECT_EQ(text_of(timezone_parameter_or(s("Nowhere"), s("ampm"), s("12"))), "12");
    EXPECT_EQ(text_of(timezone_parameter_or(s("Europe/Berlin"), s("ampm"), s("12"))), "24");
    // Kolkata is a known zone without this element, so the result is empty and not the fallback
    // "12". The fallback is for an unknown zone alone.
    EXPECT_EQ(text_of(timezone_parameter_or(s("Asia/Kolkata"), s("ampm"), s("12"))), "");

    // Both maps start with an entry so that the sizes show they are left as they were: an unknown
    // zone neither clears them nor adds the server.
    std::map<shared_string, shared_string> texts{{s("kept"), s("1")}};
    std::map<shared_string, int> numbers{{s("kept"), 1}};
    timezone_entry::get_parameters(s("Nowhere"), shared_string(), texts, numbers);
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(numbers.size(), 1u);
}

TEST_F(timezone_values, the_script_gets_the_rule_and_the_extra_values)
{
    // A port that is not a number makes the server come from setting 246 instead of the system's
    // own address.
    ctrl_write_setting(247, s("x"));
    ctrl_write_setting(246, s("ntp.example.org"));
    // The "old" entry must be gone afterwards: for a known zone the maps are cleared before they
    // are filled, whereas an unknown zone leaves them alone.
    std::map<shared_string, shared_string> texts{{s("old"), s("1")}};
    std::map<shared_string, int> numbers;
    timezone_entry::get_parameters(s("Europe/Berlin"), shared_string(), texts, numbers);
    std::vector<std::string> t;
    for (const auto& [k, v] : texts)
        t.push_back(text_of(k) + "=" + text_of(v));
    // Extra elements keep the spelling of the file here, so "Mixed" appears although get_parameter
    // cannot find it. The map sorts by byte value, which puts the capital M before "ampm".
    EXPECT_EQ(t, (std::vector<std::string>{"Mixed=kept", "ampm=24", "server=ntp.example.org"}));
    std::vector<std::string> n;
    for (const auto& [k, v] : numbers)
        n.push_back(text_of(k) + "=" + std::to_string(v));
    // The rule goes to the script as plain numbers: 2:00 becomes 7200 seconds, "last" becomes week
    // 9, and the fixed day that Berlin lacks becomes 0 instead of being left out.
    EXPECT_EQ(n, (std::vector<std::string>{"dst-offset=3600", "gmt-offset=3600", "start-day=0",
                                           "start-day-of-week=1", "start-month=3", "start-time=7200",
                                           "start-week-of-month=9", "stop-day=0", "stop-day-of-week=1",
                                           "stop-month=10", "stop-time=10800", "stop-week-of-month=9"}));
}

TEST_F(timezone_values, the_ntp_server_follows_the_port_setting)
{
    // The system's address toward any phone: 192.0.2.7 (IPv4) or
    // 2001:db8::7 (IPv6).
    test_support::seam_override route(host_queries.source_address_toward,
                                      +[](const uint8_t*, std::size_t to_length, uint8_t* source,
                                         std::size_t& source_length) {
                                          static const uint8_t v4[4] = {192, 0, 2, 7};
                                          static const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                                                         0,    0,    0,    0,    0, 0, 0, 7};
                                          // The answer has the family of the question: a 4-byte
                                          // phone address gets the IPv4 source, a 16-byte one the
                                          // IPv6 source.
                                          source_length = to_length;
                                          memcpy(source, to_length == 16 ? v6 : v4, to_length);
                                          return 0;
                                      });
    struct case_ {
        const char* port;
        const char* phone;
        const char* expected;
    };
    // The length is given because the addresses contain zero bytes. Built from the text alone, the
    // string would stop at the first zero and hold one byte here.
    const std::string v4("\x0a\x00\x00\x05", 4);
    const std::string v6("\x20\x01\x0d\xb8\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x09", 16);
    // Port 123 is the standard NTP port and is left out of the text. Another port is appended, and
    // an IPv6 address then gets brackets so that the port's colon can be told from its own. A port
    // setting that is empty or not a number gives the public pool instead of the system's address.
    const case_ cases[] = {
        {"123", "v4", "192.0.2.7"},     {"1123", "v4", "192.0.2.7:1123"}, {"123", "v6", "2001:db8::7"},
        {"1123", "v6", "[2001:db8::7]:1123"}, {"", "v4", "pool.ntp.org"}, {"ntp", "v4", "pool.ntp.org"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.phone);
        ctrl_write_setting(247, s(c.port));
        const std::string& phone = std::string(c.phone) == "v4" ? v4 : v6;
        // Passed with its length for the same reason as above: the zero bytes are part of the
        // address.
        const shared_string address(phone.data(), int(phone.size()));
        EXPECT_EQ(text_of(get_ntp_server(address)), c.expected);
        // The phone parameter has to agree with the direct call, and it gets the phone's address
        // through the third argument.
        EXPECT_EQ(text_of(timezone_entry::get_parameter(s("GMT"), s("ntp-adr"), address)), c.expected);
    }
}

TEST_F(timezone_values, zones_of_accounts_come_from_the_account_then_the_domain_then_the_setting)
{
    table& domains = tables::domains;
    table& users = tables::users;
    const shared_string tz("tz"), type("type"), id("id"), domain("domain");
    const int32_t with_zone = domains.create(false);
    const int32_t without_zone = domains.create(false);
    // The two domains differ in this one value, so a result of Europe/Berlin below can come from
    // nowhere else than with_zone.
    domains.set(with_zone, tz, s("Europe/Berlin"), false, false);

    // An extension with its own zone, one without, a service flag with its
    // own zone, and a hunt group (its type has no zone of its own).
    const int32_t ext_row = tables::extensions.create(false);
    tables::extensions.set(ext_row, tz, s("Asia/Kolkata"), false, false);
    const int32_t plain_row = tables::extensions.create(false);
    const int32_t flag_row = tables::srvflags.create(false);
    tables::srvflags.set(flag_row, tz, s("America/New_York"), false, false);
    const int32_t hunt_row = tables::hunts.create(false);
    // Builds the user row of an account: "type" names the table that holds its details, "id" the
    // row in that table and "domain" the domain it belongs to. The zone lookup follows these
    // links.
    auto account = [&](const char* kind, int32_t row, int32_t in) {
        const int32_t a = users.create(false);
        users.set(a, type, s(kind), false, false);
        users.set(a, id, shared_string(row), false, false);
        users.set(a, domain, shared_string(in), false, false);
        return a;
    };
    const int32_t ext = account("extensions", ext_row, without_zone);
    const int32_t plain = account("extensions", plain_row, with_zone);
    // Shares its extension row with the account above and differs in the domain alone, so
    // different zones for the two can come only from the domain.
    const int32_t plain_elsewhere = account("extensions", plain_row, without_zone);
    // Its domain has a zone too, so New York in the results shows that the account's own zone goes
    // first.
    const int32_t flag = account("srvflags", flag_row, with_zone);
    const int32_t hunt = account("hunts", hunt_row, with_zone);

    // Runs the whole table with the setting empty and then set. The rows that expect "setting"
    // must follow it, and the others must not change.
    for (const char* setting : {"", "Fixed/Day"}) {
        SCOPED_TRACE(setting);
        ctrl_write_setting(242, s(setting));
        struct case_ {
            int32_t domain, account;
            const char* account_zone;   // get_account_timezone(account)
            const char* in_domain;      // get_account_timezone_in_domain(domain, account)
        };
        // Each row lists a domain and an account, which need not belong together. Account 0 and
        // domain 0 stand for none: with account 0 the domain still decides in the second call,
        // while the first one goes straight to the setting.
        const case_ cases[] = {
            {without_zone, ext, "Asia/Kolkata", "Asia/Kolkata"},
            {with_zone, plain, "Europe/Berlin", "Europe/Berlin"},
            {without_zone, plain_elsewhere, setting, setting},
            {without_zone, flag, "America/New_York", "America/New_York"},
            // The hunt group's domain counts for the account, the domain
            // given for the choice in a domain.
            {without_zone, hunt, "Europe/Berlin", setting},
            {with_zone, 0, setting, "Europe/Berlin"},
            {0, 0, setting, setting},
        };
        for (const case_& c : cases) {
            SCOPED_TRACE(c.account);
            EXPECT_EQ(text_of(get_account_timezone(c.account)), c.account_zone);
            EXPECT_EQ(text_of(get_account_timezone_in_domain(c.domain, c.account)), c.in_domain);
        }
        // The same chain without an account: the domain's zone, else the setting, also when the
        // domain is 0.
        EXPECT_EQ(text_of(get_domain_timezone(with_zone)), "Europe/Berlin");
        EXPECT_EQ(text_of(get_domain_timezone(without_zone)), setting);
        EXPECT_EQ(text_of(get_domain_timezone(0)), setting);
        EXPECT_EQ(text_of(get_default_timezone()), setting);
    }
}

// The name list for the REST API: JSON that python3 reads back, with a
// quote and a backslash of a zone name escaped; the list is read under the
// zone lock.
TEST_F(timezone_values, python3_reads_the_zone_list)
{
    test_support::seam_override translate(web_dispatch.dict_translate,
                                          +[](const shared_string& page, const shared_string& entry,
                                             const shared_string& language) {
                                              shared_string out;
                                              // The number before the arguments is their count and
                                              // has to match the %s fields.
                                              return format_text(out, "%s|%s|%s", 3, format_arg_string(page),
                                                                 format_arg_string(entry),
                                                                 format_arg_string(language));
                                          });
    struct case_ {
        const char* language;
        const char* json;
        const char* python; // json.loads, written back with sorted keys
    };
    // Without a language the list is an array of names; with one it is an array of objects with a
    // single pair, from name to caption. The order is that of the sorted names and not of the
    // file, which starts with Asia/Kolkata.
    const case_ cases[] = {
        {"", R"(["America/New_York","America/St_Johns","Asia/Kolkata","Europe/Berlin","Fixed/Day","Fixed/Hours","GMT","Quote\"Back\\slash"])",
         "America/New_York America/St_Johns Asia/Kolkata Europe/Berlin Fixed/Day Fixed/Hours GMT Quote\"Back\\slash\n"},
        {"de",
         R"([{"America/New_York":"timezones|AMERICA/NEW_YORK|de"},{"America/St_Johns":"timezones|AMERICA/ST_JOHNS|de"},)"
         R"({"Asia/Kolkata":"timezones|ASIA/KOLKATA|de"},{"Europe/Berlin":"timezones|EUROPE/BERLIN|de"},)"
         R"({"Fixed/Day":"timezones|FIXED/DAY|de"},{"Fixed/Hours":"timezones|FIXED/HOURS|de"},)"
         R"({"GMT":"timezones|GMT|de"},{"Quote\"Back\\slash":"timezones|QUOTE\"BACK\\SLASH|de"}])",
         "America/New_York=timezones|AMERICA/NEW_YORK|de America/St_Johns=timezones|AMERICA/ST_JOHNS|de "
         "Asia/Kolkata=timezones|ASIA/KOLKATA|de Europe/Berlin=timezones|EUROPE/BERLIN|de "
         "Fixed/Day=timezones|FIXED/DAY|de Fixed/Hours=timezones|FIXED/HOURS|de GMT=timezones|GMT|de "
         "Quote\"Back\\slash=timezones|QUOTE\"BACK\\SLASH|de\n"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string json = text_of(get_timezone_list(s(c.language)));
        EXPECT_EQ(json, c.json);
        // Python reads the JSON from standard input and writes names as they are and pairs as
        // name=caption. Comparing its output as well as the raw text shows that the escapes are
        // valid JSON and decode to the original name.
        const peer::result r = peer::run(
            "python3 -c 'import json,sys\n"
            "v = json.loads(sys.stdin.read())\n"
            "print(\" \".join(x if isinstance(x, str) else \"%s=%s\" % next(iter(x.items())) for x in v))'",
            json);
        // Ends the test when python3 fails, and prints its output with the failure.
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, c.python);
    }

    // The threading mode is shared by the whole process, so its value is kept and put back after
    // the calls.
    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    // Tracing is switched on just for the calls below, so the history read afterwards holds their
    // lock steps in one run.
    timezone_mutex.trace_level = 1;
    get_timezone_list(shared_string());
    timezone_entry::get_parameter(s("GMT"), s("gmt-offset"), shared_string());
    // Asks for an unknown zone on purpose: that way out of the function has to release the lock
    // too.
    timezone_entry::get_parameter(s("Nowhere"), s("gmt-offset"), shared_string());
    std::map<shared_string, shared_string> texts;
    std::map<shared_string, int> numbers;
    timezone_entry::get_parameters(s("GMT"), shared_string(), texts, numbers);
    timezone_entry::get_parameters(s("Nowhere"), shared_string(), texts, numbers);
    local_time t;
    timezone_entry::get_localtime3(t, 0, "GMT");
    timezone_entry::get_time("GMT", 2024, 1, 1, 0, 0, 0);
    // Writes the recorded history to mutex.txt, which is read below.
    timezone_mutex.report(0, nullptr, nullptr);
    timezone_mutex.trace_level = 0;
    single_thread_mode = was_single;
    // Newest first.
    const std::string history = db_test::read_file("mutex.txt");
    // A [1] line is the lock being taken and a [0] line its release, with a number for the place
    // in the function. The pairs stand in the reverse order of the calls above. For get_parameter
    // the release at 2 belongs to "Nowhere" and the one at 3 to "GMT", so both ways out are
    // covered.
    const char* const expected = "  [0] timezone_entry::get_time:3\r\n"
                                 "  [1] timezone_entry::get_time:2\r\n"
                                 "  [0] timezone_entry::get_localtime3:2\r\n"
                                 "  [1] timezone_entry::get_localtime3:1\r\n"
                                 "  [0] timezone_entry::get_parameters:2\r\n"
                                 "  [1] timezone_entry::get_parameters:1\r\n"
                                 "  [0] timezone_entry::get_parameters:3\r\n"
                                 "  [1] timezone_entry::get_parameters:1\r\n"
                                 "  [0] timezone_entry::get_parameter:2\r\n"
                                 "  [1] timezone_entry::get_parameter:1\r\n"
                                 "  [0] timezone_entry::get_parameter:3\r\n"
                                 "  [1] timezone_entry::get_parameter:1\r\n"
                                 "  [0] get_timezone_list:2\r\n"
                                 "  [1] get_timezone_list:1\r\n";
    // Searched for as one block: other text may stand before or after it, but nothing may come
    // between these steps.
    EXPECT_NE(history.find(expected), std::string::npos) << history;
}

// The zone options of a web form: the label first, selected only when the
// current value is empty; then every zone with its caption and local time,
// the current one selected. python3 reads the options, the quote and the
// backslash of a zone name included; the options are built under the zone
// lock.
TEST_F(timezone_values, python3_reads_the_zone_options_of_a_form)
{
    test_support::seam_override translate(web_dispatch.dict_translate,
                                          +[](const shared_string&, const shared_string& entry,
                                             const shared_string& language) {
                                              shared_string out;
                                              return format_text(out, "%s/%s", 2, format_arg_string(entry),
                                                                 format_arg_string(language));
                                          });
    // The caption has to be stored under the same page key that the lookup uses. The key function
    // is a hook that may be unset; the plain dictionary name is used then.
    const shared_string page =
        web_dispatch.dict_page_key ? web_dispatch.dict_page_key(timezone_dictionary()) : timezone_dictionary();
    // One real caption, to tell a stored entry from a translated one. It is stored for "en" and is
    // found below although the language passed is empty.
    dict_set(page, s("Europe/Berlin"), s("en"), s("Berlin"));
    struct case_ {
        const char* current; // the setting "timezone"
        const char* source;
        const char* selected; // the value of the one selected option, "" for the label
    };
    // The setting name is matched ignoring case, as "TimeZone" shows. An unknown setting reads as
    // empty, so the label is selected even though setting 242 holds a zone.
    const case_ cases[] = {
        {"", "timezone", ""},
        {"Europe/Berlin", "timezone", "Europe/Berlin"},
        {"Quote\"Back\\slash", "TimeZone", "Quote\"Back\\slash"},
        {"Europe/Berlin", "no_such_setting", ""},
    };
    const web_session session;
    for (const case_& c : cases) {
        SCOPED_TRACE(c.current + std::string(" ") + c.source);
        ctrl_write_setting(242, s(c.current));
        const std::string options = text_of(get_json_timezone_options(session, s(c.source), s("choose"), s("")));
        // rfind with position 0 looks at the start alone, which makes this a prefix check: the
        // label has to be the first option.
        EXPECT_EQ(options.rfind(R"({"name":"choose/","value":"",)", 0), 0u) << options;
        // The options are objects joined by commas without the outer brackets, so the script adds
        // these before parsing. It prints the count with the selected values, then whether each
        // zone's name ends in a date and a time, then the caption of Berlin. The label is skipped
        // in the second check because it has no time.
        const peer::result r = peer::run(
            "python3 -c 'import json,re,sys\n"
            "v = json.loads(\"[\" + sys.stdin.read() + \"]\")\n"
            "print(len(v), \"|\".join(x[\"value\"] for x in v if x[\"selected\"] == \"true\"))\n"
            "print(all(re.fullmatch(r\".* - [0-9]+/[0-9]+ [0-9]{2}:[0-9]{2}\", x[\"name\"]) for x in v[1:]))\n"
            "print([x[\"name\"].split(\" - \")[0] for x in v if x[\"value\"] == \"Europe/Berlin\"][0])'",
            options);
        ASSERT_TRUE(r.ok) << r.out << options;
        // Nine options are the label and the eight zones. Several selected ones would show up
        // joined by a bar.
        EXPECT_EQ(r.out, "9 " + std::string(c.selected) + "\nTrue\nBerlin\n") << options;
    }
    // The setting and the dictionary entry are removed before the traced call below; the
    // dictionary is shared and would otherwise keep the caption.
    ctrl_write_setting(242, shared_string());
    dict_clear();

    const bool was_single = single_thread_mode.load();
    single_thread_mode = false;
    timezone_mutex.trace_level = 1;
    get_json_timezone_options(session, s("timezone"), s("choose"), s("de"));
    timezone_mutex.report(0, nullptr, nullptr);
    timezone_mutex.trace_level = 0;
    single_thread_mode = was_single;
    const std::string history = db_test::read_file("mutex.txt");
    // Newest first; the zones' own checks that the lock is held lie between.
    const size_t released = history.find("  [0] get_json_timezone_options:623\r\n");
    const size_t taken = history.find("  [1] get_json_timezone_options:604\r\n");
    EXPECT_NE(released, std::string::npos) << history;
    EXPECT_NE(taken, std::string::npos) << history;
    // The release is the later step and so stands earlier in the text. The checks for npos are
    // needed beside this one: npos is the largest value, so a missing "taken" line would pass
    // here.
    EXPECT_LT(released, taken) << history;
}

} // namespace

} // namespace timezone_values_test_cpp
