/*
 * Checks which accounts a phone's provisioning request is answered for, and what is kept or passed
 * on around such requests: access list entries, the phone's model data, the history of delivered
 * files and the calls to the redirect service. The fixture sets up one domain with one phone, and
 * stub scripts stand in for the model lookup and the redirect service. Most tests change a setting
 * or table row, call the records code and read the outcome back from tables, JSON text or the
 * recorded calls. The access list, the history and the recorded calls are global, so they are
 * cleared around each test. The last test goes through the wired seams and the account code
 * instead of calling the functions directly.
 */
#include "prov/delivery/phone_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_deletion.h"
#include "accounts/account_fixture.h"
#include "accounts/account_list.h"
#include "accounts/account_phones.h"
#include "accounts/account_settings.h"
#include "accounts/domains.h"
#include "bus/neighbours.h"
#include "call/neighbours.h"
#include "callport/neighbours.h"
#include "core/encoding.h"
#include "core/time_ms.h"
#include "db/schema.h"
#include "db/settings_store.h"
#include "mail/neighbours.h"
#include "net/access_list.h"
#include "net/address.h"
#include "net/listen_ports.h"
#include "presence/neighbours.h"
#include "prov/neighbours.h"
#include "prov/wire.h"
#include "support/log_capture.h"
#include "support/run_peer.h"
#include "web/forms/neighbours.h"
#include "web/neighbours.h"
#include "prov_seams.h"

namespace phone_records_test_cpp {

using namespace pbx;
using accounts_test::ss;
using accounts_test::str;

namespace {

// The script calls made, one line each.
std::vector<std::string> rps_calls;

// The domain is quoted so that an empty one stays visible, as in "sub 001565ABCDEF '' 0 0".
void record_rps(const shared_string& operation, const shared_string& mac, const shared_string& domain, int http,
                int https)
{
    rps_calls.push_back(str(operation) + " " + str(mac) + " '" + str(domain) + "' " + std::to_string(http) + " " +
                        std::to_string(https));
}

// While this is empty, the model script gives no answer, which is the state each test starts in.
std::string scripted_vendor;

// Model and version echo the arguments, so a test can see from the stored row which MAC and user
// agent reached the script. Without a scripted vendor the three outputs are left untouched.
void vendor_model(const shared_string& mac, const shared_string& user_agent, shared_string& vendor,
                  shared_string& model, shared_string& version)
{
    if (scripted_vendor.empty())
        return;
    vendor = ss(scripted_vendor);
    model = ss("M-" + str(mac));
    version = ss("V-" + str(user_agent));
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A domain with a phone ("macs" row) serving two extensions, 201 and 105,
// and an auto attendant.
class phone_records : public accounts_test::account_fixture {
protected:
    void SetUp() override
    {
        account_fixture::SetUp();
        access_list_clear();
        pnp_history_clear();
        rps_calls.clear();
        scripted_vendor.clear();
        prov_neighbours.jsRps = record_rps;
        prov_neighbours.jsGetVendorModelHttp = vendor_model;
        // 201 is created, and listed in the row, before 105, while the tests expect 105 first in
        // the answer. The order of the answer is therefore not simply that of the row.
        domain_ = add_domain("pbx.example");
        a201_ = add_account(domain_, "extensions", "201");
        a105_ = add_account(domain_, "extensions", "105");
        attendant_ = add_account(domain_, "attendants", "800");
        phone_ = tables::macs.create(false);
        tables::macs.set(phone_, "adr", "001565ABCDEF", false, false);
        tables::macs.set(phone_, "domain", shared_string(domain_), false, false);
        // The two spaces in a row are deliberate input: the empty part between them must not
        // disturb the reading of 105 behind it. The attendant is in the list as well, but the
        // tests expect just the two extensions back.
        tables::macs.set(
            phone_, "user",
            ss(std::to_string(a201_) + " " + std::to_string(attendant_) + "  " + std::to_string(a105_)), true,
            false);
    }
    void TearDown() override
    {
        access_list_clear();
        pnp_history_clear();
        account_fixture::TearDown();
    }

    // "known" tells the records code that the request may be answered without an open window. An
    // empty user agent keeps the model script from being run.
    std::vector<int32_t> note(bool known, const char* mac = "001565ABCDEF", const char* ua = "")
    {
        return pnp_note_phone_request(domain_, mac, phone_address(), known, ua);
    }
    static address_port phone_address() { return address_port(ip_text_to_bytes("10.0.0.9"), 0); }
    // A window is stored as the tick count at which it closes, written as 16 hex digits. A
    // negative argument gives a window that has already closed.
    static shared_string deadline(int64_t seconds_from_now)
    {
        return hex_of_8_bytes(uint64_t(ticks_now() + ticks_from_seconds(int32_t(seconds_from_now))));
    }
    // Negative once the window has closed.
    static int64_t seconds_left(int32_t account)
    {
        return counter_seconds_until(get_account_setting(account, "pnp_open"), ticks_now());
    }
    // The time is in milliseconds, so 1700000000123 appears in the JSON as "1700000000.123". The
    // size is that of "body". The id is left alone, since adding the record to the history assigns
    // it.
    static pnp_history_record record(const char* file, const char* encoding = "")
    {
        pnp_history_record r;
        r.time = 1700000000123ull;
        r.ip = ip_text_to_bytes("10.0.0.9");
        r.filename = file;
        r.template_name = "t.xml";
        r.encoding = encoding;
        r.transport = "http";
        r.content = "body";
        r.size = 4;
        return r;
    }

    test_support::seam_override<prov_neighbour_services> prov_{prov_neighbours};
    int32_t domain_ = 0;
    int32_t a201_ = 0;
    int32_t a105_ = 0;
    int32_t attendant_ = 0;
    int32_t phone_ = 0;
};

TEST_F(phone_records, unknown_phones_get_no_accounts)
{
    EXPECT_TRUE(note(false, "").empty());
    EXPECT_TRUE(note(true, "").empty());
    // Even with the flag set, a MAC without a row in "macs" gets nothing.
    EXPECT_TRUE(note(true, "001565FFFFFF").empty());
    EXPECT_EQ(count_of(str(access_list_json()), "adr"), 0);
}

TEST_F(phone_records, an_open_window_lets_the_phone_in)
{
    // The setting is in minutes: a request during an open window moves its end to 7 * 60 = 420
    // seconds from now, so the 30 seconds set below grow.
    ctrl_write_setting(193, shared_string("7"));
    set_account_setting(a105_, "pnp_open", deadline(30));
    set_account_setting(a201_, "pnp_open", deadline(-3600));
    tables::attendants.set(type_row(attendant_), "pnp_open", deadline(30), true, false);
    // One open window is enough for the whole phone: 201 is returned too, though its own window
    // closed an hour ago. The attendant is left out despite its open window.
    EXPECT_EQ(note(false), (std::vector<int32_t>{a105_, a201_}));
    // The lower bound allows five seconds for the test to run.
    EXPECT_GE(seconds_left(a105_), 7 * 60 - 5);
    EXPECT_LE(seconds_left(a105_), 7 * 60);
    EXPECT_LT(seconds_left(a201_), 0) << "a closed window stays closed";

    // Three entries for the address, named after the first account.
    const std::string list = str(access_list_json());
    EXPECT_EQ(count_of(list, "\"adr\""), 3) << list;
    // The name comes from 201, the first account in the row, and not from 105, whose window is
    // open.
    EXPECT_EQ(count_of(list, "201@pbx.example (001565ABCDEF)"), 3) << list;
    EXPECT_EQ(count_of(list, "\"duration\":420"), 3) << list;
    EXPECT_EQ(access_list_check(phone_address(), access_udp), 1);
    EXPECT_EQ(access_list_check(phone_address(), access_tcp), 1);

    // The next request finds the entries and adds none.
    EXPECT_EQ(note(false), (std::vector<int32_t>{a105_, a201_}));
    EXPECT_EQ(count_of(str(access_list_json()), "\"adr\""), 3);
}

TEST_F(phone_records, closed_windows_need_a_known_account)
{
    struct case_ {
        const char* pnp_open;
    };
    // None of these values holds a deadline in the future, and the last is not even hex; each has
    // to count as closed.
    const case_ cases[] = {{""}, {"0000000000000000"}, {"zz"}};
    for (const case_& c : cases) {
        set_account_setting(a105_, "pnp_open", shared_string(c.pnp_open));
        // Two seconds in the past is a real deadline that has just run out, next to the values
        // above that are none.
        set_account_setting(a201_, "pnp_open", deadline(-2));
        EXPECT_TRUE(note(false).empty()) << c.pnp_open;
        EXPECT_EQ(note(true), (std::vector<int32_t>{a105_, a201_})) << c.pnp_open;
        // A closed window is neither reset nor tidied up by a request; the stored text stays as it
        // was.
        EXPECT_EQ(str(get_account_setting(a105_, "pnp_open")), c.pnp_open);
    }
    EXPECT_EQ(count_of(str(access_list_json()), "adr"), 0);

    // With the flag, open windows are neither extended nor used.
    set_account_setting(a105_, "pnp_open", deadline(10));
    EXPECT_EQ(note(true), (std::vector<int32_t>{a105_, a201_}));
    // The ten seconds are not stretched to the configured length, because a known phone does not
    // need the window.
    EXPECT_LE(seconds_left(a105_), 10);
    EXPECT_EQ(count_of(str(access_list_json()), "adr"), 0);
}

TEST_F(phone_records, the_model_script_rewrites_the_row)
{
    tables::macs.set(phone_, "vendor", "old", true, false);
    // The first call has no user agent; the second has one, but the script answers without a
    // vendor. Neither may overwrite the row.
    note(true, "001565ABCDEF", "");
    note(true, "001565ABCDEF", "Agent/1");
    EXPECT_EQ(str(tables::macs.get(phone_, "vendor")), "old") << "an empty vendor changes nothing";
    scripted_vendor = "Acme";
    note(true, "001565ABCDEF", "");
    EXPECT_EQ(str(tables::macs.get(phone_, "vendor")), "old") << "no user agent, no script";
    note(true, "001565ABCDEF", "Agent/2");
    // The echoed values show that the script was given the phone's MAC and the user agent of this
    // very request.
    EXPECT_EQ(str(tables::macs.get(phone_, "vendor")) + " " + str(tables::macs.get(phone_, "model")) + " " +
                  str(tables::macs.get(phone_, "version")),
              "Acme M-001565ABCDEF V-Agent/2");
}

// A window opened before a restart is gone after it: the start-up closes
// every window of the tables it loaded.
TEST_F(phone_records, windows_do_not_survive_a_restart)
{
    // Ten minutes are far more than the test takes, so the window can vanish only by being closed,
    // not by running out.
    set_account_setting(a105_, "pnp_open", deadline(600));
    // Stands in for the restart: the tables are defined anew and filled from what was saved, which
    // the next line confirms for the window.
    define_tables();
    ASSERT_FALSE(get_account_setting(a105_, "pnp_open").empty()) << "the row was saved";
    {
        test_support::log_capture log(log_category_general, 5);
        pnp_close_all_windows();
        // The leading 5 is the log level. Of the two extensions only 105 had a window, hence the
        // count of 1; the second call finds nothing and must stay silent.
        EXPECT_TRUE(log.has("5 Closed 1 plug-and-play windows at start-up")) << log.all();
        pnp_close_all_windows();
        EXPECT_FALSE(log.has("5 Closed 0 plug-and-play windows at start-up")) << "nothing was open";
    }
    // Loading once more proves that the closing was saved as well and did not just change the
    // tables in memory.
    define_tables();
    EXPECT_TRUE(get_account_setting(a105_, "pnp_open").empty());
    EXPECT_TRUE(note(false).empty());
    const std::string list = str(domain_account_list_json(domain_, "extensions"));
    EXPECT_EQ(count_of(list, "\"pnp\":0"), 2) << list;
}

TEST_F(phone_records, history_keeps_twenty_records)
{
    EXPECT_EQ(str(get_provisioning_history_json(a201_)), "{\"count\":0,\"history\":[]}");
    // With 21 records added and 20 kept, the record with id 1 falls out and the list starts at id
    // 2, while "count" still says 21.
    for (int i = 1; i <= 21; ++i)
        pnp_history_add(domain_, a201_, record(("f" + std::to_string(i)).c_str()));
    // Ids are shared between the accounts: this record takes 22, which is why the next one for 201
    // gets 23 below.
    pnp_history_add(domain_, a105_, record("other"));
    const std::string json = str(get_provisioning_history_json(a201_));
    EXPECT_TRUE(json.starts_with("{\"count\":21,\"history\":[{\"id\":2,\"from\":\"10.0.0.9\",\"header\":\"\","
                                 "\"when\":\"1700000000.123\",\"filename\":\"f2\",\"transport\":\"http\","
                                 "\"template\":\"t.xml\",\"encoding\":\"\",\"size\":4},"))
        << json;
    EXPECT_EQ(count_of(json, "\"id\""), 20);
    EXPECT_EQ(find_provisioning_history_record(a201_, 1), nullptr);
    // The file's content is not part of the JSON; it is reached through the record, looked up by
    // account and id.
    ASSERT_NE(find_provisioning_history_record(a201_, 21), nullptr);
    EXPECT_EQ(str(find_provisioning_history_record(a201_, 21)->content), "body");

    // Resetting empties the list and restarts the count, but ids run on, so an id handed out
    // earlier never comes to mean another record.
    pnp_history_reset(a201_);
    EXPECT_EQ(str(get_provisioning_history_json(a201_)), "{\"count\":0,\"history\":[]}");
    pnp_history_add(domain_, a201_, record("again"));
    EXPECT_TRUE(str(get_provisioning_history_json(a201_)).starts_with("{\"count\":1,\"history\":[{\"id\":23,"));
    EXPECT_EQ(count_of(str(get_provisioning_history_json(a105_)), "\"id\""), 1) << "other accounts keep theirs";
}

TEST_F(phone_records, kept_files_are_typed_by_their_extension)
{
    struct case_ {
        const char* file;
        const char* encoding;
        const char* type;
    };
    // The match is case-sensitive: "x.JPG" is not recognised and falls back to image/png, the type
    // for images with an unlisted extension. The extension matters only with the encoding "image";
    // otherwise the type is text/plain. ".gif" shows that nothing is needed before the dot.
    const case_ cases[] = {
        {"x.jpg", "image", "image/jpeg"}, {"x.JPG", "image", "image/png"}, {"x.gif", "image", "image/gif"},
        {"x.bmp", "image", "image/bmp"},  {"x.tif", "image", "image/tiff"}, {"x.png", "image", "image/png"},
        {".gif", "image", "image/gif"},   {"x.jpg", "xml", "text/plain"},   {"x.jpg", "", "text/plain"},
    };
    for (const case_& c : cases) {
        pnp_history_add(domain_, a201_, record(c.file, c.encoding));
        const pnp_history_record* last = nullptr;
        // Adding does not report the id, so the loop searches upwards and keeps the highest one
        // found, which is the record just added. Nine cases stay well below both the bound of 100
        // and the limit of 20 records.
        for (int32_t i = 1; i < 100; ++i)
            if (const pnp_history_record* r = find_provisioning_history_record(a201_, i))
                last = r;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(str(get_generated_file(a201_, last->id)), c.type) << c.file << " " << c.encoding;
    }
    // An id that does not exist also yields text/plain and not an error.
    EXPECT_EQ(str(get_generated_file(a201_, 999)), "text/plain");
}

// python3 reads the history back, with quotes, backslashes and control
// bytes in the header.
TEST_F(phone_records, python_reads_the_history_json)
{
    pnp_history_record r = record("a\"b\\c.cfg");
    const std::string header = std::string("User-Agent: \"x\"\\y\r\n\tz") + '\x01' + '\x1f';
    r.header = ss(header);
    pnp_history_add(domain_, a201_, r);
    const peer::result out = peer::run(
        "python3 -c 'import json,sys; d=json.load(sys.stdin); h=d[\"history\"][0]; "
        "sys.stdout.write(json.dumps([d[\"count\"], h[\"header\"], h[\"filename\"], h[\"size\"]]))'",
        str(get_provisioning_history_json(a201_)));
    ASSERT_TRUE(out.ok) << out.out;
    // This is Python's own notation: json.dumps writes the parsed values again, so the comparison
    // is about the values and not about how the history escaped them.
    EXPECT_EQ(out.out, "[1, \"User-Agent: \\\"x\\\"\\\\y\\r\\n\\tz\\u0001\\u001f\", \"a\\\"b\\\\c.cfg\", 4]");
}

TEST_F(phone_records, redirect_service_calls)
{
    // Double and trailing spaces must not produce calls with an empty MAC, and lower-case MACs are
    // passed on in upper case.
    rps_sync_mac_list(domain_, "001565abcdef  0004f2000001 ", true);
    rps_sync_mac_list(domain_, "001565abcdef", false);
    const std::string ports = std::to_string(http_port_number()) + " " + std::to_string(https_port_number());
    // Removal needs just the MAC, so the domain is empty and both ports are 0.
    EXPECT_EQ(rps_calls, (std::vector<std::string>{"add 001565ABCDEF 'pbx.example' " + ports,
                                                   "add 0004F2000001 'pbx.example' " + ports,
                                                   "sub 001565ABCDEF '' 0 0"}));

    // Whole syncs pass the stored MAC as it stands.
    const int32_t other = add_domain("other.example");
    const int32_t second = tables::macs.create(false);
    tables::macs.set(second, "adr", "0004f2000002", false, false);
    tables::macs.set(second, "domain", shared_string(other), false, false);
    // 201 is listed twice on purpose, and although it belongs to the first domain, the row lies in
    // the second.
    tables::macs.set(second, "user", ss(std::to_string(a201_) + " " + std::to_string(a201_)), true, false);
    rps_calls.clear();
    rps_sync_system();
    // The reset has to come before the additions, or it would wipe out what was just registered.
    EXPECT_EQ(rps_calls, (std::vector<std::string>{"reset  '' 0 0", "add 001565ABCDEF 'pbx.example' " + ports,
                                                   "add 0004f2000002 'other.example' " + ports}));
    rps_calls.clear();
    rps_sync_domain(other);
    EXPECT_EQ(rps_calls, (std::vector<std::string>{"add 0004f2000002 'other.example' " + ports}));
    rps_calls.clear();
    rps_sync_user(other, a201_);
    // One call is made per mention in the row, hence two for the doubled 201. The first phone also
    // serves 201 but lies in another domain and is left out.
    EXPECT_EQ(rps_calls, (std::vector<std::string>{"add 0004f2000002 'other.example' " + ports,
                                                   "add 0004f2000002 'other.example' " + ports}));
    rps_calls.clear();
    rps_sync_user(domain_, a105_);
    EXPECT_EQ(rps_calls, (std::vector<std::string>{"add 001565ABCDEF 'pbx.example' " + ports}));
}

// The landed account code reaches these records through the wired seams.
TEST_F(phone_records, the_account_code_reaches_the_wired_records)
{
    // wire_prov() overwrites global seams, so this local object surrounds the change and lives
    // until the end of the test.
    prov_test::saved_prov_seams saved;
    wire_prov();
    EXPECT_EQ(web_dispatch.pnp_note_phone_request, &pnp_note_phone_request);
    EXPECT_EQ(accounts_neighbours.rps_sync_mac_list, &rps_sync_mac_list);
    EXPECT_EQ(web_forms.rps_sync_system, &rps_sync_system);
    EXPECT_EQ(accounts_neighbours.provisioning_history_erase_account, &pnp_history_erase_account);
    EXPECT_EQ(accounts_neighbours.provisioning_history_erase_domain, &pnp_history_erase_domain);

    // The web server's seam answers with the phone's accounts.
    EXPECT_EQ(web_dispatch.pnp_note_phone_request(domain_, "001565ABCDEF", phone_address(), true, ""),
              (std::vector<int32_t>{a105_, a201_}));

    // Taking the phone from its only account removes it from the service.
    const int32_t lone = add_account(domain_, "extensions", "300");
    ASSERT_TRUE(set_account_phones(lone, domain_, string_vector{"0004F2000009"}));
    ASSERT_TRUE(set_account_phones(lone, domain_, string_vector{}));
    // Looks at the last call alone, because giving the phone to the account may have been recorded
    // before it.
    EXPECT_EQ(rps_calls.back(), "sub 0004F2000009 '' 0 0");

    // Deleting an account, and a domain, drops their histories.
    pnp_history_add(domain_, a201_, record("a"));
    pnp_history_add(domain_, a105_, record("b"));
    delete_user(a201_);
    // The two records got the ids 1 and 2. Deleting 201 drops the first, while the second belongs
    // to 105 and stays until its domain is deleted.
    EXPECT_EQ(find_provisioning_history_record(a201_, 1), nullptr);
    ASSERT_NE(find_provisioning_history_record(a105_, 2), nullptr);
    delete_domain(domain_);
    EXPECT_EQ(str(get_provisioning_history_json(a105_)), "{\"count\":0,\"history\":[]}");
}

} // namespace

} // namespace phone_records_test_cpp
