// Logins by name and digest: the four kinds in their order, what a login
// leaves behind (cookie, session, trusted peer, statistics), failures,
// signed links, temporary passwords and the resets that make them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "accounts/account_settings.h"
#include "db/schema.h"
#include "net/access_list.h"
#include "rest/neighbours.h"
#include "rest/session/login_statistics.h"
#include "rest/session/password_login.h"
#include "rest_fixture.h"

namespace password_login_test_cpp {

using namespace pbx;
using namespace rest_test;

std::string md5(const std::string& s) { return str(md5_hex(text(s))); }

class password_login : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        far_admin = add_admin("farsys", 0, "far-pw", "203.0.113.0/24");
        add_admin("nopw", 0, "");
        add_admin("adminA", domain, "a-pw");
        no_pass = add_account(domain, "extensions", "43", {{"web_pass", ""}});
        resets.clear();
        carol_id = carol;
        rest_hooks.email_password_reset = [](int32_t account, const shared_string& password) {
            if (account == carol_id)
                return false; // carol has no e-mail address
            resets.push_back(std::to_string(account) + " " + str(password));
            return true;
        };
    }

    bool login(const std::string& name, const std::string& digest, const char* host = "h.test",
               const char* remote = "192.0.2.10")
    {
        http_request& c = no_session(remote);
        c.host = text(get_host_part_of(host));
        return pbx::password_login(c, text(name), text(digest), shared_string(host), false, "", "", "");
    }
    static std::string get_host_part_of(const std::string& host) { return host.substr(0, host.find(':')); }

    bool signed_login(const std::string& name, const std::string& digest, const std::string& nonce,
                      const std::string& start, const std::string& duration)
    {
        http_request& c = no_session();
        return pbx::password_login(c, text(name), text(digest), "pbx.test", true, text(nonce), text(start),
                                   text(duration));
    }

    static inline int32_t carol_id = 0;
    static inline std::vector<std::string> resets;
    int32_t far_admin = 0;
    int32_t no_pass = 0;
};

TEST_F(password_login, the_four_kinds_of_login_are_tried_in_order)
{
    struct case_ {
        const char* name;
        std::string digest;
        const char* host;
        int type; // -1: refused
        std::string login_name;
        std::string comment;
    } cases[] = {
        {"admin", md5(admin_password), "h.test", session_builtin_admin, "admin", "REST admin"},
        {"admin", md5("wrong"), "h.test", -1, "", ""},
        {"sysadm", md5("sys-pw"), "h.test", session_system_admin, "sysadm", "REST sysadm"},
        // The stored password compared in the clear never logs in.
        {"sysadm", "sys-pw", "h.test", -1, "", ""},
        {"farsys", md5("far-pw"), "h.test", -1, "", ""},
        {"nopw", md5(""), "h.test", -1, "", ""},
        {"domadm@pbx.test", md5("dom-pw"), "h.test", session_domain_admin, "[domadm@pbx.test]", "REST domadm"},
        {"domadm", md5("dom-pw"), "pbx.example:8080", session_domain_admin, "[domadm@pbx.test]", "REST domadm"},
        {"domadm@other.test", md5("dom-pw"), "h.test", -1, "", ""},
        // A name with capitals, written as stored.
        {"adminA@pbx.test", md5("a-pw"), "h.test", session_domain_admin, "[adminA@pbx.test]", "REST adminA"},
        {"adminA", md5("a-pw"), "pbx.test", session_domain_admin, "[adminA@pbx.test]", "REST adminA"},
        {"admina@pbx.test", md5("a-pw"), "h.test", -1, "", ""},
        {"40@pbx.test", md5("alice-pw"), "h.test", session_user, "40@pbx.test", "REST 40@pbx.test"},
        {"40", md5("alice-pw"), "pbx.test", session_user, "40@pbx.test", "REST 40@pbx.test"},
        {" 40 @ Other.Test", md5("other-pw"), "h.test", session_user, "40@other.test", "REST 40@other.test"},
        {"40@pbx.test", md5("other-pw"), "h.test", -1, "", ""},
        {"80@pbx.test", md5(""), "h.test", -1, "", ""},
        {"43@pbx.test", md5(""), "h.test", -1, "", ""},
        {"", md5(""), "h.test", -1, "", ""},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.digest);
        session_map.clear();
        access_list_clear();
        failure_records_clear();
        const bool ok = login(k.name, k.digest, k.host);
        http_request& c = you.connection();
        EXPECT_EQ(ok, k.type >= 0);
        if (k.type < 0) {
            EXPECT_TRUE(session_map.empty());
            EXPECT_TRUE(c.set_cookies.empty());
            EXPECT_EQ(str(c.session_id), "");
            EXPECT_EQ(str(access_list_json()), "[]");
            continue;
        }
        ASSERT_EQ(c.set_cookies.size(), 1u);
        const std::string cookie = str(c.set_cookies.front());
        EXPECT_TRUE(std::regex_match(cookie, std::regex("session=[0-9a-z]{20}; Path=/; SameSite=Lax; HttpOnly")))
            << cookie;
        EXPECT_EQ(cookie.substr(8, 20), str(c.session_id));
        ASSERT_EQ(session_map.count(c.session_id), 1u);
        const web_session& s = session_map.at(c.session_id);
        EXPECT_EQ(s.type, k.type);
        EXPECT_EQ(str(s.get("login_name")), k.login_name);
        EXPECT_EQ(str(s.get("ip")), "192.0.2.10:40000");
        EXPECT_EQ(s.admin_row, k.type == session_system_admin ? system_admin_row : 0);
        const std::string entries = str(access_list_json());
        EXPECT_NE(entries.find("\"adr\":\"192.0.2.10\",\"port\":40000,\"mask\":48,"), std::string::npos) << entries;
        EXPECT_NE(entries.find("\"comment\":\"" + k.comment + "\""), std::string::npos) << entries;
        if (k.type == session_domain_admin) {
            EXPECT_EQ(str(s.get("domain")), std::to_string(domain));
            EXPECT_EQ(str(s.get("login_domain")), std::to_string(domain));
            EXPECT_EQ(str(s.get("login_admin")), k.login_name.substr(1, k.login_name.find('@') - 1));
        }
        if (k.type == session_user) {
            const int32_t account = k.login_name == "40@pbx.test" ? alice : other_user;
            EXPECT_EQ(str(s.get("id")), std::to_string(account));
            EXPECT_EQ(str(s.get("login_id")), std::to_string(account));
            EXPECT_EQ(c.account, account);
            EXPECT_EQ(c.domain, account_domain(account));
        }
    }
}

TEST_F(password_login, the_main_administrator_without_a_password_never_logs_in)
{
    web_test::settings[setting_pw_pass] = "";
    EXPECT_FALSE(login("admin", ""));
    EXPECT_FALSE(login("admin", md5("")));
    EXPECT_TRUE(session_map.empty());
}

TEST_F(password_login, an_ipv6_peer_is_trusted_with_its_port)
{
    ASSERT_TRUE(login("sysadm", md5("sys-pw"), "h.test", "2001:db8::5"));
    EXPECT_NE(str(access_list_json()).find("\"mask\":144,"), std::string::npos) << str(access_list_json());
}

// Every failure, an unknown name as a wrong password, is logged, held and
// counted under the name a login of that person forgives; a row of the
// statistics is kept only for a name that somebody has, written as its
// login shows it, so that what strangers type stays out of the table.
TEST_F(password_login, a_failure_is_logged_and_recorded_without_the_digest)
{
    struct case_ {
        const char* name;
        const char* host;
        std::string login_domain; // of the weblogin row
        const char* counted;      // the row's account and the name counted; empty: no row
    } cases[] = {
        // The name of a system administrator: tagged with the host's domain.
        {"farsys", "pbx.test", std::to_string(domain), "farsys"},
        {"40@pbx.test", "h.test", "", "40@pbx.test"},
        {" 40@PBX.test", "h.test", "", "40@pbx.test"},
        {"40", "pbx.example", "", "40@pbx.test"},
        {"nobody", "pbx.test", "", ""},
        {"nobody@pbx.test", "h.test", "", ""},
        {"admin", "pbx.test", "", "admin"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.name);
        env->log->clear();
        failure_records_clear();
        tables::weblogin.remove_rows(tables::weblogin.row_ids);
        const std::string digest = md5("not-the-password");
        EXPECT_FALSE(login(k.name, digest, k.host));
        EXPECT_TRUE(env->log->has(std::string("4 Login failed for ") + k.name)) << env->log->all();
        EXPECT_TRUE(env->log->has("4 Failed login from 192.0.2.10, answer held for 5 seconds")) << env->log->all();
        EXPECT_TRUE(you.connection().requests_held);
        EXPECT_GT(failure_weight(you.connection().socket.remote_address(), access_http), 0);
        EXPECT_EQ(env->log->all().find(digest), std::string::npos);
        if (!*k.counted) {
            EXPECT_TRUE(tables::weblogin.row_ids.empty());
            continue;
        }
        // A login of the counted name from the peer forgives the failure.
        access_list_report_success(you.connection().socket.remote_address(), access_http, text(k.counted));
        EXPECT_EQ(failure_weight(you.connection().socket.remote_address(), access_http), 0);
        ASSERT_EQ(tables::weblogin.row_ids.size(), 1);
        const int32_t row = *tables::weblogin.row_ids.begin();
        EXPECT_EQ(str(tables::weblogin.get(row, "account")), k.counted);
        EXPECT_EQ(str(tables::weblogin.get(row, "domain")), k.login_domain);
        EXPECT_EQ(str(tables::weblogin.get(row, "success")), "");
        EXPECT_EQ(str(tables::weblogin.get(row, "address")), "192.0.2.10:40000");
    }
    // A success is recorded too.
    tables::weblogin.remove_rows(tables::weblogin.row_ids);
    ASSERT_TRUE(login("40@pbx.test", md5("alice-pw")));
    const int32_t row = *tables::weblogin.row_ids.begin();
    EXPECT_EQ(str(tables::weblogin.get(row, "success")), "true");
    EXPECT_EQ(str(tables::weblogin.get(row, "domain")), std::to_string(domain));
}

TEST_F(password_login, signed_links_hold_until_their_end)
{
    const std::string now = "1609459200";
    auto link = [&](const std::string& nonce, const std::string& start, const std::string& duration,
                    const std::string& pass = "alice-pw") {
        return md5("40@pbx.test" + pass + nonce + start + duration);
    };
    struct case_ {
        std::string digest, nonce, start, duration;
        bool ok;
    } cases[] = {
        {link("n1", now, "60"), "n1", now, "60", true},
        {link("n1", "1609459000", "200"), "n1", "1609459000", "200", false},
        {link("n1", "1609459000", "201"), "n1", "1609459000", "201", true},
        {link("", now, "60"), "", now, "60", false},
        {link("n1", now, "60", "wrong"), "n1", now, "60", false},
        // The plain digest is no signed link.
        {md5("alice-pw"), "n1", now, "60", false},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.nonce + " " + k.start + " " + k.duration);
        session_map.clear();
        EXPECT_EQ(signed_login("40@pbx.test", k.digest, k.nonce, k.start, k.duration), k.ok);
    }
    // Not for an extension without web password.
    EXPECT_FALSE(signed_login("43@pbx.test", md5("43@pbx.test" + std::string("n1") + now + "60"), "n1", now, "60"));
}

TEST_F(password_login, a_reset_mails_a_temporary_password_that_works_once)
{
    ASSERT_TRUE(password_reset("40", "pbx.test"));
    ASSERT_EQ(resets.size(), 1u);
    const std::string temporary = resets[0].substr(resets[0].find(' ') + 1);
    EXPECT_TRUE(std::regex_match(temporary, std::regex("[0-9a-zA-Z!$+#*_-]{16}"))) << temporary;
    EXPECT_EQ(str(get_account_setting(alice, "web_recover")), temporary + " 1609462800.0");

    advance(3599);
    EXPECT_TRUE(login("40@pbx.test", md5(temporary)));
    EXPECT_TRUE(env->log->has("4 User 40 logged in with temporary password")) << env->log->all();
    EXPECT_EQ(str(get_account_setting(alice, "web_recover")), "true");
    EXPECT_FALSE(login("40@pbx.test", md5(temporary)));
    EXPECT_FALSE(login("40@pbx.test", md5("true")));
    // The web password keeps working throughout.
    EXPECT_TRUE(login("40@pbx.test", md5("alice-pw")));
}

TEST_F(password_login, a_temporary_password_ends_after_the_recovery_duration)
{
    web_test::settings[setting_recovery_duration] = "7200";
    ASSERT_TRUE(password_reset("40@PBX.test", "h.test"));
    const std::string temporary = resets[0].substr(resets[0].find(' ') + 1);
    advance(7200);
    EXPECT_FALSE(login("40@pbx.test", md5(temporary)));
    EXPECT_NE(str(get_account_setting(alice, "web_recover")), "true");
}

TEST_F(password_login, a_reset_without_mail_or_account_stores_nothing)
{
    struct case_ {
        const char* duration;
        const char* address;
        const char* host;
    } cases[] = {
        {"0", "40@pbx.test", ""},
        {"-5", "40@pbx.test", ""},
        {"3600", "42@pbx.test", ""}, // carol: no e-mail address
        {"3600", "99@pbx.test", ""},
        {"3600", "40", "nowhere.test"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(std::string(k.duration) + " " + k.address);
        web_test::settings[setting_recovery_duration] = k.duration;
        EXPECT_FALSE(password_reset(shared_string(k.address), shared_string(k.host)));
        EXPECT_EQ(str(get_account_setting(alice, "web_recover")), "");
        EXPECT_EQ(str(get_account_setting(carol, "web_recover")), "");
    }
    // Without the mail service no reset goes out.
    web_test::settings[setting_recovery_duration] = "3600";
    rest_hooks.email_password_reset = nullptr;
    EXPECT_FALSE(password_reset("40@pbx.test", ""));
    EXPECT_EQ(str(get_account_setting(alice, "web_recover")), "");
}

} // namespace password_login_test_cpp
