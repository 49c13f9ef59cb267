#include "presence/reg_policy.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "accounts/password_rules.h"
#include "bus/registration_msgs.h"
#include "core/logging.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "presence/live_contacts.h"
#include "presence/mac_registrations.h"
#include "presence/reg_control.h"
#include "web_connections.h"
#include "web/connection_table.h"
#include "control_fixture.h"
#include "support/log_capture.h"

namespace reg_policy_test_cpp {

using namespace pbx;
using namespace presence_test;

namespace {

using registration_policy = control_fixture;

// The lines the domain's own log stored (category and level switched on).
std::vector<std::string> domain_log(int32_t domain)
{
    std::vector<std::string> out;
    log_lock.lock("domain_log", 1);
    for (const log_message& m : log_domain_store(domain).messages)
        out.push_back(std::to_string(m.level) + " " + str(m.text));
    log_lock.unlock("domain_log", 2);
    return out;
}

void open_domain_log(int32_t domain, int category)
{
    log_store& store = log_domain_store(domain);
    store.levels[category] = 9;
    store.max_count = 100;
}

register_authorize_request authorize(const std::string& from, const std::string& socket = "udp:1")
{
    register_authorize_request r;
    r.call_id = "auth-1";
    r.from = ss("<sip:" + from + ">;tag=1");
    r.to = r.from;
    r.connection = ss(socket);
    return r;
}

int32_t add_phone(const std::string& mac, const std::string& password, const std::string& users)
{
    const int32_t phone = tables::macs.create(false);
    tables::macs.set(phone, "adr", ss(mac), false, false);
    tables::macs.set(phone, "pass", ss(password), false, false);
    tables::macs.set(phone, "user", ss(users), false, false);
    update_phone_account_index(phone, shared_string(), ss(users));
    return phone;
}

TEST_F(registration_policy, a_known_extension_gets_its_credentials_in_order)
{
    set(117, "high");
    set_account_setting(a12_, "auth_adr", "192.0.2.0/24");
    set_account_setting(a12_, "web_pass", "Vq7#Lm2!xR9$tZ4&");
    add_phone("0004F2000001", "p1", id(a12_) + " " + id(a40_));
    add_phone("0004F2000003", "p3", id(a12_));
    add_phone("0004F2000009", "p9", id(a40_));
    allow_web_client_registration(authorize("12@Example.COM"));
    const std::vector<posted> m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].type, 74);
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 55, 148, 106, 153, 95, 153, 95, 153, 95, 153, 95, 43}));
    std::vector<std::string> values;
    for (const auto& f : m[0].fields)
        values.push_back(f.second);
    EXPECT_EQ(values, (std::vector<std::string>{"auth-1", "true", "192.0.2.0/24", "example.com", "12", "pw12", "12",
                                                "Vq7#Lm2!xR9$tZ4&", "0004F2000001", "p1", "0004F2000003", "p3",
                                                id(domain_)}));

    // A web password the policy refuses is left out.
    set_account_setting(a12_, "web_pass", "aaaa");
    ASSERT_FALSE(password_strength("aaaa"));
    credential_list list;
    account_credentials(a12_, "12", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(str(list[0].second), "pw12");
    EXPECT_EQ(str(list[1].first), "0004F2000001");
}

TEST_F(registration_policy, unknown_accounts_and_other_types_get_no_credentials)
{
    add_account(domain_, "hunts", "hg");
    allow_web_client_registration(authorize("99@example.com"));
    std::vector<posted> m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 55}));
    EXPECT_EQ(m[0].get(55), "false");

    allow_web_client_registration(authorize("hg@example.com"));
    m = drain();
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 55, 148, 106, 43}));
    EXPECT_EQ(m[0].get(106), "");
}

TEST_F(registration_policy, the_logged_in_web_connection_of_the_account_needs_no_authentication)
{
    test_support::log_capture log(log_category_app, 8);
    use_web_connections();
    http_request& mine = create_connection();
    mine.account = a12_;
    http_request& other = create_connection();
    other.account = a40_;
    const int32_t mine_id = mine.id, other_id = other.id;

    allow_web_client_registration(authorize("12@example.com", "rest:" + id(mine_id)));
    std::vector<posted> m = drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].tags(), (std::vector<int>{19, 55, 148, 106, 43, 13}));
    EXPECT_EQ(m[0].get(13), "true");
    EXPECT_TRUE(log.has("8 Allow registration without further authentication for 12@example.com")) << log.all();

    // Another account's connection, or one that is gone: the usual policy.
    for (int32_t connection : {other_id, mine_id + 1000}) {
        allow_web_client_registration(authorize("12@example.com", "rest:" + id(connection)));
        m = drain();
        EXPECT_FALSE(m[0].tags().back() == 13) << connection;
        EXPECT_EQ(m[0].get(153), "12") << connection;
    }
    delete_connection(mine_id);
    delete_connection(other_id);
}

TEST_F(registration_policy, a_detected_phone_registers_by_its_mac_without_authentication)
{
    detected_macs = {"0004F2ABCDEF"};
    struct case_ {
        const char* name;
        bool known;
    };
    const case_ cases[] = {
        {"0004f2abcdef", true},
        {"0004F2ABCDEF", true},
        {"0004F2ABCDE0", false},
        {"+004F2ABCDEF", false},
        {"0004F2ABCDEFF", false},
    };
    for (const case_& c : cases) {
        allow_web_client_registration(authorize(std::string(c.name) + "@example.com"));
        const std::vector<posted> m = drain();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].get(55), c.known ? "true" : "false") << c.name;
        if (c.known) {
            EXPECT_EQ(m[0].get(43), "0");
            EXPECT_EQ(m[0].get(13), "true");
            EXPECT_EQ(m[0].get(106), "example.com");
        }
    }
}

TEST_F(registration_policy, the_phone_index_follows_the_account_lists)
{
    update_phone_account_index(7, shared_string(), "12 15");
    update_phone_account_index(8, shared_string(), "15");
    EXPECT_EQ(phones_of_account(12).size(), 1);
    update_phone_account_index(7, "12 15", "15");
    resultset twelve;
    twelve.insert(99);
    get_account_phones(12, twelve);
    EXPECT_EQ(twelve.size(), 1) << "an account without phones leaves the set alone";
    EXPECT_NE(twelve.find(99), twelve.end());
    const resultset fifteen = phones_of_account(15);
    EXPECT_EQ(fifteen.size(), 2);
    update_phone_account_index(8, "15 44", "");
    update_phone_account_index(7, "15", "");
    EXPECT_TRUE(phones_of_account(15).empty());
}

TEST_F(registration_policy, new_credentials_go_to_each_live_binding)
{
    const int64_t now = ticks_now();
    add_registration({{"tuser", id(a12_)}, {"callid", "live-1"}, {"date", str(hex_of_8_bytes(now + 100 * counter_frequency))}});
    const int32_t dead = add_registration(
        {{"tuser", id(a12_)}, {"callid", "dead"}, {"date", str(hex_of_8_bytes(now - 100 * counter_frequency))}});
    add_registration({{"tuser", id(a12_)}, {"callid", "live-2"}, {"date", ""}});
    add_registration({{"tuser", id(a40_)}, {"callid", "other"}});
    push_registration_credentials(a12_);
    const std::vector<posted> m = drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, 69);
    EXPECT_EQ(m[0].get(64), "live-1");
    EXPECT_EQ(m[1].get(64), "live-2");
    EXPECT_EQ(m[0].tags(), (std::vector<int>{64, 153, 95}));
    EXPECT_EQ(m[0].get(95), "pw12");
    EXPECT_FALSE(tables::registrations.exists(dead));
}

// ---- live contacts ----

using live_contacts = control_fixture;

std::vector<int32_t> ids(const resultset& set)
{
    std::vector<int32_t> out;
    for (resultset::iterator it = set.begin(); *it >= 0; it.next())
        out.push_back(*it);
    return out;
}

TEST_F(live_contacts, hold_live_sip_browser_and_app_registrations_and_push_tokens)
{
    test_support::log_capture log(log_category_app, 8);
    open_domain_log(domain_, log_category_app);
    const int64_t now = ticks_now();
    const std::string expired = str(hex_of_8_bytes(now - 100 * counter_frequency));
    const int32_t hundred = add_account(domain_, "extensions", "100", {{"cfr", "200"}});
    const int32_t two_hundred = add_account(domain_, "extensions", "200");
    const int32_t sip_a = add_registration({{"tuser", id(two_hundred)}, {"contact", "<sip:200@192.0.2.1>"}});
    const int32_t sip_b = add_registration({{"tuser", id(two_hundred)}, {"contact", "<sip:200@192.0.2.2>"}});
    const int32_t gone =
        add_registration({{"tuser", id(two_hundred)}, {"contact", "<sip:200@192.0.2.3>"}, {"date", expired}});
    const int32_t own_sip = add_registration({{"tuser", id(hundred)}, {"contact", "<sip:100@192.0.2.4>"}});
    const int32_t browser = add_registration(
        {{"tuser", id(hundred)}, {"contact", "<sip:100@x.invalid;transport=ws;wrtc=true>"}, {"callid", "TOKEN-ABCDEFGHIJ"}});
    const int32_t app_token = tables::fcmregs.create(false);
    tables::fcmregs.set(app_token, "token", "TOKEN-ABCDEFGHIJ", false, false);
    tables::fcmregs.set(app_token, "user", ss(id(hundred)), false, false);
    const int32_t sleeping = tables::fcmregs.create(false);
    tables::fcmregs.set(sleeping, "token", "OTHER-TOKEN", false, false);
    tables::fcmregs.set(sleeping, "user", ss(id(hundred)), false, false);
    add_registration({{"tuser", id(hundred)}, {"event", "dialog"}});

    account_contacts c;
    get_account_contacts(c, hundred);
    // 200's phones (the hot desk) and 100's own browser registration.
    EXPECT_EQ(ids(c.registrations), (std::vector<int32_t>{sip_a, sip_b, browser}));
    EXPECT_EQ(ids(c.app_registrations), (std::vector<int32_t>{browser}));
    EXPECT_EQ(ids(c.push_tokens), (std::vector<int32_t>{sleeping}));
    EXPECT_TRUE(c.teams.empty());
    EXPECT_FALSE(tables::registrations.exists(gone));
    bool skipped = false;
    for (const std::string& line : domain_log(domain_))
        skipped |= line == "8 Skipping token TOKEN-AB for 100";
    EXPECT_TRUE(skipped);
    account_contacts_release(c);
    EXPECT_TRUE(c.registrations.empty());

    // A "cfr" that names nobody: the account's own phones; Teams.
    set_account_setting(hundred, "cfr", "nobody");
    set_account_setting(hundred, "euse", "teams");
    get_account_contacts(c, hundred);
    EXPECT_EQ(ids(c.registrations), (std::vector<int32_t>{own_sip, browser}));
    EXPECT_EQ(ids(c.teams), (std::vector<int32_t>{hundred}));
    account_contacts_release(c);
}

TEST_F(live_contacts, message_waiting_targets_by_subscriber_or_by_watched_account)
{
    const int32_t mwi = add_registration({{"fuser", id(a12_)}, {"tuser", id(a40_)}, {"event", "message-summary"}});
    const int32_t watch = add_registration({{"fuser", id(a40_)}, {"tuser", id(a12_)}, {"event", "dialog"}});
    const int32_t extra = add_registration({{"fuser", id(a40_)}, {"tuser", id(a40_)}, {"event", "dialog"}});
    const int32_t link = tables::regidx.create(false);
    tables::regidx.set(link, "user", ss(id(a12_)), false, false);
    tables::regidx.set(link, "reg", ss(id(extra)), false, false);
    tables::regidx.set(link, "event", "dialog", false, false);
    account_contacts c;
    message_waiting_targets(c, a12_, "message-summary");
    EXPECT_EQ(ids(c.registrations), (std::vector<int32_t>{mwi}));
    account_contacts_release(c);
    message_waiting_targets(c, a12_, "dialog");
    EXPECT_EQ(ids(c.registrations), (std::vector<int32_t>{watch, extra}));
    account_contacts_release(c);
    message_waiting_targets(c, a40_, "message-summary");
    EXPECT_TRUE(c.registrations.empty());
}

TEST_F(live_contacts, the_hot_desk_extension_of_the_given_domain)
{
    const int32_t other = add_domain("other.org");
    add_account(other, "extensions", "7", {{"cfr", "desk"}});
    const int32_t here = add_account(domain_, "extensions", "8", {{"cfr", "desk"}});
    EXPECT_EQ(find_hot_desk_extension(domain_, "desk"), here);
    EXPECT_EQ(find_hot_desk_extension(domain_, "nobody"), 0);
}

// ---- detected phones ----

using mac_registration_test = control_fixture;

TEST_F(mac_registration_test, is_accepted_without_row_and_told_to_check_sync_once)
{
    detected_macs = {"0004F2ABCDEF"};
    set(setting_min_expires, "10");
    const int32_t phone = tables::macs.create(false);
    tables::macs.set(phone, "adr", "0004F2ABCDEF", false, false);
    tables::macs.set(phone, "check-sync", "false", false, false);

    // The phone registers its MAC in lower case: the same entry, the same row.
    register_request r = request("0004f2abcdef@example.com", "0004f2abcdef@example.com", "3600");
    registration_request(r);
    std::vector<posted> m = drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(answer_of(m), "200 Ok 10");
    EXPECT_EQ(m[1].type, 52);
    EXPECT_EQ(m[1].get(19), str(r.call_id));
    EXPECT_EQ(m[1].get(49), "check-sync;reboot=false");
    EXPECT_EQ(str(tables::macs.get(phone, "check-sync")), "true");
    EXPECT_EQ(tables::registrations.size(), 0);
    ASSERT_EQ(mac_registrations.count("0004F2ABCDEF"), 1u);
    const mac_registration& entry = mac_registrations.at("0004F2ABCDEF");
    EXPECT_EQ(entry.expiry_timer.remaining_seconds(), 20);
    EXPECT_EQ(str(entry.address), "192.0.2.7");
    // No trusted access-list entry for an unauthenticated phone.
    EXPECT_EQ(access_list_check(r.source, access_udp), 0);

    // Refreshes: no second NOTIFY.
    registration_request(r);
    registration_request_update(r.call_id, "3600", shared_string());
    m = drain();
    EXPECT_EQ(answer_of(m), "200 Ok 10");
    for (const posted& p : m)
        EXPECT_NE(p.type, 52);
    EXPECT_EQ(mac_registrations.at("0004F2ABCDEF").expiry_timer.remaining_seconds(), 20);

    // A SUBSCRIBE of the same name is refused; the timer ends the entry.
    EXPECT_EQ(decide(request("0004F2ABCDEF@example.com", "0004F2ABCDEF@example.com", "60", "message-summary")),
              "404 Not Found 0");
    mac_registration_expired("0004F2ABCDEF");
    EXPECT_TRUE(mac_registrations.empty());

    // An extension's registration does get its trusted entry.
    EXPECT_EQ(decide(request("12@example.com", "12@example.com")), "200 Ok 360");
    EXPECT_EQ(access_list_check(r.source, access_udp), 1);
}

TEST_F(mac_registration_test, an_unknown_mac_is_not_found)
{
    EXPECT_EQ(decide(request("0004F2ABCDEF@example.com", "0004F2ABCDEF@example.com")), "404 Not Found 0");
    EXPECT_TRUE(mac_registrations.empty());
}

} // namespace

} // namespace reg_policy_test_cpp
