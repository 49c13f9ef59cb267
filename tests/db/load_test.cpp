/*
 * Runs load_database, restore_runtime_state and check_mac_entries while the hooks they call in
 * db_neighbours are replaced by recorders. A recorder turns its call into one line of text in a
 * shared list, so comparing that list checks the arguments and the order of the steps together.
 * The tests first fill tables and settings, then run one of the three functions, then look at the
 * list, the table cells and the log. The fixture empties the list and the global flags before a
 * test starts, and tests that load repeatedly must empty the list themselves between loads.
 */
#include "db/load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "core/logging.h"
#include "core/time_ms.h"
#include "data_root.h"
#include "db/neighbours.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "db/table.h"
#include "net/address.h"
#include "support/log_capture.h"
#include "support/seam_override.h"

namespace load_test_cpp {

using namespace pbx;

namespace {

std::vector<std::string> calls;
// Read by the service_mode recorder at the moment of the call, so a test can switch it after the
// recorders are installed.
bool as_service = false;

// The cast to unsigned char matters where char is signed: a byte such as 0xfe would otherwise be
// negative and index before the start of digits. The byte 0x0a gives "0a".
std::string hex(const shared_string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        unsigned char c = static_cast<unsigned char>(s.at(i));
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

pbx::shared_string bytes_of(const std::string& s)
{
    return pbx::shared_string(s.data(), int(s.size()));
}

void record(const std::string& what) { calls.push_back(what); }

// The lambdas capture nothing and reach the list through record. service_mode and account_domain
// only answer and leave no line, so expected lists must not mention them.
void install_recorders()
{
    db_neighbours.clear_all_rate_tables = [] { record("clear_all_rate_tables"); };
    db_neighbours.load_rates = [](int32_t id, const shared_string& rates) {
        record("load_rates " + std::to_string(id) + " " + text_of(rates));
    };
    db_neighbours.service_mode = [] { return as_service; };
    db_neighbours.release_co_line = [](int32_t leg) { record("release_co_line " + std::to_string(leg)); };
    db_neighbours.delete_registration = [](int32_t id) { record("delete_registration " + std::to_string(id)); };
    // A made-up domain that differs from the account number, so swapped arguments show up: account
    // 1 must be reported as "update_pickup_state 1 10".
    db_neighbours.account_domain = [](int32_t account) { return account * 10; };
    db_neighbours.email_address_map_add = [](int32_t account, const shared_string& addresses) {
        record("email_address_map_add " + std::to_string(account) + " " + text_of(addresses));
    };
    db_neighbours.sms_number_map_rebuild = [] { record("sms_number_map_rebuild"); };
    db_neighbours.update_pickup_state = [](int32_t account, int32_t domain) {
        record("update_pickup_state " + std::to_string(account) + " " + std::to_string(domain));
    };
    db_neighbours.access_list_add_manual = [](const address_port& a, int bits, bool allow, int32_t id) {
        record("access_list_add_manual " + hex(a.address) + "/" + std::to_string(bits) + " " +
               (allow ? "allow" : "block") + " " + std::to_string(id));
    };
    db_neighbours.schedule_restore = [] { record("schedule_restore"); };
    db_neighbours.reload_web_file = [](int32_t domain, const shared_string& name) {
        record("reload_web_file " + std::to_string(domain) + " " + text_of(name));
    };
    db_neighbours.set_log_file = [](const shared_string& name) { record("set_log_file " + text_of(name)); };
    db_neighbours.log_set_length = [](int n) { record("log_set_length " + std::to_string(n)); };
    db_neighbours.log_set_level = [](int category, const shared_string& value) {
        record("log_set_level " + std::to_string(category) + " " + text_of(value));
    };
    db_neighbours.syslog_set_destination = [](const shared_string& t) { record("syslog " + text_of(t)); };
    db_neighbours.set_dns_servers = [](const shared_string& t) { record("dns " + text_of(t)); };
    db_neighbours.set_console_echo = [](bool on) { record(std::string("console_echo ") + (on ? "on" : "off")); };
    db_neighbours.cancel_all_call_timers = [] { record("cancel_all_call_timers"); };
}

// Returns the id of the new row. The expected lists below count on the ids of a fresh table being
// 1, 2, 3 and so on.
int32_t add_row(table& t, std::vector<std::pair<const char*, std::string>> values)
{
    int32_t id = t.create(true);
    for (const auto& [column, value] : values)
        t.set(id, column, shared_string(value.data(), int(value.size())), true, false);
    return id;
}

class load : public db_test::data_root {
protected:
    void SetUp() override
    {
        data_root::SetUp();
        calls.clear();
        as_service = false;
        ignore_corrupt = false;
        install_recorders();
        define_tables();
    }

    void TearDown() override
    {
        // corruption_check switches this global on, and its ASSERT can leave the test while it is
        // still set, so it is reset here as well as in SetUp.
        ignore_corrupt = false;
        data_root::TearDown();
    }

    // Constructed before SetUp and destroyed after TearDown, so it takes hold of db_neighbours
    // before the recorders go in.
    test_support::seam_override<database_neighbours> saved_{db_neighbours};
};

} // namespace

TEST_F(load, steps_in_order)
{
    ctrl_write_setting(10, "7");  // log_event_sip
    ctrl_write_setting(17, "3");  // log_event_ldap: category 14
    ctrl_write_setting(312, "true"); // legs kept in files
    ctrl_save_settings();
    add_row(tables::billcfg, {{"rates", "r1"}});
    add_row(tables::billcfg, {{"rates", "r2"}});
    for (int i = 0; i < 3; i++)
        add_row(tables::legs, {{"user", "x"}});
    // Leaves a gap in the ids: only legs 1 and 3 may be released, which shows that the load visits
    // existing rows and does not count up to the size.
    tables::legs.remove(2);

    load_database();
    // An entry that ends in a space is a recorder's prefix followed by empty text, here a log file
    // name that was not set.
    std::vector<std::string> expected = {"clear_all_rate_tables", "load_rates 1 r1", "load_rates 2 r2",
                                         "set_log_file ", "log_set_length 100"};
    // One call per category in ascending order. Categories 1 and 14 carry the values written
    // above, the others the level 5.
    for (int c = 0; c < log_category_count; c++)
        expected.push_back("log_set_level " + std::to_string(c) + " " + (c == 1 ? "7" : c == 14 ? "3" : "5"));
    for (const char* rest : {"syslog ", "dns ", "console_echo on", "cancel_all_call_timers", "release_co_line 1",
                             "release_co_line 3", "sms_number_map_rebuild", "schedule_restore",
                             "reload_web_file 0 pnp.xml"})
        expected.push_back(rest);
    EXPECT_EQ(::testing::PrintToString(calls), ::testing::PrintToString(expected));
    EXPECT_EQ(tables::legs.size(), 0);
    EXPECT_EQ(tables::billcfg.size(), 2);

    // Again in the same process, as a service: the same state, no echo and
    // no leg left to release.
    calls.clear();
    as_service = true;
    load_database();
    // The second expectation is derived from the first by dropping the echo line and the release
    // lines. rfind with position 0 matches only at the start of the text, so it serves as a prefix
    // test.
    std::vector<std::string> again;
    for (const std::string& call : expected)
        if (call != "console_echo on" && call.rfind("release_co_line", 0) != 0)
            again.push_back(call);
    EXPECT_EQ(calls, again);
    EXPECT_EQ(tables::legs.size(), 0);
    // Still two rows after the second load, so loading again replaces the rows and does not add to
    // them.
    EXPECT_EQ(tables::billcfg.size(), 2);
    EXPECT_EQ(text_of(tables::billcfg.get(2, "rates")), "r2");
}

// Five unreadable PINs in ten rows pass, while six in eleven or two in three stop the load. Empty
// PINs alone do not stop it, nor does an empty table, and ignore_corrupt lets six in eleven
// through.
TEST_F(load, corruption_check)
{
    struct case_ {
        int rows;
        int bad;
        int empty;
        bool ignore;
        bool stops;
    } cases[] = {
        {10, 5, 0, false, false}, {11, 6, 0, false, true}, {11, 6, 0, true, false},
        {4, 0, 4, false, false},  {0, 0, 0, false, false}, {3, 2, 1, false, true},
    };
    for (const case_& c : cases) {
        tables::extensions.clear();
        // The first bad rows get unreadable bytes, the next empty rows get no PIN and the rest get
        // "1234". With {3, 2, 1} that is two unreadable rows, one empty row and no good one.
        for (int i = 0; i < c.rows; i++)
            add_row(tables::extensions,
                    {{"mb_pin", i < c.bad ? std::string("\xff\xfe\x80", 3) : i < c.bad + c.empty ? "" : "1234"}});
        ignore_corrupt = c.ignore;
        if (c.stops) {
            // The statement runs in a child process, so its exit does not end the test run. Death
            // tests match only standard error, hence dup2 sends descriptor 1 there too. Should
            // load_database return, exit(0) makes the check for code 1 fail.
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    load_database();
                    std::exit(0);
                },
                ::testing::ExitedWithCode(1),
                "(^|\n)Database seems to be corrupt\\. Run PBX with option --ignore-corrupt to proceed anyway\n$")
                << c.rows << "/" << c.bad;
        } else {
            calls.clear();
            load_database();
            // Must be an ASSERT, because back() on an empty vector is undefined. The last recorded
            // step shows that the load ran to its end.
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back(), "reload_web_file 0 pnp.xml");
        }
    }
}

TEST_F(load, restore_runtime_state)
{
    test_support::log_capture log(log_category_general, 1);
    uint64_t now = time_ms::now().value;
    // Captures now by reference, so the same lambda yields different text once now is set again
    // further down. That is why kept_ad is stored at once for the later comparison.
    auto ad = [&](uint64_t ahead) { return text_of(time_ms(now + ahead).to_text()); };
    // Four cases: half a second left is deleted, 90.7 seconds left gets a new date, an empty date
    // leaves the row as it is, and an empty ad is deleted.
    add_row(tables::registrations, {{"ad", ad(500)}, {"date", "00"}});
    add_row(tables::registrations, {{"ad", ad(90700)}, {"date", "00"}});
    const std::string kept_ad = ad(5000);
    add_row(tables::registrations, {{"ad", kept_ad}, {"date", ""}});
    add_row(tables::registrations, {{"ad", ""}, {"date", "00"}});
    add_row(tables::extensions, {{"avail", "busy"}, {"extts", "9"}, {"email_address", "a@b.c"}});
    int32_t account = add_row(tables::users, {{"id", "1"}, {"type", "extensions"}});
    add_row(tables::trunks, {{"status", "up"}});
    // Rows 1, 2 and 8 are usable. The others fail on the address, on a mask that is empty or not a
    // number, or on a mask one above the limit: 33 for IPv4 and 129 for IPv6.
    const char* acl[][3] = {
        {"10.1.2.0", "24", "true"}, {"::1", "128", "false"}, {"garbage", "8", "true"}, {"10.0.0.1", "33", "true"},
        {"[2001:db8::]", "129", "true"}, {"", "", "true"}, {"10.0.0.1", "x", "true"}, {"[2001:db8::]", "32", "true"},
    };
    for (const auto& row : acl)
        add_row(tables::accesslist, {{"adr", row[0]}, {"mask", row[1]}, {"type", row[2]}});

    // The 90.7 s are counted from here, so that a slow test run does not
    // eat into them.
    now = time_ms::now().value;
    tables::registrations.set(2, "ad", bytes_of(ad(90700)), false, false);
    // The two readings enclose the unknown moment at which the function takes its own, which gives
    // the lower and upper bounds checked below.
    int64_t before = ticks_now();
    restore_runtime_state();
    int64_t after = ticks_now();

    std::vector<std::string> expected = {
        "delete_registration 1",
        "delete_registration 4",
        "email_address_map_add " + std::to_string(account) + " a@b.c",
        "update_pickup_state " + std::to_string(account) + " " + std::to_string(account * 10),
        "access_list_add_manual 0a010200/24 allow 1",
        "access_list_add_manual 00000000000000000000000000000001/128 block 2",
        "access_list_add_manual 20010db8000000000000000000000000/32 allow 8",
        "sms_number_map_rebuild",
    };
    EXPECT_EQ(calls, expected);
    // Row ids start at 1 and the array at 0, hence id - 1.
    for (int id : {3, 4, 5, 6, 7})
        EXPECT_TRUE(log.has("1 Access list entry " + std::to_string(id) + " skipped: address \"" +
                                           acl[id - 1][0] + "\" mask \"" + acl[id - 1][1] + "\" not usable"))
            << id;

    std::string date = text_of(tables::registrations.get(2, "date"));
    // The decoding below needs all eight pairs; substr or stoul would throw on a shorter text.
    ASSERT_EQ(date.size(), 16u);
    uint64_t ticks = 0;
    // Starts with the last pair, the highest byte. For "0001" followed by zeros, i = 1 makes ticks
    // 1 and i = 0 makes it 1 * 256 + 0 = 256.
    for (int i = 7; i >= 0; i--)
        ticks = ticks * 256 + std::stoul(date.substr(size_t(i) * 2, 2), nullptr, 16);
    // Only the 90 whole seconds count. The other 0.7 is the time that may pass between taking now
    // and the call before the result would drop to 89.
    EXPECT_GE(int64_t(ticks), before + 90 * counter_frequency);
    EXPECT_LE(int64_t(ticks), after + 90 * counter_frequency);
    EXPECT_EQ(date, text_of(hex_of_8_bytes(ticks))); // lower case, low byte first
    EXPECT_EQ(text_of(tables::registrations.get(3, "date")), "");
    EXPECT_EQ(text_of(tables::registrations.get(3, "ad")), kept_ad);
    EXPECT_EQ(text_of(tables::extensions.get(1, "avail")), "");
    EXPECT_EQ(text_of(tables::extensions.get(1, "extts")), "");
    EXPECT_EQ(text_of(tables::trunks.get(1, "status")), "");
    // In memory only: the row files keep their values.
    tables::trunks.read_row(1);
    EXPECT_EQ(text_of(tables::trunks.get(1, "status")), "up");
}

TEST_F(load, check_mac_entries)
{
    // The brackets make an empty text visible: phone 2 has no user and must still be indexed, as
    // "index 2 [] []".
    db_neighbours.update_phone_account_index = [](int32_t phone, const shared_string& before,
                                                  const shared_string& after) {
        record("index " + std::to_string(phone) + " [" + text_of(before) + "] [" + text_of(after) + "]");
    };
    db_neighbours.set_phone_buttons = [](int32_t phone, const shared_string& b) {
        record("phone_buttons " + std::to_string(phone) + " " + text_of(b));
    };
    db_neighbours.set_button_template = [](int32_t id, const shared_string& b) {
        record("template " + std::to_string(id) + " " + text_of(b));
    };
    db_neighbours.set_default_buttons = [](int32_t domain, int32_t id, const shared_string& d) {
        record("defaults " + std::to_string(domain) + " " + std::to_string(id) + " " + text_of(d));
    };
    int32_t domain = add_row(tables::domains, {{"name", "a"}});
    add_row(tables::macs, {{"user", "4 5"}, {"buttons", "b1"}});
    add_row(tables::macs, {{"user", ""}, {"buttons", "b2"}});
    add_row(tables::btmpl, {{"domain", std::to_string(domain)}, {"buttons", "t1"}, {"defaults", "d1"}});
    // No domain has the id 77, so this template must leave no line in the list.
    add_row(tables::btmpl, {{"domain", "77"}, {"buttons", "t2"}});
    check_mac_entries();
    EXPECT_EQ(calls, (std::vector<std::string>{"index 1 [] [4 5]", "phone_buttons 1 b1", "index 2 [] []",
                                               "phone_buttons 2 b2", "template 1 t1",
                                               "defaults " + std::to_string(domain) + " 1 d1"}));
}

} // namespace load_test_cpp
