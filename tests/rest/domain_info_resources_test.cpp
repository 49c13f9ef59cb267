// The domain summaries (registration share, counts, visibility, capture),
// the local address and port towards a peer, and the list of every
// account of the system, through the router.
#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"
#include "db/schema.h"
#include "domain_admin_fixture.h"
#include "net/address.h"
#include "net/ip_utils.h"
#include "net/listen_ports.h"
#include "rest/wire.h"

namespace domain_info_resources_test_cpp {

using namespace pbx;
using namespace rest_test;

// The fixture adds to the shared one an extra extension in pbx.test and a domain without accounts,
// which the counts and the share of registrations need as edge cases. Answers are not parsed as
// JSON but cut up as text: info() fetches the listing, summary() takes out one domain's object and
// member() one value of it.
class domain_info_resources : public domain_admin_fixture {
protected:
    void SetUp() override
    {
        domain_admin_fixture::SetUp();
        wire_rest();
        // With this account pbx.test has three extensions, alice, carol and dave, and with the
        // queue four accounts. The expected counts below rest on these numbers.
        dave = add_account(domain, "extensions", "43");
        empty_domain = add_domain("empty.test");
    }
    // The summary object of the domain in the answer.
    static std::string summary(const std::string& listing, int32_t d)
    {
        // The comma after the id keeps domain 1 from matching 12. The object is cut at the first
        // closing brace, so this works only while a summary contains no nested object. An unknown
        // domain gives "", which member() turns into "" as well.
        const size_t at = listing.find("{\"id\":" + std::to_string(d) + ",");
        return at == std::string::npos ? "" : listing.substr(at, listing.find('}', at) + 1 - at);
    }
    static std::string member(const std::string& object, const std::string& name)
    {
        const size_t at = object.find("\"" + name + "\":");
        if (at == std::string::npos)
            return "";
        // The 3 covers the two quotes and the colon: for "regs" the value starts 4 + 3 = 7
        // characters after the match. It ends at the next comma or brace, so this suits numbers
        // and booleans, while a list such as "alias" would be cut at its first comma.
        const size_t from = at + name.size() + 3;
        return object.substr(from, object.find_first_of(",}", from) - from);
    }
    std::string info(http_request& c)
    {
        const answer a = call(c, "GET", "/rest/system/domaininfo");
        EXPECT_EQ(a.status, 200);
        return a.body;
    }
    int32_t dave = 0; // extension "43" of pbx.test
    int32_t empty_domain = 0;
};

// "registrations" is the percentage of a domain's extensions that have at least one registration,
// while "regs" counts the registrations themselves.
TEST_F(domain_info_resources, registrations_count_extensions_and_regs_count_bindings)
{
    // Alice registers twice, which adds two to "regs" but only one extension to the share.
    add_registration({{"fuser", std::to_string(alice)}});
    add_registration({{"fuser", std::to_string(alice)}});
    add_registration({{"fuser", std::to_string(carol)}});
    // A subscription counts in neither.
    add_registration({{"fuser", std::to_string(dave)}, {"event", "presence"}});
    // The queue is no extension, so this raises "regs" but not the share. In total "regs" is 2 + 1
    // + 1 = 4, and two of three extensions give 66.7, rounded to 67.
    add_registration({{"fuser", std::to_string(queue)}});

    const std::string listing = info(system_admin());
    EXPECT_EQ(summary(listing, domain),
              "{\"id\":" + std::to_string(domain) +
                  R"(,"name":"pbx.test","alias":["pbx.test","pbx.example"],"country":"","extensions":3,)"
                  R"("accounts":4,"visible":true,"pcap":false,"registrations":67,"regs":4})");
    EXPECT_EQ(member(summary(listing, other_domain), "registrations"), "0");
    // A domain without extensions answers -1, which keeps it apart from one that has extensions
    // but none registered, as the 0 above shows.
    EXPECT_EQ(member(summary(listing, empty_domain), "registrations"), "-1");
    EXPECT_EQ(member(summary(listing, empty_domain), "extensions"), "0");
    EXPECT_EQ(listing.front(), '[');
    EXPECT_EQ(listing.back(), ']');

    // One of three.
    tables::registrations.remove_where("fuser", shared_string(alice));
    // Both of alice's rows are gone and only carol is left, so 33.3 is rounded down to 33.
    EXPECT_EQ(member(summary(info(system_admin()), domain), "registrations"), "33");
}

// Accounts whose row does not give the domain in its own text count as
// their numbers read: a text such as "07" under that domain; a registered
// account whose row names no domain gets its alias's domain written into
// the row first, and counts there.
TEST_F(domain_info_resources, accounts_filed_under_other_texts_count_as_their_numbers_read)
{
    const int32_t padded = add_account(domain, "extensions", "44");
    // The leading zero makes the text differ from the domain's usual one although it reads as the
    // same number.
    tables::users.set(padded, "domain", shared_string(("0" + std::to_string(domain)).c_str()), true, false);
    const int32_t bare = add_account(domain, "extensions", "45");
    tables::users.set(bare, "domain", "", true, false);
    const int32_t idle = add_account(domain, "extensions", "46");
    tables::users.set(idle, "domain", "", true, false);
    add_registration({{"fuser", std::to_string(padded)}});
    add_registration({{"fuser", std::to_string(bare)}});
    const std::string s = summary(info(system_admin()), domain);
    // The four accounts of the fixture plus padded and bare make 6, and three extensions plus
    // these two make 5. The idle account is in neither. Two of five extensions are registered,
    // hence 40.
    EXPECT_EQ(member(s, "accounts"), "6") << s;
    EXPECT_EQ(member(s, "extensions"), "5") << s;
    EXPECT_EQ(member(s, "registrations"), "40") << s;
    EXPECT_EQ(member(s, "regs"), "2") << s;
    // Reading the summary changes the table: the missing domain of a registered account is filled
    // in by the request. This check therefore has to come after info().
    EXPECT_EQ(tables::users.get(bare, "domain"), shared_string(domain));
    EXPECT_TRUE(tables::users.get(idle, "domain").empty()) << "an account without registration is left";
}

// A hidden domain is reported as such to the system administrator, while the built-in
// administrator's session gets "visible" as true for the same row. "pcap" is true as soon as an
// account or a trunk of the domain has capture switched on.
TEST_F(domain_info_resources, visibility_and_capture)
{
    tables::domains.set(other_domain, "visible", "false", true, false);
    EXPECT_EQ(member(summary(info(system_admin()), other_domain), "visible"), "false");
    EXPECT_EQ(member(summary(info(session_of_type(session_builtin_admin)), other_domain), "visible"), "true");

    EXPECT_EQ(member(summary(info(system_admin()), other_domain), "pcap"), "false");
    // The two sources are tested apart: the other domain gets capture through an account, pbx.test
    // through a trunk. The empty domain has neither and has to stay false.
    set_ext(other_user, "pcap", "true");
    const int32_t trunk = tables::trunks.create(false);
    tables::trunks.set(trunk, "domain", shared_string(domain), false, false);
    tables::trunks.set(trunk, "pcap", "true", true, false);
    const std::string listing = info(system_admin());
    EXPECT_EQ(member(summary(listing, other_domain), "pcap"), "true");
    EXPECT_EQ(member(summary(listing, domain), "pcap"), "true");
    EXPECT_EQ(member(summary(listing, empty_domain), "pcap"), "false");
}

// A session without the right is refused with 403, while the right session with a method that is
// not supported gets 404 and a log line.
TEST_F(domain_info_resources, domaininfo_refuses_others_and_other_methods)
{
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/domaininfo").status, 403);
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/domaininfo", "{}").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
}

TEST_F(domain_info_resources, getip_answers_the_local_address_and_the_first_port)
{
    // A port setting is a list in one text and the first number in it counts: "443 8443" gives
    // 443, and "x 8080 80" gives 8080 because the x is passed over.
    web_test::settings[setting_ip_https_port] = "443 8443";
    web_test::settings[setting_ip_http_port] = "x 8080 80";
    // The address used for the default route depends on the machine running the test, so it is
    // worked out with the same function instead of being written down. It stays empty when no
    // local address is found.
    const std::string default_route = [] {
        const shared_string local = utils::get_ip_adr(ip_text_to_bytes("192.0.2.1"));
        return local.empty() ? std::string() : str(ip_to_string(local, true));
    }();
    struct case_ {
        const char* path;
        std::string answer;
    } cases[] = {
        {"/rest/system/getip/127.0.0.1/https", R"({"ip":"127.0.0.1","port":443})"},
        {"/rest/system/getip/127.0.0.1", R"({"ip":"127.0.0.1","port":8080})"},
        {"/rest/system/getip", R"({"ip":")" + default_route + R"(","port":8080})"},
        {"/rest/system/getip/::1/https", R"({"ip":")" + default_route + R"(","port":443})"},
        {"/rest/system/getip/no.address/tftp", R"({"ip":")" + default_route + R"(","port":0})"},
    };
    for (const case_& k : cases) {
        const answer a = call(system_admin(), "GET", k.path);
        EXPECT_EQ(a.status, 200) << k.path;
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.body, k.answer) << k.path;
    }
    // POST and PUT are accepted but answer an empty object without address or port; DELETE is the
    // one that is refused as unsupported.
    EXPECT_EQ(call(system_admin(), "POST", "/rest/system/getip", "x").body, "{}");
    EXPECT_EQ(call(system_admin(), "PUT", "/rest/system/getip").body, "{}");
    EXPECT_EQ(call(system_admin(), "DELETE", "/rest/system/getip").status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported call for domain admins")) << env->log->all();
    EXPECT_EQ(call(domain_admin(), "GET", "/rest/system/getip").status, 403);
}

TEST_F(domain_info_resources, users_lists_every_account_in_id_order)
{
    // This format puts the last name first, so "Alice" and "Smith" are expected as "Smith, Alice".
    // The last name is taken from the display_name field.
    tables::domains.set(domain, "display_format", "l_comma_f", true, false);
    set_ext(alice, "first_name", "Alice");
    set_ext(alice, "display_name", "Smith");
    const answer a = call(system_admin(), "GET", "/rest/system/users");
    EXPECT_EQ(a.status, 200);
    const std::string d = std::to_string(domain);
    const std::string expected_alice = R"({"id":")" + std::to_string(alice) +
                                       R"(","name":"40","displayname":"Smith, Alice","usertype":"extensions","dom":")" +
                                       d + "\"}";
    // Alice has the lowest id and must come first; the extra character in the length is the
    // opening bracket of the list.
    EXPECT_EQ(a.body.substr(0, expected_alice.size() + 1), "[" + expected_alice);
    // Every kind and domain, ascending.
    size_t last = 0;
    // The accounts are given in the order of their creation, with dave last because this fixture
    // adds him after the shared one is set up. A missing account has to stop the test, since npos
    // is larger than any position and would pass the comparison.
    for (int32_t account : {alice, carol, queue, other_user, dave}) {
        const size_t at = a.body.find(R"({"id":")" + std::to_string(account) + "\"");
        ASSERT_NE(at, std::string::npos) << account;
        EXPECT_GE(at, last);
        last = at;
    }
    EXPECT_NE(a.body.find(R"("name":"80","displayname":)"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("usertype":"acds")"), std::string::npos) << a.body;

    const answer post = call(system_admin(), "POST", "/rest/system/users");
    EXPECT_EQ(post.status, 404);
    EXPECT_TRUE(env->log->has("4 REST: Unsupported method for /rest/system/users.")) << env->log->all();
    const answer refused = call(domain_admin(), "GET", "/rest/system/users");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Cache-Control"), "");

    // This empties the table for good, so it has to stay at the end of the test. The system
    // administrator's session still works without any account row, and the list is then an empty
    // array.
    while (tables::users.first() > 0)
        tables::users.remove(tables::users.first());
    EXPECT_EQ(call(system_admin(), "GET", "/rest/system/users").body, "[]");
}

} // namespace domain_info_resources_test_cpp
