// The lists of a domain's accounts: /rest/domain/<d>/extensions, /users and
// /userlist, with who may read them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/time_ms.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "rest/domain/account_lists.h"

namespace domain_account_lists_test_cpp {

using namespace pbx;
using namespace rest_test;

// The member names of the objects of a JSON text, in order.
std::vector<std::string> member_names(const std::string& json)
{
    // Finds quoted names that follow a brace or comma and have a colon right after the closing
    // quote. Array elements are therefore skipped, even those with a colon inside the quotes such
    // as "n5:777". Names with capitals, digits or hyphens are not found.
    std::vector<std::string> out;
    static const std::regex member("[{,]\"([a-z_]+)\":");
    // The default-constructed iterator marks the end of the matches, and group 1 is the name
    // without its quotes.
    for (std::sregex_iterator it(json.begin(), json.end(), member), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own. Each test gets
// a new set of accounts.
class domain_account_lists : public domain_admin_fixture {};

TEST_F(domain_account_lists, extensions_answers_every_member_of_an_extension_in_order)
{
    // Carol gets a value for nearly each source of the list: a second name, a cell number, a
    // phone, registrations and a picture. Alice stays almost bare, so the two objects show the
    // filled and the empty form.
    add_alias(carol, "4242");
    const int32_t cell = tables::cells.create(false);
    tables::cells.set(cell, "user", shared_string(carol), false, false);
    tables::cells.set(cell, "number", "+4930123", true, false);
    add_phone(carol, "0004F2000001");
    set_ext(carol, "first_name", "Carol");
    // The quote inside the name checks the escaping; it has to come out with a backslash in the
    // expected object.
    set_ext(carol, "display_name", "K\"ing");
    set_ext(carol, "euse", "hotel");
    set_ext(carol, "checked_in", "true");
    set_ext(carol, "access_level", "1");
    set_ext(carol, "dnd", "true");
    // The SIP password is strong, the web password and PIN are weak. The list reports weak ones
    // alone: carol's object ends with false for web and PIN and has no member for the SIP
    // password.
    set_ext(carol, "password", "Xk9#mQ2$vL7!pR4&");
    set_ext(carol, "web_pass", "aaaa");
    set_ext(carol, "mb_pin", "1111");
    set_ext(carol, "lastcall", "1609459100");
    set_user(carol, "department", "Sales");
    // The column holds the closing time in clock ticks as 8 bytes in hex. It lies 90 seconds and
    // four tenths ahead, which is answered as "pnp":90.
    set_ext(carol, "pnp_open", str(hex_of_8_bytes(uint64_t(ticks + ticks_from_seconds(90) + counter_frequency * 4 / 10))));
    add_registration({{"tuser", std::to_string(carol)}});
    // A presence subscription of the same account is no phone registration, so "regs" stays at 1.
    add_registration({{"tuser", std::to_string(carol)}, {"event", "presence"}});
    // The picture row for this domain and user is what turns "icon" to true.
    const int32_t image = tables::images.create(false);
    tables::images.set(image, "domain", shared_string(domain), false, false);
    tables::images.set(image, "user", shared_string(carol), false, false);
    tables::images.set(image, "category", "picture", false, false);
    tables::images.set(image, "resolution", "150x150", true, false);

    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/extensions");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    // Written out in full because the order of the members is part of the check. "id", "pnp",
    // "regs" and "dnd" are bare values, while "checkedin" and "disabled" are strings.
    const std::string carol_object =
        "{\"id\":" + std::to_string(carol) +
        ",\"name\":\"42\",\"first_name\":\"Carol\",\"display_name\":\"K\\\"ing\",\"mb_enable\":\"\",\"fax\":\"\","
        "\"email_address\":\"\",\"tz\":\"\",\"alias\":[\"42\",\"4242\"],\"cells\":[\"+4930123\"],"
        "\"macs\":[\"0004F2000001\"],\"credit\":\"\",\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"\","
        "\"icon\":true,\"disabled\":\"\",\"pnp\":90,\"position\":\"\",\"department\":\"Sales\",\"building\":\"\","
        "\"euse\":\"hotel\",\"checkedin\":\"true\",\"accesslevel\":\"1\",\"regs\":1,\"dnd\":true,\"cfa\":\"\","
        "\"last\":\"1609459100\",\"vm\":\"\",\"secure_web_pass\":false,\"secure_pin\":false}";
    // alice first (lower account id), carol second, the agent group never.
    EXPECT_EQ(a.body.rfind("[{\"id\":" + std::to_string(alice) + ",", 0), 0u) << a.body;
    // The comma before and the bracket after pin carol to the end of the list, directly behind
    // another object.
    EXPECT_NE(a.body.find("}," + carol_object + "]"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("\"id\":" + std::to_string(queue)), std::string::npos);
    // alice: no SIP password, a good web password and no PIN.
    EXPECT_NE(a.body.find("\"alias\":[\"40\"],\"cells\":[],\"macs\":[]"), std::string::npos) << a.body;
    // The brace right after the member shows that nothing follows it: alice's web password is good
    // and her missing PIN is not reported, while a missing SIP password counts as weak.
    EXPECT_NE(a.body.find("\"vm\":\"\",\"secure_sip_pass\":false},"), std::string::npos)
        << a.body;
}

TEST_F(domain_account_lists, extensions_pnp_rounds_to_the_second_and_stays_at_zero_when_closed)
{
    // Ticks in one second. Integer arithmetic on it gives the exact half second that the rounding
    // case needs.
    const uint64_t f = uint64_t(counter_frequency);
    struct case_ {
        const char* what;
        std::string stored;
        int expected;
    } cases[] = {
        {"90.4 s left", str(hex_of_8_bytes(uint64_t(ticks) + 90 * f + f * 4 / 10)), 90},
        {"90.5 s left", str(hex_of_8_bytes(uint64_t(ticks) + 90 * f + f / 2)), 91},
        {"empty", "", 0},
        {"not 8 bytes", "0102030405", 0},
        {"not hex", "zzzzzzzzzzzzzzzz", 0},
        {"past", str(hex_of_8_bytes(uint64_t(ticks) - 30 * f)), 0},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        set_ext(alice, "pnp_open", k.stored);
        // Calls the list function directly with the tick value the stored times were built from,
        // so no time passes between storing and reading.
        const std::string body = str(domain_extensions_json(domain, ticks));
        EXPECT_NE(body.find("\"pnp\":" + std::to_string(k.expected) + ","), std::string::npos) << body;
    }
}

TEST_F(domain_account_lists, extensions_shows_hotel_members_and_the_dial_plan_only_where_they_apply)
{
    const int32_t standard = tables::dial_plan.create(false);
    tables::dial_plan.set(standard, "name", "Standard", true, false);
    const int32_t special = tables::dial_plan.create(false);
    tables::dial_plan.set(special, "name", "Special", true, false);
    // Makes one plan the domain's default, so that an account that names this plan explicitly can
    // be told from one that uses another.
    tables::domains.set(domain, "default_dialplan", shared_string(standard), true, false);
    // The hotel members depend on the exact text "hotel"; a capital letter is enough to lose them.
    // The "dialplan" member gives the plan's name, and appears when the account has a plan other
    // than the default. With plan 0 the account's column is emptied.
    struct case_ {
        const char* what;
        const char* euse;
        int32_t plan;
        bool hotel;
        const char* dialplan; // expected "dialplan" member, null for none
    } cases[] = {
        {"hotel", "hotel", 0, true, nullptr},
        {"Hotel is not hotel", "Hotel", 0, false, nullptr},
        {"the default plan", "", standard, false, nullptr},
        {"another plan", "", special, false, "Special"},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.what);
        set_ext(alice, "euse", k.euse);
        set_user(alice, "dial_plan", k.plan ? std::to_string(k.plan) : "");
        const std::string body = str(domain_extensions_json(domain, ticks));
        // Keeps the first object, which is alice's because she has the lower account id. Members
        // of carol's object could otherwise satisfy or spoil the checks.
        const std::string object = body.substr(0, body.find("},{"));
        EXPECT_EQ(object.find("\"checkedin\":") != std::string::npos, k.hotel) << object;
        EXPECT_EQ(object.find("\"accesslevel\":") != std::string::npos, k.hotel) << object;
        if (k.dialplan) {
            // The text up to "regs" also fixes the place of the member, directly before the
            // registration count.
            EXPECT_NE(object.find(std::string("\"dialplan\":\"") + k.dialplan + "\",\"regs\""), std::string::npos)
                << object;
        } else {
            // With its quotes this does not match "dial_plan", a different member that is also
            // present when no plan is set.
            EXPECT_EQ(object.find("\"dialplan\""), std::string::npos) << object;
        }
    }
}

TEST_F(domain_account_lists, extensions_refuses_everybody_but_the_domains_administrators_and_serves_only_get)
{
    // The first two calls show that an administrator gets 404 for a method that is not served. The
    // other domain's administrator gets 403 for the same POST, so permission is checked before the
    // method.
    EXPECT_EQ(call(domain_admin(), "POST", "/rest/domain/pbx.test/extensions").status, 404);
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/extensions").status, 404);
    EXPECT_EQ(call(other_admin(), "GET", "/rest/domain/pbx.test/extensions").status, 403);
    EXPECT_EQ(call(other_admin(), "POST", "/rest/domain/pbx.test/extensions").status, 403);
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/extensions").status, 403);
    EXPECT_EQ(call(basic("domadm:dom-pw"), "GET", "/rest/domain/pbx.test/extensions").status, 200);
    // The system administrator may read any of the two domains, and the list follows the domain in
    // the path: alice must not appear in the other domain's.
    EXPECT_EQ(call(system_admin(), "GET", "/rest/domain/other.test/extensions").status, 200);
    EXPECT_EQ(call(system_admin(), "GET", "/rest/domain/other.test/extensions").body.find("\"id\":" +
                                                                                        std::to_string(alice) + ","),
              std::string::npos);
}

TEST_F(domain_account_lists, users_lists_every_account_with_normalised_numbers)
{
    // Several numbers are separated by blanks, and the text after a colon is dropped. Each number
    // is then prefixed with "n", the domain id and a colon, so in domain 5 this gives "n5:4930111"
    // and "n5:4930222".
    set_user(alice, "ani", "4930111:Alice 4930222");
    set_ext(alice, "eani", "555:x");
    set_ext(alice, "euse", "resident");
    // The agent group is disabled and hidden to show that neither takes an account out of this
    // list, unlike the counts of the status resource.
    set_user(queue, "disabled", "true");
    set_user(queue, "visible", "false");
    set_user(queue, "ani", "777");
    const int32_t hunt = add_account(domain, "hunts", "70");

    const answer a = call(domain_admin(), "GET", "/rest/domain/pbx.test/users");
    ASSERT_EQ(a.status, 200);
    const std::string d = std::to_string(domain);
    const std::string n = "\"n" + d + ":";
    // Here the id is a quoted string, whereas the extensions list writes it as a bare number.
    EXPECT_NE(a.body.find("{\"id\":\"" + std::to_string(alice) + "\",\"name\":\"40\",\"alias\":[\"40\"],\"ani\":[" + n +
                          "4930111\"," + n + "4930222\"],\"eani\":[" + n + "555\"],\"displayname\":"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("\"disabled\":false,\"visible\":true,\"usertype\":\"extensions\",\"icon\":false,"
                          "\"department\":\"\",\"building\":\"\",\"euse\":\"resident\"}"),
              std::string::npos)
        << a.body;
    // The disabled agent group is listed, without "euse", with its own numbers.
    EXPECT_NE(a.body.find("\"ani\":[" + n + "777\"],\"eani\":[]"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"disabled\":true,\"visible\":false,\"usertype\":\"acds\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"usertype\":\"hunts\",\"icon\":false,\"department\":\"\",\"building\":\"\"}"),
              std::string::npos)
        << a.body;
    // Counts the members so that an extra one is noticed: 4 * 13 - 2 = 50. The two accounts that
    // are not extensions lack "euse".
    EXPECT_EQ(member_names(a.body).size(), 4u * 13 - 2) << a.body; // alice, carol: 13; queue, hunt: 12
    EXPECT_EQ(a.body.find("\"id\":\"" + std::to_string(other_user) + "\""), std::string::npos);
    (void)hunt;
}

TEST_F(domain_account_lists, users_admits_the_domains_users_and_refuses_others)
{
    // An ordinary user may read this list of the own domain, which the extensions list refuses. A
    // user or administrator of another domain may not, and POST is not served even for the
    // domain's administrator.
    struct case_ {
        const char* who;
        int method; // 0 GET, 1 POST
        int status;
    } cases[] = {
        {"alice", 0, 200}, {"other domain's user", 0, 403}, {"domain admin", 1, 404}, {"other admin", 0, 403},
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.who);
        // Picks the caller by the text of the case; any text not named here stands for the other
        // domain's administrator.
        http_request& c = std::string(k.who) == "alice"                 ? user_of(alice)
                          : std::string(k.who) == "other domain's user" ? user_of(other_user)
                          : std::string(k.who) == "domain admin"        ? domain_admin()
                                                                         : other_admin();
        EXPECT_EQ(call(c, k.method ? "POST" : "GET", "/rest/domain/pbx.test/users").status, k.status);
    }
}

TEST_F(domain_account_lists, userlist_gives_the_administration_list_and_answers_posts_with_nothing)
{
    const answer all = call(domain_admin(), "GET", "/rest/domain/pbx.test/userlist");
    ASSERT_EQ(all.status, 200);
    // The accounts come wrapped in an object with an "action" member, not as a bare array like the
    // other two lists.
    EXPECT_EQ(all.body.rfind("{\"action\":\"domain-list\",\"accounts\":[", 0), 0u) << all.body;
    EXPECT_NE(all.body.find("\"80\""), std::string::npos) << all.body;
    // A kind after the path narrows the list: the agent group 80 is in the full list and gone from
    // this one, while extension 42 stays.
    const answer extensions = call(domain_admin(), "GET", "/rest/domain/pbx.test/userlist/extensions");
    EXPECT_EQ(extensions.body.find("\"80\""), std::string::npos) << extensions.body;
    EXPECT_NE(extensions.body.find("\"42\""), std::string::npos) << extensions.body;

    // POST is accepted and its body has no effect on the answer, whereas DELETE is refused with
    // 404.
    const answer post = call(domain_admin(), "POST", "/rest/domain/pbx.test/userlist", "{\"x\":1}");
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "{}");
    EXPECT_EQ(call(domain_admin(), "DELETE", "/rest/domain/pbx.test/userlist").status, 404);
    // Unlike "/users", this list is closed to the domain's ordinary users.
    EXPECT_EQ(call(user_of(alice), "GET", "/rest/domain/pbx.test/userlist").status, 403);
}

} // namespace domain_account_lists_test_cpp
